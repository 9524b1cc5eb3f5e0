// The entry name rule, in both styles, on any host, and the rule for
// symbolic link targets.
#include "archive/names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text/display.h"

namespace {

struct NameCase {
    const char* name;
    bool windows_safe;
    bool posix_safe;
};

const NameCase kNames[] = {
    {"", true, true},  // the destination itself
    {"a", true, true},
    {"a\\b\\c.txt", true, true},
    {"...", true, true},  // not a parent reference
    {"..a\\b..", true, true},
    {"a\\.\\b", true, true},
    {"d\xC3\xA9j\xC3\xA0", true, true},  // UTF-8 passes as is
    {"a\x7F", true, true},               // DEL is not a control character here
    {"..", false, false},
    {"..\\a", false, false},
    {"a\\..", false, false},
    {"a\\..\\b", false, false},
    {"\\a", false, false},                // absolute
    {"\\\\server\\share", false, false},  // UNC
    {"C:\\a", false, true},               // a drive letter on Windows; a folder "C:" on POSIX
    {"C:a", false, true},
    {"a:stream", false, true},  // alternate data stream; an ordinary name on POSIX
    {"a\x01", false, false},
    {"line\nbreak", false, false},
    {"\x1F", false, false},
    // '/' separates on every system, like '\\'.
    {"/etc", false, false},
    {"a/../b", false, false},
    {"../a", false, false},
    {"a/..", false, false},
    {"a\\../b", false, false},
    {"a/b", true, true},
    {"Dpkg::Arch.3perl.gz", false, true},
};

TEST(EntryNames, SafetyRuleInBothStyles) {
    for (const NameCase& c : kNames) {
        EXPECT_EQ(IsSafeEntryName(c.name, NAME_STYLE_WINDOWS), c.windows_safe) << c.name;
        EXPECT_EQ(IsSafeEntryName(c.name, NAME_STYLE_POSIX), c.posix_safe) << c.name;
    }
}

TEST(EntryNames, ControlCharactersShownAsQuestionMarks) {
    char name[] =
        "a\x01"
        "b\tc\x1F"
        "d\x7F\xC3\xA9";
    EXPECT_EQ(ShowNameForListing(name), sizeof name - 1);
    EXPECT_STREQ(name, "a?b?c?d\x7F\xC3\xA9");
}

TEST(EntryNames, ListingShowsANameUpToItsZeroByte) {
    char name[] = "nul\0tail\x01";
    EXPECT_EQ(ShowNameForListing(name), 3u);
    EXPECT_EQ(std::string(name, sizeof name - 1), std::string("nul\0tail\x01", 9));
}

// A terminal is shown what it shows as it is, and never what it acts on,
// what turns text around or what hides part of it.
TEST(Terminal, NothingActsOnItTurnsTextAroundOrHides) {
    const std::pair<uint32_t, bool> cases[] = {
        {' ', true},      {'~', true},      {0x00, false},    {0x1B, false},    {0x7F, false},
        {0x9B, false},    {0x9F, false},    {0xA0, true},     {0xAC, true},     {0xAD, false},
        {0xAE, true},     {0x61B, true},    {0x61C, false},   {0x61D, true},    {0x180D, true},
        {0x180E, false},  {0x200A, true},   {0x200B, false},  {0x200D, false},  {0x200F, false},
        {0x2010, true},   {0x2027, true},   {0x2028, false},  {0x2029, false},  {0x202E, false},
        {0x202F, true},   {0x205F, true},   {0x2060, false},  {0x2065, false},  {0x2066, false},
        {0x2069, false},  {0x206F, false},  {0x2070, true},   {0xFE0F, true},   {0xFEFE, true},
        {0xFEFF, false},  {0xFF00, true},   {0xFFEF, true},   {0xFFF0, false},  {0xFFF8, false},
        {0xFFF9, true},   {0xFFFD, true},   {0x1BC9F, true},  {0x1BCA0, false}, {0x1BCA3, false},
        {0x1BCA4, true},  {0x1D172, true},  {0x1D173, false}, {0x1D17A, false}, {0x1D17B, true},
        {0x1F600, true},  {0xDFFFF, true},  {0xE0000, false}, {0xE0001, false}, {0xE007F, false},
        {0xE00FF, false}, {0xE0100, true},  {0xE01EF, true},  {0xE01F0, false}, {0xE0FFF, false},
        {0xE1000, true},  {0x10FFFF, true},
    };
    for (const auto& [code, shown] : cases)
        EXPECT_EQ(IsShownOnTerminal(code), shown) << std::hex << code;
    // Each character as one '?', each byte that is not UTF-8 as one too.
    char text[] =
        "a\xD8\x9C"
        "b\xE2\x80\x8B"
        "c\xEF\xBB\xBF"
        "d\xF3\xA0\x80\x81"
        "e\xC3\xA9\xFF\xE2\x80";
    EXPECT_EQ(ShowTextForTerminal(text), 14u);
    EXPECT_STREQ(text, "a?b?c?d?e\xC3\xA9???");
}

// The hidden ranges are Unicode's: C0, DEL, C1, the line and paragraph
// separators, Bidi_Control, and Default_Ignorable_Code_Point where it is a
// format character or unassigned. Checked against the data Debian's
// unicode-data package installs, code point by code point.
TEST(Terminal, HiddenRangesAreUnicodes) {
    const std::string folder = "/usr/share/unicode/";
    std::ifstream data(folder + "UnicodeData.txt"), properties(folder + "PropList.txt"),
        derived(folder + "DerivedCoreProperties.txt");
    if (!data || !properties || !derived)
        GTEST_SKIP() << "no Unicode data in " << folder << " (Debian's unicode-data package)";
    const uint32_t kCodes = 0x110000;
    // Each code point's general category, "Cn" where none is given.
    std::vector<std::string> category(kCodes, "Cn");
    uint32_t first = 0;
    for (std::string line; std::getline(data, line);) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
        ASSERT_GE(fields.size(), 3u) << line;
        const uint32_t code = std::stoul(fields[0], nullptr, 16);
        // A range is given by its first and last code points.
        if (fields[1].find(", First>") != std::string::npos) {
            first = code;
            continue;
        }
        const uint32_t from = fields[1].find(", Last>") != std::string::npos ? first : code;
        for (uint32_t c = from; c <= code; ++c) category[c] = fields[2];
    }
    // The code points a property is given to, by its name.
    auto with = [](std::ifstream& file, const std::string& property) {
        std::vector<bool> has(kCodes);
        for (std::string line; std::getline(file, line);) {
            const size_t semicolon = line.find(';');
            if (line.empty() || line[0] == '#' || semicolon == std::string::npos) continue;
            std::stringstream rest(line.substr(semicolon + 1));
            std::string name;
            rest >> name;
            if (name != property) continue;
            const size_t dots = line.find("..");
            const uint32_t from = std::stoul(line, nullptr, 16);
            const uint32_t to =
                dots < semicolon ? std::stoul(line.substr(dots + 2), nullptr, 16) : from;
            for (uint32_t c = from; c <= to; ++c) has[c] = true;
        }
        return has;
    };
    const std::vector<bool> bidi = with(properties, "Bidi_Control");
    const std::vector<bool> ignorable = with(derived, "Default_Ignorable_Code_Point");
    int differ = 0;
    for (uint32_t c = 0; c < kCodes && differ < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool hidden = category[c] == "Cc" || category[c] == "Zl" || category[c] == "Zp" ||
                            bidi[c] ||
                            (ignorable[c] && (category[c] == "Cf" || category[c] == "Cn"));
        if (IsShownOnTerminal(c) == !hidden) continue;
        ADD_FAILURE() << std::hex << "U+" << c << " (" << category[c] << ") is "
                      << (hidden ? "hidden" : "shown") << " by Unicode's data";
        ++differ;
    }
}

