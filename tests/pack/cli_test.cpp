// mksfx as a program: its command line, its output and its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pack/progress.h"
#include "pack/windows/manifest.h"
#include "pack/windows/resource_tree.h"
#include "pack/write/archive_writer.h"
#include "support/archive_bytes.h"
#include "support/compressed_bytes.h"
#include "support/lzma_streams.h"
#include "support/process.h"

namespace {

// An entry of an archive, and the mode and time mksfx records for it.
struct Entry {
    unsigned char type;  // 'F' or 'D'
    std::string name;
    std::string data;  // 'F' only
};
struct Stamp {
    unsigned char type;
    std::string name;
    uint32_t permissions;
    int64_t seconds;
    uint32_t nanoseconds;
};

// The attributes mksfx records for `entries`, read from where they were
// packed from: `root` + the entry's name with '/' separators.
std::vector<Stamp> AttributesOf(const std::vector<Entry>& entries, const std::string& root) {
    std::vector<Stamp> out;
    for (const auto& entry : entries) {
        std::string path = root + "/" + entry.name;
        for (char& c : path)
            if (c == '\\') c = '/';
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        out.push_back({entry.type, entry.name, (uint32_t)(st.st_mode & 0777),
                       (int64_t)st.st_mtim.tv_sec, (uint32_t)st.st_mtim.tv_nsec});
    }
    return out;
}

// The archive mksfx makes of `entries` with the attribute records of
// `stamps`, as docs/FORMAT.md lays it out, written by the tests' own writer:
// its program block with the entries' counts and blocks, then the entries,
// then every file's record in archive order and every directory's after
// those of everything inside it (the directories' in reverse order).
std::string EnvelopedArchive(const std::vector<Entry>& entries, const std::vector<Stamp>& stamps) {
    archive_bytes::Program program = {.counts = true, .blocks = 0};
    std::string body;
    for (const Entry& entry : entries) {
        if (entry.type == 'F') {
            body += archive_bytes::File(entry.name, entry.data);
            ++program.files;
            program.data_bytes += entry.data.size();
            program.blocks += (entry.data.size() + 4095) / 4096 * 4096;
        } else {
            body += archive_bytes::Dir(entry.name);
            ++program.directories;
        }
    }
    for (const Stamp& stamp : stamps)
        if (stamp.type == 'F')
            body += archive_bytes::Attributes(stamp.name, 0100000 | stamp.permissions,
                                              stamp.seconds, stamp.nanoseconds);
    for (auto stamp = stamps.rbegin(); stamp != stamps.rend(); ++stamp)
        if (stamp->type == 'D')
            body += archive_bytes::Attributes(stamp->name, 0040000 | stamp->permissions,
                                              stamp->seconds, stamp->nanoseconds);
    return archive_bytes::Enveloped(body, &program);
}

// The archive mksfx makes of `entries` packed from `root`.
std::string Packed(const std::vector<Entry>& entries, const std::string& root) {
    return EnvelopedArchive(entries, AttributesOf(entries, root));
}

// mksfx reads SOURCE_DATE_EPOCH: the cases here compare stored times with
// the files' own, so none comes from the environment the tests run in.
const int kNoSourceDateEpoch = unsetenv("SOURCE_DATE_EPOCH");

// Something to stand in for an extractor program: no signature in it.
const std::string kFakeStub = "#!/bin/sh\necho not a real extractor\nexit 0\n";

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = MakeTempDir("pack"); }
    void TearDown() override { RemoveTree(dir_); }
    std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }

    // A small tree: t/a/one (3 bytes), t/a/two (empty), t/empty/.
    void MakeSmallTree() {
        WriteFileBytes(Path("t/a/one"), "one");
        WriteFileBytes(Path("t/a/two"), "");
        MakeDirs(Path("t/empty"));
    }
    const std::vector<Entry> kSmallTreeEntries = {
        {'D', "t", ""},         {'D', "t\\a", ""},     {'F', "t\\a\\one", "one"},
        {'F', "t\\a\\two", ""}, {'D', "t\\empty", ""},
    };

    std::string dir_;
};

// Whether this mksfx carries an extractor for this machine (a sanitizer
// build carries none): this machine's line of --targets (the first line's
// start is npos + 1).
bool HostExtractorBuiltIn() {
    const std::string targets = RunMksfx({"--targets"}).out;
    const size_t host = targets.find(" (host)\n");
    const size_t line = targets.rfind('\n', host) + 1;
    return host != std::string::npos &&
           targets.substr(line, host - line).find("built in") != std::string::npos;
}

TEST_F(CliTest, UsageErrorsExitOneAndWriteNothing) {
    MakeSmallTree();
    const std::string out = Path("out");
    const std::string usage =
        "usage: mksfx -o OUTPUT [OPTION]... PATH...\n"
        "       mksfx --list FILE | --verify FILE\n"
        "       mksfx --targets | --help | --version\n"
        "Try 'mksfx --help' for more information.\n";
    // Every target this build knows, in the order --targets lists them.
    std::string known;
    std::istringstream targets(RunMksfx({"--targets"}).out);
    for (std::string line; std::getline(targets, line);) {
        known += (known.empty() ? "" : ", ") + line.substr(0, line.find(' '));
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "no output given (-o OUTPUT)"},
        {{"t"}, "no output given (-o OUTPUT)"},
        {{"-o"}, "option -o needs a value"},
        {{"-o", out}, "no PATH to pack"},
        {{"-o", out, "--target", "beos-m68k", "t"},
         "unknown target 'beos-m68k' (one of " + known + ")"},
        {{"-o", out, "--archive", "--target", "linux-x86_64", "--stub", "t/a/one", "t"},
         "--target and --archive exclude --stub, and each other but together"},
        {{"-o", out, "--stub", "t/a/one", "--archive", "t"},
         "--target and --archive exclude --stub, and each other but together"},
        {{"-o", out, "-q", "-v", "t"}, "-q and -v do not go together"},
        {{"-o", out, "-qv", "t"}, "unknown option -qv"},
        {{"-o", out, "--no-such-option", "t"}, "unknown option --no-such-option"},
        {{"-o", out, "--archive=yes", "t"}, "option --archive takes no value"},
        {{"-o", out, "-o", out, "t"}, "more than one output"},
        {{"-o", "", "t"}, "an empty output name"},
        {{"-o", out, "-C", "", "t"}, "an empty directory name for -C"},
        {{"--list"}, "option --list needs a value"},
        {{"--list", out, "-o", out}, "--list takes one FILE and no packing options"},
        {{"--list", out, "t"}, "--list takes one FILE and no packing options"},
        {{"--list", out, "--targets"}, "only one of --list, --verify and --targets, once"},
        {{"--verify", out, "--list", out}, "only one of --list, --verify and --targets, once"},
        {{"--verify", out, "t"}, "--verify takes one FILE and no packing options"},
        {{"--verify", out, "-C", "/x"}, "--verify takes one FILE and no packing options"},
        {{"--list", out, "--exclude", "*.o"}, "--list takes one FILE and no packing options"},
        {{"--targets", "-q"}, "--targets takes no other arguments"},
        {{"--verify"}, "option --verify needs a value"},
        {{"--targets", "t"}, "--targets takes no other arguments"},
        {{"-o", out, "--run", "t/a 'b", "t"}, "--run 't/a 'b': a single quote is not closed"},
        {{"-o", out, "--run", "", "t"}, "--run '': no program to run"},
        {{"-o", out, "--run", "a", "--run", "b", "t"}, "more than one --run"},
        {{"-o", out, "--archive", "--run", "t/run.sh", "t"},
         "--run needs a program: a bare archive (--archive) never runs a command"},
        {{"-o", out, "--dest", "a", "--dest", "b", "t"}, "more than one --dest"},
        {{"-o", out, "--dest", "", "t"}, "an empty destination for --dest"},
        {{"-o", out, "--run", "x ''", "t"},
         "--run 'x ''': an empty word ('' or \"\"), which a setup command cannot be given"},
        {{"-o", out, "--run", "C:\\x\\setup.bat 'a", "t"},
         "--run 'C:\\x\\setup.bat 'a': a single quote is not closed"},
        {{"-o", out, "--temp", "t"},
         "--temp needs --run: the temporary folder is for a setup command"},
        {{"-o", out, "--temp", "--run", "t/run.sh", "--dest", "x", "t"},
         "--temp and --dest exclude each other: --temp unpacks into a temporary folder"},
        {{"--list", out, "--temp"}, "--list takes one FILE and no packing options"},
        {{"-o", out, "--stub", "no-such-stub", "t"},
         "cannot read the stub no-such-stub: No such file or directory"},
        {{"-o", out, "--store", "--level", "3", "t"},
         "only one of --store, --level, -N and --smallest, once"},
        {{"-o", out, "--smallest", "--store", "t"},
         "only one of --store, --level, -N and --smallest, once"},
        {{"-o", out, "-9", "--smallest", "t"},
         "only one of --store, --level, -N and --smallest, once"},
        {{"-o", out, "--smallest", "--smallest", "t"},
         "only one of --store, --level, -N and --smallest, once"},
        {{"-o", out, "--smallest=yes", "t"}, "option --smallest takes no value"},
        {{"-o", out, "--threads", "0", "t"}, "--threads takes a number from 1 to 1024"},
        {{"-o", out, "--threads=2x", "t"}, "--threads takes a number from 1 to 1024"},
        {{"-o", out, "--threads"}, "option --threads needs a value"},
        {{"--list", out, "--threads", "2"}, "--list takes one FILE and no packing options"},
        {{"--targets", "--threads", "2"}, "--targets takes no other arguments"},
        {{"-o", out, "--license", "t/a/one", "--license", "t/a/two", "t"},
         "more than one --license"},
        {{"-o", out, "--license", "", "t"}, "an empty file name for --license"},
        {{"-o", out, "--archive", "--license", "t/a/one", "t"},
         "--license needs a program: a bare archive (--archive) never asks for a licence"},
        {{"-o", out, "--gui", "--stub", "t/a/one", "t"},
         "--gui picks the extractor: it excludes --stub and --archive"},
        {{"-o", out, "--gui", "--archive", "t"},
         "--gui picks the extractor: it excludes --stub and --archive"},
        {{"-o", out, "--gui", "--target", "linux-x86_64", "t"},
         "--gui makes a Windows program: this one is for linux-x86_64 (--target windows-x86_64 "
         "or windows-i686)"},
        {{"-o", out, "--title", "Example", "t"}, "--title is the window's: it needs --gui"},
        {{"-o", out, "--gui", "--title", "", "t"}, "an empty title for --title"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        ProcessResult run = RunMksfx(c.args, dir_);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "mksfx: " + c.message + "\n" + usage);
        EXPECT_FALSE(PathExists(out));
    }
}

