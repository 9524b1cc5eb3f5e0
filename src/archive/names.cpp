#include "archive/names.h"

#include "archive/format.h"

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

bool IsDestinationName(const char* name) {
    for (const char* p = name; *p; ++p)
        if (!IsSeparator(*p) &&
            !(*p == '.' && (p == name || IsSeparator(p[-1])) && (p[1] == 0 || IsSeparator(p[1]))))
            return false;
    return true;
}

// The next component of `p` that is neither empty nor '.': its start, and
// its length in `*length` (0 at the end).
static const char* NextPlaceComponent(const char* p, size_t* length) {
    for (;;) {
        while (IsSeparator(*p)) ++p;
        size_t n = 0;
        while (p[n] && !IsSeparator(p[n])) ++n;
        if (n == 0 || !IsDot(p, static_cast<long>(n))) {
            *length = n;
            return p;
        }
        p += n;
    }
}

bool IsSamePlace(const char* a, const char* b) {
    for (;;) {
        size_t m, n;
        a = NextPlaceComponent(a, &m);
        b = NextPlaceComponent(b, &n);
        if (m != n) return false;
        if (m == 0) return true;
        for (size_t i = 0; i < m; ++i)
            if (a[i] != b[i]) return false;
        a += m;
        b += n;
    }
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

static bool IsVariableCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the variable `d` begins with in Windows's syntax (%NAME%,
// its name also holding the parentheses of ProgramFiles(x86)) or POSIX's
// ($NAME or ${NAME}, a name not beginning with a digit), with where its
// name is; 0 when `d` begins none.
static size_t VariableLength(const char* d, bool windows, DestinationForm* form) {
    if (d[0] != (windows ? '%' : '$')) return 0;
    const size_t name_at = 1 + (!windows && d[1] == '{');
    size_t at = name_at;
    while (IsVariableCharacter(d[at]) || (windows && (d[at] == '(' || d[at] == ')'))) ++at;
    if (at == name_at || (!windows && d[name_at] <= '9')) return 0;
    form->name_at = name_at;
    form->name_length = at - name_at;
    const char close = windows ? '%' : name_at == 2 ? '}' : 0;
    if (close == 0) return at;
    return d[at] == close ? at + 1 : 0;
}

DestinationRefusal ParseDestination(const char* d, NameStyle style, DestinationForm* form) {
    *form = DestinationForm();
    if (d[0] == 0) return DESTINATION_EMPTY;
    const bool windows = style == NAME_STYLE_WINDOWS;
    const bool drive = ((d[0] | 0x20) >= 'a' && (d[0] | 0x20) <= 'z') && d[1] == ':';
    DestinationForm other;
    if (VariableLength(d, !windows, &other) ||
        (windows ? d[0] == '~' && (d[1] == 0 || IsSeparator(d[1]))
                 : d[0] == '\\' || (drive && IsSeparator(d[2]))))
        return DESTINATION_OTHER_SYSTEM;
    size_t at = VariableLength(d, windows, form);
    // Where the name checked as an entry name begins: a network path's
    // server and share are checked as its components are.
    size_t checked = 0;
    if (at != 0 || (!windows && d[0] == '~')) {
        form->start = DESTINATION_VARIABLE;
        at += at == 0;
        if (d[at] != 0 && d[at] != '/' && !(windows && d[at] == '\\')) return DESTINATION_JOINED;
        if (d[at] != 0) ++at;
    } else if (d[0] == (windows ? '%' : '$')) {
        return DESTINATION_NO_VARIABLE;
    } else if (!windows && d[0] == '/') {
        form->start = DESTINATION_ABSOLUTE;
        at = 1;
    } else if (windows && drive) {
        if (!IsSeparator(d[2])) return DESTINATION_DRIVE_RELATIVE;
        form->start = DESTINATION_ABSOLUTE;
        at = 3;
    } else if (windows && IsSeparator(d[0])) {
        if (!IsSeparator(d[1])) return DESTINATION_ROOT_RELATIVE;
        if ((d[2] == '?' || d[2] == '.') && IsSeparator(d[3])) return DESTINATION_DEVICE_PATH;
        // \\server\share\, each a name.
        form->start = DESTINATION_ABSOLUTE;
        at = checked = 2;
        for (int part = 0; part < 2; ++part) {
            const size_t begin = at;
            while (d[at] != 0 && !IsSeparator(d[at])) ++at;
            if (at == begin || IsDot(d + begin, static_cast<long>(at - begin)))
                return part == 0 ? DESTINATION_SERVER : DESTINATION_SHARE;
            if (d[at] != 0) ++at;
        }
    }
    form->rest_at = at;
    if (!checked) checked = at;
    // Only a variable at the start is expanded.
    for (size_t i = at; d[i] != 0; ++i)
        if (VariableLength(d + i, windows, &other)) return DESTINATION_LATER_VARIABLE;
    form->why = IsSeparator(d[at]) ? NAME_ABSOLUTE : EntryNameRefusal(d + checked, style);
    if (form->why != NAME_SAFE) return DESTINATION_REFUSED_NAME;
    return IsDestinationName(d + at) ? DESTINATION_NO_FOLDER : DESTINATION_TAKEN;
}
