// Injected faults: the Linux layer's system calls are replaced through its
// table so that the N-th read, write, open, close or directory creation
// fails or falls short. For every N over a sample archive, the run must end
// with the agreed status, and every entry the fault did not touch must come
// out exactly as in a run without faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/linux/linux_syscalls.h"
#include "support/archive_bytes.h"
#include "support/compressed_bytes.h"
#include "support/extraction_model.h"
#include "support/process.h"

using namespace archive_bytes;
using Tree = std::map<std::string, std::string>;

namespace {

enum class Fault {
    None,
    ReadFails,
    ReadShort,
    WriteFails,
    WriteShort,
    OpenFails,
    CloseFails,
    MkdirFails,
    ModeFails,
    TimeFails,
    LinkFails
};

struct Injection {
    Fault fault = Fault::None;
    int at = 0;  // the call (1-based) of the faulted kind that goes wrong
    int calls = 0;
    bool hit = false;
    std::string hit_path;         // what the faulted call was about
    size_t delivered_before = 0;  // input bytes delivered before a failed read
    std::string input;
    size_t position = 0;
    size_t piece = 4099;
    std::string sandbox;  // only paths below it count for open and mkdir
    std::map<int, std::string> outputs;
    std::map<int, std::string> directories;  // handles on directories, by path
    bool move = false;                       // whether data may move "inside the system"
    bool read_failed = false;                // a stream that failed stays failed
    std::set<int> failed_outputs;            // so does an output (a full disk stays full)
} g;

bool Fire(Fault kind) {
    if (g.fault != kind) return false;
    if (++g.calls != g.at) return false;
    g.hit = true;
    return true;
}

long FaultRead(int fd, void* buffer, size_t count) {
    if (fd != 0) return REAL_SYSTEM_CALLS.read_fn(fd, buffer, count);
    if (g.read_failed || Fire(Fault::ReadFails)) {
        if (!g.read_failed) g.delivered_before = g.position;
        g.read_failed = true;
        return -EIO;
    }
    size_t n = std::min({count, g.piece, g.input.size() - g.position});
    if (Fire(Fault::ReadShort)) n = std::min<size_t>(n, 1);
    g.input.copy(static_cast<char*>(buffer), n, g.position);
    g.position += n;
    return static_cast<long>(n);
}

long FaultWrite(int fd, const void* buffer, size_t count) {
    auto output = g.outputs.find(fd);
    if (output != g.outputs.end()) {
        if (g.failed_outputs.count(fd) || Fire(Fault::WriteFails)) {
            g.failed_outputs.insert(fd);
            g.hit_path = output->second;
            return -EIO;
        }
        if (Fire(Fault::WriteShort)) count = (count + 1) / 2;
    }
    return REAL_SYSTEM_CALLS.write_fn(fd, buffer, count);
}

// The full path a call names, for a path relative to a directory handle.
std::string FullPath(int dir, const char* path) {
    if (dir == AT_FDCWD) return path;
    const std::string& base = g.directories[dir];
    return base.empty() || base.back() == '/' ? base + path : base + "/" + path;
}

long FaultOpen(int dir, const char* path, int flags, unsigned mode) {
    std::string full = FullPath(dir, path);
    // A handle on a directory creates nothing; only creations fail here.
    if (flags & O_PATH) {
        int fd = static_cast<int>(REAL_SYSTEM_CALLS.open_fn(dir, path, flags, mode));
        if (fd >= 0) g.directories[fd] = full;
        return fd;
    }
    bool ours = full.rfind(g.sandbox, 0) == 0;
    if (ours && Fire(Fault::OpenFails)) {
        g.hit_path = full;
        return -EACCES;
    }
    int fd = static_cast<int>(REAL_SYSTEM_CALLS.open_fn(dir, path, flags, mode));
    if (fd >= 0 && ours) g.outputs[fd] = full;
    return fd;
}

// A whole path walked at once (openat2), known by its path as FaultOpen's
// directories are.
long FaultOpenBeneath(int dir, const char* path, int flags) {
    int fd = static_cast<int>(REAL_SYSTEM_CALLS.open_beneath_fn(dir, path, flags));
    if (fd >= 0) g.directories[fd] = FullPath(dir, path);
    return fd;
}

long FaultClose(int fd) {
    auto output = g.outputs.find(fd);
    long result = REAL_SYSTEM_CALLS.close_fn(fd);
    if (output != g.outputs.end()) {
        std::string path = output->second;
        g.outputs.erase(output);
        g.failed_outputs.erase(fd);
        if (Fire(Fault::CloseFails)) {
            g.hit_path = path;
            return -EIO;
        }
    }
    return result;
}

long FaultMkdir(int dir, const char* path, unsigned mode) {
    std::string full = FullPath(dir, path);
    if (full.rfind(g.sandbox, 0) == 0 && Fire(Fault::MkdirFails)) {
        g.hit_path = full;
        return -EACCES;
    }
    return REAL_SYSTEM_CALLS.mkdir_fn(dir, path, mode);
}

long FaultChmod(int fd, unsigned mode) {
    if (Fire(Fault::ModeFails)) {
        g.hit_path = g.outputs.count(fd) ? g.outputs[fd] : "";
        return -EPERM;
    }
    return REAL_SYSTEM_CALLS.fchmod_fn(fd, mode);
}

long FaultTimes(int dir, const char* path, const KernelTime times[2], int flags) {
    if (Fire(Fault::TimeFails)) {
        g.hit_path = path ? FullPath(dir, path) : g.outputs.count(dir) ? g.outputs[dir] : "";
        return -EPERM;
    }
    return REAL_SYSTEM_CALLS.set_times_fn(dir, path, times, flags);
}

long FaultSymlink(const char* target, int dir, const char* path) {
    if (Fire(Fault::LinkFails)) {
        g.hit_path = FullPath(dir, path);
        return -EPERM;
    }
    return REAL_SYSTEM_CALLS.symlink_fn(target, dir, path);
}

// Kernel-side moves from the stream, as copy_file_range and splice make
// them: through the faulted read and write, and a failed or short write
// leaves the unwritten input unconsumed.
long FaultMove(int in, int out, size_t count) {
    if (in != 0 || !g.move) {
        return -EINVAL;
    }
    char buffer[8192];
    long n = FaultRead(0, buffer, std::min(count, sizeof buffer));
    if (n <= 0) return n;
    long w = FaultWrite(out, buffer, static_cast<size_t>(n));
    g.position -= static_cast<size_t>(n - std::max<long>(w, 0));
    return w;
}

struct Outcome {
    int status;
    std::string listing;
    Tree tree;
    std::vector<std::string> outside;  // what appeared beside the destination
};

// Runs the extractor in-process on `input` from standard input, with
// `fault` injected at call `at`, into a fresh destination.
Outcome Extract(const std::string& input, Fault fault, int at, bool move = false,
                size_t piece = Injection{}.piece) {
    std::string root = MakeTempDir("fault");
    g = Injection{};
    g.piece = piece;
    g.move = move;
    g.fault = fault;
    g.at = at;
    g.input = input;
    g.sandbox = root + "/dest";
    SystemCalls = REAL_SYSTEM_CALLS;
    SystemCalls.open_fn = FaultOpen;
    SystemCalls.open_beneath_fn = FaultOpenBeneath;
    SystemCalls.read_fn = FaultRead;
    SystemCalls.write_fn = FaultWrite;
    SystemCalls.close_fn = FaultClose;
    SystemCalls.mkdir_fn = FaultMkdir;
    SystemCalls.copy_range_fn = FaultMove;
    SystemCalls.splice_fn = FaultMove;
    SystemCalls.fchmod_fn = FaultChmod;
    SystemCalls.set_times_fn = FaultTimes;
    SystemCalls.symlink_fn = FaultSymlink;

    // The listing lines go to standard error: catch them in a file.
    fflush(stderr);
    int saved = dup(2);
    std::string listing_file = root + "/listing";
    int catcher = open(listing_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(catcher, 2);
    close(catcher);
    std::string destination = root + "/dest/sub";
    char word0[] = "-";
    char* argv[] = {word0, destination.data(), nullptr};
    Outcome o;
    o.status = RunExtractor(2, argv, nullptr);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    SystemCalls = REAL_SYSTEM_CALLS;

    o.listing = ReadFileBytes(listing_file);
    o.tree = ReadTree(destination);
    for (auto& [path, content] : ReadTree(root))
        if (path != "listing" && path != "dest" && path != "dest/sub" &&
            path.rfind("dest/sub/", 0) != 0)
            o.outside.push_back(path);
    RemoveTree(root);
    return o;
}

std::string Relative(const std::string& path) {
    size_t at = path.find("/dest/sub/");
    return at == std::string::npos ? "" : path.substr(at + 10);
}

// Run with data read through the buffer only, and with large data moved
// inside the system.
class FaultTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        archive_ = "stub" + Signature() + Dir("a") + File("a\\one", Pattern(150000, 1)) +
                   Dir("a\\b") + File("a\\b\\two", "x") + File("empty", "") +
                   File("z", Pattern(3000, 2)) + std::string(1, '\0');
        baseline_ = Extract(archive_, Fault::None, 0, GetParam());
        ASSERT_EQ(baseline_.status, 0);
        ASSERT_EQ(baseline_.tree.size(), 6u);
    }
    std::string archive_;
    Outcome baseline_;
};

