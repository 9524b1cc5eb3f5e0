#include "process.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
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

// Appends errno's text to `what`, so call it directly after the operation that failed, before
// another call can overwrite errno.
void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

// Feeds the child's standard input until done, the reader has gone, or
// `stop` is set (the child exited while something else holds the pipe).
void WriteInput(int fd, const std::string& input, size_t piece, const std::atomic<bool>* stop) {
    // A full pipe must not block this thread: write then gives EAGAIN and the loop gets to look at
    // `stop` again.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t done = 0;
    while (done < input.size() && !*stop) {
        struct pollfd p = {fd, POLLOUT, 0};
        // A timeout after 20 ms leads back to the loop condition, which bounds how long a set
        // `stop` goes unnoticed while the pipe is full.
        if (poll(&p, 1, 20) <= 0) continue;
        // A `piece` of 0 offers all that is left at once. With 10 bytes and a piece of 4, the
        // writes offer 4, 4 and then 2 bytes.
        size_t n = piece ? std::min(piece, input.size() - done) : input.size() - done;
        ssize_t w = write(fd, input.data() + done, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // SIGPIPE is ignored in this process, so a reader that has gone shows up here as an error
        // from write and does not kill the tests.
        if (w <= 0) break;  // the reader has gone
        done += static_cast<size_t>(w);
        if (piece) usleep(200);
    }
    // This close is what gives the child end of file on its standard input; empty input gets here
    // at once.
    close(fd);
}

}  // namespace

// In the child: says on `fd` why it cannot start the program, and ends.
[[noreturn]] static void Refuse(int fd, const char* what) {
    const char* why = strerror(errno);
    if (write(fd, what, strlen(what)) < 0 || write(fd, ": ", 2) < 0 ||
        write(fd, why, strlen(why)) < 0)
        _exit(127);
    _exit(127);
}

