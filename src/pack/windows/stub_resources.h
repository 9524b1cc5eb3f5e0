// What mksfx writes into a Windows extractor: its manifest, and the icon,
// version information and title asked for, in place of the stub's own.
#ifndef TINYSFX_PACK_WINDOWS_STUB_RESOURCES_H
#define TINYSFX_PACK_WINDOWS_STUB_RESOURCES_H

#include <string>
#include <utility>
#include <vector>

#include "pack/windows/resource_tree.h"

namespace tinysfx {

// What mksfx was asked to write into a Windows program.
struct WindowsResources {
    bool administrator = false;  // --admin
    std::string icon;            // --icon: the .ico file's bytes; empty: none
    std::vector<std::pair<std::string, std::string>> version;  // --version-info
    std::string title;  // a window program's title (--title, or ProductName); empty: none

    bool any() const {
        return administrator || !icon.empty() || !version.empty() || !title.empty();
    }
};

// The resources of a program: its own (those of the stub) with mksfx's
// manifest in place of any manifest it had (a window program's when
// `window`), and, where asked, the icon in place of its icons, the version
// information in place of its own and the title in place of its strings.
// False, with `*why`, for an icon, version or title mksfx refuses.
bool MergeResources(const std::vector<Resource>& existing, const WindowsResources& asked,
                    std::vector<Resource>* out, std::string* why, bool window = false);

// The stub in `*program` with the resources asked for (see MergeResources
// and SetResources); its manifest is a window program's when its subsystem
// is.
bool ApplyWindowsResources(std::string* program, const WindowsResources& asked, std::string* why);

}  // namespace tinysfx

#endif
