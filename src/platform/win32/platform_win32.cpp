// The platform layer on Windows: a handful of KERNEL32 calls. What a
// console program and a window program do differently for the person who
// runs them is in console.cpp and window.cpp (win32_layer.h).
#include <windows.h>
#include <winternl.h>

#include "archive/batch_words.h"
#include "platform/platform.h"
#include "platform/win32/win32_layer.h"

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

bool IdentifyHandle(FileHandle handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// The identity of what stands at `path`, not followed; all zero when
// nothing can be told.
static void IdentifyPath(const PathChar* path, FileIdentity* identity) {
    *identity = FileIdentity();
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, 0, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (file == INVALID_HANDLE_VALUE) return;
    IdentifyHandle(file, identity);
    CloseHandle(file);
}

bool IsOwnProgramFile(FileHandle source) {
    const PathChar* own = OwnProgramPath();
    FileIdentity a, b;
    if (!own || !IdentifyHandle(source, &a)) return false;
    IdentifyPath(own, &b);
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
// The file being written, between CreateOutputFile and CloseOutputFile,
// and its path.
static HANDLE volatile Writing;
static const PathChar* WritingPath;

static HANDLE Created(const PathChar* path, HANDLE file) {
    WritingPath = path;
    return Writing = file;
}

FileHandle CreateOutputFile(const PathChar* path, bool private_file) {
    if (!NoLinkInPath(const_cast<PathChar*>(path))) return NO_HANDLE;
    const DWORD share = private_file ? FILE_SHARE_READ : SHARE_ALL;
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
    if (file != INVALID_HANDLE_VALUE && IdentifyHandle(file, &held) && held.volume == made.volume &&
        held.index == made.index)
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
    const bool known = IdentifyHandle(output, &made);
    const DWORD error = GetLastError();
    *keep = CloseHandle(output) && *keep;
    if (*keep || !known) return false;
    IdentifyPath(WritingPath, &now);
    const bool removed =
        now.volume == made.volume && now.index == made.index && DeleteFileW(WritingPath);
    SetLastError(error);
    return removed;
}

bool CloseOutputFile(FileHandle output, bool keep) {
    Writing = 0;
    CloseAndRemove(output, &keep);
    return keep;
}

static void (*TellInterrupted)(bool removed);

void Interrupt() {
    HANDLE output = Writing;
    Writing = 0;
    bool keep = false;
    if (TellInterrupted) TellInterrupted(output && CloseAndRemove(output, &keep));
}

// Called on a thread of its own while the extraction goes on: the file
// being written is closed under it (its next write fails) and removed.
static BOOL WINAPI OnInterrupt(DWORD) {
    Interrupt();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void CatchInterrupts(void (*tell)(bool removed)) {
    TellInterrupted = tell;
    SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

bool DestinationRoom(uint64_t* bytes, uint64_t* entries) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Base, &available, 0, 0)) return false;
    *bytes = available.QuadPart;
    *entries = ~uint64_t{0};
    return true;
}

// CreateDirectoryW fails alike for an existing directory and for a file
// standing at the name; only the first is success. The destination's chain
// follows links: the user put them there.
bool MakeDirectory(const PathChar* path) {
    if (CreateDirectoryW(path, 0)) return true;
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A symbolic link or junction at a directory entry's own name is removed
// (the link, not what it leads to) and replaced by the directory.
bool MakeEntryDirectory(const PathChar* path, FileIdentity* made) {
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
    IdentifyPath(path, made);
    return true;
}

// Times only: Windows has no POSIX permission bits. FILETIME counts 100 ns
// steps since 1601; a time it cannot hold fails.
bool ApplyAttributes(const PathChar* path, RecordKind kind, uint32_t, int64_t seconds,
                     uint32_t nanoseconds, bool (*made)(const FileIdentity& identity)) {
    // Links are not made here: a link's time has nothing to go to.
    const bool directory = kind == KIND_DIRECTORY;
    if (kind == KIND_LINK) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    const int64_t FROM_1601 = 11644473600LL;
    const int64_t LAST_SECOND = 0x7FFFFFFFFFFFFFFFLL / 10000000 - FROM_1601 - 1;
    if (seconds < -FROM_1601 || seconds > LAST_SECOND) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!NoLinkInPath(const_cast<PathChar*>(path))) return false;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) ||
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    HANDLE file =
        CreateFileW(path, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, SHARE_ALL, 0, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    uint64_t ticks = static_cast<uint64_t>(seconds + FROM_1601) * 10000000u + nanoseconds / 100;
    FILETIME written = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FileIdentity identity;
    bool ok = IdentifyHandle(file, &identity) && made(identity);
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

static bool AppendText(const PathChar* text) {
    for (; *text; ++text)
        if (!Append(*text)) return false;
    return true;
}

bool SetupWordPasses(const PathChar* path, const PathChar* word) {
    return !IsBatchFileName(path) || FormOfBatchWord(word) != BATCH_WORD_CANNOT;
}

// The working folder of a program started has the oldest limit on its
// length (MAX_PATH, its terminator included), whatever form it is given in.
bool SetupCanStartIn(size_t length) { return length - PATH_PREFIX_LENGTH < MAX_PATH; }

bool RunSetupCommand(const SetupStart& start, int* status) {
    const PathChar* path = start.path;
    const char* const* words = start.words;
    const size_t count = start.count, extra_count = start.extra_count;
    PathChar* const* extra = start.extra;
    static PathChar Word[32768];
    static PathChar Interpreter[MAX_PATH + 16];
    const bool batch = IsBatchFileName(path);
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
    const PathChar* program = StartablePath(Program);
    if (batch) {
        UINT end = GetSystemDirectoryW(Interpreter, MAX_PATH);
        if (end == 0 || end >= MAX_PATH) return false;
        for (const PathChar* p = L"\\cmd.exe"; *p; ++p) Interpreter[end++] = *p;
        Interpreter[end] = 0;
        program = Interpreter;
        if (!AppendText(L"cmd.exe /d /e:on /v:off /c \"\".\\") || !AppendText(path + BaseLength) ||
            !Append(L'"'))
            return false;
    }
    for (size_t i = 0; i < count + extra_count; ++i) {
        const PathChar* word = i < count ? Word : extra[i - count];
        if (i < count && !MultiByteToWideChar(CP_UTF8, 0, words[i], -1, Word, 32768)) return false;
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
    SetConsoleCtrlHandler(OnInterrupt, FALSE);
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

size_t MakeTemporaryFolder(const char* name, char**, PathChar* out, size_t capacity) {
    DWORD length = GetTempPathW(static_cast<DWORD>(capacity - 64), out);
    if (length == 0 || length >= capacity - 64) return 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, out + length, 32);
    if (n <= 0) return 0;
    length += n;
    out[length - 1] = L'.';
    // Letters nobody can guess, made anew where the name is taken. The
    // user's folder for temporary files is the user's alone, and so is
    // what is made in it.
    LARGE_INTEGER seed;
    QueryPerformanceCounter(&seed);
    uint64_t state = static_cast<uint64_t>(seed.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 32);
    for (int attempt = 0; attempt < 64; ++attempt) {
        for (size_t i = 0; i < 8; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            out[length + i] = L"abcdefghijklmnopqrstuvwxyz012345"[(state >> 59) & 31];
        }
        out[length + 8] = 0;
        if (CreateDirectoryW(out, 0)) return length + 8;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    }
    return 0;
}

bool RemoveFolder(PathChar* path, size_t length) {
    const size_t root = length;
    static WIN32_FIND_DATAW Found;
    for (;;) {
        // Empties the folder at `path`, or goes down into a folder in it;
        // a link or junction is removed itself, never gone through.
        path[length] = L'\\';
        path[length + 1] = L'*';
        path[length + 2] = 0;
        HANDLE search = FindFirstFileW(path, &Found);
        path[length] = 0;
        bool down = false, stuck = false;
        for (bool more = search != INVALID_HANDLE_VALUE; more && !down && !stuck;
             more = FindNextFileW(search, &Found)) {
            const PathChar* name = Found.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
            size_t n = 0;
            while (name[n]) ++n;
            stuck = length + 1 + n >= PATH_UNITS_MAX;
            if (stuck) break;
            path[length] = L'\\';
            for (size_t i = 0; i <= n; ++i) path[length + 1 + i] = name[i];
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
            const DWORD kind = Found.dwFileAttributes;
            const bool folder = (kind & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (folder && !(kind & FILE_ATTRIBUTE_REPARSE_POINT)) {
                if (!RemoveDirectoryW(path)) {
                    length += 1 + n;
                    down = true;
                }
            } else if (folder ? !RemoveDirectoryW(path) : !DeleteFileW(path)) {
                stuck = true;
            }
            if (!down) path[length] = 0;
        }
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        if (stuck) return false;
        if (down) continue;
        if (!RemoveDirectoryW(path)) return false;
        if (length == root) return true;
        while (path[--length] != L'\\') {
        }
        path[length] = 0;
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
