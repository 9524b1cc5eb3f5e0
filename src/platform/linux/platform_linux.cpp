// The platform layer on Linux. It calls the kernel directly (linux_calls.h),
// in the extractor, which has no C library, and in the tests alike.
#include "archive/format.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"

static long SplicePipe(int in, int out, size_t count) {
    return SysSplice(in, out, count, SPLICE_MOVE);
}

const LinuxSyscalls REAL_SYSTEM_CALLS = {
    SysOpenAt, SysRead,          SysWrite,     SysClose,  SysMkdirAt,  SysUnlinkAt,  SysFstatAt,
    SysGetcwd, SysCopyFileRange, SplicePipe,   SysFchmod, SysSetTimes, SysSymlinkAt, SysFcntl,
    SysIoctl,  SysUmask,         SysSigaction, SysLseek,  SysChdir,    SysExecve};
#if __STDC_HOSTED__
LinuxSyscalls SystemCalls = REAL_SYSTEM_CALLS;
#else
// The extractor calls the kernel directly: the table, whose values the
// compiler knows, is only the tests' way in. (A table in writable memory
// would also be the stub's only data, which on aarch64 costs a page of
// padding in the file.)
#define SystemCalls REAL_SYSTEM_CALLS
#endif

// A launcher that stops reading standard error must not end the run: the
// files matter more than the listing. A file size limit makes a write fail
// (status 3, and on with the next entry) instead of killing the process.
static unsigned Umask;
static int LastError;

// Keeps the error of a failed call (a negated error number) for LastSystemError.
static long Noted(long result) {
    if (result < 0) LastError = static_cast<int>(-result);
    return result;
}

int LastSystemError() { return LastError; }

// Ignoring needs no handler, so no signal return trampoline either.
void PrepareProcess() {
    // A closed standard descriptor would be the number the next open takes:
    // the listing would go into an extracted file. Each gets /dev/null (or,
    // in a root without it, a handle on the root that takes no data).
    for (int fd = 0; fd <= 2; ++fd) {
        if (SystemCalls.fcntl_fn(fd, FCNTL_GET_FLAGS, 0) != -ERROR_BAD_HANDLE) continue;
        if (SystemCalls.open_fn(AT_CURRENT_DIRECTORY, "/dev/null", OPEN_READ_WRITE, 0) != fd)
            SystemCalls.open_fn(AT_CURRENT_DIRECTORY, "/", OPEN_PATH | OPEN_DIRECTORY, 0);
    }
    KernelSigaction ignore = {SIGNAL_IGNORE, 0, 0, 0};
    SystemCalls.sigaction_fn(SIGNAL_PIPE, &ignore, nullptr);
    SystemCalls.sigaction_fn(SIGNAL_FILE_SIZE, &ignore, nullptr);
    // Read by setting it, then put back.
    Umask = static_cast<unsigned>(SystemCalls.umask_fn(0));
    SystemCalls.umask_fn(Umask);
}

static const int STANDARD_INPUT = 0;
static const int STANDARD_ERROR = 2;

// A pipe's default 64 KiB makes the writer and the extractor take turns
// for every 64 KiB; a larger one lets them run side by side. Nothing
// happens when standard input is not a pipe.
FileHandle OpenStandardInput() {
    SystemCalls.fcntl_fn(STANDARD_INPUT, FCNTL_SET_PIPE_SIZE, 1 << 20);
    return STANDARD_INPUT;
}

static int OpenRetrying(int dir, const char* path, int flags) {
    long fd;
    do fd = SystemCalls.open_fn(dir, path, flags | OPEN_CLOSE_ON_EXEC, 0666);
    while (fd == -ERROR_INTERRUPTED);
    return Noted(fd) < 0 ? NO_HANDLE : static_cast<int>(fd);
}

// A character device (/dev/zero, a terminal) is no archive: it may never
// end, and the scan would wait for a signature for ever.
FileHandle OpenSourceFile(const PathChar* path) {
    int fd = OpenRetrying(AT_CURRENT_DIRECTORY, path, OPEN_READ_ONLY);
    KernelStat st;
    if (fd >= 0 && SystemCalls.stat_fn(fd, "", &st, AT_EMPTY) == 0 &&
        (st.mode & STAT_TYPE) == STAT_CHARACTER_DEVICE) {
        SystemCalls.close_fn(fd);
        LastError = ERROR_NO_DEVICE;
        return NO_HANDLE;
    }
    return fd;
}

