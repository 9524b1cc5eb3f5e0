#include "pack/windows/resource_tree.h"

#include <algorithm>
#include <map>

#include "pack/windows/pe_bytes.h"
#include "pack/windows/pe_file.h"
#include "pack/windows/utf16.h"

namespace tinysfx {
using namespace pe_bytes;

namespace {

// ---- the section headers -------------------------------------------------------

// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ, as linkers mark .rsrc.
const uint32_t kResourceSectionFlags = 0x40000040;

// The file offset of `rva` inside a section's bytes in the file, with the
// bytes from there to the end of those; false when no section holds it.
bool RvaToOffset(const PeFile& pe, uint64_t rva, uint64_t* offset, uint64_t* available) {
    for (const PeSection& section : pe.sections) {
        if (rva < section.virtual_address || rva - section.virtual_address >= section.raw_size)
            continue;
        *offset = section.raw_offset + (rva - section.virtual_address);
        *available = section.raw_size - (rva - section.virtual_address);
        return true;
    }
    return false;
}

// ---- the tree ------------------------------------------------------------------

const uint32_t kSubdirectory = 0x80000000u, kNamed = 0x80000000u;
const uint32_t kDirectorySize = 16, kEntrySize = 8, kDataEntrySize = 16;
// More resources than any program holds: a tree that claims more is damaged
// (or loops through shared directories).
const size_t kMaxResources = 65536;

bool ReadKey(std::string_view tree, uint32_t field, ResourceKey* key) {
    if (!(field & kNamed)) {
        if (field > 0xFFFF) return false;
        *key = ResourceKey::Id(static_cast<uint16_t>(field));
        return true;
    }
    const uint64_t at = field & ~kNamed;
    const uint64_t units = Field(tree, at, 2);
    if (!Within(tree, at + 2, units * 2)) return false;
    key->is_id = false;
    key->id = 0;
    key->text.clear();
    for (uint64_t i = 0; i < units; ++i)
        key->text.push_back(static_cast<char16_t>(Field(tree, at + 2 + 2 * i, 2)));
    return true;
}

}  // namespace

bool ResourceKey::operator<(const ResourceKey& other) const {
    if (is_id != other.is_id) return !is_id;
    return is_id ? id < other.id : text < other.text;
}

// ---- the resource tree -----------------------------------------------------------

std::string BuildResourceSection(std::vector<Resource> resources, uint32_t rva,
                                 std::string_view embedded, uint32_t* embedded_rva) {
    std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        if (!(a.type == b.type)) return a.type < b.type;
        if (!(a.name == b.name)) return a.name < b.name;
        return a.language < b.language;
    });
    // The tree's shape: each type with its names, each name with its
    // resources (one per language), by index into `resources`.
    struct Name {
        ResourceKey key;
        std::vector<size_t> languages;
    };
    struct Type {
        ResourceKey key;
        std::vector<Name> names;
    };
    std::vector<Type> types;
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& resource = resources[i];
        if (types.empty() || !(types.back().key == resource.type))
            types.push_back({resource.type, {}});
        std::vector<Name>& names = types.back().names;
        if (names.empty() || !(names.back().key == resource.name))
            names.push_back({resource.name, {}});
        names.back().languages.push_back(i);
    }
    // Where everything goes: the root, the type directories, the name
    // directories, the data entries, the strings, the data.
    uint32_t at = kDirectorySize + kEntrySize * static_cast<uint32_t>(types.size());
    std::vector<uint32_t> type_at, name_at;
    for (const Type& type : types) {
        type_at.push_back(at);
        at += kDirectorySize + kEntrySize * static_cast<uint32_t>(type.names.size());
    }
    for (const Type& type : types) {
        for (const Name& name : type.names) {
            name_at.push_back(at);
            at += kDirectorySize + kEntrySize * static_cast<uint32_t>(name.languages.size());
        }
    }
    const uint32_t entries_at = at;
    at += kDataEntrySize * static_cast<uint32_t>(resources.size());
    std::map<std::u16string, uint32_t> string_at;
    std::string strings;
    for (const Type& type : types) {
        std::vector<const ResourceKey*> keys = {&type.key};
        for (const Name& name : type.names) keys.push_back(&name.key);
        for (const ResourceKey* key : keys) {
            if (key->is_id || string_at.count(key->text)) continue;
            string_at[key->text] = at + static_cast<uint32_t>(strings.size());
            Append(&strings, key->text.size(), 2);
            AppendUtf16(&strings, key->text);
        }
    }
    std::string tree;
    auto key_field = [&](const ResourceKey& key) {
        return key.is_id ? uint32_t{key.id} : kNamed | string_at[key.text];
    };
    auto directory = [&](const std::vector<std::pair<uint32_t, uint32_t>>& entries, size_t named) {
        Append(&tree, 0, 4);  // characteristics
        Append(&tree, 0, 4);  // time stamp: none, so that a build is repeatable
        Append(&tree, 0, 4);  // version
        Append(&tree, named, 2);
        Append(&tree, entries.size() - named, 2);
        for (const auto& [key, offset] : entries) {
            Append(&tree, key, 4);
            Append(&tree, offset, 4);
        }
    };
    auto named_count = [](auto begin, auto end, auto key_of) {
        size_t named = 0;
        for (auto it = begin; it != end; ++it) named += !key_of(*it).is_id;
        return named;
    };
    {
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        for (size_t t = 0; t < types.size(); ++t)
            entries.push_back({key_field(types[t].key), kSubdirectory | type_at[t]});
        directory(entries,
                  named_count(types.begin(), types.end(),
                              [](const Type& type) -> const ResourceKey& { return type.key; }));
    }
    size_t name_index = 0;
    for (const Type& type : types) {
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        for (const Name& name : type.names)
            entries.push_back({key_field(name.key), kSubdirectory | name_at[name_index++]});
        directory(entries,
                  named_count(type.names.begin(), type.names.end(),
                              [](const Name& name) -> const ResourceKey& { return name.key; }));
    }
    for (const Type& type : types) {
        for (const Name& name : type.names) {
            std::vector<std::pair<uint32_t, uint32_t>> entries;
            for (size_t index : name.languages)
                entries.push_back({resources[index].language,
                                   entries_at + kDataEntrySize * static_cast<uint32_t>(index)});
            directory(entries, 0);
        }
    }
    // The data entries (in the sorted order), then the strings and data.
    std::string data = tree;
    data.resize(entries_at + kDataEntrySize * resources.size());
    data += strings;
    if (!embedded.empty()) {
        PadTo(&data, 4);
        if (embedded_rva) *embedded_rva = rva + static_cast<uint32_t>(data.size());
        data += embedded;
    }
    std::vector<uint32_t> data_at;
    for (const Resource& resource : resources) {
        PadTo(&data, 8);
        data_at.push_back(static_cast<uint32_t>(data.size()));
        data += resource.data;
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        const uint64_t entry = entries_at + kDataEntrySize * i;
        Put(&data, entry, rva + data_at[i], 4);
        Put(&data, entry + 4, resources[i].data.size(), 4);
        Put(&data, entry + 8, resources[i].code_page, 4);
        Put(&data, entry + 12, 0, 4);
    }
    return data;
}

