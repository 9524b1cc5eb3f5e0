// The platform layer on POSIX systems.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_syscalls.h"

static int OpenPath(int dir, const char* path, int flags, mode_t mode) {
    return openat(dir, path, flags, mode);
}
static ssize_t CopyRange(int in, int out, size_t count) {
    return copy_file_range(in, nullptr, out, nullptr, count, 0);
}
static ssize_t SplicePipe(int in, int out, size_t count) {
    return splice(in, nullptr, out, nullptr, count, SPLICE_F_MOVE);
}

const PosixSyscalls REAL_SYSTEM_CALLS = {OpenPath, read,    write,  close,     mkdirat,
                                         unlinkat, fstatat, getcwd, CopyRange, SplicePipe};
PosixSyscalls SystemCalls = REAL_SYSTEM_CALLS;

// A launcher that stops reading standard error must not end the run: the
// files matter more than the listing. A file size limit makes a write fail
// (status 3, and on with the next entry) instead of killing the process.
static mode_t Umask;

void PrepareProcess() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Read by setting it, then put back.
    Umask = umask(0);
    umask(Umask);
}

// A pipe's default 64 KiB makes the writer and the extractor take turns
// for every 64 KiB; a larger one lets them run side by side. Nothing
// happens when standard input is not a pipe.
FileHandle OpenStandardInput() {
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
    return STDIN_FILENO;
}