TEST_F(CliTest, HelpVersionAndTargets) {
    ProcessResult help = RunMksfx({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: mksfx -o OUTPUT", 0), 0u) << help.out;
    ProcessResult version = RunMksfx({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mksfx (tinysfx) ", 0), 0u);
    ProcessResult targets = RunMksfx({"--targets"});
    EXPECT_EQ(targets.status, 0);
    // A line for every target of the table, in its order, built in or not.
    std::vector<std::string> listed, known;
    std::istringstream lines(targets.out);
    for (std::string line; std::getline(lines, line);)
        listed.push_back(line.substr(0, line.find(' ')));
    for (const TargetRow& row : kTargetRows) known.push_back(row.name);
    EXPECT_EQ(listed, known) << targets.out;
}

TEST_F(CliTest, ArchiveHoldsTheEntriesInOrderAndEndsWithTheEndMark) {
    MakeSmallTree();
    ProcessResult run = RunMksfx({"--store", "--archive", "-o", "-", "t"}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Packed(kSmallTreeEntries, dir_));
    EXPECT_EQ(run.out.back(), '\0');

    // To a file: the same bytes, no executable bit.
    ASSERT_EQ(RunMksfx({"--store", "--archive", "-o", "small.arc", "t"}, dir_).status, 0);
    EXPECT_EQ(ReadFileBytes(Path("small.arc")), run.out);
    struct stat st;
    ASSERT_EQ(stat(Path("small.arc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(CliTest, SelfExtractingProgramIsTheStubThenTheArchiveAndExecutable) {
    MakeSmallTree();
    WriteFileBytes(Path("stub"), kFakeStub);
    ProcessResult run = RunMksfx({"--store", "-o", "prog", "--stub", "stub", "t"}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(Path("prog")), kFakeStub + Packed(kSmallTreeEntries, dir_));
    struct stat st;
    ASSERT_EQ(stat(Path("prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0100, 0100u);
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"prog", "stub", "t"}));
}

TEST_F(CliTest, SameInputsGiveByteIdenticalOutputWhateverTheCreationOrder) {
    // The same tree made twice, in opposite orders and at different times.
    const std::vector<std::string> files = {"x/b", "x/a", "x/A", "x/sub/z", "x/sub/\xC3\xA4",
                                            "x/c"};
    for (size_t i = 0; i < files.size(); ++i) {
        WriteFileBytes(Path("one/" + files[i]), files[i] + " content");
        WriteFileBytes(Path("two/" + files[files.size() - 1 - i]),
                       files[files.size() - 1 - i] + " content");
    }
    // ... with the same modes and times.
    for (const char* tree : {"one", "two"}) {
        for (const std::string& path : files)
            chmod(Path(std::string(tree) + "/" + path).c_str(), 0644);
        for (const char* path : {"/x/sub", "/x"}) {
            const struct timespec times[2] = {{1600000000, 5}, {1600000000, 5}};
            for (const std::string& file : files)
                utimensat(AT_FDCWD, Path(std::string(tree) + "/" + file).c_str(), times, 0);
            chmod(Path(tree + std::string(path)).c_str(), 0755);
            utimensat(AT_FDCWD, Path(tree + std::string(path)).c_str(), times, 0);
        }
    }
    WriteFileBytes(Path("stub"), kFakeStub);
    for (const char* out : {"1.sfx", "2.sfx", "3.sfx"}) {
        const char* tree = out[0] == '3' ? "two" : "one";
        ProcessResult run =
            RunMksfx({"--store", "-o", out, "--stub", "stub", "-C", tree, "x"}, dir_);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(ReadFileBytes(Path("1.sfx")), ReadFileBytes(Path("2.sfx")));
    EXPECT_EQ(ReadFileBytes(Path("1.sfx")), ReadFileBytes(Path("3.sfx")));
}

TEST_F(CliTest, RefusesAStubThatHoldsASignature) {
    MakeSmallTree();
    for (const std::string& signature : {std::string("ShAr"), std::string("RiZe")}) {
        SCOPED_TRACE(signature);
        WriteFileBytes(Path("stub"), kFakeStub + "# " + signature + "\n");
        ProcessResult run = RunMksfx({"--store", "-o", "prog", "--stub", "stub", "t"}, dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "mksfx: refusing the stub stub: it holds an archive signature at byte " +
                               std::to_string(kFakeStub.size() + 2) +
                               ", where the extractor would take its own bytes for the archive\n");
        EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"stub", "t"}));
    }
}

TEST_F(CliTest, FailuresExitTwoAndLeaveNoOutputBehind) {
    MakeSmallTree();
    WriteFileBytes(Path("t/a/back\\slash"), "");
    ASSERT_EQ(symlink("/proc/version", Path("grows").c_str()), 0);  // size 0, yet it has bytes
    WriteFileBytes(Path("out"), "the output from before");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-o", "out", "--archive", "t/a/one", "missing"},
         "mksfx: error: missing: cannot be packed: No such file or directory\n"
         "mksfx: nothing written\n"},
        {{"-o", "out", "--archive", "t/../t"},
         "mksfx: error: t/../t: cannot be packed: a path with a '..' component\n"
         "mksfx: nothing written\n"},
        {{"-o", "out", "--archive", "t"},
         "mksfx: error: t/a/back\\\\slash: cannot be packed: its name holds a backslash "
         "inside a file name\n"
         "mksfx: nothing written (--skip-unsafe-names leaves such names out instead)\n"},
        {{"-o", "out", "--archive", "grows"},
         "mksfx: grows: grew while it was packed; its size must not change\n"
         "mksfx: out not written\n"},
        {{"-o", "no-such-dir/out", "--archive", "t/a/one"},
         "mksfx: no-such-dir/out: the directory no-such-dir does not exist\n"},
        {{"-o", "t/a/one/out", "--archive", "t/a/one"},
         "mksfx: t/a/one/out: t/a/one is not a directory\n"},
        {{"-o", "t", "--archive", "t/a/one"}, "mksfx: t: it is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        ProcessResult run = RunMksfx(c.args, dir_);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(ReadFileBytes(Path("out")), "the output from before");
        EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"grows", "out", "t"}));
    }
}

// Every input that cannot be read, and every other per-file error, is named
// in one run; then the run fails with nothing written. Root reads whatever
// the mode says, so as root mksfx runs as the unprivileged user 65534 on a
// tree that user owns.
TEST_F(CliTest, EveryUnreadableInputIsNamedInOneRun) {
    MakeSmallTree();
    WriteFileBytes(Path("t/a/three"), "3");
    WriteFileBytes(Path("t/closed/inside"), "x");
    WriteFileBytes(Path("t/unsearchable/inside"), "x");
    WriteFileBytes(Path("t/z/back\\slash"), "");
    WriteFileBytes(Path("out"), "the output from before");
    ProcessOptions options;
    options.cwd = dir_;
    if (geteuid() == 0) {
        options.user = 65534;
        ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir_))
            ASSERT_EQ(lchown(item.path().c_str(), 65534, 65534), 0) << item.path();
    }
    for (const char* path : {"t/a/one", "t/a/three", "t/closed"})
        ASSERT_EQ(chmod(Path(path).c_str(), 0), 0);
    ASSERT_EQ(chmod(Path("t/unsearchable").c_str(), 0644), 0);
    for (const bool store : {true, false}) {
        // A bare archive: the test holds without an extractor built in.
        std::vector<std::string> argv = {"mksfx", "--archive", "-o", "out", "t", "missing"};
        if (store) argv.push_back("--store");
        ProcessResult run = RunProcess(TINYSFX_MKSFX, argv, options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "mksfx: error: t/a/one: cannot be read: Permission denied\n"
                  "mksfx: error: t/a/three: cannot be read: Permission denied\n"
                  "mksfx: error: t/closed: cannot be read: Permission denied\n"
                  "mksfx: error: t/unsearchable/inside: cannot be packed: Permission denied\n"
                  "mksfx: error: t/z/back\\\\slash: cannot be packed: its name holds a "
                  "backslash inside a file name\n"
                  "mksfx: error: missing: cannot be packed: No such file or directory\n"
                  "mksfx: nothing written (--skip-unsafe-names leaves such names out instead)\n");
        EXPECT_EQ(ReadFileBytes(Path("out")), "the output from before");
        EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"out", "t"}));
    }
    chmod(Path("t/closed").c_str(), 0755);
    chmod(Path("t/unsearchable").c_str(), 0755);
}

// A full disk, as a file size limit: the output never appears, nothing of it
// stays behind, and the message says what happened. The test support starts
// mksfx with SIGXFSZ at its default action, as a shell does: the signal must
// not end mksfx before it cleans up.
TEST_F(CliTest, FullDiskLeavesNoOutput) {
    WriteFileBytes(Path("big"), archive_bytes::Pattern(300000, 3));
    WriteFileBytes(Path("out"), "the output from before");
    for (const char* output : {"out", "new"}) {
        SCOPED_TRACE(output);
        ProcessOptions options;
        options.cwd = dir_;
        options.fsize_limit = 100000;
        ProcessResult run =
            RunProcess(TINYSFX_MKSFX, {"mksfx", "-o", output, "--archive", "big"}, options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string("mksfx: ") + output +
                               ": cannot write: File too large\nmksfx: " + output +
                               " not written\n");
        EXPECT_EQ(ReadFileBytes(Path("out")), "the output from before");
        EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"big", "out"}));
    }
}

// A reader that goes away early makes a failed write with a message and
// status 2, not death by SIGPIPE.
TEST_F(CliTest, AClosedPipeOnStandardOutputIsAFailedWrite) {
    WriteFileBytes(Path("big"), archive_bytes::Pattern(1 << 20, 4));
    ProcessOptions options;  // SIGPIPE at its default action, as a shell starts it
    options.cwd = dir_;
    ProcessResult run = RunProcess(
        "/bin/sh",
        {"sh", "-c", "{ \"$0\" --archive -o - big; echo $? >status; } | exit 0", TINYSFX_MKSFX},
        options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFileBytes(Path("status")), "2\n");
    EXPECT_EQ(run.err, "mksfx: standard output: cannot write: Broken pipe\n");
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"big", "status"}));
}