bool ReadResources(std::string_view bytes, std::vector<Resource>* out, std::string* why) {
    out->clear();
    PeFile pe;
    if (!ReadPeFile(bytes, &pe, why)) return false;
    if (pe.resource_rva == 0) return true;
    uint64_t offset, available;
    if (!RvaToOffset(pe, pe.resource_rva, &offset, &available)) {
        *why = "its resource directory lies in no section";
        return false;
    }
    if (!Within(bytes, offset, 1)) {
        *why = "its resources lie beyond the bytes read";
        return false;
    }
    const std::string_view tree =
        bytes.substr(offset, std::min<uint64_t>(available, bytes.size() - offset));
    auto damaged = [why](const char* what) {
        *why = std::string("its resource tree is damaged: ") + what;
        return false;
    };
    // (entry key, entry offset field) of the directory at `at`.
    auto entries = [&](uint64_t at, std::vector<std::pair<uint32_t, uint32_t>>* list) {
        if (!Within(tree, at, kDirectorySize)) return false;
        const uint64_t count = Field(tree, at + 12, 2) + Field(tree, at + 14, 2);
        if (!Within(tree, at + kDirectorySize, count * kEntrySize)) return false;
        list->clear();
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entry = at + kDirectorySize + i * kEntrySize;
            list->push_back({static_cast<uint32_t>(Field(tree, entry, 4)),
                             static_cast<uint32_t>(Field(tree, entry + 4, 4))});
        }
        return true;
    };
    std::vector<std::pair<uint32_t, uint32_t>> types, names, languages;
    if (!entries(0, &types)) return damaged("its root directory is cut short");
    for (const auto& [type_field, type_offset] : types) {
        Resource resource;
        if (!ReadKey(tree, type_field, &resource.type)) return damaged("a type's name");
        if (!(type_offset & kSubdirectory) || !entries(type_offset & ~kSubdirectory, &names))
            return damaged("a type's directory");
        for (const auto& [name_field, name_offset] : names) {
            if (!ReadKey(tree, name_field, &resource.name)) return damaged("a resource's name");
            if (!(name_offset & kSubdirectory) ||
                !entries(name_offset & ~kSubdirectory, &languages))
                return damaged("a name's directory");
            for (const auto& [language, entry] : languages) {
                if (language > 0xFFFF || (entry & kSubdirectory) ||
                    !Within(tree, entry, kDataEntrySize))
                    return damaged("a data entry");
                resource.language = static_cast<uint16_t>(language);
                const uint64_t data_rva = Field(tree, entry, 4), size = Field(tree, entry + 4, 4);
                resource.code_page = static_cast<uint32_t>(Field(tree, entry + 8, 4));
                uint64_t data_offset, data_available;
                if (size != 0 && (!RvaToOffset(pe, data_rva, &data_offset, &data_available) ||
                                  size > data_available || !Within(bytes, data_offset, size)))
                    return damaged("a resource's data lies outside the file");
                resource.data = size == 0 ? "" : std::string(bytes.substr(data_offset, size));
                if (out->size() == kMaxResources) return damaged("too many resources");
                out->push_back(resource);
            }
        }
    }
    return true;
}

