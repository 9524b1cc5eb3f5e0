// The Linux layer's setup command, and the temporary folder: whether a
// folder is the receiver's alone, starting the command with its words and
// signals, making the folder and removing it through handles.
#include "archive/format.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_layer.h"
#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"
#include "text/decimal.h"

using namespace linux_layer;

// "/proc/self/fd/N", the kernel's name for what the held command's handle
// N is open on, and the interpreter of a script that starts through it.
static char HeldNameRoom[32];
static char* HeldName;
static char FirstLine[257];
const char* linux_layer::Interpreter;
int linux_layer::InterpreterError;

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
    if (!SetupIsPrivate(start.held, start.name)) return false;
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
bool linux_layer::RemoveTemporaryFolder() {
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