TEST_P(FaultTest, ShortReadsAndWritesChangeNothing) {
    for (Fault fault : {Fault::ReadShort, Fault::WriteShort}) {
        for (int at = 1;; ++at) {
            Outcome o = Extract(archive_, fault, at, GetParam());
            if (!g.hit) break;
            SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + " at " + std::to_string(at));
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.listing, baseline_.listing);
            EXPECT_TRUE(o.tree == baseline_.tree);
        }
    }
}

// A failed read ends the stream there: the run must end exactly as one over
// the input cut at that point.
TEST_P(FaultTest, FailedReadEndsTheStreamThere) {
    int runs = 0;
    for (int at = 1;; ++at, ++runs) {
        Outcome o = Extract(archive_, Fault::ReadFails, at, GetParam());
        if (!g.hit) break;
        size_t cut = g.delivered_before;
        Outcome expected = Extract(archive_.substr(0, cut), Fault::None, 0, GetParam());
        SCOPED_TRACE("read " + std::to_string(at) + ", cut at " + std::to_string(cut));
        EXPECT_EQ(o.status, expected.status);
        EXPECT_EQ(o.listing, expected.listing);
        EXPECT_TRUE(o.tree == expected.tree);
    }
    EXPECT_GT(runs, 30);
}

// A failed write, open, close or directory creation spoils its own entry
// (and, for a directory, what lies below it) and nothing else: every line
// is still written and the status is 3. Nothing of a spoiled entry is left
// (a file whose write or close failed is removed, so none looks finished).
// A destination that cannot be made stops the run before any entry.
TEST_P(FaultTest, FailedOutputSpoilsOnlyItsEntry) {
    for (Fault fault :
         {Fault::WriteFails, Fault::OpenFails, Fault::CloseFails, Fault::MkdirFails}) {
        for (int at = 1;; ++at) {
            Outcome o = Extract(archive_, fault, at, GetParam());
            if (!g.hit) break;
            std::string hit = Relative(g.hit_path);
            SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + " at " + std::to_string(at) +
                         ": " + g.hit_path);
            EXPECT_EQ(o.status, 3);
            const bool destination = hit.empty();  // the destination or its parent
            EXPECT_EQ(o.listing, destination ? "" : baseline_.listing);
            EXPECT_TRUE(o.outside.empty());
            for (auto& [path, content] : baseline_.tree) {
                bool spoiled = !hit.empty() ? path == hit || path.rfind(hit + "/", 0) == 0
                                            : true;  // the destination itself failed
                auto it = o.tree.find(path);
                if (!spoiled)
                    EXPECT_TRUE(it != o.tree.end() && it->second == content) << path;
                else
                    EXPECT_TRUE(it == o.tree.end()) << path;
            }
            for (auto& [path, content] : o.tree) EXPECT_TRUE(baseline_.tree.count(path)) << path;
        }
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Data, FaultTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KernelMoves" : "BufferOnly");
                         });

