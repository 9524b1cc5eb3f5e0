/*
 * Judges names, setup commands and destinations held as raw bytes, and rewrites them for display,
 * comparison or quoting. The component and destination checks answer with a phrase that fits into
 * a message, an empty string meaning there is nothing to object to. They rule out zero bytes
 * before they hand text to the shared rules of archive/names.h, which read C strings and would see
 * only the part before such a byte. Validation, case folding, terminal checks and escaping all
 * step through the text with one UTF-8 decoder and a byte position. No state is kept between
 * calls.
 */
#include "pack/names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tinysfx {
namespace {

// Decodes one UTF-8 sequence at text[*pos] (see archive/names.h); false,
// and *pos untouched, when it is not a well-formed one.
bool DecodeUtf8(std::string_view text, size_t* pos, uint32_t* out) {
    // The leading :: picks the shared decoder; without it the name would find this wrapper. A
    // length of zero means failure, so adding it leaves *pos where it was, and a caller that wants
    // to go on must step over the byte itself.
    size_t length = ::DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + *pos,
                                 text.size() - *pos, out);
    *pos += length;
    return length != 0;
}

// Appends c in the shortest UTF-8 form, chosen by its size. U+00E9 takes the two-byte branch: 0xE9
// >> 6 is 3, giving 0xC3, and the low six bits, 0x29, give 0xA9. There is no check that c is a
// valid code point; FoldCase passes only folded results of the decoder.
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

// Maps a small letter to its capital and returns everything else unchanged. Each range is a block
// whose capitals lie at a fixed distance, with the exceptions taken out by hand. Each mapping here
// keeps the UTF-8 length, one byte for ASCII and two for the rest, so folding does not change the
// size of a name.
uint32_t FoldCodePoint(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign,
    // 0xD7.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    // The capital of this letter lies outside Latin-1. 0x178 is itself left alone by the Latin
    // Extended-A branch, so folding twice gives the same result.
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs capital and small letters, mostly capital
        // on even code points; 0x139-0x148 and 0x179-0x17E on odd ones.
        bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // These have no partner one code point away, so the parity rule below would merge them
        // with an unrelated letter.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // For example 0x101 is odd in an even-capital stretch and folds to 0x100, while 0x13A is
        // even in an odd-capital stretch and folds to 0x139.
        bool small = odd_capitals ? (c % 2 == 0) : (c % 2 == 1);
        return small ? c - 1 : c;
    }
    // 0x3C2 is kept out because 0x3A2 is not a letter; the next line sends it to the same capital
    // as the ordinary sigma, 0x3C3.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

// Compares byte by byte and folds only a-z, so bytes of multi-byte characters must match exactly.
// That is enough for the device names it is used on.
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

// Empty text counts as valid. Each successful decode moves pos forward, which is what ends the
// loop.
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
    // A string_view need not end in a zero byte, so the rule gets a terminated copy, which lives
    // until the call has returned.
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
    // The shared rule judges whole entry names, where separators are allowed between components. A
    // single component must hold none, or it would be stored as several.
    for (char c : component) {
        if (c == '/') return "a '/' inside a name";
        if (c == '\\') return "a backslash inside a file name";
    }
    if (!IsValidUtf8(component)) return "bytes that are not UTF-8";
    return {};
}

// The shared function gets the copy's own buffer and returns the length to keep, to which the
// string is then cut.
std::string ListedName(std::string_view name) {
    std::string shown(name);  // its terminator ends the name if no zero byte does
    shown.resize(ShowNameForListing(shown.data()));
    return shown;
}

std::string WindowsComponentWarning(std::string_view component) {
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and pass for control characters.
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
    // At this point "nul .tar.gz" has been reduced to "nul" and is caught, while ".con" has an
    // empty stem and matches nothing.
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices) {
        if (EqualsIgnoringAsciiCase(stem, device)) return "a reserved device name";
    }
    // The length test keeps a bare "COM" out. What follows the three letters must be exactly one
    // digit, so "COM1.txt" is reported but "COM10" is not. The superscripts are compared as
    // two-byte UTF-8 strings.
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

// Meant for comparing: two names that differ only in the case of the covered letters give the same
// string.
std::string FoldCase(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t pos = 0;
    while (pos < name.size()) {
        uint32_t c;
        if (DecodeUtf8(name, &pos, &c)) {
            AppendUtf8(FoldCodePoint(c), &out);
        } else {
            // The failed decode did not move pos, so this step both keeps the byte and prevents an
            // endless loop.
            out.push_back(name[pos++]);
        }
    }
    return out;
}

