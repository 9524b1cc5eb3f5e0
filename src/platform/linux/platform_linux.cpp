// The platform layer on Linux. It calls the kernel directly (linux_calls.h),
// in the extractor, which has no C library, and in the tests alike.
#include "archive/format.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"
#include "text/decimal.h"

// The layer's errors of its own beside platform.h's: a command on a file
// system mounted noexec that is no script; a script whose interpreter could
// not start.
static const int ERROR_NOT_A_SCRIPT = 0x20000012;
static const int ERROR_INTERPRETER = 0x20000013;

static long SplicePipe(int in, int out, size_t count) {
    return SysSplice(in, out, count, SPLICE_MOVE);
}

const LinuxSyscalls REAL_SYSTEM_CALLS = {
    SysOpenAt,     SysRead,        SysWrite,         SysClose,      SysMkdirAt,   SysUnlinkAt,
    SysFstatAt,    SysGetcwd,      SysCopyFileRange, SplicePipe,    SysFchmod,    SysSetTimes,
    SysSymlinkAt,  SysFcntl,       SysIoctl,         SysUmask,      SysSigaction, SysLseek,
    SysChdir,      SysExecve,      SysExecveat,      SysFchdir,     SysGeteuid,   SysGetegid,
    SysMapMemory,  SysUnmapMemory, SysFstatfs,       SysFork,       SysWait,      SysGetdents,
    SysGetrandom,  SysReadlink,    SysSignalMask,    SysSignalWait, SysKill,      SysStatx,
    SysOpenBeneath};
#if __STDC_HOSTED__
LinuxSyscalls SystemCalls = REAL_SYSTEM_CALLS;
#else
// The extractor calls the kernel directly: the table, whose values the
// compiler knows, is only the tests' way in. (A table in writable memory
// would also be the stub's only data, which on aarch64 costs a page of
// padding in the file.)
#define SystemCalls REAL_SYSTEM_CALLS
#endif

static unsigned Umask;
static int LastError;

// Keeps the error of a failed call (a negated error number) for LastSystemError.
static long Noted(long result) {
    if (result < 0) LastError = static_cast<int>(-result);
    return result;
}

int LastSystemError() { return LastError; }

// The signals that end a run (SIGQUIT only while a command runs), and of
// them those the program was started with ignored (nohup's SIGHUP, a
// shell's background job's SIGINT and SIGQUIT): those it leaves ignored,
// for itself and for the setup command.
static const unsigned long long ENDING_SIGNALS =
    SIGNAL_BIT(SIGNAL_HANG_UP) | SIGNAL_BIT(SIGNAL_INTERRUPT) | SIGNAL_BIT(SIGNAL_QUIT) |
    SIGNAL_BIT(SIGNAL_TERMINATE);
static unsigned long long IgnoredAtStart;

void PrepareProcess() {
    // A closed standard descriptor would be the number the next open takes:
    // the listing would go into an extracted file. Each gets /dev/null (or,
    // in a root without it, a handle on the root that takes no data).
    for (int fd = 0; fd <= 2; ++fd) {
        if (SystemCalls.fcntl_fn(fd, FCNTL_GET_FLAGS, 0) != -ERROR_BAD_HANDLE) continue;
        if (SystemCalls.open_fn(AT_CURRENT_DIRECTORY, "/dev/null", OPEN_READ_WRITE, 0) != fd)
            SystemCalls.open_fn(AT_CURRENT_DIRECTORY, "/", OPEN_PATH | OPEN_DIRECTORY, 0);
    }
    IgnoredAtStart = 0;
    for (int signal = 1; signal <= SIGNAL_TERMINATE; ++signal) {
        KernelSigaction now;
        if ((ENDING_SIGNALS & SIGNAL_BIT(signal)) &&
            SystemCalls.sigaction_fn(signal, nullptr, &now) == 0 && now.handler == SIGNAL_IGNORE)
            IgnoredAtStart |= SIGNAL_BIT(signal);
    }
    // Read by setting it, then put back.
    Umask = static_cast<unsigned>(SystemCalls.umask_fn(0));
    SystemCalls.umask_fn(Umask);
}

static const int STANDARD_INPUT = 0;

// A pipe's default 64 KiB makes the writer and the extractor take turns
// for every 64 KiB; a larger one lets them run side by side. Nothing
// happens when standard input is not a pipe.
FileHandle OpenStandardInput() {
    SystemCalls.fcntl_fn(STANDARD_INPUT, FCNTL_SET_PIPE_SIZE, 1 << 20);
    return STANDARD_INPUT;
}

static bool GiveBackHeld(int keep);

// openat, again when a signal interrupts it, and again after giving back a
// held handle (not `dir`) when the process has no more: a handle or the
// negated error number.
static long OpenAt(int dir, const char* path, int flags, unsigned mode) {
    long fd;
    do fd = SystemCalls.open_fn(dir, path, flags, mode);
    while (fd == -ERROR_INTERRUPTED || (fd == -ERROR_TOO_MANY_FILES && GiveBackHeld(dir)));
    return Noted(fd);
}

