// What differs on s390x Linux: system call numbers, the instruction that
// makes a call, the flag bits that differ between architectures, and the
// kernel's own struct stat and struct statfs. s390x is big-endian: the
// kernel's structures are read as the machine's own, every field of an
// archive through the one little-endian codec (archive/format.h).
// Included by linux_calls.h only, which says what the LINUX_ macros mean.
// The oldest kernel: 2.6.39 (O_PATH).
#ifndef TINYSFX_LINUX_S390X_H
#define TINYSFX_LINUX_S390X_H

enum : long {
    NR_LSEEK = 19,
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
    NR_OPENAT = 288,
    NR_MKDIRAT = 289,
    NR_FSTATAT = 293,
    NR_UNLINKAT = 294,
    NR_SYMLINKAT = 297,
    NR_SPLICE = 306,
    NR_UTIMENSAT = 315,
    NR_COPY_FILE_RANGE = 375,
    NR_MMAP = 90,
    NR_MUNMAP = 91,
    NR_FCHDIR = 133,
    NR_GETEUID = 201,
    NR_GETEGID = 202,
    NR_FSTATFS = 100,
    NR_EXECVEAT = 354,
    NR_CLONE = 120,
    NR_WAIT4 = 114,
    NR_GETDENTS64 = 220,
    NR_READLINKAT = 298,
    NR_GETRANDOM = 349,
    NR_FUTEX = 238,
    NR_SCHED_GETAFFINITY = 240,
    NR_RT_SIGPROCMASK = 175,
    NR_RT_SIGTIMEDWAIT = 177,
    NR_KILL = 37,
    NR_STATX = 379,
};

enum : int { OPEN_DIRECTORY = 0200000, OPEN_NO_FOLLOW = 0400000, OPEN_LARGE_FILE = 0 };
enum : unsigned long { IOCTL_TERMINAL_GET = 0x5401 };  // TCGETS

#define LINUX_SIGNAL_RESTORER 1
// mmap's arguments are a block of six in memory; clone's stack comes
// before its flags.
#define LINUX_MMAP_BLOCK 1
#define LINUX_CLONE_STACK_FIRST 1
#define LINUX_OWN_STATFS 1

// Only the type and mode are read; the rest keeps the size right.
struct KernelStat {
    unsigned long dev, ino, nlink;
    unsigned int mode, uid, gid, pad;
    unsigned long rdev;
    long size;
    // access, modification and change times, each seconds and nanoseconds
    unsigned long times[6];
    unsigned long block_size, blocks;
    unsigned long unused[3];
};
static_assert(sizeof(KernelStat) == 144, "s390x struct stat");

// Its counts of blocks and files are 64 bits, the rest 32.
struct KernelStatfs {
    unsigned int type, block_size;
    unsigned long blocks, free_blocks, available_blocks, files, free_files;
    int fsid[2];
    unsigned int name_length, fragment_size, flags, spare[4];
};
static_assert(sizeof(KernelStatfs) == 88, "s390x struct statfs");

// r1 holds the number, r2 the first argument and then the result; the
// sixth goes in r7.
LINUX_CALL_IN_LINE long LinuxCallInline(long nr, long a = 0, long b = 0, long c = 0, long d = 0,
                                        long e = 0, long f = 0) {
    register long r1 __asm__("r1") = nr;
    register long r2 __asm__("r2") = a;
    register long r3 __asm__("r3") = b;
    register long r4 __asm__("r4") = c;
    register long r5 __asm__("r5") = d;
    register long r6 __asm__("r6") = e;
    register long r7 __asm__("r7") = f;
    __asm__ volatile("svc 0"
                     : "+r"(r2)
                     : "r"(r1), "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7)
                     : "cc", "memory");
    return r2;
}

#endif
