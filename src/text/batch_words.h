// How a word reaches a batch file (.bat, .cmd) exactly, which cmd.exe reads
// before the file does: one rule for the Windows extractor, which quotes
// the words it starts a batch file with, and for mksfx, which refuses a
// setup command's word that cannot reach it. A template over the character
// type: UTF-16 in the extractor, UTF-8 in mksfx.
#ifndef TINYSFX_TEXT_BATCH_WORDS_H
#define TINYSFX_TEXT_BATCH_WORDS_H

#include <stddef.h>

// What a word needs on cmd.exe's command line.
enum BatchWordForm {
    BATCH_WORD_CANNOT = -1,  // no form reaches the batch file as it is
    BATCH_WORD_PLAIN = 0,    // as it is
    BATCH_WORD_QUOTED = 1,   // in double quotes
};

// Letters, digits and a few marks cmd.exe passes on as they are; every
// other character (blanks, the word separators ,;=, the operators &|<>^,
// parentheses, anything beyond ASCII, ...) is put in quotes, where cmd.exe
// takes each as it is, but for '%', which expands a variable, '"', which
// ends the quotes, and line ends: a word holding one cannot reach the batch
// file exactly, nor can a quoted word that ends in a backslash (which a
// program the batch file hands its words to would read as an escaped
// quote). The batch file is started with delayed expansion off, so '!' is
// an ordinary character.
template <class C>
BatchWordForm FormOfBatchWord(const C* word) {
    BatchWordForm form = word[0] == 0 ? BATCH_WORD_QUOTED : BATCH_WORD_PLAIN;
    const C* p = word;
    for (; *p; ++p) {
        const C c = *p;
        if (c == '"' || c == '%' || c == '\r' || c == '\n') return BATCH_WORD_CANNOT;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '#' || c == '$' || c == '*' || c == '+' ||
                           c == '-' || c == '.' || c == '/' || c == ':' || c == '?' || c == '@' ||
                           c == '\\' || c == '_';
        if (!plain) form = BATCH_WORD_QUOTED;
    }
    return form == BATCH_WORD_QUOTED && p != word && p[-1] == '\\' ? BATCH_WORD_CANNOT : form;
}

// Whether a setup command's file is a batch file: its name ends in .bat or
// .cmd, in any case.
template <class C>
bool IsBatchFileName(const C* name) {
    size_t n = 0;
    while (name[n]) ++n;
    if (n < 4 || name[n - 4] != '.') return false;
    const C a = name[n - 3] | 0x20, b = name[n - 2] | 0x20, c = name[n - 1] | 0x20;
    return (a == 'b' && b == 'a' && c == 't') || (a == 'c' && b == 'm' && c == 'd');
}

#endif