static int OpenRetrying(int dir, const char* path, int flags) {
    int fd;
    do fd = SystemCalls.open_fn(dir, path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? NO_HANDLE : fd;
}

// A character device (/dev/zero, a terminal) is no archive: it may never
// end, and the scan would wait for a signature for ever.
FileHandle OpenSourceFile(const PathChar* path) {
    int fd = OpenRetrying(AT_FDCWD, path, O_RDONLY);
    struct stat st;
    if (fd >= 0 && SystemCalls.stat_fn(fd, "", &st, AT_EMPTY_PATH) == 0 && S_ISCHR(st.st_mode)) {
        SystemCalls.close_fn(fd);
        return NO_HANDLE;
    }
    return fd;
}

// A handle on the destination, and the length of its full path: what lies
// below it is created relative to the handle, which spares the system the
// walk down the destination's path for every entry.
static int DestinationHandle = -1;
static const char* DestinationBase;
static size_t DestinationLength;

void UseDestination(const PathChar* base, size_t length) {
    if (DestinationHandle >= 0) SystemCalls.close_fn(DestinationHandle);
    DestinationHandle = OpenRetrying(AT_FDCWD, base, O_PATH | O_DIRECTORY);
    DestinationBase = base;
    DestinationLength = length;
}

// The directory to resolve `*path` against: the destination's handle, with
// `*path` moved past the destination's own path, when the path lies below it
// and names something in it; otherwise the current directory.
static int RelativeToDestination(const char** path) {
    const char* p = *path;
    if (DestinationHandle < 0) return AT_FDCWD;
    for (size_t i = 0; i < DestinationLength; ++i)
        if (p[i] != DestinationBase[i]) return AT_FDCWD;
    if (p[DestinationLength] == 0) return AT_FDCWD;
    *path = p + DestinationLength;
    return DestinationHandle;
}

// Whatever stands at the name (a file, a hard link to one elsewhere, a
// device, a FIFO, a symbolic link, a running program) is removed and a new
// file created exclusively, so nothing is ever written through it. A
// directory stays, and the entry fails.
FileHandle CreateOutputFile(const PathChar* path) {
    int dir = RelativeToDestination(&path);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    FileHandle fd = OpenRetrying(dir, path, flags);
    if (fd != NO_HANDLE || errno != EEXIST) return fd;
    if (SystemCalls.unlink_fn(dir, path, 0) != 0) return NO_HANDLE;
    return OpenRetrying(dir, path, flags);
}

size_t ReadSome(FileHandle handle, void* buffer, size_t count) {
    FlushListing();
    ssize_t n;
    do n = SystemCalls.read_fn(handle, buffer, count);
    while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

enum MoveMethod { MOVE_UNTRIED = 0, MOVE_COPY_RANGE, MOVE_SPLICE, MOVE_NONE };

// A regular file source goes through copy_file_range (in-kernel, or shared
// extents on file systems that have them), a pipe through splice. The first
// that works is kept for the run; a failure of either (an unsuitable source,
// a full disk, a file size limit) hands the rest to read and write, which
// tell what went wrong.
int64_t MoveFileData(FileHandle source, FileHandle output, uint64_t count, int* method) {
    FlushListing();
    size_t piece = count < (1u << 30) ? static_cast<size_t>(count) : (1u << 30);
    while (*method != MOVE_NONE) {
        bool copy = *method != MOVE_SPLICE;
        ssize_t n = copy ? SystemCalls.copy_range_fn(source, output, piece)
                         : SystemCalls.splice_fn(source, output, piece);
        if (n >= 0) {
            *method = copy ? MOVE_COPY_RANGE : MOVE_SPLICE;
            return n;
        }
        if (errno == EINTR) continue;
        *method = *method == MOVE_UNTRIED ? MOVE_SPLICE : MOVE_NONE;
    }
    return -1;
}

bool WriteAll(FileHandle handle, const void* buffer, size_t count) {
    const char* data = static_cast<const char*>(buffer);
    while (count != 0) {
        ssize_t n = SystemCalls.write_fn(handle, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool CloseFile(FileHandle handle) { return SystemCalls.close_fn(handle) == 0 || errno == EINTR; }

// The destination's chain follows symbolic links: the user put them there.
bool MakeDirectory(const PathChar* path) {
    if (SystemCalls.mkdir_fn(AT_FDCWD, path, 0777) == 0) return true;
    struct stat st;
    return errno == EEXIST && SystemCalls.stat_fn(AT_FDCWD, path, &st, 0) == 0 &&
           S_ISDIR(st.st_mode);
}

// A symbolic link at a directory entry's own name is replaced by the
// directory, never followed; anything else that is not a directory stays.
bool MakeEntryDirectory(const PathChar* path) {
    int dir = RelativeToDestination(&path);
    if (SystemCalls.mkdir_fn(dir, path, 0777) == 0) return true;
    struct stat st;
    if (errno != EEXIST || SystemCalls.stat_fn(dir, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) return true;
    return S_ISLNK(st.st_mode) && SystemCalls.unlink_fn(dir, path, 0) == 0 &&
           SystemCalls.mkdir_fn(dir, path, 0777) == 0;
}

// Modes as tar applies them for a user who is not root: the archive's
// permission bits less the umask, whoever runs it, so a program shipped for
// others never makes files more open than the user allows.
bool ApplyAttributes(const PathChar* path, uint32_t mode, int64_t seconds, uint32_t nanoseconds) {
    int dir = RelativeToDestination(&path);
    int fd = OpenRetrying(dir, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd == NO_HANDLE) return false;
    struct stat st;
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    bool ok = fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == (mode & S_IFMT) &&
              fchmod(fd, mode & 0777 & ~Umask) == 0 && futimens(fd, times) == 0;
    SystemCalls.close_fn(fd);
    return ok;
}

bool MakeSymbolicLink(const char* target, PathChar* path) {
    int dir = RelativeToDestination(const_cast<const char**>(&path));
    // Down to the link's own directory without following a link: one the
    // archive made could lead anywhere its target allows, and a '..' in
    // this link's target would climb from there.
    int parent = dir;
    for (char* p = path; *p; ++p) {
        if (*p != '/') continue;
        if (p == path) {  // an empty component
            ++path;
            continue;
        }
        *p = 0;
        int next = OpenRetrying(parent, path, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        *p = '/';
        if (parent != dir) SystemCalls.close_fn(parent);
        if (next == NO_HANDLE) return false;
        parent = next;
        path = p + 1;
        p = path - 1;
    }
    static char LinkTarget[65536];
    size_t i = 0;
    for (; target[i] && i + 1 < sizeof LinkTarget; ++i)
        LinkTarget[i] = target[i] == '\\' ? '/' : target[i];
    LinkTarget[i] = 0;
    bool ok = symlinkat(LinkTarget, parent, path) == 0;
    if (!ok && errno == EEXIST) {
        struct stat st;
        ok = SystemCalls.stat_fn(parent, path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             !S_ISDIR(st.st_mode) && SystemCalls.unlink_fn(parent, path, 0) == 0 &&
             symlinkat(LinkTarget, parent, path) == 0;
    }
    if (parent != dir) SystemCalls.close_fn(parent);
    return ok;
}

size_t NormalizeAbsolutePath(char* path) {
    // `out` is the length kept so far; it always begins with the root '/'.
    size_t out = 1;
    const char* p = path + 1;
    while (*p) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        size_t length = static_cast<size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            while (out > 1 && path[out - 1] != '/') --out;
            if (out > 1) --out;  // the separator before the dropped component
            continue;
        }
        if (out > 1) path[out++] = '/';
        for (size_t i = 0; i < length; ++i) path[out++] = start[i];
    }
    path[out] = 0;
    return out;
}

size_t FullPathName(const PathChar* path, PathChar* out, size_t capacity) {
    if (path[0] == 0 || capacity < 2) return 0;
    size_t length = 0;
    if (path[0] != '/') {
        if (!SystemCalls.getcwd_fn(out, capacity)) return 0;
        while (out[length]) ++length;
        out[length++] = '/';
    }
    for (const char* p = path; *p; ++p) {
        if (length + 1 >= capacity) return 0;
        out[length++] = *p;
    }
    out[length] = 0;
    return NormalizeAbsolutePath(out);
}

// Names are used as bytes; the archive's backslash separators become '/'.
bool DecodeEntryName(const char* name, PathChar* out, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) {
        char c = name[i];
        out[i] = c == '\\' ? '/' : c;
        if (c == 0) return true;
    }
    return false;
}

// Listing lines gather here and go out in one write before the extractor
// next waits for input (or moves data), and at the end: a launcher sees each
// line as soon as its entry is done, without a system call per entry.
static char ListingBuffer[65536];
static size_t ListingLength;

static void WriteStandardError(const char* text, size_t length) {
    while (length != 0) {
        ssize_t n = SystemCalls.write_fn(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // no one to tell
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void FlushListing() {
    WriteStandardError(ListingBuffer, ListingLength);
    ListingLength = 0;
}

static void AppendListing(const char* text, size_t length) {
    if (ListingLength + length > sizeof ListingBuffer) FlushListing();
    if (length > sizeof ListingBuffer) return WriteStandardError(text, length);
    for (size_t i = 0; i < length; ++i) ListingBuffer[ListingLength++] = text[i];
}

// "T:<name>:size\n", the size as a signed decimal.
void WriteListingLine(char type, const char* name, uint64_t size) {
    char head[3] = {type, ':', '<'};
    AppendListing(head, sizeof head);
    size_t name_length = 0;
    while (name[name_length]) ++name_length;
    AppendListing(name, name_length);
    char tail[24];
    size_t at = sizeof tail;
    tail[--at] = '\n';
    int64_t value = static_cast<int64_t>(size);
    uint64_t magnitude = value < 0 ? 0 - size : size;
    do tail[--at] = static_cast<char>('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    if (value < 0) tail[--at] = '-';
    tail[--at] = ':';
    tail[--at] = '>';
    AppendListing(tail + at, sizeof tail - at);
}
