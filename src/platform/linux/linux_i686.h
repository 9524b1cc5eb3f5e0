// What differs on i686 Linux: system call numbers, the instruction that
// makes a call, the flag bits that differ between architectures, and the
// kernel's own struct stat64 and struct statfs64. A 32-bit kernel interface
// (LINUX_32BIT_CALLS): sizes and positions of files go through its 64-bit
// calls, times past 2038 through its time64 calls where the kernel has them.
// Included by linux_calls.h only, which says what the LINUX_ macros mean.
// The oldest kernel: 2.6.39 (O_PATH); times past 2038 need 5.1.
#ifndef TINYSFX_LINUX_I686_H
#define TINYSFX_LINUX_I686_H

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
    NR_EXIT_GROUP = 252,
    NR_OPENAT = 295,
    NR_MKDIRAT = 296,
    NR_FSTATAT = 300,  // fstatat64
    NR_UNLINKAT = 301,
    NR_SYMLINKAT = 304,
    NR_SPLICE = 313,
    NR_UTIMENSAT = 320,
    NR_UTIMENSAT_TIME64 = 412,
    NR_COPY_FILE_RANGE = 377,
    NR_MMAP = 192,  // mmap2
    NR_MUNMAP = 91,
    NR_FCHDIR = 133,
    NR_GETEUID = 201,  // geteuid32: 32-bit user ids
    NR_GETEGID = 202,
    NR_FSTATFS64 = 269,
    NR_EXECVEAT = 358,
    NR_CLONE = 120,
    NR_WAIT4 = 114,
    NR_GETDENTS64 = 220,
    NR_READLINKAT = 305,
    NR_GETRANDOM = 355,
    NR_FUTEX = 240,
    NR_SCHED_GETAFFINITY = 242,
    NR_RT_SIGPROCMASK = 175,
    NR_RT_SIGTIMEDWAIT = 177,
    NR_KILL = 37,
    NR_STATX = 383,
};

enum : int { OPEN_DIRECTORY = 0200000, OPEN_NO_FOLLOW = 0400000, OPEN_LARGE_FILE = 0100000 };
enum : unsigned long { IOCTL_TERMINAL_GET = 0x5401 };  // TCGETS

#define LINUX_32BIT_CALLS 1
#define LINUX_SIGNAL_RESTORER 1
#define LINUX_OWN_STATFS 1

// struct stat64, 64-bit fields 4-aligned as i386 aligns them. Only the
// type and mode are read; the rest keeps the size right.
struct KernelStat {
    unsigned long long dev;
    unsigned int pad, short_ino;
    unsigned int mode, nlink, uid, gid;
    unsigned long long rdev;
    unsigned int pad2;
    long long size;
    unsigned int block_size;
    unsigned long long blocks;
    // access, modification and change times, each seconds and nanoseconds
    unsigned long times[6];
    unsigned long long ino;
};
static_assert(sizeof(KernelStat) == 96, "i686 struct stat64");

// struct statfs64.
struct KernelStatfs {
    unsigned int type, block_size;
    unsigned long long blocks, free_blocks, available_blocks, files, free_files;
    int fsid[2];
    unsigned int name_length, fragment_size, flags, spare[4];
};
static_assert(sizeof(KernelStatfs) == 84, "i686 struct statfs64");

// eax holds the number and the result; ebx, ecx, edx, esi and edi the
// arguments (the program is not position-independent: ebx is free).
LINUX_CALL_IN_LINE long LinuxCallInline(long nr, long a = 0, long b = 0, long c = 0, long d = 0,
                                        long e = 0) {
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
                     : "memory");
    return result;
}

// The sixth argument goes in ebp, which may be the frame pointer and so
// cannot be named as an operand: `f` is pushed while the stack is where the
// compiler left it (wherever `f` is, register or memory), ebp saved below
// it and loaded from it, and both taken off again after the call.
LINUX_CALL_IN_LINE long LinuxCallInline(long nr, long a, long b, long c, long d, long e, long f) {
    long result;
    __asm__ volatile(
        "pushl %[f]\n\t"
        "pushl %%ebp\n\t"
        "movl 4(%%esp), %%ebp\n\t"
        "int $0x80\n\t"
        "popl %%ebp\n\t"
        "addl $4, %%esp"
        : "=a"(result)
        : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e), [f] "g"(f)
        : "memory");
    return result;
}

#endif
