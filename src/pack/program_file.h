// What a program file's own headers say: which system an ELF or PE program
// is for (a PE program's headers read by windows/pe_file.h), and how an ELF
// file is laid out. One reader of those headers for
// mksfx --list, the build's tool that trims the Linux extractors, and the
// tests that check the built extractors. Pure functions over bytes.
#ifndef TINYSFX_PACK_PROGRAM_FILE_H
#define TINYSFX_PACK_PROGRAM_FILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tinysfx {

// The target a program is for, from its ELF or PE header (`head` is its
// first bytes): "linux-x86_64", "windows-i686", ...; empty when it is
// neither, or for a machine mksfx has no name for.
std::string ProgramTarget(std::string_view head);

// What the header says the program is, for people: its format, width and
// byte order and its machine, "ELF 64-bit big-endian, IBM S/390", "PE32+,
// x86-64", "ELF 32-bit big-endian, machine 8" (a machine no target has);
// empty when it is neither.
std::string ProgramMachine(std::string_view head);

// The largest window (its log2) of a compressed archive the extractor of
// `target` holds, as its row says (pack/targets.h): 2^27 bytes on a 64-bit
// system, 2^26 on a 32-bit one, which leaves its address space room; an
// extractor of a system mksfx does not know is taken for a 32-bit one.
unsigned TargetWindowLog(const std::string& target);

struct ElfSegment {
    uint32_t type;   // 1 PT_LOAD, 2 PT_DYNAMIC, 3 PT_INTERP, ...
    uint32_t flags;  // 1 executable, 2 writable, 4 readable
    uint64_t offset;
    uint64_t file_size;
};

struct ElfSection {
    std::string name;
    uint64_t size;
};

// An ELF file, 32 or 64-bit, either byte order, as far as the extractors'
// checks need it.
struct ElfFile {
    unsigned bits = 0;  // 32 or 64
    bool big_endian = false;
    uint16_t type = 0;  // 2 ET_EXEC
    uint16_t machine = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;  // none once the table is dropped
    // Where the bytes any PT_LOAD segment takes from the file end (the
    // headers included): all the system needs to run the program.
    uint64_t loaded_end = 0;
};

// Reads `bytes` as an ELF file; false when it is not one or its headers
// reach past its end.
bool ReadElf(std::string_view bytes, ElfFile* out);

}  // namespace tinysfx

#endif
