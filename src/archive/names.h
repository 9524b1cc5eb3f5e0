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

// A program's default destination (docs/FORMAT.md, "The program block"),
// by one grammar for the extractor, which expands it, and for mksfx, which
// refuses what the extractor would before anything is written (and, as for
// entry names, text that is not UTF-8 too). It is one of:
// - a relative name, below the folder the program is started in;
// - an absolute path: on POSIX "/" and a name; on Windows "X:\" or
//   "\\server\share\" (either separator) and a name;
// - one variable of the receiver's environment at the start, then a
//   separator and a name: on POSIX "~" (HOME), "$NAME" or "${NAME}", then
//   '/'; on Windows "%NAME%", then either separator.
// The name after the root or the variable is checked as an entry name is,
// and must name a folder (not only empty and '.' components). Refused too:
// the other system's forms (on Windows "~", "$NAME"; on POSIX "%NAME%",
// "X:\", a leading backslash), a Windows drive without a separator after
// it, a path from the current drive's root, a device path ("\\?\",
// "\\.\"), and a variable anywhere after the start, which would not be
// expanded.
enum DestinationStart { DESTINATION_RELATIVE, DESTINATION_ABSOLUTE, DESTINATION_VARIABLE };
enum DestinationRefusal {
    DESTINATION_TAKEN,
    DESTINATION_EMPTY,
    DESTINATION_OTHER_SYSTEM,    // the other system's variable or path
    DESTINATION_DRIVE_RELATIVE,  // Windows "X:name", relative to that drive's current folder
    DESTINATION_ROOT_RELATIVE,   // Windows "\name", from whichever drive is current
    DESTINATION_DEVICE_PATH,     // Windows "\\?\" or "\\.\"
    DESTINATION_SERVER,          // a network path's server name is missing, or '.'
    DESTINATION_SHARE,           // its share name, the same
    DESTINATION_NO_VARIABLE,     // a '$' (POSIX) or '%' (Windows) at the start that opens none
    DESTINATION_JOINED,          // the variable is not followed by its separator
    DESTINATION_LATER_VARIABLE,  // a variable after the start, a second one included
    DESTINATION_NO_FOLDER,       // no name after the root or the variable, or none at all
    DESTINATION_REFUSED_NAME,    // the name is refused as an entry name: `why`
};
struct DestinationForm {
    DestinationStart start;
    // The variable's name (for "~", the two bytes of none: HOME is meant).
    size_t name_at, name_length;
    // Where the name after the root or the variable (and its separator)
    // begins.
    size_t rest_at;
    // Why the name is refused as an entry name; for a network path the
    // server and share are checked with it, as its first components.
    NameRefusal why;
};
// `destination` is read up to its zero byte. Pure, with the system's style
// as a parameter, so both systems' forms are checked on any host.
DestinationRefusal ParseDestination(const char* destination, NameStyle style,
                                    DestinationForm* form);

// Whether a symbolic link named `name` (already a safe entry name) may
// point at `target`: not absolute, no control character, and its '..'
// components all leading, no more of them than the link's own directory is
// deep below the destination. What it points at then stays inside the
// destination, even through other links that obey the same rule.
bool IsSafeLinkTarget(const char* name, const char* target);

#endif
