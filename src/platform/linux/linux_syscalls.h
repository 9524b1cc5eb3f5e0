// Every system call of the Linux layer goes through this table, so that
// tests can put their own in (an in-memory stream read in small pieces, a
// failed or short write, mode or time at the N-th call, ...) and exercise
// the real code above.
// Each returns as the kernel does: a result, or a negated error number (the
// extractor has no C library, hence no errno).
#ifndef TINYSFX_LINUX_SYSCALLS_H
#define TINYSFX_LINUX_SYSCALLS_H

#include <stddef.h>
#include <stdint.h>

struct KernelStat;       // the kernel's struct stat (linux_calls.h)
struct KernelTime;       // its struct timespec
struct KernelSigaction;  // its struct sigaction
struct KernelStatfs;     // its struct statfs
struct KernelStatx;      // its struct statx

struct LinuxSyscalls {
    // openat and mkdirat: `dir` is AT_FDCWD or a handle on a directory
    long (*open_fn)(int dir, const char* path, int flags, unsigned mode);
    long (*read_fn)(int fd, void* buffer, size_t count);
    long (*write_fn)(int fd, const void* buffer, size_t count);
    long (*close_fn)(int fd);
    long (*mkdir_fn)(int dir, const char* path, unsigned mode);
    // unlinkat and fstatat
    long (*unlink_fn)(int dir, const char* path, int flags);
    long (*stat_fn)(int dir, const char* path, KernelStat* st, int flags);
    // the length of the path with its terminator
    long (*getcwd_fn)(char* buffer, size_t size);
    // copy_file_range and splice between the fds' current positions
    long (*copy_range_fn)(int in, int out, size_t count);
    long (*splice_fn)(int in, int out, size_t count);
    long (*fchmod_fn)(int fd, unsigned mode);
    // utimensat: on `dir` itself when `path` is null
    long (*set_times_fn)(int dir, const char* path, const KernelTime times[2], int flags);
    long (*symlink_fn)(const char* target, int dir, const char* path);
    long (*fcntl_fn)(int fd, int command, long argument);
    long (*ioctl_fn)(int fd, unsigned long request, void* argument);
    long (*umask_fn)(unsigned mask);
    long (*sigaction_fn)(int signal, const KernelSigaction* action, KernelSigaction* old);
    int64_t (*lseek_fn)(int fd, int64_t offset, int whence);
    long (*chdir_fn)(const char* path);
    long (*execve_fn)(const char* path, char* const* argv, char* const* envp);
    long (*execveat_fn)(int fd, char* const* argv, char* const* envp);
    long (*fchdir_fn)(int fd);
    long (*geteuid_fn)();
    long (*getegid_fn)();
    // mmap of anonymous memory (private, or shared with children), and munmap
    long (*map_fn)(size_t bytes, bool shared);
    long (*unmap_fn)(void* memory, size_t bytes);
    long (*statfs_fn)(int fd, KernelStatfs* fs);
    long (*fork_fn)();
    long (*wait_fn)(long pid, int* status, int options);
    long (*getdents_fn)(int fd, void* buffer, size_t count);
    long (*random_fn)(void* buffer, size_t count);
    long (*readlink_fn)(const char* path, char* buffer, size_t size);
    // rt_sigprocmask and rt_sigtimedwait on one word of signals
    long (*signal_mask_fn)(int how, const unsigned long long* set, unsigned long long* old);
    long (*signal_wait_fn)(const unsigned long long* set, int info[32]);
    long (*kill_fn)(long pid, int signal);
    long (*statx_fn)(int fd, KernelStatx* st);
    // openat2 with RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and
    // RESOLVE_NO_MAGICLINKS (Linux 5.6): -ERROR_NO_SYSTEM_CALL before it
    long (*open_beneath_fn)(int dir, const char* path, int flags);
};

extern LinuxSyscalls SystemCalls;
// The real ones, for restoring the table.
extern const LinuxSyscalls REAL_SYSTEM_CALLS;

// Lexically normalises an absolute path in place: repeated separators, '.'
// and '..' components go, as does a trailing separator (but for the root).
// Returns the new length.
size_t NormalizeAbsolutePath(char* path);

// Whether group `gid` is the receiver's own (a user-private group), as
// /etc/passwd and /etc/group tell: the receiver (the effective user) is in
// it, no other user is listed as its member and none has it as primary
// group. False when either file cannot be read, or names users elsewhere
// ('+' and '-' lines).
bool GroupIsTheReceiversAlone(unsigned long gid);

#endif
