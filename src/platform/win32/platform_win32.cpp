// The platform layer on Windows, a handful of KERNEL32 calls: files and
// walking here, text in text_win32.cpp, the setup command and the temporary
// folder in process_win32.cpp. What a console program and a window program
// do differently for the person who runs them is in console.cpp and
// window.cpp (win32_layer.h).
#include <windows.h>
#include <winternl.h>

#include "platform/platform.h"
#include "platform/win32/win32_layer.h"
#include "text/batch_words.h"

using namespace win32_layer;

static FileHandle FromWin32(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? NO_HANDLE : handle;
}

// A standard handle the process was started without (none, or one that is
// not open) is never used: a handle made later could carry its value.
static HANDLE StandardHandle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == 0 || handle == INVALID_HANDLE_VALUE) return 0;
    SetLastError(NO_ERROR);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return 0;
    return handle;
}

HANDLE Standard[3];
bool IsConsole[3];

// (kernel32 is always loaded: this finds it.)
FARPROC KernelCall(const char* name) {
    return GetProcAddress(LoadLibraryExW(L"kernel32.dll", 0, 0), name);
}

// A closed standard error pipe makes a write fail, nothing more.
void PrepareProcess() {
    for (DWORD i = 0; i < 3; ++i) {
        DWORD mode;
        Standard[i] = StandardHandle(STD_INPUT_HANDLE - i);
        IsConsole[i] = Standard[i] != 0 && GetConsoleMode(Standard[i], &mode) != 0;
    }
}