static int OpenRetrying(int dir, const char* path, int flags) {
    long fd = OpenAt(dir, path, flags | OPEN_CLOSE_ON_EXEC, 0666);
    return fd < 0 ? NO_HANDLE : static_cast<int>(fd);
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

// The kernel's own name for the running program's file, which qemu-user
// gives the emulated program's file too.
static const char OWN_PROGRAM[] ELEMENT_ALIGNED = "/proc/self/exe";

FileHandle OpenOwnProgramFile(PathChar* path, size_t capacity) {
    long n = SystemCalls.readlink_fn(OWN_PROGRAM, path, capacity - 1);
    path[n > 0 ? n : 0] = 0;
    return OpenSourceFile(OWN_PROGRAM);
}

bool IsOwnProgramFile(FileHandle source) {
    int own = OpenRetrying(AT_CURRENT_DIRECTORY, OWN_PROGRAM, OPEN_PATH);
    if (own == NO_HANDLE) return false;
    FileIdentity a, b;
    const bool same = IdentifyHandle(source, &a) && IdentifyHandle(own, &b) &&
                      a.volume == b.volume && a.index == b.index;
    SystemCalls.close_fn(own);
    return same;
}

static KernelStat First;

uint64_t RememberSource(FileHandle source) {
    SystemCalls.stat_fn(source, "", &First, AT_EMPTY);
    return static_cast<uint64_t>(First.size);
}

bool SourceUnchanged(FileHandle source) {
    KernelStat now;
    if (SystemCalls.stat_fn(source, "", &now, AT_EMPTY) != 0) return false;
    // The modification time, seconds and nanoseconds; not the change time,
    // which a file's own entry changes when it is extracted over it.
    return now.dev == First.dev && now.ino == First.ino && now.size == First.size &&
           now.times[2] == First.times[2] && now.times[3] == First.times[3];
}

bool RandomBytes(void* out, size_t count) {
    long n;
    do n = SystemCalls.random_fn(out, count);
    while (n == -ERROR_INTERRUPTED);
    return n == static_cast<long>(count);
}

static void* Map(size_t bytes, bool shared) {
    long memory = SystemCalls.map_fn(bytes, shared);
    if (memory < 0 && memory > -4096) {
        LastError = ERROR_NO_MEMORY;
        return nullptr;
    }
    return reinterpret_cast<void*>(memory);
}

void* TakeMemory(size_t bytes) { return Map(bytes, false); }

void ReleaseMemory(void* memory, size_t bytes) {
    if (memory) SystemCalls.unmap_fn(memory, bytes);
}

bool RewindSource(FileHandle source, uint64_t offset) {
    return SystemCalls.lseek_fn(source, static_cast<int64_t>(offset), 0) ==
           static_cast<int64_t>(offset);
}

// A handle on the destination, and the length of its full path: what lies
// below it is reached from the handle, one component at a time.
// One more than the handle, so that "none" is 0 and costs the stub no data.
static int DestinationPlusOne;
static const char* DestinationBase;
static size_t DestinationLength;

// The directories the last walk went through, below the destination: their
// path (each component followed by '/'), and handles on the deepest of them,
// kept for the next walk, which goes on from the deepest one its own path
// shares. An entry's walk then opens only the components it does not share
// with the one before, so that names deep below the destination cost time in
// proportion to their length, not to its square.
static const size_t HELD_MAX = 32;
static char HeldPath[PATH_UNITS_MAX];
static size_t HeldLength;  // bytes of HeldPath
static size_t HeldDepth;   // components of HeldPath
static int HeldHandle[HELD_MAX];
static size_t HeldEnd[HELD_MAX];  // HeldPath's length up to each held component
static size_t HeldCount;          // the handles on HeldPath's last HeldCount components

// Closes the shallowest held handle, unless it is `keep`, which a walk
// goes on from: a later walk that needs it starts again from the nearest
// one still held, or from the destination. False when there is none to
// give back.
static bool GiveBackHeld(int keep) {
    if (HeldCount == 0 || HeldHandle[0] == keep) return false;
    SystemCalls.close_fn(HeldHandle[0]);
    for (size_t i = 1; i < HeldCount; ++i) {
        HeldHandle[i - 1] = HeldHandle[i];
        HeldEnd[i - 1] = HeldEnd[i];
    }
    --HeldCount;
    return true;
}

// Keeps the shallowest `keep` held handles and the path up to them.
static void DropHeld(size_t keep) {
    HeldDepth -= HeldCount - keep;
    while (HeldCount > keep) SystemCalls.close_fn(HeldHandle[--HeldCount]);
    HeldLength = keep ? HeldEnd[keep - 1] : 0;
    if (keep == 0) HeldDepth = 0;
}

static int TemporaryPlusOne;
static void DropParent();

// While the run holds a temporary folder it made, that folder is the
// destination, whatever its path leads to now.
void UseDestination(const PathChar* base, size_t length) {
    DropHeld(0);
    DropParent();
    if (DestinationPlusOne > 0) SystemCalls.close_fn(DestinationPlusOne - 1);
    const long fd = TemporaryPlusOne
                        ? SystemCalls.fcntl_fn(TemporaryPlusOne - 1, FCNTL_DUPLICATE, 0)
                        : OpenRetrying(AT_CURRENT_DIRECTORY, base, OPEN_PATH | OPEN_DIRECTORY);
    DestinationPlusOne = fd < 0 ? 0 : static_cast<int>(fd) + 1;
    DestinationBase = base;
    DestinationLength = length;
}

static bool IsDirectoryMode(unsigned mode) { return (mode & STAT_TYPE) == STAT_DIRECTORY; }

// The next component of the `length` bytes at `path` from `*at` on, past
// empty and '.' components: its length (0 at the end), its start in
// `*start`.
static size_t NextComponent(const char* path, size_t length, size_t* at, size_t* start) {
    for (;;) {
        while (*at < length && path[*at] == '/') ++*at;
        *start = *at;
        while (*at < length && path[*at] != '/') ++*at;
        const size_t n = *at - *start;
        if (n != 1 || path[*start] != '.') return n;
    }
}

// Where the kernel has openat2 (5.6), a whole path below the destination
// is walked in one call, which goes through no symbolic link (nor a magic
// one, nor out of the destination) whoever made it, as the walk one
// component at a time below does: the directory last walked to is kept,
// its path beside it. A path longer than the kernel takes whole goes in
// pieces of whole components, each from the directory the one before led
// to. NoWholeWalks: openat2 failed here (it is tried; a kernel or a filter
// without it falls back for the rest of the run), or the walk must hold
// each folder on the way. (Both start false, so that the stub keeps no
// initialised data and no page of it.)
static bool NoWholeWalks;
static bool EachFolderHeld;
static const size_t WHOLE_PATH_MAX = 4096;  // PATH_MAX, its terminator included
static char ParentPath[PATH_UNITS_MAX];
static size_t ParentLength;
static int ParentPlusOne;

static void DropParent() {
    if (ParentPlusOne > 0) SystemCalls.close_fn(ParentPlusOne - 1);
    ParentPlusOne = 0;
}

// The handle on the directory the `length` bytes at `relative` name, by
// openat2 (or the one kept); false when openat2 cannot be used here, else
// its result in `*dir`.
static bool WalkWhole(const char* relative, size_t length, int* dir) {
    if (NoWholeWalks || EachFolderHeld) return false;
    if (length == 0) {
        *dir = DestinationPlusOne - 1;
        return true;
    }
    bool same = ParentPlusOne > 0 && length == ParentLength;
    for (size_t i = 0; same && i < length; ++i) same = ParentPath[i] == relative[i];
    if (same) {
        *dir = ParentPlusOne - 1;
        return true;
    }
    DropParent();
    for (size_t i = 0; i < length; ++i) ParentPath[i] = relative[i];
    ParentPath[length] = 0;
    const int destination = DestinationPlusOne - 1;
    int from = destination;
    long fd;
    for (size_t at = 0;;) {
        size_t end = length;
        if (end - at >= WHOLE_PATH_MAX) {
            end = at + WHOLE_PATH_MAX - 1;
            while (end > at && ParentPath[end - 1] != '/') --end;
        }
        const char after = ParentPath[end];
        ParentPath[end] = 0;
        do
            fd = end == at
                     ? -ERROR_NAME_TOO_LONG
                     : SystemCalls.open_beneath_fn(from, ParentPath + at,
                                                   OPEN_PATH | OPEN_DIRECTORY | OPEN_CLOSE_ON_EXEC);
        while (fd == -ERROR_INTERRUPTED);
        ParentPath[end] = after;
        if (from != destination) SystemCalls.close_fn(from);
        if (fd < 0 || end == length) break;
        from = static_cast<int>(fd);
        at = end;
    }
    if (fd == -ERROR_NO_SYSTEM_CALL || fd == -ERROR_NOT_PERMITTED || fd == -ERROR_TOO_MANY_WORDS) {
        NoWholeWalks = true;
        return false;
    }
    if (fd == -ERROR_NAME_TOO_LONG) return false;
    if (fd >= 0) {
        ParentLength = length;
        ParentPlusOne = static_cast<int>(fd) + 1;
        *dir = static_cast<int>(fd);
        return true;
    }
    Noted(fd);
    if (fd == -ERROR_LOOP || fd == -ERROR_CROSS_DEVICE) LastError = ERROR_LINK_IN_PATH;
    *dir = NO_HANDLE;
    return true;
}

// The handle on the directory the `length` bytes at `relative` name below
// the destination, reached without following a link: from the deepest held
// directory the path shares, or from the destination. NO_HANDLE when a
// component cannot be opened as a directory, with ERROR_LINK_IN_PATH when
// it is a symbolic link.
static int WalkDirectories(const char* relative, size_t length) {
    int whole;
    if (WalkWhole(relative, length, &whole)) return whole;
    size_t at = 0, start, shared = 0, shared_bytes = 0;
    for (size_t n; (n = NextComponent(relative, length, &at, &start)) != 0; ++shared) {
        if (shared_bytes + n >= HeldLength || HeldPath[shared_bytes + n] != '/') break;
        size_t i = 0;
        while (i < n && HeldPath[shared_bytes + i] == relative[start + i]) ++i;
        if (i != n) break;
        shared_bytes += n + 1;
    }
    // HeldHandle[0] is on component HeldDepth - HeldCount + 1.
    const size_t above = HeldDepth - HeldCount;
    DropHeld(shared > above ? shared - above : 0);
    int dir = HeldCount ? HeldHandle[HeldCount - 1] : DestinationPlusOne - 1;
    at = 0;
    for (size_t skip = HeldDepth; skip-- > 0;) NextComponent(relative, length, &at, &start);
    static char Component[PATH_UNITS_MAX];
    for (size_t n; (n = NextComponent(relative, length, &at, &start)) != 0;) {
        for (size_t i = 0; i < n; ++i) Component[i] = relative[start + i];
        Component[n] = 0;
        int next = OpenRetrying(dir, Component, OPEN_PATH | OPEN_DIRECTORY | OPEN_NO_FOLLOW);
        if (next == NO_HANDLE) {
            KernelStat st;
            if (SystemCalls.stat_fn(dir, Component, &st, AT_NO_FOLLOW) == 0 &&
                (st.mode & STAT_TYPE) == STAT_LINK)
                LastError = ERROR_LINK_IN_PATH;
            return NO_HANDLE;
        }
        if (HeldCount == HELD_MAX) GiveBackHeld(NO_HANDLE);
        for (size_t i = 0; i < n; ++i) HeldPath[HeldLength++] = Component[i];
        HeldPath[HeldLength++] = '/';
        ++HeldDepth;
        HeldHandle[HeldCount] = next;
        HeldEnd[HeldCount++] = HeldLength;
        dir = next;
    }
    return dir;
}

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
    return WalkDirectories(relative, start);
}

