#include "pack/input/excludes.h"

#include <fnmatch.h>

namespace tinysfx {

ExcludeList::ExcludeList(const std::vector<std::string>& patterns) {
    for (const std::string& given : patterns) {
        Pattern pattern = {given, given, false, false};
        std::string& glob = pattern.glob;
        while (glob.size() > 2 && glob.compare(0, 2, "./") == 0) {
            glob.erase(0, 2);
            while (glob.size() > 1 && glob[0] == '/') glob.erase(0, 1);
        }
        while (glob.size() > 1 && glob.back() == '/') {
            glob.pop_back();
            pattern.directories_only = true;
        }
        patterns_.push_back(pattern);
    }
}

bool ExcludeList::Matches(const std::string& relative, const std::function<bool()>& is_directory) {
    for (Pattern& pattern : patterns_) {
        size_t start = 0;
        for (;;) {
            const char* tail = relative.c_str() + start;
            if (fnmatch(pattern.glob.c_str(), tail, FNM_LEADING_DIR) == 0) {
                // Matched as a directory above the path, or as the path
                // itself, which for a directory-only pattern must be one.
                if (!pattern.directories_only || fnmatch(pattern.glob.c_str(), tail, 0) != 0 ||
                    is_directory()) {
                    pattern.matched = true;
                    return true;
                }
            }
            size_t slash = relative.find('/', start);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return false;
}

std::vector<std::string> ExcludeList::Unmatched() const {
    std::vector<std::string> unmatched;
    for (const Pattern& pattern : patterns_) {
        if (!pattern.matched) unmatched.push_back(pattern.given);
    }
    return unmatched;
}

}  // namespace tinysfx
