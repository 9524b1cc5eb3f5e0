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

size_t ShowNameForListing(char* name) {
    char* p = name;
    for (; *p; ++p)
        if (IsControl(*p)) *p = '?';
    return static_cast<size_t>(p - name);
}

size_t DecodeUtf8(const unsigned char* p, size_t left, uint32_t* code) {
    if (left == 0) return 0;
    const unsigned char b = p[0];
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    size_t length;
    uint32_t value, least;
    if ((b & 0xE0) == 0xC0) {
        length = 2, value = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, value = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, value = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

bool IsShownOnTerminal(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029) return false;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
    return true;
}

size_t EscapeName(const char* name, size_t length, char* out) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(name);
    size_t n = 0;
    for (size_t at = 0; at < length;) {
        uint32_t code;
        size_t used = DecodeUtf8(in + at, length - at, &code);
        if (used != 0 && (code == '\\' || code == '/')) {
            out[n++] = '/';
            ++at;
        } else if (used != 0 && IsShownOnTerminal(code)) {
            while (used-- != 0) out[n++] = name[at++];
        } else {
            for (const size_t end = at + (used ? used : 1); at < end; ++at) {
                out[n++] = '\\';
                out[n++] = 'x';
                out[n++] = "0123456789ABCDEF"[in[at] >> 4];
                out[n++] = "0123456789ABCDEF"[in[at] & 15];
            }
        }
    }
    return n;
}

size_t ShowTextForTerminal(char* text) {
    unsigned char* in = reinterpret_cast<unsigned char*>(text);
    size_t out = 0;
    while (*in) {
        uint32_t code;
        // A terminated text: the terminator ends any sequence it cuts.
        size_t length = DecodeUtf8(in, 4, &code);
        if (length == 0 || !IsShownOnTerminal(code)) {
            text[out++] = '?';
            in += length == 0 ? 1 : length;
            continue;
        }
        for (size_t i = 0; i < length; ++i) text[out++] = static_cast<char>(*in++);
    }
    text[out] = 0;
    return out;
}

size_t ShowLineForTerminal(const char* line, size_t length, char* out, size_t room) {
    if (length != 0 && line[length - 1] == '\r') --length;
    size_t n = 0;
    for (; n < length && n + 1 < room; ++n)
        out[n] = line[n] == '\t' ? ' ' : line[n] ? line[n] : '?';
    out[n] = 0;
    return ShowTextForTerminal(out);
}

static bool IsVariableCharacter(char c, NameStyle style) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (style == NAME_STYLE_WINDOWS && (c == '(' || c == ')'));
}

bool ParseDestination(const char* destination, NameStyle style, DestinationForm* form) {
    *form = DestinationForm();
    const char* d = destination;
    size_t at = 0;
    if (style == NAME_STYLE_POSIX && d[0] == '~') {
        form->start = DESTINATION_VARIABLE;
        at = 1;
    } else if (style == NAME_STYLE_POSIX && d[0] == '$') {
        const bool braced = d[1] == '{';
        form->start = DESTINATION_VARIABLE;
        form->name_at = at = 1 + braced;
        while (IsVariableCharacter(d[at], style)) ++at;
        form->name_length = at - form->name_at;
        if (form->name_length == 0 || (d[form->name_at] >= '0' && d[form->name_at] <= '9'))
            return false;
        if (braced && d[at++] != '}') return false;
    } else if (style == NAME_STYLE_WINDOWS && d[0] == '%') {
        form->start = DESTINATION_VARIABLE;
        form->name_at = at = 1;
        while (IsVariableCharacter(d[at], style)) ++at;
        form->name_length = at - 1;
        if (form->name_length == 0 || d[at++] != '%') return false;
    } else if (style == NAME_STYLE_POSIX && d[0] == '/') {
        form->start = DESTINATION_ABSOLUTE;
        at = 1;
    } else if (style == NAME_STYLE_WINDOWS && ((d[0] | 0x20) >= 'a' && (d[0] | 0x20) <= 'z') &&
               d[1] == ':' && IsSeparator(d[2])) {
        form->start = DESTINATION_ABSOLUTE;
        at = 3;
    } else if (style == NAME_STYLE_WINDOWS && IsSeparator(d[0]) && IsSeparator(d[1])) {
        // \\server\share\: two components that are names.
        form->start = DESTINATION_ABSOLUTE;
        at = 2;
        for (int part = 0; part < 2; ++part) {
            const size_t start = at;
            while (d[at] && !IsSeparator(d[at])) ++at;
            if (at == start || IsDot(d + start, static_cast<long>(at - start)) ||
                IsDotDot(d + start, static_cast<long>(at - start)))
                return false;
            if (part == 0 && !d[at]) return false;
            if (d[at]) ++at;
        }
    }
    if (form->start == DESTINATION_RELATIVE)
        return IsSafeEntryName(d, style) && !IsDestinationName(d);
    // After a variable, a separator before the rest, or nothing.
    if (form->start == DESTINATION_VARIABLE && d[at] != 0) {
        if (!IsSeparator(d[at])) return false;
        ++at;
    }
    form->rest_at = at;
    for (size_t i = 0; i < at; ++i)
        if (static_cast<unsigned char>(d[i]) < 0x20) return false;
    return d[at] == 0 || (!IsSeparator(d[at]) && IsSafeEntryName(d + at, style));
}
