// Round trips: mksfx packs one varied tree into a program for every target,
// the program unpacks it on its own system (natively, under qemu-user or
// under wine), and the two trees must match byte for byte. A target whose
// extractor or emulator is missing is skipped, never passed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pack_test_util.h"
#include "support/process.h"

namespace {

using packtest::Mksfx;
using packtest::ReadFile;
using packtest::ReadTree;
using packtest::Result;
using packtest::RunProgram;
using packtest::WriteFile;

class RoundTripTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Result targets = Mksfx({"--targets"});
        targets_ = targets.out;
    }

    void SetUp() override {
        dir_ = packtest::MakeScratchDir();
        MakeTree(dir_ + "/tree");
    }
    void TearDown() override { packtest::RemoveTree(dir_); }

    // Whether `mksfx --targets` says the extractor for `target` is built in.
    static bool HasTarget(const std::string& target) {
        size_t line = targets_.find(target + " ");
        if (line == std::string::npos) return false;
        std::string text = targets_.substr(line, targets_.find('\n', line) - line);
        return text.find(" built in") != std::string::npos;
    }

    // Nested and empty directories, empty files, binary files over 1 MiB,
    // names that are not ASCII.
    static void MakeTree(const std::string& root) {
        WriteFile(root + "/a/b/c/deep.txt", "deep down\n");
        WriteFile(root + "/a/b/empty-file", "");
        packtest::MakeDirs(root + "/a/b/empty-dir");
        packtest::MakeDirs(root + "/empty");
        WriteFile(root + "/big.bin", packtest::PatternBytes(3 << 20, 1));
        WriteFile(root + "/a/one-mib-and-one.bin", packtest::PatternBytes((1 << 20) + 1, 2));
        WriteFile(root +
                      "/\xC3\xBCn\xC3\xAF"
                      "c\xC3\xB6"
                      "d\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt",
                  "\xE6\x97\xA5\xE6\x9C\xAC\n");
        WriteFile(root + "/with space", "spaced");
        WriteFile(root + "/zero", std::string(1000, '\0'));
    }

    // The listing lines unsfx writes for the tree, in archive order. On
    // Windows standard error is a text stream: its lines end in CR LF.
    static std::string ExpectedListing(const std::string& newline) {
        std::string lines =
            "D:<a>:0\n"
            "D:<a\\b>:0\n"
            "D:<a\\b\\c>:0\n"
            "F:<a\\b\\c\\deep.txt>:10\n"
            "D:<a\\b\\empty-dir>:0\n"
            "F:<a\\b\\empty-file>:0\n"
            "F:<a\\one-mib-and-one.bin>:1048577\n"
            "F:<big.bin>:3145728\n"
            "D:<empty>:0\n"
            "F:<with space>:6\n"
            "F:<zero>:1000\n"
            "D:<\xC3\xBCn\xC3\xAF"
            "c\xC3\xB6"
            "d\xC3\xA9>:0\n"
            "F:<\xC3\xBCn\xC3\xAF"
            "c\xC3\xB6"
            "d\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC.txt>:7\n";
        std::string out;
        for (char c : lines) out += c == '\n' ? newline : std::string(1, c);
        return out;
    }

    void ExpectExtracted(const Result& run, const std::string& dest,
                         const std::string& newline = "\n") {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, ExpectedListing(newline));
        EXPECT_TRUE(ReadTree(dest) == ReadTree(dir_ + "/tree")) << "the trees differ";
    }

    static std::string targets_;
    std::string dir_;
};

std::string RoundTripTest::targets_;

TEST_F(RoundTripTest, BareArchivePipedIntoUnsfxRecreatesTheTree) {
#ifdef UNSFX_PATH
    Result pack = Mksfx({"--archive", "-o", "-", "-C", "tree", "."}, dir_);
    ASSERT_EQ(pack.status, 0) << pack.err;
    packtest::RunOptions options;
    options.input = pack.out;
    ExpectExtracted(RunProgram(UNSFX_PATH, {"-", dir_ + "/dest"}, options), dir_ + "/dest");
#else
    GTEST_SKIP() << "this build has no unsfx";
#endif
}

// Links inside the tree come out as links with their targets (a directory
// link too), made by the native unsfx from the trailer; nothing is copied.
TEST(LinkRoundTrip, LinksComeOutAsLinks) {
#ifdef UNSFX_PATH
    const std::string dir = packtest::MakeScratchDir();
    WriteFile(dir + "/tree/lib/real.so", "library");
    WriteFile(dir + "/tree/bin/tool", "tool");
    ASSERT_EQ(symlink("real.so", (dir + "/tree/lib/alias.so").c_str()), 0);
    ASSERT_EQ(symlink("../lib", (dir + "/tree/bin/lib").c_str()), 0);
    ASSERT_EQ(symlink("../lib/real.so", (dir + "/tree/bin/real").c_str()), 0);
    Result pack = Mksfx({"--archive", "-o", "a.tsfx", "-C", "tree", "."}, dir);
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err, "");
    // Through standard input: word 0 "-" stays exact under an exec prefix.
    packtest::RunOptions input;
    input.input = ReadFile(dir + "/a.tsfx");
    Result run = RunProgram(UNSFX_PATH, {"-", dir + "/dest"}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& link : std::vector<std::pair<std::string, std::string>>{
             {"lib/alias.so", "real.so"}, {"bin/lib", "../lib"}, {"bin/real", "../lib/real.so"}}) {
        const std::string path = dir + "/dest/" + link.first;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << link.first;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.first;
        char target[256] = {};
        EXPECT_EQ(readlink(path.c_str(), target, sizeof target - 1), (ssize_t)link.second.size());
        EXPECT_EQ(std::string(target), link.second);
    }
    EXPECT_EQ(ReadFile(dir + "/dest/bin/lib/real.so"), "library");
    packtest::RemoveTree(dir);
