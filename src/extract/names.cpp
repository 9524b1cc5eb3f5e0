/*
 * Judges an entry name in one pass, stopping at the first ground for refusal, and masks control
 * characters in names for listing.
 */
#include "extract/names.h"

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static bool IsControl(char c) { return c >= 0x01 && c <= 0x1F; }

NameRefusal EntryNameRefusal(const char* name, NameStyle style) {
    if (IsSeparator(name[0])) return NAME_ABSOLUTE;
    const char* component = name;
    for (const char* p = name;; ++p) {
        char c = *p;
        if (c == ':' && style == NAME_STYLE_WINDOWS) return NAME_COLON;
        if (IsControl(c)) return NAME_CONTROL;
        // The terminator closes the last component too: in `a/..` it comes two bytes after
        // `component`, so the name is refused, while `...` measures three and passes.
        if (c == 0 || IsSeparator(c)) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.')
                return NAME_DOT_DOT;
            if (c == 0) return NAME_SAFE;
            component = p + 1;
        }
    }
}

size_t ShowNameForListing(char* name) {
    char* p = name;
    for (; *p; ++p)
        if (IsControl(*p)) *p = '?';
    return static_cast<size_t>(p - name);
}
