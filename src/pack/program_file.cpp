#include "pack/program_file.h"

#include <algorithm>
#include <cstdio>

#include "archive/envelope.h"
#include "archive/format.h"
#include "pack/targets.h"
#include "pack/windows/pe_file.h"

namespace tinysfx {
namespace {

// The field of `size` bytes at `at`, little-endian (PE, and ELF files that
// say so) or big-endian; 0 past the end.
uint64_t Field(std::string_view bytes, uint64_t at, unsigned size, bool big_endian = false) {
    if (at > bytes.size() || bytes.size() - at < size) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    if (!big_endian) return DecodeLe(p, size);
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = value << 8 | p[i];
    return value;
}

// Dividing the room left, rather than multiplying `count` by `each`, keeps huge header values from
// wrapping. With 100 bytes, `at` 40 and `each` 24, 60 / 24 gives 2, so a count of 3 is refused.
bool Within(std::string_view bytes, uint64_t at, uint64_t count, uint64_t each) {
    return each != 0 && at <= bytes.size() && count <= (bytes.size() - at) / each;
}

bool IsElf(std::string_view head) {
    return head.size() >= 20 && head.substr(0, 4) ==
                                    "\x7F"
                                    "ELF";
}

// What an ELF or PE header says of its program; false when `head` begins
// with neither (or a PE header that is cut short).
struct Header {
    bool windows = false;
    unsigned bits = 0;  // 0 when the header says neither 32 nor 64
    bool big_endian = false;
    unsigned machine = 0;
    bool linux = true;  // ELF: System V or Linux, not another system's
};

bool ReadHeader(std::string_view head, Header* out) {
    *out = Header();
    if (IsElf(head)) {
        const unsigned char elf_class = (unsigned char)head[4], data = (unsigned char)head[5];
        const unsigned char os_abi = (unsigned char)head[7];
        out->bits = elf_class == 1 ? 32 : elf_class == 2 ? 64 : 0;
        out->big_endian = data == 2;
        out->linux = os_abi == 0 || os_abi == 3;
        out->machine = (unsigned)Field(head, 18, 2, out->big_endian);
        return data == 1 || data == 2;
    }
    if (head.size() >= 0x40 && head.substr(0, 2) == "MZ") {
        // The optional header's magic too: 10B for PE32, 20B for PE32+.
        PeHeader pe;
        if (!ReadPeHeader(head, &pe) || head.size() - pe.offset < 26) return false;
        out->windows = true;
        out->machine = pe.machine;
        out->bits = pe.magic == 0x10B ? 32 : pe.magic == 0x20B ? 64 : 0;
        return true;
    }
    return false;
}

const TargetInfo* TargetOf(const Header& header) {
    if (!header.linux) return nullptr;
    // A PE machine number has one width and byte order; an ELF one may have
    // both (s390 and s390x, rv32 and rv64, x32 and x86_64).
    for (size_t i = 0; i < kTargetCount; ++i) {
        const TargetInfo& target = kTargets[i];
        if (target.windows == header.windows && target.machine == header.machine &&
            (header.windows ||
             (target.bits == header.bits && target.big_endian == header.big_endian)))
            return &target;
    }
    return nullptr;
}

}  // namespace

unsigned TargetWindowLog(const std::string& target) {
    const TargetInfo* row = FindTarget(target);
    return row ? row->window_log : COMPRESSED_WINDOW_LOG_32BIT;
}

std::string ProgramTarget(std::string_view head) {
    Header header;
    if (!ReadHeader(head, &header)) return {};
    const TargetInfo* target = TargetOf(header);
    return target ? target->name : "";
}

std::string ProgramMachine(std::string_view head) {
    Header header;
    if (!ReadHeader(head, &header)) return {};
    std::string text = header.windows      ? header.bits == 64   ? "PE32+"
                                             : header.bits == 32 ? "PE32"
                                                                 : "PE"
                       : header.bits == 0  ? "ELF"
                       : header.bits == 32 ? "ELF 32-bit"
                                           : "ELF 64-bit";
    if (!header.windows) text += header.big_endian ? " big-endian" : " little-endian";
    // Where a target has the machine, its name for it; elsewhere the number.
    const TargetInfo* target = nullptr;
    for (size_t i = 0; i < kTargetCount && !target; ++i)
        if (kTargets[i].windows == header.windows && kTargets[i].machine == header.machine)
            target = &kTargets[i];
    char number[32];
    snprintf(number, sizeof number, header.windows ? "machine 0x%X" : "machine %u", header.machine);
    text += ", " + (target ? std::string(target->processor) : std::string(number));
    if (!header.windows && !header.linux)
        text += ", OS ABI " + std::to_string((unsigned char)head[7]);
    return text;
}

bool ReadElf(std::string_view bytes, ElfFile* out) {
    *out = ElfFile{};
    if (bytes.size() < 52 || !IsElf(bytes) || (bytes[4] != 1 && bytes[4] != 2) ||
        (bytes[5] != 1 && bytes[5] != 2))
        return false;
    const bool wide = bytes[4] == 2, big = bytes[5] == 2;
    if (wide && bytes.size() < 64) return false;
    out->bits = wide ? 64 : 32;
    out->big_endian = big;
    // The header's fields, and the program and section headers', where
    // ELF32 and ELF64 put them.
    const unsigned word = wide ? 8 : 4;
    auto field = [&](uint64_t at, unsigned size) { return Field(bytes, at, size, big); };
    out->type = static_cast<uint16_t>(field(16, 2));
    out->machine = static_cast<uint16_t>(field(18, 2));
    const uint64_t tail = wide ? 48 : 36;  // e_flags, e_ehsize, then the counts
    const uint64_t phoff = field(wide ? 32 : 28, word), shoff = field(wide ? 40 : 32, word);
    const uint64_t phentsize = field(tail + 6, 2), phnum = field(tail + 8, 2);
    const uint64_t shentsize = field(tail + 10, 2), shnum = field(tail + 12, 2);
    const uint64_t shstrndx = field(tail + 14, 2);
    if (phnum != 0 && !Within(bytes, phoff, phnum, phentsize)) return false;
    out->loaded_end = std::max<uint64_t>(wide ? 64 : 52, phoff + phnum * phentsize);
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * phentsize;
        ElfSegment segment = {static_cast<uint32_t>(field(at, 4)),
                              static_cast<uint32_t>(field(at + (wide ? 4 : 24), 4)),
                              field(at + (wide ? 8 : 4), word), field(at + (wide ? 32 : 16), word)};
        if (segment.type == 1 && segment.file_size != 0)
            out->loaded_end = std::max(out->loaded_end, segment.offset + segment.file_size);
        out->segments.push_back(segment);
    }
    if (shnum == 0) return true;
    if (!Within(bytes, shoff, shnum, shentsize) || shstrndx >= shnum) return false;
    const uint64_t names = field(shoff + shstrndx * shentsize + (wide ? 24 : 16), word);
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t at = shoff + i * shentsize;
        const uint64_t name = names + field(at, 4);
        std::string text;
        while (name + text.size() < bytes.size() && bytes[name + text.size()] != 0)
            text += bytes[name + text.size()];
        out->sections.push_back({text, field(at + (wide ? 32 : 20), word)});
    }
    return true;
}

}  // namespace tinysfx
