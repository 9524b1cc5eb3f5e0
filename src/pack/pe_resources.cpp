#include "pack/pe_resources.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "archive/format.h"

namespace tinysfx {
namespace {

// ---- fields ------------------------------------------------------------------

// The little-endian field of `size` bytes at `at`; 0 past the end.
uint64_t Field(std::string_view bytes, uint64_t at, unsigned size) {
    // Testing `at` first keeps the subtraction from wrapping, and subtracting rather than adding
    // keeps a huge `at` from overflowing. In 10 bytes, 4 at offset 8 leave 2 < 4, so the result is
    // 0.
    if (at > bytes.size() || bytes.size() - at < size) return 0;
    return DecodeLe(reinterpret_cast<const unsigned char*>(bytes.data()) + at, size);
}

// Compares by subtraction for the same reason as Field. An empty range that starts exactly at the
// end counts as within.
bool Within(std::string_view bytes, uint64_t at, uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

// Overwrites bytes in place and does not grow the string, so the caller must have made room for
// all `size` bytes at `at`.
void Put(std::string* bytes, uint64_t at, uint64_t value, unsigned size) {
    EncodeLe(value, reinterpret_cast<unsigned char*>(&(*bytes)[at]), size);
}

void Append(std::string* bytes, uint64_t value, unsigned size) {
    bytes->resize(bytes->size() + size);
    Put(bytes, bytes->size() - size, value, size);
}

// Rounds up by division, so 13 to 8 gives 20 / 8 * 8 = 16 and 16 stays 16. An alignment of 0 would
// divide by zero; ReadPeFile turns away programs whose headers hold one.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Aligns relative to the start of the string. That carries over to the finished program only if
// the string itself is placed at an address with at least this alignment.
void PadTo(std::string* bytes, size_t alignment) {
    bytes->resize(AlignUp(bytes->size(), alignment), '\0');
}

// Clearing the lowest set bit of a power of two leaves nothing. Zero would pass that test too, so
// it is excluded by itself, which AlignUp depends on.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// ---- text --------------------------------------------------------------------

// UTF-8 to UTF-16; false for bytes that are not UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included).
bool Utf8To16(std::string_view text, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 110 for two bytes, 1110 for three,
        // 11110 for four. A continuation byte (10...) in this place, or a lead from 0xF8 up, gets
        // 0 and is refused.
        unsigned length = lead < 0x80       ? 1
                          : lead >> 5 == 6  ? 2
                          : lead >> 4 == 14 ? 3
                          : lead >> 3 == 30 ? 4
                                            : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The shift leaves just the lead's payload bits: 0x1F for a length of 2, 0x0F for 3 and
        // 0x07 for 4.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (unsigned k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (next >> 6 != 2) return false;
            code = code << 6 | (next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0,
        // which is below 0x80, so it is refused as overlong.
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return false;
        // Code points past 0xFFFF take a surrogate pair. U+1F600 less 0x10000 is 0xF600: its upper
        // ten bits, 0x3D, give D83D, and its lower ten, 0x200, give DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

// UTF-16 to UTF-8; a unit that pairs with nothing becomes U+FFFD.
std::string Utf16To8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Puts a pair back together and steps `i` over its second half, so that the half is
            // not read again as a lone unit. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

void AppendUtf16(std::string* bytes, std::u16string_view text) {
    for (char16_t unit : text) Append(bytes, unit, 2);
}

// Widens each char as it stands without decoding, which is right for ASCII alone; text that may
// hold more goes through Utf8To16.
std::u16string Ascii16(const char* text) { return std::u16string(text, text + strlen(text)); }

// ---- the section headers -------------------------------------------------------

const uint32_t kSectionHeaderSize = 40;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ, as linkers mark .rsrc.
const uint32_t kResourceSectionFlags = 0x40000040;
// Indexes into the data directory, whose entries are 8 bytes each: an address, then a size. The
// certificate entry differs from the other two in that its address is a file offset, not an RVA.
const unsigned kResourceDirectory = 2, kCertificateDirectory = 4, kRelocationDirectory = 5;

// The file offset of `rva` inside a section's bytes in the file, with the
// bytes from there to the end of those; false when no section holds it.
bool RvaToOffset(const PeFile& pe, uint64_t rva, uint64_t* offset, uint64_t* available) {
    // Only the bytes a section has in the file count, not its size in memory. For a section at RVA
    // 0x3000 with 0x400 bytes at file offset 0x1200, RVA 0x3010 gives offset 0x1210 with 0x3F0
    // available. The offset comes from the header alone, so callers still check it against the
    // bytes they hold.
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
// Sizes in bytes of a directory's header, of one entry after it and of the record that describes a
// resource's data. A directory of 3 entries takes 16 + 3 * 8 = 40 bytes.
const uint32_t kDirectorySize = 16, kEntrySize = 8, kDataEntrySize = 16;
// More resources than any program holds: a tree that claims more is damaged
// (or loops through shared directories).
const size_t kMaxResources = 65536;

// Decodes an entry's key. With the top bit clear the field is a number, which must fit 16 bits;
// with it set the rest is the offset, from the start of the tree, of a UTF-16 string preceded by
// its length in units. Both branches set the whole key, because ReadResources reuses one Resource
// from entry to entry.
bool ReadKey(std::string_view tree, uint32_t field, ResourceKey* key) {
    if (!(field & kNamed)) {
        if (field > 0xFFFF) return false;
        *key = ResourceKey::Id(static_cast<uint16_t>(field));
        return true;
    }
    const uint64_t at = field & ~kNamed;
    // A length that lies past the end reads as 0. The check that follows still refuses it, since
    // `at` + 2 is then past the end as well.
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

// Names sort before numbers, names by code unit and numbers by value, which is the order a
// resource directory must have for Windows to search it. BuildResourceSection also depends on it
// to bring equal keys together and to write the named entries first.
bool ResourceKey::operator<(const ResourceKey& other) const {
    if (is_id != other.is_id) return !is_id;
    return is_id ? id < other.id : text < other.text;
}

// ---- the program file ----------------------------------------------------------

bool ReadPeFile(std::string_view bytes, PeFile* out, std::string* why) {
    *out = PeFile{};
    auto fail = [why](const char* reason) {
        *why = reason;
        return false;
    };
    if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ")
        return fail("it is not a Windows program (no MZ header)");
    PeFile& pe = *out;
    pe.pe_offset = Field(bytes, 0x3C, 4);
    if (!Within(bytes, pe.pe_offset, 24) ||
        bytes.substr(pe.pe_offset, 4) != std::string_view("PE\0\0", 4))
        return fail("it is not a Windows program (no PE header)");
    pe.machine = static_cast<uint16_t>(Field(bytes, pe.pe_offset + 4, 2));
    const uint64_t count = Field(bytes, pe.pe_offset + 6, 2);
    const uint64_t optional_size = Field(bytes, pe.pe_offset + 20, 2);
    pe.optional_offset = pe.pe_offset + 24;
    if (!Within(bytes, pe.optional_offset, optional_size))
        return fail("its optional header is cut short");
    const uint64_t magic = Field(bytes, pe.optional_offset, 2);
    if (magic != 0x10B && magic != 0x20B)
        return fail("its optional header is neither PE32 nor PE32+");
    pe.pe32_plus = magic == 0x20B;
    const uint64_t directories = pe.pe32_plus ? 112 : 96;
    if (optional_size < directories) return fail("its optional header is cut short");
    const uint64_t o = pe.optional_offset;
    pe.section_alignment = static_cast<uint32_t>(Field(bytes, o + 32, 4));
    pe.file_alignment = static_cast<uint32_t>(Field(bytes, o + 36, 4));
    pe.size_of_image = static_cast<uint32_t>(Field(bytes, o + 56, 4));
    pe.size_of_headers = static_cast<uint32_t>(Field(bytes, o + 60, 4));
    pe.checksum_offset = o + 64;
    pe.checksum = static_cast<uint32_t>(Field(bytes, pe.checksum_offset, 4));
    pe.subsystem = static_cast<uint16_t>(Field(bytes, o + 68, 2));
    pe.directory_count = static_cast<uint32_t>(Field(bytes, o + directories - 4, 4));
    pe.directory_offset = o + directories;
    if (pe.directory_count > (optional_size - directories) / 8)
        return fail("its data directory does not fit its optional header");
    if (!IsPowerOfTwo(pe.file_alignment) || !IsPowerOfTwo(pe.section_alignment) ||
        pe.section_alignment < pe.file_alignment)
        return fail("its section and file alignments are not powers of two");
    pe.section_table = o + optional_size;
    if (!Within(bytes, pe.section_table, count * kSectionHeaderSize))
        return fail("its section table is cut short");
    pe.image_end = pe.size_of_headers;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = pe.section_table + i * kSectionHeaderSize;
        std::string_view name = bytes.substr(at, 8);
        PeSection section = {std::string(name.substr(0, name.find('\0'))),
                             static_cast<uint32_t>(Field(bytes, at + 8, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 12, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 16, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 20, 4)),
                             static_cast<uint32_t>(Field(bytes, at + 36, 4))};
        if (section.raw_size != 0)
            pe.image_end =
                std::max<uint64_t>(pe.image_end, uint64_t{section.raw_offset} + section.raw_size);
        pe.sections.push_back(section);
    }
    auto directory = [&](unsigned index, uint32_t* address, uint32_t* size) {
        if (index >= pe.directory_count) return;
        *address = static_cast<uint32_t>(Field(bytes, pe.directory_offset + 8 * index, 4));
        *size = static_cast<uint32_t>(Field(bytes, pe.directory_offset + 8 * index + 4, 4));
    };
    directory(kResourceDirectory, &pe.resource_rva, &pe.resource_size);
    directory(kCertificateDirectory, &pe.certificate_offset, &pe.certificate_size);
    directory(kRelocationDirectory, &pe.relocation_rva, &pe.relocation_size);
    return true;
}

// Adds the data as little-endian 16-bit words, one byte at a time. The parity comes from the
// offset in the whole file and not from `p`, so the file may be handed over in pieces of any
// length, in order, even when a piece ends in the middle of a word.
void PeChecksum::Add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i, ++offset_) {
        // The CheckSum field counts as zero, so its old value does not affect the result. The
        // difference has to be unsigned: for bytes before the field it wraps to a huge number, and
        // one comparison then picks out exactly the field's 4 bytes.
        const unsigned value = offset_ - field_ < 4 ? 0 : p[i];
        // Bytes at odd offsets are the high half of their word: 4D 5A at the start of the file
        // adds 0x4D + 0x5A00 = 0x5A4D.
        sum_ += (offset_ & 1) ? uint64_t{value} << 8 : value;
    }
}

// Folds the carries back into 16 bits, then adds the file's length. A sum of 0x2FFFF becomes
// 0xFFFF + 2 = 0x10001, then 1 + 1 = 2. The length goes in after the folding, so the result may be
// wider than 16 bits.
uint32_t PeChecksum::Finish() const {
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + offset_);
}

uint32_t ComputePeChecksum(std::string_view bytes, uint64_t checksum_offset) {
    PeChecksum checksum(checksum_offset);
    checksum.Add(bytes.data(), bytes.size());
    return checksum.Finish();
}

// ---- the resource tree -----------------------------------------------------------

std::string BuildResourceSection(std::vector<Resource> resources, uint32_t rva,
                                 std::string_view embedded, uint32_t* embedded_rva) {
    // The grouping below compares each resource with the previous one only, so equal types and
    // names must be neighbours. `resources` is a copy, and sorting it leaves the caller's order
    // alone.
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
    // Indexes rather than copies are kept, since a resource's place in the sorted list also gives
    // the place of its data entry.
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
    // Where each string starts, counted from the start of the section. A text used by several
    // types or names is stored once and shared.
    std::map<std::u16string, uint32_t> string_at;
    std::string strings;
    for (const Type& type : types) {
        std::vector<const ResourceKey*> keys = {&type.key};
        for (const Name& name : type.names) keys.push_back(&name.key);
        for (const ResourceKey* key : keys) {
            if (key->is_id || string_at.count(key->text)) continue;
            string_at[key->text] = at + static_cast<uint32_t>(strings.size());
            // The strings carry their length in units and have no terminator, which is how ReadKey
            // reads them.
            Append(&strings, key->text.size(), 2);
            AppendUtf16(&strings, key->text);
        }
    }
    std::string tree;
    // The reverse of ReadKey: the number 16 stays 16, and a string at offset 88 (0x58) becomes
    // 0x80000058. The lookup finds every text because the loop above has already entered all the
    // named keys.
    auto key_field = [&](const ResourceKey& key) {
        return key.is_id ? uint32_t{key.id} : kNamed | string_at[key.text];
    };
    // Writes one directory at the end of `tree`. The calls must come in the order in which the
    // offsets were handed out (root, types, names), or the entries would point at the wrong
    // directories. `named` is the length of the leading run of named entries, which the sorting
    // put first.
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
    // `name_at` is one flat list over all types, so this index runs on from type to type in the
    // order in which the list was filled.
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
            // The top bit stays clear here, which marks the offset as that of a data entry and not
            // of another directory. Resource 2 in the sorted order has its entry 32 bytes past
            // `entries_at`.
            for (size_t index : name.languages)
                entries.push_back({resources[index].language,
                                   entries_at + kDataEntrySize * static_cast<uint32_t>(index)});
            directory(entries, 0);
        }
    }
    // The data entries (in the sorted order), then the strings and data.
    std::string data = tree;
    // Leaves the data entries zeroed for now; they are filled in at the end, once the place of
    // each resource's data is known.
    data.resize(entries_at + kDataEntrySize * resources.size());
    data += strings;
    // `embedded` is carried along as it is, for base relocations that share the section. Its
    // blocks are aligned to 4 bytes, and its new address is reported only when there is something
    // to place.
    if (!embedded.empty()) {
        PadTo(&data, 4);
        if (embedded_rva) *embedded_rva = rva + static_cast<uint32_t>(data.size());
        data += embedded;
    }
    std::vector<uint32_t> data_at;
    for (const Resource& resource : resources) {
        // The padding comes before the offset is recorded, so that the offset names the first byte
        // of the data and not of the padding.
        PadTo(&data, 8);
        data_at.push_back(static_cast<uint32_t>(data.size()));
        data += resource.data;
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        const uint64_t entry = entries_at + kDataEntrySize * i;
        // Directories and strings are found by offsets into the section, but data by RVA, so the
        // section's address is added. This ties the result to `rva`: data at 0x60 in a section at
        // 0x5000 is recorded as 0x5060.
        Put(&data, entry, rva + data_at[i], 4);
        Put(&data, entry + 4, resources[i].data.size(), 4);
        Put(&data, entry + 8, resources[i].code_page, 4);
        Put(&data, entry + 12, 0, 4);
    }
    return data;
}

// Flattens the tree into one Resource for each type, name and language. The three levels are three
// nested loops rather than a recursion, so a directory that points back to itself cannot make the
// reading go deeper.
bool ReadResources(std::string_view bytes, std::vector<Resource>* out, std::string* why) {
    out->clear();
    PeFile pe;
    if (!ReadPeFile(bytes, &pe, why)) return false;
    // A program without resources is no failure: the list is empty, and SetResources will give the
    // program its first resource section.
    if (pe.resource_rva == 0) return true;
    uint64_t offset, available;
    if (!RvaToOffset(pe, pe.resource_rva, &offset, &available)) {
        *why = "its resource directory lies in no section";
        return false;
    }
    // The section table may describe more than `bytes` holds. This also keeps the subtraction in
    // the next statement from wrapping.
    if (!Within(bytes, offset, 1)) {
        *why = "its resources lie beyond the bytes read";
        return false;
    }
    // The tree's offsets count from its root, so the view starts there. It runs to the end of the
    // section's bytes instead of relying on the size in the data directory.
    const std::string_view tree =
        bytes.substr(offset, std::min<uint64_t>(available, bytes.size() - offset));
    auto damaged = [why](const char* what) {
        *why = std::string("its resource tree is damaged: ") + what;
        return false;
    };
    // (entry key, entry offset field) of the directory at `at`.
    auto entries = [&](uint64_t at, std::vector<std::pair<uint32_t, uint32_t>>* list) {
        if (!Within(tree, at, kDirectorySize)) return false;
        // Named and numbered entries are counted separately but lie in one run, so the two counts
        // together give its length.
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
    // Each level has its own list, because the outer list is still being walked while the inner
    // one is filled again.
    std::vector<std::pair<uint32_t, uint32_t>> types, names, languages;
    if (!entries(0, &types)) return damaged("its root directory is cut short");
    for (const auto& [type_field, type_offset] : types) {
        // Shared by everything below this type: the inner loops overwrite the name, language, code
        // page and data, and push_back stores a copy for each resource.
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
                // Languages are 16-bit numbers, and at this third level an entry has to lead to
                // data and not to another directory.
                if (language > 0xFFFF || (entry & kSubdirectory) ||
                    !Within(tree, entry, kDataEntrySize))
                    return damaged("a data entry");
                resource.language = static_cast<uint16_t>(language);
                const uint64_t data_rva = Field(tree, entry, 4), size = Field(tree, entry + 4, 4);
                resource.code_page = static_cast<uint32_t>(Field(tree, entry + 8, 4));
                uint64_t data_offset, data_available;
                // An empty resource is accepted whatever its address, as there is nothing to find.
                // The two offsets stay unset in that case, so the code below must look at `size`
                // before it uses them.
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
    // The data directory must reach as far as the resource entry, or there would be no field to
    // put the section's address in. The last section is needed to place the new one.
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
    // A section takes up the larger of its two sizes: the file size is rounded up to the file
    // alignment, while the memory size may include zeroed memory that the file leaves out.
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
    // One of three cases applies from here. Resources in the last section are rewritten there; a
    // last section that holds nothing but base relocations is turned into the resource section,
    // with the relocations inside it; otherwise a new section is added behind the last.
    const bool replace = pe.resource_rva != 0;
    // The tree must also start the section, since the section is rebuilt from its first byte with
    // the tree's root there.
    if (replace && pe.resource_rva != last.virtual_address) {
        *why = "its resources are not in its last section, the only place mksfx rewrites them";
        return false;
    }
    const bool only_relocations = !replace && !relocations.empty() &&
                                  pe.relocation_rva == last.virtual_address &&
                                  pe.relocation_size >= last.virtual_size;
    // When a section is added, the relocations stay where they are, so there is nothing to carry
    // along and their directory entry is left unchanged.
    if (!replace && !only_relocations) relocations.clear();
    // A reused section keeps its address, its file offset and its place in the table; only its
    // contents and sizes change. The add case below moves all three on.
    uint64_t rva = last.virtual_address, raw_offset = last.raw_offset;
    uint64_t header_at = pe.section_table + kSectionHeaderSize * (pe.sections.size() - 1);
    const bool add = !replace && !only_relocations;
    if (add) {
        header_at += kSectionHeaderSize;
        // The new header must fit inside the headers' stated size and land on zero bytes, so that
        // nothing some tool has stored behind the table is overwritten.
        bool room = header_at + kSectionHeaderSize <= pe.size_of_headers &&
                    Within(*program, header_at, kSectionHeaderSize) &&
                    std::string_view(*program)
                            .substr(header_at, kSectionHeaderSize)
                            .find_first_not_of('\0') == std::string_view::npos;
        // Section data must not begin before the end of the new table either, whatever the
        // headers' stated size is. Sections without bytes in the file have no offset to compare.
        for (const PeSection& section : pe.sections)
            room &= section.raw_size == 0 || section.raw_offset >= header_at + kSectionHeaderSize;
        if (!room) {
            *why = "its headers have no room for another section";
            return false;
        }
        // Starts past both the last section and the stated image size, on a section boundary. With
        // a last section that ends at 0x4A10, an image size of 0x5000 and an alignment of 0x1000,
        // the new one goes to 0x5000.
        rva = std::max(AlignUp(last_end, pe.section_alignment),
                       AlignUp(pe.size_of_image, pe.section_alignment));
        raw_offset = AlignUp(pe.image_end, pe.file_alignment);
    }
    uint32_t relocations_rva = 0;
    std::string section =
        BuildResourceSection(resources, static_cast<uint32_t>(rva), relocations, &relocations_rva);
    const uint64_t virtual_size = section.size();
    // In the file the section is padded to the file alignment; in memory its true length counts. A
    // length of 0x532 with a file alignment of 0x200 takes 0x600 bytes, and at RVA 0x5000 with a
    // section alignment of 0x1000 it ends the image at 0x6000.
    const uint64_t raw_size = AlignUp(virtual_size, pe.file_alignment);
    const uint64_t image_size = AlignUp(rva + virtual_size, pe.section_alignment);
    // The header fields are 32 bits wide, so a larger value could not be recorded in them.
    if (image_size > 0xFFFFFFFFu || raw_offset + raw_size > 0xFFFFFFFFu) {
        *why = "its resources would not fit a Windows program";
        return false;
    }
    section.resize(raw_size, '\0');
    // Keeps everything in front of the section. This drops the old contents of a reused section,
    // and for an added one the resize fills the gap up to the aligned offset with zeros.
    std::string out = program->substr(0, std::min<uint64_t>(raw_offset, program->size()));
    out.resize(raw_offset, '\0');
    out += section;
    // The section's header.
    out.replace(header_at, 8, std::string(".rsrc\0\0\0", 8));
    // All fields are written in every case, since a reused section may have had other sizes and
    // flags, such as those of a section for relocations.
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
    // The header's total of initialised data counts sections by their size in the file, so a
    // reused section's old size comes off first: 0x3000 - 0x400 + 0x600 = 0x3200.
    Put(&out, o + 8, initialised - (add ? 0 : last.raw_size) + raw_size, 4);
    Put(&out, o + 56, image_size, 4);
    Put(&out, pe.directory_offset + 8 * kResourceDirectory, rva, 4);
    Put(&out, pe.directory_offset + 8 * kResourceDirectory + 4, virtual_size, 4);
    // Holds bytes only when the relocations were moved along with the section, and only then does
    // their directory entry have to follow them.
    if (!relocations.empty()) {
        Put(&out, pe.directory_offset + 8 * kRelocationDirectory, relocations_rva, 4);
        Put(&out, pe.directory_offset + 8 * kRelocationDirectory + 4, relocations.size(), 4);
    }
    Put(&out, pe.checksum_offset, 0, 4);
    // Comes last because the sum covers every byte set above; a later change to a header would
    // make it wrong.
    Put(&out, pe.checksum_offset, ComputePeChecksum(out, pe.checksum_offset), 4);
    *program = std::move(out);
    return true;
}

// ---- the manifest -------------------------------------------------------------------

// Besides the execution level and the Windows versions: long paths. The
// extraction does not need them (every path it hands to Windows has the
// \\?\ form), but the setup command is started, and its folder made current,
// by paths without that form, which Windows takes beyond MAX_PATH only in a
// program that says it is long-path aware (and where long paths are turned
// on). Nothing else a console program may declare changes what the
// extractor does: it draws nothing (no DPI awareness), calls the wide
// functions only (no UTF-8 code page) and allocates nothing (no heap type).
// A window program draws: version 6 of the common controls (themed), and
// the DPI of each monitor (PerMonitorV2 where Windows 10 has it, the
// system's before). Written tightly, as it goes into every program: no line
// breaks, and no uiAccess, whose default is false.
std::string ManifestText(bool administrator, bool window) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
               "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security>"
               "<requestedPrivileges>"
               "<requestedExecutionLevel level=\"") +
           (administrator ? "requireAdministrator" : "asInvoker") +
           "\"/>"
           "</requestedPrivileges></security></trustInfo>" +
           (window ? "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
                     "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
                     "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" "
                     "language=\"*\"/></dependentAssembly></dependency>"
                   : "") +
           "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>"
           // Windows 7, 8, 8.1, and 10 and 11.
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"
           "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"
           "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
           "</application></compatibility>"
           "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
           "true</longPathAware>" +
           (window ? "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
                     "true/pm</dpiAware>"
                     "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                     "WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"
                   : "") +
           "</windowsSettings></application>"
           "</assembly>";
}

bool BuildTitleResource(const std::string& title, Resource* out, std::string* why) {
    std::u16string text;
    if (title.empty() || !Utf8To16(title, &text)) {
        *why = title.empty() ? "the title is empty" : "the title is not UTF-8";
        return false;
    }
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit != 0x7F) continue;
        *why = "the title holds a control character";
        return false;
    }
    // A string's length is counted in 16 bits; a title is a line.
    if (text.size() > 1024) {
        *why = "the title is longer than 1024 characters";
        return false;
    }
    // Block 1 holds strings 0 to 15, each its length and its units; only
    // string 1 is there.
    std::string block;
    for (uint16_t i = 0; i < 16; ++i) {
        const std::u16string& string = i == 1 ? text : std::u16string();
        Append(&block, string.size(), 2);
        for (char16_t unit : string) Append(&block, unit, 2);
    }
    out->type = ResourceKey::Id(kResourceString);
    out->name = ResourceKey::Id(1);
    out->language = kResourceLanguage;
    out->data = block;
    return true;
}

