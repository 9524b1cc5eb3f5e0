// The keys by which mksfx tells which names a Windows file system takes as
// one (see FoldCase in pack/input/names.h), generated into case_table.cpp by
// scripts/make_case_table.sh from Unicode's data.
#ifndef TINYSFX_PACK_CASE_TABLE_H
#define TINYSFX_PACK_CASE_TABLE_H

#include <cstddef>
#include <cstdint>

namespace tinysfx {

struct CaseKey {
    uint32_t code;
    uint32_t key;
};

// Every code point whose key is not itself, in order of code point.
extern const CaseKey kCaseKeys[];
extern const size_t kCaseKeyCount;

}  // namespace tinysfx

#endif
