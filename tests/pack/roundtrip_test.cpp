// Round trips: mksfx packs one varied tree into a program for every target,
// the program unpacks it on its own system (natively, under qemu-user or
// under wine), and the two trees must match byte for byte. A target whose
// extractor or emulator is missing is skipped, never passed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/archive_bytes.h"
#include "support/compressed_bytes.h"
#include "support/process.h"
#include "support/test_data.h"

namespace {

class RoundTripTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ProcessResult targets = RunMksfx({"--targets"});
        targets_ = targets.out;
    }

    void SetUp() override {
        dir_ = MakeTempDir("pack");
        MakeTree(dir_ + "/tree");
    }
    void TearDown() override { RemoveTree(dir_); }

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
        WriteFileBytes(root + "/a/b/c/deep.txt", "deep down\n");
        WriteFileBytes(root + "/a/b/empty-file", "");
        MakeDirs(root + "/a/b/empty-dir");
        MakeDirs(root + "/empty");
        WriteFileBytes(root + "/big.bin", archive_bytes::Pattern(3 << 20, 1));
        WriteFileBytes(root + "/a/one-mib-and-one.bin", archive_bytes::Pattern((1 << 20) + 1, 2));
        WriteFileBytes(root +
                           "/\xC3\xBCn\xC3\xAF"
                           "c\xC3\xB6"
                           "d\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt",
                       "\xE6\x97\xA5\xE6\x9C\xAC\n");
        WriteFileBytes(root + "/with space", "spaced");
        WriteFileBytes(root + "/zero", std::string(1000, '\0'));
    }

    // The listing lines unsfx writes for the tree, in archive order: a
    // compressed archive holds its directories first, then its files by
    // kind (extension, folder, name), those that do not compress (the two
    // of random bytes) last. On Windows standard error is a text stream:
    // its lines end in CR LF.
    static std::string ExpectedListing(const std::string& newline) {
        std::string lines =
            "D:<a>:0\n"
            "D:<a\\b>:0\n"
            "D:<a\\b\\c>:0\n"
            "D:<a\\b\\empty-dir>:0\n"
            "D:<empty>:0\n"
            "D:<\xC3\xBCn\xC3\xAF"
            "c\xC3\xB6"
            "d\xC3\xA9>:0\n"
            "F:<with space>:6\n"
            "F:<zero>:1000\n"
            "F:<a\\b\\empty-file>:0\n"
            "F:<a\\b\\c\\deep.txt>:10\n"
            "F:<\xC3\xBCn\xC3\xAF"
            "c\xC3\xB6"
            "d\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC.txt>:7\n"
            "F:<big.bin>:3145728\n"
            "F:<a\\one-mib-and-one.bin>:1048577\n";
        std::string out;
        for (char c : lines) out += c == '\n' ? newline : std::string(1, c);
        return out;
    }

    void ExpectExtracted(const ProcessResult& run, const std::string& dest,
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
    ProcessResult pack = RunMksfx({"--archive", "-o", "-", "-C", "tree", "."}, dir_);
    ASSERT_EQ(pack.status, 0) << pack.err;
    ProcessOptions options;
    options.input = pack.out;
    ExpectExtracted(RunNative(TINYSFX_UNSFX, {"-", dir_ + "/dest"}, options), dir_ + "/dest");
}

// Links inside the tree come out as links with their targets (a directory
// link too), made by the native unsfx from the trailer; nothing is copied.
TEST(LinkRoundTrip, LinksComeOutAsLinks) {
    const std::string dir = MakeTempDir("pack");
    WriteFileBytes(dir + "/tree/lib/real.so", "library");
    WriteFileBytes(dir + "/tree/bin/tool", "tool");
    ASSERT_EQ(symlink("real.so", (dir + "/tree/lib/alias.so").c_str()), 0);
    ASSERT_EQ(symlink("../lib", (dir + "/tree/bin/lib").c_str()), 0);
    ASSERT_EQ(symlink("../lib/real.so", (dir + "/tree/bin/real").c_str()), 0);
    ProcessResult pack = RunMksfx({"--archive", "-o", "a.tsfx", "-C", "tree", "."}, dir);
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err, "");
    // Through standard input: word 0 "-" stays exact under an exec prefix.
    ProcessOptions input;
    input.input = ReadFileBytes(dir + "/a.tsfx");
    ProcessResult run = RunNative(TINYSFX_UNSFX, {"-", dir + "/dest"}, input);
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
    EXPECT_EQ(ReadFileBytes(dir + "/dest/bin/lib/real.so"), "library");
    RemoveTree(dir);
}