bool SourceRewinds(FileHandle source) {
    KernelStat st;
    return SystemCalls.stat_fn(source, "", &st, AT_EMPTY) == 0 &&
           (st.mode & STAT_TYPE) == STAT_REGULAR;
}

bool RewindSource(FileHandle source, uint64_t offset) {
    return SystemCalls.lseek_fn(source, static_cast<long>(offset), 0) == static_cast<long>(offset);
}

// A handle on the destination, and the length of its full path: what lies
// below it is reached from the handle, one component at a time.
// One more than the handle, so that "none" is 0 and costs the stub no data.
static int DestinationPlusOne;
static const char* DestinationBase;
static size_t DestinationLength;

// The directory the last walk ended in: its path below the destination as
// the entry gave it, and a handle on it (plus one), kept for the next entry,
// which most often lies in the same directory.
static char ParentPath[PATH_UNITS_MAX];
static size_t ParentLength;
static int ParentPlusOne;

static void ForgetParent() {
    if (ParentPlusOne > 0) SystemCalls.close_fn(ParentPlusOne - 1);
    ParentPlusOne = 0;
}

void UseDestination(const PathChar* base, size_t length) {
    ForgetParent();
    if (DestinationPlusOne > 0) SystemCalls.close_fn(DestinationPlusOne - 1);
    DestinationPlusOne = OpenRetrying(AT_CURRENT_DIRECTORY, base, OPEN_PATH | OPEN_DIRECTORY) + 1;
    DestinationBase = base;
    DestinationLength = length;
}

static bool IsDirectoryMode(unsigned mode) { return (mode & STAT_TYPE) == STAT_DIRECTORY; }

// The handle on the directory that holds what `path` (a full path below the
// destination) names, reached from the destination one component at a time
// without following a link; `*name` is set to the last component. Trailing
// separators and '.' components are passed over; `*trailing` tells whether
// there were any. NO_HANDLE when a component cannot be opened as a
// directory, with ERROR_LINK_IN_PATH when it is a symbolic link. The handle
// belongs to the walk: callers do not close it.
static int WalkToParent(const char* path, const char** name, bool* trailing) {
    if (DestinationPlusOne <= 0) return NO_HANDLE;
    for (size_t i = 0; i < DestinationLength; ++i)
        if (path[i] != DestinationBase[i]) return NO_HANDLE;
    const char* relative = path + DestinationLength;
    // The end of the last component, past trailing '/' and '/.'.
    size_t end = 0;
    while (relative[end]) ++end;
    const size_t whole = end;
    for (;;) {
        if (end > 0 && relative[end - 1] == '/') {
            --end;
        } else if (end > 0 && relative[end - 1] == '.' && (end == 1 || relative[end - 2] == '/')) {
            --end;
        } else {
            break;
        }
    }
    *trailing = end != whole;
    size_t start = end;
    while (start > 0 && relative[start - 1] != '/') --start;
    *name = relative + start;
    if (end != whole) {
        // The last component must end where the caller's name ends.
        static char LastName[PATH_UNITS_MAX];
        for (size_t i = start; i < end; ++i) LastName[i - start] = relative[i];
        LastName[end - start] = 0;
        *name = LastName;
    }
    const size_t parent_length = start;
    if (ParentPlusOne > 0 && parent_length == ParentLength) {
        size_t i = 0;
        while (i < parent_length && ParentPath[i] == relative[i]) ++i;
        if (i == parent_length) return ParentPlusOne - 1;
    }
    ForgetParent();
    int dir = DestinationPlusOne - 1;
    static char Component[PATH_UNITS_MAX];
    for (size_t i = 0; i < parent_length;) {
        size_t length = 0;
        while (i < parent_length && relative[i] != '/') Component[length++] = relative[i++];
        ++i;  // the separator
        Component[length] = 0;
        if (length == 0 || (length == 1 && Component[0] == '.')) continue;
        int next = OpenRetrying(dir, Component, OPEN_PATH | OPEN_DIRECTORY | OPEN_NO_FOLLOW);
        KernelStat st;
        if (next == NO_HANDLE && SystemCalls.stat_fn(dir, Component, &st, AT_NO_FOLLOW) == 0 &&
            (st.mode & STAT_TYPE) == STAT_LINK)
            LastError = ERROR_LINK_IN_PATH;
        if (dir != DestinationPlusOne - 1) SystemCalls.close_fn(dir);
        if (next == NO_HANDLE) return NO_HANDLE;
        dir = next;
    }
    if (dir != DestinationPlusOne - 1) {
        for (size_t i = 0; i < parent_length; ++i) ParentPath[i] = relative[i];
        ParentLength = parent_length;
        ParentPlusOne = dir + 1;
    }
    return dir;
}

