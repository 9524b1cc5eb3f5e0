// --smallest's classes of files: which are programs for x86 or ARM64, when
// a group of them goes through its filter, what each file's data is, and
// the runs of LZMA streams and properties that makes.
#include "pack/encode/executables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/envelope.h"
#include "lzma/lzma.h"
#include "support/process.h"
#include "support/test_data.h"

namespace {

using tinysfx::BranchOfProgram;
using tinysfx::ClassifyForLzma;
using tinysfx::DATA_OBJECT;
using tinysfx::DATA_OTHER;
using tinysfx::DATA_PROGRAM;
using tinysfx::DataKindOf;
using tinysfx::LzmaRun;
using tinysfx::PackEntry;
using tinysfx::Packing;
using tinysfx::PlanLzmaRuns;
using tinysfx::PropertiesFor;

std::string Le(uint64_t value, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(value >> (8 * i));
    return s;
}

// The first bytes of an ELF file: class, byte order, type (2 a program, 3
// a shared library, 1 an object), machine.
std::string Elf(int word_size, bool little, unsigned machine, unsigned type = 3) {
    std::string h =
        "\x7F"
        "ELF";
    h += static_cast<char>(word_size == 64 ? 2 : 1);
    h += static_cast<char>(little ? 1 : 2);
    h += std::string(10, '\x01');  // version, ABI, padding
    auto field = [&](unsigned value) {
        return little ? Le(value, 2)
                      : std::string{static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    h += field(type) + field(machine);
    return h + std::string(44, '\0');
}

// The first bytes of a PE file: the DOS header pointing at "PE\0\0" and
// the machine.
std::string Pe(unsigned machine, uint32_t at = 0x80) {
    std::string h = "MZ" + std::string(0x3A, '\0') + Le(at, 4);
    h.resize(at, '\0');
    return h + std::string("PE\0\0", 4) + Le(machine, 2) + std::string(18, '\0');
}

TEST(BranchOfProgram, TellsX86ArmAndArm64ProgramsByTheirHeaders) {
    struct Case {
        const char* name;
        std::string head;
        unsigned branch;
    } const cases[] = {
        {"ELF x86-64", Elf(64, true, 62), LZMA_BRANCH_X86},
        {"ELF i386", Elf(32, true, 3), LZMA_BRANCH_X86},
        {"ELF aarch64", Elf(64, true, 183), LZMA_BRANCH_ARM64},
        {"ELF ARM (armhf's Thumb-2)", Elf(32, true, 40), LZMA_BRANCH_ARM_THUMB},
        {"ELF RISC-V", Elf(64, true, 243), LZMA_BRANCH_NONE},
        {"ELF ppc64le", Elf(64, true, 21), LZMA_BRANCH_NONE},
        {"ELF big-endian", Elf(64, false, 62), LZMA_BRANCH_NONE},
        {"ELF cut short", Elf(64, true, 62).substr(0, 19), LZMA_BRANCH_NONE},
        {"PE i386", Pe(0x14C), LZMA_BRANCH_X86},
        {"PE AMD64", Pe(0x8664, 0xF8), LZMA_BRANCH_X86},
        {"PE ARM64", Pe(0xAA64), LZMA_BRANCH_ARM64},
        {"PE ARM (32-bit)", Pe(0x1C4), LZMA_BRANCH_NONE},
        {"PE header beyond the head", Pe(0x8664, 0x2000).substr(0, 4096), LZMA_BRANCH_NONE},
        {"MZ without PE", "MZ" + std::string(200, '\0'), LZMA_BRANCH_NONE},
        {"text", "#!/bin/sh\necho ELF\n", LZMA_BRANCH_NONE},
        {"empty", "", LZMA_BRANCH_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(BranchOfProgram(c.head), c.branch) << c.name;
}

TEST(DataKindOf, ProgramsObjectCodeAndTheRest) {
    struct Case {
        const char* name;
        std::string head;
        unsigned kind;
    } const cases[] = {
        {"ELF program", Elf(64, true, 62, 2), DATA_PROGRAM},
        {"ELF library", Elf(64, true, 183, 3), DATA_PROGRAM},
        {"ELF of another processor", Elf(32, false, 20, 2), DATA_PROGRAM},
        {"ELF object", Elf(64, true, 62, 1), DATA_OBJECT},
        {"big-endian ELF object", Elf(64, false, 43, 1), DATA_OBJECT},
        {"ar archive", "!<arch>\n/               0           0     0     0       4         `\n",
         DATA_OBJECT},
        {"PE", Pe(0x8664), DATA_PROGRAM},
        {"text", "#!/bin/sh\n", DATA_OTHER},
        {"empty", "", DATA_OTHER},
    };
    for (const Case& c : cases) EXPECT_EQ(DataKindOf(c.head), c.kind) << c.name;
    // Each kind packs with its own properties.
    EXPECT_NE(PropertiesFor(DATA_PROGRAM), PropertiesFor(DATA_OTHER));
    EXPECT_NE(PropertiesFor(DATA_OBJECT), PropertiesFor(DATA_OTHER));
}

// Code of a program: calls (E8) from everywhere to a few dozen functions,
// among other bytes. Its relative targets all differ; absolute, they
// repeat, which the filter makes them.
std::string Code(size_t size, uint64_t seed) {
    test_data::Random r(seed);
    std::string s;
    uint32_t functions[40];
    for (uint32_t& f : functions) f = static_cast<uint32_t>(r.Below(size));
    while (s.size() < size) {
        const uint32_t target = functions[r.Below(40)];
        s += '\xE8' + Le(target - static_cast<uint32_t>(s.size() + 5), 4);
        s += test_data::RandomBytes(1 + r.Below(3), r.Below(8));
    }
    s.resize(size);
    return s;
}

// Thumb code: BL pairs from everywhere to a few dozen functions, among
// other halfwords, as Code() is for x86.
std::string ThumbCode(size_t size, uint64_t seed) {
    test_data::Random r(seed);
    std::string s;
    uint32_t functions[40];
    for (uint32_t& f : functions) f = static_cast<uint32_t>(r.Below(size)) & ~1u;
    while (s.size() < size) {
        const uint32_t offset = (functions[r.Below(40)] - static_cast<uint32_t>(s.size() + 4)) >> 1;
        s += Le(0xF000 | (offset >> 11 & 0x7FF), 2) + Le(0xF800 | (offset & 0x7FF), 2);
        s += test_data::RandomBytes(2 * (1 + r.Below(3)), r.Below(8));
    }
    s.resize(size);
    return s;
}

PackEntry File(const std::string& dir, const std::string& name, const std::string& data) {
    WriteFileBytes(dir + "/" + name, data);
    PackEntry e;
    e.type = 'F';
    e.name = name;
    e.source = dir + "/" + name;
    e.size = data.size();
    return e;
}

// Programs unlike each other pack smaller through the filter; copies of
// one program at different places do not (every converted call differs
// between them), so they stay unfiltered, as git's programs do.
TEST(ClassifyForLzma, TheGroupDecidesOnTheFilter) {
    const std::string dir = MakeTempDir("pack");
    std::vector<PackEntry> apart = {File(dir, "a", Elf(64, true, 62) + Code(200000, 1)),
                                    File(dir, "b", Elf(64, true, 62) + Code(150000, 2)),
                                    File(dir, "notes", test_data::Text(50000, 3))};
    ClassifyForLzma(&apart, 27);
    EXPECT_EQ(apart[0].branch, unsigned{LZMA_BRANCH_X86});
    EXPECT_EQ(apart[1].branch, unsigned{LZMA_BRANCH_X86});
    EXPECT_EQ(apart[2].branch, unsigned{LZMA_BRANCH_NONE});
    EXPECT_EQ(apart[0].data_kind, DATA_PROGRAM);
    EXPECT_EQ(apart[2].data_kind, DATA_OTHER);

    const std::string program = Elf(64, true, 62) + Code(200000, 4);
    std::vector<PackEntry> copies;
    for (const char* name : {"c", "d", "e", "f"}) copies.push_back(File(dir, name, program));
    ClassifyForLzma(&copies, 27);
    for (const PackEntry& e : copies) EXPECT_EQ(e.branch, unsigned{LZMA_BRANCH_NONE}) << e.name;

    // 32-bit ARM programs go through ARM-Thumb, in a group of their own.
    std::vector<PackEntry> thumb = {File(dir, "h", Elf(32, true, 40) + ThumbCode(200000, 7)),
                                    File(dir, "i", Elf(64, true, 62) + Code(150000, 8))};
    ClassifyForLzma(&thumb, 27);
    EXPECT_EQ(thumb[0].branch, unsigned{LZMA_BRANCH_ARM_THUMB});
    EXPECT_EQ(thumb[1].branch, unsigned{LZMA_BRANCH_X86});

    // ARM64's group is its own; a small file does not count.
    std::vector<PackEntry> arm = {
        File(dir, "g", Elf(64, true, 183) + test_data::RandomBytes(100000, 5)),
        File(dir, "tiny", Elf(64, true, 62) + Code(1000, 6))};
    ClassifyForLzma(&arm, 27);
    EXPECT_EQ(arm[0].branch, unsigned{LZMA_BRANCH_NONE});
    EXPECT_EQ(arm[1].branch, unsigned{LZMA_BRANCH_NONE});
    EXPECT_EQ(arm[1].data_kind, DATA_OTHER);
    RemoveTree(dir);
}

// A run wherever the files' filter, properties or packing change, in the
// stream of the filter (whose runs keep their first properties); the
// directories before the first file go with it; the trailer goes with the
// last; a link takes no bytes of a run.
TEST(PlanLzmaRuns, OneRunPerFilterAndProperties) {
    auto entry = [](unsigned char type, const std::string& name, uint64_t size, unsigned branch,
                    unsigned kind) {
        PackEntry e;
        e.type = type;
        e.name = name;
        e.size = size;
        e.branch = branch;
        e.data_kind = static_cast<unsigned char>(kind);
        return e;
    };
    const unsigned x86 = LZMA_BRANCH_X86, none = LZMA_BRANCH_NONE;
    const std::vector<PackEntry> entries = {
        entry('D', "d", 0, none, DATA_OTHER),       entry('F', "d\\x", 1000, x86, DATA_PROGRAM),
        entry('F', "d\\y", 500, x86, DATA_OTHER),   entry('L', "d\\l", 0, none, DATA_OTHER),
        entry('F', "d\\z", 70, none, DATA_PROGRAM), entry('F', "d\\w", 30, none, DATA_PROGRAM),
        entry('D', "d\\e", 0, none, DATA_OTHER),    entry('F', "d\\v", 20, none, DATA_OBJECT)};
    const std::vector<LzmaRun> runs = PlanLzmaRuns(entries);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].branch, x86);
    EXPECT_EQ(runs[0].properties, PropertiesFor(DATA_PROGRAM));
    EXPECT_EQ(runs[0].bytes, (3u + 1) + (11u + 3 + 1000) + (11u + 3 + 500));
    EXPECT_EQ(runs[1].branch, none);
    EXPECT_EQ(runs[1].properties, PropertiesFor(DATA_PROGRAM));
    EXPECT_EQ(runs[1].bytes, (11u + 3 + 70) + (11u + 3 + 30) + (3u + 3));
    EXPECT_EQ(runs[2].branch, none);
    EXPECT_EQ(runs[2].properties, PropertiesFor(DATA_OBJECT));
    EXPECT_EQ(runs[2].bytes, tinysfx::ArchiveSize(entries) - runs[0].bytes - runs[1].bytes);
    EXPECT_GT(runs[2].bytes, 11u + 3 + 20 + RECORD_HEADER_SIZE + CHECKSUM_PAYLOAD_SIZE);

    // Files that do not compress (last, as the order has them) make runs
    // of their own, stored or with copies looked for; the trailer then goes
    // in one more, compressed.
    std::vector<PackEntry> incompressible = {
        entry('F', "t", 100, none, DATA_OTHER), entry('F', "c1", 300, none, DATA_OTHER),
        entry('F', "c2", 310, none, DATA_OTHER), entry('F', "s", 900, none, DATA_OTHER)};
    for (size_t i = 1; i < 4; ++i) incompressible[i].incompressible = true;
    incompressible[3].stored = true;
    const std::vector<LzmaRun> stored = PlanLzmaRuns(incompressible);
    ASSERT_EQ(stored.size(), 4u);
    const Packing packings[] = {Packing::kCompressed, Packing::kFast, Packing::kStored,
                                Packing::kCompressed};
    const uint64_t sizes[] = {11 + 1 + 100, (11 + 2 + 300) + (11 + 2 + 310), 11 + 1 + 900};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stored[i].packing, packings[i]) << i;
        if (i < 3) {
            EXPECT_EQ(stored[i].bytes, sizes[i]) << i;
        }
    }
    EXPECT_EQ(stored[3].bytes, RECORD_HEADER_SIZE + CHECKSUM_PAYLOAD_SIZE + 1);

    const std::vector<PackEntry> directory = {entry('D', "d", 0, none, DATA_OTHER)};
    const std::vector<LzmaRun> one = PlanLzmaRuns(directory);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].branch, none);
    EXPECT_EQ(one[0].properties, PropertiesFor(DATA_OTHER));
    EXPECT_EQ(one[0].bytes, tinysfx::ArchiveSize(directory));
}

}  // namespace
