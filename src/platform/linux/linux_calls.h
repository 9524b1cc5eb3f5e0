// The Linux system calls the extractor makes, straight to the kernel: no C
// library, so that the program runs on any Linux of its architecture, with
// any C library or none, and in an empty root. Each wrapper returns what the
// kernel returns: a result, or the negated error number (-ERROR_...).
//
// Only the platform layer and the start-up code include this. It includes
// no system header, so its names cannot collide with a C library's when the
// same layer is built into the unit tests.
#ifndef TINYSFX_LINUX_CALLS_H
#define TINYSFX_LINUX_CALLS_H

#include <stddef.h>
#include <stdint.h>

// Each architecture's header gives its call numbers, the flag bits that
// differ, the kernel's own struct stat (and struct statfs where it is not
// the common 64-bit one), the instruction that makes a call
// (LinuxCallInline, LINUX_CALL_IN_LINE: only the LinuxCall functions below
// hold it, so that every other place makes a plain call), and says which
// of the calls below take another form there:
//   LINUX_32BIT_CALLS      a 32-bit kernel interface: stat64, statfs64,
//                          _llseek, mmap2 and the 64-bit time calls
//   LINUX_OWN_STATFS       its own struct statfs (KernelStatfs)
//   LINUX_SIGNAL_RESTORER  1 where struct sigaction has a restorer field
//   LINUX_MMAP_BLOCK       mmap takes its six arguments in memory (s390x)
//   LINUX_CLONE_STACK_FIRST clone takes the stack before the flags (s390x)
#define LINUX_CALL_IN_LINE __attribute__((always_inline)) inline
#if defined(__x86_64__)
#include "platform/linux/linux_x86_64.h"
#elif defined(__aarch64__)
#include "platform/linux/linux_aarch64.h"
#elif defined(__riscv) && __riscv_xlen == 64
#include "platform/linux/linux_riscv64.h"
#elif defined(__arm__) && defined(__ARM_EABI__) && defined(__ARM_PCS_VFP)
#include "platform/linux/linux_armhf.h"
#elif defined(__i386__)
#include "platform/linux/linux_i686.h"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#include "platform/linux/linux_ppc64le.h"
#elif defined(__s390x__)
#include "platform/linux/linux_s390x.h"
#else
#error "no Linux system call wrappers for this architecture"
#endif

// A system call with 0 to 6 arguments, out of line: the instruction and
// the moves into the kernel's registers are written once for each count of
// arguments, not at each of the many places that make a call (on i686 some
// 1.2 KB). The number comes last, so that the arguments are already where
// the kernel takes them on most architectures. The arguments a call is not
// given are 0, as they were when the instruction stood in line. Not copied
// for constant arguments either (noclone), which would write it out again
// for each number.
#if defined(__clang__)
#define LINUX_CALL_OUT_OF_LINE __attribute__((noinline)) inline
#else
#define LINUX_CALL_OUT_OF_LINE __attribute__((noinline, noclone)) inline
#endif
LINUX_CALL_OUT_OF_LINE long LinuxCall0(long nr) { return LinuxCallInline(nr); }
LINUX_CALL_OUT_OF_LINE long LinuxCall1(long a, long nr) { return LinuxCallInline(nr, a); }
LINUX_CALL_OUT_OF_LINE long LinuxCall2(long a, long b, long nr) {
    return LinuxCallInline(nr, a, b);
}
LINUX_CALL_OUT_OF_LINE long LinuxCall3(long a, long b, long c, long nr) {
    return LinuxCallInline(nr, a, b, c);
}
LINUX_CALL_OUT_OF_LINE long LinuxCall4(long a, long b, long c, long d, long nr) {
    return LinuxCallInline(nr, a, b, c, d);
}
LINUX_CALL_OUT_OF_LINE long LinuxCall5(long a, long b, long c, long d, long e, long nr) {
    return LinuxCallInline(nr, a, b, c, d, e);
}
LINUX_CALL_OUT_OF_LINE long LinuxCall6(long a, long b, long c, long d, long e, long f, long nr) {
    return LinuxCallInline(nr, a, b, c, d, e, f);
}
LINUX_CALL_IN_LINE long LinuxCall(long nr) { return LinuxCall0(nr); }
LINUX_CALL_IN_LINE long LinuxCall(long nr, long a) { return LinuxCall1(a, nr); }
LINUX_CALL_IN_LINE long LinuxCall(long nr, long a, long b) { return LinuxCall2(a, b, nr); }
LINUX_CALL_IN_LINE long LinuxCall(long nr, long a, long b, long c) {
    return LinuxCall3(a, b, c, nr);
}
LINUX_CALL_IN_LINE long LinuxCall(long nr, long a, long b, long c, long d) {
    return LinuxCall4(a, b, c, d, nr);
}
LINUX_CALL_IN_LINE long LinuxCall(long nr, long a, long b, long c, long d, long e) {
    return LinuxCall5(a, b, c, d, e, nr);
}
LINUX_CALL_IN_LINE long LinuxCall(long nr, long a, long b, long c, long d, long e, long f) {
    return LinuxCall6(a, b, c, d, e, f, nr);
}

