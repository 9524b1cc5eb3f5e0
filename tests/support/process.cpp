#include "process.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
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
#include <iostream>
#include <ostream>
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
        if (!options.root.empty()) {
            if (geteuid() != 0 && unshare(CLONE_NEWUSER) != 0) _exit(124);
            if (chroot(options.root.c_str()) != 0 || chdir("/") != 0) _exit(124);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        for (auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
        if (options.standard_closed) {
            close(0);
            close(1);
            close(2);
        }
        if (options.fsize_limit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.fsize_limit),
                                   static_cast<rlim_t>(options.fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.address_limit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.address_limit),
                                   static_cast<rlim_t>(options.address_limit)};
            setrlimit(RLIMIT_AS, &limit);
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
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    Check(static_cast<bool>(out), "cannot write " + path);
    if (executable) chmod(path.c_str(), 0755);
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ProcessResult RunMksfx(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& input) {
    std::vector<std::string> argv = {"mksfx"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = cwd;
    options.input = input;
    return RunNative(TINYSFX_MKSFX, argv, options);
}

// The system's temporary directory.
static std::string TempBase() {
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

std::string MakeTempDir(const std::string& tag) {
    std::string pattern = TempBase() + "/tinysfx-" + tag + "-XXXXXX";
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

// Runs `exe` under wine through `launcher`. The launcher reports in a file
// whether it started the program and how the program ended; where that
// report is missing, wine failed around the launcher (the program may not
// have run at all), and the run is made again, up to three times. A
// program's own failure is never run again.
static ProcessResult RunWindowsProgram(const char* launcher, const std::string& exe,
                                       const std::string& command_line,
                                       const ProcessOptions& options) {
    ProcessOptions o = options;
    // The caller's own (a debug channel, an override) stand.
    for (auto& kv : WineEnv()) {
        bool given = false;
        for (const auto& asked : options.env) given = given || asked.first == kv.first;
        if (!given) o.env.push_back(kv);
    }
    static int runs = 0;
    const std::string report = TempBase() + "/tinysfx-winlaunch-" + std::to_string(getpid()) + "-" +
                               std::to_string(++runs);
    ProcessResult result;
    for (int attempt = 1;; ++attempt) {
        unlink(report.c_str());
        std::vector<std::string> argv = {"wine", launcher, WindowsPath(report), WindowsPath(exe),
                                         command_line};
        if (!options.windows_console.empty()) argv.push_back(options.windows_console);
        result = RunProcess(TINYSFX_WINE, argv, o);
        const bool reported = access(report.c_str(), F_OK) == 0;
        if (reported || result.status == 128 + SIGKILL || attempt == 3) {
            if (!reported)
                std::cerr << "wine ran the launcher " << attempt
                          << " times without a report from it (status " << result.status << ")\n";
            break;
        }
        std::cerr << "wine ended without a report from the launcher (status " << result.status
                  << ", standard error \"" << result.err << "\"): running it again\n";
    }
    unlink(report.c_str());
    return result;
}

ProcessResult RunUnderWine(const std::string& exe, const std::string& command_line,
                           const ProcessOptions& options) {
    return RunWindowsProgram(TINYSFX_WINLAUNCH, exe, command_line, options);
}

const Target kAllTargets[4] = {Target::LinuxX86_64, Target::LinuxAarch64, Target::WindowsX86_64,
                               Target::WindowsI686};

const char* TargetName(Target target) {
    switch (target) {
        case Target::LinuxX86_64:
            return "linux-x86_64";
        case Target::LinuxAarch64:
            return "linux-aarch64";
        case Target::WindowsX86_64:
            return "windows-x86_64";
        case Target::WindowsI686:
            return "windows-i686";
    }
    return "?";
}

// The target's name in the form test names take: "linux-x86_64" is
// "LinuxX86_64".
std::string TargetTestName(Target target) {
    std::string name;
    bool capital = true;
    for (const char* p = TargetName(target); *p; ++p) {
        if (*p == '-') {
            capital = true;
            continue;
        }
        name += capital ? static_cast<char>(toupper(static_cast<unsigned char>(*p))) : *p;
        capital = false;
    }
    return name;
}

void PrintTo(Target target, std::ostream* out) { *out << TargetName(target); }

bool IsWindows(Target target) {
    return target == Target::WindowsX86_64 || target == Target::WindowsI686;
}

std::string BuiltStub(Target target) {
    switch (target) {
        case Target::LinuxX86_64:
            return TINYSFX_UNSFX_LINUX_X86_64;
        case Target::LinuxAarch64:
            return TINYSFX_UNSFX_LINUX_AARCH64;
        case Target::WindowsX86_64:
            return TINYSFX_UNSFX_WIN64;
        case Target::WindowsI686:
            return TINYSFX_UNSFX_WIN32;
    }
    return "";
}

// The Linux architecture this test program runs on; the other one runs
// under qemu-user.
static Target HostLinuxTarget() {
#if defined(__aarch64__)
    return Target::LinuxAarch64;
#else
    return Target::LinuxX86_64;
#endif
}

static std::string QemuFor(Target target) {
    return target == Target::LinuxAarch64 ? TINYSFX_QEMU_AARCH64 : TINYSFX_QEMU_X86_64;
}

// Whether wine's 32-bit loader starts here: it is installed (wine32) and
// the kernel runs i386 programs, itself or through qemu-user's binfmt entry.
static std::string Wine32Unavailable() {
    static int state = -1;
    static std::string reason;
    if (state < 0) {
        state = 0;
        if (access(TINYSFX_WINE32_LOADER, X_OK) != 0) {
            reason = "wine32 is not installed (" TINYSFX_WINE32_LOADER
                     " is missing; scripts/install-deps.sh sets it up)";
        } else {
            ProcessResult r = RunProcess(TINYSFX_WINE32_LOADER, {"wine", "--version"}, {});
            if (r.status != 0 || r.out.rfind("wine", 0) != 0)
                reason =
                    "this kernel cannot start wine's 32-bit loader (register qemu-i386 "
                    "with binfmt_misc: scripts/install-deps.sh)";
            else
                state = 1;
        }
    }
    return reason;
}

std::string TargetUnavailable(Target target) {
    std::string stub = BuiltStub(target);
    if (access(stub.c_str(), R_OK) != 0)
        return stub + " was not built (no cross compiler for " + TargetName(target) + ")";
    std::string why;
    switch (target) {
        case Target::LinuxX86_64:
        case Target::LinuxAarch64:
            if (target != HostLinuxTarget() && access(QemuFor(target).c_str(), X_OK) != 0)
                return "qemu-user is not installed (apt-get install qemu-user-static)";
            return "";
        case Target::WindowsX86_64:
            return WineAvailable(&why) ? "" : why;
        case Target::WindowsI686:
            if (!WineAvailable(&why)) return why;
            if (access(TINYSFX_WINLAUNCH32, R_OK) != 0)
                return "the 32-bit Windows test launcher was not built";
            return Wine32Unavailable();
    }
    return "unknown target";
}

ProcessResult RunOnTarget(Target target, const std::string& program,
                          const std::vector<std::string>& words, const ProcessOptions& options) {
    if (IsWindows(target)) {
        std::string command_line;
        for (auto& w : words) command_line += (command_line.empty() ? "" : " ") + w;
        const char* launcher =
            target == Target::WindowsI686 ? TINYSFX_WINLAUNCH32 : TINYSFX_WINLAUNCH;
        return RunWindowsProgram(launcher, program, command_line, options);
    }
    if (target == HostLinuxTarget()) return RunNative(program, words, options);
    // qemu-user sets the program's word 0 exactly with -0.
    std::vector<std::string> argv = {"qemu", "-0", words.empty() ? program : words[0], program};
    if (!words.empty()) argv.insert(argv.end(), words.begin() + 1, words.end());
    return RunProcess(QemuFor(target), argv, options);
}

std::vector<std::string> ExecPrefix() {
    std::vector<std::string> words;
    const char* prefix = getenv("TINYSFX_EXEC_PREFIX");
    std::istringstream in(prefix ? prefix : "");
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

static bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// `name` on PATH, as execvp would find it.
static std::string FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return name;
}

ProcessResult RunNative(const std::string& program, const std::vector<std::string>& words,
                        const ProcessOptions& options) {
    const std::vector<std::string> prefix = ExecPrefix();
    if (prefix.empty()) return RunProcess(program, words, options);
    const std::string word0 = words.empty() ? program : words[0];
    ProcessOptions o = options;
    std::string links;
    if (word0.find('/') != std::string::npos) {
        std::string seen =
            word0[0] == '/' || options.cwd.empty() ? word0 : options.cwd + "/" + word0;
        if (!SameFile(seen, program)) {
            ProcessResult r;
            r.not_started = "under TINYSFX_EXEC_PREFIX, word 0 " + word0 +
                            " would start another file than the program";
            return r;
        }
    } else if (word0.empty() || word0 == "." || word0 == "..") {
        ProcessResult r;
        r.not_started = "under TINYSFX_EXEC_PREFIX, word 0 \"" + word0 + "\" cannot be passed on";
        return r;
    } else {
        links = MakeTempDir("prefix");
        std::string absolute = std::filesystem::absolute(program);
        Check(symlink(absolute.c_str(), (links + "/" + word0).c_str()) == 0, "symlink");
        const char* path = getenv("PATH");
        o.env.emplace_back("PATH", links + ":" + (path ? path : "/usr/bin:/bin"));
    }
    std::vector<std::string> argv = prefix;
    // A word 0 that looks like an option must not be taken as the checker's.
    if (word0[0] == '-') argv.push_back("--");
    argv.push_back(word0);
    if (!words.empty()) argv.insert(argv.end(), words.begin() + 1, words.end());
    ProcessResult r = RunProcess(FindOnPath(prefix[0]), argv, o);
    if (!links.empty()) RemoveTree(links);
    return r;
}

std::string TargetPath(Target target, const std::string& host_path) {
    return IsWindows(target) ? WindowsPath(host_path) : host_path;
}