// What stands at the output's name is written, never replaced by a regular
// file: a symbolic link is followed (the file it leads to is replaced whole,
// beside itself), a device or FIFO is written into.
TEST_F(CliTest, AnOutputNameThatIsALinkDeviceOrFifoIsWrittenNotReplaced) {
    MakeSmallTree();
    const std::string archive = Packed(kSmallTreeEntries, dir_);
    WriteFileBytes(Path("real/old"), "the output from before");
    MakeDirs(Path("links"));
    struct Case {
        std::string link;
        std::string target;
        std::string written;  // the file that gets the archive, or "" for none
    };
    const std::vector<Case> cases = {
        {"dangling", "real/new", "real/new"},
        {"to-file", "real/old", "real/old"},
        {"links/chain", "../to-file", "real/old"},
        {"null", "/dev/null", ""},
    };
    for (const Case& c : cases) ASSERT_EQ(symlink(c.target.c_str(), Path(c.link).c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        if (!c.written.empty() && c.link != "dangling")
            WriteFileBytes(Path(c.written), "the output from before");
        ProcessResult run = RunMksfx({"--store", "--archive", "-o", c.link, "t"}, dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        struct stat st;
        ASSERT_EQ(lstat(Path(c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (!c.written.empty()) {
            EXPECT_EQ(ReadFileBytes(Path(c.written)), archive);
        }
        EXPECT_EQ(ListDir(Path("real")), (std::vector<std::string>{"new", "old"}));
    }
    struct stat null;
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));

    // A FIFO, read as mksfx writes to it; a failure half way says that what
    // went in cannot be taken back.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/proc/version", Path("grows").c_str()), 0);  // size 0, yet it has bytes
    const std::vector<std::pair<std::string, std::string>> fifo_cases = {
        {"t", ""},
        {"grows",
         "mksfx: grows: grew while it was packed; its size must not change\n"
         "mksfx: fifo is incomplete: a device or FIFO is written in place\n"},
    };
    for (const auto& [input, message] : fifo_cases) {
        SCOPED_TRACE(input);
        int reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ProcessResult run = RunMksfx({"--store", "--archive", "-o", "fifo", input}, dir_);
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = read(reader, buffer, sizeof buffer)) > 0) got.append(buffer, (size_t)n);
        close(reader);
        EXPECT_EQ(run.status, message.empty() ? 0 : 2);
        EXPECT_EQ(run.err, message);
        if (message.empty()) {
            EXPECT_EQ(got, archive);
        }
        struct stat st;
        ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }

    // A device node of the tests' own, where this system lets one be made
    // and opened (root, and not a nodev mount).
    if (mknod(Path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        int probe = open(Path("device").c_str(), O_WRONLY);
        if (probe >= 0) {
            close(probe);
            ProcessResult run = RunMksfx({"--store", "--archive", "-o", "device", "t"}, dir_);
            EXPECT_EQ(run.status, 0) << run.err;
            struct stat st;
            ASSERT_EQ(lstat(Path("device").c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
        }
    }
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"dangling", "device", "fifo", "grows",
                                                       "links", "null", "real", "t", "to-file"}));
}

TEST_F(CliTest, WarnsAndGoesOnForLinksAndSpecialFiles) {
    MakeSmallTree();
    // A dangling link with a target that stays inside is kept as a link;
    // this one leads outside, as a link to an existing file there would.
    ASSERT_EQ(symlink("/nowhere/at/all", Path("t/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("t/fifo").c_str(), 0600), 0);
    ProcessResult run = RunMksfx({"--store", "--archive", "-o", "-", "t"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Packed(kSmallTreeEntries, dir_));
    EXPECT_EQ(run.err,
              "mksfx: warning: t/dangling: skipped: a symbolic link to /nowhere/at/all, "
              "outside the paths given (--follow-outside-links follows it)\n"
              "mksfx: warning: t/fifo: skipped: a FIFO\n");
    run = RunMksfx({"--store", "--archive", "-q", "-o", "-", "t"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST_F(CliTest, ALinkLeadingOutsideThePathsIsLeftOutUnlessAsked) {
    MakeSmallTree();
    WriteFileBytes(Path("secret/key"), "private");
    ASSERT_EQ(symlink("../secret", Path("t/docs").c_str()), 0);
    const std::string secret = std::filesystem::canonical(dir_).string() + "/secret";
    ProcessResult run = RunMksfx({"--store", "--archive", "-o", "-", "t"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Packed(kSmallTreeEntries, dir_));
    EXPECT_EQ(run.err, "mksfx: warning: t/docs: skipped: a symbolic link to " + secret +
                           ", outside the paths given (--follow-outside-links follows it)\n");
    run = RunMksfx({"--store", "--archive", "--follow-outside-links", "-o", "-", "t"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Packed({{'D', "t", ""},
                               {'D', "t\\a", ""},
                               {'F', "t\\a\\one", "one"},
                               {'F', "t\\a\\two", ""},
                               {'D', "t\\docs", ""},
                               {'F', "t\\docs\\key", "private"},
                               {'D', "t\\empty", ""}},
                              dir_));
}

TEST_F(CliTest, DirectoryOptionsAddUpAsInTarAndExcludesApply) {
    WriteFileBytes(Path("a/x"), "x");
    WriteFileBytes(Path("a/b/y"), "y");
    WriteFileBytes(Path("a/b/y.tmp"), "tmp");
    ProcessResult run = RunMksfx({"--store", "--archive", "-o", "-", "-C", "a", "x", "-C", "b", "y",
                                  "y.tmp", "--exclude=*.tmp", "--exclude", "*.none"},
                                 dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "mksfx: warning: --exclude '*.none' matched nothing\n");
    auto attributes = AttributesOf({{'F', "x", "x"}}, Path("a"));
    attributes.push_back(AttributesOf({{'F', "y", "y"}}, Path("a/b"))[0]);
    EXPECT_EQ(run.out, EnvelopedArchive({{'F', "x", "x"}, {'F', "y", "y"}}, attributes));
}

// The note comes with the first absolute path that is packed, and only then.
TEST_F(CliTest, DropsALeadingSlashWithANote) {
    WriteFileBytes(Path("f"), "f");
    const std::string note = "mksfx: removing leading '/' from entry names\n";
    const std::string missing = "mksfx: error: " + Path("missing") +
                                ": cannot be packed: No such file or directory\n"
                                "mksfx: nothing written\n";
    struct Case {
        std::vector<std::string> paths;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{Path("f")}, 0, note},
        {{Path("f"), Path("f")}, 0, note},
        {{Path("missing")}, 2, missing},
        {{Path("f"), "--exclude", "f"}, 0, ""},  // nothing packed, nothing to note
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths[0]);
        std::vector<std::string> args = {"--store", "--archive", "-o", "-"};
        args.insert(args.end(), c.paths.begin(), c.paths.end());
        ProcessResult run = RunMksfx(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    std::string name = Path("f").substr(1);
    for (char& c : name) c = c == '/' ? '\\' : c;
    EXPECT_NE(RunMksfx({"--store", "--archive", "-o", "-", Path("f")}).out.find(name),
              std::string::npos);
}

TEST_F(CliTest, VerboseNamesEachEntryAndWindowsNamesWarn) {
    MakeSmallTree();
    WriteFileBytes(Path("t/aux.h"), "");
    WriteFileBytes(Path("stub.exe"), "MZ" + kFakeStub);  // a Windows program, by its first bytes
    ProcessResult run =
        RunMksfx({"--store", "-v", "-o", "prog.exe", "--stub", "stub.exe", "t"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "mksfx: warning: t/aux.h: Windows cannot hold this name (a reserved device name)\n"
              "D            0 t\n"
              "D            0 t/a\n"
              "F            3 t/a/one\n"
              "F            0 t/a/two\n"
              "F            0 t/aux.h\n"
              "D            0 t/empty\n"
              "mksfx: wrote prog.exe: self-extracting program (stub stub.exe), 3 files, "
              "3 directories, 3 B of data, " +
                  tinysfx::FormatBytes(ReadFileBytes(Path("prog.exe")).size()) + " in all\n");
}

// A --dest folder Windows cannot hold is warned about as such an entry
// name is, in any component after the root or variable; a Linux program
// holds the same names, and -q says nothing.
TEST_F(CliTest, WarnsAboutADestinationWindowsCannotHold) {
    MakeSmallTree();
    WriteFileBytes(Path("stub"), kFakeStub);
    WriteFileBytes(Path("stub.exe"), "MZ" + kFakeStub);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"aux", "aux (a reserved device name)"},
        {"MyApp\\con", "con (a reserved device name)"},
        {"%LOCALAPPDATA%\\lpt1.log\\x", "lpt1.log (a reserved device name)"},
        {"C:\\Apps\\x.", "x. (a trailing dot)"},
        {"\\\\server\\share\\a|b", "a|b (the character '|')"},
        {"MyApp\\console", ""},
    };
    for (const auto& [dest, warning] : cases) {
        SCOPED_TRACE(dest);
        ProcessResult run =
            RunMksfx({"-o", "p.exe", "--stub", "stub.exe", "--dest", dest, "t"}, dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, warning.empty()
                               ? ""
                               : "mksfx: warning: --dest '" + dest +
                                     "': Windows cannot hold the folder name " + warning + "\n");
        EXPECT_EQ(
            RunMksfx({"-q", "-o", "p.exe", "--stub", "stub.exe", "--dest", dest, "t"}, dir_).err,
            "");
    }
    EXPECT_EQ(RunMksfx({"-o", "p", "--stub", "stub", "--dest", "aux/con", "t"}, dir_).err, "");
}

// The output is never one of the inputs: a PATH that is the file the
// program would replace (by any name, through a link, or standard output
// led to it) is refused before anything is written, and stays as it was.
TEST_F(CliTest, RefusesAnOutputThatIsOneOfItsInputs) {
    WriteFileBytes(Path("data.bin"), "precious");
    WriteFileBytes(Path("stub"), kFakeStub);
    ASSERT_EQ(symlink("data.bin", Path("link.bin").c_str()), 0);
    MakeDirs(Path("sub"));
    const std::string shell = "'" + std::string(TINYSFX_MKSFX) + "'";
    struct Case {
        std::vector<std::string> args;  // or, when empty, `command` in sh
        std::string command;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--stub", "stub", "-o", "data.bin", "data.bin"},
         "",
         "data.bin: cannot be packed: it is the output, data.bin,"},
        {{"--archive", "-o", "./data.bin", "-C", "sub", "../data.bin"},
         "",
         "../data.bin: cannot be packed: it is the output, ./data.bin,"},
        {{"--store", "--stub", "stub", "-o", "link.bin", "data.bin"},
         "",
         "data.bin: cannot be packed: it is the output, link.bin,"},
        {{"--archive", "-o", "data.bin", "sub", "link.bin"},
         "",
         "link.bin: cannot be packed: it is the output, data.bin,"},
        {{},
         shell + " --archive -o - data.bin >>data.bin",
         "data.bin: cannot be packed: it is standard output, where the program goes,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ProcessResult run;
        if (c.args.empty()) {
            ProcessOptions options;
            options.cwd = dir_;
            run = RunProcess("/bin/sh", {"sh", "-c", c.command}, options);
        } else {
            run = RunMksfx(c.args, dir_);
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "mksfx: " + c.said + " itself; nothing written\n");
        EXPECT_EQ(ReadFileBytes(Path("data.bin")), "precious");
        EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"data.bin", "link.bin", "stub", "sub"}));
    }
}

// One of this mksfx's own extractors as --stub carries only the decoder of
// its kind of archive: with an archive of another kind it is refused
// (the program would call itself damaged); one that reads the archive is
// taken.
TEST_F(CliTest, RefusesABuiltInStubThatCannotReadTheArchive) {
    if (!HostExtractorBuiltIn()) GTEST_SKIP() << "no extractor for this machine built in";
    MakeSmallTree();
    // Each built-in extractor, as mksfx puts it in front of a program.
    for (const auto& [kind, option] : {std::pair<std::string, std::string>{"store", "--store"},
                                       {"zstd", "--level=1"},
                                       {"lzma", "--smallest"}}) {
        ASSERT_EQ(RunMksfx({option, "-o", "made-" + kind, "t"}, dir_).status, 0);
        const std::string program = ReadFileBytes(Path("made-" + kind));
        // Up to the preamble's magic, which no extractor holds.
        WriteFileBytes(Path("stub-" + kind), program.substr(0, program.find("\xB7TSFX\xB7")));
    }
    const std::string stored = "stored archives only", zstd = "Zstandard archives",
                      lzma = "LZMA archives", zstd_archive = "a Zstandard archive (the default)",
                      lzma_archive = "an LZMA archive (--smallest)";
    struct Case {
        std::string stub;
        std::string option;      // the archive's kind
        std::string is, cannot;  // empty: taken
    };
    const std::vector<Case> cases = {
        {"store", "", stored, zstd_archive}, {"store", "--smallest", stored, lzma_archive},
        {"store", "--store", "", ""},        {"zstd", "--smallest", zstd, lzma_archive},
        {"zstd", "--level=1", "", ""},       {"zstd", "--store", "", ""},
        {"lzma", "", lzma, zstd_archive},    {"lzma", "--smallest", "", ""},
        {"lzma", "--store", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stub + " " + c.option);
        std::vector<std::string> args = {"-o", "p", "--stub", "stub-" + c.stub, "t"};
        if (!c.option.empty()) args.insert(args.begin(), c.option);
        ProcessResult run = RunMksfx(args, dir_);
        if (c.is.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            RemoveTree(Path("p"));
            continue;
        }
        EXPECT_EQ(run.status, 1);
        const std::string said =
            "mksfx: refusing the stub stub-" + c.stub + ": it is this mksfx's ";
        EXPECT_EQ(run.err.substr(0, said.size()), said);
        EXPECT_NE(run.err.find(" extractor for " + c.is + ", which cannot read " + c.cannot +
                               "; --target "),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(PathExists(Path("p")));
    }
    // Made by hand all the same, --verify calls such a program damaged and
    // --list says why.
    ASSERT_EQ(RunMksfx({"--archive", "-o", "a.tsfx", "t"}, dir_).status, 0);
    WriteFileBytes(Path("by-hand"),
                   ReadFileBytes(Path("stub-store")) + ReadFileBytes(Path("a.tsfx")));
    ProcessResult verify = RunMksfx({"--verify", "by-hand"}, dir_);
    EXPECT_EQ(verify.status, 2);
    EXPECT_EQ(verify.err,
              "mksfx: by-hand: the extractor in front of it, built into this mksfx for stored "
              "archives only, cannot read the way it is compressed\n");
    EXPECT_NE(RunMksfx({"--list", "by-hand"}, dir_)
                  .out.find(" (the extractor built into this mksfx for stored archives, which "
                            "cannot read the way it is compressed)\n"),
              std::string::npos);
}

// For a Windows target, names Windows takes as one are warned about as the
// other warnings are: without -v too, and not with -q. Programs for Linux
// and bare archives hold both names as they are.
TEST_F(CliTest, WarnsAboutNamesThatDifferOnlyInCaseForAWindowsTarget) {
    if (RunMksfx({"--targets"}).out.find("windows-x86_64   built in") == std::string::npos)
        GTEST_SKIP() << "no windows-x86_64 extractor built in";
    WriteFileBytes(Path("t/Readme"), "a");
    WriteFileBytes(Path("t/README"), "b");
    WriteFileBytes(Path("t/sub/x"), "x");
    WriteFileBytes(Path("t/SUB/y"), "y");
    const std::string warnings =
        "mksfx: warning: t/Readme: Windows takes this name and t/README as one (they differ "
        "only in case)\n"
        "mksfx: warning: t/sub: Windows takes this name and t/SUB as one (they differ only in "
        "case)\n";
    struct Case {
        std::vector<std::string> args;
        bool warned;
    };
    const std::vector<Case> cases = {
        {{"--target", "windows-x86_64", "-o", "p.exe"}, true},
        {{"--target", "windows-x86_64", "-v", "-o", "p.exe"}, true},
        {{"--target", "windows-x86_64", "-q", "-o", "p.exe"}, false},
        {{"-o", "p"}, false},
        {{"--archive", "-o", "p"}, false},
    };
    for (Case c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        c.args.push_back("t");
        ProcessResult run = RunMksfx(c.args, dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.args[2] == "-v") {
            EXPECT_EQ(run.err.substr(0, warnings.size()), warnings);
        } else {
            EXPECT_EQ(run.err, c.warned ? warnings : "");
        }
    }
}

// SOURCE_DATE_EPOCH clamps the stored modification times as tar's
// --clamp-mtime does: a later one (in the same second too) is stored as
// it, nanoseconds 0; an earlier one as it is. A value that is no decimal
// number of seconds fails the run, nothing written; an empty one is none.
// --dest and --run are checked before anything is written: the default
// destination by the forms of the target's system, the setup command
// against what the archive holds. --list tells both back, as written.
TEST_F(CliTest, ADestinationAndASetupCommandAreCheckedAndListed) {
    MakeSmallTree();
    WriteFileBytes(Path("t/run.sh"), "#!/bin/sh\n");
    chmod(Path("t/run.sh").c_str(), 0755);
    WriteFileBytes(Path("t/setup.cmd"), "@echo off\r\n");
    // Stand-in extractors, so that the checks are the same in every build.
    WriteFileBytes(Path("stub"), kFakeStub);
    WriteFileBytes(Path("stub.exe"), "MZ" + kFakeStub);
    const std::string linux_forms = " (the forms: NAME, /NAME, ~/NAME, $VAR/NAME, ${VAR}/NAME)";
    const std::string windows_forms =
        " (the forms: NAME, X:\\NAME, \\\\SERVER\\SHARE\\NAME, %VAR%\\NAME)";
    // A setup command whose program block is 65536 bytes with an options
    // field, one byte too many, and 65532 without.
    const std::string longest = "t/run.sh " + std::string(65455, 'w');
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--dest", "../up"}, "--dest '../up': a '..' component" + linux_forms},
        {{"--dest", "/"}, "--dest '/': no folder name after the root" + linux_forms},
        {{"--dest", "."}, "--dest '.': it names no folder" + linux_forms},
        {{"--dest", "$HOME/$APP"},
         "--dest '$HOME/$APP': a second variable (only a ~, $NAME or ${NAME} at the start is "
         "expanded)" +
             linux_forms},
        {{"--dest", "%APPDATA%\\x"},
         "--dest '%APPDATA%\\x': %NAME% is a Windows program's variable: a Linux program's is ~, "
         "$NAME or ${NAME}" +
             linux_forms},
        {{"--dest", "c:x", "--stub", "stub.exe"},
         "--dest 'c:x': a drive without a separator after it (X:NAME is relative to that "
         "drive's current folder)" +
             windows_forms},
        {{"--dest", "~/x", "--stub", "stub.exe"},
         "--dest '~/x': ~ is a Linux program's home folder: a Windows program's is "
         "%USERPROFILE%" +
             windows_forms},
        {{"--dest", "C:\\Apps\\%USERNAME%", "--stub", "stub.exe"},
         "--dest 'C:\\Apps\\%USERNAME%': a variable that is not at its start (only a %NAME% at "
         "the start is expanded)" +
             windows_forms},
        {{"--run", "t/missing.sh"},
         "--run: t/missing.sh is not a file the archive holds; "
         "nothing written"},
        {{"--run", "t/a"}, "--run: t/a is not a file the archive holds; nothing written"},
        {{"--run", "../t/run.sh"},
         "--run: ../t/run.sh is not a file the archive holds; "
         "nothing written"},
        {{"--run", "t/a/one"},
         "--run: t/a/one is not executable (chmod +x it before packing); "
         "nothing written"},
        {{"--run", "t/a/one", "--stub", "stub.exe", "--dest", std::string(70000, 'd')},
         "--dest, --run and --license are too long together (70078 bytes, at most 65535)"},
        {{"--run", longest, "--temp"},
         "--dest, --run and --license are too long together (65536 bytes, at most 65535)"},
        {{"--run", "t/setup.cmd /dir=C:\\Apps 50%", "--stub", "stub.exe"},
         "--run: cmd.exe would change the word 50% on its way to the batch file t/setup.cmd "
         "('%', '\"', a line end, or a backslash at the end of a word that needs quotes); "
         "nothing written"},
        {{"--run", "t/setup.cmd 'C:\\My Apps\\'", "--stub", "stub.exe"},
         "--run: cmd.exe would change the word C:\\My Apps\\ on its way to the batch file "
         "t/setup.cmd ('%', '\"', a line end, or a backslash at the end of a word that needs "
         "quotes); nothing written"},
    };
    // Each case's arguments, with the stand-in extractor it is for.
    auto arguments = [](const std::vector<std::string>& given) {
        const bool windows = std::find(given.begin(), given.end(), "stub.exe") != given.end();
        std::vector<std::string> args = {"-o", windows ? "prog.exe" : "prog"};
        if (!windows) args.insert(args.end(), {"--stub", "stub"});
        args.insert(args.end(), given.begin(), given.end());
        args.push_back("t");
        return args;
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = arguments(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20));
        ProcessResult run = RunMksfx(args, dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "mksfx: " + c.message + "\n");
        EXPECT_FALSE(PathExists(Path(args[1])));
    }
    EXPECT_EQ(RunMksfx(arguments({"--run", longest}), dir_).status, 0);

    // What --list says of each program: the destination as written, the
    // words quoted back by --run's own rule, a temporary folder.
    struct Listed {
        std::vector<std::string> args;
        std::string lines;
    };
    const std::vector<Listed> listed = {
        {{"--dest", "my app", "--run", "t/run.sh 'a b' c\\d 'say \"hi\"' \"it's\" it\"'\"s"},
         "unpacks by default into 'my app'\n"
         "then runs t/run.sh 'a b' c\\d 'say \"hi\"' \"it's\" \"it's\" in it (--run)\n"},
        {{"--dest", "~/.local/share/myapp", "--run", "t/run.sh --prefix=${HOME}"},
         "unpacks by default into ~/.local/share/myapp\n"
         "then runs t/run.sh --prefix=${HOME} in it (--run)\n"},
        {{"--dest", "/opt/my app"}, "unpacks by default into '/opt/my app'\n"},
        {{"--dest", "%LOCALAPPDATA%\\MyApp", "--stub", "stub.exe", "--run",
          "t/setup.cmd /dir=C:\\Apps\\X \"it's\" '\\\\srv\\share\\' \"C:\\Program Files\\X\""},
         "unpacks by default into %LOCALAPPDATA%\\MyApp\n"
         "then runs t/setup.cmd /dir=C:\\Apps\\X \"it's\" \\\\srv\\share\\ "
         "'C:\\Program Files\\X' in it (--run)\n"},
        {{"--dest", "\\\\server\\apps\\My App", "--stub", "stub.exe"},
         "unpacks by default into '\\\\server\\apps\\My App'\n"},
        {{"--temp", "--run", "t/run.sh --quiet"},
         "unpacks into a new temporary folder of its own, removed after the setup command "
         "(--temp)\n"
         "then runs t/run.sh --quiet in it (--run)\n"},
    };
    for (const Listed& c : listed) {
        SCOPED_TRACE(c.lines);
        std::vector<std::string> args = arguments(c.args);
        ProcessResult packed = RunMksfx(args, dir_);
        ASSERT_EQ(packed.status, 0) << packed.err;
        ProcessResult list = RunMksfx({"--list", args[1]}, dir_);
        ASSERT_EQ(list.status, 0) << list.err;
        const size_t from = list.out.find("\nunpacks ");
        ASSERT_NE(from, std::string::npos) << list.out;
        EXPECT_EQ(list.out.substr(from + 1), c.lines);
        // The command listed, given to --run again, is listed the same.
        const size_t run = c.lines.find("then runs ");
        if (run == std::string::npos) continue;
        std::string again = c.lines.substr(run + 10);
        again = again.substr(0, again.find(" in it (--run)\n"));
        *(std::find(args.begin(), args.end(), "--run") + 1) = again;
        ASSERT_EQ(RunMksfx(args, dir_).status, 0);
        const std::string relisted = RunMksfx({"--list", args[1]}, dir_).out;
        EXPECT_EQ(relisted.substr(relisted.find("\nunpacks ") + 1), c.lines);
    }
    EXPECT_EQ(
        RunMksfx({"-o", "win.exe", "--stub", "stub.exe", "--run", "t/a/one", "t"}, dir_).status, 0);
}

// A Windows program that asks for elevation says so in its program block,
// with --temp's bit beside it, and --list tells both.
TEST_F(CliTest, ElevationAndATemporaryFolderAreListed) {
    ProcessResult targets = RunMksfx({"--targets"});
    if (targets.out.find("windows-x86_64   built in") == std::string::npos)
        GTEST_SKIP() << "no windows-x86_64 extractor built in";
    WriteFileBytes(Path("t/setup.cmd"), "@echo off\r\n");
    ASSERT_EQ(RunMksfx({"--target", "windows-x86_64", "-o", "p.exe", "--admin", "--temp", "--run",
                        "t/setup.cmd /S", "t"},
                       dir_)
                  .status,
              0);
    ProcessResult list = RunMksfx({"--list", "p.exe"}, dir_);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(list.out.find("\nunpacks ") + 1),
              "unpacks into a new temporary folder of its own, removed after the setup command "
              "(--temp)\n"
              "then runs t/setup.cmd /S in it (--run)\n"
              "asks for elevation when it starts (--admin)\n");
    ASSERT_EQ(RunMksfx({"--target", "windows-x86_64", "-o", "p.exe", "--admin", "t"}, dir_).status,
              0);
    // Elevation alone: the last line, and nothing of a destination.
    list = RunMksfx({"--list", "p.exe"}, dir_);
    EXPECT_EQ(list.out.substr(list.out.rfind('\n', list.out.size() - 2) + 1),
              "asks for elevation when it starts (--admin)\n");
    EXPECT_EQ(list.out.find("\nunpacks "), std::string::npos) << list.out;
}

// A licence is UTF-8 text stored in the program block, which --list
// prints as a terminal shows it; a file that is no such text, or does not
// fit, is refused before anything is written.
TEST_F(CliTest, ALicenceIsStoredListedAndChecked) {
    if (!HostExtractorBuiltIn()) GTEST_SKIP() << "no extractor for this machine built in";
    MakeSmallTree();
    WriteFileBytes(Path("LICENSE"), "\xEF\xBB\xBFTerms of use\r\n\n\tIndented \xC3\xA9t\xC3\xA9\n");
    ASSERT_EQ(RunMksfx({"-o", "p", "--license", "LICENSE", "t"}, dir_).status, 0);
    ProcessResult list = RunMksfx({"--list", "p"}, dir_);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(list.out.find("\nasks the receiver") + 1),
              "asks the receiver to accept this licence before it writes anything (--license):\n"
              "  Terms of use\n"
              "\n"
              "   Indented \xC3\xA9t\xC3\xA9\n");
    EXPECT_EQ(RunMksfx({"--verify", "p"}, dir_).status, 0);
    struct Refused {
        std::string bytes;  // the licence file; none: not there
        std::string why;
    };
    const std::vector<Refused> refused = {
        {"", "it is empty"},
        {"\xEF\xBB\xBF", "it is empty"},
        {"caf\xE9\n", "it is not UTF-8 text"},
        {std::string("a\0b", 3), "it holds a zero byte, which no text does"},
        {std::string(65536, 'x'), "larger than the 65535 bytes a program holds"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.why);
        WriteFileBytes(Path("bad"), c.bytes);
        ProcessResult run = RunMksfx({"-o", "q", "--license", "bad", "t"}, dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "mksfx: --license bad: " + c.why + "\n");
        EXPECT_FALSE(PathExists(Path("q")));
    }
    ProcessResult missing = RunMksfx({"-o", "q", "--license", "missing", "t"}, dir_);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "mksfx: --license missing: cannot be read: No such file or directory\n");
    // With the other fields, the program block holds at most 65535 bytes.
    WriteFileBytes(Path("long"), std::string(65000, 'x'));
    ProcessResult together =
        RunMksfx({"-o", "q", "--license", "long", "--dest", std::string(600, 'd'), "t"}, dir_);
    EXPECT_EQ(together.status, 1);
    EXPECT_EQ(together.err.find("mksfx: --dest, --run and --license are too long together"), 0u)
        << together.err;
    EXPECT_FALSE(PathExists(Path("q")));
}

// --gui puts the window extractor for the archive's codec in front, its
// title --title or the product's name; its manifest keeps what a window
// needs when --admin rewrites it.
TEST_F(CliTest, AWindowProgramIsPickedAndTitled) {
    ProcessResult targets = RunMksfx({"--targets"});
    if (targets.out.find("windows-x86_64   built in") == std::string::npos)
        GTEST_SKIP() << "no windows-x86_64 extractor built in";
    MakeSmallTree();
    struct Case {
        std::vector<std::string> options;
        std::string extractor;  // the line naming what stands in front
        std::string window;     // the line that says it is a window program
    };
    const std::string front = "in front of the archive: a windows-x86_64 program (PE32+, x86-64), ";
    const std::vector<Case> cases = {
        {{},
         "the window extractor built into this mksfx for Zstandard archives)",
         "a window program, no console (--gui), its title its file's name"},
        {{"--store"},
         "the window extractor built into this mksfx for stored archives)",
         "a window program, no console (--gui), its title its file's name"},
        {{"--smallest", "--version-info", "ProductName=Example App"},
         "the window extractor built into this mksfx for LZMA archives, with resources of its "
         "own)",
         "a window program, no console (--gui), titled 'Example App'"},
        {{"--title",
          "\xC3\x9C"
          "ber",
          "--version-info", "ProductName=Example App", "--admin"},
         "the window extractor built into this mksfx for Zstandard archives, with resources of "
         "its own)",
         "a window program, no console (--gui), titled \xC3\x9C"
         "ber"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "" : c.options[0]);
        std::vector<std::string> args = {"--target", "windows-x86_64", "--gui", "-o", "w.exe"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("t");
        ProcessResult made = RunMksfx(args, dir_);
        ASSERT_EQ(made.status, 0) << made.err;
        ProcessResult list = RunMksfx({"--list", "w.exe"}, dir_);
        ASSERT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find(front), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(c.extractor + "\n" + c.window + "\n"), std::string::npos)
            << list.out;
        std::vector<tinysfx::Resource> resources;
        std::string why;
        ASSERT_TRUE(tinysfx::ReadResources(ReadFileBytes(Path("w.exe")), &resources, &why)) << why;
        const bool admin =
            std::find(c.options.begin(), c.options.end(), "--admin") != c.options.end();
        for (const tinysfx::Resource& r : resources) {
            if (r.type.is_id && r.type.id == tinysfx::kResourceManifest) {
                EXPECT_EQ(r.data, tinysfx::ManifestText(admin, true));
            }
        }
    }
    ProcessResult bad = RunMksfx(
        {"--target", "windows-x86_64", "--gui", "--title", "a\nb", "-o", "x.exe", "t"}, dir_);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "mksfx: --title: the title holds a control character\n");
    EXPECT_FALSE(PathExists(Path("x.exe")));
}

TEST_F(CliTest, SourceDateEpochClampsLaterTimes) {
    const int64_t epoch = 1700000000;
    WriteFileBytes(Path("t/new"), "n");
    WriteFileBytes(Path("t/old"), "o");
    const std::vector<std::pair<std::string, struct timespec>> times = {
        {"t/new", {epoch + 100, 7}}, {"t/old", {epoch - 100, 5}}, {"t", {epoch, 9}}};
    for (const auto& [path, when] : times) {
        const struct timespec both[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, Path(path).c_str(), both, 0), 0);
    }
    const std::vector<Entry> entries = {{'D', "t", ""}, {'F', "t\\new", "n"}, {'F', "t\\old", "o"}};
    auto clamped = AttributesOf(entries, dir_);
    clamped[0].nanoseconds = 0;  // t, in the same second
    clamped[1].seconds = epoch;  // t/new
    clamped[1].nanoseconds = 0;
    auto pack = [&](const std::string& value) {
        ProcessOptions options;
        options.cwd = dir_;
        options.env = {{"SOURCE_DATE_EPOCH", value}};
        return RunProcess(TINYSFX_MKSFX, {"mksfx", "--store", "--archive", "-o", "out", "t"},
                          options);
    };
    ProcessResult run = pack(std::to_string(epoch));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(Path("out")), EnvelopedArchive(entries, clamped));
    run = pack("");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(Path("out")), Packed(entries, dir_));
    ASSERT_EQ(unlink(Path("out").c_str()), 0);
    for (const char* value : {"soon", "-1", "+1", "1.5", " 1", "1e9", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        run = pack(value);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "mksfx: error: SOURCE_DATE_EPOCH is '" + std::string(value) +
                               "', not a number of seconds since 1970-01-01 00:00 UTC (digits "
                               "only, as date +%s prints it)\n"
                               "mksfx: nothing written\n");
        EXPECT_FALSE(PathExists(Path("out")));
    }
}