// ---- every single-byte change of a sample archive ---------------------------

namespace {

// What extraction must give, from the tests' own model of it.
Outcome Model(const std::string& bytes) {
    extraction_model::Extraction want = extraction_model::ModelExtraction(bytes);
    return Outcome{want.status, want.listing, want.tree, {}};
}

TEST(ByteChanges, EveryByteOfASampleArchive) {
    const std::string archive = "ab" + Signature() + Dir("d") + File("d\\f", "hello") +
                                File("g", "") + Dir("d\\e") + File("d\\e\\h", "xyz") +
                                File("i", std::string(300, 'i'));
    ASSERT_EQ(Model(archive).status, 0);
    ASSERT_EQ(Model(archive).tree, Extract(archive, Fault::None, 0).tree);
    const unsigned char values[] = {0x00, 0x01, 0x2E, 0x2F, 0x3A, 0x44, 0x46, 0x5C, 0x7F, 0xFF};
    int runs = 0;
    for (size_t at = 0; at < 80 && at < archive.size(); ++at) {
        for (unsigned char v : values) {
            std::string changed = archive;
            if (static_cast<unsigned char>(changed[at]) == v) continue;
            changed[at] = static_cast<char>(v);
            SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(v));
            Outcome want = Model(changed);
            Outcome got = Extract(changed, Fault::None, 0);
            ++runs;
            EXPECT_TRUE(got.outside.empty()) << got.outside[0];
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.listing, want.listing);
            EXPECT_TRUE(got.tree == want.tree);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(runs, 700);
}

}  // namespace