// Error numbers, the same on every architecture above.
enum : int {
    ERROR_INTERRUPTED = 4,
    ERROR_IO = 5,
    ERROR_BAD_HANDLE = 9,
    ERROR_EXISTS = 17,
    ERROR_NO_DEVICE = 19,
    ERROR_NOT_DIRECTORY = 20,
    ERROR_IS_DIRECTORY = 21,
    ERROR_TOO_MANY_WORDS = 7,     // E2BIG
    ERROR_NO_MEMORY_KERNEL = 12,  // ENOMEM
    ERROR_NOT_PERMITTED = 1,      // EPERM
    ERROR_NO_SUCH_FILE = 2,       // ENOENT
    ERROR_NAME_TOO_LONG = 36,     // ENAMETOOLONG
    ERROR_NO_SYSTEM_CALL = 38,    // ENOSYS
    ERROR_LOOP = 40,              // ELOOP: a symbolic link where none may be followed
    ERROR_CROSS_DEVICE = 18,      // EXDEV: out of the directory a walk began in
    ERROR_TOO_MANY_FILES = 24,    // EMFILE: the process's table of handles is full
    ERROR_BROKEN_PIPE = 32,       // EPIPE
    ERROR_OVERFLOW = 75,          // EOVERFLOW
};

enum : int {
    OPEN_READ_ONLY = 0,
    OPEN_WRITE_ONLY = 01,
    OPEN_READ_WRITE = 02,
    OPEN_CREATE = 0100,
    OPEN_EXCLUSIVE = 0200,
    OPEN_NO_TERMINAL = 0400,
    OPEN_NONBLOCK = 04000,
    OPEN_CLOSE_ON_EXEC = 02000000,
    OPEN_PATH = 010000000,
};

enum : int {
    AT_CURRENT_DIRECTORY = -100,
    AT_NO_FOLLOW = 0x100,         // of fstatat and utimensat
    AT_REMOVE_DIRECTORY = 0x200,  // of unlinkat
    AT_EMPTY = 0x1000,            // AT_EMPTY_PATH: fstatat on the handle itself
};

enum : unsigned {
    STAT_TYPE = 0170000,
    STAT_DIRECTORY = 0040000,
    STAT_REGULAR = 0100000,
    STAT_LINK = 0120000,
    STAT_CHARACTER_DEVICE = 0020000,
};

enum : int {
    FCNTL_GET_FLAGS = 1,  // F_GETFD
    FCNTL_SET_PIPE_SIZE = 1031,
    SPLICE_MOVE = 1,
    FCNTL_DUPLICATE = 1030,  // F_DUPFD_CLOEXEC
    SIGNAL_HANG_UP = 1,
    SIGNAL_INTERRUPT = 2,
    SIGNAL_QUIT = 3,
    SIGNAL_PIPE = 13,
    SIGNAL_TERMINATE = 15,
    SIGNAL_CHILD = 17,
    SIGNAL_FILE_SIZE = 25,      // SIGXFSZ
    SIGNAL_COUNT = 64,          // the kernel's _NSIG
    SIGNAL_FROM_KERNEL = 0x80,  // SI_KERNEL: a terminal's, sent to its whole foreground group
    MASK_BLOCK = 0,             // of rt_sigprocmask
    MASK_SET = 2,
    WAIT_NO_HANG = 1,   // WNOHANG
    MOUNT_NO_EXEC = 8,  // ST_NOEXEC in struct statfs's flags
};

