// A build tool for the Linux extractors: drops the section header table
// (and the section names after it) from an ELF program, 32 or 64-bit, of
// either byte order. The
// system loads and runs a program by its program headers alone; section
// headers serve linkers and debuggers, and take a few hundred bytes of every
// stub. The trimmed program is written beside the file and renamed over it,
// so a failure leaves the file as it was.
//
// It also refuses a program with static constructors: the extractor's own
// start runs none, so a static that needs one would never be made.
//   drop_section_headers FILE
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "pack/program_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: drop_section_headers FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tinysfx::ElfFile elf;
    if (!in.good() && !in.eof()) {
        fprintf(stderr, "drop_section_headers: cannot read %s\n", path.c_str());
        return 1;
    }
    if (!tinysfx::ReadElf(bytes, &elf) || elf.loaded_end > bytes.size()) {
        fprintf(stderr, "drop_section_headers: %s is not an ELF file\n", path.c_str());
        return 1;
    }
    for (const tinysfx::ElfSection& section : elf.sections) {
        if ((section.name == ".init_array" || section.name == ".preinit_array" ||
             section.name == ".ctors") &&
            section.size != 0) {
            fprintf(stderr,
                    "drop_section_headers: %s has static constructors (%s), which the "
                    "extractor's start never runs: make every static constant-initialised\n",
                    path.c_str(), section.name.c_str());
            return 1;
        }
    }
    bytes.resize(elf.loaded_end);
    // e_shoff, then e_shnum and e_shstrndx: no section headers.
    const bool wide = elf.bits == 64;
    bytes.replace(wide ? 40 : 32, wide ? 8 : 4, wide ? 8 : 4, '\0');
    bytes.replace(wide ? 60 : 48, 4, 4, '\0');
    const std::string temporary = path + ".trimmed";
    struct stat st;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The program keeps its mode: it is run.
        if (!out.flush() || stat(path.c_str(), &st) != 0 ||
            chmod(temporary.c_str(), st.st_mode & 07777) != 0) {
            fprintf(stderr, "drop_section_headers: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "drop_section_headers: cannot replace %s\n", path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
