// A Windows program's version information resource: what --version-info
// writes, and what --list reads back.
#ifndef TINYSFX_PACK_WINDOWS_VERSION_INFO_H
#define TINYSFX_PACK_WINDOWS_VERSION_INFO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/windows/resource_tree.h"

namespace tinysfx {

// The version keys --version-info takes, in the order they are written.
extern const char* const kVersionKeys[];
extern const size_t kVersionKeyCount;

// A version as "1.2.3.4", "1.2.3", "1.2" or "1": each part 0 to 65535, the
// missing ones 0. False when `text` is no such version.
bool ParseVersionNumber(std::string_view text, uint16_t parts[4]);

// The version information resource for `fields` (KEY, VALUE as given to
// --version-info; keys in any case). False, with `*why`, for an unknown
// key, a key given twice, a value that is empty or not UTF-8, a FileVersion
// or ProductVersion that is not a version number, or more than the resource
// holds. The numeric versions come from FileVersion and ProductVersion,
// each standing in for the other when only one is given.
bool BuildVersionResource(const std::vector<std::pair<std::string, std::string>>& fields,
                          Resource* out, std::string* why);

// The version information read back: the fixed file and product versions,
// and the strings of its first string table, in their order.
struct VersionInfo {
    uint16_t file_version[4] = {};
    uint16_t product_version[4] = {};
    std::vector<std::pair<std::string, std::string>> strings;
};
bool ReadVersionResource(std::string_view data, VersionInfo* out);

}  // namespace tinysfx

#endif
