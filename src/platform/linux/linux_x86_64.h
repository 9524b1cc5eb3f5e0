// What differs on x86_64 Linux: system call numbers, the instruction that
// makes a call, the flag bits that differ between architectures, and the
// kernel's own struct stat. Included by linux_calls.h only, which says what
// the LINUX_ macros mean. The oldest kernel: 2.6.39 (O_PATH).
#ifndef TINYSFX_LINUX_X86_64_H
#define TINYSFX_LINUX_X86_64_H

enum : long {
    NR_LSEEK = 8,
    NR_CHDIR = 80,
    NR_EXECVE = 59,
    NR_READ = 0,
    NR_WRITE = 1,
    NR_CLOSE = 3,
    NR_RT_SIGACTION = 13,
    NR_IOCTL = 16,
    NR_FCNTL = 72,
    NR_FCHMOD = 91,
    NR_UMASK = 95,
    NR_GETCWD = 79,
    NR_EXIT_GROUP = 231,
    NR_OPENAT = 257,
    NR_MKDIRAT = 258,
    NR_FSTATAT = 262,
    NR_UNLINKAT = 263,
    NR_SYMLINKAT = 266,
    NR_SPLICE = 275,
    NR_UTIMENSAT = 280,
    NR_COPY_FILE_RANGE = 326,
    NR_MMAP = 9,
    NR_MUNMAP = 11,
    NR_FCHDIR = 81,
    NR_GETEUID = 107,
    NR_GETEGID = 108,
    NR_FSTATFS = 138,
    NR_EXECVEAT = 322,
    NR_CLONE = 56,
    NR_WAIT4 = 61,
    NR_GETDENTS64 = 217,
    NR_READLINKAT = 267,
    NR_GETRANDOM = 318,
    NR_FUTEX = 202,
    NR_SCHED_GETAFFINITY = 204,
    NR_RT_SIGPROCMASK = 14,
    NR_RT_SIGTIMEDWAIT = 128,
    NR_KILL = 62,
    NR_STATX = 332,
};

enum : int { OPEN_DIRECTORY = 0200000, OPEN_NO_FOLLOW = 0400000, OPEN_LARGE_FILE = 0 };
enum : unsigned long { IOCTL_TERMINAL_GET = 0x5401 };  // TCGETS

#define LINUX_SIGNAL_RESTORER 1

// Only the type and mode are read; the rest keeps the size right.
struct KernelStat {
    unsigned long dev, ino, nlink;
    unsigned int mode, uid, gid, pad;
    unsigned long rdev;
    long size;
    unsigned long block_size, blocks;
    // access, modification and change times, each seconds and nanoseconds
    unsigned long times[6];
    unsigned long unused[3];
};
static_assert(sizeof(KernelStat) == 144, "x86_64 struct stat");

// rax holds the number and the result; the kernel overwrites rcx and r11.
LINUX_CALL_IN_LINE long LinuxCallInline(long nr, long a = 0, long b = 0, long c = 0, long d = 0,
                                        long e = 0, long f = 0) {
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
}

#endif
