// Full paths for the file system, built in one static buffer.
//
// `PathBuffer` holds the destination base (an extended full path with one
// trailing separator) in its first half and the current entry's name behind
// it. The algorithms are templates over the path character and the
// system's path rules so that the Windows rules are unit-tested on any host;
// the build instantiates them with the platform's own.
#ifndef TINYSFX_EXTRACT_PATHS_H
#define TINYSFX_EXTRACT_PATHS_H

#include <stddef.h>

#include "platform/platform.h"

static const size_t PATH_BUFFER_UNITS = 65536;
// The first half takes a full path; the name area behind the base takes at
// most this many units, terminator included.
static const size_t PATH_HALF_UNITS = 32768;
static const size_t NAME_AREA_UNITS = 32768;

extern PathChar PathBuffer[PATH_BUFFER_UNITS];

// The path rules of one system.
template <class C>
struct PathRules {
    const C* prefix;  // put in front of every full path; may be empty
    size_t prefix_length;
    C separator;
    C drive_mark;  // ends a drive name ahead of a root separator; 0 for none
};

// Writes `prefix` + the full path that `make_full(out, room)` produces (its
// length, or 0 on failure) into `buffer`, which has `capacity` units. A full
// path that begins with two separators (a UNC path, or one that carries a
// prefix already) is kept without the added prefix. Returns the length, or
// 0 when no full path could be made.
template <class C, class MakeFull>
size_t BuildExtendedPathWith(const PathRules<C>& rules, MakeFull make_full, C* buffer,
                             size_t capacity) {
    for (size_t i = 0; i < rules.prefix_length; ++i) buffer[i] = rules.prefix[i];
    buffer[rules.prefix_length] = 0;
    size_t full = make_full(buffer + rules.prefix_length, capacity - rules.prefix_length);
    if (full == 0) return 0;
    C* path = buffer + rules.prefix_length;
    if (rules.prefix_length != 0 && path[0] == rules.separator && path[1] == rules.separator) {
        for (size_t i = 0; i <= full; ++i) buffer[i] = path[i];
        return full;
    }
    return rules.prefix_length + full;
}

// Attempts every directory along `path` up to `base_length`, outermost
// first, by cutting the path at each separator that follows neither a drive
// mark nor another separator; the attempt at the trailing separator is the
// destination itself. Returns whether the destination now stands (true
// when it is a root that is never attempted).
template <class C, class Attempt>
bool CreateDirectoryChainWith(const PathRules<C>& rules, C* path, size_t base_length,
                              Attempt attempt) {
    bool destination_ok = true;
    for (size_t i = 1; i < base_length; ++i) {
        if (path[i] != rules.separator || path[i - 1] == rules.drive_mark ||
            path[i - 1] == rules.separator)
            continue;
        path[i] = 0;
        bool ok = attempt(static_cast<const C*>(path));
        path[i] = rules.separator;
        if (i == base_length - 1) destination_ok = ok;
    }
    return destination_ok;
}

// The extended full path of `path` in `buffer` (`capacity` units); its
// length, or 0 when the system cannot make one.
size_t BuildExtendedPath(const PathChar* path, PathChar* buffer, size_t capacity);

// Builds the destination base in `PathBuffer` and creates the directory
// chain down to it. Returns the base length, 0 when no full path could be
// made (nothing is created then); `destination_ok` tells whether the
// destination directory stands.
size_t PrepareDestination(const PathChar* destination, bool* destination_ok);

bool CreateDirectoryChain(PathChar* path, size_t base_length);

#endif
