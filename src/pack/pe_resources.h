// The resources of a Windows program, and the rewriting of its resource
// section: what `mksfx --admin`, `--icon` and `--version-info` write into a
// Windows extractor, from any host, and what `mksfx --list` reads back.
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
#ifndef TINYSFX_PACK_PE_RESOURCES_H
#define TINYSFX_PACK_PE_RESOURCES_H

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

// ---- the program file ----------------------------------------------------

struct PeSection {
    std::string name;
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_offset;
    uint32_t characteristics;
};

// What mksfx needs of a PE program's headers.
struct PeFile {
    uint64_t pe_offset = 0;        // "PE\0\0"
    uint64_t optional_offset = 0;  // the optional header
    bool pe32_plus = false;
    uint16_t machine = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_headers = 0;
    uint32_t size_of_image = 0;
    uint32_t checksum = 0;
    uint64_t checksum_offset = 0;  // the CheckSum field, which the checksum leaves out
    uint16_t subsystem = 0;        // 2: a window program (GUI), 3: a console program
    uint32_t directory_count = 0;
    uint64_t directory_offset = 0;  // the data directory
    uint64_t section_table = 0;
    std::vector<PeSection> sections;
    uint32_t resource_rva = 0, resource_size = 0;
    // The certificate table (a signature), by file offset.
    uint32_t certificate_offset = 0, certificate_size = 0;
    uint32_t relocation_rva = 0, relocation_size = 0;  // the base relocations
    // Where the bytes of the last section with any in the file end: what
    // follows is not part of the image (an archive, a signature).
    uint64_t image_end = 0;
};

// Reads the headers of a PE program (PE32 or PE32+); false, with `*why`,
// when `bytes` holds none or its headers do not add up. Only the headers
// need to be in `bytes`.
bool ReadPeFile(std::string_view bytes, PeFile* out, std::string* why);

// The PE checksum: the file's little-endian 16-bit words (a last odd byte
// as a word of its own) added with their carries folded back in, the
// CheckSum field's four bytes counted as zero, plus the file's length.
// Fed in pieces of any size, so that a program can be summed as it is
// written.
class PeChecksum {
  public:
    explicit PeChecksum(uint64_t checksum_offset) : field_(checksum_offset) {}
    void Add(const void* data, size_t size);
    uint32_t Finish() const;

  private:
    uint64_t field_;
    uint64_t offset_ = 0;
    uint64_t sum_ = 0;
};

// The checksum of a whole file, whose CheckSum field is at `checksum_offset`.
uint32_t ComputePeChecksum(std::string_view bytes, uint64_t checksum_offset);

// ---- the resource tree -----------------------------------------------------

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

// ---- what mksfx writes -------------------------------------------------------

// The subsystem of a program that shows windows and has no console.
const uint16_t kSubsystemWindows = 2;

// The application manifest of every Windows extractor: the execution level
// (asInvoker, or requireAdministrator for --admin), the Windows versions it
// was made for (7, 8, 8.1, 10 and 11), and long paths (see the .cpp); for a
// window program (`window`), the themed common controls and DPI awareness
// too.
std::string ManifestText(bool administrator, bool window = false);

// The string a window program shows as its title (--title), resource
// string 1: the string table block 1 that holds it, strings 0 to 15 with
// the others empty. False, with `*why`, for text that is empty, not UTF-8
// or longer than a string resource holds.
bool BuildTitleResource(const std::string& title, Resource* out, std::string* why);
// The title string 1 of such a block holds, as UTF-8; false when it holds
// none.
bool ReadTitleResource(std::string_view block, std::string* title);

// The level a manifest's requestedExecutionLevel asks for ("asInvoker",
// "requireAdministrator", "highestAvailable"); empty when it names none.
std::string ManifestLevel(std::string_view manifest);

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

// The icon images of an .ico file as resources: one RT_ICON each (ids 1 to
// N) and the RT_GROUP_ICON 1 that lists them. False, with `*why`, for a
// file that is no icon file, is cut short, or whose sizes do not add up.
bool BuildIconResources(std::string_view ico, std::vector<Resource>* out, std::string* why);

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