// Whatever stands at the name (a file, a hard link to one elsewhere, a
// device, a FIFO, a symbolic link, a running program) is removed and a new
// file created exclusively, so nothing is ever written through it. A
// directory stays, and the entry fails.
FileHandle CreateOutputFile(const PathChar* path) {
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return NO_HANDLE;
    if (trailing || name[0] == 0) {
        LastError = ERROR_IS_DIRECTORY;
        return NO_HANDLE;
    }
    const int flags = OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_NO_FOLLOW;
    long fd;
    do fd = SystemCalls.open_fn(dir, name, flags | OPEN_CLOSE_ON_EXEC, 0666);
    while (fd == -ERROR_INTERRUPTED);
    if (Noted(fd) >= 0) return static_cast<int>(fd);
    if (fd != -ERROR_EXISTS || Noted(SystemCalls.unlink_fn(dir, name, 0)) != 0) return NO_HANDLE;
    return OpenRetrying(dir, name, flags);
}

size_t ReadSome(FileHandle handle, void* buffer, size_t count) {
    FlushListing();
    long n;
    do n = SystemCalls.read_fn(handle, buffer, count);
    while (n == -ERROR_INTERRUPTED);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

enum MoveMethod { MOVE_UNTRIED = 0, MOVE_COPY_RANGE, MOVE_SPLICE, MOVE_NONE };

// A regular file source goes through copy_file_range (in-kernel, or shared
// extents on file systems that have them), a pipe through splice. The first
// that works is kept for the run; a failure of either (an unsuitable source,
// a full disk, a file size limit, a kernel without the call: ENOSYS before
// 4.5, EXDEV across file systems before 5.3, EINVAL for odd files) hands the
// rest to read and write, which tell what went wrong.
int64_t MoveFileData(FileHandle source, FileHandle output, uint64_t count, int* method) {
    FlushListing();
    size_t piece = count < (1u << 30) ? static_cast<size_t>(count) : (1u << 30);
    while (*method != MOVE_NONE) {
        bool copy = *method != MOVE_SPLICE;
        long n = copy ? SystemCalls.copy_range_fn(source, output, piece)
                      : SystemCalls.splice_fn(source, output, piece);
        if (n >= 0) {
            *method = copy ? MOVE_COPY_RANGE : MOVE_SPLICE;
            return n;
        }
        if (n == -ERROR_INTERRUPTED) continue;
        *method = *method == MOVE_UNTRIED ? MOVE_SPLICE : MOVE_NONE;
    }
    return -1;
}

bool WriteAll(FileHandle handle, const void* buffer, size_t count) {
    const char* data = static_cast<const char*>(buffer);
    while (count != 0) {
        long n = SystemCalls.write_fn(handle, data, count);
        if (n == -ERROR_INTERRUPTED) continue;
        if (n <= 0) return Noted(n == 0 ? -ERROR_IO : n), false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool CloseFile(FileHandle handle) {
    long result = SystemCalls.close_fn(handle);
    return result == 0 || result == -ERROR_INTERRUPTED || Noted(result) == 0;
}

// The destination's chain follows symbolic links: the user put them there.
bool MakeDirectory(const PathChar* path) {
    long result = Noted(SystemCalls.mkdir_fn(AT_CURRENT_DIRECTORY, path, 0777));
    if (result == 0) return true;
    KernelStat st;
    return result == -ERROR_EXISTS &&
           SystemCalls.stat_fn(AT_CURRENT_DIRECTORY, path, &st, 0) == 0 && IsDirectoryMode(st.mode);
}

// A symbolic link at a directory entry's own name is replaced by the
// directory, never followed; anything else that is not a directory stays.
bool MakeEntryDirectory(const PathChar* path) {
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return false;
    if (name[0] == 0) return true;  // the destination itself
    long result = Noted(SystemCalls.mkdir_fn(dir, name, 0777));
    if (result == 0) return true;
    KernelStat st;
    if (result != -ERROR_EXISTS || SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW) != 0)
        return false;
    if (IsDirectoryMode(st.mode)) return true;
    return (st.mode & STAT_TYPE) == STAT_LINK && Noted(SystemCalls.unlink_fn(dir, name, 0)) == 0 &&
           Noted(SystemCalls.mkdir_fn(dir, name, 0777)) == 0;
}

// Modes as tar applies them for a user who is not root: the archive's
// permission bits less the umask, whoever runs it, so a program shipped for
// others never makes files more open than the user allows.
bool ApplyAttributes(const PathChar* path, RecordKind record_kind, uint32_t permissions,
                     int64_t seconds, uint32_t nanoseconds) {
    const bool directory = record_kind == KIND_DIRECTORY;
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return false;
    // Only a regular file or a directory, as the record says, never a link,
    // a device, a FIFO or a socket.
    const unsigned kind = directory                  ? unsigned{STAT_DIRECTORY}
                          : record_kind == KIND_LINK ? unsigned{STAT_LINK}
                                                     : unsigned{STAT_REGULAR};
    KernelStat st;
    if (name[0] == 0 || Noted(SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW)) != 0) return false;
    if ((st.mode & STAT_TYPE) != kind) {
        LastError = directory ? ERROR_NOT_DIRECTORY : ERROR_IS_DIRECTORY;
        return false;
    }
    const unsigned bits = permissions & 0777 & ~Umask;
    const KernelTime times[2] = {{0, TIME_OMIT},
                                 {static_cast<long>(seconds), static_cast<long>(nanoseconds)}};
    // Files are made 0666 less the umask: most need only their time, set in
    // one call that never follows a link at the name. A link has no mode of
    // its own; only its time is set.
    if ((st.mode & 07777) == bits || record_kind == KIND_LINK)
        return Noted(SystemCalls.set_times_fn(dir, name, times, AT_NO_FOLLOW)) == 0;
    // Opened for reading only, never following a link, never waiting on
    // what something swapped in since might be; it must still be what was
    // looked at.
    const int flags = OPEN_READ_ONLY | OPEN_NO_FOLLOW | OPEN_NONBLOCK | OPEN_NO_TERMINAL |
                      (directory ? int{OPEN_DIRECTORY} : 0);
    int fd = OpenRetrying(dir, name, flags);
    if (fd == NO_HANDLE) return false;
    KernelStat opened;
    bool ok = Noted(SystemCalls.stat_fn(fd, "", &opened, AT_EMPTY)) == 0 && opened.dev == st.dev &&
              opened.ino == st.ino && Noted(SystemCalls.fchmod_fn(fd, bits)) == 0 &&
              Noted(SystemCalls.set_times_fn(fd, nullptr, times, 0)) == 0;
    SystemCalls.close_fn(fd);
    return ok;
}

bool MakeSymbolicLink(const char* target, PathChar* path) {
    // The target's separators become '/', as an entry name's do.
    static char LinkTarget[PATH_UNITS_MAX];
    static_assert(sizeof LinkTarget > MAX_NAME_LENGTH, "a target and its terminator");
    if (!DecodeEntryName(target, LinkTarget, sizeof LinkTarget)) return false;
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return false;
    long result = SystemCalls.symlink_fn(LinkTarget, dir, name);
    if (result == -ERROR_EXISTS) {
        KernelStat st;
        if (SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW) == 0 && !IsDirectoryMode(st.mode) &&
            SystemCalls.unlink_fn(dir, name, 0) == 0)
            result = SystemCalls.symlink_fn(LinkTarget, dir, name);
    }
    return Noted(result) == 0;
}

