/*
 * Decodes header fields of ELF and PE programs directly from a byte view. Field yields 0 for a
 * read past the end, and Within checks a whole table before it is walked. ProgramTarget needs just
 * the start of a program and gives the name that TargetWindowLog turns into a window limit.
 * ReadElf and PeSectionNames follow offsets to tables further in, so their view must reach that
 * far.
 */
#include "pack/program_file.h"

#include "archive/envelope.h"
#include "archive/format.h"

namespace tinysfx {
namespace {

// The little-endian field of `size` bytes at `at`; 0 past the end.
uint64_t Field(std::string_view bytes, uint64_t at, unsigned size) {
    if (at > bytes.size() || bytes.size() - at < size) return 0;
    return DecodeLe(reinterpret_cast<const unsigned char*>(bytes.data()) + at, size);
}

// Dividing the room left, rather than multiplying `count` by `each`, keeps huge header values from
// wrapping. With 100 bytes, `at` 40 and `each` 24, 60 / 24 gives 2, so a count of 3 is refused.
bool Within(std::string_view bytes, uint64_t at, uint64_t count, uint64_t each) {
    return each != 0 && at <= bytes.size() && count <= (bytes.size() - at) / each;
}

}  // namespace

unsigned TargetWindowLog(const std::string& target) {
    return target == "linux-x86_64" || target == "linux-aarch64" || target == "windows-x86_64" ||
                   target == "windows-aarch64"
               ? COMPRESSED_WINDOW_LOG_MAX
               : COMPRESSED_WINDOW_LOG_32BIT;
}

std::string ProgramTarget(std::string_view head) {
    if (head.size() >= 20 && head.substr(0, 4) ==
                                 "\x7F"
                                 "ELF") {
        const unsigned char os_abi = (unsigned char)head[7];
        if (os_abi != 0 && os_abi != 3) return {};  // neither System V nor Linux
        switch (Field(head, 18, 2)) {
            case 3:
                return "linux-i686";
            case 40:
                return "linux-arm";
            case 62:
                return "linux-x86_64";
            case 183:
                return "linux-aarch64";
        }
        return {};
    }
    if (head.size() >= 0x40 && head.substr(0, 2) == "MZ") {
        const uint64_t pe = Field(head, 0x3C, 4);
        // At least 64 bytes are present, so the subtraction cannot wrap; the 6 covers the
        // signature and the machine field read next.
        if (pe > head.size() - 6 || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return {};
        switch (Field(head, pe + 4, 2)) {
            case 0x14C:
                return "windows-i686";
            case 0x8664:
                return "windows-x86_64";
            case 0xAA64:
                return "windows-aarch64";
        }
    }
    return {};
}

bool ReadElf(std::string_view bytes, ElfFile* out) {
    *out = ElfFile{};
    if (bytes.size() < 64 ||
        bytes.substr(0, 4) !=
            "\x7F"
            "ELF" ||
        bytes[4] != 2 || bytes[5] != 1)
        return false;
    out->type = static_cast<uint16_t>(Field(bytes, 16, 2));
    const uint64_t phoff = Field(bytes, 32, 8), shoff = Field(bytes, 40, 8);
    const uint64_t phentsize = Field(bytes, 54, 2), phnum = Field(bytes, 56, 2);
    const uint64_t shentsize = Field(bytes, 58, 2), shnum = Field(bytes, 60, 2);
    const uint64_t shstrndx = Field(bytes, 62, 2);
    if (phnum != 0 && !Within(bytes, phoff, phnum, phentsize)) return false;
    // The headers count as loaded: 13 entries of 56 bytes at offset 64 end at 64 + 728 = 792.
    out->loaded_end = std::max<uint64_t>(64, phoff + phnum * phentsize);
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * phentsize;
        ElfSegment segment = {static_cast<uint32_t>(Field(bytes, at, 4)), Field(bytes, at + 8, 8),
                              Field(bytes, at + 32, 8)};
        // A segment that takes no bytes from the file, such as zeroed data, must not move the end.
        if (segment.type == 1 && segment.file_size != 0)
            out->loaded_end = std::max(out->loaded_end, segment.offset + segment.file_size);
        out->segments.push_back(segment);
    }
    // A missing section table is no error: the segments stand and `sections` stays empty.
    if (shnum == 0) return true;
    if (!Within(bytes, shoff, shnum, shentsize) || shstrndx >= shnum) return false;
    const uint64_t names = Field(bytes, shoff + shstrndx * shentsize + 24, 8);
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t at = shoff + i * shentsize;
        const uint64_t name = names + Field(bytes, at, 4);
        std::string text;
        // A name ends at its zero byte or at the end of the file, whichever comes first.
        while (name + text.size() < bytes.size() && bytes[name + text.size()] != 0)
            text += bytes[name + text.size()];
        out->sections.push_back({text, Field(bytes, at + 32, 8)});
    }
    return true;
}

std::vector<std::string> PeSectionNames(std::string_view bytes) {
    std::vector<std::string> names;
    if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ") return names;
    const uint64_t pe = Field(bytes, 0x3C, 4);
    if (!Within(bytes, pe, 1, 24) || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4))
        return names;
    const uint64_t count = Field(bytes, pe + 6, 2);
    // The section table follows the optional header, whose size varies: with `pe` 128 and a size
    // of 240 it starts at 128 + 24 + 240 = 392.
    const uint64_t table = pe + 24 + Field(bytes, pe + 20, 2);
    if (!Within(bytes, table, count, 40)) return names;
    for (uint64_t i = 0; i < count; ++i) {
        std::string_view name = bytes.substr(table + 40 * i, 8);
        // An eight-character name fills its field with no zero; find then gives npos and substr
        // keeps all eight.
        names.emplace_back(name.substr(0, name.find('\0')));
    }
    return names;
}

}  // namespace tinysfx
