// Which entry names may be extracted, and how names are shown: in a
// listing line, and to a person at a terminal.
//
// A name must stay below the destination: it may not be absolute (begin
// with a separator) or hold a '..' component. Both '\\' and '/' separate
// components on every system, since archives written on POSIX may use
// either. Control characters (0x01 to 0x1F) are refused too: no Windows file
// carries one, and in a listing line one would break the
// one-line-per-entry format. On Windows a colon is refused as well (a drive
// letter or an alternate stream); on POSIX it is an ordinary character.
// Behind the \\?\ prefix Windows resolves no '.' or '..', so these checks
// are ours to make. The check is pure, with the system's style as a
// parameter, so both styles are tested on any host.
#ifndef TINYSFX_ARCHIVE_NAMES_H
#define TINYSFX_ARCHIVE_NAMES_H

#include <stddef.h>
#include <stdint.h>

enum NameStyle { NAME_STYLE_WINDOWS, NAME_STYLE_POSIX };

// Why a name is refused, for a packer that says why; NAME_SAFE when it is
// not refused.
enum NameRefusal { NAME_SAFE, NAME_ABSOLUTE, NAME_DOT_DOT, NAME_CONTROL, NAME_COLON };

// `name` is UTF-8, up to its terminating zero byte. The first reason found
// scanning from the start.
NameRefusal EntryNameRefusal(const char* name, NameStyle style);

static inline bool IsSafeEntryName(const char* name, NameStyle style) {
    return EntryNameRefusal(name, style) == NAME_SAFE;
}

// Whether a safe name names the destination itself: it has no component
// but empty ones and '.'.
bool IsDestinationName(const char* name);

// Whether two names name the same place below the destination: the same
// components, whichever separators, empty and '.' components aside.
bool IsSamePlace(const char* a, const char* b);

// A program's default destination (docs/FORMAT.md, "The program block"):
// a relative name, an absolute path, or one variable of the receiver's
// environment and then a relative name. On POSIX the variable is "~"
// (HOME), "$NAME" or "${NAME}"; on Windows "%NAME%". What follows the
// variable, or the root of an absolute path (POSIX "/", Windows "X:\" or
// "\\server\share\"), is checked as an entry name is, and may be empty.
enum DestinationStart { DESTINATION_RELATIVE, DESTINATION_ABSOLUTE, DESTINATION_VARIABLE };
struct DestinationForm {
    DestinationStart start;
    // The variable's name (for "~", the two bytes of none: HOME is meant).
    size_t name_at, name_length;
    // Where the relative rest begins (after its separator).
    size_t rest_at;
};
// False when `destination` (UTF-8, up to its zero byte) is none of these.
bool ParseDestination(const char* destination, NameStyle style, DestinationForm* form);

// Whether a symbolic link named `name` (already a safe entry name) may
// point at `target`: not absolute, no control character, and its '..'
// components all leading, no more of them than the link's own directory is
// deep below the destination. What it points at then stays inside the
// destination, even through other links that obey the same rule.
bool IsSafeLinkTarget(const char* name, const char* target);

// How a listing line shows a name, in both programs: up to its first zero
// byte (where the extractor's zero-terminated copy of it ends), each control
// character (0x01 to 0x1F) as '?', DEL and every other byte as it is.
// Rewrites `name` in place, up to that zero byte, and returns how many bytes
// are shown.
size_t ShowNameForListing(char* name);

// How a person at a terminal is shown a name or a message: every character
// a terminal would act on or that would turn the text around becomes one
// '?' (C0 controls, DEL, C1 controls, the line and paragraph separators
// U+2028 and U+2029, the direction marks and embeddings U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069), and so does each byte that is not
// part of valid UTF-8. Rewrites `text` in place up to its zero byte and
// returns the new length.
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

// Whether a terminal shows code point `c` as it is (see above).
bool IsShownOnTerminal(uint32_t c);

#endif