TEST_F(CliTest, ListReadsFilesAndPipesAndTellsACutShortArchive) {
    MakeSmallTree();
    WriteFileBytes(Path("stub"), kFakeStub);
    // Known modes and times, shown in UTC whatever the local time zone.
    const struct timespec when[2] = {{1577934240, 0}, {1577934240, 0}};  // 2020-01-02 03:04
    for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"t/a/one", 0755}, {"t/a/two", 0600}, {"t/a", 0700}, {"t/empty", 0755}, {"t", 0750}}) {
        ASSERT_EQ(chmod(Path(path).c_str(), mode), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, Path(path).c_str(), when, 0), 0);
    }
    setenv("TZ", "Pacific/Auckland", 1);
    ASSERT_EQ(RunMksfx({"--store", "-o", "prog", "--stub", "stub", "t"}, dir_).status, 0);
    const std::string listing =
        "drwxr-x---          0 2020-01-02 03:04 t\n"
        "drwx------          0 2020-01-02 03:04 t/a\n"
        "-rwxr-xr-x          3 2020-01-02 03:04 t/a/one\n"
        "-rw-------          0 2020-01-02 03:04 t/a/two\n"
        "drwxr-xr-x          0 2020-01-02 03:04 t/empty\n";
    const std::string summary = "2 files, 3 directories, 3 B of data\n";
    const std::string program = ReadFileBytes(Path("prog"));
    // Bytes appended after the end mark, as a code signature would be.
    WriteFileBytes(Path("signed"), program + "F\x05\x00trail and more");

    const std::string prefix = "in front of the archive: " + std::to_string(kFakeStub.size()) +
                               " B that are not a program mksfx knows\n";
    for (const char* file : {"prog", "signed"}) {
        ProcessResult run = RunMksfx({"--list", file}, dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, listing + prefix + summary);
        EXPECT_EQ(run.err, "");
    }
    ProcessResult piped = RunMksfx({"--list", "-"}, dir_, program);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, listing + prefix + summary);

    // Cut inside the data of t\a\one: damaged, nothing listed, status 2;
    // alike from a file (which may seek) and from a pipe.
    const std::string cut = program.substr(0, program.find("t\\a\\one") + 7 + 8 + 1);
    WriteFileBytes(Path("cut"), cut);
    for (const char* file : {"cut", "-"}) {
        SCOPED_TRACE(file);
        ProcessResult run = RunMksfx({"--list", file}, dir_, cut);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("mksfx: ") + (file[0] == '-' ? "standard input" : file) +
                               ": cut short after " + std::to_string(cut.size()) +
                               " bytes (in the data of an entry)\n");
    }
    // A plain archive cut short lists as before: up to the cut, then 2.
    const std::string plain = archive_bytes::Signature() + archive_bytes::Dir("t") +
                              archive_bytes::File("t\\one", "one").substr(0, 12);
    ProcessResult run = RunMksfx({"--list", "-"}, dir_, plain);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "D            0 t\n");
    EXPECT_EQ(run.err,
              "mksfx: standard input: cut short after 20 bytes (in the size field of an entry)\n");

    ProcessResult none = RunMksfx({"--list", "stub"}, dir_);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "mksfx: stub: no archive in it (no signature found)\n");
    ProcessResult missing = RunMksfx({"--list", "missing"}, dir_);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "mksfx: missing: No such file or directory\n");
}

