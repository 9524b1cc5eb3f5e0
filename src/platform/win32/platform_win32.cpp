// The platform layer on Windows: a handful of KERNEL32 calls. What a
// console program and a window program do differently for the person who
// runs them is in console.cpp and window.cpp (win32_layer.h).
#include <windows.h>
#include <winternl.h>

#include "platform/platform.h"
#include "platform/win32/win32_layer.h"
#include "text/batch_words.h"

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

static const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
static bool Query(HANDLE handle, void* out, ULONG length, FILE_INFORMATION_CLASS which) {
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

// The destination's full path is the first `BaseLength` units of every
// path below it, `Base`, which is terminated (with its trailing separator)
// until the first entry's name goes behind it.
static const PathChar* Base;
static size_t BaseLength;

void UseDestination(const PathChar* base, size_t length) {
    Base = base;
    BaseLength = length;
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
FileHandle CreateOutputFile(const PathChar* path, bool, bool command) {
    if (!NoLinkInPath(const_cast<PathChar*>(path))) return NO_HANDLE;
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
FileHandle HoldMadeFile(const PathChar* path, const FileIdentity& made) {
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
static bool CommandRuns;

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
bool MakeEntryDirectory(const PathChar* path, bool, FileIdentity* made) {
    *made = FileIdentity();
    if (!NoLinkInPath(const_cast<PathChar*>(path))) return false;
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

bool RemoveMadeEntry(const PathChar* path, RecordKind kind, const FileIdentity& made) {
    if (kind == KIND_LINK || !NoLinkInPath(const_cast<PathChar*>(path))) return false;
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
bool ApplyAttributes(const PathChar* path, RecordKind kind, uint32_t, int64_t seconds,
                     uint32_t nanoseconds, bool (*made)(const FileIdentity& identity)) {
    // Links are not made here: a link's time has nothing to go to.
    const bool directory = kind == KIND_DIRECTORY;
    FILETIME written;
    if (!ToFileTime(seconds, nanoseconds, &written)) return false;
    if (!NoLinkInPath(const_cast<PathChar*>(path))) return false;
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

// Text for standard output or error, UTF-8 with '\n' line ends: each line
// end goes out as CR LF; to a console the text goes as UTF-16, so that every
// name shows as it is, and to a pipe or a file as bytes, for launchers.
static wchar_t WideText[65600 + 2];

void WriteStandard(TextStream stream, const char* text, size_t length) {
    HANDLE to = Standard[stream];
    if (to == 0) return;
    while (length != 0) {
        size_t line = 0;
        while (line < length && line < 65600 && text[line] != '\n') ++line;
        const bool ends = line < length && text[line] == '\n';
        DWORD done;
        if (IsConsole[stream]) {
            int units =
                MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(line), WideText, 65600);
            if (ends) {
                WideText[units++] = L'\r';
                WideText[units++] = L'\n';
            }
            WriteConsoleW(to, WideText, static_cast<DWORD>(units), &done, 0);
        } else {
            if (line != 0) WriteAll(to, text, line);
            if (ends) WriteAll(to, "\r\n", 2);
        }
        text += line + ends;
        length -= line + ends;
    }
}

// Each line is out as soon as it is written.
void FlushText() {}

int LastSystemError() { return static_cast<int>(GetLastError()); }

// The system's own words, in its language, without the line end it puts
// after them; where it has none (the layer's own errors, and those wine
// has no text for), ours.
size_t DescribeError(int code, char* out, size_t length, size_t room) {
    static wchar_t Words[512];
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0,
                                 static_cast<DWORD>(code), 0, Words, 512, 0);
    // A name the words have a place for (%1) cannot be put there: "it".
    for (DWORD i = 0; i + 1 < units; ++i)
        if (Words[i] == L'%' && Words[i + 1] == L'1') Words[i] = L'i', Words[i + 1] = L't';
    if (units == 0) {
        const char* own = code == ERROR_LINK_IN_PATH ? "a symbolic link stands in its path"
                          : code == ERROR_NOT_MADE   ? "this run did not make it"
                          : code == ERROR_NOT_PRIVATE
                              ? "it, or a folder on its way, is another user's or others may "
                                "write to it"
                          : code == ERROR_NO_MEMORY      ? "not enough memory"
                          : code == ERROR_FILE_READ_ONLY ? "the file is read-only"
                                                         : nullptr;
        for (; own && *own && length + 1 < room; ++own) out[length++] = *own;
        out[length] = 0;
        return length;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, Words, static_cast<int>(units), out + length,
                                static_cast<int>(room - 1 - length), 0, 0);
    if (n > 0) length += static_cast<size_t>(n);
    while (length != 0 && (out[length - 1] == '\n' || out[length - 1] == '\r' ||
                           out[length - 1] == '.' || out[length - 1] == ' '))
        --length;
    out[length] = 0;
    return length;
}

size_t DescribePath(const PathChar* path, char* out, size_t length, size_t room) {
    int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, out + length, static_cast<int>(room - length),
                                0, 0);
    if (n > 0) length += static_cast<size_t>(n) - 1;
    out[length] = 0;
    return length;
}

// The form a path takes where a program is started and a folder made
// current: without the extended-length prefix, which not every system
// takes there (\\?\UNC\server\share becomes \\server\share).
static const PathChar* StartablePath(PathChar* path) {
    if (path[0] != L'\\' || path[1] != L'\\' || path[2] != L'?' || path[3] != L'\\') return path;
    if (path[4] == L'U' && path[5] == L'N' && path[6] == L'C' && path[7] == L'\\') {
        path[6] = L'\\';
        return path + 6;
    }
    return path + 4;
}

// The path of `file` in the system's own folder (System32), in `out` (room
// for MAX_PATH + 2 units and the name); false when the system does not say
// where that is.
static bool SystemFile(const char* file, wchar_t* out) {
    UINT end = GetSystemDirectoryW(out, MAX_PATH);
    if (end == 0 || end >= MAX_PATH) return false;
    out[end++] = L'\\';
    while ((out[end++] = *file++) != 0) {
    }
    return true;
}

// A command line as the runtime library of the program started splits it
// again: a word with a blank or a quote in it, or none at all, quoted, with
// the backslashes before a quote doubled.
static PathChar CommandLine[32768];
static size_t CommandLength;

static bool Append(PathChar c, size_t times = 1) {
    while (times--) {
        if (CommandLength + 2 > sizeof CommandLine / sizeof CommandLine[0]) return false;
        CommandLine[CommandLength++] = c;
    }
    CommandLine[CommandLength] = 0;
    return true;
}

static bool AddWord(const PathChar* word) {
    bool quoted = word[0] == 0;
    for (const PathChar* p = word; *p; ++p)
        if (*p == L' ' || *p == L'\t' || *p == L'"') quoted = true;
    if ((CommandLength != 0 && !Append(L' ')) || (quoted && !Append(L'"'))) return false;
    size_t backslashes = 0;
    for (const PathChar* p = word;; ++p) {
        if (*p == L'\\') {
            ++backslashes;
            continue;
        }
        if (*p == 0)
            return Append(L'\\', quoted ? 2 * backslashes : backslashes) &&
                   (!quoted || Append(L'"'));
        const bool quote = *p == L'"';
        if (!Append(L'\\', quote ? 2 * backslashes + 1 : backslashes) || !Append(*p)) return false;
        backslashes = 0;
    }
}

// (ASCII or UTF-16.)
template <class C>
static bool AppendText(const C* text) {
    for (; *text; ++text)
        if (!Append(static_cast<PathChar>(*text))) return false;
    return true;
}

bool SetupWordPasses(const PathChar* path, const PathChar* word) {
    return !IsBatchFileName(path) || FormOfBatchWord(word) != BATCH_WORD_CANNOT;
}

// The working folder of a program started has the oldest limit on its
// length (MAX_PATH, its terminator included), whatever form it is given in.
bool SetupCanStartIn(size_t length) { return length - PATH_PREFIX_LENGTH < MAX_PATH; }

// Whether a setup command's file is a PowerShell script: its name ends in
// .ps1, in any case.
static bool IsPowerShellFileName(const PathChar* name) {
    size_t n = 0;
    while (name[n]) ++n;
    return n >= 4 && name[n - 4] == L'.' && (name[n - 3] | 0x20) == L'p' &&
           (name[n - 2] | 0x20) == L's' && name[n - 1] == L'1';
}

bool RunSetupCommand(const SetupStart& start, int* status) {
    const PathChar* path = start.path;
    const char* const* words = start.words;
    const size_t count = start.count, extra_count = start.extra_count;
    PathChar* const* extra = start.extra;
    static PathChar Word[32768];
    static PathChar Interpreter[MAX_PATH + 48];
    const bool batch = IsBatchFileName(path), script = IsPowerShellFileName(path);
    // The destination is the base of the path: its part up to BaseLength.
    static PathChar Folder[PATH_UNITS_MAX];
    static PathChar Program[PATH_UNITS_MAX];
    size_t length = 0;
    for (; path[length]; ++length) Program[length] = path[length];
    Program[length] = 0;
    for (size_t i = 0; i < BaseLength; ++i) Folder[i] = path[i];
    Folder[BaseLength] = 0;
    CommandLength = 0;
    // A batch file goes to cmd.exe itself, without its AutoRun commands and
    // delayed expansion, by its name in the destination, in quotes that
    // hold the whole line: "<name>" WORD...
    // A PowerShell script goes to the system's PowerShell, without the
    // user's profile and whatever the policy for scripts says, by its full
    // path: -File <path> WORD...
    const PathChar* program = StartablePath(Program);
    const PathChar* first = nullptr;
    if (batch || script) {
        const char* interpreter = batch ? "cmd.exe" : "WindowsPowerShell\\v1.0\\powershell.exe";
        if (!SystemFile(interpreter, Interpreter)) return false;
        // (The command line begins with the interpreter's own name.)
        if (!(batch ? AppendText(interpreter) && AppendText(" /d /e:on /v:off /c \"\".\\") &&
                          AppendText(path + BaseLength) && Append(L'"')
                    : AppendText(interpreter + 23) &&
                          AppendText(" -NoProfile -ExecutionPolicy Bypass -File")))
            return false;
        first = program;
        program = Interpreter;
    }
    for (size_t i = 0; i < count + extra_count; ++i) {
        const PathChar* word = i < count ? Word : extra[i - count];
        if (i < count && !MultiByteToWideChar(CP_UTF8, 0, words[i], -1, Word, 32768)) return false;
        // The script's full path in place of its name.
        if (i == 0 && first) word = first;
        if (batch && i == 0) continue;
        bool added;
        if (batch) {
            const BatchWordForm form = FormOfBatchWord(word);
            if (form == BATCH_WORD_CANNOT) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            added = Append(L' ') && (!form || Append(L'"')) && AppendText(word) &&
                    (!form || Append(L'"'));
        } else {
            added = AddWord(word);
        }
        if (!added) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
    }
    if (batch && !Append(L'"')) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // Where the program was started from, and what it is, so that relative
    // paths the receiver passes work; the command inherits both.
    if (GetCurrentDirectoryW(32768, Word) - 1 < 32767)
        SetEnvironmentVariableW(L"TINYSFX_CALLER_DIR", Word);
    for (length = 0; start.program[length]; ++length) Word[length] = start.program[length];
    Word[length] = 0;
    SetEnvironmentVariableW(L"TINYSFX_PROGRAM", StartablePath(Word));
    // The file stays held, so that nobody changes or replaces it, until the
    // program has started from it.
    // An interrupt now is the command's to handle.
    CommandRuns = true;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    const bool started = CreateProcessW(program, CommandLine, 0, 0, FALSE, 0, 0,
                                        StartablePath(Folder), &startup, &process) != 0;
    const DWORD error = GetLastError();
    CloseHandle(start.held);
    if (!started) {
        SetLastError(error);
        return false;
    }
    SetupStarted();
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // Passed on whole, an NTSTATUS such as 0xC0000005 included.
    *status = static_cast<int>(code);
    return true;
}

size_t EnvironmentValue(const char* name, size_t length, char**, PathChar* out, size_t capacity) {
    PathChar wide[64];
    if (length == 0) name = "USERPROFILE", length = 11;
    if (length >= 64) return 0;
    for (size_t i = 0; i <= length; ++i) wide[i] = i < length ? name[i] : 0;
    DWORD n = GetEnvironmentVariableW(wide, out, static_cast<DWORD>(capacity));
    return n < capacity ? n : 0;
}

// advapi32's, loaded from System32 when they are needed: the system's
// random numbers (RtlGenRandom, which Windows XP has too), and for a
// temporary folder the user the process runs as.
typedef BOOLEAN(WINAPI* GenRandom)(PVOID buffer, ULONG length);
typedef BOOL(WINAPI* OpenToken)(HANDLE process, DWORD access, PHANDLE token);
typedef BOOL(WINAPI* TokenInformation)(HANDLE token, TOKEN_INFORMATION_CLASS which, LPVOID out,
                                       DWORD length, PDWORD needed);

// The rights of a temporary folder: full control for the user the process
// runs as, SYSTEM and the Administrators, on the folder and, inherited, on
// all it holds, and nothing inherited from the folder it stands in (such as
// C:\Windows\Temp, where every user may add files): nobody else may enter
// it, list it or put anything in it. A security descriptor in its
// self-relative form: its header, the access list's header, then an entry
// for each of the three, each entry a header, the rights and the account.
static DWORD PrivateRights[(20 + 8 + 3 * 8 + SECURITY_MAX_SID_SIZE + 2 * 16) / 4];

// Puts an entry granting `account` (a SID) everything at `at` (4-byte
// aligned, as every entry's size keeps it); its size.
static size_t Grant(unsigned char* at, const unsigned char* account) {
    const size_t length = 8u + 4u * account[1];
    at[0] = ACCESS_ALLOWED_ACE_TYPE;
    at[1] = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    reinterpret_cast<WORD*>(at)[1] = static_cast<WORD>(8 + length);
    reinterpret_cast<DWORD*>(at)[1] = FILE_ALL_ACCESS;
    for (size_t i = 0; i < length; ++i) at[8 + i] = account[i];
    return 8 + length;
}

// The rights above, for the user the token of the process names; false
// when it cannot be read.
static bool MakePrivateRights(OpenToken open_token, TokenInformation token_information) {
    HANDLE token;
    static ULONG_PTR User[(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE) / sizeof(ULONG_PTR) + 1];
    DWORD needed;
    if (!open_token(reinterpret_cast<HANDLE>(-1), TOKEN_QUERY, &token)) return false;
    const bool known = token_information(token, TokenUser, User, sizeof User, &needed);
    CloseHandle(token);
    if (!known) return false;
    // (TOKEN_USER: the account's address first. Its count of parts is what
    // the buffer held: at most 15.)
    const unsigned char* user = reinterpret_cast<const unsigned char*>(User[0]);
    // Revision 1, the access list present and protected, self-relative; no
    // owner or group (the token's own), the list after the header, at byte
    // 20. (Windows is little-endian on every processor it runs on.)
    PrivateRights[0] = 1 | (SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_SELF_RELATIVE) << 16;
    PrivateRights[4] = 20;
    unsigned char* list = reinterpret_cast<unsigned char*>(PrivateRights + 5);
    size_t size = 8;
    // S-1-5-18 and S-1-5-32-544.
    const unsigned char system_account[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18};
    const unsigned char administrators[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2};
    size += Grant(list + size, user);
    size += Grant(list + size, system_account);
    size += Grant(list + size, administrators);
    // The list's revision and size, and its count of entries.
    PrivateRights[5] = ACL_REVISION | static_cast<DWORD>(size) << 16;
    PrivateRights[6] = 3;
    return true;
}

bool RandomBytes(void* out, size_t count) {
    static wchar_t Library[MAX_PATH + 32];
    HMODULE advapi = SystemFile("advapi32.dll", Library) ? LoadLibraryW(Library) : 0;
    FARPROC found = advapi ? GetProcAddress(advapi, "SystemFunction036") : 0;
    return found && reinterpret_cast<GenRandom>(reinterpret_cast<void*>(found))(
                        out, static_cast<ULONG>(count));
}

size_t MakeTemporaryFolder(const char* name, char**, PathChar* out, size_t capacity) {
    // The program's name (at most 63 bytes), a dot and 8 letters.
    DWORD length = GetTempPathW(static_cast<DWORD>(capacity - 80), out);
    if (length == 0 || length >= capacity - 80) return 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, out + length, 64);
    if (n <= 0) return 0;
    length += n;
    out[length - 1] = L'.';
    static wchar_t Library[MAX_PATH + 32];
    HMODULE advapi = SystemFile("advapi32.dll", Library) ? LoadLibraryW(Library) : 0;
    FARPROC calls[3];
    const char* call = "SystemFunction036\0OpenProcessToken\0GetTokenInformation";
    for (FARPROC& found : calls) {
        if (!advapi || !(found = GetProcAddress(advapi, call))) return 0;
        while (*call++) {
        }
    }
    const GenRandom random = reinterpret_cast<GenRandom>(reinterpret_cast<void*>(calls[0]));
    if (!MakePrivateRights(reinterpret_cast<OpenToken>(reinterpret_cast<void*>(calls[1])),
                           reinterpret_cast<TokenInformation>(reinterpret_cast<void*>(calls[2]))))
        return 0;
    SECURITY_ATTRIBUTES rights = {sizeof rights, PrivateRights, FALSE};
    // Letters from the system's random numbers, made anew where the name is
    // taken: nobody can tell the name before, nor make the folder first.
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned char letters[8];
        if (!random(letters, sizeof letters)) return 0;
        for (size_t i = 0; i < sizeof letters; ++i) {
            const unsigned letter = letters[i] & 31u;
            out[length + i] = static_cast<PathChar>(letter < 26 ? 'a' + letter : '0' + letter - 26);
        }
        out[length + sizeof letters] = 0;
        if (CreateDirectoryW(out, &rights)) return length + sizeof letters;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    }
    return 0;
}

// ntdll's, as Windows XP has it: a folder's listing, read from a handle.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID context, PIO_STATUS_BLOCK status, PVOID out,
                                               ULONG length, FILE_INFORMATION_CLASS which,
                                               BOOLEAN single, PUNICODE_STRING pattern,
                                               BOOLEAN restart);
static const NTSTATUS DIRECTORY_NOT_EMPTY = static_cast<NTSTATUS>(0xC0000101);
static const NTSTATUS CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121);

