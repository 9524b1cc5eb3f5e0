// How names and messages are shown: in a listing line, to a person at a
// terminal, and in a table of what an archive holds, one way for both
// programs. Pure functions over bytes.
#ifndef TINYSFX_TEXT_DISPLAY_H
#define TINYSFX_TEXT_DISPLAY_H

#include <stddef.h>
#include <stdint.h>

// How a listing line shows a name, in both programs: up to its first zero
// byte (where the extractor's zero-terminated copy of it ends), each control
// character (0x01 to 0x1F) as '?', DEL and every other byte as it is.
// Rewrites `name` in place, up to that zero byte, and returns how many bytes
// are shown.
size_t ShowNameForListing(char* name);

// How a person at a terminal is shown a name or a message: every character
// a terminal would act on, or that would turn the text around or hide
// part of it, becomes one '?' (C0 controls, DEL, C1 controls, the line and
// paragraph separators U+2028 and U+2029, the bidirectional controls such
// as U+061C, U+200E, U+202A to U+202E and U+2066 to U+2069, and the
// invisible format characters such as U+200B, U+2060 and U+FEFF; see
// IsShownOnTerminal), and so does each byte that is not part of valid
// UTF-8. Rewrites `text` in place up to its zero byte and returns the new
// length.
size_t ShowTextForTerminal(char* text);

// One line of a text (a licence) as a person at a terminal is shown it:
// the `length` bytes at `line` (without its line end), a carriage return at
// its end dropped, each tab as a space and a zero byte as '?', then as
// ShowTextForTerminal shows it; in `out`, which holds `room` bytes with a
// terminator, a longer line cut short. Returns the length shown.
size_t ShowLineForTerminal(const char* line, size_t length, char* out, size_t room);

// How a table of what an archive holds shows a name, on a terminal or not,
// in both programs (mksfx --list, the extractor's --list): each separator
// as '/', every character a terminal shows as it is (IsShownOnTerminal), and
// each other byte, a zero byte included, as \xHH. The `length` bytes at
// `name` go to `out`, which holds 4 * length bytes; returns how many.
size_t EscapeName(const char* name, size_t length, char* out);

// The length of the well-formed UTF-8 sequence at `p` (of which `left`
// bytes may be read) and its code point; 0 when it is not one: overlong
// forms, surrogates and values past U+10FFFF are not.
size_t DecodeUtf8(const unsigned char* p, size_t left, uint32_t* code);

// Whether a terminal shows code point `c` as it is: none of those above
// (their ranges, in names.cpp, are checked against Unicode's own data by
// the tests).
bool IsShownOnTerminal(uint32_t c);

#endif
