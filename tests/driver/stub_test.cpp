// The built extractors themselves: none may hold a signature, or a
// self-extracting program would find its archive inside its own code, nor
// an envelope's preamble, which its scan would take for a damaged start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "pack/program_file.h"
#include "pack/windows/pe_file.h"
#include "support/archive_bytes.h"
#include "support/process.h"

namespace {

// Each target's extractor that decodes every codec (the tests' and the one
// installed), and the three mksfx puts in front of programs: for stored,
// Zstandard and LZMA archives, in the same folder.
struct BuiltExtractor {
    Target target;
    std::string path;
    int codec;  // 0 every codec, then 1 stored, 2 Zstandard, 3 LZMA
};
const char* const kCodecs[] = {"", "-store", "-zstd", "-lzma"};

std::vector<BuiltExtractor> AllStubs() {
    std::vector<BuiltExtractor> stubs;
    for (const TargetRow& row : kTargetRows) {
        const std::string full = row.stub;
        const std::string stem = full.substr(0, full.size() - (row.windows ? 4 : 0));
        for (int codec = 0; codec < 4; ++codec)
            stubs.push_back(
                {row.target, stem + kCodecs[codec] + (row.windows ? ".exe" : ""), codec});
    }
    return stubs;
}
const std::vector<BuiltExtractor> kStubs = AllStubs();
const int kStubCount = static_cast<int>(kStubs.size());

TEST(BuiltStubs, HoldNoSignature) {
    int checked = 0;
    for (const BuiltExtractor& built : kStubs) {
        const std::string& stub = built.path;
        if (access(stub.c_str(), R_OK) != 0) continue;
        std::string bytes = ReadFileBytes(stub);
        ASSERT_FALSE(bytes.empty()) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::Signature()), std::string::npos) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::LabelSignature()), std::string::npos) << stub;
        // Each of the six preambles a reader takes (docs/FORMAT.md).
        for (unsigned flags : {0u, 1u, 2u, 3u, 5u, 7u})
            EXPECT_EQ(bytes.find(archive_bytes::Preamble(flags)), std::string::npos)
                << stub << ": preamble with flags " << flags;
        EXPECT_EQ(bytes.find("\xB7ZS\xB7"), std::string::npos) << stub;
        ++checked;
    }
    if (checked < kStubCount)
        GTEST_SKIP() << "only " << checked << " of " << kStubCount << " extractors were built";
}

// The stub is what every self-extracting program pays for: each extractor
// mksfx puts in front of programs is held to its budget, its size once the
// system calls went out of line and the Windows constants into .text
// (2027-01-04), and 256 bytes more (Windows: rounded up to 512, never above
// the budget before), so that what grows it is seen. The goals (a
// stored extractor of 16.5 KiB, an LZMA one of 20 KiB, a Zstandard one of 27
// KiB on linux-x86_64) are not reached: README says what took the room.
TEST(BuiltStubs, StayWithinSizeBudget) {
#ifdef TINYSFX_SANITIZED
    GTEST_SKIP() << "an instrumented extractor is no stub";
#endif
    // Bytes, for each target: stored, Zstandard, LZMA.
    const std::map<std::string, std::array<long, 3>> kBudgets = {
        {"linux-x86_64", {34211, 44163, 41731}},  {"linux-aarch64", {35941, 46346, 43761}},
        {"linux-riscv64", {30240, 40232, 37272}}, {"linux-armhf", {27685, 35126, 33193}},
        {"linux-i686", {36631, 46067, 44055}},    {"linux-ppc64le", {44768, 57616, 53236}},
        {"linux-s390x", {42680, 55928, 52304}},   {"windows-i686", {39936, 49664, 48128}},
        {"windows-x86_64", {36864, 46592, 44544}}};
    int checked = 0;
    for (const BuiltExtractor& stub : kStubs) {
        // Only those mksfx puts in front of programs.
        if (stub.codec == 0 || access(stub.path.c_str(), R_OK) != 0) continue;
        const auto budget = kBudgets.find(TargetName(stub.target));
        if (budget == kBudgets.end()) {
            ADD_FAILURE() << stub.path << ": no budget for " << TargetName(stub.target);
            continue;
        }
        EXPECT_LE(static_cast<long>(ReadFileBytes(stub.path).size()),
                  budget->second[stub.codec - 1])
            << stub.path;
        ++checked;
    }
    if (checked < kStubCount * 3 / 4)
        GTEST_SKIP() << "only " << checked << " of " << kStubCount * 3 / 4
                     << " extractors were built";
}