std::string TerminalName(std::string_view name) {
    // The name is cut at its first zero byte; without one, find returns npos and substr takes
    // everything.
    std::string out(name.substr(0, name.find('\0')));
    out.resize(ShowTextForTerminal(out.data()));
    return out;
}

std::string EscapedName(std::string_view name) {
    // The worst case is every byte written as \xNN, four characters each. The buffer gets that
    // size first and is cut to the length actually written.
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

// Splits at both separators, whatever the target. "a//./b\c" gives a, b and c; a ".." is kept as
// an ordinary component and not resolved. The views point into the caller's text and must not
// outlive it.
std::vector<std::string_view> Components(std::string_view name) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // The index runs one past the end, so the end acts as a last separator and the final component
    // is not lost.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        std::string_view part = name.substr(start, i - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = i + 1;
    }
    return out;
}

}  // namespace

// Component bytes are compared exactly, so "a/./b" and "a\b" are the same place but "a" and "A"
// are not; a caller that wants case ignored has to fold first.
bool SamePlace(std::string_view a, std::string_view b) { return Components(a) == Components(b); }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Reads the line once, with `quote` holding the open quote character or zero, then checks the
// finished words. Quotes only group and do not end a word: a"b c"d is the single word ab cd. On
// failure *words may already hold words, so only the return value tells whether they can be used;
// *why is written only on failure.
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
            // Set on the opening quote, not on the first character inside, so '' yields an empty
            // word that is reported below instead of silently vanishing.
            in_word = true;
        } else if (IsBlank(c)) {
            // in_word is false in a run of blanks, so repeated blanks make no empty words.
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
    // The last word has no blank after it to push it.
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
        // Tested before ShowsOnTerminal, which also fails on bad UTF-8 and would give the less
        // exact reason.
        if (!IsValidUtf8(each)) {
            *why = "the word " + Printable(each) + " is not UTF-8";
            return false;
        }
        if (!ShowsOnTerminal(each)) {
            *why = "the word " + Printable(each) +
                   " holds a control character, a direction mark or a line separator";
            return false;
        }
    }
    return true;
}

std::string QuoteWord(const std::string& word) {
    // An empty word must not count as plain, or it would disappear from the line; it comes out as
    // ''.
    bool single = false, dual = false, plain = !word.empty();
    for (const char c : word) {
        single |= c == '\'';
        dual |= c == '"';
        plain &= !IsBlank(c) && c != '\'' && c != '"';
    }
    if (plain) return word;
    if (!single) return "'" + word + "'";
    if (!dual) return "\"" + word + "\"";
    // Both kinds: the single quotes in double quotes, the pieces between
    // them in single quotes where they need any.
    std::string out;
    // Alternates between runs of single quotes and the stretches between them. The word it's "x"
    // becomes it, then "'", then 's "x"', written without blanks, so SplitCommand joins them into
    // one word again.
    size_t start = 0;
    while (start < word.size()) {
        size_t end = word.find_first_of('\'', start);
        if (end == start) {
            end = word.find_first_not_of('\'', start);
            if (end == std::string::npos) end = word.size();
            out += "\"" + word.substr(start, end - start) + "\"";
        } else {
            if (end == std::string::npos) end = word.size();
            // This piece holds no single quote, so the inner call returns from one of the first
            // two cases and goes no deeper.
            out += QuoteWord(word.substr(start, end - start));
        }
        start = end;
    }
    return out;
}

std::string JoinCommand(const std::vector<std::string>& words) {
    std::string line;
    // QuoteWord returns at least two quotes even for an empty word, so the line is empty only
    // before the first word and exactly one blank stands between words.
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + QuoteWord(word);
    return line;
}

