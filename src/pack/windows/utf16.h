// UTF-8 and UTF-16, as the strings of a Windows program's resources hold
// them. For the files of windows/.
#ifndef TINYSFX_PACK_WINDOWS_UTF16_H
#define TINYSFX_PACK_WINDOWS_UTF16_H

#include <cstring>
#include <string>
#include <string_view>

#include "pack/windows/pe_bytes.h"

namespace tinysfx {
namespace pe_bytes {

// UTF-8 to UTF-16; false for bytes that are not UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included).
bool Utf8To16(std::string_view text, std::u16string* out);

// UTF-16 to UTF-8; a unit that pairs with nothing becomes U+FFFD.
std::string Utf16To8(std::u16string_view text);

inline void AppendUtf16(std::string* bytes, std::u16string_view text) {
    for (char16_t unit : text) Append(bytes, unit, 2);
}

inline std::u16string Ascii16(const char* text) {
    return std::u16string(text, text + strlen(text));
}

}  // namespace pe_bytes
}  // namespace tinysfx

#endif
