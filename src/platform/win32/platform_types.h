// Win32: paths are UTF-16, '\' separates, drives end in ':'.
#ifndef TINYSFX_PLATFORM_TYPES_H
#define TINYSFX_PLATFORM_TYPES_H

#include <stddef.h>

typedef wchar_t PathChar;
typedef void* FileHandle;
static const FileHandle NO_HANDLE = 0;

static const PathChar PATH_SEPARATOR = L'\\';
static const PathChar DRIVE_MARK = L':';
// The extended-length prefix put in front of every full path: no length
// limit, no further parsing (device names, '.', '..', '/').
static constexpr PathChar PATH_PREFIX[] = L"\\\\?\\";
static constexpr size_t PATH_PREFIX_LENGTH = 4;
// After the prefix, a network path \\server\share goes as UNC\server\share.
static constexpr PathChar UNC_PREFIX[] = L"UNC\\";
static constexpr size_t UNC_PREFIX_LENGTH = 4;

// Symbolic links are not made: it takes a privilege most users lack.
static const bool SYSTEM_MAKES_LINKS = false;

// The switches Windows installers take: /S (silent) and /D=PATH.
static const bool INSTALLER_SWITCHES = true;

// A person's words go to standard error (platform.h's PERSON_WORDS), or in
// a window program to its window.
#ifdef TINYSFX_WINDOW_PROGRAM
#define PERSON_WORDS_STREAM 3
#else
#define PERSON_WORDS_STREAM 2
#endif

// The error a file that is not there is opened with (ERROR_FILE_NOT_FOUND).
static const int NOT_FOUND_ERROR = 2;

#define ENTRY_NAME_STYLE NAME_STYLE_WINDOWS

// A count two threads share (a semaphore).
struct ThreadCount {
    void* semaphore;
};

// The target's row of cmake/targets.txt says the same.
#ifdef TINYSFX_TARGET_MAKES_LINKS
static_assert(SYSTEM_MAKES_LINKS == TINYSFX_TARGET_MAKES_LINKS, "links: cmake/targets.txt");
static_assert(TINYSFX_TARGET_WINDOWS_NAMES == 1, "names: cmake/targets.txt");
#endif

#endif