// Many links to one big program (as in git-core) pack near its real size.
TEST(LinkRoundTrip, ManyLinksToOneBigFilePackNearItsSize) {
    const std::string dir = MakeTempDir("pack");
    WriteFileBytes(dir + "/core/program", archive_bytes::Pattern(1 << 20, 3));
    for (int i = 0; i < 20; ++i) {
        const std::string link = dir + "/core/alias-" + std::to_string(i);
        ASSERT_EQ(symlink("program", link.c_str()), 0);
    }
    ProcessResult pack = RunMksfx({"--archive", "-o", "a.tsfx", "core"}, dir);
    ASSERT_EQ(pack.status, 0) << pack.err;
    struct stat st;
    ASSERT_EQ(stat((dir + "/a.tsfx").c_str(), &st), 0);
    EXPECT_LT(st.st_size, 1100 * 1024);
    RemoveTree(dir);
}

// Data that does not compress costs no time and no room: a file of it
// that no other such file comes near in size is stored in raw blocks (a
// frame of its own, with a 128 KiB window); copies, and files near in size,
// go into fast frames that still find a copy a megabyte back. Each comes out
// as it went in.
TEST(IncompressibleRoundTrip, StoredAloneAndCopiesFound) {
    const std::string dir = MakeTempDir("pack");
    const std::string packed = archive_bytes::Pattern(600 << 10, 4);
    WriteFileBytes(dir + "/t/x/data.gz", packed);
    WriteFileBytes(dir + "/t/y/data.gz", packed);
    WriteFileBytes(dir + "/t/y/other.gz", archive_bytes::Pattern(700 << 10, 5));
    WriteFileBytes(dir + "/t/z/movie.mp4", archive_bytes::Pattern(3 << 20, 6));
    WriteFileBytes(dir + "/t/notes.txt", std::string(100000, 'n'));
    ProcessResult pack = RunMksfx({"--archive", "-o", "a.tsfx", "t"}, dir);
    ASSERT_EQ(pack.status, 0) << pack.err;
    const std::string archive = ReadFileBytes(dir + "/a.tsfx");
    EXPECT_LT(archive.size(), (600u + 700u + 3072u + 40u) << 10);
    const std::string stored_frame = {'\x28', '\xB5', '\x2F', '\xFD', '\x00', '\x38'};
    EXPECT_NE(archive.find(stored_frame), std::string::npos);
    ProcessOptions input;
    input.input = archive;
    ProcessResult run = RunNative(TINYSFX_UNSFX, {"-", dir + "/dest"}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadTree(dir + "/dest/t") == ReadTree(dir + "/t")) << "the trees differ";
    EXPECT_EQ(RunMksfx({"--verify", "a.tsfx"}, dir).status, 0);
    RemoveTree(dir);
}

// An archive packed with --smallest holds LZMA streams, which its preamble
// says: an extractor that does not decode LZMA (the one mksfx puts in front
// of stored or Zstandard archives) knows the preamble and refuses the
// archive as damaged, writing nothing, never misreading it; the one for LZMA
// archives, and the one that decodes every codec, extract it.
TEST(SmallestRoundTrip, OnlyAnExtractorWithLzmaReadsIt) {
    const std::string dir = MakeTempDir("pack");
    WriteFileBytes(dir + "/t/a.txt", std::string(5000, 'a'));
    ProcessResult pack = RunMksfx({"--smallest", "--archive", "-o", "a.tsfx", "t"}, dir);
    ASSERT_EQ(pack.status, 0) << pack.err;
    const std::string unsfx = TINYSFX_UNSFX;
    const struct {
        std::string extractor;
        int status;
    } rows[] = {{unsfx, 0}, {unsfx + "-lzma", 0}, {unsfx + "-zstd", 2}, {unsfx + "-store", 2}};
    for (const auto& row : rows) {
        if (access(row.extractor.c_str(), X_OK) != 0) continue;  // the sanitizer build's
        SCOPED_TRACE(row.extractor);
        RemoveTree(dir + "/dest");
        ProcessOptions input;
        input.input = ReadFileBytes(dir + "/a.tsfx");
        ProcessResult run = RunNative(row.extractor, {"-", dir + "/dest"}, input);
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.status == 0) {
            EXPECT_EQ(ReadFileBytes(dir + "/dest/t/a.txt"), std::string(5000, 'a'));
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(!PathExists(dir + "/dest/t")) << "something was extracted";
        }
    }
    RemoveTree(dir);
}

