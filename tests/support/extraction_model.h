// The entry name rule, restated plainly for the fuzz targets to hold the
// extractor's own check against: a name is unsafe when it begins with a
// separator, has a ".." component or holds a byte 0x01..0x1F, and in the
// Windows style when it holds a ':'. '\\' and '/' both separate in
// either style.
#ifndef TINYSFX_FUZZ_NAME_RULE_H
#define TINYSFX_FUZZ_NAME_RULE_H

#include <string>
#include <string_view>
#include <vector>

namespace fuzz_model {

inline std::vector<std::string> SplitName(std::string_view name) {
    std::vector<std::string> components(1);
    for (char c : name) {
        if (c == '\\' || c == '/')
            components.emplace_back();
        else
            components.back() += c;
    }
    return components;
}

// `name` holds no zero byte (the caller cuts it at the first one).
inline bool NameIsSafe(std::string_view name, bool posix) {
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return false;
    for (unsigned char c : name)
        if ((c == ':' && !posix) || (c >= 0x01 && c <= 0x1F)) return false;
    for (const std::string& component : SplitName(name))
        if (component == "..") return false;
    return true;
}

// The relative path a safe name lands at on POSIX: components joined by
// '/', empty and "." ones dropped. "" is the destination itself.
inline std::string NormalPath(std::string_view name) {
    std::string path;
    for (const std::string& component : SplitName(name)) {
        if (component.empty() || component == ".") continue;
        if (!path.empty()) path += '/';
        path += component;
    }
    return path;
}

// The name as a listing line shows it: each control character as '?'.
inline std::string Masked(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 0x01 && c <= 0x1F) c = '?';
    return out;
}

// The name up to its first zero byte, as the extractor uses it.
inline std::string_view CutAtZero(std::string_view name) { return name.substr(0, name.find('\0')); }

}  // namespace fuzz_model

#endif
