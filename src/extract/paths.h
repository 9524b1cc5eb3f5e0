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

// A base of at most PATH_HALF_UNITS units (a full path shorter than that,
// and the separator after it) and a name of at most NAME_AREA_UNITS behind
// it fill no more than the buffer, which is no longer than the platform
// takes.
static_assert(PATH_HALF_UNITS + NAME_AREA_UNITS <= PATH_BUFFER_UNITS, "a path overruns the buffer");
static_assert(PATH_BUFFER_UNITS <= PATH_UNITS_MAX, "a path longer than the platform takes");

extern PathChar PathBuffer[PATH_BUFFER_UNITS];

// The path rules of one system.
template <class C>
struct PathRules {
    const C* prefix;  // put in front of every full path; may be empty
    size_t prefix_length;
    C separator;
    C drive_mark;  // ends a drive name ahead of a root separator; 0 for none
    const C* unc;  // put after the prefix for a network path, separator included
    size_t unc_length;
};

// Writes the full path that `make_full(out, room)` produces (its length, or
// 0 on failure) into `buffer`, which has `capacity` units, in the form that
// the system takes without parsing it further: `prefix` in front of a drive
// path. Where the system has a prefix, a full path that begins with two
// separators is brought to the same form: one that carries the prefix
// already is kept; the device form (separator, separator, '.', separator)
// becomes the prefix form, which names the same thing; a network path
// \\server\share becomes prefix + `unc` + server\share. Returns the length,
// or 0 when no full path could be made.
template <class C, class MakeFull>
size_t BuildExtendedPathWith(const PathRules<C>& rules, MakeFull make_full, C* buffer,
                             size_t capacity) {
    const size_t p = rules.prefix_length;
    for (size_t i = 0; i < p; ++i) buffer[i] = rules.prefix[i];
    buffer[p] = 0;
    size_t full = make_full(buffer + p, capacity - p);
    if (full == 0) return 0;
    C* path = buffer + p;
    const C sep = rules.separator;
    if (p == 0 || path[0] != sep || path[1] != sep) return p + full;
    if (full >= 4 && (path[2] == rules.prefix[2] || path[2] == '.') && path[3] == sep) {
        // The prefix's own third unit, or '.': the same four units long.
        for (size_t i = 0; i <= full; ++i) buffer[i] = path[i];
        buffer[2] = rules.prefix[2];
        return full;
    }
    // A network path: its two separators give way to `unc`.
    size_t length = p + rules.unc_length + full - 2;
    if (length >= capacity) return 0;
    for (size_t i = full + 1; i-- > 2;) buffer[p + rules.unc_length + i - 2] = path[i];
    for (size_t i = 0; i < rules.unc_length; ++i) buffer[p + i] = rules.unc[i];
    return length;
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
// made (nothing is created then); `error` is 0 when the destination
// directory stands, else the system's error from making it.
size_t PrepareDestination(const PathChar* destination, int* error);

bool CreateDirectoryChain(PathChar* path, size_t base_length);

// Removes, deepest first, the directories of the destination's chain that
// the last PrepareDestination made, while they are empty.
void RemoveMadeChain(PathChar* path, size_t base_length);

#endif