// The attributes of what `handle` is open on; none when they cannot be
// read.
static ULONG AttributesOf(HANDLE handle) {
    FILE_BASIC_INFORMATION basic;
    return Query(handle, &basic, sizeof basic, FileBasicInformation) ? basic.FileAttributes : 0;
}

// Marks what `handle` is open on to go when its last handle closes (one
// marked read-only is made writable first): that entry itself, a reparse
// point too, never what it leads to. DIRECTORY_NOT_EMPTY for a folder that
// holds something.
static FILE_BASIC_INFORMATION Writable;

static NTSTATUS Dispose(HANDLE handle) {
    IO_STATUS_BLOCK status;
    FILE_DISPOSITION_INFORMATION dispose = {TRUE};
    for (bool again = false;; again = true) {
        const NTSTATUS result = NtSetInformationFile(handle, &status, &dispose, sizeof dispose,
                                                     FileDispositionInformation);
        if (result != CANNOT_DELETE || again) return result;
        // (Its times as they are.)
        Writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        NtSetInformationFile(handle, &status, &Writable, sizeof Writable, FileBasicInformation);
    }
}

// What the removal opens each entry with: enough to list it, make it
// writable and delete it, the entry itself and not what a reparse point
// leads to.
static const ACCESS_MASK REMOVAL_ACCESS =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// The folders the removal holds open, from the one the run made down,
// after none (the place of the folder above that one).
static const size_t FOLDERS_DEEP = 8192;
static HANDLE Holding[FOLDERS_DEEP + 1];
// One entry of a listing (FILE_DIRECTORY_INFORMATION): its attributes at
// byte 56, its name's length in bytes at 60, the name at 64; aligned as
// its 8-byte fields are.
alignas(8) static ULONG Listed[(64 + 65536) / sizeof(ULONG)];