// DLLs come from System32 only: never from the program's own folder (a
// Downloads folder, where anybody may have put a DLL of the same name) or
// the current one.
HMODULE LoadFromSystem32(const wchar_t* name) {
    static wchar_t Path[MAX_PATH + 32];
    UINT length = GetSystemDirectoryW(Path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    Path[length++] = L'\\';
    for (size_t i = 0; (Path[length + i] = name[i]) != 0 && i < 30; ++i) {
    }
    // Its own imports are looked for beside it, in System32, first.
    return LoadLibraryExW(Path, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FileHandle OpenStandardInput() { return Standard[0]; }

bool SourceRewinds(FileHandle source) { return GetFileType(source) == FILE_TYPE_DISK; }

bool RewindSource(FileHandle source, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(source, to, 0, FILE_BEGIN) != 0;
}

// Nobody writes to the source while it is open: what the check before
// writing has seen is what is extracted. (A file another program still
// writes, a download in progress, cannot be opened.)
FileHandle OpenSourceFile(const PathChar* path) {
    return FromWin32(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0,
                                 OPEN_EXISTING, 0, 0));
}

uint64_t RememberSource(FileHandle source) {
    LARGE_INTEGER size;
    return GetFileSizeEx(source, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}
bool SourceUnchanged(FileHandle) { return true; }

// The program's own file, as the system loaded it.
static PathChar OwnProgram[PATH_UNITS_MAX];

static const PathChar* OwnProgramPath() {
    DWORD length = GetModuleFileNameW(0, OwnProgram, PATH_UNITS_MAX);
    return length != 0 && length < PATH_UNITS_MAX ? OwnProgram : nullptr;
}

FileHandle OpenOwnProgramFile(PathChar* path, size_t capacity) {
    const PathChar* own = OwnProgramPath();
    if (!own) return NO_HANDLE;
    size_t n = 0;
    for (; own[n] && n + 1 < capacity; ++n) path[n] = own[n];
    path[n] = 0;
    return OpenSourceFile(own);
}

// The whole identity: the volume's serial number, which the system asks
// the volume for (under wine, of its mount manager, in another process),
// and the file's index on it.
static bool IdentifyAnywhere(HANDLE handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// Everything a run makes stands below the destination, reached through no
// reparse point (NoLinkInPath), so on the destination's volume: among the
// entries, a file's index, which the file system holds with the file, tells
// it from every other, and the volume is not asked. (Asking it for every
// file, three times a file, made an extraction under wine, whose volume
// manager runs in a process of its own, take half as long again.) Entries
// are told only from entries.
static const uint64_t ENTRY_VOLUME = 1;

// Reads what `which` says of the file `handle` is open on into `out`.
bool win32_layer::Query(HANDLE handle, void* out, ULONG length, FILE_INFORMATION_CLASS which) {
    IO_STATUS_BLOCK status;
    return NT_SUCCESS(NtQueryInformationFile(handle, &status, out, length, which));
}

static bool IdentifyEntry(HANDLE handle, FileIdentity* identity) {
    FILE_INTERNAL_INFORMATION internal;
    if (!Query(handle, &internal, sizeof internal, FileInternalInformation)) return false;
    identity->volume = ENTRY_VOLUME;
    identity->index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

// The file being written, between CreateOutputFile and CloseOutputFile,
// and its path.
static HANDLE volatile Writing;
static const PathChar* WritingPath;

// Called for the file being written, an entry.
bool IdentifyHandle(FileHandle handle, FileIdentity* identity) {
    return IdentifyEntry(handle, identity);
}

// The identity of what stands at `path`, not followed, an entry's or any
// file's; all zero when nothing can be told.
static void IdentifyPath(const PathChar* path, FileIdentity* identity, bool entry) {
    *identity = FileIdentity();
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, 0, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (file == INVALID_HANDLE_VALUE) return;
    if (entry)
        IdentifyEntry(file, identity);
    else
        IdentifyAnywhere(file, identity);
    CloseHandle(file);
}

bool IsOwnProgramFile(FileHandle source) {
    const PathChar* own = OwnProgramPath();
    FileIdentity a, b;
    if (!own || !IdentifyAnywhere(source, &a)) return false;
    IdentifyPath(own, &b, false);
    return a.volume == b.volume && a.index == b.index;
}

void* TakeMemory(size_t bytes) {
    void* memory = VirtualAlloc(0, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!memory) SetLastError(ERROR_NO_MEMORY);
    return memory;
}

void ReleaseMemory(void* memory, size_t) {
    if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}

// The destination's full path, with its trailing separator: the first
// `BaseLength` units of the buffer `Base`, behind which each name below it
// goes for the full path of what it names.
static PathChar* Base;
size_t win32_layer::BaseLength;

void UseDestination(PathChar* base, size_t length) {
    Base = base;
    BaseLength = length;
}

PathChar* win32_layer::FullPathOf(const PathChar* name) {
    PathChar* full = Base + BaseLength;
    if (name != full) {
        size_t i = 0;
        for (; name[i]; ++i) {
            if (BaseLength + i + 1 >= PATH_UNITS_MAX) {
                SetLastError(ERROR_FILENAME_EXCED_RANGE);
                return nullptr;
            }
            full[i] = name[i];
        }
        full[i] = 0;
    }
    return Base;
}

// The directories between the destination and the last component of
// `path` that were found to be none of them a link or another reparse
// point: the most recent walk's, which the next entry most often shares.
static PathChar CheckedParent[PATH_UNITS_MAX];
static size_t CheckedLength;

// Whether no directory between the destination and the last component of
// `path` is a reparse point (a symbolic link, a junction, a mount point):
// nothing is made or changed through one, whoever put it there. Sets
// ERROR_LINK_IN_PATH when one is.
static bool NoLinkInPath(PathChar* path) {
    size_t last = 0;
    for (size_t i = BaseLength; path[i]; ++i)
        if (path[i] == L'\\') last = i;
    if (last <= BaseLength) return true;
    if (last == CheckedLength) {
        size_t i = BaseLength;
        while (i < last && CheckedParent[i] == path[i]) ++i;
        if (i == last) return true;
    }
    for (size_t i = BaseLength; i <= last; ++i) {
        if (path[i] != L'\\' || path[i - 1] == L'\\') continue;
        path[i] = 0;
        DWORD attributes = GetFileAttributesW(path);
        path[i] = L'\\';
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            SetLastError(ERROR_LINK_IN_PATH);
            return false;
        }
    }
    for (size_t i = 0; i < last; ++i) CheckedParent[i] = path[i];
    CheckedLength = last;
    return true;
}

// The name an existing file is moved to while its replacement is made: its
// full path (at most 65535 units) and the suffix with its terminator.
static const PathChar ASIDE_SUFFIX[] ELEMENT_ALIGNED = L".unsfx-old";
static PathChar AsideBuffer[PATH_UNITS_MAX + 16];
static_assert(sizeof AsideBuffer / sizeof AsideBuffer[0] >=
                  PATH_UNITS_MAX - 1 + sizeof ASIDE_SUFFIX / sizeof ASIDE_SUFFIX[0],
              "room for the longest path and the whole suffix with its terminator");

// CREATE_NEW: a file standing at the name (a hard link to one elsewhere, a
// symbolic link, the source being read) is never written through. It is
// moved aside, the new file is created, and the old one deleted: it goes
// when its last handle closes, which may be the extractor's own source.
// (Deleting it first would do on Windows 10, but older systems and wine keep
// a deleted name taken while a handle is open.) An aside copy an earlier run
// could not delete (a program that was running) is replaced. A directory,
// or a file marked read-only, stays, and the entry fails.
static HANDLE Created(const PathChar* path, HANDLE file) {
    WritingPath = path;
    return Writing = file;
}

// A file's privacy is the folder's rights, which it inherits: only the
// setup command's is held apart while it is made.
FileHandle CreateOutputFile(const PathChar* name, bool, bool command) {
    PathChar* path = FullPathOf(name);
    if (!path || !NoLinkInPath(path)) return NO_HANDLE;
    const DWORD share = command ? FILE_SHARE_READ : SHARE_ALL;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, share, 0, CREATE_NEW, 0, 0);
    if (file != INVALID_HANDLE_VALUE) return Created(path, file);
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        // Said as it is: a read-only file, not a file that exists.
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            SetLastError(ERROR_FILE_READ_ONLY);
        return NO_HANDLE;
    }
    size_t length = 0;
    for (; path[length]; ++length) AsideBuffer[length] = path[length];
    for (const PathChar* p = ASIDE_SUFFIX;; ++p) {
        AsideBuffer[length++] = *p;
        if (*p == 0) break;
    }
    if (!MoveFileExW(path, AsideBuffer, MOVEFILE_REPLACE_EXISTING)) return NO_HANDLE;
    file = CreateFileW(path, GENERIC_WRITE, share, 0, CREATE_NEW, 0, 0);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // The old file goes back; if even that fails, it stays beside.
        MoveFileExW(AsideBuffer, path, 0);
        SetLastError(error);
        return NO_HANDLE;
    }
    // A running program cannot be deleted: its old copy stays beside.
    DeleteFileW(AsideBuffer);
    return Created(path, file);
}

// Shared for reading only: nobody writes to it, renames it or deletes it
// (nor a folder above it) while it is held.
FileHandle HoldMadeFile(const PathChar* name, const FileIdentity& made) {
    const PathChar* path = FullPathOf(name);
    if (!path) return NO_HANDLE;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, 0);
    FileIdentity held;
    // (Entries differ in their index alone.)
    if (file != INVALID_HANDLE_VALUE && IdentifyEntry(file, &held) && held.index == made.index)
        return file;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    SetLastError(ERROR_NOT_MADE);
    return NO_HANDLE;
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

// Closes `output` and, unless it is kept and closed whole, deletes it while
// its path still leads to it. Whether it was deleted.
static bool CloseAndRemove(HANDLE output, bool* keep) {
    FileIdentity made, now;
    const bool known = IdentifyEntry(output, &made);
    const DWORD error = GetLastError();
    *keep = CloseHandle(output) && *keep;
    if (*keep || !known) return false;
    IdentifyPath(WritingPath, &now, true);
    const bool removed = now.index == made.index && DeleteFileW(WritingPath);
    SetLastError(error);
    return removed;
}

static bool ToFileTime(int64_t seconds, uint32_t nanoseconds, FILETIME* out);

// Windows has no POSIX modes: a stamp sets the time alone.
bool CloseOutputFile(FileHandle output, bool keep, const FileStamp* stamp, bool* stamped) {
    Writing = 0;
    *stamped = false;
    if (keep && stamp) {
        FILETIME written;
        *stamped = ToFileTime(stamp->seconds, stamp->nanoseconds, &written) &&
                   SetFileTime(output, 0, 0, &written);
    }
    CloseAndRemove(output, &keep);
    return keep;
}

static void (*TellInterrupted)(bool removed);
// Whether the setup command has been started.
bool win32_layer::CommandRuns;

void Interrupt() {
    HANDLE output = Writing;
    Writing = 0;
    bool keep = false;
    if (TellInterrupted) TellInterrupted(output && CloseAndRemove(output, &keep));
}

// Called on a thread of its own while the extraction goes on: the file
// being written is closed under it (its next write fails) and removed.
//
// While the setup command runs, an interrupt is the command's: Ctrl-C and
// Ctrl-Break reach every program of the console, the command too, which
// decides what to do; the program waits for it, then removes its temporary
// folder and ends with the command's status. When the console is closed
// (or the user logs off, or the system shuts down), the system ends the
// program once this returns, or a few seconds after the event: this holds
// that thread until the command has ended (it is told too), its status is
// taken and the folder removed by the program's own thread, which then ends
// the process. (The process's own handle is signalled only when it has
// ended.)
static BOOL WINAPI OnInterrupt(DWORD event) {
    if (CommandRuns) {
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            WaitForSingleObject(reinterpret_cast<HANDLE>(-1), INFINITE);
        return TRUE;
    }
    Interrupt();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void CatchInterrupts(void (*tell)(bool removed)) {
    TellInterrupted = tell;
    SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

bool DestinationRoom(uint64_t* bytes, uint64_t* block, uint64_t* entries) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Base, &available, 0, 0)) return false;
    *bytes = available.QuadPart;
    // The cluster: a file takes room in whole ones.
    DWORD sectors, sector_bytes, free_clusters, clusters;
    *block = GetDiskFreeSpaceW(Base, &sectors, &sector_bytes, &free_clusters, &clusters)
                 ? uint64_t{sectors} * sector_bytes
                 : 4096;
    *entries = ~uint64_t{0};
    return true;
}

