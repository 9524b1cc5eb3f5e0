#include "pack/windows/version_info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "pack/windows/pe_bytes.h"
#include "pack/windows/utf16.h"

namespace tinysfx {
using namespace pe_bytes;

const char* const kVersionKeys[] = {
    "CompanyName",    "FileDescription", "FileVersion",      "InternalName",
    "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName",
    "ProductVersion", "Comments",        "PrivateBuild",     "SpecialBuild",
};
const size_t kVersionKeyCount = sizeof kVersionKeys / sizeof kVersionKeys[0];

namespace {

// VS_FIXEDFILEINFO's fields that mksfx sets.
const uint32_t kFixedSignature = 0xFEEF04BD, kFixedStructVersion = 0x00010000;
const uint32_t kFileFlagsMask = 0x3F, kPrivateBuild = 0x08, kSpecialBuild = 0x20;
const uint32_t kWindowsNt32 = 0x00040004, kApplication = 1;
const uint16_t kUnicodeCodePage = 1200;

// One node of the version tree: its length, its value's length, its type
// (1: text), its key, its value and its children, each aligned to 4 bytes.
// The length leaves out any padding after the last of them.
std::string VersionNode(const std::u16string& key, const std::string& value, uint16_t value_length,
                        bool text, const std::vector<std::string>& children) {
    std::string node;
    Append(&node, 0, 2);
    Append(&node, value_length, 2);
    Append(&node, text ? 1 : 0, 2);
    AppendUtf16(&node, key);
    Append(&node, 0, 2);
    if (!value.empty()) {
        PadTo(&node, 4);
        node += value;
    }
    for (const std::string& child : children) {
        PadTo(&node, 4);
        node += child;
    }
    Put(&node, 0, node.size(), 2);
    return node;
}

// The canonical spelling of a version key, or null.
const char* CanonicalVersionKey(std::string_view key) {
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
    if (node->length < 6 || node->length > bytes.size()) return false;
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
    if (at > bytes.size()) at = bytes.size();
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
    while (!children.empty()) {
        VersionRead child;
        if (!ReadVersionNode(children, &child)) return false;
        each(child);
        const uint64_t next = AlignUp(child.length, 4);
        children = next >= children.size() ? std::string_view() : children.substr(next);
    }
    return true;
}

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

bool ParseVersionNumber(std::string_view text, uint16_t parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    int part = 0;
    size_t at = 0;
    for (;;) {
        if (part == 4) return false;
        size_t digits = 0;
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            if (value > 0xFFFF) return false;
            ++at;
            ++digits;
        }
        if (digits == 0) return false;
        parts[part++] = static_cast<uint16_t>(value);
        if (at == text.size()) return true;
        if (text[at] != '.') return false;
        ++at;
    }
}

bool BuildVersionResource(const std::vector<std::pair<std::string, std::string>>& fields,
                          Resource* out, std::string* why) {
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
    for (size_t i = 0; i < kVersionKeyCount; ++i) {
        auto found = values.find(kVersionKeys[i]);
        if (found == values.end()) continue;
        std::u16string text;
        Utf8To16(found->second, &text);
        std::string value;
        AppendUtf16(&value, text);
        Append(&value, 0, 2);
        if (text.size() + 1 > 0xFFFF) {
            *why = std::string(kVersionKeys[i]) + " is too long";
            return false;
        }
        strings.push_back(VersionNode(Ascii16(kVersionKeys[i]), value,
                                      static_cast<uint16_t>(text.size() + 1), true, {}));
    }
    char table_key[9];
    snprintf(table_key, sizeof table_key, "%04X%04X", kResourceLanguage, kUnicodeCodePage);
    const std::string table = VersionNode(Ascii16(table_key), "", 0, true, strings);
    const std::string string_info = VersionNode(u"StringFileInfo", "", 0, true, {table});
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
    if (root.value.size() >= 52 && Field(root.value, 0, 4) == kFixedSignature) {
        const uint64_t words[4] = {Field(root.value, 8, 4), Field(root.value, 12, 4),
                                   Field(root.value, 16, 4), Field(root.value, 20, 4)};
        for (int i = 0; i < 2; ++i) {
            out->file_version[2 * i] = static_cast<uint16_t>(words[i] >> 16);
            out->file_version[2 * i + 1] = static_cast<uint16_t>(words[i]);
            out->product_version[2 * i] = static_cast<uint16_t>(words[2 + i] >> 16);
            out->product_version[2 * i + 1] = static_cast<uint16_t>(words[2 + i]);
        }
    }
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

}  // namespace tinysfx
