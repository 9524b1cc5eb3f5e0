// What the files of an archive packed with --smallest are, for how they are
// packed: programs (ELF or PE), object code (ar archives, relocatable ELF)
// and the rest each get the LZMA properties measured to pack them smallest;
// programs for x86 (32 or 64-bit), ARM64 or 32-bit ARM (Thumb-2 code) go
// through the branch filter of their processor, in a stream of their own,
// when the group of them packs smaller so. (liblzma has no filter for
// RISC-V or s390x code, and its PowerPC one, for big-endian code, makes
// ppc64le programs larger: 0.6 % for its libc.so.6, 2.2 % for
// libstdc++.so.6.) The filter makes each call's target absolute, which helps a
// program alone but hides the copies of code that programs linked from the
// same library share (measured on /usr/lib/git-core: -7 % for git alone,
// +8 % for its ten programs together; on python3.11's 47 modules, -3 %); so
// the group decides, by packing it both ways.
#ifndef TINYSFX_PACK_EXECUTABLES_H
#define TINYSFX_PACK_EXECUTABLES_H

#include <string>
#include <vector>

#include "pack/encode/compress.h"
#include "pack/input/collect.h"

namespace tinysfx {

// PackEntry::data_kind.
enum DataKind : unsigned char { DATA_OTHER, DATA_PROGRAM, DATA_OBJECT };

// What a file with these first bytes is (DataKind), and the branch filter
// that it is code for (LZMA_BRANCH_X86, LZMA_BRANCH_ARM64,
// LZMA_BRANCH_ARM_THUMB, or LZMA_BRANCH_NONE). `head` holds the file's first bytes; a PE file's
// header may need up to 4 KiB of them.
unsigned DataKindOf(const std::string& head);
unsigned BranchOfProgram(const std::string& head);

// Sets PackEntry::data_kind of every file, and PackEntry::branch of the
// programs for a filter where their group, in the order of `entries`, packs
// smaller through it. `dictionary_log_max`: the largest dictionary the
// archive's streams take.
void ClassifyForLzma(std::vector<PackEntry>* entries, unsigned dictionary_log_max);

// The LZMA properties a kind of data is packed with.
unsigned PropertiesFor(unsigned data_kind);

// The runs of an archive packed with --smallest, its entries in archive
// order: a new run wherever the branch filter, the properties or the
// packing of the files change (directories go with the files before them,
// or the first ones; a filtered stream keeps its first properties; files
// that do not compress are stored, kFast where copies are looked for), the
// last one with the trailer too (one of its own after files that do not
// compress).
std::vector<LzmaRun> PlanLzmaRuns(const std::vector<PackEntry>& entries);

}  // namespace tinysfx

#endif