size_t NormalizeAbsolutePath(char* path) {
    // `out` is the length kept so far; it always begins with the root '/'.
    size_t out = 1;
    const char* p = path + 1;
    while (*p) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        size_t length = static_cast<size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            while (out > 1 && path[out - 1] != '/') --out;
            if (out > 1) --out;  // the separator before the dropped component
            continue;
        }
        if (out > 1) path[out++] = '/';
        for (size_t i = 0; i < length; ++i) path[out++] = start[i];
    }
    path[out] = 0;
    return out;
}

size_t FullPathName(const PathChar* path, PathChar* out, size_t capacity) {
    if (path[0] == 0 || capacity < 2) return 0;
    size_t length = 0;
    if (path[0] != '/') {
        if (SystemCalls.getcwd_fn(out, capacity) <= 0 || out[0] != '/') return 0;
        while (out[length]) ++length;
        out[length++] = '/';
    }
    for (const char* p = path; *p; ++p) {
        if (length + 1 >= capacity) return 0;
        out[length++] = *p;
    }
    out[length] = 0;
    return NormalizeAbsolutePath(out);
}

// Names are used as bytes; the archive's backslash separators become '/'.
bool DecodeEntryName(const char* name, PathChar* out, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) {
        char c = name[i];
        out[i] = c == '\\' ? '/' : c;
        if (c == 0) return true;
    }
    return false;
}

