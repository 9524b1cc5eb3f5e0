// The Windows layer's setup command (its command line, exactly as the
// program takes it), its temporary folder with rights for its user alone,
// and the folder's removal through handles.
#include <windows.h>
#include <winternl.h>

#include "platform/platform.h"
#include "platform/win32/win32_layer.h"
#include "text/batch_words.h"

using namespace win32_layer;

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
    const PathChar* path = FullPathOf(start.name);
    if (!path) return false;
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
                          AppendText(start.name) && Append(L'"')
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
