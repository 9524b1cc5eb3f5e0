// The resources of a Windows program, and the rewriting of its resource
// section: the tree that `mksfx --admin`, `--icon` and `--version-info`
// write into a Windows extractor, from any host, and that `mksfx --list`
// reads back.
//
// A program's resources are one tree (type, name, language) in a section of
// their own, which the data directory's resource entry points at. mksfx only
// ever rewrites a resource section that is the program's last section (or
// adds one there): nothing after it moves, so no other section, relocation or
// directory needs fixing; the headers that describe the image (its size, the
// initialised data's size, the section's own sizes, the resource directory
// entry and the checksum) are set anew. The Windows extractors are built
// that way, their default manifest in a last section of their own.
//
// Pure functions over bytes: every layout and every refusal is tested on
// any host.
#ifndef TINYSFX_PACK_WINDOWS_RESOURCE_TREE_H
#define TINYSFX_PACK_WINDOWS_RESOURCE_TREE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tinysfx {

// Resource types (the numeric ones of winuser.h that mksfx writes).
enum : uint16_t {
    kResourceIcon = 3,
    kResourceString = 6,
    kResourceGroupIcon = 14,
    kResourceVersion = 16,
    kResourceManifest = 24,
};

// The language mksfx gives its resources: English (United States), as the
// version block's own "040904B0" says.
const uint16_t kResourceLanguage = 0x0409;

// A resource's type or name: a number, or a UTF-16 string.
struct ResourceKey {
    bool is_id = true;
    uint16_t id = 0;
    std::u16string text;

    static ResourceKey Id(uint16_t id) { return {true, id, {}}; }
    bool operator==(const ResourceKey& other) const {
        return is_id == other.is_id && (is_id ? id == other.id : text == other.text);
    }
    // The tree's order: every string before every number; strings by their
    // UTF-16 units, numbers ascending.
    bool operator<(const ResourceKey& other) const;
};

struct Resource {
    ResourceKey type;
    ResourceKey name;
    uint16_t language = 0;
    uint32_t code_page = 0;
    std::string data;
};

// The resource section for `resources` when it is loaded at `rva`: the
// directories (type, name, language, each level sorted), then the data
// entries, the names, `embedded` (bytes the section carries for another
// directory, aligned to 4 bytes; `*embedded_rva` says where), and the data,
// each aligned to 8 bytes. The data comes last, so that a reader of the
// tree finds nothing after it. Resources of one type, name and language
// must not repeat.
std::string BuildResourceSection(std::vector<Resource> resources, uint32_t rva,
                                 std::string_view embedded = {}, uint32_t* embedded_rva = nullptr);

// The resources of the program in `bytes` (empty when it has none); false,
// with `*why`, when its tree does not parse or lies beyond `bytes`.
bool ReadResources(std::string_view bytes, std::vector<Resource>* out, std::string* why);

// Sets the resources of the program in `*program` (its image only: nothing
// may follow its last section) to `resources`: its resource section, which
// must be its last section, is replaced; or a last section that holds only
// the base relocations (as linkers make .reloc) becomes the resource
// section; or one is added after the last section where the headers have
// room. Base relocations in the last section stay in it, before the
// resources' data: a program then needs no section of 512 bytes for a few
// bytes of relocations. The image's size, the initialised data's size, the
// resource and relocation directory entries and the checksum are set anew.
// False, with `*why` and `*program` unchanged, for a program that cannot
// be rewritten so (signed, resources not in the last section, bytes after
// the image, no room for another section header).
bool SetResources(std::string* program, const std::vector<Resource>& resources, std::string* why);

}  // namespace tinysfx

#endif
