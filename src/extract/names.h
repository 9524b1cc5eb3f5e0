// Which entry names may be extracted.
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
#ifndef TINYSFX_EXTRACT_NAMES_H
#define TINYSFX_EXTRACT_NAMES_H

enum NameStyle { NAME_STYLE_WINDOWS, NAME_STYLE_POSIX };

// `name` is UTF-8, up to its terminating zero byte.
bool IsSafeEntryName(const char* name, NameStyle style);

// Whether a symbolic link named `name` (already a safe entry name) may
// point at `target`: not absolute, no control character, and its '..'
// components all leading, no more of them than the link's own directory is
// deep below the destination. What it points at then stays inside the
// destination, even through other links that obey the same rule.
bool IsSafeLinkTarget(const char* name, const char* target);

// Shows each control character of `name` as '?', in place, for the
// listing line.
void MaskControlCharacters(char* name);

#endif
