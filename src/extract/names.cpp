#include "extract/names.h"

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static bool IsControl(char c) { return c >= 0x01 && c <= 0x1F; }

bool IsSafeEntryName(const char* name, NameStyle style) {
    if (IsSeparator(name[0])) return false;
    const char* component = name;
    for (const char* p = name;; ++p) {
        char c = *p;
        if ((c == ':' && style == NAME_STYLE_WINDOWS) || IsControl(c)) return false;
        if (c == 0 || IsSeparator(c)) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if (c == 0) return true;
            component = p + 1;
        }
    }
}

void MaskControlCharacters(char* name) {
    for (; *name; ++name)
        if (IsControl(*name)) *name = '?';
}