// mksfx --list and unsfx show every name alike: cut at a zero byte, each
// control character as '?', DEL and every other byte as they are. Each odd
// name is listed by both programs and held against the line expected.
// mksfx --list shows every name escaped, on a terminal or not, as tar's
// listing does: separators as '/', and each byte of what a terminal would
// act on, turn around or cannot show as \xNN; unsfx's listing lines on a
// pipe keep the exact bytes (up to a zero byte), with '?' for controls.
TEST_F(CliTest, ListShowsEveryNameEscaped) {
    struct Case {
        std::string name;
        std::string listed;  // by mksfx --list
        std::string shown;   // by unsfx's listing line
    };
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"dir\\file", "dir/file", "dir\\file"},
        {std::string("nul\0tail", 8), "nul\\x00tail", "nul"},
        {std::string("..\0/x", 5), "..\\x00/x", ".."},
        {"del\x7F", "del\\x7F", "del\x7F"},
        {"ctl\x01\x1F", "ctl\\x01\\x1F", "ctl??"},
        {"tab\tand\nline", "tab\\x09and\\x0Aline", "tab?and?line"},
        {"esc\x1B[2J", "esc\\x1B[2J", "esc?[2J"},
        {"c1\xC2\x9B", "c1\\xC2\\x9B", "c1\xC2\x9B"},
        {"rlo\xE2\x80\xAE", "rlo\\xE2\\x80\\xAE", "rlo\xE2\x80\xAE"},
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5",
         "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"},
        {"bad\xFF\xC0", "bad\\xFF\\xC0", "bad\xFF\xC0"},
        {"colon:name", "colon:name", "colon:name"},
    };
    std::string archive = archive_bytes::Signature();
    std::string expected_list, expected_unsfx;
    for (const Case& c : cases) {
        archive += archive_bytes::File(c.name, "x");
        expected_list += "F            1 " + c.listed + "\n";
        expected_unsfx += "F:<" + c.shown + ">:1\n";
    }
    WriteFileBytes(Path("odd.arc"), archive);

    ProcessResult listed = RunMksfx({"-q", "--list", "odd.arc"}, dir_);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, expected_list);
    ProcessOptions options;
    options.cwd = dir_;
    ProcessResult extracted = RunProcess(TINYSFX_UNSFX, {"odd.arc", "dest"}, options);
    EXPECT_EQ(extracted.status, 3);  // some of them are refused
    EXPECT_EQ(extracted.err, expected_unsfx);
}

