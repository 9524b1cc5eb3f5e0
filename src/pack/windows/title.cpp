#include "pack/windows/title.h"

#include "pack/windows/pe_bytes.h"
#include "pack/windows/utf16.h"

namespace tinysfx {
using namespace pe_bytes;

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

}  // namespace tinysfx
