// What differs on aarch64 Linux: system call numbers (the generic table),
// the instruction that makes a call, the flag bits that differ between
// architectures, and the kernel's own struct stat. Included by
// linux_calls.h only, which says what the LINUX_ macros mean. The oldest
// kernel: 3.7, the first with aarch64.
#ifndef TINYSFX_LINUX_AARCH64_H
#define TINYSFX_LINUX_AARCH64_H

enum : long {
    NR_LSEEK = 62,
    NR_CHDIR = 49,
    NR_EXECVE = 221,
    NR_GETCWD = 17,
    NR_FCNTL = 25,
    NR_IOCTL = 29,
    NR_MKDIRAT = 34,
    NR_UNLINKAT = 35,
    NR_SYMLINKAT = 36,
    NR_FCHMOD = 52,
    NR_OPENAT = 56,
    NR_CLOSE = 57,
    NR_READ = 63,
    NR_WRITE = 64,
    NR_SPLICE = 76,
    NR_FSTATAT = 79,
    NR_UTIMENSAT = 88,
    NR_EXIT_GROUP = 94,
    NR_RT_SIGACTION = 134,
    NR_UMASK = 166,
    NR_COPY_FILE_RANGE = 285,
    NR_MMAP = 222,
    NR_MUNMAP = 215,
    NR_FCHDIR = 50,
    NR_GETEUID = 175,
    NR_GETEGID = 177,
    NR_FSTATFS = 44,
    NR_EXECVEAT = 281,
    NR_CLONE = 220,
    NR_WAIT4 = 260,
    NR_GETDENTS64 = 61,
    NR_READLINKAT = 78,
    NR_GETRANDOM = 278,
    NR_FUTEX = 98,
    NR_SCHED_GETAFFINITY = 123,
    NR_RT_SIGPROCMASK = 135,
    NR_RT_SIGTIMEDWAIT = 137,
    NR_KILL = 129,
    NR_STATX = 291,
};

enum : int { OPEN_DIRECTORY = 040000, OPEN_NO_FOLLOW = 0100000, OPEN_LARGE_FILE = 0 };
enum : unsigned long { IOCTL_TERMINAL_GET = 0x5401 };  // TCGETS

#define LINUX_SIGNAL_RESTORER 1

// Only the type and mode are read; the rest keeps the size right.
struct KernelStat {
    unsigned long dev, ino;
    unsigned int mode, nlink, uid, gid;
    unsigned long rdev, pad;
    long size;
    int block_size, pad2;
    long blocks;
    // access, modification and change times, each seconds and nanoseconds
    unsigned long times[6];
    unsigned int unused[2];
};
static_assert(sizeof(KernelStat) == 128, "aarch64 struct stat");

// x8 holds the number, x0 the first argument and then the result.
LINUX_CALL_IN_LINE long LinuxCallInline(long nr, long a = 0, long b = 0, long c = 0, long d = 0,
                                        long e = 0, long f = 0) {
    register long x8 __asm__("x8") = nr;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    register long x5 __asm__("x5") = f;
    __asm__ volatile("svc #0"
                     : "+r"(x0)
                     : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                     : "memory");
    return x0;
}

#endif
