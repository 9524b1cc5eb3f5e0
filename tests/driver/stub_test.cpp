// The built extractors themselves: none may hold a signature, or a
// self-extracting program would find its archive inside its own code, nor
// an envelope's preamble, which its scan would take for a damaged start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pack/program_file.h"
#include "support/archive_bytes.h"
#include "support/process.h"

namespace {

// Each target's extractor that decodes every codec (the tests' and the one
// installed), and the three mksfx puts in front of programs: for stored,
// Zstandard and LZMA archives, in the same folder.
const char* const kFullStubs[] = {TINYSFX_UNSFX_LINUX_X86_64, TINYSFX_UNSFX_LINUX_AARCH64,
                                  TINYSFX_UNSFX_WIN32, TINYSFX_UNSFX_WIN64};
const char* const kCodecs[] = {"", "-store", "-zstd", "-lzma"};

std::vector<std::string> AllStubs() {
    std::vector<std::string> stubs;
    for (const std::string full : kFullStubs) {
        const bool windows = full.size() > 4 && full.compare(full.size() - 4, 4, ".exe") == 0;
        const std::string stem = full.substr(0, full.size() - (windows ? 4 : 0));
        for (const char* codec : kCodecs) stubs.push_back(stem + codec + (windows ? ".exe" : ""));
    }
    return stubs;
}
const std::vector<std::string> kStubs = AllStubs();
const int kStubCount = static_cast<int>(kStubs.size());

TEST(BuiltStubs, HoldNoSignature) {
    int checked = 0;
    for (const std::string& stub : kStubs) {
        if (access(stub.c_str(), R_OK) != 0) continue;
        std::string bytes = ReadFileBytes(stub);
        ASSERT_FALSE(bytes.empty()) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::Signature()), std::string::npos) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::LabelSignature()), std::string::npos) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::Preamble()), std::string::npos) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::Preamble(true)), std::string::npos) << stub;
        EXPECT_EQ(bytes.find("\xB7ZS\xB7"), std::string::npos) << stub;
        ++checked;
    }
    if (checked < kStubCount)
        GTEST_SKIP() << "only " << checked << " of " << kStubCount << " extractors were built";
}

// The stub is what every self-extracting program pays for: each extractor
// mksfx puts in front of programs is held to its budget, its size when the
// checks that make a program safe to run, the person's messages, progress,
// room check and installer flow and the Windows manifest had come in, and
// at most 1 KiB more, so that what grows it is seen. The goals (a stored
// extractor of 16.5 KiB, an LZMA one of 20 KiB, a Zstandard one of 27 KiB on
// linux-x86_64) are not reached: README says what took the room.
TEST(BuiltStubs, StayWithinSizeBudget) {
#ifdef TINYSFX_SANITIZED
    GTEST_SKIP() << "an instrumented extractor is no stub";
#endif
    // Bytes, for each of kFullStubs' targets: stored, Zstandard, LZMA.
    const long kBudgets[][3] = {{26624, 34816, 32256},   // linux-x86_64
                                {28672, 36864, 34304},   // linux-aarch64
                                {32768, 40960, 38912},   // windows-i686
                                {29696, 38400, 35840}};  // windows-x86_64
    const size_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0];
    int checked = 0;
    for (size_t i = 0; i < kStubs.size(); ++i) {
        const size_t codec = i % kCodecCount;
        // Only those mksfx puts in front of programs.
        if (codec == 0 || access(kStubs[i].c_str(), R_OK) != 0) continue;
        EXPECT_LE(static_cast<long>(ReadFileBytes(kStubs[i]).size()),
                  kBudgets[i / kCodecCount][codec - 1])
            << kStubs[i];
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
        const char* full;  // the target's unsfx.exe, beside them
        long bytes[3];     // stored, Zstandard, LZMA
    };
    const Budget budgets[] = {{TINYSFX_UNSFX_WIN32, {43008, 50176, 48640}},
                              {TINYSFX_UNSFX_WIN64, {39424, 47616, 45056}}};
    int checked = 0;
    for (const Budget& budget : budgets) {
        const std::string full = budget.full;
        const std::string dir = full.substr(0, full.rfind('/') + 1);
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
// which is what file(1) calls "statically linked".
TEST(BuiltStubs, LinuxStubsNeedNoLoader) {
#ifdef TINYSFX_SANITIZED
    GTEST_SKIP() << "an instrumented extractor uses the C library";
#endif
    int checked = 0;
    for (const char* stub : {TINYSFX_UNSFX_LINUX_X86_64, TINYSFX_UNSFX_LINUX_AARCH64}) {
        if (access(stub, R_OK) != 0) continue;
        tinysfx::ElfFile elf;
        ASSERT_TRUE(tinysfx::ReadElf(ReadFileBytes(stub), &elf)) << stub << ": not an ELF64 file";
        EXPECT_EQ(elf.type, 2u) << stub
                                << ": not ET_EXEC (a position-independent program needs "
                                   "relocating at start)";
        for (const tinysfx::ElfSegment& segment : elf.segments) {
            EXPECT_NE(segment.type, 3u) << stub << ": has an interpreter (PT_INTERP)";
            EXPECT_NE(segment.type, 2u) << stub << ": has a dynamic section (PT_DYNAMIC)";
        }
        ++checked;
    }
    if (checked < 2) GTEST_SKIP() << "only " << checked << " of 2 Linux extractors were built";
}

}  // namespace

namespace {

// The Windows extractors start with no start-up files of the C runtime: a
// static constructor would never run, so none may be there (the Linux ones
// are checked as they are built).
TEST(BuiltStubs, WindowsStubsHaveNoConstructors) {
    int checked = 0;
    for (const char* stub : {TINYSFX_UNSFX_WIN32, TINYSFX_UNSFX_WIN64}) {
        if (access(stub, R_OK) != 0) continue;
        const std::vector<std::string> sections = tinysfx::PeSectionNames(ReadFileBytes(stub));
        ASSERT_FALSE(sections.empty()) << stub << ": no PE sections";
        for (const std::string& name : sections)
            EXPECT_TRUE(name != ".ctors" && name != ".init_array" && name.rfind(".CRT", 0) != 0)
                << stub << ": " << name;
        ++checked;
    }
    if (checked < 2) GTEST_SKIP() << "only " << checked << " of 2 Windows extractors were built";
}

}  // namespace
