// Which files of an archive packed with --smallest go through a branch
// filter (lzma/lzma.h), and the LZMA streams that makes: programs and libraries for x86 (ELF or PE,
// 32 or 64-bit) or ARM64, when the group of them packs smaller filtered than not. The filter makes
// each call's target absolute, which helps a program alone but hides the copies of code that
// programs linked from the same library share (measured on /usr/lib/git-core: -7 % for git alone,
// +8 % for its ten programs together; on python3.11's 47 modules, -3 %); so the group decides, by
// packing it both ways.
#ifndef TINYSFX_PACK_EXECUTABLES_H
#define TINYSFX_PACK_EXECUTABLES_H

#include <string>
#include <vector>

#include "pack/collect.h"
#include "pack/compress.h"

namespace tinysfx {

// The branch filter that a file with these first bytes is code for
// (LZMA_BRANCH_X86, LZMA_BRANCH_ARM64), or LZMA_BRANCH_NONE. `head` holds
// the file's first bytes; a PE file's header may need up to 4 KiB of them.
unsigned BranchOfProgram(const std::string& head);

// Sets PackEntry::branch of the files that are programs for a filter,
// where their group, in the order of `entries`, packs smaller through it.
// `dictionary_log_max`: the largest dictionary the archive's streams take.
void ChooseBranchFilters(std::vector<PackEntry>* entries, unsigned dictionary_log_max);

// The LZMA streams of an archive packed with --smallest, its entries in
// archive order: a new stream wherever the branch filter of the files
// changes (directories go with the files before them, or the first ones),
// the last one with the trailer too.
std::vector<LzmaStreamPlan> PlanLzmaStreams(const std::vector<PackEntry>& entries);

}  // namespace tinysfx

#endif