// ---- an archive in an envelope: every cut and every changed byte ----------
namespace {

const std::string kEnvelopedBody =
    Dir("d") + File("d\\f", "hello") + File("g", "") + Dir("d\\e") + File("d\\e\\h", "xyz") +
    File("i", std::string(300, 'i')) + Attributes("d\\f", 0100640, 1500000000) +
    Attributes("d\\e", 040750, 1500000001, 5) + Attributes("d", 040755, 1500000002);

// Whether every file in `part` holds the start of its namesake in `whole`
// and every directory is one there.
bool PartOf(const Tree& part, const Tree& whole) {
    for (auto& [path, content] : part) {
        auto it = whole.find(path);
        if (it == whole.end() || it->second.rfind(content, 0) != 0) return false;
    }
    return true;
}

// How many entries of `part` are not part of `whole` (as PartOf says).
size_t NotPartOf(const Tree& part, const Tree& whole) {
    size_t count = 0;
    for (auto& [path, content] : part) count += !PartOf(Tree{{path, content}}, whole);
    return count;
}

// A mode, a time or a link that cannot be made spoils only its own entry:
// every line is still written, every other file and link is made, and the
// status is 3.
TEST(EnvelopedArchives, FailedModeTimeOrLinkSpoilsOnlyItsOwn) {
    const std::string archive = Enveloped(kEnvelopedBody + Link("d\\l", "f") + Link("top", "d\\e"));
    const Outcome baseline = Extract(archive, Fault::None, 0);
    ASSERT_EQ(baseline.status, 0);
    ASSERT_EQ(baseline.tree.count("top"), 1u);
    int hits = 0;
    for (Fault fault : {Fault::ModeFails, Fault::TimeFails, Fault::LinkFails}) {
        for (int at = 1;; ++at) {
            Outcome o = Extract(archive, fault, at);
            if (!g.hit) break;
            ++hits;
            const std::string hit = Relative(g.hit_path);
            SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + " at " + std::to_string(at) +
                         ": " + g.hit_path);
            EXPECT_EQ(o.status, 3);
            EXPECT_EQ(o.listing, baseline.listing);
            Tree expected = baseline.tree;
            if (fault == Fault::LinkFails) expected.erase(hit);
            EXPECT_TRUE(o.tree == expected);
        }
    }
    EXPECT_GE(hits, 6);
}

// An extractor of the plain format, which knows only 'F' and 'D',
// gets every file of an enveloped archive and ends normally there.
TEST(EnvelopedArchives, PlainReaderExtractsEveryFile) {
    const std::string archive = "pad" + Enveloped(kEnvelopedBody);
    Outcome plain = Model(archive);
    Outcome full = Extract(archive, Fault::None, 0);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(full.status, 0);
    EXPECT_TRUE(plain.tree == full.tree);
    EXPECT_EQ(plain.listing, full.listing);
    // Without the preamble the same bytes read as plain, every file comes
    // out, and the envelope's trailer behind them says it was lost: damage.
    Outcome bare = Extract(archive.substr(3 + 12), Fault::None, 0);
    EXPECT_EQ(bare.status, 2);
    EXPECT_TRUE(bare.tree == full.tree);
}

