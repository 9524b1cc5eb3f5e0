/*
 * Binds the path templates to the platform's rules and calls, and sets up the destination base in
 * `PathBuffer`, where its length marks the spot for entry names.
 */
#include "extract/paths.h"

PathChar PathBuffer[PATH_BUFFER_UNITS];

// constexpr: the Windows stub runs no static initialisers (it has no
// start-up files), so every static must be constant-initialised.
static constexpr PathRules<PathChar> SYSTEM_RULES = {
    PATH_PREFIX, PATH_PREFIX_LENGTH, PATH_SEPARATOR, DRIVE_MARK, UNC_PREFIX, UNC_PREFIX_LENGTH};

size_t BuildExtendedPath(const PathChar* path, PathChar* buffer, size_t capacity) {
    return BuildExtendedPathWith(
        SYSTEM_RULES, [path](PathChar* out, size_t room) { return FullPathName(path, out, room); },
        buffer, capacity);
}

bool CreateDirectoryChain(PathChar* path, size_t base_length) {
    return CreateDirectoryChainWith(SYSTEM_RULES, path, base_length, MakeDirectory);
}

size_t PrepareDestination(const PathChar* destination, bool* destination_ok) {
    size_t base_length = BuildExtendedPath(destination, PathBuffer, PATH_HALF_UNITS);
    // Nothing has been created yet, and `destination_ok` is left unwritten.
    if (base_length == 0) return 0;
    // A root such as `C:\` already ends in one. Otherwise it is added before the chain runs, which
    // attempts the destination itself only at this last separator.
    if (PathBuffer[base_length - 1] != PATH_SEPARATOR) {
        PathBuffer[base_length++] = PATH_SEPARATOR;
        PathBuffer[base_length] = 0;
    }
    *destination_ok = CreateDirectoryChain(PathBuffer, base_length);
    UseDestination(PathBuffer, base_length);
    return base_length;
}
