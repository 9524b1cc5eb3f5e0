// Inputs on which the fuzz targets (fuzz/) once failed, kept as ordinary
// tests. Some faults show only under the sanitizers (scripts/sanitize.sh).
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "pack/read/archive_reader.h"

namespace tinysfx {
namespace {

// fuzz_list: an empty MemorySource handed memcpy a null source pointer
// (undefined even for 0 bytes; UBSan stops there).
TEST(FuzzRegressions, EmptyMemorySourceListsNoArchive) {
    for (size_t piece : {size_t{1}, SIZE_MAX}) {
        MemorySource source(std::string_view{}, piece);
        std::vector<ListedEntry> entries;
        ListResult result =
            ReadArchive(source, [&](const ListedEntry& e) { entries.push_back(e); });
        EXPECT_EQ(result.status, ListStatus::kNoArchive);
        EXPECT_FALSE(result.read_error);
        EXPECT_TRUE(entries.empty());
    }
}

}  // namespace
}  // namespace tinysfx