// CreateDirectoryW fails alike for an existing directory and for a file
// standing at the name; only the first is success. The destination's chain
// follows links: the user put them there.
bool MakeDirectory(const PathChar* path, bool* created) {
    *created = CreateDirectoryW(path, 0) != 0;
    if (*created) return true;
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A symbolic link or junction at a directory entry's own name is removed
// (the link, not what it leads to) and replaced by the directory.
bool RemoveEmptyDirectory(const PathChar* path) { return RemoveDirectoryW(path) != 0; }

// A folder's rights are inherited from the one it is made in.
bool MakeEntryDirectory(const PathChar* name, bool, FileIdentity* made) {
    *made = FileIdentity();
    PathChar* path = FullPathOf(name);
    if (!path || !NoLinkInPath(path)) return false;
    if (!CreateDirectoryW(path, 0)) {
        DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool removed =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path) : DeleteFileW(path);
        if (!removed || !CreateDirectoryW(path, 0)) return false;
    }
    IdentifyPath(path, made, true);
    return true;
}

bool RemoveMadeEntry(const PathChar* name, RecordKind kind, const FileIdentity& made) {
    PathChar* path = kind == KIND_LINK ? nullptr : FullPathOf(name);
    if (!path || !NoLinkInPath(path)) return false;
    FileIdentity now;
    IdentifyPath(path, &now, true);
    if (now.volume != made.volume || now.index != made.index) return false;
    return (kind == KIND_DIRECTORY ? RemoveDirectoryW(path) : DeleteFileW(path)) != 0;
}