bool ReadTitleResource(std::string_view block, std::string* title) {
    // Past string 0, then string 1's length and units.
    if (!Within(block, 0, 2)) return false;
    const uint64_t at = 2 + 2 * Field(block, 0, 2);
    if (!Within(block, at, 2)) return false;
    const uint64_t units = Field(block, at, 2);
    if (units == 0 || !Within(block, at + 2, 2 * units)) return false;
    std::u16string text;
    for (uint64_t i = 0; i < units; ++i)
        text += static_cast<char16_t>(Field(block, at + 2 + 2 * i, 2));
    *title = Utf16To8(text);
    return true;
}

// Finds the level by searching the text, without parsing the XML. The result is empty when the
// element or the attribute is missing or its value is not properly quoted; for a manifest from
// ManifestText(false) it is asInvoker.
std::string ManifestLevel(std::string_view manifest) {
    const size_t element = manifest.find("requestedExecutionLevel");
    if (element == std::string_view::npos) return {};
    const size_t end = manifest.find('>', element);
    std::string_view tag =
        manifest.substr(element, end == std::string_view::npos ? end : end - element);
    // `at` - 1 stays in range because the tag starts with the element's name, and the capital L in
    // that name keeps it from matching "level" itself. The first match is therefore well past the
    // start.
    for (size_t at = tag.find("level"); at != std::string_view::npos;
         at = tag.find("level", at + 5)) {
        // The attribute itself, not the end of another's name.
        if (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' && tag[at - 1] != '\r')
            continue;
        // White space is allowed on both sides of the equals sign. A match that is not followed by
        // one is no attribute, and the search goes on.
        size_t p = at + 5;
        while (p < tag.size() &&
               (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
            ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() &&
               (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
            ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return {};
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        const size_t close = tag.find(tag[p], p + 1);
        if (close == std::string_view::npos) return {};
        return std::string(tag.substr(p + 1, close - p - 1));
    }
    return {};
}

// ---- version information ---------------------------------------------------------------

const char* const kVersionKeys[] = {
    "CompanyName",    "FileDescription", "FileVersion",      "InternalName",
    "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName",
    "ProductVersion", "Comments",        "PrivateBuild",     "SpecialBuild",
};
// Taken from the table, so a new key needs adding there only. The table's order is also the order
// in which BuildVersionResource writes the strings.
const size_t kVersionKeyCount = sizeof kVersionKeys / sizeof kVersionKeys[0];

namespace {

// VS_FIXEDFILEINFO's fields that mksfx sets.
const uint32_t kFixedSignature = 0xFEEF04BD, kFixedStructVersion = 0x00010000;
// The mask says which flag bits are meaningful; the two others are the bits set when a string of
// that name is given.
const uint32_t kFileFlagsMask = 0x3F, kPrivateBuild = 0x08, kSpecialBuild = 0x20;
const uint32_t kWindowsNt32 = 0x00040004, kApplication = 1;
// Code page 1200 is UTF-16, the form in which the strings are stored. In the string table's key it
// appears in hexadecimal, as 04B0.
const uint16_t kUnicodeCodePage = 1200;

// One node of the version tree: its length, its value's length, its type
// (1: text), its key, its value and its children, each aligned to 4 bytes.
// The length leaves out any padding after the last of them.
std::string VersionNode(const std::u16string& key, const std::string& value, uint16_t value_length,
                        bool text, const std::vector<std::string>& children) {
    std::string node;
    // A placeholder: the length is known only when the value and the children are in, and is
    // filled in at the end.
    Append(&node, 0, 2);
    // Passed separately from `value`, because it counts UTF-16 units for text but bytes for binary
    // data.
    Append(&node, value_length, 2);
    Append(&node, text ? 1 : 0, 2);
    AppendUtf16(&node, key);
    Append(&node, 0, 2);
    if (!value.empty()) {
        // The padding is relative to this node, which works in the whole tree because every parent
        // starts its children on a multiple of 4. The Translation node has 6 + 22 + 2 = 30 bytes
        // up to its key's terminator, is padded to 32 and ends at 36 with its 4-byte value.
        PadTo(&node, 4);
        node += value;
    }
    for (const std::string& child : children) {
        PadTo(&node, 4);
        node += child;
    }
    // The field has 16 bits. A node can be no longer than the tree around it, so
    // BuildVersionResource needs to check only the finished whole.
    Put(&node, 0, node.size(), 2);
    return node;
}

// The canonical spelling of a version key, or null.
const char* CanonicalVersionKey(std::string_view key) {
    // Compares without regard to case, so "fileversion" finds FileVersion. Equal lengths are
    // required first, which keeps the index into `known` in range. The pointer returned is the
    // table's own and needs no freeing.
    for (size_t i = 0; i < kVersionKeyCount; ++i) {
        const char* known = kVersionKeys[i];
        if (key.size() != strlen(known)) continue;
        bool same = true;
        for (size_t k = 0; k < key.size() && same; ++k)
            same = tolower(static_cast<unsigned char>(key[k])) ==
                   tolower(static_cast<unsigned char>(known[k]));
        if (same) return known;
    }
    return nullptr;
}

// A node of a version resource as read: its key, its value's bytes and its
// children's bytes.
struct VersionRead {
    std::u16string key;
    // This view and the next point into the bytes given to ReadVersionNode and must not outlive
    // them; the key is a copy.
    std::string_view value;
    std::string_view children;
    uint64_t length;
    uint64_t value_length;
    uint64_t type;
};

bool ReadVersionNode(std::string_view bytes, VersionRead* node) {
    node->length = Field(bytes, 0, 2);
    node->value_length = Field(bytes, 2, 2);
    node->type = Field(bytes, 4, 2);
    // The three fields alone take 6 bytes. Refusing less also guarantees that ForEachVersionChild
    // moves forward with each child and comes to an end.
    if (node->length < 6 || node->length > bytes.size()) return false;
    // Cut to the node's own length, so that a missing terminator or an overlong value cannot run
    // on into the next node.
    bytes = bytes.substr(0, node->length);
    size_t at = 6;
    node->key.clear();
    for (;; at += 2) {
        if (at + 2 > bytes.size()) return false;
        const char16_t unit = static_cast<char16_t>(Field(bytes, at, 2));
        if (unit == 0) break;
        node->key.push_back(unit);
    }
    at = AlignUp(at + 2, 4);
    // A text value's length counts units (writers differ on the terminator);
    // a binary one's, bytes.
    uint64_t value_bytes = node->type == 1 ? node->value_length * 2 : node->value_length;
    // A node with neither value nor children may end right after its key, without padding, and the
    // aligned position then lies past its end. A node of 30 bytes would give 32, which is brought
    // back to 30.
    if (at > bytes.size()) at = bytes.size();
    // A value length that is too large is cut to the bytes the node has instead of being refused.
    value_bytes = std::min<uint64_t>(value_bytes, bytes.size() - at);
    node->value = bytes.substr(at, value_bytes);
    const uint64_t children = std::min<uint64_t>(AlignUp(at + value_bytes, 4), bytes.size());
    node->children = bytes.substr(children);
    return true;
}

// Calls `each` for every child node of `children`; false when one does
// not parse.
template <typename Each>
bool ForEachVersionChild(std::string_view children, Each each) {
    // Children that parse are handed to `each` as they come, so the caller may already have
    // received some when a later one makes the result false.
    while (!children.empty()) {
        VersionRead child;
        if (!ReadVersionNode(children, &child)) return false;
        each(child);
        // The padding after a child is not part of its length. The last child may lack it, so
        // `next` can lie past the end and then simply ends the loop.
        const uint64_t next = AlignUp(child.length, 4);
        children = next >= children.size() ? std::string_view() : children.substr(next);
    }
    return true;
}

// Stops at the first NUL, so a value reads the same whether its stated length includes the
// terminator or not. An odd byte at the end is ignored.
std::u16string Text16(std::string_view bytes) {
    std::u16string text;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(Field(bytes, at, 2));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace

// Missing parts count as 0: "1.2" gives 1, 2, 0, 0. On failure `parts` may hold the numbers read
// so far.
bool ParseVersionNumber(std::string_view text, uint16_t parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    int part = 0;
    size_t at = 0;
    for (;;) {
        // Reached with four parts only when another dot followed the fourth, as in "1.2.3.4.5".
        if (part == 4) return false;
        size_t digits = 0;
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            // Checked after every digit, so `value` gets no higher than 65535 * 10 + 9 and cannot
            // overflow, however many digits there are.
            if (value > 0xFFFF) return false;
            ++at;
            ++digits;
        }
        // Refuses an empty part: the empty text, "1." and "1..2" all stop here.
        if (digits == 0) return false;
        parts[part++] = static_cast<uint16_t>(value);
        if (at == text.size()) return true;
        if (text[at] != '.') return false;
        ++at;
    }
}

bool BuildVersionResource(const std::vector<std::pair<std::string, std::string>>& fields,
                          Resource* out, std::string* why) {
    // Keyed by the canonical spelling, so that "fileversion" and "FileVersion" count as the same
    // key given twice.
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : fields) {
        const char* canonical = CanonicalVersionKey(key);
        if (!canonical) {
            std::string known;
            for (size_t i = 0; i < kVersionKeyCount; ++i)
                known += std::string(i ? ", " : "") + kVersionKeys[i];
            *why = "no version key '" + key + "' (one of " + known + ")";
            return false;
        }
        if (values.count(canonical)) {
            *why = std::string(canonical) + " is given twice";
            return false;
        }
        if (value.empty()) {
            *why = std::string(canonical) + " is given no value";
            return false;
        }
        std::u16string text;
        // A NUL inside the text would be valid UTF-8, but readers take it for the end of the
        // value, so what follows would be lost.
        if (!Utf8To16(value, &text) || text.find(u'\0') != std::u16string::npos) {
            *why = std::string(canonical) + ": its value is not UTF-8 text";
            return false;
        }
        values[canonical] = value;
    }
    uint16_t file[4] = {}, product[4] = {};
    for (const char* key : {"FileVersion", "ProductVersion"}) {
        auto found = values.find(key);
        if (found != values.end() &&
            !ParseVersionNumber(found->second, key[0] == 'F' ? file : product)) {
            *why = std::string(key) + " '" + found->second +
                   "' is not a version: 1 to 4 numbers from 0 to 65535 with dots between, "
                   "such as 1.2.3.4 or 1.2";
            return false;
        }
    }
    // When only one of the two versions is given, the other takes its numbers. This affects the
    // binary block alone; no string is added for the version that was not given.
    if (!values.count("FileVersion")) std::copy(product, product + 4, file);
    if (!values.count("ProductVersion")) std::copy(file, file + 4, product);
    std::string fixed;
    Append(&fixed, kFixedSignature, 4);
    Append(&fixed, kFixedStructVersion, 4);
    Append(&fixed, uint32_t{file[0]} << 16 | file[1], 4);
    Append(&fixed, uint32_t{file[2]} << 16 | file[3], 4);
    Append(&fixed, uint32_t{product[0]} << 16 | product[1], 4);
    Append(&fixed, uint32_t{product[2]} << 16 | product[3], 4);
    Append(&fixed, kFileFlagsMask, 4);
    Append(&fixed,
           (values.count("PrivateBuild") ? kPrivateBuild : 0) |
               (values.count("SpecialBuild") ? kSpecialBuild : 0),
           4);
    Append(&fixed, kWindowsNt32, 4);
    Append(&fixed, kApplication, 4);
    Append(&fixed, 0, 4);  // subtype
    Append(&fixed, 0, 4);  // date: none, so that a build is repeatable
    Append(&fixed, 0, 4);
    std::vector<std::string> strings;
    // Goes by the table and not by the order the fields were given in, so the same values produce
    // the same bytes in any order.
    for (size_t i = 0; i < kVersionKeyCount; ++i) {
        auto found = values.find(kVersionKeys[i]);
        if (found == values.end()) continue;
        std::u16string text;
        Utf8To16(found->second, &text);
        std::string value;
        AppendUtf16(&value, text);
        Append(&value, 0, 2);
        // The length counts the terminator and is stored in 16 bits, which leaves room for 65534
        // units of text.
        if (text.size() + 1 > 0xFFFF) {
            *why = std::string(kVersionKeys[i]) + " is too long";
            return false;
        }
        strings.push_back(VersionNode(Ascii16(kVersionKeys[i]), value,
                                      static_cast<uint16_t>(text.size() + 1), true, {}));
    }
    // Eight hexadecimal digits and the terminator: the language, then the code page.
    char table_key[9];
    snprintf(table_key, sizeof table_key, "%04X%04X", kResourceLanguage, kUnicodeCodePage);
    const std::string table = VersionNode(Ascii16(table_key), "", 0, true, strings);
    const std::string string_info = VersionNode(u"StringFileInfo", "", 0, true, {table});
    // Names the same language and code page as the table's key. Programs that show version
    // information read this pair first and build the key from it, so the two must agree.
    std::string translation;
    Append(&translation, kResourceLanguage, 2);
    Append(&translation, kUnicodeCodePage, 2);
    const std::string var = VersionNode(u"Translation", translation, 4, false, {});
    const std::string var_info = VersionNode(u"VarFileInfo", "", 0, true, {var});
    std::string data = VersionNode(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()),
                                   false, {string_info, var_info});
    // Every length is a 16-bit field, the whole's the largest.
    if (data.size() > 0xFFFF) {
        *why = "the version information is too long together (at most 64 KiB)";
        return false;
    }
    // Windows looks for version information under the number 1, so the name is fixed.
    out->type = ResourceKey::Id(kResourceVersion);
    out->name = ResourceKey::Id(1);
    out->language = kResourceLanguage;
    out->code_page = 0;
    out->data = std::move(data);
    return true;
}

bool ReadVersionResource(std::string_view data, VersionInfo* out) {
    *out = VersionInfo{};
    VersionRead root;
    if (!ReadVersionNode(data, &root) || root.key != u"VS_VERSION_INFO") return false;
    // Without a complete block that has the right signature the version numbers keep their initial
    // values, and the strings are still read.
    if (root.value.size() >= 52 && Field(root.value, 0, 4) == kFixedSignature) {
        const uint64_t words[4] = {Field(root.value, 8, 4), Field(root.value, 12, 4),
                                   Field(root.value, 16, 4), Field(root.value, 20, 4)};
        // The first two words are the file version and the other two the product version. A word
        // of 0x00010002 gives the parts 1 and 2.
        for (int i = 0; i < 2; ++i) {
            out->file_version[2 * i] = static_cast<uint16_t>(words[i] >> 16);
            out->file_version[2 * i + 1] = static_cast<uint16_t>(words[i]);
            out->product_version[2 * i] = static_cast<uint16_t>(words[2 + i] >> 16);
            out->product_version[2 * i + 1] = static_cast<uint16_t>(words[2 + i]);
        }
    }
    // Only the first string table counts, since later ones repeat the strings in other languages.
    // The flag lies outside the loops so that it also covers a second StringFileInfo block. The
    // result tells only whether the top-level nodes parse; a damaged table yields the strings read
    // before the damage.
    bool tables_read = false;
    return ForEachVersionChild(root.children, [&](const VersionRead& info) {
        if (info.key != u"StringFileInfo") return;
        ForEachVersionChild(info.children, [&](const VersionRead& table) {
            if (tables_read) return;
            tables_read = true;
            ForEachVersionChild(table.children, [&](const VersionRead& string) {
                out->strings.push_back({Utf16To8(string.key), Utf16To8(Text16(string.value))});
            });
        });
    });
}

// ---- icons ----------------------------------------------------------------------------------

bool BuildIconResources(std::string_view ico, std::vector<Resource>* out, std::string* why) {
    out->clear();
    auto fail = [why](const std::string& reason) {
        *why = reason;
        return false;
    };
    // Common image types are recognised first, to give a more helpful message than the general
    // one. substr shortens itself to what is there, so these tests work on a file of any length.
    if (ico.substr(0, 8) == "\x89PNG\r\n\x1A\n")
        return fail("it is a PNG image, not an icon file (.ico; icotool -c makes one from it)");
    if (ico.substr(0, 2) == "BM")
        return fail("it is a bitmap image, not an icon file (.ico; icotool -c makes one from it)");
    if (ico.size() < 6) return fail("it is too short to be an icon file (.ico)");
    if (Field(ico, 0, 2) != 0 || (Field(ico, 2, 2) != 1 && Field(ico, 2, 2) != 2))
        return fail("it is not an icon file (.ico): it does not begin as one");
    if (Field(ico, 2, 2) == 2) return fail("it is a cursor file, not an icon file (.ico)");
    const uint64_t count = Field(ico, 4, 2);
    if (count == 0) return fail("it holds no image");
    // The header takes 6 bytes and each directory entry 16, so the data of 3 images can begin at
    // 54 at the earliest.
    const uint64_t directory_end = 6 + 16 * count;
    if (ico.size() < directory_end)
        return fail("it is cut short: its directory of " + std::to_string(count) +
                    " images takes " + std::to_string(directory_end) + " bytes, and the file has " +
                    std::to_string(ico.size()));
    std::string group;
    Append(&group, 0, 2);
    Append(&group, 1, 2);
    Append(&group, count, 2);
    // Where the images lie, first: an image that overlaps another says
    // nothing of itself.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    // Only entries with a plausible place are collected here. The others are passed over in
    // silence because the second loop reports them with the exact reason.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t size = Field(ico, 6 + 16 * i + 8, 4);
        const uint64_t offset = Field(ico, 6 + 16 * i + 12, 4);
        if (size != 0 && offset >= directory_end && offset + size <= ico.size())
            spans.push_back({offset, offset + size});
    }
    // Sorted by start, it is enough to compare each image with the one before it. Images that
    // merely touch, such as 54 to 100 and 100 to 150, are accepted, while two entries that share
    // the same bytes are not.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return fail("two of its images overlap: their sizes do not add up");
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = 6 + 16 * i;
        const std::string image_name =
            "image " + std::to_string(i + 1) + " of " + std::to_string(count);
        // The directory has one byte for each dimension and writes 256 as 0.
        const uint64_t width = Field(ico, entry, 1) ? Field(ico, entry, 1) : 256;
        const uint64_t height = Field(ico, entry + 1, 1) ? Field(ico, entry + 1, 1) : 256;
        const uint64_t size = Field(ico, entry + 8, 4), offset = Field(ico, entry + 12, 4);
        if (size == 0) return fail(image_name + " is empty");
        if (offset < directory_end)
            return fail(image_name + " begins inside the file's directory (at byte " +
                        std::to_string(offset) + ")");
        if (offset + size > ico.size())
            return fail("it is cut short: " + image_name + " ends at byte " +
                        std::to_string(offset + size) + ", and the file has " +
                        std::to_string(ico.size()));
        const std::string_view image = ico.substr(offset, size);
        const std::string shown = std::to_string(width) + "x" + std::to_string(height);
        // An icon may hold PNG images beside bitmaps, and the signature tells them apart. PNG
        // stores numbers with the highest byte first, so a length of 13 comes out of the
        // little-endian Field as 0x0D000000.
        if (image.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
            // The header chunk comes first: length 13, "IHDR", width, height.
            if (image.size() < 8 + 8 + 13 || Field(image, 8, 4) != 0x0D000000 ||
                image.substr(12, 4) != "IHDR")
                return fail(image_name + " is a PNG image without its header");
            // Put together byte by byte, because Field would read the four bytes in the wrong
            // order.
            const uint64_t png_width = Field(image, 16, 1) << 24 | Field(image, 17, 1) << 16 |
                                       Field(image, 18, 1) << 8 | Field(image, 19, 1);
            const uint64_t png_height = Field(image, 20, 1) << 24 | Field(image, 21, 1) << 16 |
                                        Field(image, 22, 1) << 8 | Field(image, 23, 1);
            if (png_width != width || png_height != height)
                return fail(image_name + " is a PNG image of " + std::to_string(png_width) + "x" +
                            std::to_string(png_height) + ", where the directory says " + shown);
        } else {
            // A bitmap: BITMAPINFOHEADER, the colour table, the colour rows
            // and the mask rows, its height counting both.
            const uint64_t header = Field(image, 0, 4);
            if (header < 40 || header > image.size())
                return fail(image_name + " is neither a PNG image nor a bitmap");
            // Both dimensions are signed in a bitmap. A negative height, which marks rows stored
            // from the top down, cannot match the directory and is refused below.
            const int64_t bmp_width = static_cast<int32_t>(Field(image, 4, 4));
            const int64_t bmp_height = static_cast<int32_t>(Field(image, 8, 4));
            const uint64_t planes = Field(image, 12, 2), bits = Field(image, 14, 2);
            const uint64_t compression = Field(image, 16, 4), used = Field(image, 32, 4);
            // The height covers the colour rows and the mask rows together, so a 32x32 image must
            // state 64.
            if (bmp_width != static_cast<int64_t>(width) ||
                bmp_height != 2 * static_cast<int64_t>(height))
                return fail(image_name + " is a bitmap of " + std::to_string(bmp_width) + "x" +
                            std::to_string(bmp_height / 2) + ", where the directory says " + shown);
            if (planes != 1 ||
                (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
                return fail(image_name + " is a bitmap of " + std::to_string(bits) +
                            " bits a pixel, which icons cannot hold");
            if (compression != 0)
                return fail(image_name + " is a compressed bitmap, which icons cannot hold");
            // Up to 8 bits a pixel, a count of 0 stands for the full table: 16 colours at 4 bits.
            // Above that the table is optional, and 0 means there is none.
            const uint64_t colours = bits <= 8 ? (used ? used : uint64_t{1} << bits) : used;
            // Rows are padded to 32 bits, and the mask has one bit a pixel. A 32x32 image at 4
            // bits takes 40 + 64 + 512 + 128 = 744 bytes. Widening to 64 bits keeps a huge colour
            // count from overflowing the sum.
            const uint64_t needed = header + 4 * colours + ((width * bits + 31) / 32) * 4 * height +
                                    ((width + 31) / 32) * 4 * height;
            if (needed > size)
                return fail(image_name + ": its bitmap of " + shown + " at " +
                            std::to_string(bits) + " bits a pixel takes " + std::to_string(needed) +
                            " bytes, and the directory gives it " + std::to_string(size));
        }
        Resource icon;
        icon.type = ResourceKey::Id(kResourceIcon);
        // Numbered from 1 in file order. `count` is a 16-bit field, so the last number still fits.
        icon.name = ResourceKey::Id(static_cast<uint16_t>(i + 1));
        icon.language = kResourceLanguage;
        icon.data = std::string(image);
        out->push_back(icon);
        // The group's entry: the directory entry, its id in place of its offset.
        group += std::string(ico.substr(entry, 12));
        // The group's entry is 14 bytes where the file's is 16: the first 12 are the same, and the
        // 4-byte offset gives way to this 2-byte number. It must equal the name given to the icon
        // above, or Windows would not find the image.
        Append(&group, i + 1, 2);
    }
    Resource group_icon;
    group_icon.type = ResourceKey::Id(kResourceGroupIcon);
    group_icon.name = ResourceKey::Id(1);
    group_icon.language = kResourceLanguage;
    group_icon.data = group;
    out->push_back(group_icon);
    return true;
}

// ---- what mksfx writes -------------------------------------------------------------------------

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
