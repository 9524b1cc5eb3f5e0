// Win32: paths are UTF-16, '\' separates, drives end in ':'.
#ifndef TINYSFX_PLATFORM_TYPES_H
#define TINYSFX_PLATFORM_TYPES_H

typedef wchar_t PathChar;
typedef void* FileHandle;
static const FileHandle NO_HANDLE = 0;

static const PathChar PATH_SEPARATOR = L'\\';
static const PathChar DRIVE_MARK = L':';

#define ENTRY_NAME_STYLE NAME_STYLE_WINDOWS

#endif