// With an envelope the stream must reach the end mark: a cut anywhere after
// the preamble, between it and the signature or at an entry boundary
// included, is damage.
TEST(EnvelopedArchives, EveryCutIsDamage) {
    const std::string archive = "pad" + Enveloped(kEnvelopedBody);
    const size_t preamble_end = 3 + 12;
    Outcome full = Extract(archive, Fault::None, 0);
    ASSERT_EQ(full.status, 0);
    for (size_t cut = 0; cut < archive.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Outcome o = Extract(archive.substr(0, cut), Fault::None, 0);
        EXPECT_EQ(o.status, cut < preamble_end ? 1 : 2);
        EXPECT_TRUE(o.outside.empty());
        EXPECT_TRUE(PartOf(o.tree, full.tree));
        if (::testing::Test::HasFailure()) return;
    }
}

// The checksum sees every byte however the stream arrives: one byte at a
// time, in odd pieces, or filling the read buffer whole; a changed byte deep
// in a large file is found each way.
TEST(EnvelopedArchives, LargeArchiveInAnyPiecesIsChecked) {
    const std::string archive =
        "pad" + Enveloped(Dir("d") + File("d\\big", Pattern(200000, 3)) + File("s", "x") +
                          Attributes("d\\big", 0100644, 1500000000));
    std::string changed = archive;
    changed[archive.size() / 2] ^= 0x10;
    for (size_t piece : {size_t{1}, size_t{4099}, size_t{1} << 20}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Outcome o = Extract(archive, Fault::None, 0, false, piece);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(o.tree["d/big"] == Pattern(200000, 3)) << o.listing;
        EXPECT_EQ(Extract(changed, Fault::None, 0, false, piece).status, 2);
    }
}

