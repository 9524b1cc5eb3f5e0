// The entry name rule, in both styles, on any host, and the rule for
// symbolic link targets.
#include "archive/names.h"

#include <gtest/gtest.h>

#include <string>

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
// relative rest, each in its system's forms only.
TEST(Destinations, TakeEachSystemsFormsAndNothingElse) {
    struct Case {
        const char* destination;
        NameStyle style;
        bool valid;
        DestinationStart start;
        const char* variable;  // the name expanded, for a variable
        const char* rest;
    };
    const NameStyle P = NAME_STYLE_POSIX, W = NAME_STYLE_WINDOWS;
    const DestinationStart R = DESTINATION_RELATIVE, A = DESTINATION_ABSOLUTE,
                           V = DESTINATION_VARIABLE;
    const Case cases[] = {
        {"myapp", P, true, R, "", "myapp"},
        {"a/b", P, true, R, "", "a/b"},
        {"../up", P, false, R, "", ""},
        {".", P, false, R, "", ""},
        {"~", P, true, V, "", ""},
        {"~/apps/x", P, true, V, "", "apps/x"},
        {"~user/x", P, false, V, "", ""},
        {"$HOME/x", P, true, V, "HOME", "x"},
        {"${XDG_DATA_HOME}/x", P, true, V, "XDG_DATA_HOME", "x"},
        {"${HOME", P, false, V, "", ""},
        {"$1/x", P, false, V, "", ""},
        {"$/x", P, false, V, "", ""},
        {"$HOME/../x", P, false, V, "", ""},
        {"$HOME/$USER", P, true, V, "HOME", "$USER"},  // the rest is a name, not expanded
        {"/opt/x", P, true, A, "", "opt/x"},
        {"/", P, true, A, "", ""},
        {"/opt/../etc", P, false, A, "", ""},
        {"//x", P, false, A, "", ""},
        {"%LOCALAPPDATA%\\MyApp", W, true, V, "LOCALAPPDATA", "MyApp"},
        {"%ProgramFiles(x86)%\\X", W, true, V, "ProgramFiles(x86)", "X"},
        {"%LOCALAPPDATA%", W, true, V, "LOCALAPPDATA", ""},
        {"%A%%B%", W, false, V, "", ""},
        {"%UNCLOSED\\x", W, false, V, "", ""},
        {"%HOME%/x", P, true, R, "", "%HOME%/x"},  // a folder of that name: no variable here
        {"$HOME\\x", W, true, R, "", "$HOME\\x"},
        {"C:\\Apps\\X", W, true, A, "", "Apps\\X"},
        {"c:/Apps", W, true, A, "", "Apps"},
        {"C:Apps", W, false, R, "", ""},
        {"C:\\a:b", W, false, A, "", ""},
        {"\\\\server\\share\\x", W, true, A, "", "x"},
        {"\\\\server\\share", W, true, A, "", ""},
        {"\\\\server", W, false, A, "", ""},
        {"\\\\..\\share\\x", W, false, A, "", ""},
        {"/opt/x", W, false, R, "", ""},
        {"C:\\x", P, true, R, "", "C:\\x"},  // a folder named C: on POSIX
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        DestinationForm form;
        ASSERT_EQ(ParseDestination(c.destination, c.style, &form), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(form.start, c.start);
        EXPECT_EQ(std::string(c.destination + form.name_at, form.name_length), c.variable);
        EXPECT_STREQ(c.destination + form.rest_at, c.rest);
    }
}

}  // namespace