static void Identify(const KernelStat& st, FileIdentity* identity) {
    identity->volume = st.dev;
    identity->index = st.ino;
}

// The identity of what stands at `name` in `dir`, not followed; all zero
// when nothing can be told.
static void IdentifyAt(int dir, const char* name, FileIdentity* identity) {
    KernelStat st;
    *identity = FileIdentity();
    if (SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW) == 0) Identify(st, identity);
}

bool IdentifyHandle(FileHandle handle, FileIdentity* identity) {
    KernelStat st;
    if (Noted(SystemCalls.stat_fn(handle, "", &st, AT_EMPTY)) != 0) return false;
    Identify(st, identity);
    return true;
}

// The file being written, between CreateOutputFile and CloseOutputFile: its
// handle (plus one, so that none is 0 and costs the stub no data), the
// folder it was made in and its name there.
static int WritingPlusOne;
static unsigned WritingMode;  // what it was made with, less the umask
static int WritingDir;
static const char* WritingName;

// Whatever stands at the name (a file, a hard link to one elsewhere, a
// device, a FIFO, a symbolic link, a running program) is removed and a new
// file created exclusively, so nothing is ever written through it. A
// directory stays, and the entry fails. A private file is the receiver's
// alone until its attributes say otherwise.
FileHandle CreateOutputFile(const PathChar* path, bool private_file, bool command) {
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return NO_HANDLE;
    if (trailing || name[0] == 0) {
        LastError = ERROR_IS_DIRECTORY;
        return NO_HANDLE;
    }
    const int flags = OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_NO_FOLLOW;
    const unsigned mode = private_file || command ? 0600 : 0666;
    for (bool again = true;; again = false) {
        const long fd = OpenAt(dir, name, flags | OPEN_CLOSE_ON_EXEC, mode);
        if (fd >= 0) {
            WritingDir = dir;
            WritingMode = mode & ~Umask;
            WritingName = name;
            WritingPlusOne = static_cast<int>(fd) + 1;
            return static_cast<int>(fd);
        }
        if (!again || fd != -ERROR_EXISTS || Noted(SystemCalls.unlink_fn(dir, name, 0)) != 0)
            return NO_HANDLE;
    }
}

// Opened for reading, not closed when a program starts: a script's
// interpreter reads it through /dev/fd.
FileHandle HoldMadeFile(const PathChar* path, const FileIdentity& made) {
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return NO_HANDLE;
    long fd = OpenAt(dir, name, OPEN_READ_ONLY | OPEN_NO_FOLLOW | OPEN_NONBLOCK, 0);
    if (fd < 0) fd = NO_HANDLE;
    FileIdentity held;
    if (fd != NO_HANDLE && IdentifyHandle(static_cast<int>(fd), &held) &&
        held.volume == made.volume && held.index == made.index)
        return static_cast<int>(fd);
    if (fd != NO_HANDLE) SystemCalls.close_fn(static_cast<int>(fd));
    LastError = ERROR_NOT_MADE;
    return NO_HANDLE;
}

