#include "archive/names.h"

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static bool IsControl(char c) { return c >= 0x01 && c <= 0x1F; }

NameRefusal EntryNameRefusal(const char* name, NameStyle style) {
    if (IsSeparator(name[0])) return NAME_ABSOLUTE;
    const char* component = name;
    for (const char* p = name;; ++p) {
        char c = *p;
        if (c == ':' && style == NAME_STYLE_WINDOWS) return NAME_COLON;
        if (IsControl(c)) return NAME_CONTROL;
        if (c == 0 || IsSeparator(c)) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.')
                return NAME_DOT_DOT;
            if (c == 0) return NAME_SAFE;
            component = p + 1;
        }
    }
}

static bool IsDot(const char* c, long length) { return length == 1 && c[0] == '.'; }
static bool IsDotDot(const char* c, long length) {
    return length == 2 && c[0] == '.' && c[1] == '.';
}

bool IsSafeLinkTarget(const char* name, const char* target) {
    // How deep the link's own directory is: its name's components, less
    // the last, which must be a name (not the destination itself).
    long below = -1;
    const char* component = name;
    long length;
    for (const char* p = name;; ++p) {
        if (*p != 0 && !IsSeparator(*p)) continue;
        length = p - component;
        if (length != 0 && !IsDot(component, length)) ++below;
        if (*p == 0) break;
        component = p + 1;
    }
    if (length == 0 || IsDot(component, length)) return false;

    if (target[0] == 0 || IsSeparator(target[0])) return false;
    long climb = 0;
    bool named = false;
    component = target;
    for (const char* p = target;; ++p) {
        if (IsControl(*p)) return false;
        if (*p != 0 && !IsSeparator(*p)) continue;
        length = p - component;
        if (IsDotDot(component, length)) {
            if (named) return false;
            ++climb;
        } else if (length != 0 && !IsDot(component, length)) {
            named = true;
        }
        if (*p == 0) break;
        component = p + 1;
    }
    return climb <= below;
}

size_t ShowNameForListing(char* name) {
    char* p = name;
    for (; *p; ++p)
        if (IsControl(*p)) *p = '?';
    return static_cast<size_t>(p - name);
}
