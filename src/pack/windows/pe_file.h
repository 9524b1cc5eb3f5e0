// A Windows program's PE headers: the one reader of them in mksfx (its
// sections, data directory and checksum, and what --list and the build's
// checks ask of them), and the PE checksum. Pure functions over bytes.
#ifndef TINYSFX_PACK_WINDOWS_PE_FILE_H
#define TINYSFX_PACK_WINDOWS_PE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tinysfx {

struct PeSection {
    std::string name;
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_offset;
    uint32_t characteristics;
};

// What mksfx needs of a PE program's headers.
struct PeFile {
    uint64_t pe_offset = 0;        // "PE\0\0"
    uint64_t optional_offset = 0;  // the optional header
    bool pe32_plus = false;
    uint16_t machine = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_headers = 0;
    uint32_t size_of_image = 0;
    uint32_t checksum = 0;
    uint64_t checksum_offset = 0;  // the CheckSum field, which the checksum leaves out
    uint16_t subsystem = 0;        // 2: a window program (GUI), 3: a console program
    uint32_t directory_count = 0;
    uint64_t directory_offset = 0;  // the data directory
    uint64_t section_table = 0;
    std::vector<PeSection> sections;
    uint32_t resource_rva = 0, resource_size = 0;
    // The certificate table (a signature), by file offset.
    uint32_t certificate_offset = 0, certificate_size = 0;
    uint32_t relocation_rva = 0, relocation_size = 0;  // the base relocations
    // Where the bytes of the last section with any in the file end: what
    // follows is not part of the image (an archive, a signature).
    uint64_t image_end = 0;
};

// Reads the headers of a PE program (PE32 or PE32+); false, with `*why`,
// when `bytes` holds none or its headers do not add up. Only the headers
// need to be in `bytes`.
bool ReadPeFile(std::string_view bytes, PeFile* out, std::string* why);

// The PE checksum: the file's little-endian 16-bit words (a last odd byte
// as a word of its own) added with their carries folded back in, the
// CheckSum field's four bytes counted as zero, plus the file's length.
// Fed in pieces of any size, so that a program can be summed as it is
// written.
class PeChecksum {
  public:
    explicit PeChecksum(uint64_t checksum_offset) : field_(checksum_offset) {}
    void Add(const void* data, size_t size);
    uint32_t Finish() const;

  private:
    uint64_t field_;
    uint64_t offset_ = 0;
    uint64_t sum_ = 0;
};

// The checksum of a whole file, whose CheckSum field is at `checksum_offset`.
uint32_t ComputePeChecksum(std::string_view bytes, uint64_t checksum_offset);

// The first of a PE program's headers, where every reader of them starts.
struct PeHeader {
    uint64_t offset = 0;  // "PE\0\0"
    uint16_t machine = 0;
    uint16_t section_count = 0;
    uint16_t optional_size = 0;  // the optional header's size
    uint16_t magic = 0;          // the optional header's: 10B PE32, 20B PE32+; 0 past the end
};

// Finds the PE header of the program `head` begins with (the MZ header's
// pointer to "PE\0\0" and the 20 bytes after it); false when there is none.
bool ReadPeHeader(std::string_view head, PeHeader* out);

// The names of a PE program's sections; empty when it is no PE program.
std::vector<std::string> PeSectionNames(std::string_view bytes);

// The subsystem of a program that shows windows and has no console.
const uint16_t kSubsystemWindows = 2;

}  // namespace tinysfx

#endif
