#include "pack/input/names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pack/input/case_table.h"
#include "text/command_words.h"
#include "text/display.h"

namespace tinysfx {
namespace {

// Decodes one UTF-8 sequence at text[*pos] (see archive/names.h); false,
// and *pos untouched, when it is not a well-formed one.
bool DecodeUtf8(std::string_view text, size_t* pos, uint32_t* out) {
    size_t length = ::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + *pos,
                                 text.size() - *pos, out);
    *pos += length;
    return length != 0;
}

void AppendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back((char)c);
    } else if (c < 0x800) {
        out->push_back((char)(0xC0 | (c >> 6)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back((char)(0xE0 | (c >> 12)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (c >> 18)));
        out->push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
}

// A code point's key, from the generated table.
uint32_t FoldCodePoint(uint32_t c) {
    const CaseKey* end = kCaseKeys + kCaseKeyCount;
    const CaseKey* found = std::lower_bound(
        kCaseKeys, end, c, [](const CaseKey& entry, uint32_t code) { return entry.code < code; });
    return found != end && found->code == c ? found->key : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 0x20);
        if (y >= 'a' && y <= 'z') y = (char)(y - 0x20);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    uint32_t c;
    while (pos < text.size()) {
        if (!DecodeUtf8(text, &pos, &c)) return false;
    }
    return true;
}

std::string ComponentError(std::string_view component, NameStyle target) {
    if (component.empty()) return "an empty name component";
    // The rule reads up to a zero byte, which the format itself would carry.
    if (component.find('\0') != std::string_view::npos) return "a zero byte";
    switch (EntryNameRefusal(std::string(component).c_str(), target)) {
        case NAME_SAFE:
            break;
        case NAME_ABSOLUTE:
            return "a separator at its start";
        case NAME_DOT_DOT:
            return "a '..' component";
        case NAME_CONTROL:
            return "a control character";
        case NAME_COLON:
            return "a colon";
    }
    for (char c : component) {
        if (c == '/') return "a '/' inside a name";
        if (c == '\\') return "a backslash inside a file name";
    }
    if (!IsValidUtf8(component)) return "bytes that are not UTF-8";
    return {};
}

std::string ListedName(std::string_view name) {
    std::string shown(name);  // its terminator ends the name if no zero byte does
    shown.resize(ShowNameForListing(shown.data()));
    return shown;
}

std::string WindowsComponentWarning(std::string_view component) {
    for (unsigned char c : component) {
        if (c < 0x20) return "a control character";
        switch (c) {
            case '<':
            case '>':
            case '"':
            case '|':
            case '?':
            case '*':
            case ':':
            case '\\':
            case '/':
                return std::string("the character '") + (char)c + "'";
        }
    }
    if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
        return component.back() == '.' ? "a trailing dot" : "a trailing space";
    }
    // Device names are reserved with any extension, and before one.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices) {
        if (EqualsIgnoringAsciiCase(stem, device)) return "a reserved device name";
    }
    if (stem.size() >= 4 && (EqualsIgnoringAsciiCase(stem.substr(0, 3), "COM") ||
                             EqualsIgnoringAsciiCase(stem.substr(0, 3), "LPT"))) {
        std::string_view digit = stem.substr(3);
        // 1-9, and the superscripts one, two and three.
        if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
            digit == "\xC2\xB2" || digit == "\xC2\xB3") {
            return "a reserved device name";
        }
    }
    return {};
}

std::string FoldCase(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t pos = 0;
    while (pos < name.size()) {
        uint32_t c;
        if (DecodeUtf8(name, &pos, &c)) {
            AppendUtf8(FoldCodePoint(c), &out);
        } else {
            out.push_back(name[pos++]);
        }
    }
    return out;
}

std::string TerminalName(std::string_view name) {
    std::string out(name.substr(0, name.find('\0')));
    out.resize(ShowTextForTerminal(out.data()));
    return out;
}

std::string EscapedName(std::string_view name) {
    std::string out(4 * name.size(), '\0');
    out.resize(::EscapeName(name.data(), name.size(), out.data()));
    return out;
}

bool ShowsOnTerminal(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t c;
        if (!DecodeUtf8(text, &pos, &c) || !IsShownOnTerminal(c)) return false;
    }
    return true;
}

namespace {

std::vector<std::string_view> Components(std::string_view name) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        std::string_view part = name.substr(start, i - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = i + 1;
    }
    return out;
}

}  // namespace

bool SamePlace(std::string_view a, std::string_view b) { return Components(a) == Components(b); }

