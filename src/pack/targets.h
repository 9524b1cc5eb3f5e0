// The targets mksfx makes programs for, one row each, generated from
// cmake/targets.txt: what a target's extractor is, and what it takes.
#ifndef TINYSFX_PACK_TARGETS_H
#define TINYSFX_PACK_TARGETS_H

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/names.h"

namespace tinysfx {

struct TargetInfo {
    const char* name;       // "linux-s390x", as --target takes it
    bool windows;           // its system: Windows (PE programs) or Linux (ELF)
    unsigned bits;          // 32 or 64: its programs' class (ELF) or format (PE32+)
    unsigned machine;       // their ELF e_machine or PE Machine
    bool big_endian;        // their byte order
    NameStyle names;        // the rule its extractor holds entry names to
    bool links;             // whether its extractor makes symbolic links
    unsigned window_log;    // the largest window its decoders take (log2)
    const char* processor;  // "IBM S/390", for people
};

// Every target, in the table's order.
extern const TargetInfo kTargets[];
extern const size_t kTargetCount;

// The row of `name`; null for a name that is no target.
const TargetInfo* FindTarget(std::string_view name);

// The names of the targets, "linux-x86_64, linux-aarch64, ..., windows-x86_64";
// with `windows_only`, of the Windows ones, "windows-i686 or windows-x86_64".
std::string TargetNames(bool windows_only = false);

}  // namespace tinysfx

#endif
