// Linux: paths are bytes, '/' separates, and an entry name may use either
// separator.
#ifndef TINYSFX_PLATFORM_TYPES_H
#define TINYSFX_PLATFORM_TYPES_H

#include <stddef.h>

typedef char PathChar;
typedef int FileHandle;
static const FileHandle NO_HANDLE = -1;

static const PathChar PATH_SEPARATOR = '/';
// The character that ends a drive name ahead of a root separator; POSIX has
// none, and no path unit before the terminator is ever 0.
static const PathChar DRIVE_MARK = 0;
// Full paths need no prefix.
static constexpr PathChar PATH_PREFIX[] = "";
static constexpr size_t PATH_PREFIX_LENGTH = 0;
static constexpr PathChar UNC_PREFIX[] = "";
static constexpr size_t UNC_PREFIX_LENGTH = 0;

// Symbolic links are made.
static const bool SYSTEM_MAKES_LINKS = true;

// No installer switches: /S names a folder at the root.
static const bool INSTALLER_SWITCHES = false;

// A person's words go to standard error (platform.h's PERSON_WORDS).
#define PERSON_WORDS_STREAM 2

// The error a file that is not there is opened with.
static const int NOT_FOUND_ERROR = 2;

#define ENTRY_NAME_STYLE NAME_STYLE_POSIX

// A count two threads share (a futex word).
struct ThreadCount {
    int value;
};

// The target's row of cmake/targets.txt says the same.
#ifdef TINYSFX_TARGET_MAKES_LINKS
static_assert(SYSTEM_MAKES_LINKS == TINYSFX_TARGET_MAKES_LINKS, "links: cmake/targets.txt");
static_assert(TINYSFX_TARGET_WINDOWS_NAMES == 0, "names: cmake/targets.txt");
#endif

#endif
