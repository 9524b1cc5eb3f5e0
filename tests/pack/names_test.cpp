// Which names mksfx takes, refuses or warns about.
#include "pack/input/names.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Names Windows takes as one (NTFS upper-cases both to compare them, and
// Unicode's case folding makes the same letters one), in every alphabet;
// names that differ otherwise stay apart.
TEST(FoldCase, NamesThatDifferOnlyInCaseAreOne) {
    struct Case {
        const char* a;
        const char* b;
        bool one;
    };
    const Case cases[] = {
        {"Dir\\ReadMe.TXT", "dir\\README.txt", true},
        {"\xC3\x84pfel", "\xC3\xA4PFEL", true},  // Latin-1: Ä ä
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "\xC5\x82\xC3\x93"
         "D\xC5\xB9",
         true},                                          // Latin Extended-A: Łódź
        {"\xC7\x84", "\xC7\x86", true},                  // Latin Extended-B: Ǆ ǆ
        {"\xC7\x85", "\xC7\x86", true},                  // and its titlecase ǅ
        {"\xE1\xBA\xA0", "\xE1\xBA\xA1", true},          // Latin Extended Additional: Ạ ạ
        {"\xEA\x9E\x8B", "\xEA\x9E\x8C", true},          // Latin Extended-D: Ꞌ ꞌ
        {"\xCE\xA3\xCE\xB9", "\xCF\x83\xCE\x99", true},  // Greek: Σι σΙ
        {"\xCF\x82", "\xCE\xA3", true},                  // final sigma ς Σ
        {"\xE1\xBC\x88", "\xE1\xBC\x80", true},          // Greek Extended: Ἀ ἀ
        {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", true},  // Cyrillic: Ёж
        {"\xD4\xB1\xD5\x8A", "\xD5\xA1\xD5\xBA", true},  // Armenian: Ապ ապ
        {"\xE1\x82\xA0", "\xE2\xB4\x80", true},          // Georgian: Ⴀ ⴀ
        {"\xE1\x8E\xA0", "\xEA\xAD\xB0", true},          // Cherokee: Ꭰ ꭰ
        {"\xE2\xB0\x80", "\xE2\xB0\xB0", true},          // Glagolitic: Ⰰ ⰰ
        {"\xE2\xB2\x80", "\xE2\xB2\x81", true},          // Coptic: Ⲁ ⲁ
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82", true},  // fullwidth: ＡＢ ａｂ
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},                  // Deseret: 𐐀 𐐨
        {"\xE2\x85\xA0", "\xE2\x85\xB0", true},                          // Roman numerals: Ⅰ ⅰ
        {"\xE2\x92\xB6", "\xE2\x93\x90", true},                          // circled letters: Ⓐ ⓐ
        {"\xC4\xB1", "I", true},             // dotless ı: NTFS upper-cases it to I
        {"\xC5\xBF", "S", true},             // long s
        {"\xE2\x84\xAA", "k", true},         // Kelvin sign
        {"\xE1\xBA\x9E", "\xC3\x9F", true},  // capital sharp s ẞ ß
        {"a", "b", false},
        {"\xC3\x9F", "ss", false},         // ß is no two letters
        {"\xC4\xB0", "i", false},          // İ: neither rule makes it i
        {"e\xCC\x81", "\xC3\xA9", false},  // NTFS does not normalize
        {"\xFF\xC3", "\xFF\xC3", true},    // not UTF-8: bytes as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.one);
    }
    EXPECT_EQ(FoldCase("\xFF\xC3"), "\xFF\xC3");
}