// A time (seconds since 1970) as FILETIME counts it, 100 ns steps since
// 1601; false, with the error, for one it cannot hold.
static bool ToFileTime(int64_t seconds, uint32_t nanoseconds, FILETIME* out) {
    const int64_t FROM_1601 = 11644473600LL;
    const int64_t LAST_SECOND = 0x7FFFFFFFFFFFFFFFLL / 10000000 - FROM_1601 - 1;
    if (seconds < -FROM_1601 || seconds > LAST_SECOND) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    uint64_t ticks = static_cast<uint64_t>(seconds + FROM_1601) * 10000000u + nanoseconds / 100;
    *out = FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return true;
}

// Times only: Windows has no POSIX permission bits.
bool ApplyAttributes(const PathChar* name, RecordKind kind, uint32_t, int64_t seconds,
                     uint32_t nanoseconds, bool (*made)(const FileIdentity& identity)) {
    // Links are not made here: a link's time has nothing to go to.
    const bool directory = kind == KIND_DIRECTORY;
    FILETIME written;
    if (!ToFileTime(seconds, nanoseconds, &written)) return false;
    PathChar* path = FullPathOf(name);
    if (!path || !NoLinkInPath(path)) return false;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (kind == KIND_LINK ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    HANDLE file =
        CreateFileW(path, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, SHARE_ALL, 0, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    FileIdentity identity;
    bool ok = IdentifyEntry(file, &identity) && made(identity);
    if (!ok) SetLastError(ERROR_NOT_MADE);
    ok = ok && SetFileTime(file, 0, 0, &written) != 0;
    CloseHandle(file);
    return ok;
}

// Links are not made on Windows: making one takes a privilege most users
// lack, and mksfx stores what a link points to for a Windows target.
bool MakeSymbolicLink(const char*, PathChar*, FileIdentity*) { return false; }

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
