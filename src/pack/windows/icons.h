// A Windows program's icon, from an .ico file: what --icon writes.
#ifndef TINYSFX_PACK_WINDOWS_ICONS_H
#define TINYSFX_PACK_WINDOWS_ICONS_H

#include <string>
#include <string_view>
#include <vector>

#include "pack/windows/resource_tree.h"

namespace tinysfx {

// The icon images of an .ico file as resources: one RT_ICON each (ids 1 to
// N) and the RT_GROUP_ICON 1 that lists them. False, with `*why`, for a
// file that is no icon file, is cut short, or whose sizes do not add up.
bool BuildIconResources(std::string_view ico, std::vector<Resource>* out, std::string* why);

}  // namespace tinysfx

#endif
