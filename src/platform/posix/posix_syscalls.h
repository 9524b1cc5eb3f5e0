// The system calls of the POSIX layer go through this table, so that tests
// can put their own in (an in-memory stream read in small pieces, a failed
// or short write at the N-th call, ...) and exercise the real code above.
#ifndef TINYSFX_POSIX_SYSCALLS_H
#define TINYSFX_POSIX_SYSCALLS_H

#include <stddef.h>
#include <sys/types.h>

struct stat;

struct PosixSyscalls {
    // openat and mkdirat: `dir` is AT_FDCWD or a handle on a directory
    int (*open_fn)(int dir, const char* path, int flags, mode_t mode);
    ssize_t (*read_fn)(int fd, void* buffer, size_t count);
    ssize_t (*write_fn)(int fd, const void* buffer, size_t count);
    int (*close_fn)(int fd);
    int (*mkdir_fn)(int dir, const char* path, mode_t mode);
    // unlinkat and fstatat
    int (*unlink_fn)(int dir, const char* path, int flags);
    int (*stat_fn)(int dir, const char* path, struct stat* st, int flags);
    char* (*getcwd_fn)(char* buffer, size_t size);
    // copy_file_range and splice between the fds' current positions
    ssize_t (*copy_range_fn)(int in, int out, size_t count);
    ssize_t (*splice_fn)(int in, int out, size_t count);
};

extern PosixSyscalls SystemCalls;
// The real ones, for restoring the table.
extern const PosixSyscalls REAL_SYSTEM_CALLS;

// Lexically normalises an absolute path in place: repeated separators, '.'
// and '..' components go, as does a trailing separator (but for the root).
// Returns the new length.
size_t NormalizeAbsolutePath(char* path);

#endif