bool SetResources(std::string* program, const std::vector<Resource>& resources, std::string* why) {
    PeFile pe;
    if (!ReadPeFile(*program, &pe, why)) return false;
    if (pe.certificate_size != 0) {
        *why =
            "it is signed, and its signature would no longer match: sign the program mksfx makes "
            "instead";
        return false;
    }
    if (pe.directory_count <= kResourceDirectory || pe.sections.empty()) {
        *why = "its header has no resource directory entry";
        return false;
    }
    if (program->size() > pe.image_end) {
        *why = std::to_string(program->size() - pe.image_end) +
               " bytes follow its last section, which mksfx would have to move";
        return false;
    }
    const PeSection& last = pe.sections.back();
    const uint64_t last_end =
        uint64_t{last.virtual_address} + std::max(last.virtual_size, last.raw_size);
    // Base relocations that lie in the last section move with it; where
    // they are all it holds, it becomes the resource section.
    std::string relocations;
    if (pe.relocation_size != 0 && pe.relocation_rva >= last.virtual_address &&
        uint64_t{pe.relocation_rva} + pe.relocation_size <= last_end) {
        uint64_t offset, available;
        if (!RvaToOffset(pe, pe.relocation_rva, &offset, &available) ||
            available < pe.relocation_size || !Within(*program, offset, pe.relocation_size)) {
            *why = "its base relocations lie outside the file";
            return false;
        }
        relocations = program->substr(offset, pe.relocation_size);
    }
    const bool replace = pe.resource_rva != 0;
    if (replace && pe.resource_rva != last.virtual_address) {
        *why = "its resources are not in its last section, the only place mksfx rewrites them";
        return false;
    }
    const bool only_relocations = !replace && !relocations.empty() &&
                                  pe.relocation_rva == last.virtual_address &&
                                  pe.relocation_size >= last.virtual_size;
    if (!replace && !only_relocations) relocations.clear();
    uint64_t rva = last.virtual_address, raw_offset = last.raw_offset;
    uint64_t header_at = pe.section_table + kSectionHeaderSize * (pe.sections.size() - 1);
    const bool add = !replace && !only_relocations;
    if (add) {
        header_at += kSectionHeaderSize;
        bool room = header_at + kSectionHeaderSize <= pe.size_of_headers &&
                    Within(*program, header_at, kSectionHeaderSize) &&
                    std::string_view(*program)
                            .substr(header_at, kSectionHeaderSize)
                            .find_first_not_of('\0') == std::string_view::npos;
        for (const PeSection& section : pe.sections)
            room &= section.raw_size == 0 || section.raw_offset >= header_at + kSectionHeaderSize;
        if (!room) {
            *why = "its headers have no room for another section";
            return false;
        }
        rva = std::max(AlignUp(last_end, pe.section_alignment),
                       AlignUp(pe.size_of_image, pe.section_alignment));
        raw_offset = AlignUp(pe.image_end, pe.file_alignment);
    }
    uint32_t relocations_rva = 0;
    std::string section =
        BuildResourceSection(resources, static_cast<uint32_t>(rva), relocations, &relocations_rva);
    const uint64_t virtual_size = section.size();
    const uint64_t raw_size = AlignUp(virtual_size, pe.file_alignment);
    const uint64_t image_size = AlignUp(rva + virtual_size, pe.section_alignment);
    if (image_size > 0xFFFFFFFFu || raw_offset + raw_size > 0xFFFFFFFFu) {
        *why = "its resources would not fit a Windows program";
        return false;
    }
    section.resize(raw_size, '\0');
    std::string out = program->substr(0, std::min<uint64_t>(raw_offset, program->size()));
    out.resize(raw_offset, '\0');
    out += section;
    // The section's header.
    out.replace(header_at, 8, std::string(".rsrc\0\0\0", 8));
    Put(&out, header_at + 8, virtual_size, 4);
    Put(&out, header_at + 12, rva, 4);
    Put(&out, header_at + 16, raw_size, 4);
    Put(&out, header_at + 20, raw_offset, 4);
    Put(&out, header_at + 24, 0, 4);  // no relocations
    Put(&out, header_at + 28, 0, 4);  // no line numbers
    Put(&out, header_at + 32, 0, 4);
    Put(&out, header_at + 36, kResourceSectionFlags, 4);
    if (add) Put(&out, pe.pe_offset + 6, pe.sections.size() + 1, 2);
    // The image: its size, its initialised data, where its resources and
    // relocations are.
    const uint64_t o = pe.optional_offset;
    const uint32_t initialised = static_cast<uint32_t>(Field(out, o + 8, 4));
    Put(&out, o + 8, initialised - (add ? 0 : last.raw_size) + raw_size, 4);
    Put(&out, o + 56, image_size, 4);
    Put(&out, pe.directory_offset + 8 * kResourceDirectory, rva, 4);
    Put(&out, pe.directory_offset + 8 * kResourceDirectory + 4, virtual_size, 4);
    if (!relocations.empty()) {
        Put(&out, pe.directory_offset + 8 * kRelocationDirectory, relocations_rva, 4);
        Put(&out, pe.directory_offset + 8 * kRelocationDirectory + 4, relocations.size(), 4);
    }
    Put(&out, pe.checksum_offset, 0, 4);
    Put(&out, pe.checksum_offset, ComputePeChecksum(out, pe.checksum_offset), 4);
    *program = std::move(out);
    return true;
}

}  // namespace tinysfx