#else
    GTEST_SKIP() << "this build has no unsfx";
#endif
}

// Many links to one big program (as in git-core) pack near its real size.
TEST(LinkRoundTrip, ManyLinksToOneBigFilePackNearItsSize) {
    const std::string dir = packtest::MakeScratchDir();
    WriteFile(dir + "/core/program", packtest::PatternBytes(1 << 20, 3));
    for (int i = 0; i < 20; ++i) {
        const std::string link = dir + "/core/alias-" + std::to_string(i);
        ASSERT_EQ(symlink("program", link.c_str()), 0);
    }
    Result pack = Mksfx({"--archive", "-o", "a.tsfx", "core"}, dir);
    ASSERT_EQ(pack.status, 0) << pack.err;
    struct stat st;
    ASSERT_EQ(stat((dir + "/a.tsfx").c_str(), &st), 0);
    EXPECT_LT(st.st_size, 1100 * 1024);
    packtest::RemoveTree(dir);
}

class TargetRoundTrip : public RoundTripTest, public ::testing::WithParamInterface<Target> {};

TEST_P(TargetRoundTrip, ProgramRecreatesTheTree) {
    const Target target = GetParam();
    if (!HasTarget(TargetName(target)))
        GTEST_SKIP() << "no " << TargetName(target) << " extractor in this mksfx";
    std::string why = TargetUnavailable(target);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string name = IsWindows(target) ? "prog.exe" : "prog";
    Result pack = Mksfx({"--target", TargetName(target), "-o", name, "-C", "tree", "."}, dir_);
    ASSERT_EQ(pack.status, 0) << pack.err;

    ProcessOptions options;
    options.cwd = dir_;
    const std::string program = dir_ + "/" + name;
    ProcessResult run =
        RunOnTarget(target, program,
                    {TargetPath(target, program), TargetPath(target, dir_ + "/dest")}, options);
    ExpectExtracted(Result{run.status, run.out, run.err}, dir_ + "/dest",
                    IsWindows(target) ? "\r\n" : "\n");
}

// A program made for Linux needs nothing from the system it lands on: alone
// in an otherwise empty root directory (beside qemu-user, a static program
// itself, where the architecture is not this machine's), it extracts.
class EmptyRoot : public TargetRoundTrip {};

TEST_P(EmptyRoot, ProgramExtracts) {
    const Target target = GetParam();
    if (!HasTarget(TargetName(target)))
        GTEST_SKIP() << "no " << TargetName(target) << " extractor in this mksfx";
    std::string why = TargetUnavailable(target);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string root = dir_ + "/root";
    packtest::MakeDirs(root);
    Result pack =
        Mksfx({"--target", TargetName(target), "-o", root + "/prog", "-C", "tree", "."}, dir_);
    ASSERT_EQ(pack.status, 0) << pack.err;

    ProcessOptions options;
    options.root = root;
    ProcessResult run;
#if defined(__x86_64__)
    const bool native = target == Target::LinuxX86_64;
#else
    const bool native = target == Target::LinuxAarch64;
#endif
    if (native) {
        run = RunProcess("/prog", {"/prog", "/dest"}, options);
    } else {
        const std::string qemu =
            target == Target::LinuxAarch64 ? TINYSFX_QEMU_AARCH64 : TINYSFX_QEMU_X86_64;
        WriteFile(root + "/qemu", ReadFile(qemu));
        ASSERT_EQ(chmod((root + "/qemu").c_str(), 0755), 0);
        run = RunProcess("/qemu", {"qemu", "-0", "/prog", "/prog", "/dest"}, options);
    }
    if (run.status == 124) GTEST_SKIP() << "neither chroot nor a user namespace is allowed here";
    ExpectExtracted(Result{run.status, run.out, run.err}, root + "/dest");
}

std::string TargetParamName(const ::testing::TestParamInfo<Target>& info) {
    return TargetTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetRoundTrip, ::testing::ValuesIn(kAllTargets),
                         TargetParamName);
INSTANTIATE_TEST_SUITE_P(LinuxTargets, EmptyRoot,
                         ::testing::Values(Target::LinuxX86_64, Target::LinuxAarch64),
                         TargetParamName);

}  // namespace