// A name the target's extractor would refuse, or that Windows cannot hold,
// never makes a program that fails in part unsaid: a refused name fails the
// run, and --skip-unsafe-names leaves each such name out with a warning. A
// colon is an ordinary character for Linux.
TEST_F(CliTest, NamesTheTargetCannotCreateFailTheRunOrAreSkippedWhenAsked) {
    WriteFileBytes(Path("u/Dpkg::Arch.3perl.gz"), "man");
    WriteFileBytes(Path("u/aux.h"), "aux");
    WriteFileBytes(Path("u/ok"), "ok");
    const std::string windows_stub = "MZ" + kFakeStub;
    WriteFileBytes(Path("winstub"), windows_stub);

    ProcessResult run = RunMksfx({"--store", "--archive", "-o", "-", "u"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Packed({{'D', "u", ""},
                               {'F', "u\\Dpkg::Arch.3perl.gz", "man"},
                               {'F', "u\\aux.h", "aux"},
                               {'F', "u\\ok", "ok"}},
                              dir_));

    run = RunMksfx({"--store", "--stub", "winstub", "-o", "w.exe", "u"}, dir_);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "mksfx: error: u/Dpkg::Arch.3perl.gz: cannot be packed: its name holds a colon\n"
              "mksfx: warning: u/aux.h: Windows cannot hold this name (a reserved device name)\n"
              "mksfx: nothing written (--skip-unsafe-names leaves such names out instead)\n");
    EXPECT_FALSE(PathExists(Path("w.exe")));

    run =
        RunMksfx({"--store", "--stub", "winstub", "--skip-unsafe-names", "-o", "w.exe", "u"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "mksfx: warning: u/Dpkg::Arch.3perl.gz: skipped: its name holds a colon\n"
              "mksfx: warning: u/aux.h: skipped: Windows cannot hold this name (a reserved "
              "device name)\n");
    EXPECT_EQ(ReadFileBytes(Path("w.exe")),
              windows_stub + Packed({{'D', "u", ""}, {'F', "u\\ok", "ok"}}, dir_));
}

// A Windows program must end in .exe to be started; a program for another
// system named .exe was most likely meant for Windows.
TEST_F(CliTest, WarnsWhenTheOutputsNameDoesNotFitTheTarget) {
    MakeSmallTree();
    WriteFileBytes(Path("stub"), kFakeStub);
    WriteFileBytes(Path("winstub"), "MZ" + kFakeStub);
    std::string host;  // the default target, as --targets marks it
    const std::string targets = RunMksfx({"--targets"}).out;
    size_t mark = targets.find(" (host)");
    ASSERT_NE(mark, std::string::npos) << targets;
    size_t line = targets.rfind('\n', mark);
    host = targets.substr(line == std::string::npos ? 0 : line + 1);
    host = host.substr(0, host.find(' '));
    const bool host_built_in = targets.find(host + " ") != std::string::npos &&
                               targets.find(" built in", targets.find(host + " ")) < mark;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases = {
        {{"--stub", "winstub", "-o", "setup"},
         "mksfx: warning: setup: a Windows program whose name does not end in .exe: Windows "
         "will not start it by that name\n"},
        {{"--stub", "stub", "-o", "setup.exe"},
         "mksfx: warning: setup.exe: named like a Windows program, but its stub is not one\n"},
        {{"--stub", "winstub", "-o", "setup.EXE"}, ""},
        {{"--stub", "stub", "-o", "tool"}, ""},
        {{"--archive", "-o", "data.exe"}, ""},
        {{"-q", "--stub", "winstub", "-o", "quiet"}, ""},
    };
    if (host_built_in && host.compare(0, 8, "windows-") != 0) {
        cases.push_back({{"-o", "app.exe"},
                         "mksfx: warning: app.exe: named like a Windows program, but it is a " +
                             host +
                             " program (--target windows-i686 or windows-x86_64 makes one for "
                             "Windows)\n"});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        c.args.push_back("t");
        ProcessResult run = RunMksfx(c.args, dir_);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.err);
    }
}