class TargetRoundTrip : public RoundTripTest, public ::testing::WithParamInterface<Target> {
  protected:
    // Packs the tree with `kind` (none: the default) into a program for
    // the target, runs it there, and checks the tree it makes; the listing
    // lines in the order the kind of archive has them (for the tree as
    // MakeTree makes it: not `grown` since).
    void RoundTrip(const char* kind, bool grown = false) {
        const Target target = GetParam();
        if (!HasTarget(TargetName(target)))
            GTEST_SKIP() << "no " << TargetName(target) << " extractor in this mksfx";
        std::string why = TargetUnavailable(target);
        if (!why.empty()) GTEST_SKIP() << why;
        const std::string name = IsWindows(target) ? "prog.exe" : "prog";
        std::vector<std::string> args = {"--target", TargetName(target), "-o", name, "-C", "tree",
                                         "."};
        if (kind) args.insert(args.begin(), kind);
        ProcessResult pack = RunMksfx(args, dir_);
        ASSERT_EQ(pack.status, 0) << pack.err;

        ProcessOptions options;
        options.cwd = dir_;
        const std::string program = dir_ + "/" + name;
        ProcessResult run =
            RunOnTarget(target, program,
                        {TargetPath(target, program), TargetPath(target, dir_ + "/dest")}, options);
        const std::string newline = IsWindows(target) ? "\r\n" : "\n";
        if (!kind) return ExpectExtracted(run, dir_ + "/dest", newline);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        if (!grown) {
            EXPECT_EQ(SortedLines(run.err), SortedLines(ExpectedListing(newline)));
        }
        EXPECT_TRUE(ReadTree(dir_ + "/dest") == ReadTree(dir_ + "/tree")) << "the trees differ";
    }

    static std::vector<std::string> SortedLines(const std::string& text) {
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_P(TargetRoundTrip, ProgramRecreatesTheTree) { RoundTrip(nullptr); }

// The extractor for stored archives, which carries no decoder, and the one
// for LZMA archives (--smallest), each on its own system.
TEST_P(TargetRoundTrip, StoredProgramRecreatesTheTree) { RoundTrip("--store"); }
TEST_P(TargetRoundTrip, SmallestProgramRecreatesTheTree) { RoundTrip("--smallest"); }

// --smallest on data larger than a dictionary (2^20 bytes, by the tests'
// knob): a text of 3 MiB, in a stream of pieces each of which goes on
// from the one before, and beside the random files stored, two copies of
// one, the second coded as matches; each target's extractor unpacks it all
// as it went in.
TEST_P(TargetRoundTrip, SmallestInPiecesRecreatesTheTree) {
    ScopedEnv knob("TINYSFX_TEST_DICTIONARY_LOG", "20");
    std::string text;
    while (text.size() < (3 << 20)) text += test_data::Text(300000, 7);
    WriteFileBytes(dir_ + "/tree/text/words.txt", text);
    const std::string packed = archive_bytes::Pattern(400 << 10, 8);
    WriteFileBytes(dir_ + "/tree/x/copy.gz", packed);
    WriteFileBytes(dir_ + "/tree/y/copy.gz", packed);
    RoundTrip("--smallest", true);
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
    MakeDirs(root);
    ProcessResult pack =
        RunMksfx({"--target", TargetName(target), "-o", root + "/prog", "-C", "tree", "."}, dir_);
    ASSERT_EQ(pack.status, 0) << pack.err;

    ProcessOptions options;
    options.root = root;
    ProcessResult run;
    if (RunsNatively(target)) {
        run = RunProcess("/prog", {"/prog", "/dest"}, options);
    } else {
        WriteFileBytes(root + "/qemu", ReadFileBytes(RowOf(target).emulator));
        ASSERT_EQ(chmod((root + "/qemu").c_str(), 0755), 0);
        run = RunProcess("/qemu", {"qemu", "-0", "/prog", "/prog", "/dest"}, options);
    }
    if (run.status == 124) GTEST_SKIP() << "neither chroot nor a user namespace is allowed here";
    ExpectExtracted(run, root + "/dest");
}

std::string TargetParamName(const ::testing::TestParamInfo<Target>& info) {
    return TargetTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetRoundTrip, ::testing::ValuesIn(kAllTargets),
                         TargetParamName);
std::vector<Target> LinuxTargets() {
    std::vector<Target> targets;
    for (Target target : kAllTargets)
        if (!IsWindows(target)) targets.push_back(target);
    return targets;
}

INSTANTIATE_TEST_SUITE_P(LinuxTargets, EmptyRoot, ::testing::ValuesIn(LinuxTargets()),
                         TargetParamName);

}  // namespace

namespace {

// One decoder of the trailer serves unsfx and mksfx --verify, so the two
// agree on each trailer: what one calls damage, so does the other. Only
// --verify asks more: that each attribute record names an entry.
TEST(TrailerAgreement, UnsfxAndVerifyReadEachTrailerAlike) {
    using namespace archive_bytes;
    struct Row {
        const char* what;
        std::string records;
        int unsfx;
        int verify;
    };
    const std::string entries = Dir("d") + File("d\\f", "x");
    const Row rows[] = {
        {"a file's attributes", Attributes("d\\f", 0100644, 5), 0, 0},
        {"nanoseconds of a whole second", Attributes("d\\f", 0100644, 5, 1000000000), 2, 2},
        {"a mode with no kind", Attributes("d\\f", 0644, 5), 2, 2},
        {"a link's target over 65535 bytes", Link("l", std::string(65536, 't')), 2, 2},
        {"an attribute record too short", Record('A', std::string(15, '\0')), 2, 2},
        {"a record of a kind not known, passed over", Record('Z', "anything"), 0, 0},
        {"a record naming no entry", Attributes("ghost", 0100644, 5), 3, 2},
    };
    const std::string dir = MakeTempDir("agree");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string archive = Enveloped(entries + row.records);
        ProcessOptions options;
        options.input = archive;
        options.cwd = dir;
        RemoveTree(dir + "/out");
        ProcessResult unsfx = RunNative(TINYSFX_UNSFX, {"-", dir + "/out"}, options);
        ProcessResult verify = RunMksfx({"--verify", "-"}, dir, archive);
        EXPECT_EQ(unsfx.status, row.unsfx) << unsfx.err;
        EXPECT_EQ(verify.status, row.verify) << verify.err;
    }
    RemoveTree(dir);
}

}  // namespace

