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

}  // namespace