// A pipe whose reader has gone, on descriptor `fd`.
static void GoneReader(int fd) {
    int gone[2];
    if (pipe(gone) != 0) _exit(124);
    close(gone[0]);
    dup2(gone[1], fd);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options) {
    int in[2], out[2], err[2], why[2];
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0 &&
              pipe2(why, O_CLOEXEC) == 0,
          "pipe");
    signal(SIGPIPE, SIG_IGN);

    int master = -1;
    pid_t pid = options.terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        // A group of its own (on a terminal, a session), which a timeout
        // ends whole, with whatever the program left running.
        if (!options.terminal) setpgid(0, 0);
        if (!options.terminal) {
            if (options.close_input)
                close(0);
            else
                dup2(in[0], 0);
            if (options.stdout_closed)
                GoneReader(1);
            else
                dup2(out[1], 1);
            if (options.stderr_closed)
                GoneReader(2);
            else
                dup2(err[1], 2);
        }
        // The program starts with the signal dispositions a launcher gives,
        // however the tests were started (a background job ignores SIGINT
        // and SIGQUIT), and nothing blocked.
        for (int ending : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) signal(ending, SIG_DFL);
        for (int ignored : options.ignored) signal(ignored, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options.mounts.empty()) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                Refuse(why[1], "no mount namespace of its own");
            for (const ProcessMount& m : options.mounts) {
                const int made = m.source.empty() ? mount("tinysfx-test", m.target.c_str(), "tmpfs",
                                                          m.noexec ? MS_NOEXEC : 0, "mode=0755")
                                                  : mount(m.source.c_str(), m.target.c_str(),
                                                          nullptr, MS_BIND, nullptr);
                if (made != 0) Refuse(why[1], "cannot mount for the run");
            }
        }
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
        const std::pair<int, long> limits[] = {{RLIMIT_FSIZE, options.fsize_limit},
                                               {RLIMIT_AS, options.address_limit},
                                               {RLIMIT_NOFILE, options.nofile_limit}};
        for (auto [resource, value] : limits) {
            if (value < 0) continue;
            struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            setrlimit(resource, &limit);
        }
        if (options.one_processor) {
            cpu_set_t allowed, one;
            CPU_ZERO(&one);
            if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                    if (CPU_ISSET(cpu, &allowed)) {
                        CPU_SET(cpu, &one);
                        break;
                    }
            if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(123);
        }
        if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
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
    close(why[1]);
    std::atomic<bool> stop_input{false};
    // On a terminal the input is typed there (below).
    static const std::string kNothing;
    std::thread writer(WriteInput, in[1], std::cref(options.terminal ? kNothing : options.input),
                       options.input_piece, &stop_input);

    // Read until the child has exited, then take what is left in the pipes
    // without waiting for their end: helpers the child started may hold
    // them open far longer (wine's own service processes do). On a
    // terminal, everything the program shows is its standard error here.
    ProcessResult result;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    if (options.terminal) {
        close(out[0]);
        close(err[0]);
        fds[0].fd = -1;
        fds[1].fd = master;
        // Typed at once: the terminal keeps it until the program reads it.
        if (!options.input.empty() && write(master, options.input.data(), options.input.size()) !=
                                          static_cast<ssize_t>(options.input.size()))
            result.not_started = "could not type on the terminal";
    }
    char buffer[65536];
    int wstatus = 0;
    bool exited = false, signalled = options.signal_when.empty();
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!exited && now > deadline) kill(-pid, SIGKILL);
        // After the end, what is in the pipes is taken; a writer the program
        // left behind is not waited for.
        if (exited && now > deadline) break;
        if (!exited) {
            if (!signalled && access(options.signal_when.c_str(), F_OK) == 0) {
                signalled = true;
                const bool typed =
                    options.terminal && (options.signal == SIGINT || options.signal == SIGQUIT);
                if (typed)
                    Check(write(master, options.signal == SIGINT ? "\x03" : "\x1c", 1) == 1,
                          "typing on the terminal");
                else
                    kill(pid, options.signal);
            }
            pid_t w = waitpid(pid, &wstatus, WNOHANG);
            if (w == pid) {
                exited = true;
                deadline = now + std::chrono::seconds(1);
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
            // Past 64 MiB a stream is read and not kept: a program that never
            // stops writing fails its case, not the machine's memory.
            if (n > 0) {
                if (sinks[i]->size() < (64u << 20))
                    sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && (errno != EAGAIN || exited))) {
                // (A terminal gives EIO once the program has gone.)
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    if (!exited) {
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    stop_input = true;
    writer.join();
    for (ssize_t n; (n = read(why[0], buffer, sizeof buffer)) > 0;)
        result.not_started.append(buffer, static_cast<size_t>(n));
    close(why[0]);
    if (options.terminal) {
        std::string shown;
        for (size_t i = 0; i < result.err.size(); ++i)
            if (result.err.compare(i, 2, "\r\n") != 0) shown += result.err[i];
        result.err = shown;
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

// Walked by handles, one component at a time, so that a tree whose paths
// are longer than the system takes whole is read too.
static std::string ReadAt(int dir, const char* name) {
    std::string bytes;
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    close(fd);
    return bytes;
}

static void ReadTreeInto(int fd, const std::string& rel, std::map<std::string, std::string>* tree) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            (*tree)[path] = "<link>";
        } else if (S_ISFIFO(st.st_mode)) {
            (*tree)[path] = "<fifo>";
        } else if (S_ISDIR(st.st_mode)) {
            (*tree)[path] = "<dir>";
            const int sub =
                openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) ReadTreeInto(sub, path, tree);
        } else {
            (*tree)[path] = ReadAt(dirfd(dir), name.c_str());
        }
    }
    closedir(dir);
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ReadTreeInto(fd, "", &tree);
    return tree;
}

// A file that cannot be opened gives "", the same as an empty one; use PathExists to tell them
// apart.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes, bool executable) {
    size_t slash = path.rfind('/');
    // For "/name" the slash is at 0 and for "name" there is none; neither has a parent to create.
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error such as a full disk is seen by the check
    // that follows.
    out.close();
    Check(static_cast<bool>(out), "cannot write " + path);
    if (executable) chmod(path.c_str(), 0755);
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Links and directories are listed by name like files. A missing `dir` throws, unlike in ReadTree,
// which returns an empty map.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Going through RunNative puts TINYSFX_EXEC_PREFIX in front of these runs too, with "mksfx" as a
// bare word 0.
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
    // An empty TMPDIR counts as unset; otherwise the paths built from it would start at the root
    // directory.
    return base && *base ? base : "/tmp";
}

std::string MakeTempDir(const std::string& tag) {
    std::string pattern = TempBase() + "/tinysfx-" + tag + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy. The tag
    // "prefix" gives a pattern such as "/tmp/tinysfx-prefix-XXXXXX".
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
    // Paths longer than the system takes whole: rm walks by handles.
    if (error && access(path.c_str(), F_OK) == 0) {
        const char* argv[] = {"rm", "-rf", "--", path.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char* const*>(argv), environ) ==
            0)
            waitpid(pid, nullptr, 0);
    }
}

