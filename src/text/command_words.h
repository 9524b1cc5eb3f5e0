// A setup command's words written back as a line that mksfx --run takes
// again, giving the same words: one rule for mksfx --list and for the
// extractor's --help, so that a receiver is shown every word as the
// publisher wrote it. --run splits at blanks (space, tab, line ends); a
// single or a double quote groups everything up to the next quote of its
// kind, the other kind included; a backslash is always itself.
//
// A word is written as it is when it holds no quote, no blank and no other
// control character, and is not empty; otherwise in single quotes, or in
// double quotes when it holds a single quote; one with both kinds is
// written in pieces: each run of single quotes in double quotes, each run
// between them as a word of its own (as it is, or in single quotes).
#ifndef TINYSFX_TEXT_COMMAND_WORDS_H
#define TINYSFX_TEXT_COMMAND_WORDS_H

#include <stddef.h>

static inline bool IsCommandBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The quote the bytes from `word` up to `end` (or its zero byte) go in
// when they are written whole (0: none); `*both` is set when they hold both
// kinds of quote, and so go in pieces.
static inline char CommandWordQuote(const char* word, const char* end, bool* both) {
    bool single = false, dual = false, blank = word == end || *word == 0;
    for (const char* p = word; p != end && *p; ++p) {
        if (*p == '\'')
            single = true;
        else if (*p == '"')
            dual = true;
        else if (static_cast<unsigned char>(*p) <= ' ')
            blank = true;
    }
    *both = single && dual;
    return single ? '"' : dual || blank ? '\'' : 0;
}

// Writes `word`, up to its zero byte, by the rule above, byte by byte, to
// `put(c)`.
template <class Put>
void WriteCommandWord(const char* word, Put put) {
    bool pieces, ignored;
    char quote = CommandWordQuote(word, nullptr, &pieces);
    const char* p = word;
    do {
        const char* end = nullptr;
        if (pieces) {
            // A run of single quotes, or a run without any.
            const bool singles = *p == '\'';
            for (end = p; *end && (*end == '\'') == singles;) ++end;
            quote = singles ? '"' : CommandWordQuote(p, end, &ignored);
        }
        if (quote) put(quote);
        for (; p != end && *p; ++p) put(*p);
        if (quote) put(quote);
    } while (*p);
}

#endif