size_t ReadSome(FileHandle handle, void* buffer, size_t count) {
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
    FlushText();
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

// Removes the file made as `made` describes it, if its name still holds it.
static bool RemoveMade(const KernelStat& made) {
    KernelStat now;
    return SystemCalls.stat_fn(WritingDir, WritingName, &now, AT_NO_FOLLOW) == 0 &&
           now.dev == made.dev && now.ino == made.ino &&
           SystemCalls.unlink_fn(WritingDir, WritingName, 0) == 0;
}

bool CloseOutputFile(FileHandle output, bool keep, const FileStamp* stamp, bool* stamped) {
    WritingPlusOne = 0;
    KernelStat made;
    bool known = false;
    *stamped = false;
    if (keep && stamp) {
        // Made private (or 0666) less the umask: most files need their mode
        // set too.
        const unsigned bits = stamp->permissions & 0777 & ~Umask;
        const KernelTime times[2] = {{0, TIME_OMIT},
                                     {stamp->seconds, static_cast<long long>(stamp->nanoseconds)}};
        *stamped = (bits == WritingMode || Noted(SystemCalls.fchmod_fn(output, bits)) == 0) &&
                   Noted(SystemCalls.set_times_fn(output, nullptr, times, 0)) == 0;
        // Should the close fail, the file is the one whose name still holds
        // a regular file of that very time.
        made.times[2] = static_cast<unsigned long>(stamp->seconds);
        made.times[3] = stamp->nanoseconds;
    } else {
        known = SystemCalls.stat_fn(output, "", &made, AT_EMPTY) == 0;
    }
    keep = CloseFile(output) && keep;
    if (!keep && known) RemoveMade(made);
    if (!keep && *stamped) {
        KernelStat now;
        if (SystemCalls.stat_fn(WritingDir, WritingName, &now, AT_NO_FOLLOW) == 0 &&
            (now.mode & STAT_TYPE) == STAT_REGULAR && now.times[2] == made.times[2] &&
            now.times[3] == made.times[3])
            SystemCalls.unlink_fn(WritingDir, WritingName, 0);
    }
    return keep;
}

static void (*TellInterrupted)(bool removed);
static bool RemoveTemporaryFolder();

// Never returns, so it needs no way back (the restorer the kernel asks for
// is never used). The temporary folder the run made goes too.
static void OnInterrupt(int signal) {
    KernelStat made;
    const bool removed = WritingPlusOne != 0 &&
                         SystemCalls.stat_fn(WritingPlusOne - 1, "", &made, AT_EMPTY) == 0 &&
                         RemoveMade(made);
    RemoveTemporaryFolder();
    if (TellInterrupted) TellInterrupted(removed);
    FlushText();
    SysExitGroup(128 + signal);
}

// SIGHUP, SIGINT and SIGTERM end the run through OnInterrupt, but one the
// program was started with ignored, which stays ignored.
static void CatchEndingSignals() {
    const unsigned long handler = reinterpret_cast<unsigned long>(OnInterrupt);
    const unsigned long caught =
        static_cast<unsigned long>(ENDING_SIGNALS) & ~SIGNAL_BIT(SIGNAL_QUIT);
    // Each of them waits while one is being handled.
    const KernelSigaction action = SignalAction(handler, caught);
    for (int signal = 1; signal <= SIGNAL_TERMINATE; ++signal)
        if (caught & ~IgnoredAtStart & SIGNAL_BIT(signal))
            SystemCalls.sigaction_fn(signal, &action, nullptr);
}

// Ignoring needs no handler, so no signal return trampoline either.
// While entries are made, a launcher that stops reading standard error
// must not end the run: the files matter more than the listing. A file
// size limit makes a write fail (status 3, and on with the next entry)
// instead of killing the process. Before (--help, --list), a reader that
// has gone ends the program by the signal, as it ends tar.
void CatchInterrupts(void (*tell)(bool removed)) {
    TellInterrupted = tell;
    const KernelSigaction ignore = SignalAction(SIGNAL_IGNORE, 0);
    SystemCalls.sigaction_fn(SIGNAL_PIPE, &ignore, nullptr);
    SystemCalls.sigaction_fn(SIGNAL_FILE_SIZE, &ignore, nullptr);
    CatchEndingSignals();
}

bool DestinationRoom(uint64_t* bytes, uint64_t* block, uint64_t* entries) {
    KernelStatfs fs;
    if (SystemCalls.statfs_fn(DestinationPlusOne - 1, &fs) != 0) return false;
    *block = static_cast<unsigned long>(fs.fragment_size ? fs.fragment_size : fs.block_size);
    *bytes = fs.available_blocks * *block;
    // A file system without a count of them (tmpfs mounted so, btrfs) has
    // no limit.
    *entries = fs.files ? fs.free_files : ~uint64_t{0};
    return true;
}

// The destination's chain follows symbolic links: the user put them there.
bool MakeDirectory(const PathChar* path, bool* created) {
    long result = Noted(SystemCalls.mkdir_fn(AT_CURRENT_DIRECTORY, path, 0777));
    *created = result == 0;
    if (result == 0) return true;
    KernelStat st;
    return result == -ERROR_EXISTS &&
           SystemCalls.stat_fn(AT_CURRENT_DIRECTORY, path, &st, 0) == 0 && IsDirectoryMode(st.mode);
}

// A symbolic link at a directory entry's own name is replaced by the
// directory, never followed; anything else that is not a directory stays.
bool MakeEntryDirectory(const PathChar* path, bool private_directory, FileIdentity* made) {
    *made = FileIdentity();
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return false;
    if (name[0] == 0) return true;  // the destination itself
    const unsigned mode = private_directory ? 0700 : 0777;
    long result = Noted(SystemCalls.mkdir_fn(dir, name, mode));
    if (result != 0) {
        KernelStat st;
        if (result != -ERROR_EXISTS || SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW) != 0)
            return false;
        if (IsDirectoryMode(st.mode)) return true;
        if ((st.mode & STAT_TYPE) != STAT_LINK || Noted(SystemCalls.unlink_fn(dir, name, 0)) != 0 ||
            Noted(SystemCalls.mkdir_fn(dir, name, mode)) != 0)
            return false;
    }
    IdentifyAt(dir, name, made);
    return true;
}

bool RemoveEmptyDirectory(const PathChar* path) {
    return Noted(SystemCalls.unlink_fn(AT_CURRENT_DIRECTORY, path, AT_REMOVE_DIRECTORY)) == 0;
}

bool RemoveMadeEntry(const PathChar* path, RecordKind kind, const FileIdentity& made) {
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE || name[0] == 0) return false;
    FileIdentity now;
    IdentifyAt(dir, name, &now);
    if (now.volume != made.volume || now.index != made.index) return false;
    const int flags = kind == KIND_DIRECTORY ? AT_REMOVE_DIRECTORY : 0;
    return Noted(SystemCalls.unlink_fn(dir, name, flags)) == 0;
}

// Modes as tar applies them for a user who is not root: the archive's
// permission bits less the umask, whoever runs it, so a program shipped for
// others never makes files more open than the user allows.
bool ApplyAttributes(const PathChar* path, RecordKind record_kind, uint32_t permissions,
                     int64_t seconds, uint32_t nanoseconds,
                     bool (*made)(const FileIdentity& identity)) {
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
    if (name[0] == 0) return false;
    const unsigned bits = permissions & 0777 & ~Umask;
    const KernelTime times[2] = {{0, TIME_OMIT}, {seconds, static_cast<long long>(nanoseconds)}};
    // Opened for reading only, never following a link, never waiting on
    // what something swapped in might be. A directory is opened at once
    // (the kernel refuses anything else before it opens it) and told by its
    // handle; anything else is looked at first, for opening a device may
    // do something, and must still be what was looked at once opened.
    const int flags = OPEN_READ_ONLY | OPEN_NO_FOLLOW | OPEN_NONBLOCK | OPEN_NO_TERMINAL |
                      (directory ? int{OPEN_DIRECTORY} : 0);
    int fd = NO_HANDLE;
    KernelStat st;
    if (directory) {
        const long opened = OpenAt(dir, name, flags | OPEN_CLOSE_ON_EXEC, 0);
        if (opened == -ERROR_LOOP) LastError = ERROR_NOT_DIRECTORY;  // a link
        if (opened < 0) return false;
        fd = static_cast<int>(opened);
        if (Noted(SystemCalls.stat_fn(fd, "", &st, AT_EMPTY)) != 0) {
            SystemCalls.close_fn(fd);
            return false;
        }
    } else if (Noted(SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW)) != 0) {
        return false;
    }
    FileIdentity identity;
    Identify(st, &identity);
    const bool right_kind = (st.mode & STAT_TYPE) == kind;
    if (!right_kind || !made(identity)) {
        if (fd != NO_HANDLE) SystemCalls.close_fn(fd);
        LastError = !right_kind ? ERROR_IS_DIRECTORY : ERROR_NOT_MADE;
        return false;
    }
    // Files are made 0666 less the umask: most need only their time, set in
    // one call that never follows a link at the name. A link has no mode of
    // its own; only its time is set.
    if (fd == NO_HANDLE && ((st.mode & 07777) == bits || record_kind == KIND_LINK))
        return Noted(SystemCalls.set_times_fn(dir, name, times, AT_NO_FOLLOW)) == 0;
    bool ok = true;
    if (fd == NO_HANDLE) {
        fd = OpenRetrying(dir, name, flags);
        if (fd == NO_HANDLE) return false;
        KernelStat opened;
        ok = Noted(SystemCalls.stat_fn(fd, "", &opened, AT_EMPTY)) == 0 && opened.dev == st.dev &&
             opened.ino == st.ino;
    }
    ok = ok && ((st.mode & 07777) == bits || Noted(SystemCalls.fchmod_fn(fd, bits)) == 0) &&
         Noted(SystemCalls.set_times_fn(fd, nullptr, times, 0)) == 0;
    SystemCalls.close_fn(fd);
    return ok;
}

