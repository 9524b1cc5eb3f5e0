// Which entry names may be extracted.
//
// A name must stay below the destination: it may not be absolute (begin
// with a separator), hold a '..' component, or hold a colon (a drive letter
// or a Windows alternate stream). Control characters (0x01 to 0x1F) are
// refused too: no Windows file carries one, and in a listing line one would
// break the one-line-per-entry format. The backslash separates on every
// system; on POSIX a '/' separates as well. Behind the \\?\ prefix Windows
// resolves no '.' or '..' and takes '/' as part of a name (which no file
// can carry), so these checks are ours to make. The check is pure, with the
// system's style as a parameter, so both styles are tested on any host.
#ifndef TINYSFX_EXTRACT_NAMES_H
#define TINYSFX_EXTRACT_NAMES_H

enum NameStyle { NAME_STYLE_WINDOWS, NAME_STYLE_POSIX };

// `name` is UTF-8, up to its terminating zero byte.
bool IsSafeEntryName(const char* name, NameStyle style);

// Shows each control character of `name` as '?', in place, for the
// listing line.
void MaskControlCharacters(char* name);

#endif