namespace {

// The words that say where an archive is damaged, "damaged at byte N of M"
// or "cut short after N bytes", in what a program said; "" when none.
std::string SaidWhere(const std::string& said) {
    size_t at = said.find("damaged at byte ");
    if (at == std::string::npos) at = said.find("cut short after ");
    if (at == std::string::npos) return "";
    std::string where = said.substr(at, said.find_first_of(":;(\r\n", at) - at);
    while (!where.empty() && where.back() == ' ') where.pop_back();
    return where;
}

// One reading core serves every extractor and mksfx --verify: on each
// target, a program and --verify of that very program give the same
// verdict, also where they once disagreed (a window larger than a 32-bit
// extractor holds, a program block, a damaged container), and say where the
// damage is by the same byte (a cut at 1000000 bytes, a byte changed at 1.5
// MB: once three numbers), a cut inside the program's start as a cut.
class ReaderAgreement : public ::testing::TestWithParam<Target> {};

TEST_P(ReaderAgreement, EachExtractorAndVerifyGiveOneVerdict) {
    using namespace archive_bytes;
    const Target target = GetParam();
    std::string why = TargetUnavailable(target);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string entries = Dir("d") + File("d\\f", "x");
    const Program counted = {.counts = true, .files = 1, .directories = 1, .data_bytes = 1};
    const Program miscounted = {.counts = true, .files = 2, .directories = 1, .data_bytes = 1};
    const Program climbing = {.setup = {"../f"}};
    const Program counted_big = {.counts = true, .files = 1, .data_bytes = 3 << 20};
    std::string damaged = compressed_bytes::Compressed(Enveloped(entries));
    damaged[damaged.size() - 12] ^= 0x40;
    // Where the readers once parted: a setup command of more words than an
    // extractor takes, bytes decoded after the end mark, and a checksum over
    // the decoded bytes that is wrong inside a container whose own check is
    // right.
    Program wordy = {.setup = {"d/f"}};
    wordy.setup.resize(1 + 256, "w");  // the command and 256 words: one too many
    std::string wrong_sum = Enveloped(entries);
    wrong_sum[wrong_sum.size() - 2] ^= 0x01;
    // A program block whose check does not match: its start is damaged
    // where the scan stopped, which is no cut.
    std::string bent_block = Enveloped(entries, &counted);
    bent_block[20] ^= 0x01;
    // A program block that plans a smaller window than the frames ask for,
    // or a larger one than any extractor holds: refused before anything is
    // decoded, by --check too.
    const Program small_window = {.window = 1024};
    const Program huge_window = {.window = uint64_t{1} << 28};
    // Programs of some MB, where a download is cut or a byte changes.
    const std::string big = Enveloped(File("big", Pattern(3 << 20, 7)), &counted_big);
    const std::string big_compressed = compressed_bytes::Compressed(big);
    struct Row {
        const char* what;
        std::string archive;
        int status;          // of both, on a 64-bit system
        int status_32bit;    // where the window is 2^26 bytes at most (a 32-bit system)
        size_t cut_at = 0;   // the program is cut to this many bytes
        size_t flip_at = 0;  // a byte of the program changed
        // --check reads the archive; what the program block asks of an
        // extraction (a setup command) it does not judge.
        bool checked = true;
    };
    const Row rows[] = {
        {"whole", compressed_bytes::Compressed(Enveloped(entries, &counted)), 0, 0},
        {"a window of 2^26 bytes", compressed_bytes::Compressed(Enveloped(entries), 3, 26), 0, 0},
        {"a window of 2^27 bytes", compressed_bytes::Compressed(Enveloped(entries), 3, 27), 0, 2},
        {"counts that are not what it holds", Enveloped(entries, &miscounted), 2, 2},
        {"counts that are not what it holds, compressed",
         compressed_bytes::Compressed(Enveloped(entries, &miscounted)), 2, 2},
        {"a setup command outside the destination", Enveloped(entries, &climbing), 2, 2, 0, 0,
         false},
        {"a damaged container", damaged, 2, 2},
        {"a setup command of too many words", Enveloped(entries, &wordy), 2, 2, 0, 0, false},
        {"bytes decoded after the end mark",
         compressed_bytes::Compressed(Enveloped(entries) + "xyz"), 2, 2},
        {"a wrong checksum inside a whole container", compressed_bytes::Compressed(wrong_sum), 2,
         2},
        {"cut at 1000000 bytes", big, 2, 2, 1000000},
        {"cut at 1000000 bytes, compressed", big_compressed, 2, 2, 1000000},
        {"a byte changed at 1.5 MB", big, 2, 2, 0, 1500000},
        {"a byte changed at 1.5 MB, compressed", big_compressed, 2, 2, 0, 1500000},
        {"cut inside its start", Enveloped(entries, &counted).substr(0, 20), 2, 2},
        {"a program block that does not match its check", bent_block, 2, 2},
        {"a window larger than its program block plans",
         compressed_bytes::Compressed(Enveloped(entries, &small_window), 3, 20), 2, 2},
        {"a planned window larger than any extractor holds",
         compressed_bytes::Compressed(Enveloped(entries, &huge_window), 3, 20), 2, 2},
        {"cut right after the extractor", "", 1, 1},
    };
    const std::string dir = MakeTempDir("agree");
    const bool windows = IsWindows(target);
    const std::string program = dir + (windows ? "/prog.exe" : "/prog");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes = ReadFileBytes(BuiltStub(target)) + row.archive;
        if (row.cut_at) bytes.resize(row.cut_at);
        if (row.flip_at) bytes[row.flip_at] ^= 0x20;
        WriteFileBytes(program, bytes, true);
        RemoveTree(dir + "/out");
        ProcessOptions options;
        options.cwd = dir;
        ProcessResult run =
            RunOnTarget(target, program,
                        {TargetPath(target, program), TargetPath(target, dir + "/out")}, options);
        ProcessResult verify = RunMksfx({"--verify", program}, dir);
        const int expected = RowOf(target).window_log < 27 ? row.status_32bit : row.status;
        EXPECT_EQ(run.status, expected) << run.err;
        EXPECT_EQ(verify.status, expected) << verify.err;
        // Where the damage is, the program's --check (which says it on any
        // standard error) and --verify say in the same words: the same byte
        // of the file.
        if (expected != 2 || !row.checked) continue;
        ProcessResult check =
            RunOnTarget(target, program, {TargetPath(target, program), "--check"}, options);
        EXPECT_EQ(check.status, 2) << check.err;
        EXPECT_NE(SaidWhere(check.err), "") << check.err;
        EXPECT_EQ(SaidWhere(check.err), SaidWhere(verify.err)) << check.err << verify.err;
    }
    RemoveTree(dir);
}

std::string AgreementName(const ::testing::TestParamInfo<Target>& info) {
    return TargetTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReaderAgreement, ::testing::ValuesIn(kAllTargets), AgreementName);

}  // namespace