bool MakeSymbolicLink(const char* target, PathChar* path, FileIdentity* made) {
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
    if (Noted(result) != 0) return false;
    IdentifyAt(dir, name, made);
    return true;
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

// "/proc/self/fd/N", the kernel's name for what the held command's handle
// N is open on, and the interpreter of a script that starts through it.
static char HeldNameRoom[32];
static char* HeldName;
static char FirstLine[257];
static const char* Interpreter;
static int InterpreterError;

// Each text follows its error number's byte; the list ends with a zero.
static const char ERROR_WORDS[] ELEMENT_ALIGNED =
    "\001operation not permitted\0\002no such file or directory\0\005input/output error\0"
    "\023a device, not a file\0\015permission denied\0\021something else stands there\0"
    "\024a file stands where a directory should\0\025a directory stands there\0"
    "\033file too large\0\034no space left on the device\0\036read-only file system\0"
    "\044name too long\0\050too many symbolic links\0\172disk quota exceeded\0"
    "\177a symbolic link stands in its path\0\007too many words\0"
    "\010not a program this system can start\0\176this run did not make it\0"
    "\175it, or a folder on its way, is another user's, or others may write to it\0"
    "\014not enough memory\0\032the file is in use\0"
    "\173its file system is mounted noexec, and it is no #! script\0"
    "\030too many open files\0"
#if LINUX_32BIT_CALLS
    // A time past 2038 on a 32-bit kernel before 5.1 (linux_calls.h).
    "\113a time this kernel cannot set\0"
#endif
    ;

static size_t Append(const char* text, char* out, size_t length, size_t room) {
    while (*text && length + 1 < room) out[length++] = *text++;
    out[length] = 0;
    return length;
}

size_t DescribeError(int code, char* out, size_t length, size_t room) {
    // The layer's own errors have numbers of their own here.
    if (code == ERROR_LINK_IN_PATH) code = 0177;
    if (code == ERROR_NOT_MADE) code = 0176;
    if (code == ERROR_NOT_PRIVATE) code = 0175;
    if (code == ERROR_NO_MEMORY) code = 014;
    if (code == ERROR_NOT_A_SCRIPT) code = 0173;
    if (code == ERROR_INTERPRETER) {
        length = Append("its interpreter ", out, length, room);
        length = Append(Interpreter, out, length, room);
        length = Append(" cannot be started: ", out, length, room);
        code = InterpreterError;
    }
    for (const char* p = ERROR_WORDS; *p; p += 2) {
        if (*p == code) return Append(p + 1, out, length, room);
        while (p[1]) ++p;
    }
    return length;
}

size_t DescribePath(const PathChar* path, char* out, size_t length, size_t room) {
    return Append(path, out, length, room);
}

static bool IsTerminal(int fd);
bool StandardErrorIsTerminal() { return IsTerminal(STANDARD_ERROR); }

// Text gathers here and goes out in one write before the extractor next
// waits for input (or moves data), and at the end: a launcher sees each
// listing line as soon as its entry is done, without a system call per
// entry. It all goes to one stream at a time.
static char TextBuffer[65536];
static size_t TextLength;
static int TextStreamPlusOne;  // 0: standard error, which most text is for

static void WriteAllOf(int fd, const char* text, size_t length) {
    while (length != 0) {
        long n = SystemCalls.write_fn(fd, text, length);
        if (n == -ERROR_INTERRUPTED) continue;
        if (n <= 0) return;  // no one to tell
        text += n;
        length -= static_cast<size_t>(n);
    }
}

static int TextFd() { return TextStreamPlusOne ? TextStreamPlusOne - 1 : STANDARD_ERROR; }

void FlushText() {
    WriteAllOf(TextFd(), TextBuffer, TextLength);
    TextLength = 0;
}

void WriteText(TextStream stream, const char* text, size_t length) {
    if (stream != TextFd() || TextLength + length > sizeof TextBuffer) {
        FlushText();
        TextStreamPlusOne = stream + 1;
    }
    if (length > sizeof TextBuffer) return WriteAllOf(stream, text, length);
    for (size_t i = 0; i < length; ++i) TextBuffer[TextLength++] = text[i];
}

// ---- whether a group is the receiver's alone -------------------------------

// /etc/passwd and then /etc/group, each whole with a line end after it.
static char Tables[1 << 20];

// Reads the file at `path` whole into Tables from `at` on: where it ends,
// or null when it cannot be read whole.
static char* ReadTable(const char* path, char* at) {
    const int fd = OpenRetrying(AT_CURRENT_DIRECTORY, path, OPEN_READ_ONLY);
    long got = fd == NO_HANDLE ? -1 : 1;
    while (got > 0) {
        got = SystemCalls.read_fn(fd, at, static_cast<size_t>(Tables + sizeof Tables - 1 - at));
        if (got > 0) at += got;
        if (got == -ERROR_INTERRUPTED || at == Tables + sizeof Tables - 1) got = 1;
        if (at == Tables + sizeof Tables - 1) break;
    }
    SystemCalls.close_fn(fd);
    if (got != 0) return nullptr;
    *at = '\n';
    return at + 1;
}

// The field after `count` more of the line at `p`, each ended by ':'.
static const char* Skip(const char* p, int count) {
    for (; count > 0; --count) {
        while (*p != ':' && *p != '\n') ++p;
        p += *p == ':';
    }
    return p;
}

// The decimal value of the field at `p`; ~0 for one that holds none, which
// is no id.
static unsigned long long Decimal(const char* p) {
    unsigned long long value = 0;
    const char* start = p;
    for (; *p >= '0' && *p <= '9' && value < 0xFFFFFFFFull; ++p)
        value = value * 10 + static_cast<unsigned long long>(*p - '0');
    return p != start && (*p == ':' || *p == '\n') ? value : ~0ull;
}

bool GroupIsTheReceiversAlone(unsigned long gid) {
    static const char PASSWD[] ELEMENT_ALIGNED = "/etc/passwd",
                               GROUP[] ELEMENT_ALIGNED = "/etc/group";
    const unsigned long long receiver = static_cast<unsigned long>(SystemCalls.geteuid_fn());
    char* users_end = ReadTable(PASSWD, Tables);
    char* end = users_end ? ReadTable(GROUP, users_end) : nullptr;
    const char* name = nullptr;  // the receiver's, ended by ':'
    bool in = false, listed = false;
    for (const char* line = Tables; end && line < end;) {
        // Lines that begin with '+' or '-' take users or groups from
        // elsewhere (NIS), which these files do not tell.
        if (*line == '+' || *line == '-') return false;
        if (line < users_end) {
            // name:password:uid:gid:...
            const bool receiver_line = Decimal(Skip(line, 2)) == receiver;
            if (receiver_line && !name) name = line;
            if (Decimal(Skip(line, 3)) == gid) {
                if (!receiver_line) return false;
                in = true;
            }
        } else if (name && Decimal(Skip(line, 2)) == gid) {
            // name:password:gid:member,member,...
            listed = true;
            for (const char* p = Skip(line, 3); *p != '\n';) {
                const char* n = name;
                while (*p == *n && *n != ':') ++p, ++n;
                if (*n != ':' || (*p != ',' && *p != '\n')) return false;
                in = true;
                p += *p == ',';
            }
        }
        while (*line++ != '\n') {
        }
    }
    return listed && in;
}

// Whether what `st` describes is the receiver's (or root's) and nobody
// else can write to it: not the world, and not its group unless that group
// is the receiver's alone. With `sticky`, a folder with the sticky bit, in
// which nobody but its owner may rename or remove what another made, may be
// written by anyone.
static bool IsPrivate(const KernelStat& st, bool sticky = false) {
    const unsigned user = static_cast<unsigned>(SystemCalls.geteuid_fn());
    if (st.uid != user && st.uid != 0) return false;
    if (sticky && (st.mode & 01000)) return true;
    return !(st.mode & 0002) && (!(st.mode & 0020) || GroupIsTheReceiversAlone(st.gid));
}

// Whether the file `held`, the destination and every folder from it down
// to the one that holds `path` (as the walk there holds them) are private
// (IsPrivate). A command deeper than the walk holds folders is not started.
static bool SetupIsPrivate(FileHandle held, const char* path) {
    const char* name;
    bool trailing;
    // Each folder on the way, held.
    DropParent();
    EachFolderHeld = true;
    bool ok = WalkToParent(path, &name, &trailing) != NO_HANDLE && HeldCount == HeldDepth;
    EachFolderHeld = false;
    for (size_t i = 0; ok && i <= HeldCount + 1; ++i) {
        KernelStat st;
        const int fd = i < HeldCount    ? HeldHandle[i]
                       : i == HeldCount ? DestinationPlusOne - 1
                                        : held;
        ok = SystemCalls.stat_fn(fd, "", &st, AT_EMPTY) == 0 && IsPrivate(st);
    }
    if (!ok) LastError = ERROR_NOT_PRIVATE;
    return ok;
}

bool SetupWordPasses(const PathChar*, const PathChar*) { return true; }

bool SetupCanStartIn(size_t) { return true; }

// "NAME=value" for the command's environment, in `out`.
static char* Variable(char* out, const char* name, const char* value) {
    char* p = out;
    while (*name) *p++ = *name++;
    *p++ = '=';
    while (*value) *p++ = *value++;
    *p = 0;
    return out;
}

static bool IsVariable(const char* entry, const char* name) {
    while (*name && *entry == *name) ++entry, ++name;
    return *name == 0 && *entry == '=';
}

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the first line of the file `held` as the kernel does for a script:
// "#!", the interpreter's path (here a full one) and at most one argument,
// the rest of the line without the blanks around it. The interpreter goes
// to Interpreter, the argument (or null) to `*argument`; false for a file
// that is no such script.
static bool ReadInterpreter(int held, char** argument) {
    const long got = static_cast<long>(ReadSome(held, FirstLine, sizeof FirstLine - 1));
    if (got < 2 || FirstLine[0] != '#' || FirstLine[1] != '!') return false;
    long end = 2;
    while (end < got && FirstLine[end] != '\n') ++end;
    // The kernel reads no further than this.
    if (end == static_cast<long>(sizeof FirstLine - 1)) return false;
    do FirstLine[end] = 0;
    while (IsBlank(FirstLine[--end]));
    char* p = FirstLine + 2;
    while (IsBlank(*p)) ++p;
    Interpreter = p;
    while (*p && !IsBlank(*p)) ++p;
    if (*p) *p++ = 0;
    while (IsBlank(*p)) ++p;
    *argument = *p ? p : nullptr;
    return *Interpreter == '/';
}

// As the command starts: every signal at its default (but one of those that
// end a run that the program was started with ignored, which stays
// ignored, as a shell leaves it), none blocked.
static void SignalsForCommand() {
    KernelSigaction action = {};
    for (int signal = 1; signal <= SIGNAL_COUNT; ++signal) {
        static_assert(SIGNAL_IGNORE == 1, "ignoring is 1, the default 0");
        action.handler = static_cast<unsigned long>(IgnoredAtStart >> (signal - 1) & 1);
        SystemCalls.sigaction_fn(signal, &action, nullptr);
    }
    const unsigned long long none = 0;
    SystemCalls.signal_mask_fn(MASK_SET, &none, nullptr);
}

// Becomes the command, in the destination this run made its entries in,
// whatever its path leads to now: the very file this run wrote, through the
// handle kept since (no name is looked up again), or its interpreter with
// `words` naming that handle. Returns only when it cannot: the negated
// error number. Kernels before 3.19 have no execveat: the same open file is
// reached through /proc there.
static long StartCommand(int held, char* const* words, char* const* environment) {
    SignalsForCommand();
    long result = SystemCalls.fchdir_fn(DestinationPlusOne - 1);
    if (result == 0)
        result = Interpreter ? SystemCalls.execve_fn(Interpreter, words, environment)
                             : SystemCalls.execveat_fn(held, words, environment);
    if (result == -ERROR_NO_SYSTEM_CALL && !Interpreter)
        result = SystemCalls.execve_fn(HeldName, words, environment);
    return result;
}

// Why the command did not start: `result`, its interpreter's when it has one.
static bool StartFailed(long result) {
    Noted(result);
    if (Interpreter) InterpreterError = LastError, LastError = ERROR_INTERPRETER;
    return false;
}

bool RunSetupCommand(const SetupStart& start, int* status) {
    // The words, the command's own first, then a null; before them, room
    // for an interpreter and its argument.
    static const size_t MOST_WORDS = 4096;
    static char* Words[MOST_WORDS + 3];
    static char* Environment[MOST_WORDS + 3];
    if (start.count + start.extra_count > MOST_WORDS) {
        LastError = ERROR_TOO_MANY_WORDS;
        return false;
    }
    char** words = Words + 2;
    size_t n = 0;
    for (size_t i = 0; i < start.count; ++i) words[n++] = const_cast<char*>(start.words[i]);
    for (size_t i = 0; i < start.extra_count; ++i) words[n++] = start.extra[i];
    words[n] = nullptr;
    // The receiver's environment, and where the program was started from
    // and what it is, so that relative paths the receiver passes work.
    static char Caller[PATH_UNITS_MAX + 20], Program[PATH_UNITS_MAX + 20], Folder[PATH_UNITS_MAX];
    static const char CALLER_DIR[] ELEMENT_ALIGNED = "TINYSFX_CALLER_DIR",
                                   PROGRAM[] ELEMENT_ALIGNED = "TINYSFX_PROGRAM",
                                   OWN_HANDLE[] ELEMENT_ALIGNED = "/proc/self/fd/";
    n = 0;
    for (char** entry = start.environment; entry && *entry && n < MOST_WORDS; ++entry)
        if (!IsVariable(*entry, CALLER_DIR) && !IsVariable(*entry, PROGRAM))
            Environment[n++] = *entry;
    if (SystemCalls.getcwd_fn(Folder, sizeof Folder) > 0)
        Environment[n++] = Variable(Caller, CALLER_DIR, Folder);
    Environment[n++] = Variable(Program, PROGRAM, start.program);
    Environment[n] = nullptr;
    if (!SetupIsPrivate(start.held, start.path)) return false;
    HeldName = FormatDecimal(static_cast<unsigned>(start.held), HeldNameRoom + 31) - 14;
    for (size_t i = 0; i < 14; ++i) HeldName[i] = OWN_HANDLE[i];
    // A file system mounted noexec starts no program; a script there starts
    // through its interpreter, which reads the file this run holds.
    Interpreter = nullptr;
    KernelStatfs fs;
    if (SystemCalls.statfs_fn(start.held, &fs) == 0 && (fs.flags & MOUNT_NO_EXEC)) {
        char* argument;
        if (!ReadInterpreter(start.held, &argument)) {
            LastError = ERROR_NOT_A_SCRIPT;
            return false;
        }
        words[0] = HeldName;
        if (argument) *--words = argument;
        *--words = const_cast<char*>(Interpreter);
    }
    FlushText();
    if (!start.wait) return StartFailed(StartCommand(start.held, words, Environment));
    // Until the command ends, the signals that would end the run wait here;
    // one another process sent is passed on to the command (a terminal's
    // reaches the command already, as it reaches the whole foreground
    // group). A child's end is told, never taken away unseen.
    const unsigned long long waited = (ENDING_SIGNALS & ~IgnoredAtStart) | SIGNAL_BIT(SIGNAL_CHILD);
    unsigned long long before = 0;
    SystemCalls.signal_mask_fn(MASK_BLOCK, &waited, &before);
    const KernelSigaction by_default = {};
    SystemCalls.sigaction_fn(SIGNAL_CHILD, &by_default, nullptr);
    // What keeps the command from starting, from the child that could not.
    long* failed = static_cast<long*>(Map(sizeof(long), true));
    long child = failed ? Noted(SystemCalls.fork_fn()) : -1;
    if (child == 0) {
        *failed = StartCommand(start.held, words, Environment);
        SysExitGroup(127);
    }
    int wait_status = 0;
    while (child > 0) {
        const long done = SystemCalls.wait_fn(child, &wait_status, WAIT_NO_HANG);
        if (done == child || (done < 0 && done != -ERROR_INTERRUPTED)) break;
        int info[32];
        const long signal = SystemCalls.signal_wait_fn(&waited, info);
        if (signal > 0 && signal != SIGNAL_CHILD && info[2] != SIGNAL_FROM_KERNEL)
            SystemCalls.kill_fn(child, static_cast<int>(signal));
    }
    SystemCalls.signal_mask_fn(MASK_SET, &before, nullptr);
    if (child < 0) return false;
    if (*failed) return StartFailed(*failed);
    // An exit status, or 128 and the signal's number, as shells give.
    *status = (wait_status & 0x7F) ? 128 + (wait_status & 0x7F) : (wait_status >> 8) & 0xFF;
    return true;
}

size_t EnvironmentValue(const char* name, size_t length, char** environment, PathChar* out,
                        size_t capacity) {
    if (length == 0) name = "HOME", length = 4;
    for (char** entry = environment; entry && *entry; ++entry) {
        const char* p = *entry;
        size_t i = 0;
        while (i < length && p[i] == name[i]) ++i;
        if (i != length || p[i] != '=') continue;
        p += length + 1;
        size_t n = 0;
        while (p[n] && n + 1 < capacity) out[n] = p[n], ++n;
        out[n] = 0;
        return p[n] ? 0 : n;
    }
    return 0;
}

// The temporary folder this run made, while it holds it: a handle on it
// (TemporaryPlusOne, above), on the folder it was made in, its name there,
// and the mount it is on.
static int TemporaryParent;
static const char* TemporaryName;
static unsigned long long TemporaryMount;

// Which mount the handle `fd` is on, and its inode in `*inode`: the
// kernel's id of the mount where the kernel tells one (Linux 5.8 and later;
// the top bit set), else its file system's.
static unsigned long long MountOf(int fd, unsigned long long* inode) {
    KernelStatx x;
    if (SystemCalls.statx_fn(fd, &x) == 0) {
        *inode = x.ino;
        return (x.mask & STATX_MOUNT_ID) && x.mount_id
                   ? x.mount_id | 1ull << 63
                   : static_cast<unsigned long long>(x.dev_major) << 32 | x.dev_minor;
    }
    // Before Linux 4.11.
    KernelStat st;
    if (SystemCalls.stat_fn(fd, "", &st, AT_EMPTY) != 0) return *inode = 0;
    *inode = st.ino;
    return st.dev;
}

// The folder it is made in must keep anybody else from renaming or
// removing what is made there: it is the receiver's or root's, and others
// may write to it only where the sticky bit holds them to their own (as in
// /tmp). On failure `out` names that folder.
size_t MakeTemporaryFolder(const char* name, char** environment, PathChar* out, size_t capacity) {
    size_t length = EnvironmentValue("TMPDIR", 6, environment, out, capacity);
    if (length == 0 || out[0] != '/') {
        const char TMP[] = "/tmp";
        for (length = 0; TMP[length]; ++length) out[length] = TMP[length];
    }
    const size_t base = length;
    out[base] = 0;
    const int parent = OpenRetrying(AT_CURRENT_DIRECTORY, out, OPEN_PATH | OPEN_DIRECTORY);
    const char* leaf = out + base + 1;
    out[length++] = '/';
    for (; *name && length + 16 < capacity; ++name) out[length++] = *name;
    out[length++] = '.';
    KernelStat st;
    int folder = NO_HANDLE;
    bool usable = parent != NO_HANDLE && Noted(SystemCalls.stat_fn(parent, "", &st, AT_EMPTY)) == 0;
    if (usable && !IsPrivate(st, true)) usable = false, LastError = ERROR_NOT_PRIVATE;
    // Letters nobody can guess, made anew where the name is taken.
    for (int attempt = 0; usable && attempt < 64; ++attempt) {
        unsigned char random[8];
        if (SystemCalls.random_fn(random, sizeof random) != sizeof random) {
            LastError = ERROR_IO;
            break;
        }
        for (size_t i = 0; i < sizeof random; ++i)
            out[length + i] = "abcdefghijklmnopqrstuvwxyz012345"[random[i] & 31];
        out[length + sizeof random] = 0;
        const long made = Noted(SystemCalls.mkdir_fn(parent, leaf, 0700));
        if (made == 0)
            folder = OpenRetrying(parent, leaf, OPEN_READ_ONLY | OPEN_DIRECTORY | OPEN_NO_FOLLOW);
        if (made != -ERROR_EXISTS) break;
    }
    if (folder == NO_HANDLE) {
        SystemCalls.close_fn(parent);
        out[base] = 0;
        return 0;
    }
    TemporaryPlusOne = folder + 1;
    TemporaryParent = parent;
    TemporaryName = leaf;
    unsigned long long inode;
    TemporaryMount = MountOf(folder, &inode);
    // From now on an interrupt removes it.
    CatchEndingSignals();
    return length + 8;
}

// The kernel's struct linux_dirent64: the name starts at byte 19.
static const size_t DIRENT_LENGTH = 16, DIRENT_NAME = 19;

// The folder `name` in `dir`, opened to read what it holds, never through a
// link, and only on the temporary folder's own mount: what is mounted in
// it stays as it is, as `rm --one-file-system` leaves it. Where the kernel
// tells no mount's id, a folder of the same file system bound onto it shows
// as one whose inode is not the one its folder lists (`listed`, when known).
static int OpenInside(int dir, const char* name, unsigned long long listed = 0) {
    const int fd = OpenRetrying(dir, name, OPEN_READ_ONLY | OPEN_DIRECTORY | OPEN_NO_FOLLOW);
    unsigned long long inode;
    if (fd == NO_HANDLE || (MountOf(fd, &inode) == TemporaryMount &&
                            (TemporaryMount >> 63 || !listed || inode == listed)))
        return fd;
    SystemCalls.close_fn(fd);
    return NO_HANDLE;
}

// The names of the folders from the temporary folder down to one in it,
// each with its terminator.
static char Inside[PATH_UNITS_MAX];

// The folder the first `length` bytes of Inside name, reached from `top`
// one component at a time; `top` itself for none.
static int OpenFromTop(int top, size_t length) {
    int dir = top;
    for (size_t at = 0; at < length && dir != NO_HANDLE; ++at) {
        const int next = OpenInside(dir, Inside + at);
        if (dir != top) SystemCalls.close_fn(dir);
        dir = next;
        while (Inside[at]) ++at;
    }
    return dir;
}

// Removes everything in the folder `top`, one folder at a time, each
// reached from `top` through the folders above it (never by a path from
// the root, never through a link). What cannot be removed stops the
// removal: it would be met again.
static bool EmptyFolder(int top) {
    alignas(8) static unsigned char Entries[32768];
    size_t length = 0;
    for (int dir = top, down;; dir = down) {
        // The folder is the receiver's: a mode the archive gave it that
        // keeps its entries from going is taken back first.
        SystemCalls.fchmod_fn(dir, 0700);
        SystemCalls.lseek_fn(dir, 0, 0);
        down = NO_HANDLE;
        long got = 0;
        while (down == NO_HANDLE &&
               (got = SystemCalls.getdents_fn(dir, Entries, sizeof Entries)) > 0) {
            for (long at = 0; at < got;) {
                const unsigned char* entry = Entries + at;
                const char* name = reinterpret_cast<const char*>(entry + DIRENT_NAME);
                unsigned short record;  // its length, in the machine's own byte order
                __builtin_memcpy(&record, entry + DIRENT_LENGTH, sizeof record);
                at += record;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (SystemCalls.unlink_fn(dir, name, 0) == 0 ||
                    SystemCalls.unlink_fn(dir, name, AT_REMOVE_DIRECTORY) == 0)
                    continue;
                // A folder that holds something is emptied first.
                size_t n = 0;
                while (name[n]) ++n;
                unsigned long long listed;
                __builtin_memcpy(&listed, entry, sizeof listed);  // its d_ino
                if (length + n + 1 < sizeof Inside) down = OpenInside(dir, name, listed);
                for (size_t i = 0; down != NO_HANDLE && i <= n; ++i) Inside[length++] = name[i];
                got = down == NO_HANDLE ? -1 : got;
                break;
            }
        }
        if (dir != top) SystemCalls.close_fn(dir);
        if (got < 0) return false;
        if (down != NO_HANDLE) continue;
        if (length == 0) return true;
        // It is empty, and goes from the folder above it, which is emptied on.
        size_t last = length - 1;
        while (last > 0 && Inside[last - 1]) --last;
        length = last;
        down = OpenFromTop(top, last);
        if (down == NO_HANDLE ||
            SystemCalls.unlink_fn(down, Inside + last, AT_REMOVE_DIRECTORY) != 0) {
            if (down != top) SystemCalls.close_fn(down);
            return false;
        }
    }
}

// Empties and removes the temporary folder this run holds, the folder
// itself by its name in the folder it was made in (where nobody else may
// replace it). Nothing interrupts it: a signal that comes meanwhile is
// taken afterwards.
static bool RemoveTemporaryFolder() {
    const int folder = TemporaryPlusOne - 1;
    if (folder < 0) return false;
    TemporaryPlusOne = 0;
    unsigned long long before = 0;
    SystemCalls.signal_mask_fn(MASK_BLOCK, &ENDING_SIGNALS, &before);
    const bool removed =
        EmptyFolder(folder) &&
        SystemCalls.unlink_fn(TemporaryParent, TemporaryName, AT_REMOVE_DIRECTORY) == 0;
    SystemCalls.close_fn(folder);
    SystemCalls.close_fn(TemporaryParent);
    SystemCalls.signal_mask_fn(MASK_SET, &before, nullptr);
    return removed;
}

bool RemoveFolder(PathChar*, size_t) { return RemoveTemporaryFolder(); }

void FinishRun(int) { FlushText(); }

// ---- the person: a terminal, never a window ----------------------------------

void MeetPerson(bool, bool) {}
bool ShowsWindow() { return false; }
bool AskInWindow(const WindowQuestion&, PathChar*, size_t) { return true; }
void NoteProgress(uint64_t, const char*) {}
const PathChar* InstallerDestination() { return ""; }

static bool IsTerminal(int fd) {
    unsigned char settings[64];
    return SystemCalls.ioctl_fn(fd, IOCTL_TERMINAL_GET, settings) == 0;
}

bool InputIsTerminal() { return IsTerminal(STANDARD_INPUT); }

bool TerminalSaysYes() {
    char a[8] = {};
    for (size_t n = 0;;) {
        char c;
        const long got = SystemCalls.read_fn(STANDARD_INPUT, &c, 1);
        if (got == -ERROR_INTERRUPTED) continue;
        if (got <= 0 || c == '\n') break;
        if (n < sizeof a - 1) a[n++] = c;
    }
    return IsYes(a);
}
