// A window program's title, as a string resource: what --title (or
// --version-info's ProductName) writes, and what --list reads back.
#ifndef TINYSFX_PACK_WINDOWS_TITLE_H
#define TINYSFX_PACK_WINDOWS_TITLE_H

#include <string>
#include <string_view>

#include "pack/windows/resource_tree.h"

namespace tinysfx {

// The string a window program shows as its title (--title), resource
// string 1: the string table block 1 that holds it, strings 0 to 15 with
// the others empty. False, with `*why`, for text that is empty, not UTF-8
// or longer than a string resource holds.
bool BuildTitleResource(const std::string& title, Resource* out, std::string* why);
// The title string 1 of such a block holds, as UTF-8; false when it holds
// none.
bool ReadTitleResource(std::string_view block, std::string* title);

}  // namespace tinysfx

#endif
