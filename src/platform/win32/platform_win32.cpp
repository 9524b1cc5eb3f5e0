// The platform layer on Windows: a handful of KERNEL32 calls and the
// runtime library's formatted output.
// stdio.h before windows.h: the other order makes the compiler check
// formats by GNU rules, which do not know msvcrt's %I64i.
#include <stdio.h>
#include <windows.h>

#include "platform/platform.h"

static FileHandle FromWin32(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? NO_HANDLE : handle;
}

FileHandle OpenStandardInput() { return FromWin32(GetStdHandle(STD_INPUT_HANDLE)); }

static const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileHandle OpenSourceFile(const PathChar* path) {
    return FromWin32(CreateFileW(path, GENERIC_READ, SHARE_ALL, 0, OPEN_EXISTING, 0, 0));
}

// CREATE_ALWAYS: an existing file is emptied. A symbolic link standing at
// the name is followed, as everywhere on Windows; only the user can have put
// one there, since the archive has no links and making one needs privileges.
FileHandle CreateOutputFile(const PathChar* path) {
    return FromWin32(CreateFileW(path, GENERIC_WRITE, SHARE_ALL, 0, CREATE_ALWAYS, 0, 0));
}

size_t ReadSome(FileHandle handle, void* buffer, size_t count) {
    DWORD delivered = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(count), &delivered, 0)) return 0;
    return delivered;
}

// Windows has no call that moves data between two arbitrary handles.
int64_t MoveFileData(FileHandle, FileHandle, uint64_t, int*) { return -1; }

bool WriteAll(FileHandle handle, const void* buffer, size_t count) {
    const char* data = static_cast<const char*>(buffer);
    while (count != 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(count), &written, 0) || written == 0)
            return false;
        data += written;
        count -= written;
    }
    return true;
}

bool CloseFile(FileHandle handle) { return CloseHandle(handle) != 0; }

// CreateDirectoryW fails alike for an existing directory and for a file
// standing at the name; only the first is success.
bool MakeDirectory(const PathChar* path) {
    if (CreateDirectoryW(path, 0)) return true;
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every creation goes by its full path.
void UseDestination(const PathChar*, size_t) {}

size_t FullPathName(const PathChar* path, PathChar* out, size_t capacity) {
    DWORD length = GetFullPathNameW(path, static_cast<DWORD>(capacity), out, 0);
    return length < capacity ? length : 0;
}

// An archive written on POSIX may separate with '/', which behind the
// extended-length prefix would be part of a name: it becomes a backslash.
bool DecodeEntryName(const char* name, PathChar* out, size_t capacity) {
    int units = MultiByteToWideChar(CP_UTF8, 0, name, -1, out, static_cast<int>(capacity));
    for (int i = 0; i < units; ++i)
        if (out[i] == L'/') out[i] = L'\\';
    return units != 0;
}

// stderr is unbuffered: each line is out as soon as it is written.
void FlushListing() {}

// stderr is a text-mode stream: the runtime ends each line in CR LF.
void WriteListingLine(char type, const char* name, uint64_t size) {
    fprintf(stderr, "%c:<%s>:%I64i\n", type, name, static_cast<long long>(size));
}