namespace {

bool IsVariableStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsVariableChar(char c) { return IsVariableStart(c) || (c >= '0' && c <= '9'); }
// For a Linux target a backslash is an ordinary character here, not a separator.
bool IsSeparator(char c, NameStyle style) {
    return c == '/' || (style == NAME_STYLE_WINDOWS && c == '\\');
}

// Where the variable of a Windows destination, %NAME%, ends (after its
// closing '%'), or npos when `text` at `at` is none. NAME is what the
// extractor takes: letters, digits, '_', and the parentheses of names such
// as ProgramFiles(x86).
size_t WindowsVariableEnd(const std::string& text, size_t at) {
    // In "%APPDATA%\x" with at 0 the closing '%' is at 8, so the result is 9, the index of the
    // separator. "%%" is no variable because its name is empty.
    if (at >= text.size() || text[at] != '%') return std::string::npos;
    const size_t close = text.find('%', at + 1);
    if (close == std::string::npos || close == at + 1) return std::string::npos;
    for (size_t i = at + 1; i < close; ++i)
        if (!IsVariableChar(text[i]) && text[i] != '(' && text[i] != ')') return std::string::npos;
    return close + 1;
}

// Where the variable of a Linux destination ($NAME or ${NAME}) at `at`
// ends, or npos when there is none there.
size_t PosixVariableEnd(const std::string& text, size_t at) {
    // "$HOME/x" ends at 5 and "${HOME}/x" at 7. Unlike the Windows form, the name cannot begin
    // with a digit, so "$5" is plain text.
    if (at + 1 >= text.size() || text[at] != '$') return std::string::npos;
    if (text[at + 1] == '{') {
        const size_t close = text.find('}', at + 2);
        if (close == std::string::npos || close == at + 2 || !IsVariableStart(text[at + 2]))
            return std::string::npos;
        for (size_t i = at + 2; i < close; ++i)
            if (!IsVariableChar(text[i])) return std::string::npos;
        return close + 1;
    }
    if (!IsVariableStart(text[at + 1])) return std::string::npos;
    size_t end = at + 1;
    while (end < text.size() && IsVariableChar(text[end])) ++end;
    return end;
}

}  // namespace

// Works in two stages. The start of the text is recognised by target style, which sets `rest` to
// where the relative name begins and `after` to the wording for messages; then that name is
// checked as an entry name is. Forms that belong to the other system are tested early, so the
// message can name the right spelling. If no branch matches, the text is a relative name and rest
// stays 0.
std::string DestinationError(const std::string& destination, NameStyle style) {
    const std::string& d = destination;
    const bool windows = style == NAME_STYLE_WINDOWS;
    if (d.empty()) return "it is empty";
    if (d.find('\0') != std::string::npos) return "it holds a zero byte";
    if (!IsValidUtf8(d)) return "it is not UTF-8";
    // Setting bit 0x20 turns a capital into its small letter and brings no other character into
    // a-z. Computed for both styles, since the Linux branch uses it to recognise a Windows path.
    const bool drive =
        d.size() >= 2 && d[1] == ':' && ((d[0] | 0x20) >= 'a' && (d[0] | 0x20) <= 'z');
    // Where the root or the variable ends, and what it was, for messages.
    size_t rest = 0;
    std::string after;
    bool variable = false;
    if (windows) {
        if (d[0] == '~' && (d.size() == 1 || IsSeparator(d[1], style)))
            return "~ is a Linux program's home folder: a Windows program's is %USERPROFILE%";
        if (PosixVariableEnd(d, 0) != std::string::npos)
            return "$NAME is a Linux program's variable: a Windows program's is %NAME%";
        if (IsSeparator(d[0], style) && d.size() > 1 && IsSeparator(d[1], style)) {
            // \\server\share\ then the name.
            if (d.size() > 3 && (d[2] == '?' || d[2] == '.') && IsSeparator(d[3], style))
                return "a device path (\\\\?\\ or \\\\.\\)";
            // In \\srv\pub\App the server runs from 2 to 5 and the share from 6 to 9, so rest
            // becomes 10, the start of App.
            size_t at = 2;
            for (const char* part : {"server", "share"}) {
                // After \\srv with nothing behind it, at is one past the size. The clamp keeps
                // substr from throwing and leaves an empty share, which is then reported.
                at = std::min(at, d.size());
                size_t end = at;
                while (end < d.size() && !IsSeparator(d[end], style)) ++end;
                const std::string component = d.substr(at, end - at);
                if (component.empty()) return std::string("a network path without its ") + part;
                const std::string why = ComponentError(component, style);
                if (!why.empty()) return std::string("its ") + part + " name holds " + why;
                at = end + 1;
            }
            rest = std::min(at, d.size());
            after = "the share";
        } else if (drive) {
            if (d.size() == 2 || !IsSeparator(d[2], style))
                return "a drive without a separator after it (X:NAME is relative to that drive's "
                       "current folder)";
            rest = 3;
            after = "the drive";
        } else if (IsSeparator(d[0], style)) {
            return "a path from the root of whichever drive is current: give the drive";
        } else if (d[0] == '%') {
            const size_t end = WindowsVariableEnd(d, 0);
            if (end == std::string::npos)
                return "a '%' that opens no variable (%NAME%, then a separator)";
            if (end < d.size() && !IsSeparator(d[end], style))
                return "the variable " + d.substr(0, end) + " is not followed by a separator";
            // If the variable is the whole text this is one past the end; the code that takes the
            // name below allows for that.
            rest = end + 1;
            after = "the variable " + d.substr(0, end);
            variable = true;
        }
    } else {
        // The Windows style is passed on purpose, so that both C:\X and C:/X are caught for a
        // Linux target.
        if ((drive && d.size() > 2 && IsSeparator(d[2], NAME_STYLE_WINDOWS)) || d[0] == '\\')
            return "a Windows path: a Linux program's absolute paths begin with /";
        if (WindowsVariableEnd(d, 0) != std::string::npos)
            return "%NAME% is a Windows program's variable: a Linux program's is ~, $NAME or "
                   "${NAME}";
        if (d[0] == '/') {
            rest = 1;
            after = "the root";
        } else if (d[0] == '~') {
            if (d.size() > 1 && d[1] == '\\') return "~ is not followed by '/'";
            if (d.size() > 1 && !IsSeparator(d[1], style))
                return "~NAME (another user's home folder) is not expanded; ~/ is the "
                       "receiver's";
            // Skips "~/". For a lone "~" it lies past the end and the name comes out empty.
            rest = 2;
            after = "~";
            variable = true;
        } else if (d[0] == '$') {
            const size_t end = PosixVariableEnd(d, 0);
            if (end == std::string::npos)
                return "a '$' that opens no variable ($NAME or ${NAME}, then '/')";
            if (end < d.size() && !IsSeparator(d[end], style))
                return "the variable " + d.substr(0, end) + " is not followed by '/'";
            rest = end + 1;
            after = "the variable " + d.substr(0, end);
            variable = true;
        }
    }
    // A variable anywhere after the start is not expanded.
    for (size_t i = variable ? rest : 1; i < d.size(); ++i) {
        // The scan starts behind the leading variable's separator, or at 1 if there is none, as
        // the branches above dealt with the first character. Only a complete variable form is
        // refused: "50% off" passes for Windows and "a$5" for Linux.
        if ((windows ? WindowsVariableEnd(d, i) : PosixVariableEnd(d, i)) != std::string::npos)
            return std::string(variable ? "a second variable"
                                        : "a variable that is not at its start") +
                   " (only " +
                   (windows ? "a %NAME% at the start" : "a ~, $NAME or ${NAME} at the start") +
                   " is expanded)";
    }
    // rest can exceed the size by one, where substr would throw, so that case becomes an empty
    // name.
    const std::string name = rest < d.size() ? d.substr(rest) : std::string();
    switch (EntryNameRefusal(name.c_str(), style)) {
        case NAME_SAFE:
            break;
        case NAME_ABSOLUTE:
            return rest == 0 ? "it begins with a separator" : "a second separator after " + after;
        case NAME_DOT_DOT:
            return "a '..' component";
        case NAME_CONTROL:
            return "a control character";
        case NAME_COLON:
            return "a colon after " + (rest == 0 ? std::string("its start") : after);
    }
    if (IsDestinationName(name.c_str()))
        return rest == 0 ? "it names no folder" : "no folder name after " + after;
    // What passes here is a form the extractor's own parser takes; this
    // says why where it would not.
    DestinationForm form;
    // Only success or failure counts here; the parsed form is thrown away.
    if (!ParseDestination(d.c_str(), style, &form)) return "the extractor refuses it";
    return {};
}