// The kernel's struct sigaction, which rt_sigaction takes: its mask is 64
// bits on every architecture, in words of the machine's own size.
struct KernelSigaction {
    unsigned long handler;  // 1 is "ignore"
    unsigned long flags;
#if LINUX_SIGNAL_RESTORER
    unsigned long restorer;
#endif
    unsigned long mask[8 / sizeof(unsigned long)];
};
static const unsigned long SIGNAL_IGNORE = 1;
#define SIGNAL_BIT(signal) (1ul << ((signal)-1))

// An action for `handler` that blocks the signals `mask` (SIGNAL_BIT of each
// of them, all below 32) while it runs. A handler that never returns needs
// no way back, but x86_64 asks for one (SA_RESTORER, the handler itself).
inline KernelSigaction SignalAction(unsigned long handler, unsigned long mask) {
    KernelSigaction action = {};
    action.handler = handler;
#if LINUX_SIGNAL_RESTORER
    if (handler != SIGNAL_IGNORE) {
        action.flags = 0x04000000;  // SA_RESTORER
        action.restorer = handler;
    }
#endif
    action.mask[0] = mask;
    return action;
}

#if !LINUX_OWN_STATFS
// The kernel's struct statfs, the same on the 64-bit architectures but
// s390x.
struct KernelStatfs {
    long type, block_size;
    unsigned long blocks, free_blocks, available_blocks, files, free_files;
    int fsid[2];
    long name_length, fragment_size, flags, spare[4];
};
static_assert(sizeof(KernelStatfs) == 120, "struct statfs");
#endif

// The kernel's struct statx, the same on every architecture; only the
// mask and the mount's identity are read.
struct KernelStatx {
    unsigned mask, block_size;
    unsigned long long attributes;
    unsigned links, uid, gid;
    unsigned short mode, pad;
    unsigned long long ino, size, blocks, attributes_mask, times[8];
    unsigned rdev_major, rdev_minor, dev_major, dev_minor;
    unsigned long long mount_id, spare[13];
};
static_assert(sizeof(KernelStatx) == 256, "struct statx");
static const unsigned STATX_MOUNT_ID = 0x1000;  // Linux 5.8 and later fill it in