// The setup command's words: blanks split, quotes group (the other kind
// inside is kept), a backslash is always itself.
TEST(SplitCommand, SplitsAtBlanksGroupsByQuotesAndKeepsBackslashes) {
    struct Case {
        std::string line;
        std::vector<std::string> words;  // empty: refused, with
        std::string why;
    };
    const std::vector<Case> cases = {
        {"setup.sh", {"setup.sh"}, ""},
        {"  setup.sh \t a\n b\r\n", {"setup.sh", "a", "b"}, ""},
        {"setup.bat /dir=C:\\Apps\\X", {"setup.bat", "/dir=C:\\Apps\\X"}, ""},
        {"x C:\\ \\\\server\\share\\ a\\", {"x", "C:\\", "\\\\server\\share\\", "a\\"}, ""},
        {"x 'a b' \"c d\"", {"x", "a b", "c d"}, ""},
        {"x \"it's\" 'say \"hi\"'", {"x", "it's", "say \"hi\""}, ""},
        {"x 'C:\\My Apps\\' \"C:\\Program Files\\\"",
         {"x", "C:\\My Apps\\", "C:\\Program Files\\"},
         ""},
        // Quoted and unquoted parts next to each other make one word.
        {"x a'b c'd \"e\"'f'", {"x", "ab cd", "ef"}, ""},
        {"x \\'a b'", {"x", "\\a b"}, ""},
        {"x \\\"a", {}, "a double quote is not closed"},
        {"x 'it\\'s'", {}, "a single quote is not closed"},
        {"", {}, "no program to run"},
        {" \t\n", {}, "no program to run"},
        {"x ''", {}, "an empty word ('' or \"\"), which a setup command cannot be given"},
        {"\"\" x", {}, "an empty word ('' or \"\"), which a setup command cannot be given"},
        {"x 'a\tb'",
         {},
         "the word a\\x09b holds a control character, a line separator, a direction control or "
         "an invisible format character"},
        {"x 'a\xE2\x80\xAE'",
         {},
         "the word a\\xE2\\x80\\xAE holds a control character, a line separator, a direction "
         "control or an invisible format character"},
        {"x \xFF", {}, "the word \\xFF is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.line));
        std::vector<std::string> words;
        std::string why;
        EXPECT_EQ(SplitCommand(c.line, &words, &why), c.why.empty());
        if (c.why.empty()) {
            EXPECT_EQ(words, c.words);
        }
        EXPECT_EQ(why, c.why);
    }
}

// What --list shows is a line --run takes again, giving the same words.
TEST(JoinCommand, QuotesBackByTheSameRule) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"setup.sh", "--user"}, "setup.sh --user"},
        {{"setup.bat", "/dir=C:\\Apps\\X", "\\\\srv\\share\\"},
         "setup.bat /dir=C:\\Apps\\X \\\\srv\\share\\"},
        {{"x", "a b", "C:\\Program Files\\"}, "x 'a b' 'C:\\Program Files\\'"},
        {{"x", "it's", "say \"hi\""}, "x \"it's\" 'say \"hi\"'"},
        {{"x", "it's \"x\""}, "x it\"'\"'s \"x\"'"},
        {{"x", "''a\"b'"}, "x \"''\"'a\"b'\"'\""},
        {{"x", "a\tb", "\xC3\xBC"}, "x 'a\tb' \xC3\xBC"},
        {{"x", "a\x01"}, "x 'a\x01'"},  // any control character, as a blank is
        {{"x", ""}, "x ''"},
    };
    for (const auto& [words, line] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(JoinCommand(words), line);
        std::vector<std::string> back;
        std::string why;
        // Words --run refuses are quoted all the same.
        if (std::any_of(words.begin(), words.end(), [](const std::string& word) {
                return word.empty() || !ShowsOnTerminal(word);
            }))
            continue;
        ASSERT_TRUE(SplitCommand(line, &back, &why)) << why;
        EXPECT_EQ(back, words);
    }
}

