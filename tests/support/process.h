// Running the built programs as processes, with an exact word 0.
#ifndef TINYSFX_TESTS_PROCESS_H
#define TINYSFX_TESTS_PROCESS_H

#include <stdlib.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "support/targets.h"

struct ProcessResult {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
    // Why the program was not started at all (see RunNative; or a mount
    // namespace, a mount or a user this system would not give), or "".
    std::string not_started;
};

// A mount made for one run, in a mount namespace of its own (as root):
// `source` bound onto `target`, or without a source a fresh tmpfs there.
struct ProcessMount {
    std::string source;
    std::string target;
    bool noexec = false;
};

struct ProcessOptions {
    std::string cwd;
    std::string input;         // written to standard input, which then closes
    size_t input_piece = 0;    // when set, the input goes in pieces of this size
    bool close_input = false;  // start with standard input closed
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    int fsize_limit = -1;          // RLIMIT_FSIZE in bytes (SIGXFSZ at its default)
    long address_limit = -1;       // RLIMIT_AS in bytes (ulimit -v, in KiB there)
    int user = -1;                 // run as this user and group id (the tests must be root)
    bool one_processor = false;    // run on one processor only (sched_setaffinity)
    bool stderr_closed = false;    // standard error is a pipe whose reader has gone
    bool standard_closed = false;  // start with descriptors 0, 1 and 2 all closed
    int timeout_seconds = 300;     // then the program is killed (status 128 + 9)
    // Windows: start the program with a console of its own, as the tests'
    // launcher does for "hidden", "no-window" or "detached" (see
    // winlaunch.cpp); empty: it shares the launcher's standard handles.
    std::string windows_console;
    // Start the program (a path inside it) with this directory as its root
    // directory; without root privileges, in a user namespace of its own.
    std::string root;
    // Standard input, output and error all on a pseudo-terminal, as a person
    // starts a program; what it shows goes to `err`, its CR LF made LF.
    bool terminal = false;
    bool stdout_closed = false;  // standard output is a pipe whose reader has gone
    int nofile_limit = -1;       // RLIMIT_NOFILE (ulimit -n)
    int umask = -1;              // the umask it starts with
    std::vector<int> ignored;    // signals it starts with ignored (nohup's SIGHUP)
    std::vector<ProcessMount> mounts;
    // Once a file stands at this path, `signal` goes to the program: from
    // the terminal's own keys (Ctrl-C, Ctrl-\) for SIGINT and SIGQUIT on a
    // terminal, else from the test by kill(2).
    std::string signal_when;
    int signal = 0;
};

// Runs `program` with `argv` (argv[0] is the exact word 0).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& argv,
                         const ProcessOptions& options);

// The file tree below `root`: relative path ('/'-separated) -> contents, or
// "<dir>" for a directory, "<link>" for a symbolic link.
std::map<std::string, std::string> ReadTree(const std::string& root);

std::string ReadFileBytes(const std::string& path);
// Writes `bytes`, making the directories above the file.
void WriteFileBytes(const std::string& path, const std::string& bytes, bool executable = false);
void MakeDirs(const std::string& path);
// Whether anything (a dangling link too) stands at `path`.
bool PathExists(const std::string& path);
// The names in `dir`, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// Runs the built mksfx with `args` after word 0, in `cwd`, with `input` on
// its standard input.
ProcessResult RunMksfx(const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::string& input = "");

// Sets an environment variable (which the programs a test starts inherit)
// for as long as it lives, then puts back what was there.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_, old_;
    bool had_ = false;
};

// A fresh empty directory below the system's temporary directory.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);

// The systems mksfx makes programs for (Target and kAllTargets, from
// cmake/targets.txt), and how the tests run each one's programs on this
// machine: a Linux program natively or under qemu-user, a Windows one under
// wine (32-bit ones with wine32, on qemu-user where the kernel cannot run
// them).
const TargetRow& RowOf(Target target);
const char* TargetName(Target target);      // "linux-x86_64", as mksfx says it
std::string TargetTestName(Target target);  // "LinuxX86_64", for test names
void PrintTo(Target target, std::ostream* out);
bool IsWindows(Target target);
// Whether this machine runs the target's programs itself, without qemu.
bool RunsNatively(Target target);
// The target's built unsfx.
std::string BuiltStub(Target target);

// The extractor mksfx puts in front of `archive` for `target`: the one of
// unsfx-store, unsfx-zstd and unsfx-lzma that its preamble's codec asks for
// (the one that decodes both where those are not built, as in a sanitizer
// build).
std::string ShippedStub(Target target, const std::string& archive);
// Why the target's programs cannot run here, or "" when they can.
std::string TargetUnavailable(Target target);
// Runs `program`, made for `target`, with words[0] as its exact word 0. For
// Windows the words joined by spaces are the command line.
ProcessResult RunOnTarget(Target target, const std::string& program,
                          const std::vector<std::string>& words, const ProcessOptions& options);
// Runs a program this machine runs itself, with words[0] as its exact word
// 0, behind the words of TINYSFX_EXEC_PREFIX when that is set (a checker
// such as "valgrind --error-exitcode=99 -q"). A prefixed run keeps word 0
// exact as such checkers pass it on: a word 0 with a '/' must name
// `program` itself; a bare name is found on a PATH that starts with a
// folder where that name links to `program`. Where neither holds, the
// program is not started and `not_started` says why.
ProcessResult RunNative(const std::string& program, const std::vector<std::string>& words,
                        const ProcessOptions& options);
// The words of TINYSFX_EXEC_PREFIX; empty when unset.
std::vector<std::string> ExecPrefix();

// A host path as the target's programs name it.
std::string TargetPath(Target target, const std::string& host_path);

// Windows programs under wine64: runs `exe` through the tests' launcher, which
// starts it with exactly `command_line` (word 0 first). Wine is set up once
// per test program, with a prefix of the tests' own and a persistent server.
bool WineAvailable(std::string* why);
ProcessResult RunUnderWine(const std::string& exe, const std::string& command_line,
                           const ProcessOptions& options);
// The Windows form of a host path (drive Z:), and the host path of a
// Windows path on drive Z: ("" for any other).
std::string WindowsPath(const std::string& host_path);
std::string HostPath(const std::string& windows_path);

// The tests' own setup command for `target`, a Windows program that says
// where and how it was started (tests/support/winprobe.cpp).
std::string WinProbe(Target target);
// Why no PowerShell script can run under wine here, or "" when one can.
std::string WinePowerShellUnavailable();

// The processes whose command line holds `with` and not `without` (when
// not empty). Under wine a Windows program's process shows its command
// line there.
std::vector<int> ProcessesRunning(const std::string& with, const std::string& without = "");
// Waits up to `seconds` for something to stand at `path`; whether it does.
bool WaitForPath(const std::string& path, int seconds);

#endif