// --list tells which system the program in front of an archive is for, by
// its ELF or PE header, and whether it is this mksfx's own extractor.
TEST_F(CliTest, ListTellsWhichTargetTheProgramInFrontIsFor) {
    MakeSmallTree();
    const std::string archive = Packed(kSmallTreeEntries, dir_);
    const std::string counts = "2 files, 3 directories, 3 B of data\n";
    // An ELF header of either width and byte order, as far as the machine.
    auto elf = [](int bits, bool big, uint16_t machine, char os_abi = 0) {
        std::string header =
            "\x7F"
            "ELF";
        header += {static_cast<char>(bits / 32), static_cast<char>(big ? 2 : 1), 1, os_abi};
        header += std::string(8, '\0');
        const std::string type = big ? std::string("\0\x02", 2) : std::string("\x02\0", 2);
        std::string field = archive_bytes::Le(machine, 2);
        if (big) std::swap(field[0], field[1]);
        return header + type + field + std::string(100, '\0');
    };
    auto pe = [](uint16_t machine) {
        std::string header = "MZ" + std::string(0x3A, '\0') + archive_bytes::Le(0x80, 4);
        header +=
            std::string(0x40, '\0') + std::string("PE\0\0", 4) + archive_bytes::Le(machine, 2);
        return header + std::string(100, '\0');
    };
    // The target, or none, and what the header says.
    const struct {
        std::string prefix, target, machine;
    } cases[] = {
        {elf(64, false, 62), "linux-x86_64", "ELF 64-bit little-endian, x86-64"},
        {elf(64, false, 183, 3), "linux-aarch64", "ELF 64-bit little-endian, AArch64"},
        {elf(64, false, 243), "linux-riscv64", "ELF 64-bit little-endian, RISC-V"},
        {elf(32, false, 40), "linux-armhf", "ELF 32-bit little-endian, ARM"},
        {elf(32, false, 3), "linux-i686", "ELF 32-bit little-endian, Intel 80386"},
        {elf(64, false, 21), "linux-ppc64le", "ELF 64-bit little-endian, PowerPC64"},
        {elf(64, true, 22), "linux-s390x", "ELF 64-bit big-endian, IBM S/390"},
        // The same machines in another width or byte order: no target.
        {elf(32, true, 22), "", "ELF 32-bit big-endian, IBM S/390"},
        {elf(64, true, 21), "", "ELF 64-bit big-endian, PowerPC64"},
        {elf(32, false, 62), "", "ELF 32-bit little-endian, x86-64"},
        {elf(64, false, 62, 9), "", "ELF 64-bit little-endian, x86-64, OS ABI 9"},  // FreeBSD
        {elf(32, true, 8), "", "ELF 32-bit big-endian, machine 8"},                 // MIPS
        {pe(0x8664), "windows-x86_64", "PE, x86-64"},
        {pe(0x14C), "windows-i686", "PE, Intel 80386"},
        {pe(0x1C0), "", "PE, machine 0x1C0"},  // ARM
        {"MZ" + std::string(0x40, 'x'), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        ProcessResult run = RunMksfx({"--list", "-"}, dir_, c.prefix + archive);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string size = std::to_string(c.prefix.size()) + " B";
        const std::string what = c.target.empty()
                                     ? size + " that are not a program mksfx knows" +
                                           (c.machine.empty() ? "" : " (" + c.machine + ")")
                                     : "a " + c.target + " program (" + c.machine + "), " + size;
        EXPECT_EQ(run.out.substr(run.out.find("\nin front") + 1),
                  "in front of the archive: " + what + "\n" + counts);
    }
    // A bare archive: its envelope's preamble is part of it, nothing is in
    // front.
    ProcessResult bare = RunMksfx({"--list", "-"}, dir_, archive);
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out.find("in front"), std::string::npos) << bare.out;
    // A bare compressed one: which extractors hold the window it needs, by
    // each target's own.
    const std::string entries = archive_bytes::Dir("d") + archive_bytes::File("d\\f", "x");
    for (const int window_log : {26, 27}) {
        SCOPED_TRACE(window_log);
        ProcessResult run = RunMksfx(
            {"--list", "-"}, dir_,
            compressed_bytes::Compressed(archive_bytes::Enveloped(entries), 3, window_log));
        EXPECT_EQ(run.status, 0) << run.err;
        std::string short_of;
        for (const TargetRow& row : kTargetRows)
            if (row.window_log < static_cast<unsigned>(window_log))
                short_of += std::string(short_of.empty() ? "" : ", ") + row.name;
        const size_t comma = short_of.rfind(", ");
        if (comma != std::string::npos) short_of.replace(comma, 2, " and ");
        const std::string said =
            "its data needs a window of " + std::to_string(64 << (window_log - 26)) + ".3 MiB: " +
            (short_of.empty()
                 ? "every extractor reads it\n"
                 : "the extractors of " + short_of + " do not read it (mksfx --archive");
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
    }
    // This mksfx's own extractor, in front of a compressed archive, which
    // the summary says.
    ProcessResult made = RunMksfx({"-o", "prog", "t"}, dir_);
    if (made.status != 0) GTEST_SKIP() << "no extractor built in for this host: " << made.err;
    ProcessResult run = RunMksfx({"--list", "prog"}, dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\nin front of the archive: a linux-"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" (the extractor built into this mksfx for Zstandard archives)\n" +
                           counts.substr(0, counts.size() - 1) +
                           "; compressed with Zstandard at level 19, "),
              std::string::npos)
        << run.out;
    // A stored program carries the extractor without a decoder.
    ASSERT_EQ(RunMksfx({"--store", "-o", "stored", "t"}, dir_).status, 0);
    EXPECT_NE(RunMksfx({"--list", "stored"}, dir_)
                  .out.find(" (the extractor built into this mksfx for stored archives)\n"),
              std::string::npos);
    EXPECT_EQ(RunMksfx({"-q", "--list", "prog"}, dir_).out.find("in front"), std::string::npos);
    // Every target's own extractor is told for what it is, by its header.
    std::istringstream targets(RunMksfx({"--targets"}).out);
    std::set<std::string> built_in;
    for (std::string line; std::getline(targets, line);)
        if (line.find(" built in") != std::string::npos)
            built_in.insert(line.substr(0, line.find(' ')));
    for (const TargetRow& row : kTargetRows) {
        if (!built_in.count(row.name)) continue;
        SCOPED_TRACE(row.name);
        const std::string name = std::string("p-") + row.name + (row.windows ? ".exe" : "");
        ASSERT_EQ(RunMksfx({"--target", row.name, "-o", name, "t"}, dir_).status, 0);
        const std::string listed = RunMksfx({"--list", name}, dir_).out;
        EXPECT_NE(
            listed.find(std::string("\nin front of the archive: a ") + row.name + " program (" +
                        (row.windows      ? "PE32"
                         : row.bits == 32 ? "ELF 32-bit "
                                          : "ELF 64-bit ")),
            std::string::npos)
            << listed;
        EXPECT_NE(listed.find(" (the extractor built into this mksfx for Zstandard archives)\n"),
                  std::string::npos)
            << listed;
    }
}

TEST_F(CliTest, AnInterruptRemovesThePartialOutput) {
    // A large sparse input keeps mksfx busy long enough to be stopped.
    const std::string big = Path("big");
    {
        FILE* file = fopen(big.c_str(), "w");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ftruncate(fileno(file), 8ll << 30), 0);
        fclose(file);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(126);
        execl(TINYSFX_MKSFX, "mksfx", "-q", "--archive", "-o", "out", "big", (char*)nullptr);
        _exit(127);
    }
    // Wait for the temporary file to appear, then interrupt.
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        for (const std::string& name : ListDir(dir_)) seen |= name.rfind(".out.", 0) == 0;
        if (!seen) usleep(500);
    }
    kill(pid, SIGTERM);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        GTEST_SKIP() << "mksfx finished before the signal came";
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"big"}));
}

// An enveloped archive lists the way tar -tv does, its trailer applied to
// the entries it names, in the layout a program's own --list has: kind and
// permission bits, size, time in UTC, name, a link's target; what the
// trailer does not say is shown as unknown.
TEST_F(CliTest, ListShowsModesTimesAndLinksOfAnEnvelopedArchive) {
    using namespace archive_bytes;
    // "YYYY-MM-DD HH:MM" with every digit '?' (no trigraph in the source).
    std::string kUnknownTime = "####-##-## ##:##";
    std::replace(kUnknownTime.begin(), kUnknownTime.end(), '#', '?');
    const int64_t when = 1577934240;  // 2020-01-02 03:04 UTC
    WriteFileBytes(Path("a.tsfx"),
                   Enveloped(Dir("d") + File("d\\run.sh", "#!") + File("x", "12345") +
                             Attributes("d\\run.sh", 0100755, when) + Link("d\\lib", "run.sh") +
                             Attributes("d", 040750, when + 59)));
    setenv("TZ", "UTC", 1);
    ProcessResult run = RunMksfx({"--list", "a.tsfx"}, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "drwxr-x---          0 2020-01-02 03:04 d\n"
              "-rwxr-xr-x          2 2020-01-02 03:04 d/run.sh\n"
              "-?????????          5 " +
                  kUnknownTime +
                  " x\n"
                  "lrwxrwxrwx          0 " +
                  kUnknownTime +
                  " d/lib -> run.sh\n"
                  "2 files, 1 directory, 1 symbolic link, 7 B of data\n");
    ProcessResult verified = RunMksfx({"--verify", "a.tsfx"}, dir_);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "a.tsfx: OK (2 files, 1 directory, 1 link, checksum ok)\n");
}

