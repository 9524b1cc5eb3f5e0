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
    SysOpenAt,    SysRead,        SysWrite,         SysClose,   SysMkdirAt,   SysUnlinkAt,
    SysFstatAt,   SysGetcwd,      SysCopyFileRange, SplicePipe, SysFchmod,    SysSetTimes,
    SysSymlinkAt, SysFcntl,       SysIoctl,         SysUmask,   SysSigaction, SysLseek,
    SysChdir,     SysExecve,      SysExecveat,      SysFchdir,  SysGeteuid,   SysGetegid,
    SysMapMemory, SysUnmapMemory, SysFstatfs,       SysFork,    SysWait,      SysGetdents,
    SysGetrandom, SysReadlink};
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

void* TakeMemory(size_t bytes) {
    long memory = SystemCalls.map_fn(bytes);
    if (memory < 0 && memory > -4096) {
        LastError = ERROR_NO_MEMORY;
        return nullptr;
    }
    return reinterpret_cast<void*>(memory);
}

void ReleaseMemory(void* memory, size_t bytes) {
    if (memory) SystemCalls.unmap_fn(memory, bytes);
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

// Keeps the shallowest `keep` held handles and the path up to them.
static void DropHeld(size_t keep) {
    HeldDepth -= HeldCount - keep;
    while (HeldCount > keep) SystemCalls.close_fn(HeldHandle[--HeldCount]);
    HeldLength = keep ? HeldEnd[keep - 1] : 0;
    if (keep == 0) HeldDepth = 0;
}

void UseDestination(const PathChar* base, size_t length) {
    DropHeld(0);
    if (DestinationPlusOne > 0) SystemCalls.close_fn(DestinationPlusOne - 1);
    DestinationPlusOne = OpenRetrying(AT_CURRENT_DIRECTORY, base, OPEN_PATH | OPEN_DIRECTORY) + 1;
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

// The handle on the directory the `length` bytes at `relative` name below
// the destination, reached without following a link: from the deepest held
// directory the path shares, or from the destination. NO_HANDLE when a
// component cannot be opened as a directory, with ERROR_LINK_IN_PATH when
// it is a symbolic link.
static int WalkDirectories(const char* relative, size_t length) {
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
        if (HeldCount == HELD_MAX) {
            // The shallowest goes; a later walk that needs it starts again
            // from the destination.
            SystemCalls.close_fn(HeldHandle[0]);
            for (size_t i = 1; i < HELD_MAX; ++i) {
                HeldHandle[i - 1] = HeldHandle[i];
                HeldEnd[i - 1] = HeldEnd[i];
            }
            --HeldCount;
        }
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
static int WritingDir;
static const char* WritingName;

// Whatever stands at the name (a file, a hard link to one elsewhere, a
// device, a FIFO, a symbolic link, a running program) is removed and a new
// file created exclusively, so nothing is ever written through it. A
// directory stays, and the entry fails. A private file is the receiver's
// alone until its attributes say otherwise.
FileHandle CreateOutputFile(const PathChar* path, bool private_file) {
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return NO_HANDLE;
    if (trailing || name[0] == 0) {
        LastError = ERROR_IS_DIRECTORY;
        return NO_HANDLE;
    }
    const int flags = OPEN_WRITE_ONLY | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_NO_FOLLOW;
    const unsigned mode = private_file ? 0600 : 0666;
    for (bool again = true;; again = false) {
        long fd;
        do fd = SystemCalls.open_fn(dir, name, flags | OPEN_CLOSE_ON_EXEC, mode);
        while (fd == -ERROR_INTERRUPTED);
        if (Noted(fd) >= 0) {
            WritingDir = dir;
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
    long fd;
    do fd = SystemCalls.open_fn(dir, name, OPEN_READ_ONLY | OPEN_NO_FOLLOW | OPEN_NONBLOCK, 0);
    while (fd == -ERROR_INTERRUPTED);
    if (Noted(fd) < 0) fd = NO_HANDLE;
    FileIdentity held;
    if (fd != NO_HANDLE && IdentifyHandle(static_cast<int>(fd), &held) &&
        held.volume == made.volume && held.index == made.index)
        return static_cast<int>(fd);
    if (fd != NO_HANDLE) SystemCalls.close_fn(static_cast<int>(fd));
    LastError = ERROR_NOT_MADE;
    return NO_HANDLE;
}

size_t ReadSome(FileHandle handle, void* buffer, size_t count) {
    FlushText();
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

bool CloseOutputFile(FileHandle output, bool keep) {
    WritingPlusOne = 0;
    KernelStat made;
    const bool known = SystemCalls.stat_fn(output, "", &made, AT_EMPTY) == 0;
    keep = CloseFile(output) && keep;
    if (!keep && known) RemoveMade(made);
    return keep;
}

static void (*TellInterrupted)(bool removed);

// Never returns, so it needs no way back (the restorer the kernel asks for
// is never used).
static void OnInterrupt(int signal) {
    KernelStat made;
    const bool removed = WritingPlusOne != 0 &&
                         SystemCalls.stat_fn(WritingPlusOne - 1, "", &made, AT_EMPTY) == 0 &&
                         RemoveMade(made);
    TellInterrupted(removed);
    FlushText();
    SysExitGroup(128 + signal);
}

void CatchInterrupts(void (*tell)(bool removed)) {
    TellInterrupted = tell;
    const unsigned long handler = reinterpret_cast<unsigned long>(OnInterrupt);
    // Each of them waits while one is being handled.
    KernelSigaction action = {
        handler, SIGNAL_RESTORER, handler,
        SIGNAL_BIT(SIGNAL_HANG_UP) | SIGNAL_BIT(SIGNAL_INTERRUPT) | SIGNAL_BIT(SIGNAL_TERMINATE)};
    const int signals[] = {SIGNAL_HANG_UP, SIGNAL_INTERRUPT, SIGNAL_TERMINATE};
    for (int signal : signals) SystemCalls.sigaction_fn(signal, &action, nullptr);
}

bool DestinationRoom(uint64_t* bytes, uint64_t* entries) {
    KernelStatfs fs;
    if (SystemCalls.statfs_fn(DestinationPlusOne - 1, &fs) != 0) return false;
    *bytes = fs.available_blocks *
             static_cast<unsigned long>(fs.fragment_size ? fs.fragment_size : fs.block_size);
    // A file system without a count of them (tmpfs mounted so, btrfs) has
    // no limit.
    *entries = fs.files ? fs.free_files : ~uint64_t{0};
    return true;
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
bool MakeEntryDirectory(const PathChar* path, FileIdentity* made) {
    *made = FileIdentity();
    const char* name;
    bool trailing;
    int dir = WalkToParent(path, &name, &trailing);
    if (dir == NO_HANDLE) return false;
    if (name[0] == 0) return true;  // the destination itself
    long result = Noted(SystemCalls.mkdir_fn(dir, name, 0777));
    if (result != 0) {
        KernelStat st;
        if (result != -ERROR_EXISTS || SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW) != 0)
            return false;
        if (IsDirectoryMode(st.mode)) return true;
        if ((st.mode & STAT_TYPE) != STAT_LINK || Noted(SystemCalls.unlink_fn(dir, name, 0)) != 0 ||
            Noted(SystemCalls.mkdir_fn(dir, name, 0777)) != 0)
            return false;
    }
    IdentifyAt(dir, name, made);
    return true;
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
    KernelStat st;
    if (name[0] == 0 || Noted(SystemCalls.stat_fn(dir, name, &st, AT_NO_FOLLOW)) != 0) return false;
    if ((st.mode & STAT_TYPE) != kind) {
        LastError = directory ? ERROR_NOT_DIRECTORY : ERROR_IS_DIRECTORY;
        return false;
    }
    FileIdentity identity;
    Identify(st, &identity);
    if (!made(identity)) {
        LastError = ERROR_NOT_MADE;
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

// Each text follows its error number's byte; the list ends with a zero.
static const char ERROR_WORDS[] ELEMENT_ALIGNED =
    "\001operation not permitted\0\002no such file or directory\0\005input/output error\0"
    "\023a device, not a file\0\015permission denied\0\021something else stands there\0"
    "\024a file stands where a directory should\0\025a directory stands there\0"
    "\033file too large\0\034no space left on the device\0\036read-only file system\0"
    "\044name too long\0\050too many symbolic links\0\172disk quota exceeded\0"
    "\177a symbolic link stands in its path\0\007too many words\0"
    "\010not a program this system can start\0\176this run did not make it\0"
    "\175it, or a folder on its way, is another user's or others may write to it\0"
    "\014not enough memory\0\032the file is in use\0";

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

// Whether what `st` describes is the receiver's (or root's) and nobody
// else can write to it: not the group's, unless that is the receiver's own,
// and not the world's.
static bool IsPrivate(const KernelStat& st) {
    const long user = SystemCalls.geteuid_fn();
    return (st.uid == static_cast<unsigned>(user) || st.uid == 0) && !(st.mode & 0002) &&
           (!(st.mode & 0020) || st.gid == static_cast<unsigned>(SystemCalls.getegid_fn()));
}

// Whether the destination and every directory below it down to the one
// that holds `path`, and the file `held`, are private (IsPrivate).
static bool SetupIsPrivate(FileHandle held, const char* path) {
    KernelStat st;
    bool ok = Noted(SystemCalls.stat_fn(held, "", &st, AT_EMPTY)) == 0 && IsPrivate(st) &&
              Noted(SystemCalls.stat_fn(DestinationPlusOne - 1, "", &st, AT_EMPTY)) == 0 &&
              IsPrivate(st);
    const char* relative = path + DestinationLength;
    size_t length = 0;
    while (relative[length]) ++length;
    while (length > 0 && relative[length - 1] != '/') --length;
    static char Component[PATH_UNITS_MAX];
    int dir = DestinationPlusOne - 1;
    size_t at = 0, start;
    for (size_t n; ok && (n = NextComponent(relative, length, &at, &start)) != 0;) {
        for (size_t i = 0; i < n; ++i) Component[i] = relative[start + i];
        Component[n] = 0;
        int next = OpenRetrying(dir, Component, OPEN_PATH | OPEN_DIRECTORY | OPEN_NO_FOLLOW);
        if (dir != DestinationPlusOne - 1) SystemCalls.close_fn(dir);
        if (next == NO_HANDLE) return false;
        dir = next;
        ok = Noted(SystemCalls.stat_fn(dir, "", &st, AT_EMPTY)) == 0 && IsPrivate(st);
    }
    if (dir != DestinationPlusOne - 1) SystemCalls.close_fn(dir);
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

bool RunSetupCommand(const SetupStart& start, int* status) {
    // The words, the command's own first, then a null.
    static const size_t MOST_WORDS = 4096;
    static char* Words[MOST_WORDS + 1];
    static char* Environment[MOST_WORDS + 3];
    if (start.count + start.extra_count > MOST_WORDS) {
        LastError = ERROR_TOO_MANY_WORDS;
        return false;
    }
    size_t n = 0;
    for (size_t i = 0; i < start.count; ++i) Words[n++] = const_cast<char*>(start.words[i]);
    for (size_t i = 0; i < start.extra_count; ++i) Words[n++] = start.extra[i];
    Words[n] = nullptr;
    // The receiver's environment, and where the program was started from
    // and what it is, so that relative paths the receiver passes work.
    static char Caller[PATH_UNITS_MAX + 20], Program[PATH_UNITS_MAX + 20], Folder[PATH_UNITS_MAX];
    static const char CALLER_DIR[] ELEMENT_ALIGNED = "TINYSFX_CALLER_DIR",
                                   PROGRAM[] ELEMENT_ALIGNED = "TINYSFX_PROGRAM";
    n = 0;
    for (char** entry = start.environment; entry && *entry && n < MOST_WORDS; ++entry)
        if (!IsVariable(*entry, CALLER_DIR) && !IsVariable(*entry, PROGRAM))
            Environment[n++] = *entry;
    if (SystemCalls.getcwd_fn(Folder, sizeof Folder) > 0)
        Environment[n++] = Variable(Caller, CALLER_DIR, Folder);
    Environment[n++] = Variable(Program, PROGRAM, start.program);
    Environment[n] = nullptr;
    if (!SetupIsPrivate(start.held, start.path)) return false;
    FlushText();
    long child = start.wait ? SystemCalls.fork_fn() : 0;
    if (child == 0) {
        // In the destination this run made its entries in, whatever its
        // path leads to now; the very file this run wrote, through the
        // handle kept since: no name is looked up again. Kernels before 3.19
        // have no execveat: the same open file is reached through /proc
        // there.
        long result = SystemCalls.fchdir_fn(DestinationPlusOne - 1);
        if (result == 0) result = SystemCalls.execveat_fn(start.held, Words, Environment);
        if (result == -ERROR_NO_SYSTEM_CALL) {
            char own[32] = "/proc/self/fd/";
            size_t at = 14;
            char digits[12];
            size_t d = 0;
            for (unsigned v = static_cast<unsigned>(start.held); d == 0 || v != 0; v /= 10)
                digits[d++] = static_cast<char>('0' + v % 10);
            while (d > 0) own[at++] = digits[--d];
            own[at] = 0;
            result = SystemCalls.execve_fn(own, Words, Environment);
        }
        if (start.wait) SysExitGroup(127);  // the child that could not start it
        Noted(result);
        return false;
    }
    if (Noted(child) < 0) return false;
    int wait_status = 0;
    while (SystemCalls.wait_fn(child, &wait_status) == -ERROR_INTERRUPTED) {
    }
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

size_t MakeTemporaryFolder(const char* name, char** environment, PathChar* out, size_t capacity) {
    size_t length = EnvironmentValue("TMPDIR", 6, environment, out, capacity);
    if (length == 0 || out[0] != '/') {
        const char TMP[] = "/tmp";
        for (length = 0; TMP[length]; ++length) out[length] = TMP[length];
    }
    out[length++] = '/';
    for (; *name && length + 16 < capacity; ++name) out[length++] = *name;
    out[length++] = '.';
    // Letters nobody can guess, made anew where the name is taken.
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned char random[8];
        if (SystemCalls.random_fn(random, sizeof random) != sizeof random) {
            LastError = ERROR_IO;
            return 0;
        }
        for (size_t i = 0; i < sizeof random; ++i)
            out[length + i] = "abcdefghijklmnopqrstuvwxyz012345"[random[i] & 31];
        out[length + sizeof random] = 0;
        long result = Noted(SystemCalls.mkdir_fn(AT_CURRENT_DIRECTORY, out, 0700));
        if (result == 0) return length + sizeof random;
        if (result != -ERROR_EXISTS) return 0;
    }
    return 0;
}

// The kernel's struct linux_dirent64: the name starts at byte 19.
static const size_t DIRENT_LENGTH = 16, DIRENT_NAME = 19;

bool RemoveFolder(PathChar* path, size_t length) {
    const size_t root = length;
    static unsigned char Entries[32768];
    for (;;) {
        // Empties the folder at `path`, or goes down into a folder in it.
        // The folder is the receiver's: a mode the archive gave it that
        // keeps its entries from going is taken back first.
        int fd = OpenRetrying(AT_CURRENT_DIRECTORY, path,
                              OPEN_READ_ONLY | OPEN_DIRECTORY | OPEN_NO_FOLLOW);
        if (fd == NO_HANDLE) return false;
        SystemCalls.fchmod_fn(fd, 0700);
        bool down = false, stuck = false;
        for (long got;
             !down && !stuck && (got = SystemCalls.getdents_fn(fd, Entries, sizeof Entries)) > 0;) {
            for (long at = 0; at < got;) {
                const char* name = reinterpret_cast<const char*>(Entries + at + DIRENT_NAME);
                at += Entries[at + DIRENT_LENGTH] | (Entries[at + DIRENT_LENGTH + 1] << 8);
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                if (SystemCalls.unlink_fn(fd, name, 0) == 0 ||
                    SystemCalls.unlink_fn(fd, name, 0x200 /* AT_REMOVEDIR */) == 0)
                    continue;
                // A folder that holds something: emptied first, from its
                // own path.
                size_t n = 0;
                while (name[n]) ++n;
                stuck = length + 1 + n >= PATH_UNITS_MAX;
                if (stuck) break;
                path[length++] = '/';
                for (size_t i = 0; i <= n; ++i) path[length + i] = name[i];
                length += n;
                down = true;
                break;
            }
        }
        SystemCalls.close_fn(fd);
        if (stuck) return false;
        if (down) continue;
        // What cannot be emptied stops the removal: it would be met again.
        if (Noted(SystemCalls.unlink_fn(AT_CURRENT_DIRECTORY, path, 0x200)) != 0) return false;
        if (length == root) return true;
        while (path[--length] != '/') {
        }
        path[length] = 0;
    }
}

void FinishRun(int) { FlushText(); }

// ---- the person: a terminal, never a window ---------------------------------------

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