// --dest: a relative name, an absolute path, or one variable at the start,
// each by the target's own syntax; the rest checked as an entry name.
TEST(DestinationError, TakesEachSystemsFormsAndSaysWhyNot) {
    const std::string linux_syntax =
        "%NAME% is a Windows program's variable: a Linux program's is ~, $NAME or ${NAME}";
    const std::string linux_drive = "a Windows path: a Linux program's absolute paths begin with /";
    const std::string windows_home =
        "~ is a Linux program's home folder: a Windows program's is %USERPROFILE%";
    const std::string windows_dollar =
        "$NAME is a Linux program's variable: a Windows program's is %NAME%";
    const std::string windows_root =
        "a path from the root of whichever drive is current: give the drive";
    const std::string posix_second =
        "a second variable (only a ~, $NAME or ${NAME} at the start is expanded)";
    const std::string posix_middle =
        "a variable that is not at its start (only a ~, $NAME or ${NAME} at the start is expanded)";
    const std::string windows_middle =
        "a variable that is not at its start (only a %NAME% at the start is expanded)";
    const std::string drive_relative =
        "a drive without a separator after it (X:NAME is relative to that drive's current folder)";
    const std::vector<NameCase> cases = {
        // Relative names, as before.
        {"myapp", "", ""},
        {"my app/sub", "", ""},
        {"a\\b", "", ""},
        {".", "it names no folder", "it names no folder"},
        {"./", "it names no folder", "it names no folder"},
        {"../up", "a '..' component", "a '..' component"},
        {"a\x01", "a control character", "a control character"},
        {"c:x", "", drive_relative},
        {"", "it is empty", "it is empty"},
        {"\xFF", "it is not UTF-8", "it is not UTF-8"},
        // Absolute paths.
        {"/opt/myapp", "", windows_root},
        {"/", "no folder name after the root", windows_root},
        {"//opt", "a second separator after the root", "a network path without its share"},
        {"/opt/../etc", "a '..' component", windows_root},
        {"C:\\Apps\\X", linux_drive, ""},
        {"c:/apps/x", linux_drive, ""},
        {"C:\\", linux_drive, "no folder name after the drive"},
        {"C:\\\\x", linux_drive, "a second separator after the drive"},
        {"C:\\x:y", linux_drive, "a colon after the drive"},
        {"C:x\\y", "", drive_relative},
        {"\\x", linux_drive, windows_root},
        {"\\\\server\\share\\x", linux_drive, ""},
        {"//server/share/x", "a second separator after the root", ""},
        {"\\\\server\\share", linux_drive, "no folder name after the share"},
        {"\\\\server\\share\\\\x", linux_drive, "a second separator after the share"},
        {"\\\\server", linux_drive, "a network path without its share"},
        {"\\\\\\x", linux_drive, "a network path without its server"},
        {"\\\\s:v\\share\\x", linux_drive, "its server name holds a colon"},
        {"\\\\..\\share\\x", linux_drive, "its server name is '.' or '..'"},
        {"\\\\srv\\.\\x", linux_drive, "its share name is '.' or '..'"},
        {"\\\\srv\\sh\x01re\\x", linux_drive, "its share name holds a control character"},
        {"ab:c", "", "a colon (a drive or a stream)"},
        {"\\\\?\\C:\\x", linux_drive, "a device path (\\\\?\\ or \\\\.\\)"},
        {"\\\\.\\C:\\x", linux_drive, "a device path (\\\\?\\ or \\\\.\\)"},
        // One variable at the start.
        {"~/.local/share/myapp", "", windows_home},
        {"~\\x", "~ is not followed by '/'", windows_home},
        {"~", "no folder name after ~", windows_home},
        {"~user/x", "~NAME (another user's home folder) is not expanded; ~/ is the receiver's", ""},
        {"$HOME/x", "", windows_dollar},
        {"${XDG_DATA_HOME}/myapp", "", windows_dollar},
        {"$_A1/x", "", windows_dollar},
        {"$HOME", "no folder name after the variable $HOME", windows_dollar},
        {"$HOME/", "no folder name after the variable $HOME", windows_dollar},
        {"${HOME}x/y", "the variable ${HOME} is not followed by '/'", windows_dollar},
        {"$HOME-x/y", "the variable $HOME is not followed by '/'", windows_dollar},
        {"$1/x", "a '$' that opens no variable ($NAME or ${NAME}, then '/')", ""},
        {"${HOME/x", "a '$' that opens no variable ($NAME or ${NAME}, then '/')", ""},
        {"${}/x", "a '$' that opens no variable ($NAME or ${NAME}, then '/')", ""},
        {"$HOME/../x", "a '..' component", windows_dollar},
        {"$HOME//x", "a second separator after the variable $HOME", windows_dollar},
        {"%LOCALAPPDATA%\\MyApp", linux_syntax, ""},
        {"%ProgramFiles(x86)%\\My App", linux_syntax, ""},
        {"%USERPROFILE%/x", linux_syntax, ""},
        {"%A%", linux_syntax, "no folder name after the variable %A%"},
        {"%A%x", linux_syntax, "the variable %A% is not followed by a separator"},
        {"%A\\x", "", "a '%' that opens no variable (%NAME%, then a separator)"},
        {"%%\\x", "", "a '%' that opens no variable (%NAME%, then a separator)"},
        {"%My Apps%\\x", "", "a '%' that opens no variable (%NAME%, then a separator)"},
        {"%A%\\x:y", linux_syntax, "a colon after the variable %A%"},
        // Never more than one, never in the middle.
        {"$HOME/$USER", posix_second, windows_dollar},
        {"~/${APP}", posix_second, windows_home},
        {"apps/$USER", posix_middle, ""},
        {"/opt/${APP}/x", posix_middle, windows_root},
        {"%A%\\%B%", linux_syntax, "a second variable (only a %NAME% at the start is expanded)"},
        {"C:\\x\\%APPDATA%", linux_drive, windows_middle},
        {"x\\%APPDATA%\\y", "", windows_middle},
        // A '$' or '%' that opens no variable is a character of the name.
        {"x\\50%", "", ""},
        {"/opt/a$", "", windows_root},
        {"~/100%/x", "", windows_home},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(Printable(c.component));
        EXPECT_EQ(DestinationError(c.component, NAME_STYLE_POSIX), c.linux_error);
        EXPECT_EQ(DestinationError(c.component, NAME_STYLE_WINDOWS), c.windows_error);
    }
}

TEST(Printable, EscapesWhatWouldUpsetATerminal) {
    EXPECT_EQ(Printable("plain \xC3\xBC"), "plain \xC3\xBC");
    EXPECT_EQ(Printable("a\nb\x1B[2J\\\xFF"), "a\\x0Ab\\x1B[2J\\\\\\xFF");
    // C1 controls, direction marks and line separators, every byte of them.
    EXPECT_EQ(Printable("a\xC2\x9B"
                        "b\xE2\x80\xAE"
                        "c\xE2\x80\xA8"),
              "a\\xC2\\x9Bb\\xE2\\x80\\xAEc\\xE2\\x80\\xA8");
    // Shown keeps a backslash as written.
    EXPECT_EQ(Shown("C:\\Apps\\X \x1B"), "C:\\Apps\\X \\x1B");
}

}  // namespace
}  // namespace tinysfx