inline long SysRead(int fd, void* buffer, size_t count) {
    return LinuxCall(NR_READ, fd, reinterpret_cast<long>(buffer), static_cast<long>(count));
}
inline long SysWrite(int fd, const void* buffer, size_t count) {
    return LinuxCall(NR_WRITE, fd, reinterpret_cast<long>(buffer), static_cast<long>(count));
}
// Files of any size: a 32-bit kernel opens one past 2 GiB only when asked
// (O_LARGEFILE, which a 64-bit one implies).
inline long SysOpenAt(int dir, const char* path, int flags, unsigned mode) {
    return LinuxCall(NR_OPENAT, dir, reinterpret_cast<long>(path), flags | OPEN_LARGE_FILE, mode);
}
inline long SysClose(int fd) { return LinuxCall(NR_CLOSE, fd); }
inline long SysMkdirAt(int dir, const char* path, unsigned mode) {
    return LinuxCall(NR_MKDIRAT, dir, reinterpret_cast<long>(path), mode);
}
inline long SysUnlinkAt(int dir, const char* path, int flags) {
    return LinuxCall(NR_UNLINKAT, dir, reinterpret_cast<long>(path), flags);
}
// newfstatat, or fstatat64 on a 32-bit kernel, whose struct stat64 has
// 64-bit sizes and file numbers.
inline long SysFstatAt(int dir, const char* path, KernelStat* st, int flags) {
    return LinuxCall(NR_FSTATAT, dir, reinterpret_cast<long>(path), reinterpret_cast<long>(st),
                     flags);
}
// The length of the path with its terminator, or -ERROR_...
inline long SysGetcwd(char* buffer, size_t size) {
    return LinuxCall(NR_GETCWD, reinterpret_cast<long>(buffer), static_cast<long>(size));
}
inline long SysFcntl(int fd, int command, long argument) {
    return LinuxCall(NR_FCNTL, fd, command, argument);
}
inline long SysIoctl(int fd, unsigned long request, void* argument) {
    return LinuxCall(NR_IOCTL, fd, static_cast<long>(request), reinterpret_cast<long>(argument));
}
// Between the two files' current positions (null offsets).
inline long SysCopyFileRange(int in, int out, size_t count) {
    return LinuxCall(NR_COPY_FILE_RANGE, in, 0, out, 0, static_cast<long>(count), 0);
}
inline long SysSplice(int in, int out, size_t count, unsigned flags) {
    return LinuxCall(NR_SPLICE, in, 0, out, 0, static_cast<long>(count), flags);
}
inline long SysSigaction(int signal, const KernelSigaction* action, KernelSigaction* old) {
    return LinuxCall(NR_RT_SIGACTION, signal, reinterpret_cast<long>(action),
                     reinterpret_cast<long>(old), sizeof action->mask);
}
inline long SysUmask(unsigned mask) { return LinuxCall(NR_UMASK, mask); }
inline long SysFchmod(int fd, unsigned mode) { return LinuxCall(NR_FCHMOD, fd, mode); }
// The kernel's 64-bit struct timespec (struct __kernel_timespec): the
// struct timespec of every 64-bit architecture, and what a 32-bit one's
// time64 calls take, so that times past 2038 are set there too.
struct KernelTime {
    long long seconds;
    long long nanoseconds;
};
static const long TIME_OMIT = (1l << 30) - 2;  // UTIME_OMIT: leave this one
// utimensat: on the handle `dir` itself when `path` is null.
inline long SysSetTimes(int dir, const char* path, const KernelTime times[2], int flags) {
#if LINUX_32BIT_CALLS
    // utimensat_time64 (Linux 5.1); before it, utimensat with 32-bit
    // seconds, for times that fit.
    long result = LinuxCall(NR_UTIMENSAT_TIME64, dir, reinterpret_cast<long>(path),
                            reinterpret_cast<long>(times), flags);
    if (result != -ERROR_NO_SYSTEM_CALL) return result;
    long narrow[4];
    for (int i = 0; i < 2; ++i) {
        narrow[2 * i] = static_cast<long>(times[i].seconds);
        narrow[2 * i + 1] = static_cast<long>(times[i].nanoseconds);
        if (narrow[2 * i] != times[i].seconds) return -ERROR_OVERFLOW;
    }
    return LinuxCall(NR_UTIMENSAT, dir, reinterpret_cast<long>(path),
                     reinterpret_cast<long>(narrow), flags);
#else
    return LinuxCall(NR_UTIMENSAT, dir, reinterpret_cast<long>(path), reinterpret_cast<long>(times),
                     flags);
#endif
}
inline long SysSymlinkAt(const char* target, int dir, const char* path) {
    return LinuxCall(NR_SYMLINKAT, reinterpret_cast<long>(target), dir,
                     reinterpret_cast<long>(path));
}
// The new position, or -ERROR_...
inline int64_t SysLseek(int fd, int64_t offset, int whence) {
#if LINUX_32BIT_CALLS
    // _llseek: the offset in two halves, the position written back.
    int64_t position = 0;
    long result = LinuxCall(NR_LLSEEK, fd, static_cast<long>(static_cast<uint64_t>(offset) >> 32),
                            static_cast<long>(offset & 0xFFFFFFFF),
                            reinterpret_cast<long>(&position), whence);
    return result < 0 ? result : position;
#else
    return LinuxCall(NR_LSEEK, fd, offset, whence);
#endif
}
inline long SysChdir(const char* path) { return LinuxCall(NR_CHDIR, reinterpret_cast<long>(path)); }
inline long SysFchdir(int fd) { return LinuxCall(NR_FCHDIR, fd); }
inline long SysGeteuid() { return LinuxCall(NR_GETEUID); }
inline long SysGetegid() { return LinuxCall(NR_GETEGID); }
// Anonymous memory, read and write, private or shared with the children
// a fork makes; munmap gives it back. (A 32-bit kernel's mmap2 counts the
// offset in pages; it is 0 here.)
inline long SysMapMemory(size_t bytes, bool shared) {
    // MAP_PRIVATE or MAP_SHARED, | MAP_ANONYMOUS
    const long flags = 0x22 - shared;
#if LINUX_MMAP_BLOCK
    long arguments[6] = {0, static_cast<long>(bytes), 3, flags, -1, 0};
    return LinuxCall(NR_MMAP, reinterpret_cast<long>(arguments));
#else
    return LinuxCall(NR_MMAP, 0, static_cast<long>(bytes), 3 /* PROT_READ | PROT_WRITE */, flags,
                     -1, 0);
#endif
}
inline long SysUnmapMemory(void* memory, size_t bytes) {
    return LinuxCall(NR_MUNMAP, reinterpret_cast<long>(memory), static_cast<long>(bytes));
}
// The program open on `fd` itself (AT_EMPTY_PATH); returns only when it
// fails.
inline long SysExecveat(int fd, char* const* argv, char* const* envp) {
    return LinuxCall(NR_EXECVEAT, fd, reinterpret_cast<long>(""), reinterpret_cast<long>(argv),
                     reinterpret_cast<long>(envp), 0x1000);
}
// A child process, as fork() makes one (SIGCHLD when it ends): 0 in the
// child, its process id in the parent.
inline long SysFork() {
#if LINUX_CLONE_STACK_FIRST
    return LinuxCall(NR_CLONE, 0, 17);
#else
    return LinuxCall(NR_CLONE, 17);
#endif
}
// Waits for `pid` (with `options`, WNOHANG: only looks); its wait status
// in `*status`.
inline long SysWait(long pid, int* status, int options) {
    return LinuxCall(NR_WAIT4, pid, reinterpret_cast<long>(status), options, 0);
}
// The signal mask, as rt_sigprocmask changes it (MASK_...); a set is 64
// bits on every architecture.
inline long SysSignalMask(int how, const unsigned long long* set, unsigned long long* old) {
    return LinuxCall(NR_RT_SIGPROCMASK, how, reinterpret_cast<long>(set),
                     reinterpret_cast<long>(old), sizeof *set);
}
// Waits for one of the (blocked) signals in `set`: its number, its
// siginfo_t in `info`.
inline long SysSignalWait(const unsigned long long* set, int info[32]) {
    return LinuxCall(NR_RT_SIGTIMEDWAIT, reinterpret_cast<long>(set), reinterpret_cast<long>(info),
                     0, sizeof *set);
}
inline long SysKill(long pid, int signal) { return LinuxCall(NR_KILL, pid, signal); }
// statx of the handle `fd` itself (Linux 4.11 and later).
inline long SysStatx(int fd, KernelStatx* st) {
    return LinuxCall(NR_STATX, fd, reinterpret_cast<long>(""), AT_EMPTY | AT_NO_FOLLOW,
                     STATX_MOUNT_ID, reinterpret_cast<long>(st));
}
inline long SysGetdents(int fd, void* buffer, size_t count) {
    return LinuxCall(NR_GETDENTS64, fd, reinterpret_cast<long>(buffer), static_cast<long>(count));
}
inline long SysGetrandom(void* buffer, size_t count) {
    return LinuxCall(NR_GETRANDOM, reinterpret_cast<long>(buffer), static_cast<long>(count), 0);
}
inline long SysReadlink(const char* path, char* buffer, size_t size) {
    return LinuxCall(NR_READLINKAT, AT_CURRENT_DIRECTORY, reinterpret_cast<long>(path),
                     reinterpret_cast<long>(buffer), static_cast<long>(size));
}
// Returns only when it fails.
inline long SysExecve(const char* path, char* const* argv, char* const* envp) {
    return LinuxCall(NR_EXECVE, reinterpret_cast<long>(path), reinterpret_cast<long>(argv),
                     reinterpret_cast<long>(envp));
}
// fstatfs, or fstatfs64 on a 32-bit kernel, which takes the struct's size.
inline long SysFstatfs(int fd, KernelStatfs* fs) {
#if LINUX_32BIT_CALLS
    return LinuxCall(NR_FSTATFS64, fd, sizeof *fs, reinterpret_cast<long>(fs));
#else
    return LinuxCall(NR_FSTATFS, fd, reinterpret_cast<long>(fs));
#endif
}
// openat2 (the same number on every architecture) of `path` below `dir`,
// never through a symbolic link (ELOOP), a magic link, or out of `dir`
// (EXDEV).
static const long NR_OPENAT2 = 437;
inline long SysOpenBeneath(int dir, const char* path, int flags) {
    struct {
        unsigned long long flags, mode, resolve;
    } how = {static_cast<unsigned long long>(flags), 0, 0x08 | 0x04 | 0x02};
    return LinuxCall(NR_OPENAT2, dir, reinterpret_cast<long>(path), reinterpret_cast<long>(&how),
                     sizeof how);
}

[[noreturn]] inline void SysExitGroup(int status) {
    for (;;) LinuxCall(NR_EXIT_GROUP, status);
}

#endif
