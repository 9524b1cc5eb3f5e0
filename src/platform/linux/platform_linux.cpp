// The platform layer on Linux. It calls the kernel directly (linux_calls.h),
// in the extractor, which has no C library, and in the tests alike.
#include "archive/format.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_layer.h"
#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"
#include "text/decimal.h"

using namespace linux_layer;

const LinuxSyscalls REAL_SYSTEM_CALLS = TINYSFX_KERNEL_CALLS;
#if __STDC_HOSTED__
LinuxSyscalls SystemCalls = REAL_SYSTEM_CALLS;
#endif

static unsigned Umask;
int linux_layer::LastError;

// Keeps the error of a failed call (a negated error number) for LastSystemError.
long linux_layer::Noted(long result) {
    if (result < 0) LastError = static_cast<int>(-result);
    return result;
}

int LastSystemError() { return LastError; }

// The signals that end a run (SIGQUIT only while a command runs), and of
// them those the program was started with ignored (nohup's SIGHUP, a
// shell's background job's SIGINT and SIGQUIT): those it leaves ignored,
// for itself and for the setup command.
unsigned long long linux_layer::IgnoredAtStart;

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

int linux_layer::OpenRetrying(int dir, const char* path, int flags) {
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

void* linux_layer::Map(size_t bytes, bool shared) {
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

// A handle on the destination: what lies below it is reached from the
// handle. One more than the handle, so that "none" is 0 and costs the stub
// no data.
int linux_layer::DestinationPlusOne;

// The directories the last walk went through, below the destination: their
// path (each component followed by '/'), and handles on the deepest of them,
// kept for the next walk, which goes on from the deepest one its own path
// shares. An entry's walk then opens only the components it does not share
// with the one before, so that names deep below the destination cost time in
// proportion to their length, not to its square.
static char HeldPath[PATH_UNITS_MAX];
static size_t HeldLength;       // bytes of HeldPath
size_t linux_layer::HeldDepth;  // components of HeldPath
int linux_layer::HeldHandle[HELD_MAX];
static size_t HeldEnd[HELD_MAX];  // HeldPath's length up to each held component
size_t linux_layer::HeldCount;    // the handles on HeldPath's last HeldCount components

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

int linux_layer::TemporaryPlusOne;

// While the run holds a temporary folder it made, that folder is the
// destination, whatever its path leads to now.
void UseDestination(PathChar* base, size_t) {
    DropHeld(0);
    DropParent();
    if (DestinationPlusOne > 0) SystemCalls.close_fn(DestinationPlusOne - 1);
    const long fd = TemporaryPlusOne
                        ? SystemCalls.fcntl_fn(TemporaryPlusOne - 1, FCNTL_DUPLICATE, 0)
                        : OpenRetrying(AT_CURRENT_DIRECTORY, base, OPEN_PATH | OPEN_DIRECTORY);
    DestinationPlusOne = fd < 0 ? 0 : static_cast<int>(fd) + 1;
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
bool linux_layer::EachFolderHeld;
static const size_t WHOLE_PATH_MAX = 4096;  // PATH_MAX, its terminator included
static char ParentPath[PATH_UNITS_MAX];
static size_t ParentLength;
static int ParentPlusOne;

void linux_layer::DropParent() {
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

// The handle on the directory that holds what `relative` (a name below the
// destination) names, reached from the destination one component at a time
// without following a link; `*name` is set to the last component. Trailing
// separators and '.' components are passed over; `*trailing` tells whether
// there were any. NO_HANDLE when a component cannot be opened as a
// directory, with ERROR_LINK_IN_PATH when it is a symbolic link. The handle
// belongs to the walk: callers do not close it.
int linux_layer::WalkToParent(const char* relative, const char** name, bool* trailing) {
    if (DestinationPlusOne <= 0) return NO_HANDLE;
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
void linux_layer::CatchEndingSignals() {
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