// Any one byte changed: the run gives status 2, or finds no archive and
// makes nothing, or (a byte the archive does not depend on, before the
// preamble) extracts every file exactly. A changed preamble or signature
// is damage too: the envelope is never lost quietly.
TEST(EnvelopedArchives, EveryChangedByteIsDamageOrHarmless) {
    const std::string archive = "pad" + Enveloped(kEnvelopedBody);
    Outcome full = Extract(archive, Fault::None, 0);
    ASSERT_EQ(full.status, 0);
    int damaged = 0;
    for (size_t at = 0; at < archive.size(); ++at) {
        for (unsigned char flip : {0x01, 0x80, 0x20}) {
            std::string changed = archive;
            changed[at] = static_cast<char>(changed[at] ^ flip);
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
            Outcome o = Extract(changed, Fault::None, 0);
            EXPECT_TRUE(o.outside.empty());
            if (o.status == 2) {
                ++damaged;
                // Before the entries, nothing is made but what the archive
                // holds; in them, only the entry that holds the changed byte
                // may differ from what it would have been.
                const size_t entries_at = 3 + PREAMBLE_SIZE + SIGNATURE_SIZE;
                EXPECT_LE(NotPartOf(o.tree, full.tree), at < entries_at ? 0u : 1u) << o.listing;
            } else if (o.status == 1) {
                EXPECT_TRUE(o.tree.empty());
            } else {
                EXPECT_EQ(o.status, 0);
                EXPECT_LT(at, 3u) << "only a byte before the preamble may not matter";
                EXPECT_TRUE(o.tree == full.tree);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(damaged, 3 * 400);
}

}  // namespace

// ---- compressed archives ---------------------------------------------------

namespace {

const std::string kCompressedBody = Dir("d") + File("d\\f", "hello") + File("g", "") +
                                    File("r", Pattern(600, 4)) + File("t", std::string(5000, 't')) +
                                    Attributes("d\\f", 0100640, 1500000000) +
                                    Attributes("d", 040755, 1500000002) + Link("d\\l", "f");

// A compressed archive gives what its stored twin gives; a reader of the
// plain format finds no archive in it at all, never an empty one.
TEST(CompressedArchives, ExtractLikeTheirStoredTwinAndArePlainReadersNoArchive) {
    const std::string stored = "pad" + Enveloped(kCompressedBody);
    for (int level : {1, 19}) {
        const std::string compressed = compressed_bytes::Compressed(stored, level);
        SCOPED_TRACE("level " + std::to_string(level));
        Outcome want = Extract(stored, Fault::None, 0);
        ASSERT_EQ(want.status, 0);
        for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            Outcome got = Extract(compressed, Fault::None, 0, false, piece);
            EXPECT_EQ(got.status, 0) << piece;
            EXPECT_EQ(got.listing, want.listing);
            EXPECT_TRUE(got.tree == want.tree);
        }
        EXPECT_EQ(Model(compressed).status, 1);
        EXPECT_EQ(compressed.find(Signature()), std::string::npos);
        EXPECT_EQ(compressed.find(LabelSignature()), std::string::npos);
    }
}

// Every cut after the preamble and every changed byte is damage (status 2),
// or, where the change leaves no preamble or signature to find, no archive;
// nothing is ever made outside the destination, and what is made is part
// of the whole.
TEST(CompressedArchives, EveryCutAndEveryChangedByteIsDamage) {
    const std::string archive = compressed_bytes::Compressed("pad" + Enveloped(kCompressedBody));
    const Outcome full = Extract(archive, Fault::None, 0);
    ASSERT_EQ(full.status, 0);
    for (size_t cut = 3 + 12; cut < archive.size(); ++cut) {
        Outcome o = Extract(archive.substr(0, cut), Fault::None, 0);
        EXPECT_EQ(o.status, 2) << "cut at " << cut;
        EXPECT_TRUE(o.outside.empty());
        EXPECT_TRUE(PartOf(o.tree, full.tree)) << "cut at " << cut;
        if (::testing::Test::HasFailure()) return;
    }
    for (size_t at = 3; at < archive.size(); ++at) {
        std::string changed = archive;
        changed[at] = static_cast<char>(changed[at] ^ 0x21);
        Outcome o = Extract(changed, Fault::None, 0);
        EXPECT_EQ(o.status, 2) << "byte " << at;
        EXPECT_TRUE(o.outside.empty());
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace

namespace {

// An archive file whose bytes change after the check before writing has
// read them (same size, a later modification time): the second reading
// notices before it writes, and nothing the check did not see is written.
struct Swap {
    int fd = -1;           // the archive, as the extractor opened it
    bool rewound = false;  // the check is over
    std::string path, evil;
} swap;

long SwapOpen(int dir, const char* path, int flags, unsigned mode) {
    long fd = REAL_SYSTEM_CALLS.open_fn(dir, path, flags, mode);
    if (fd >= 0 && swap.path == path) swap.fd = static_cast<int>(fd);
    return fd;
}

long SwapSeek(int fd, long offset, int whence) {
    if (fd == swap.fd) swap.rewound = true;
    return REAL_SYSTEM_CALLS.lseek_fn(fd, offset, whence);
}

long SwapRead(int fd, void* buffer, size_t count) {
    if (fd == swap.fd && swap.rewound && !swap.evil.empty()) {
        WriteFileBytes(swap.path, swap.evil);
        swap.evil.clear();
    }
    return REAL_SYSTEM_CALLS.read_fn(fd, buffer, count);
}

}  // namespace

TEST(SourceFiles, ChangedAfterTheCheckIsDamageAndWritesNothing) {
    const std::string good = File("a", "GOOD") + File("b", Pattern(5000, 3));
    const std::string evil = File("a", "EVIL") + File("b", Pattern(5000, 3));
    const struct {
        const char* name;
        std::string good, evil;
    } archives[] = {
        {"plain", "stub" + Signature() + good, "stub" + Signature() + evil},
        {"enveloped", "stub" + Enveloped(good), "stub" + Enveloped(evil)},
        {"compressed", "stub" + compressed_bytes::Compressed(Enveloped(good)),
         "stub" + compressed_bytes::Compressed(Enveloped(evil))},
    };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.name);
        ASSERT_EQ(a.good.size(), a.evil.size());
        const std::string root = MakeTempDir("changed");
        swap = Swap();
        swap.path = root + "/archive.bin";
        swap.evil = a.evil;
        WriteFileBytes(swap.path, a.good);
        // Written long ago: the change gives it a new modification time.
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, swap.path.c_str(), times, 0), 0);
        SystemCalls = REAL_SYSTEM_CALLS;
        SystemCalls.open_fn = SwapOpen;
        SystemCalls.lseek_fn = SwapSeek;
        SystemCalls.read_fn = SwapRead;
        std::string destination = root + "/dest";
        char* argv[] = {swap.path.data(), destination.data(), nullptr};
        const int status = RunExtractor(2, argv, nullptr);
        SystemCalls = REAL_SYSTEM_CALLS;
        EXPECT_TRUE(swap.evil.empty()) << "the archive was not read a second time";
        EXPECT_EQ(status, 2);
        EXPECT_EQ(ReadTree(destination).size(), 0u);
        RemoveTree(root);
    }
}