namespace {

// Copies displayable characters whole and writes the others byte by byte: U+202E, which turns text
// around, becomes \xE2\x80\xAE.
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
        // A failed decode consumes nothing, so exactly one byte is taken and decoding resumes at
        // the next. This keeps valid characters after a broken byte readable.
        if (!decoded) pos = start + 1;
        // With double_backslashes set, a backslash fails the test above and is doubled here
        // instead of being written as \x5C.
        if (text[start] == '\\') {
            out += "\\\\";
            continue;
        }
        for (size_t i = start; i < pos; ++i) {
            char escape[8];
            // The cast keeps bytes from 0x80 up from being sign-extended to eight hex digits. With
            // it the text is four characters and a terminator, which fits the buffer.
            snprintf(escape, sizeof escape, "\\x%02X", (unsigned char)text[i]);
            out += escape;
        }
    }
    return out;
}

}  // namespace

// Doubling keeps the result unambiguous: a byte 0x1B prints as \x1B, while those four characters
// typed out print as \\x1B.
std::string Printable(std::string_view text) { return Escaped(text, true); }

// Backslashes stay single, so a Windows path reads as it was typed; in exchange, typed-out \x1B
// and the byte 0x1B look alike.
std::string Shown(std::string_view text) { return Escaped(text, false); }

}  // namespace tinysfx
