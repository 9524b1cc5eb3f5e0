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
#ifndef TINYSFX_ARCHIVE_COMMAND_WORDS_H
#define TINYSFX_ARCHIVE_COMMAND_WORDS_H

#include <stddef.h>

static inline bool IsCommandBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The quote the `length` bytes at `word` go in when they are written whole
// (0: none); `*both` is set when they hold both kinds of quote, and so go
// in pieces.
static inline char CommandWordQuote(const char* word, size_t length, bool* both) {
    bool single = false, dual = false, blank = length == 0;
    for (size_t i = 0; i < length; ++i) {
        if (word[i] == '\'')
            single = true;
        else if (word[i] == '"')
            dual = true;
        else if (static_cast<unsigned char>(word[i]) <= ' ')
            blank = true;
    }
    *both = single && dual;
    return single ? '"' : dual || blank ? '\'' : 0;
}

// Writes the `length` bytes at `word` by the rule above, byte by byte, to
// `put(c)`.
template <class Put>
void WriteCommandWord(const char* word, size_t length, Put put) {
    bool both, again;
    char quote = CommandWordQuote(word, length, &both);
    size_t at = 0;
    do {
        size_t end = length;
        if (both) {
            // A run of single quotes, or a run without any.
            const bool singles = word[at] == '\'';
            for (end = at; end < length && (word[end] == '\'') == singles;) ++end;
            quote = singles ? '"' : CommandWordQuote(word + at, end - at, &again);
        }
        if (quote) put(quote);
        for (; at < end; ++at) put(word[at]);
        if (quote) put(quote);
    } while (at < length);
}

#endif
