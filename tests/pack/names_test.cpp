// Which names mksfx takes, refuses or warns about.
#include "pack/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tinysfx {
namespace {

struct NameCase {
    std::string component;
    std::string linux_error;    // POSIX host, Linux target (or a bare archive)
    std::string windows_error;  // a Windows target
};

TEST(ComponentError, RefusesWhatTheTargetsUnsfxRefusesAndWhatIsNotUtf8) {
    const std::string bad_utf8 = "bytes that are not UTF-8";
    const std::vector<NameCase> cases = {
        {"plain.txt", "", ""},
        {"\xC3\xBCn\xC3\xAF \xE2\x82\xAC \xF0\x9F\x98\x80", "", ""},  // ünï € and an emoji
        {".hidden", "", ""},
        {"..", "a '..' component", "a '..' component"},
        {"...", "", ""},
        {"", "an empty name component", "an empty name component"},
        {"c:", "", "a colon"},
        {"Dpkg::Arch.3perl.gz", "", "a colon"},
        {"tab\there", "a control character", "a control character"},
        {std::string("\x01"), "a control character", "a control character"},
        {"line\x1F", "a control character", "a control character"},
        {std::string("nul\0tail", 8), "a zero byte", "a zero byte"},
        {"del\x7F", "", ""},
        {"back\\slash", "a backslash inside a file name", "a backslash inside a file name"},
        {"\xFF", bad_utf8, bad_utf8},
        {"\xC0\xAF", bad_utf8, bad_utf8},      // overlong '/'
        {"\xED\xA0\x80", bad_utf8, bad_utf8},  // surrogate
        {"\xF4\x90\x80\x80", bad_utf8, bad_utf8},
        {"cut\xE2\x82", bad_utf8, bad_utf8},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(Printable(c.component));
        EXPECT_EQ(ComponentError(c.component, NAME_STYLE_POSIX), c.linux_error);
        EXPECT_EQ(ComponentError(c.component, NAME_STYLE_WINDOWS), c.windows_error);
    }
}

TEST(WindowsComponentWarning, NamesWhatWindowsCannotHold) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"readme.txt", ""},
        {"con", "a reserved device name"},
        {"CON.txt", "a reserved device name"},
        {"Nul .tar.gz", "a reserved device name"},
        {"com1", "a reserved device name"},
        {"LPT9.log", "a reserved device name"},
        {"COM\xC2\xB9", "a reserved device name"},
        {"CONOUT$", "a reserved device name"},
        {"com10", ""},
        {"console", ""},
        {"xcon", ""},
        {"a<b", "the character '<'"},
        {"a>b", "the character '>'"},
        {"say \"hi\"", "the character '\"'"},
        {"a|b", "the character '|'"},
        {"why?", "the character '?'"},
        {"*.c", "the character '*'"},
        {"bell\a", "a control character"},
        {"trailing.", "a trailing dot"},
        {"trailing ", "a trailing space"},
        {" leading", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(WindowsComponentWarning(c.first), c.second);
    }
}

TEST(FoldCase, MakesNamesEqualButForCaseEqual) {
    EXPECT_EQ(FoldCase("Dir\\ReadMe.TXT"), FoldCase("dir\\README.txt"));
    EXPECT_EQ(FoldCase("\xC3\x84pfel"), FoldCase("\xC3\xA4PFEL"));  // Äpfel
    EXPECT_EQ(FoldCase("\xC5\x81\xC3\xB3"
                       "d\xC5\xBA"),
              FoldCase("\xC5\x82\xC3\x93"
                       "D\xC5\xB9"));                                       // Łódź
    EXPECT_EQ(FoldCase("\xCE\xA3\xCE\xB9"), FoldCase("\xCF\x83\xCE\x99"));  // Σι
    EXPECT_EQ(FoldCase("\xD0\x81\xD0\x96"), FoldCase("\xD1\x91\xD0\xB6"));  // ЁЖ
    EXPECT_NE(FoldCase("a"), FoldCase("b"));
    EXPECT_NE(FoldCase("\xC3\x9F"), FoldCase("ss"));
    EXPECT_EQ(FoldCase("\xFF\xC3"), "\xFF\xC3");
}

TEST(Printable, EscapesWhatWouldUpsetATerminal) {
    EXPECT_EQ(Printable("plain \xC3\xBC"), "plain \xC3\xBC");
    EXPECT_EQ(Printable("a\nb\x1B[2J\\\xFF"), "a\\x0Ab\\x1B[2J\\\\\\xFF");
    // C1 controls, direction marks and line separators, every byte of them.
    EXPECT_EQ(Printable("a\xC2\x9B"
                        "b\xE2\x80\xAE"
                        "c\xE2\x80\xA8"),
              "a\\xC2\\x9Bb\\xE2\\x80\\xAEc\\xE2\\x80\\xA8");
}

}  // namespace
}  // namespace tinysfx