bool SplitCommand(const std::string& line, std::vector<std::string>* words, std::string* why) {
    words->clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (const char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (IsCommandBlank(c)) {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote) {
        *why = std::string("a ") + (quote == '"' ? "double" : "single") + " quote is not closed";
        return false;
    }
    if (in_word) words->push_back(word);
    if (words->empty()) {
        *why = "no program to run";
        return false;
    }
    for (const std::string& each : *words) {
        if (each.empty()) {
            *why = "an empty word ('' or \"\"), which a setup command cannot be given";
            return false;
        }
        if (!IsValidUtf8(each)) {
            *why = "the word " + Printable(each) + " is not UTF-8";
            return false;
        }
        if (!ShowsOnTerminal(each)) {
            *why = "the word " + Printable(each) +
                   " holds a control character, a line separator, a direction control or an "
                   "invisible format character";
            return false;
        }
    }
    return true;
}

std::string QuoteWord(const std::string& word) {
    std::string out;
    WriteCommandWord(word.c_str(), [&out](char c) { out.push_back(c); });
    return out;
}

std::string JoinCommand(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + QuoteWord(word);
    return line;
}

std::string DestinationError(const std::string& destination, NameStyle style) {
    const std::string& d = destination;
    const bool windows = style == NAME_STYLE_WINDOWS;
    // The one grammar the extractor parses a destination by (it reads up
    // to a zero byte); this says why it refuses one.
    if (d.find('\0') != std::string::npos) return "it holds a zero byte";
    if (!IsValidUtf8(d)) return "it is not UTF-8";
    DestinationForm form;
    const DestinationRefusal refusal = ParseDestination(d.c_str(), style, &form);
    // The variable as written: its name, and its closing '%' or '}'.
    const std::string root =
        d.substr(0, form.name_at + form.name_length + (windows || d[1] == '{'));
    const std::string after = form.start == DESTINATION_VARIABLE
                                  ? (d[0] == '~' ? "~" : "the variable " + root)
                              : !windows    ? "the root"
                              : d[1] == ':' ? "the drive"
                                            : "the share";
    const std::string part = refusal == DESTINATION_SERVER ? "server" : "share";
    switch (refusal) {
        case DESTINATION_TAKEN:
            return {};
        case DESTINATION_EMPTY:
            return "it is empty";
        case DESTINATION_OTHER_SYSTEM:
            if (windows)
                return d[0] == '~'
                           ? "~ is a Linux program's home folder: a Windows program's is "
                             "%USERPROFILE%"
                           : "$NAME is a Linux program's variable: a Windows program's is %NAME%";
            return d[0] == '%'
                       ? "%NAME% is a Windows program's variable: a Linux program's is ~, $NAME or "
                         "${NAME}"
                       : "a Windows path: a Linux program's absolute paths begin with /";
        case DESTINATION_DRIVE_RELATIVE:
            return "a drive without a separator after it (X:NAME is relative to that drive's "
                   "current folder)";
        case DESTINATION_ROOT_RELATIVE:
            return "a path from the root of whichever drive is current: give the drive";
        case DESTINATION_DEVICE_PATH:
            return "a device path (\\\\?\\ or \\\\.\\)";
        case DESTINATION_SERVER:
        case DESTINATION_SHARE: {
            // The part refused: missing, or '.'.
            const size_t at = refusal == DESTINATION_SERVER
                                  ? 2
                                  : std::min(d.find_first_of("\\/", 2), d.size() - 1) + 1;
            return at < d.size() && d[at] == '.' ? "its " + part + " name is '.' or '..'"
                                                 : "a network path without its " + part;
        }
        case DESTINATION_NO_VARIABLE:
            return windows ? "a '%' that opens no variable (%NAME%, then a separator)"
                           : "a '$' that opens no variable ($NAME or ${NAME}, then '/')";
        case DESTINATION_JOINED:
            if (d[0] == '~')
                return d[1] == '\\' ? "~ is not followed by '/'"
                                    : "~NAME (another user's home folder) is not expanded; ~/ is "
                                      "the receiver's";
            return "the variable " + root + " is not followed by " +
                   (windows ? "a separator" : "'/'");
        case DESTINATION_LATER_VARIABLE:
            return std::string(form.start == DESTINATION_VARIABLE
                                   ? "a second variable"
                                   : "a variable that is not at its start") +
                   " (only " +
                   (windows ? "a %NAME% at the start" : "a ~, $NAME or ${NAME} at the start") +
                   " is expanded)";
        case DESTINATION_NO_FOLDER:
            return form.start == DESTINATION_RELATIVE ? "it names no folder"
                                                      : "no folder name after " + after;
        case DESTINATION_REFUSED_NAME:
            break;
    }
    const bool relative = form.start == DESTINATION_RELATIVE;
    if (windows && form.start == DESTINATION_ABSOLUTE && d[1] != ':') {
        // A network path: which of its server and share the rule refuses.
        size_t at = 2;
        for (const std::string part : {"server", "share"}) {
            const size_t end = std::min(d.find_first_of("\\/", at), d.size());
            switch (EntryNameRefusal(d.substr(at, end - at).c_str(), style)) {
                case NAME_DOT_DOT:
                    return "its " + part + " name is '.' or '..'";
                case NAME_CONTROL:
                    return "its " + part + " name holds a control character";
                case NAME_COLON:
                    return "its " + part + " name holds a colon";
                default:
                    break;
            }
            at = end + 1;
        }
    }
    switch (form.why) {
        case NAME_ABSOLUTE:
            return relative ? "it begins with a separator" : "a second separator after " + after;
        case NAME_DOT_DOT:
            return "a '..' component";
        case NAME_CONTROL:
            return "a control character";
        default:
            return relative ? "a colon (a drive or a stream)" : "a colon after " + after;
    }
}

namespace {

std::string Escaped(std::string_view text, bool double_backslashes) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        uint32_t c;
        const bool decoded = DecodeUtf8(text, &pos, &c);
        if (decoded && IsShownOnTerminal(c) && (c != '\\' || !double_backslashes)) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        if (!decoded) pos = start + 1;
        if (text[start] == '\\') {
            out += "\\\\";
            continue;
        }
        for (size_t i = start; i < pos; ++i) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", (unsigned char)text[i]);
            out += escape;
        }
    }
    return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Escaped(text, true); }

std::string Shown(std::string_view text) { return Escaped(text, false); }

}  // namespace tinysfx
