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

// Where the part of the destination's chain that this run made begins: the
// length of the path up to the first directory it created; 0 for none.
static size_t ChainMadeAt;

bool CreateDirectoryChain(PathChar* path, size_t base_length) {
    ChainMadeAt = 0;
    return CreateDirectoryChainWith(SYSTEM_RULES, path, base_length, [](const PathChar* at) {
        bool created;
        const bool ok = MakeDirectory(at, &created);
        if (created && ChainMadeAt == 0)
            while (at[ChainMadeAt]) ++ChainMadeAt;
        return ok;
    });
}

void RemoveMadeChain(PathChar* path, size_t base_length) {
    for (size_t i = base_length; ChainMadeAt != 0 && i-- > ChainMadeAt;) {
        if (path[i] != PATH_SEPARATOR || path[i - 1] == DRIVE_MARK || path[i - 1] == PATH_SEPARATOR)
            continue;
        path[i] = 0;
        const bool removed = RemoveEmptyDirectory(path);
        path[i] = PATH_SEPARATOR;
        if (!removed) break;
    }
    ChainMadeAt = 0;
}

size_t PrepareDestination(const PathChar* destination, int* error) {
    size_t base_length = BuildExtendedPath(destination, PathBuffer, PATH_HALF_UNITS);
    if (base_length == 0) return 0;
    if (PathBuffer[base_length - 1] != PATH_SEPARATOR) {
        PathBuffer[base_length++] = PATH_SEPARATOR;
        PathBuffer[base_length] = 0;
    }
    *error = CreateDirectoryChain(PathBuffer, base_length) ? 0 : LastSystemError();
    UseDestination(PathBuffer, base_length);
    return base_length;
}
