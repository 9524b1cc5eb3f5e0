#include "pack/windows/stub_resources.h"

#include "pack/windows/icons.h"
#include "pack/windows/manifest.h"
#include "pack/windows/pe_file.h"
#include "pack/windows/title.h"
#include "pack/windows/version_info.h"

namespace tinysfx {

bool MergeResources(const std::vector<Resource>& existing, const WindowsResources& asked,
                    std::vector<Resource>* out, std::string* why, bool window) {
    std::vector<Resource> added;
    Resource manifest;
    manifest.type = ResourceKey::Id(kResourceManifest);
    manifest.name = ResourceKey::Id(1);
    manifest.language = kResourceLanguage;
    manifest.data = ManifestText(asked.administrator, window);
    added.push_back(manifest);
    if (!asked.icon.empty()) {
        std::vector<Resource> icons;
        if (!BuildIconResources(asked.icon, &icons, why)) return false;
        added.insert(added.end(), icons.begin(), icons.end());
    }
    if (!asked.version.empty()) {
        Resource version;
        if (!BuildVersionResource(asked.version, &version, why)) return false;
        added.push_back(version);
    }
    if (!asked.title.empty()) {
        Resource title;
        if (!BuildTitleResource(asked.title, &title, why)) return false;
        added.push_back(title);
    }
    out->clear();
    for (const Resource& resource : existing) {
        const ResourceKey& type = resource.type;
        const bool replaced =
            type == ResourceKey::Id(kResourceManifest) ||
            (!asked.icon.empty() && (type == ResourceKey::Id(kResourceIcon) ||
                                     type == ResourceKey::Id(kResourceGroupIcon))) ||
            (!asked.version.empty() && type == ResourceKey::Id(kResourceVersion)) ||
            (!asked.title.empty() && type == ResourceKey::Id(kResourceString));
        if (!replaced) out->push_back(resource);
    }
    out->insert(out->end(), added.begin(), added.end());
    return true;
}

bool ApplyWindowsResources(std::string* program, const WindowsResources& asked, std::string* why) {
    std::vector<Resource> existing, merged;
    PeFile pe;
    return ReadPeFile(*program, &pe, why) && ReadResources(*program, &existing, why) &&
           MergeResources(existing, asked, &merged, why, pe.subsystem == kSubsystemWindows) &&
           SetResources(program, merged, why);
}

}  // namespace tinysfx
