// The built extractors themselves: none may hold a signature, or a
// self-extracting program would find its archive inside its own code, nor
// an envelope's preamble, which its scan would take for a damaged start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/archive_bytes.h"
#include "support/process.h"

namespace {

const char* const kStubs[] = {TINYSFX_UNSFX_LINUX_X86_64, TINYSFX_UNSFX_LINUX_AARCH64,
                              TINYSFX_UNSFX_WIN32, TINYSFX_UNSFX_WIN64};
const int kStubCount = sizeof kStubs / sizeof kStubs[0];

TEST(BuiltStubs, HoldNoSignature) {
    int checked = 0;
    for (const char* stub : kStubs) {
        if (access(stub, R_OK) != 0) continue;
        std::string bytes = ReadFileBytes(stub);
        ASSERT_FALSE(bytes.empty()) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::Signature()), std::string::npos) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::LabelSignature()), std::string::npos) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::Preamble()), std::string::npos) << stub;
        ++checked;
    }
    if (checked < kStubCount)
        GTEST_SKIP() << "only " << checked << " of " << kStubCount << " extractors were built";
}

// The stub is what every self-extracting program pays for: keep each one
// within its budget of 12 KiB (8 KiB before the envelope's checksum,
// attributes and links and the reasons told on a terminal came in, 10 KiB
// before the walk that never goes through a link and the records' checks;
// README says what took the room).
TEST(BuiltStubs, StayWithinSizeBudget) {
#ifdef TINYSFX_SANITIZED
    GTEST_SKIP() << "an instrumented extractor is no stub";
#endif
    const long kBudget = 12288;
    int checked = 0;
    for (const char* stub : kStubs) {
        if (access(stub, R_OK) != 0) continue;
        EXPECT_LE(static_cast<long>(ReadFileBytes(stub).size()), kBudget) << stub;
        ++checked;
    }
    if (checked < kStubCount)
        GTEST_SKIP() << "only " << checked << " of " << kStubCount << " extractors were built";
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
        std::string bytes = ReadFileBytes(stub);
        ASSERT_GE(bytes.size(), 64u) << stub;
        ASSERT_EQ(bytes.compare(0, 4,
                                "\x7f"
                                "ELF"),
                  0)
            << stub;
        ASSERT_EQ(bytes[4], 2) << stub << ": not a 64-bit ELF";
        auto u16 = [&](size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                         static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        auto u64 = [&](size_t at) {
            unsigned long long v = 0;
            for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
            return v;
        };
        EXPECT_EQ(u16(16), 2u) << stub
                               << ": not ET_EXEC (a position-independent program "
                                  "needs relocating at start)";
        const unsigned long long phoff = u64(32);
        const unsigned phentsize = u16(54), phnum = u16(56);
        ASSERT_LE(phoff + static_cast<unsigned long long>(phentsize) * phnum, bytes.size());
        for (unsigned i = 0; i < phnum; ++i) {
            unsigned type = u16(static_cast<size_t>(phoff) + i * phentsize);
            EXPECT_NE(type, 3u) << stub << ": has an interpreter (PT_INTERP)";
            EXPECT_NE(type, 2u) << stub << ": has a dynamic section (PT_DYNAMIC)";
        }
        ++checked;
    }
    if (checked < 2) GTEST_SKIP() << "only " << checked << " of 2 Linux extractors were built";
}

}  // namespace