TEST(LinkTargets, StayInsideTheDestination) {
    struct Case {
        const char* name;
        const char* target;
        bool safe;
    };
    const Case cases[] = {
        {"l", "f", true},
        {"l", "d/f", true},
        {"d/l", "../f", true},
        {"d\\e\\l", "../../f", true},
        {"d/./l", "..", true},
        {"l", ".", true},
        {"l", "./f", true},
        {"l", "..", false},  // the destination's parent
        {"d/l", "../..", false},
        {"d/l", "../../x", false},
        {"l", "/etc/passwd", false},
        {"l", "\\x", false},
        {"l", "", false},
        {"d/l", "x/../..", false},  // a '..' after a name could climb through a link
        {"d/l", "x/../y", false},
        {"l", "a\nb", false},
        {"", "f", false},  // the destination itself
        {"d/", "f", false},
        {"d/.", "f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeLinkTarget(c.name, c.target), c.safe) << c.name << " -> " << c.target;
}

// A default destination: relative, absolute, or one variable and a
// relative rest, each in its own system's forms only, by one grammar for the
// extractor and mksfx; how it is taken apart where it is taken.
TEST(Destinations, OneGrammarForBothSystems) {
    struct Case {
        const char* destination;
        DestinationRefusal posix, windows;
        // Where it is taken:
        DestinationStart start = DESTINATION_RELATIVE;
        const char* variable = "";  // the name expanded
        const char* rest = "";
    };
    const DestinationRefusal OK = DESTINATION_TAKEN, OTHER = DESTINATION_OTHER_SYSTEM,
                             NONE = DESTINATION_NO_FOLDER, NAME = DESTINATION_REFUSED_NAME,
                             LATER = DESTINATION_LATER_VARIABLE, JOINED = DESTINATION_JOINED,
                             OPENS = DESTINATION_NO_VARIABLE, ROOTED = DESTINATION_ROOT_RELATIVE;
    const DestinationStart R = DESTINATION_RELATIVE, A = DESTINATION_ABSOLUTE,
                           V = DESTINATION_VARIABLE;
    const Case cases[] = {
        // Relative names.
        {"myapp", OK, OK, R, "", "myapp"},
        {"a/b\\c", OK, OK, R, "", "a/b\\c"},
        {"~x", JOINED, OK, R, "", "~x"},  // on Windows a name, as 8.3 names are
        {"x\\50%", OK, OK, R, "", "x\\50%"},
        {"d\xC3\xA9j\xC3\xA0", OK, OK, R, "", "d\xC3\xA9j\xC3\xA0"},
        {"", DESTINATION_EMPTY, DESTINATION_EMPTY},
        {"x\xFF", OK, OK, R, "", "x\xFF"},  // bytes, as entry names are (mksfx wants UTF-8)
        {".", NONE, NONE},
        {"./.", NONE, NONE},
        {"../up", NAME, NAME},
        {"a\x01", NAME, NAME},
        {"ab:c", OK, NAME, R, "", "ab:c"},
        {"C:x", OK, DESTINATION_DRIVE_RELATIVE, R, "", "C:x"},
        // Absolute paths; nothing after the root is no folder.
        {"/opt/x", OK, ROOTED, A, "", "opt/x"},
        {"/", NONE, ROOTED},
        {"//x", NAME, DESTINATION_SHARE},
        {"/opt/../etc", NAME, ROOTED},
        {"C:\\Apps\\X", OTHER, OK, A, "", "Apps\\X"},
        {"c:/Apps", OTHER, OK, A, "", "Apps"},
        {"C:\\", OTHER, NONE},
        {"C:\\a:b", OTHER, NAME},
        {"\\x", OTHER, ROOTED},
        {"\\\\server\\share\\x", OTHER, OK, A, "", "x"},
        {"//server/share/x/", NAME, OK, A, "", "x/"},
        {"\\\\server\\share", OTHER, NONE},
        {"\\\\server\\share\\", OTHER, NONE},
        {"\\\\server\\share\\\\x", OTHER, NAME},
        {"\\\\server", OTHER, DESTINATION_SHARE},
        {"\\\\\\share\\x", OTHER, DESTINATION_SERVER},
        {"\\\\..\\share\\x", OTHER, NAME},
        {"\\\\server\\.\\x", OTHER, DESTINATION_SHARE},
        {"\\\\s:v\\share\\x", OTHER, NAME},
        {"\\\\server\\sh\x01re\\x", OTHER, NAME},
        {"\\\\?\\C:\\x", OTHER, DESTINATION_DEVICE_PATH},
        {"\\\\.\\C:\\x", OTHER, DESTINATION_DEVICE_PATH},
        {"//?/C:/x", NAME, DESTINATION_DEVICE_PATH},
        // One variable at the start, then its separator and a name.
        {"~/apps/x", OK, OTHER, V, "", "apps/x"},
        {"~", NONE, OTHER},
        {"~/", NONE, OTHER},
        {"~\\x", JOINED, OTHER},
        {"~user/x", JOINED, OK, R, "", "~user/x"},
        {"$HOME/x", OK, OTHER, V, "HOME", "x"},
        {"${XDG_DATA_HOME}/x", OK, OTHER, V, "XDG_DATA_HOME", "x"},
        {"$HOME", NONE, OTHER},
        {"$HOME\\x", JOINED, OTHER},
        {"${HOME}x/y", JOINED, OTHER},
        {"${HOME", OPENS, OK, R, "", "${HOME"},
        {"$1/x", OPENS, OK, R, "", "$1/x"},
        {"$/x", OPENS, OK, R, "", "$/x"},
        {"$HOME/../x", NAME, OTHER},
        {"$HOME//x", NAME, OTHER},
        {"%LOCALAPPDATA%\\MyApp", OTHER, OK, V, "LOCALAPPDATA", "MyApp"},
        {"%ProgramFiles(x86)%/X", OTHER, OK, V, "ProgramFiles(x86)", "X"},
        {"%USERPROFILE%", OTHER, NONE},
        {"%A%%B%", OTHER, JOINED},
        {"%UNCLOSED\\x", OK, OPENS, R, "", "%UNCLOSED\\x"},
        {"%My Apps%\\x", OK, OPENS, R, "", "%My Apps%\\x"},
        {"%A%\\x:y", OTHER, NAME},
        // Never a second variable, never one further on.
        {"$HOME/$USER", LATER, OTHER},
        {"~/${APP}/x", LATER, OTHER},
        {"apps/$USER", LATER, OK, R, "", "apps/$USER"},
        {"%A%\\%B%", OTHER, LATER},
        {"C:\\x\\%APPDATA%", OTHER, LATER},
        {"x\\%APPDATA%\\y", OK, LATER, R, "", "x\\%APPDATA%\\y"},
        {"/opt/a$", OK, ROOTED, A, "", "opt/a$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        for (const NameStyle style : {NAME_STYLE_POSIX, NAME_STYLE_WINDOWS}) {
            SCOPED_TRACE(style == NAME_STYLE_POSIX ? "POSIX" : "Windows");
            const DestinationRefusal expected = style == NAME_STYLE_POSIX ? c.posix : c.windows;
            DestinationForm form;
            const DestinationRefusal got = ParseDestination(c.destination, style, &form);
            EXPECT_EQ(got, expected);
            if (got != DESTINATION_TAKEN || expected != DESTINATION_TAKEN) continue;
            EXPECT_EQ(form.start, c.start);
            EXPECT_EQ(std::string(c.destination + form.name_at, form.name_length), c.variable);
            EXPECT_STREQ(c.destination + form.rest_at, c.rest);
        }
    }
}

}  // namespace
