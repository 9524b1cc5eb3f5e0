#include "pack/windows/pe_file.h"

#include <algorithm>

#include "pack/windows/pe_bytes.h"

namespace tinysfx {
using namespace pe_bytes;

namespace {

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

bool ReadPeHeader(std::string_view head, PeHeader* out) {
    *out = PeHeader();
    if (head.size() < 0x40 || head.substr(0, 2) != "MZ") return false;
    out->offset = Field(head, 0x3C, 4);
    if (!Within(head, out->offset, 24) ||
        head.substr(out->offset, 4) != std::string_view("PE\0\0", 4))
        return false;
    out->machine = static_cast<uint16_t>(Field(head, out->offset + 4, 2));
    out->section_count = static_cast<uint16_t>(Field(head, out->offset + 6, 2));
    out->optional_size = static_cast<uint16_t>(Field(head, out->offset + 20, 2));
    out->magic = static_cast<uint16_t>(Field(head, out->offset + 24, 2));
    return true;
}

bool ReadPeFile(std::string_view bytes, PeFile* out, std::string* why) {
    *out = PeFile{};
    auto fail = [why](const char* reason) {
        *why = reason;
        return false;
    };
    if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ")
        return fail("it is not a Windows program (no MZ header)");
    PeFile& pe = *out;
    PeHeader header;
    const bool found = ReadPeHeader(bytes, &header);
    pe.pe_offset = header.offset;
    if (!found) return fail("it is not a Windows program (no PE header)");
    pe.machine = header.machine;
    const uint64_t count = header.section_count;
    const uint64_t optional_size = header.optional_size;
    pe.optional_offset = pe.pe_offset + 24;
    if (!Within(bytes, pe.optional_offset, optional_size))
        return fail("its optional header is cut short");
    const uint64_t magic = header.magic;
    if (magic != 0x10B && magic != 0x20B)
        return fail("its optional header is neither PE32 nor PE32+");
    pe.pe32_plus = magic == 0x20B;
    const uint64_t directories = pe.pe32_plus ? 112 : 96;
    if (optional_size < directories) return fail("its optional header is cut short");
    const uint64_t o = pe.optional_offset;
    pe.section_alignment = static_cast<uint32_t>(Field(bytes, o + 32, 4));
    pe.file_alignment = static_cast<uint32_t>(Field(bytes, o + 36, 4));
    pe.size_of_image = static_cast<uint32_t>(Field(bytes, o + 56, 4));
    pe.size_of_headers = static_cast<uint32_t>(Field(bytes, o + 60, 4));
    pe.checksum_offset = o + 64;
    pe.checksum = static_cast<uint32_t>(Field(bytes, pe.checksum_offset, 4));
    pe.subsystem = static_cast<uint16_t>(Field(bytes, o + 68, 2));
    pe.directory_count = static_cast<uint32_t>(Field(bytes, o + directories - 4, 4));
    pe.directory_offset = o + directories;
    if (pe.directory_count > (optional_size - directories) / 8)
        return fail("its data directory does not fit its optional header");
    if (!IsPowerOfTwo(pe.file_alignment) || !IsPowerOfTwo(pe.section_alignment) ||
        pe.section_alignment < pe.file_alignment)
        return fail("its section and file alignments are not powers of two");
    pe.section_table = o + optional_size;
    if (!Within(bytes, pe.section_table, count * kSectionHeaderSize))
        return fail("its section table is cut short");
    pe.image_end = pe.size_of_headers;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = pe.section_table + i * kSectionHeaderSize;
        std::string_view name = bytes.substr(at, 8);
        PeSection section = {std::string(name.substr(0, name.find('\0'))),
                             static_cast<uint32_t>(Field(bytes, at + 8, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 12, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 16, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 20, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 36, 4))};
        if (section.raw_size != 0)
            pe.image_end =
                std::max<uint64_t>(pe.image_end, uint64_t{section.raw_offset} + section.raw_size);
        pe.sections.push_back(section);
    }
    auto directory = [&](unsigned index, uint32_t* address, uint32_t* size) {
        if (index >= pe.directory_count) return;
        *address = static_cast<uint32_t>(Field(bytes, pe.directory_offset + 8 * index, 4));
        *size = static_cast<uint32_t>(Field(bytes, pe.directory_offset + 8 * index + 4, 4));
    };
    directory(kResourceDirectory, &pe.resource_rva, &pe.resource_size);
    directory(kCertificateDirectory, &pe.certificate_offset, &pe.certificate_size);
    directory(kRelocationDirectory, &pe.relocation_rva, &pe.relocation_size);
    return true;
}

void PeChecksum::Add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i, ++offset_) {
        const unsigned value = offset_ - field_ < 4 ? 0 : p[i];
        sum_ += (offset_ & 1) ? uint64_t{value} << 8 : value;
    }
}

uint32_t PeChecksum::Finish() const {
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + offset_);
}

uint32_t ComputePeChecksum(std::string_view bytes, uint64_t checksum_offset) {
    PeChecksum checksum(checksum_offset);
    checksum.Add(bytes.data(), bytes.size());
    return checksum.Finish();
}

std::vector<std::string> PeSectionNames(std::string_view bytes) {
    std::vector<std::string> names;
    PeHeader header;
    if (!ReadPeHeader(bytes, &header)) return names;
    const uint64_t table = header.offset + 24 + header.optional_size;
    if (!Within(bytes, table, uint64_t{header.section_count} * kSectionHeaderSize)) return names;
    for (uint64_t i = 0; i < header.section_count; ++i) {
        std::string_view name = bytes.substr(table + kSectionHeaderSize * i, 8);
        names.emplace_back(name.substr(0, name.find('\0')));
    }
    return names;
}

}  // namespace tinysfx