// Each text follows its error number's byte; the list ends with a zero.
static const char ERROR_WORDS[] =
    "\001operation not permitted\0\002no such file or directory\0\005input/output error\0"
    "\023a device, not a file\0\015permission denied\0\021something else stands there\0"
    "\024a file stands where a directory should\0\025a directory stands there\0"
    "\033file too large\0\034no space left on the device\0\036read-only file system\0"
    "\044name too long\0\050too many symbolic links\0\172disk quota exceeded\0"
    "\177a symbolic link stands in its path\0\007too many words\0"
    "\010not a program this system can start\0";

static size_t Append(const char* text, char* out, size_t length, size_t room) {
    while (*text && length + 1 < room) out[length++] = *text++;
    out[length] = 0;
    return length;
}

size_t DescribeError(int code, char* out, size_t length, size_t room) {
    // The links' own error has a number of its own here.
    if (code == ERROR_LINK_IN_PATH) code = 0177;
    for (const char* p = ERROR_WORDS; *p; p += 2) {
        if (*p == code) return Append(p + 1, out, length, room);
        while (p[1]) ++p;
    }
    return length;
}

size_t DescribePath(const PathChar* path, char* out, size_t length, size_t room) {
    return Append(path, out, length, room);
}

bool StandardErrorIsTerminal() {
    unsigned char settings[64];
    return SystemCalls.ioctl_fn(STANDARD_ERROR, IOCTL_TERMINAL_GET, settings) == 0;
}

// Listing lines gather here and go out in one write before the extractor
// next waits for input (or moves data), and at the end: a launcher sees each
// line as soon as its entry is done, without a system call per entry.
static char ListingBuffer[65536];
static size_t ListingLength;

static void WriteStandardError(const char* text, size_t length) {
    while (length != 0) {
        long n = SystemCalls.write_fn(STANDARD_ERROR, text, length);
        if (n == -ERROR_INTERRUPTED) continue;
        if (n <= 0) return;  // no one to tell
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void FlushListing() {
    WriteStandardError(ListingBuffer, ListingLength);
    ListingLength = 0;
}

void WriteListing(const char* line, size_t length) {
    if (ListingLength + length > sizeof ListingBuffer) FlushListing();
    if (length > sizeof ListingBuffer) return WriteStandardError(line, length);
    for (size_t i = 0; i < length; ++i) ListingBuffer[ListingLength++] = line[i];
}

void WriteMessageLine(const char* text) {
    FlushListing();
    size_t length = 0;
    while (text[length]) ++length;
    WriteStandardError(text, length);
    WriteStandardError("\n", 1);
}

void WriteProgress(const char* text) {
    FlushListing();
    size_t length = 0;
    while (text[length]) ++length;
    WriteStandardError(text, length);
}

bool RunSetupCommand(const PathChar* path, const char* const* words, size_t count,
                     PathChar* const* extra, size_t extra_count, char** environment, int*) {
    // The words, the command's own first, then a null.
    static const size_t MOST_WORDS = 4096;
    static char* Words[MOST_WORDS + 1];
    if (count + extra_count > MOST_WORDS) {
        LastError = ERROR_TOO_MANY_WORDS;
        return false;
    }
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) Words[n++] = const_cast<char*>(words[i]);
    for (size_t i = 0; i < extra_count; ++i) Words[n++] = extra[i];
    Words[n] = nullptr;
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    KernelStat st;
    if (dir == NO_HANDLE || Noted(SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW)) != 0)
        return false;
    if ((st.mode & STAT_TYPE) != STAT_REGULAR) {
        LastError = ERROR_IS_DIRECTORY;
        return false;
    }
    // The destination is the path's first DestinationLength bytes.
    static char Folder[PATH_UNITS_MAX];
    for (size_t i = 0; i < DestinationLength; ++i) Folder[i] = path[i];
    Folder[DestinationLength] = 0;
    if (Noted(SystemCalls.chdir_fn(Folder)) != 0) return false;
    FlushListing();
    // By its path below the destination, just walked without a link (a
    // script's interpreter opens it by that path too).
    Noted(SystemCalls.execve_fn(path + DestinationLength, Words, environment));
    return false;
}

void FinishRun() { FlushListing(); }