// What --list and --verify call damage in an envelope, with what and where;
// a record type they do not know is passed over.
TEST_F(CliTest, ListAndVerifySayWhatIsDamagedAndWhere) {
    using namespace archive_bytes;
    struct Case {
        std::string archive;
        std::string said;  // after "mksfx: standard input: "; empty: sound
    };
    const std::string entries = Dir("d") + File("d\\f", "data");
    std::string flipped = Enveloped(entries);
    flipped[flipped.find("data")] ^= 0x01;
    std::string no_end_mark = Enveloped(entries);
    no_end_mark.back() = '\x01';
    // Where the trailer's last records, the checksum's and the end mark, begin.
    auto before_checksum = [](const std::string& archive) {
        return std::to_string(archive.size() - 10);
    };
    const std::string bad_attributes = Enveloped(entries + Record('A', "short"));
    const std::string bad_link = Enveloped(entries + Record('L', Le(9, 2) + "ab"));
    const std::string late = Enveloped(entries + Attributes("d", 040755, 0) + File("late", "x"));
    const std::string unended = Preamble() + Signature() + entries;
    const std::string unchecked = unended + "C" + Le(4, 4);
    const std::vector<Case> cases = {
        {Enveloped(entries + Record('X', "a record from a later writer")), ""},
        {flipped,
         "damaged at byte " + std::to_string(flipped.size()) + ": its checksum does not match"},
        {bad_attributes,
         "damaged at byte " + before_checksum(bad_attributes) + ": its end is damaged"},
        {bad_link, "damaged at byte " + before_checksum(bad_link) + ": its end is damaged"},
        // Found once the header of the entry after the records is read.
        {late,
         "damaged at byte " + std::to_string(late.find("late") - 3 + 5) + ": its end is damaged"},
        {unended, "cut short after " + std::to_string(unended.size()) + " bytes"},
        {unchecked, "cut short after " + std::to_string(unchecked.size()) + " bytes"},
        {no_end_mark,
         "damaged at byte " + std::to_string(no_end_mark.size()) + ": its end is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ProcessResult run = RunMksfx({"--verify", "-"}, dir_, c.archive);
        if (c.said.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "mksfx: standard input: " + c.said + "\n");
        EXPECT_EQ(RunMksfx({"--list", "-"}, dir_, c.archive).err, run.err);
        // From a file the same, and the file's size.
        WriteFileBytes(Path("damaged"), c.archive);
        std::string said = c.said;
        if (said.find(':') != std::string::npos)
            said.insert(said.find(':'), " of " + std::to_string(c.archive.size()));
        EXPECT_EQ(RunMksfx({"--verify", "damaged"}, dir_).err, "mksfx: damaged: " + said + "\n");
    }
}

// Every single-byte change of an archive mksfx made is found, and so is
// every cut after the preamble: a changed preamble leaves a plain archive
// with an envelope's trailer behind its entries, a changed signature a
// preamble with no signature after it; neither passes for sound.
TEST_F(CliTest, VerifyFindsEveryChangedByteAndEveryCut) {
    MakeSmallTree();
    ASSERT_EQ(symlink("one", Path("t/a/link").c_str()), 0);
    for (const char* packing : {"--store", "--level=19", "--smallest"}) {
        SCOPED_TRACE(packing);
        std::vector<std::string> args = {packing, "--archive", "-o", "-", "t"};
        ProcessResult pack = RunMksfx(args, dir_);
        ASSERT_EQ(pack.status, 0) << pack.err;
        const std::string archive = pack.out;
        ProcessResult sound = RunMksfx({"--verify", "-"}, dir_, archive);
        EXPECT_EQ(sound.status, 0) << sound.err;
        EXPECT_EQ(sound.out, "standard input: OK (2 files, 3 directories, 1 link, checksum ok)\n");
        const size_t preamble = archive_bytes::Preamble().size();
        for (size_t i = 0; i < archive.size(); ++i) {
            std::string changed = archive;
            changed[i] ^= 0x5A;
            ProcessResult run = RunMksfx({"--verify", "-"}, dir_, changed);
            EXPECT_EQ(run.status, 2) << "byte " << i << ": " << run.out << run.err;
        }
        for (size_t cut = preamble; cut < archive.size(); ++cut) {
            ProcessResult run = RunMksfx({"--verify", "-"}, dir_, archive.substr(0, cut));
            EXPECT_EQ(run.status, 2) << "cut at " << cut << ": " << run.out;
        }
    }
}

// --smallest: LZMA streams, which the preamble says, and which --list and
// --verify decode with the extractor's own decoder; the entries are those
// of the same tree packed otherwise. A program with a setup command and a
// default destination keeps them.
TEST_F(CliTest, SmallestWritesLzmaStreamsThatListAndVerify) {
    MakeSmallTree();
    WriteFileBytes(Path("t/text"),
                   archive_bytes::Pattern(300000, 1).substr(0, 1000) + std::string(200000, 'x'));
    // An ARM64 library, by its header: packed with other properties than
    // the text, in the same stream.
    const std::string elf = std::string(
                                "\x7F"
                                "ELF\x02\x01\x01",
                                7) +
                            std::string(9, '\0') + std::string("\x03\x00\xB7\x00", 4) +
                            std::string(44, '\0');
    WriteFileBytes(Path("t/lib.so"),
                   elf + archive_bytes::Pattern(20000, 2) + std::string(9000, 'y'));
    ProcessResult smallest = RunMksfx({"--smallest", "--archive", "-o", "s.tsfx", "t"}, dir_);
    ASSERT_EQ(smallest.status, 0) << smallest.err;
    ProcessResult zstd = RunMksfx({"--archive", "-o", "z.tsfx", "t"}, dir_);
    ASSERT_EQ(zstd.status, 0) << zstd.err;
    const std::string archive = ReadFileBytes(Path("s.tsfx"));
    // The flags: compressed, a program block, LZMA streams.
    EXPECT_EQ(archive.substr(0, 12), archive_bytes::Preamble(1 | 2 | 4));
    EXPECT_LT(archive.size(), 24000u);

    ProcessResult list = RunMksfx({"--list", "s.tsfx"}, dir_);
    EXPECT_EQ(list.status, 0) << list.err;
    ProcessResult zstd_list = RunMksfx({"--list", "z.tsfx"}, dir_);
    const std::string counts = "4 files, 3 directories, 224.7 KiB of data";
    EXPECT_NE(list.out.find(counts + "; compressed with LZMA (--smallest), "), std::string::npos)
        << list.out;
    // The same entries (the order differs: the library goes first, with
    // the properties of its kind).
    auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(lines(list.out.substr(0, list.out.find(counts))),
              lines(zstd_list.out.substr(0, zstd_list.out.find(counts))));
    ProcessResult verify = RunMksfx({"--verify", "s.tsfx"}, dir_);
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "s.tsfx: OK (4 files, 3 directories, 0 links, checksum ok)\n");

    WriteFileBytes(Path("stub"), kFakeStub);
    chmod(Path("t/a/one").c_str(), 0755);
    ProcessResult program = RunMksfx({"--smallest", "--stub", "stub", "--dest", "there", "--run",
                                      "t/a/one x", "-o", "prog", "t"},
                                     dir_);
    ASSERT_EQ(program.status, 0) << program.err;
    list = RunMksfx({"--list", "prog"}, dir_);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("unpacks by default into there\nthen runs t/a/one x in it"),
              std::string::npos)
        << list.out;
}

// --smallest on data larger than a dictionary (2^19 bytes here, by the
// tests' knob): streams in pieces, the same bytes on any number of threads,
// which the extractor's decoder and liblzma both read back as the same
// archive, whose files come out as they went in. Random bytes are stored,
// and a copy of them costs next to nothing.
TEST_F(CliTest, SmallestInPiecesReadsBackAlikeWithEitherDecoder) {
    ScopedEnv knob("TINYSFX_TEST_DICTIONARY_LOG", "19");
    const std::string random = test_data::RandomBytes(300 << 10, 1);
    std::string text;
    while (text.size() < (2 << 20)) text += test_data::Text(200000, 2);
    WriteFileBytes(Path("t/text.txt"), text);
    WriteFileBytes(Path("t/a/random.bin"), random);
    WriteFileBytes(Path("t/b/random.bin"), random);
    WriteFileBytes(Path("t/alone.bin"), test_data::RandomBytes(700 << 10, 3));
    std::string archives[2];
    for (int i = 0; i < 2; ++i) {
        const std::string threads = i == 0 ? "1" : "4";
        ProcessResult pack =
            RunMksfx({"--smallest", "--threads", threads, "--archive", "-o", "-", "t"}, dir_);
        ASSERT_EQ(pack.status, 0) << pack.err;
        archives[i] = pack.out;
    }
    EXPECT_TRUE(archives[0] == archives[1]) << "more threads made other bytes";
    const std::string& archive = archives[0];
    EXPECT_LT(archive.size(), (300u + 700 + 60) << 10);

    const std::string payload = compressed_bytes::ContainerPayload(archive);
    const lzma_streams::Decoded ours = lzma_streams::DecodeAll(payload, lzma_streams::kCaller);
    const lzma_streams::Oracle theirs = lzma_streams::LiblzmaDecode(payload);
    EXPECT_TRUE(ours.complete && !ours.damaged) << ours.fault;
    EXPECT_TRUE(theirs.ok);
    EXPECT_TRUE(ours.data == theirs.data);
    // The text's stream in pieces, the random bytes' stream, the trailer's.
    EXPECT_EQ(ours.streams, 3);

    EXPECT_EQ(RunMksfx({"--verify", "-"}, dir_, archive).status, 0);
    ProcessOptions input;
    input.input = archive;
    ProcessResult run = RunNative(TINYSFX_UNSFX, {"-", Path("dest")}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadTree(Path("dest/t")) == ReadTree(Path("t"))) << "the trees differ";
}

}  // namespace
