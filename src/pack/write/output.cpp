#include "pack/write/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/input/names.h"

namespace tinysfx {
namespace {

const size_t kBufferSize = 1 << 20;

// The temporary file the signal handler removes; one output per process.
char g_temp_path[4096];
volatile sig_atomic_t g_have_temp = 0;

void RemoveTempAndDie(int signal_number) {
    if (g_have_temp) unlink(g_temp_path);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Blocks the cleanup signals while the temporary file's name changes hands.
class SignalBlock {
  public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

  private:
    sigset_t old_;
};

// The directory `path` goes into, as the user would name it; empty for the
// current one.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    std::string directory = path.substr(0, slash + 1);
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory;
}

// Follows the symbolic links at `*path`, as the kernel would (40 at most),
// to a name that is not a link, and stats what is there.
bool FollowLinks(std::string* path, struct stat* st, bool* exists, std::string* error) {
    for (int hops = 0; hops <= 40; ++hops) {
        if (lstat(path->c_str(), st) != 0) {
            *exists = false;
            if (errno == ENOENT) return true;
            // Said plainly: something on the way is a file.
            const std::string directory = DirectoryOf(*path);
            *error = errno == ENOTDIR && !directory.empty()
                         ? Printable(directory) + " is not a directory"
                         : strerror(errno);
            return false;
        }
        *exists = true;
        if (!S_ISLNK(st->st_mode)) return true;
        std::string target(st->st_size > 0 ? (size_t)st->st_size + 1 : 4096, '\0');
        ssize_t n = readlink(path->c_str(), target.data(), target.size());
        if (n < 0 || (size_t)n >= target.size()) {
            *error = std::string("cannot read the symbolic link: ") +
                     strerror(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        target.resize((size_t)n);
        size_t slash = path->rfind('/');
        if (target[0] == '/' || slash == std::string::npos) {
            *path = target;
        } else {
            *path = path->substr(0, slash + 1) + target;
        }
    }
    *error = strerror(ELOOP);
    return false;
}

}  // namespace

void InstallCleanupHandlers() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old_action;
        if (sigaction(signal_number, nullptr, &old_action) == 0 &&
            old_action.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = RemoveTempAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

OutputFile::OutputFile() : buffer_(kBufferSize) {}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path) {
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        direct_ = true;
    } else {
        struct stat st;
        bool exists;
        if (!FollowLinks(&path_, &st, &exists, &error_)) return false;
        // Where a link led elsewhere, messages name the file written.
        const std::string via = path_ == path ? "" : " (" + Printable(path_) + ")";
        if (exists && S_ISDIR(st.st_mode)) {
            error_ = "it is a directory" + via;
            return false;
        }
        if (exists && !S_ISREG(st.st_mode)) {
            fd_ = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) {
                error_ = std::string("cannot open it") + via + ": " + strerror(errno);
                return false;
            }
            direct_ = true;
        } else if (!OpenTemporary(via)) {
            return false;
        }
    }
    return true;
}

bool OutputFile::OpenTemporary(const std::string& via) {
    size_t slash = path_.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string pattern = directory + "." + base + ".XXXXXX";
    if (pattern.size() >= sizeof g_temp_path) {
        error_ = "the path is too long" + via;
        return false;
    }
    SignalBlock block;
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) {
        const int error = errno;
        // The common slip, a directory that is not there, named plainly.
        const std::string folder = DirectoryOf(path_);
        if (error == ENOENT && !folder.empty()) {
            error_ = "the directory " + Printable(folder) + " does not exist" + via;
        } else if (error == ENOTDIR && !folder.empty()) {
            error_ = Printable(folder) + " is not a directory" + via;
        } else {
            error_ = "cannot create a file beside it" + via + ": " + strerror(error);
        }
        return false;
    }
    temp_path_ = pattern;
    memcpy(g_temp_path, pattern.c_str(), pattern.size() + 1);
    g_have_temp = 1;
    return true;
}

bool OutputFile::WriteAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = std::string("cannot write: ") + strerror(errno);
            return false;
        }
        p += n;
        size -= (size_t)n;
        written_ += (uint64_t)n;
    }
    return true;
}

bool OutputFile::Flush() {
    if (used_ == 0) return true;
    size_t n = used_;
    used_ = 0;
    return WriteAll(buffer_.data(), n);
}

bool OutputFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    Account(data, size);
    if (observer_) observer_(data, size);
    if (used_ + size > buffer_.size()) {
        if (!Flush()) return false;
        if (size >= buffer_.size()) return WriteAll(data, size);
    }
    memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return true;
}

CopyResult OutputFile::CopyFrom(int fd, uint64_t size,
                                const std::function<void(uint64_t)>& progress) {
    uint64_t done = 0;
    // The last read asks for one byte more than is left, where the buffer
    // has room: a regular file that gives it has grown, and one that gives
    // less has ended, which spares a read to find the end.
    bool end_seen = false;
    while (done < size) {
        if (used_ == buffer_.size() && !Flush()) return CopyResult::kWriteError;
        size_t room = buffer_.size() - used_;
        size_t want = (size_t)std::min<uint64_t>(room, size - done);
        bool last = want == size - done && want < room;
        ssize_t n = read(fd, buffer_.data() + used_, last ? want + 1 : want);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = strerror(errno);
            return CopyResult::kReadError;
        }
        if (n == 0) return CopyResult::kShrank;
        if ((size_t)n > want) return CopyResult::kGrew;
        end_seen = last && (size_t)n == want;
        Account(buffer_.data() + used_, (size_t)n);
        if (observer_) observer_(buffer_.data() + used_, (size_t)n);
        used_ += (size_t)n;
        done += (uint64_t)n;
        progress((uint64_t)n);
    }
    if (end_seen) return CopyResult::kOk;
    char extra;
    for (;;) {
        ssize_t n = read(fd, &extra, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = strerror(errno);
            return CopyResult::kReadError;
        }
        return n == 0 ? CopyResult::kOk : CopyResult::kGrew;
    }
}

bool OutputFile::Overwrite(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0 || direct_ || offset + size > bytes_written()) return false;
    if (!Flush()) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd_, p, size, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = std::string("cannot write: ") + strerror(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        offset += (uint64_t)n;
        size -= (size_t)n;
    }
    return true;
}

bool OutputFile::Commit(mode_t mode) {
    if (fd_ < 0) return false;
    if (!Flush()) return false;
    if (direct_) {
        if (fd_ == STDOUT_FILENO) return true;
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) {
            error_ = std::string("cannot write: ") + strerror(errno);
            return false;
        }
        return true;
    }
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, mode & ~mask) != 0) {
        error_ = std::string("cannot set its mode: ") + strerror(errno);
        return false;
    }
    if (close(fd_) != 0) {
        fd_ = -1;
        error_ = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    fd_ = -1;
    SignalBlock block;
    if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error_ = std::string("cannot rename the finished file into place: ") + strerror(errno);
        return false;
    }
    temp_path_.clear();
    g_have_temp = 0;
    return true;
}

void OutputFile::Abandon() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
    fd_ = -1;
    if (!temp_path_.empty()) {
        SignalBlock block;
        unlink(temp_path_.c_str());
        temp_path_.clear();
        g_have_temp = 0;
    }
}

}  // namespace tinysfx
