// What differs on armhf Linux (ARMv7, EABI, hard float): system call
// numbers, the instruction that makes a call, the flag bits that differ
// between architectures, and the kernel's own struct stat64 and struct
// statfs64. A 32-bit kernel interface (LINUX_32BIT_CALLS): sizes and
// positions of files go through its 64-bit calls, times past 2038 through
// its time64 calls where the kernel has them. Included by linux_calls.h
// only, which says what the LINUX_ macros mean. The oldest kernel: 2.6.39
// (O_PATH); times past 2038 need 5.1.
#ifndef TINYSFX_LINUX_ARMHF_H
#define TINYSFX_LINUX_ARMHF_H

enum : long {
    NR_LLSEEK = 140,
    NR_CHDIR = 12,
    NR_EXECVE = 11,
    NR_READ = 3,
    NR_WRITE = 4,
    NR_CLOSE = 6,
    NR_RT_SIGACTION = 174,
    NR_IOCTL = 54,
    NR_FCNTL = 55,
    NR_FCHMOD = 94,
    NR_UMASK = 60,
    NR_GETCWD = 183,
    NR_EXIT_GROUP = 248,
    NR_OPENAT = 322,
    NR_MKDIRAT = 323,
    NR_FSTATAT = 327,  // fstatat64
    NR_UNLINKAT = 328,
    NR_SYMLINKAT = 331,
    NR_SPLICE = 340,
    NR_UTIMENSAT = 348,
    NR_UTIMENSAT_TIME64 = 412,
    NR_COPY_FILE_RANGE = 391,
    NR_MMAP = 192,  // mmap2
    NR_MUNMAP = 91,
    NR_FCHDIR = 133,
    NR_GETEUID = 201,  // geteuid32: 32-bit user ids
    NR_GETEGID = 202,
    NR_FSTATFS64 = 267,
    NR_EXECVEAT = 387,
    NR_CLONE = 120,
    NR_WAIT4 = 114,
    NR_GETDENTS64 = 217,
    NR_READLINKAT = 332,
    NR_GETRANDOM = 384,
    NR_FUTEX = 240,
    NR_SCHED_GETAFFINITY = 242,
    NR_RT_SIGPROCMASK = 175,
    NR_RT_SIGTIMEDWAIT = 177,
    NR_KILL = 37,
    NR_STATX = 397,
};

enum : int { OPEN_DIRECTORY = 040000, OPEN_NO_FOLLOW = 0100000, OPEN_LARGE_FILE = 0400000 };
enum : unsigned long { IOCTL_TERMINAL_GET = 0x5401 };  // TCGETS

#define LINUX_32BIT_CALLS 1
#define LINUX_SIGNAL_RESTORER 1
#define LINUX_OWN_STATFS 1

// struct stat64, its 64-bit fields 8-aligned as EABI aligns them. Only the
// type and mode are read; the rest keeps the size right.
struct KernelStat {
    unsigned long long dev;
    unsigned int pad, short_ino;
    unsigned int mode, nlink, uid, gid;
    unsigned long long rdev;
    unsigned int pad2[2];
    long long size;
    unsigned int block_size, pad3;
    unsigned long long blocks;
    // access, modification and change times, each seconds and nanoseconds
    unsigned long times[6];
    unsigned long long ino;
};
static_assert(sizeof(KernelStat) == 104, "armhf struct stat64");

// struct statfs64, which the kernel packs to 4-byte alignment.
struct __attribute__((packed, aligned(4))) KernelStatfs {
    unsigned int type, block_size;
    unsigned long long blocks, free_blocks, available_blocks, files, free_files;
    int fsid[2];
    unsigned int name_length, fragment_size, flags, spare[4];
};
static_assert(sizeof(KernelStatfs) == 84, "armhf struct statfs64");

// r7 holds the number, r0 the first argument and then the result.
LINUX_CALL_IN_LINE long LinuxCallInline(long nr, long a = 0, long b = 0, long c = 0, long d = 0,
                                        long e = 0, long f = 0) {
    register long r7 __asm__("r7") = nr;
    register long r0 __asm__("r0") = a;
    register long r1 __asm__("r1") = b;
    register long r2 __asm__("r2") = c;
    register long r3 __asm__("r3") = d;
    register long r4 __asm__("r4") = e;
    register long r5 __asm__("r5") = f;
    __asm__ volatile("svc #0"
                     : "+r"(r0)
                     : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
                     : "memory");
    return r0;
}

#endif
