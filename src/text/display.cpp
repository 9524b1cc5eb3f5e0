#include "text/display.h"

#include "archive/format.h"

static bool IsControl(char c) { return c >= 0x01 && c <= 0x1F; }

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

// The code points a terminal does not show as they are, each range its
// first code point (20 bits) and how many follow it (12 bits): what a
// terminal acts on (C0, DEL, C1), the line and paragraph separators, and
// what turns text around or hides it, Unicode's Bidi_Control characters and
// its Default_Ignorable_Code_Point ones that are format characters (general
// category Cf) or reserved for them (unassigned). Checked against
// Unicode 15's PropList.txt, DerivedCoreProperties.txt and UnicodeData.txt.
static constexpr uint32_t Hidden(uint32_t first, uint32_t last) {
    return first << 12 | (last - first);
}
static const uint32_t NOT_SHOWN[] ELEMENT_ALIGNED = {
    Hidden(0x0000, 0x001F),    // C0
    Hidden(0x007F, 0x009F),    // DEL, C1
    Hidden(0x00AD, 0x00AD),    // soft hyphen
    Hidden(0x061C, 0x061C),    // Arabic letter mark
    Hidden(0x180E, 0x180E),    // Mongolian vowel separator
    Hidden(0x200B, 0x200F),    // zero width space, (non-)joiners, direction marks
    Hidden(0x2028, 0x202E),    // line and paragraph separators, embeddings, overrides
    Hidden(0x2060, 0x206F),    // word joiner, invisible operators, isolates, shaping
    Hidden(0xFEFF, 0xFEFF),    // zero width no-break space
    Hidden(0xFFF0, 0xFFF8),    // reserved
    Hidden(0x1BCA0, 0x1BCA3),  // shorthand format controls
    Hidden(0x1D173, 0x1D17A),  // musical format controls
    Hidden(0xE0000, 0xE00FF),  // tags
    Hidden(0xE01F0, 0xE0FFF),  // reserved
};

bool IsShownOnTerminal(uint32_t c) {
    for (uint32_t range : NOT_SHOWN)
        if (c - (range >> 12) <= (range & 0xFFF)) return false;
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