// The window programs' extractors (mksfx --gui), the same way: each held to
// its size when the window came in, and at most 1 KiB more.
TEST(BuiltStubs, WindowExtractorsStayWithinTheirBudget) {
#ifdef TINYSFX_SANITIZED
    GTEST_SKIP() << "an instrumented extractor is no stub";
#endif
    struct Budget {
        const char* target;
        long bytes[3];  // stored, Zstandard, LZMA
    };
    const Budget budgets[] = {{"windows-i686", {48640, 58880, 57344}},
                              {"windows-x86_64", {44544, 54784, 52224}}};
    // Each target's extractors are built in a folder of its name.
    const std::string win64 = TINYSFX_UNSFX_WIN64;
    const std::string builds = win64.substr(0, win64.rfind("/windows-x86_64/") + 1);
    int checked = 0;
    for (const Budget& budget : budgets) {
        const std::string dir = builds + budget.target + "/src/";
        const char* const codecs[] = {"store", "zstd", "lzma"};
        for (size_t i = 0; i < 3; ++i) {
            const std::string stub = dir + "unsfx-gui-" + codecs[i] + ".exe";
            if (access(stub.c_str(), R_OK) != 0) continue;
            const std::string bytes = ReadFileBytes(stub);
            EXPECT_LE(static_cast<long>(bytes.size()), budget.bytes[i]) << stub;
            // And, as every extractor, no signature and no preamble.
            EXPECT_EQ(bytes.find(archive_bytes::Signature()), std::string::npos) << stub;
            EXPECT_EQ(bytes.find(archive_bytes::LabelSignature()), std::string::npos) << stub;
            EXPECT_EQ(bytes.find(archive_bytes::Preamble()), std::string::npos) << stub;
            EXPECT_EQ(bytes.find(archive_bytes::Preamble(true)), std::string::npos) << stub;
            EXPECT_EQ(bytes.find("\xB7ZS\xB7"), std::string::npos) << stub;
            ++checked;
        }
    }
    if (checked < 6) GTEST_SKIP() << "only " << checked << " of 6 window extractors were built";
}

}  // namespace

namespace {

// A Linux extractor must start on any Linux of its architecture and in an
// empty root: a static program with no interpreter and no dynamic section,
// which is what file(1) calls "statically linked", of its target's machine,
// width and byte order, and with no memory both writable and executable.
TEST(BuiltStubs, LinuxStubsNeedNoLoader) {
#ifdef TINYSFX_SANITIZED
    GTEST_SKIP() << "an instrumented extractor uses the C library";
#endif
    int checked = 0, linux_targets = 0;
    for (const BuiltExtractor& built : kStubs) {
        const TargetRow& row = RowOf(built.target);
        linux_targets += !row.windows && built.codec == 0;
        if (row.windows || access(built.path.c_str(), R_OK) != 0) continue;
        const std::string& stub = built.path;
        tinysfx::ElfFile elf;
        ASSERT_TRUE(tinysfx::ReadElf(ReadFileBytes(stub), &elf)) << stub << ": not an ELF file";
        EXPECT_EQ(elf.type, 2u) << stub
                                << ": not ET_EXEC (a position-independent program needs "
                                   "relocating at start)";
        EXPECT_EQ(elf.machine, row.machine) << stub;
        EXPECT_EQ(elf.bits, row.bits) << stub;
        EXPECT_EQ(elf.big_endian, row.big_endian) << stub;
        for (const tinysfx::ElfSegment& segment : elf.segments) {
            EXPECT_NE(segment.type, 3u) << stub << ": has an interpreter (PT_INTERP)";
            EXPECT_NE(segment.type, 2u) << stub << ": has a dynamic section (PT_DYNAMIC)";
            EXPECT_FALSE(segment.type == 1 && (segment.flags & 3) == 3)
                << stub << ": a segment both writable and executable";
        }
        checked += built.codec == 0;
    }
    if (checked < linux_targets)
        GTEST_SKIP() << "only " << checked << " of " << linux_targets
                     << " Linux targets' extractors were built";
}

}  // namespace

namespace {

// The Windows extractors start with no start-up files of the C runtime: a
// static constructor would never run, so none may be there (the Linux ones
// are checked as they are built).
TEST(BuiltStubs, WindowsStubsHaveNoConstructors) {
    int checked = 0, windows_targets = 0;
    for (const TargetRow& row : kTargetRows) {
        if (!row.windows) continue;
        ++windows_targets;
        const char* stub = row.stub;
        if (access(stub, R_OK) != 0) continue;
        const std::vector<std::string> sections = tinysfx::PeSectionNames(ReadFileBytes(stub));
        ASSERT_FALSE(sections.empty()) << stub << ": no PE sections";
        for (const std::string& name : sections)
            EXPECT_TRUE(name != ".ctors" && name != ".init_array" && name.rfind(".CRT", 0) != 0)
                << stub << ": " << name;
        ++checked;
    }
    if (checked < windows_targets)
        GTEST_SKIP() << "only " << checked << " of " << windows_targets
                     << " Windows extractors were built";
}

}  // namespace