// Everything is reached from the handle on the folder above it, never by a
// path: an entry is opened by the name its folder's listing gives, relative
// to that folder's handle, as itself (a junction or a symbolic link as the
// link), and deleted through that handle; a folder is gone into through its
// handle only when both its listing and the handle say it is a folder and
// no reparse point. (Under wine a Unix symbolic link to a folder is listed
// as a reparse point but opens as the folder it leads to: it stays.)
bool RemoveFolder(PathChar* path, size_t length) {
    // First the folder itself, by its full path in the system's own form
    // (\??\ for \\?\), in no folder held, listed as no reparse point.
    if (length > 32767) return false;
    path[1] = L'?';
    UNICODE_STRING name;
    name.Length = name.MaximumLength = static_cast<USHORT>(length * sizeof(PathChar));
    name.Buffer = path;
    ULONG listed_as = 0;
    size_t depth = 0;
    bool restart = false;
    for (;;) {
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &name, 0, Holding[depth], 0);
        IO_STATUS_BLOCK status;
        HANDLE entry;
        NTSTATUS gone = DIRECTORY_NOT_EMPTY;
        if (NT_SUCCESS(NtOpenFile(&entry, REMOVAL_ACCESS, &object, &status, SHARE_ALL,
                                  FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                                      FILE_SYNCHRONOUS_IO_NONALERT))) {
            const ULONG held_as = AttributesOf(entry);
            const bool agreed = !((held_as ^ listed_as) & FILE_ATTRIBUTE_REPARSE_POINT);
            if (agreed) gone = Dispose(entry);
            if (gone == DIRECTORY_NOT_EMPTY && agreed && depth < FOLDERS_DEEP &&
                (held_as & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                    FILE_ATTRIBUTE_DIRECTORY) {
                Holding[++depth] = entry;
                restart = true;
            } else {
                CloseHandle(entry);
            }
        }
        if (depth == 0) return NT_SUCCESS(gone);
        // The next name the folder held last lists; at the listing's end
        // that folder goes with its last handle, unless something stayed in
        // it, and the one above it is listed on.
        for (;;) {
            const HANDLE folder = Holding[depth];
            const bool more =
                NT_SUCCESS(NtQueryDirectoryFile(folder, 0, 0, 0, &status, Listed, sizeof Listed,
                                                FileDirectoryInformation, TRUE, 0, restart));
            restart = false;
            if (more) {
                listed_as = Listed[14];
                name.Length = name.MaximumLength = static_cast<USHORT>(Listed[15]);
                name.Buffer = reinterpret_cast<PWSTR>(Listed + 16);
                if (name.Buffer[0] != L'.' ||
                    (name.Length != 2 && (name.Length != 4 || name.Buffer[1] != L'.')))
                    break;
                continue;
            }
            gone = Dispose(folder);
            CloseHandle(folder);
            if (--depth == 0) return NT_SUCCESS(gone);
        }
    }
}

// The destination after the last " /D=" (or tab) of the command line, as
// installers take it, its blanks at the end left out: ended where it
// stands, in the process's own copy of its command line (which the
// runtime has split into words already).
const PathChar* InstallerDestination() {
    const UNICODE_STRING& line =
        NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
    wchar_t* end = line.Buffer + line.Length / 2;
    wchar_t* at = end;
    while (at > line.Buffer + 3 &&
           !(at[-4] <= L' ' && at[-3] == L'/' && (at[-2] | 0x20) == L'd' && at[-1] == L'='))
        --at;
    while (end > at && end[-1] <= L' ') --end;
    *end = 0;
    return at;
}

bool InputIsTerminal() { return IsConsole[0]; }

bool ReadConsoleLine(wchar_t line[8]) {
    wchar_t c;
    DWORD got;
    size_t n = 0;
    for (line[0] = 0; ReadConsoleW(Standard[0], &c, 1, &got, 0) && got == 1 && c != L'\n';)
        if (n < 7) line[n++] = c, line[n] = 0;
    return true;
}

bool TerminalSaysYes() {
    wchar_t a[8];
    return ReadConsoleLine(a) && IsYes(a);
}
