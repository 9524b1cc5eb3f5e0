// What differs on ppc64le Linux: system call numbers, the instruction that
// makes a call and how it reports a failure, the flag bits that differ
// between architectures, and the kernel's own struct stat. Included by
// linux_calls.h only, which says what the LINUX_ macros mean. The oldest
// kernel: 3.13, the first to run little-endian ppc64 programs.
#ifndef TINYSFX_LINUX_PPC64LE_H
#define TINYSFX_LINUX_PPC64LE_H

enum : long {
    NR_LSEEK = 19,
    NR_CHDIR = 12,
    NR_EXECVE = 11,
    NR_READ = 3,
    NR_WRITE = 4,
    NR_CLOSE = 6,
    NR_RT_SIGACTION = 173,
    NR_IOCTL = 54,
    NR_FCNTL = 55,
    NR_FCHMOD = 94,
    NR_UMASK = 60,
    NR_GETCWD = 182,
    NR_EXIT_GROUP = 234,
    NR_OPENAT = 286,
    NR_MKDIRAT = 287,
    NR_FSTATAT = 291,
    NR_UNLINKAT = 292,
    NR_SYMLINKAT = 295,
    NR_SPLICE = 283,
    NR_UTIMENSAT = 304,
    NR_COPY_FILE_RANGE = 379,
    NR_MMAP = 90,
    NR_MUNMAP = 91,
    NR_FCHDIR = 133,
    NR_GETEUID = 49,
    NR_GETEGID = 50,
    NR_FSTATFS = 100,
    NR_EXECVEAT = 362,
    NR_CLONE = 120,
    NR_WAIT4 = 114,
    NR_GETDENTS64 = 202,
    NR_READLINKAT = 296,
    NR_GETRANDOM = 359,
    NR_FUTEX = 221,
    NR_SCHED_GETAFFINITY = 223,
    NR_RT_SIGPROCMASK = 174,
    NR_RT_SIGTIMEDWAIT = 176,
    NR_KILL = 37,
    NR_STATX = 383,
};

enum : int { OPEN_DIRECTORY = 040000, OPEN_NO_FOLLOW = 0100000, OPEN_LARGE_FILE = 0 };
// TCGETS: the size of the kernel's struct termios (44 bytes) is in it.
enum : unsigned long { IOCTL_TERMINAL_GET = 0x402C7413 };

#define LINUX_SIGNAL_RESTORER 1

// The same layout as x86_64's. Only the type and mode are read; the rest
// keeps the size right.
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
static_assert(sizeof(KernelStat) == 144, "ppc64le struct stat");

// r0 holds the number, r3 the first argument and then the result. A failure
// sets the summary overflow bit of cr0 and leaves the positive error number
// in r3, which is negated here as the other architectures return it. The
// kernel may change r0, r4 to r12, ctr, xer and cr0, cr1, cr5 to cr7.
LINUX_CALL_IN_LINE long LinuxCallInline(long nr, long a = 0, long b = 0, long c = 0, long d = 0,
                                        long e = 0, long f = 0) {
    register long r0 __asm__("r0") = nr;
    register long r3 __asm__("r3") = a;
    register long r4 __asm__("r4") = b;
    register long r5 __asm__("r5") = c;
    register long r6 __asm__("r6") = d;
    register long r7 __asm__("r7") = e;
    register long r8 __asm__("r8") = f;
    __asm__ volatile(
        "sc\n\t"
        "bns+ 1f\n\t"
        "neg 3, 3\n"
        "1:"
        : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8)
        :
        : "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "cr1", "cr5", "cr6", "cr7", "memory");
    return r3;
}

#endif
