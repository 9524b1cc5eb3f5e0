#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

// Feeds the child's standard input until done, the reader has gone, or
// `stop` is set (the child exited while something else holds the pipe).
void WriteInput(int fd, const std::string& input, size_t piece, const std::atomic<bool>* stop) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t done = 0;
    while (done < input.size() && !*stop) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        size_t n = piece ? std::min(piece, input.size() - done) : input.size() - done;
        ssize_t w = write(fd, input.data() + done, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) break;  // the reader has gone
        done += static_cast<size_t>(w);
        if (piece) usleep(200);
    }
    close(fd);
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options) {
    int in[2], out[2], err[2];
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0,
          "pipe");
    signal(SIGPIPE, SIG_IGN);

    pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        if (options.close_input)
            close(0);
        else
            dup2(in[0], 0);
        dup2(out[1], 1);
        if (options.stderr_closed) {
            int gone[2];
            if (pipe(gone) != 0) _exit(124);
            close(gone[0]);
            dup2(gone[1], 2);
        } else {
            dup2(err[1], 2);
        }
        // The program starts with the signal dispositions a launcher gives.
        signal(SIGPIPE, SIG_DFL);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        for (auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
        if (options.fsize_limit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.fsize_limit),
                                   static_cast<rlim_t>(options.fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.user >= 0) {
            uid_t id = static_cast<uid_t>(options.user);
            if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::atomic<bool> stop_input{false};
    std::thread writer(WriteInput, in[1], std::cref(options.input), options.input_piece,
                       &stop_input);

    // Read until the child has exited, then take what is left in the pipes
    // without waiting for their end: helpers the child started may hold
    // them open far longer (wine's own service processes do).
    ProcessResult result;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    char buffer[65536];
    int wstatus = 0;
    bool exited = false;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        if (!exited) {
            if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
            pid_t w = waitpid(pid, &wstatus, WNOHANG);
            if (w == pid) {
                exited = true;
                for (auto& fd : fds)
                    if (fd.fd >= 0) fcntl(fd.fd, F_SETFL, O_NONBLOCK);
            }
        }
        int open_fds = 0;
        for (auto& fd : fds) open_fds += fd.fd >= 0;
        if (open_fds == 0) break;
        if (!exited && poll(fds, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0) continue;
            if (!exited && !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && (errno != EAGAIN || exited))) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    if (!exited) {
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    stop_input = true;
    writer.join();
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

static void ReadTreeInto(const std::string& root, const std::string& rel,
                         std::map<std::string, std::string>* tree) {
    DIR* dir = opendir((root + "/" + rel).c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        std::string full = root + "/" + path;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            (*tree)[path] = "<link>";
        } else if (S_ISFIFO(st.st_mode)) {
            (*tree)[path] = "<fifo>";
        } else if (S_ISDIR(st.st_mode)) {
            (*tree)[path] = "<dir>";
            ReadTreeInto(root, path, tree);
        } else {
            (*tree)[path] = ReadFileBytes(full);
        }
    }
    closedir(dir);
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    ReadTreeInto(root, "", &tree);
    return tree;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes, bool executable) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (executable) chmod(path.c_str(), 0755);
}

std::string MakeTempDir(const std::string& tag) {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/tinysfx-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    Check(mkdtemp(buf.data()) != nullptr, "mkdtemp");
    return buf.data();
}

void RemoveTree(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.size() < 6) return;
    std::error_code error;
    // Directories a test made read-only must open up before their content goes.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto it = fs::recursive_directory_iterator(path, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path, error);
}

std::string WindowsPath(const std::string& host_path) {
    std::string out = "Z:";
    for (char c : host_path) out += c == '/' ? '\\' : c;
    return out;
}

static std::vector<std::pair<std::string, std::string>> WineEnv() {
    return {{"WINEPREFIX", TINYSFX_WINEPREFIX},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

bool WineAvailable(std::string* why) {
    static int state = -1;
    static std::string reason;
    if (state < 0) {
        state = 0;
        if (getenv("TINYSFX_NO_WINE")) {
            reason = "TINYSFX_NO_WINE is set";
        } else if (access(TINYSFX_WINE, X_OK) != 0) {
            reason = "wine is not installed (apt-get install wine64)";
        } else if (access(TINYSFX_WINLAUNCH, R_OK) != 0) {
            reason = "the Windows test launcher was not built (mingw-w64 missing)";
        } else {
            state = 1;
        }
    }
    if (why) *why = reason;
    return state == 1;
}

ProcessResult RunUnderWine(const std::string& exe, const std::string& command_line,
                           const ProcessOptions& options) {
    ProcessOptions o = options;
    for (auto& kv : WineEnv()) o.env.push_back(kv);
    return RunProcess(TINYSFX_WINE, {"wine", TINYSFX_WINLAUNCH, WindowsPath(exe), command_line}, o);
}