// "/tmp/a" becomes "Z:\tmp\a". A relative path would give "Z:a", without the leading backslash, so
// pass an absolute one.
std::string WindowsPath(const std::string& host_path) {
    std::string out = "Z:";
    for (char c : host_path) out += c == '/' ? '\\' : c;
    return out;
}

static std::vector<std::pair<std::string, std::string>> WineEnv() {
    // Turning off wine's debug channels keeps its messages out of the captured standard error. The
    // empty override disables the two DLLs behind the .NET and HTML support, for which wine may
    // otherwise offer an installation.
    return {{"WINEPREFIX", TINYSFX_WINEPREFIX},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

bool WineAvailable(std::string* why) {
    // -1 means not checked yet, 0 unavailable and 1 available. The first call decides for the
    // whole process, so later changes to the environment have no effect; `why` receives "" when
    // wine can be used.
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
    // The case's own settings after wine's, so that they win (WINEDEBUG).
    // And each again for the launcher to set for the program, over what
    // wine sets itself (TMP, TEMP).
    ProcessOptions o = options;
    o.env = WineEnv();
    o.env.insert(o.env.end(), options.env.begin(), options.env.end());
    for (const auto& [name, value] : options.env) o.env.push_back({"WINLAUNCH_" + name, value});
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

const TargetRow& RowOf(Target target) {
    for (const TargetRow& row : kTargetRows)
        if (row.target == target) return row;
    throw std::logic_error("a target without its row");
}

const char* TargetName(Target target) { return RowOf(target).name; }

std::string TargetTestName(Target target) { return RowOf(target).test_name; }

void PrintTo(Target target, std::ostream* out) { *out << TargetName(target); }

bool IsWindows(Target target) { return RowOf(target).windows; }

bool RunsNatively(Target target) { return RowOf(target).native; }

std::string BuiltStub(Target target) { return RowOf(target).stub; }

std::string ShippedStub(Target target, const std::string& archive) {
    const std::string all = BuiltStub(target);
    // The preamble's flags: bit 0 compressed, bit 2 with LZMA.
    const size_t preamble = archive.find("\xB7TSFX\xB7\x81");
    const unsigned flags = preamble == std::string::npos || preamble + 7 >= archive.size()
                               ? 0x80
                               : static_cast<unsigned char>(archive[preamble + 7]);
    const char* codec = !(flags & 1) ? "store" : (flags & 4) ? "lzma" : "zstd";
    const size_t dot = all.rfind(".exe");
    const std::string shipped = dot == std::string::npos
                                    ? all + "-" + codec
                                    : all.substr(0, dot) + "-" + codec + all.substr(dot);
    return access(shipped.c_str(), R_OK) == 0 ? shipped : all;
}

// Whether wine's 32-bit loader starts here: it is installed (wine32) and
// the kernel runs i386 programs, itself or through qemu-user's binfmt entry.
static std::string Wine32Unavailable() {
    // Cached like the answer in WineAvailable; an empty reason means the loader works.
    static int state = -1;
    static std::string reason;
    if (state < 0) {
        state = 0;
        if (access(TINYSFX_WINE32_LOADER, X_OK) != 0) {
            reason = "wine32 is not installed (" TINYSFX_WINE32_LOADER
                     " is missing; scripts/install-deps.sh sets it up)";
        } else {
            // An executable file is not proof enough, since the kernel may refuse its format.
            // execv then fails and the child's 127 lands in the status test below.
            ProcessResult r = RunProcess(TINYSFX_WINE32_LOADER, {"wine", "--version"}, {});
            // rfind with position 0 matches only at the start, so the output must begin with
            // "wine".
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
    const TargetRow& row = RowOf(target);
    if (access(row.stub, R_OK) != 0)
        return std::string(row.stub) + " was not built (no compiler for " + row.name + ")";
    std::string why;
    if (!row.windows) {
        if (!row.native && row.emulator[0] == 0)
            return std::string("qemu-") + row.emulator_name +
                   " is not installed (apt-get install qemu-user-static)";
        return "";
    }
    if (!WineAvailable(&why)) return why;
    if (row.bits == 64) return "";
    if (access(TINYSFX_WINLAUNCH32, R_OK) != 0)
        return "the 32-bit Windows test launcher was not built";
    return Wine32Unavailable();
}

ProcessResult RunOnTarget(Target target, const std::string& program,
                          const std::vector<std::string>& words, const ProcessOptions& options) {
    const TargetRow& row = RowOf(target);
    if (row.windows) {
        std::string command_line;
        for (auto& w : words) command_line += (command_line.empty() ? "" : " ") + w;
        const char* launcher = row.bits == 32 ? TINYSFX_WINLAUNCH32 : TINYSFX_WINLAUNCH;
        return RunWindowsProgram(launcher, program, command_line, options);
    }
    if (row.native) return RunNative(program, words, options);
    // qemu-user sets the program's word 0 exactly with -0.
    std::vector<std::string> argv = {"qemu", "-0", words.empty() ? program : words[0], program};
    if (!words.empty()) argv.insert(argv.end(), words.begin() + 1, words.end());
    return RunProcess(row.emulator, argv, options);
}

std::vector<std::string> ExecPrefix() {
    std::vector<std::string> words;
    const char* prefix = getenv("TINYSFX_EXEC_PREFIX");
    std::istringstream in(prefix ? prefix : "");
    // Splits at whitespace and knows no quotes, so a single prefix word cannot contain a space.
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

static bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // Device and inode together identify a file, and stat follows links, so a link to the program
    // counts as the program. If either path is missing the answer is false.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// `name` on PATH, as execvp would find it.
static std::string FindOnPath(const std::string& name) {
    // RunProcess uses execv, which does not search PATH, so the prefix's first word has to be
    // resolved here. A name with a slash is already a path.
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry stands for the current directory.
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
        // A relative word 0 is looked up from the child's working directory, so the comparison
        // must start there as well.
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
        // A relative link target would be resolved from the link's own folder, not from the
        // directory the tests run in.
        std::string absolute = std::filesystem::absolute(program);
        Check(symlink(absolute.c_str(), (links + "/" + word0).c_str()) == 0, "symlink");
        const char* path = getenv("PATH");
        // The link's folder goes first, so the checker finds this name before one installed
        // elsewhere. As the last entry it also replaces a PATH given in the options.
        o.env.emplace_back("PATH", links + ":" + (path ? path : "/usr/bin:/bin"));
    }
    std::vector<std::string> argv = prefix;
    // A word 0 that looks like an option must not be taken as the checker's.
    if (word0[0] == '-') argv.push_back("--");
    // The checker receives word 0 in place of the program's path and starts what it finds under
    // it: the prefix "valgrind -q" with {"sfx", "a"} runs valgrind -q sfx a.
    argv.push_back(word0);
    if (!words.empty()) argv.insert(argv.end(), words.begin() + 1, words.end());
    ProcessResult r = RunProcess(FindOnPath(prefix[0]), argv, o);
    // The link must stay until the run is over. Removing the folder deletes the link and leaves
    // the program it points to.
    if (!links.empty()) RemoveTree(links);
    return r;
}

std::string HostPath(const std::string& windows_path) {
    if (windows_path.size() < 2 || (windows_path[0] | 0x20) != 'z' || windows_path[1] != ':')
        return "";
    std::string out;
    for (char c : windows_path.substr(2)) out += c == '\\' ? '/' : c;
    return out;
}

std::string WinProbe(Target target) {
    return target == Target::WindowsI686 ? TINYSFX_WINPROBE32 : TINYSFX_WINPROBE;
}

std::string WinePowerShellUnavailable() {
    static int state = -1;
    static std::string reason;
    if (state < 0) {
        ProcessOptions options;
        options.timeout_seconds = 120;
        ProcessResult r = RunUnderWine(
            TINYSFX_WINEPREFIX "/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe",
            "powershell.exe -NoProfile -Command \"exit 7\"", options);
        state = r.status == 7;
        if (!state)
            reason = "wine's powershell.exe runs no script here (wine's own is a stub; status " +
                     std::to_string(r.status) + " for exit 7)";
    }
    return reason;
}

std::vector<int> ProcessesRunning(const std::string& with, const std::string& without) {
    std::vector<int> found;
    DIR* all = opendir("/proc");
    if (!all) return found;
    while (struct dirent* e = readdir(all)) {
        const int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::string words = ReadFileBytes("/proc/" + std::string(e->d_name) + "/cmdline");
        std::replace(words.begin(), words.end(), '\0', ' ');
        if (words.find(with) != std::string::npos &&
            (without.empty() || words.find(without) == std::string::npos))
            found.push_back(pid);
    }
    closedir(all);
    return found;
}

bool WaitForPath(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (PathExists(path)) return true;
        usleep(20000);
    }
    return false;
}

std::string TargetPath(Target target, const std::string& host_path) {
    return IsWindows(target) ? WindowsPath(host_path) : host_path;
}
