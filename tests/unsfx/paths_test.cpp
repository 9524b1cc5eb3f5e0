// Destination paths: the Windows rules (prefix, UNC, drive roots) are run on
// any host through the templates the build instantiates; the POSIX layer's
// own normalisation is tested directly.
#include "extract/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_syscalls.h"

namespace {

// The rules are fed in as narrow characters, so the Windows branch runs on any host. Each 4 is the
// length of the string before it, without its terminator, and must change with that string.
const PathRules<char> kWindows = {"\\\\?\\", 4, '\\', ':', "UNC\\", 4};

// Builds the extended path of `full` (what the system's full-path call
// gives) and the destination base, and records the chain's attempts.
struct Destination {
    // Empty when no extended path could be built; otherwise it ends in exactly one added or
    // existing separator.
    std::string base;
    std::vector<std::string> attempts;
    // The chain's own result, which also stays false when there was no base to create.
    bool destination_ok = false;
};

// The first lambda stands in for the system's full-path call: it returns the length without the
// terminator, or 0 when text and terminator do not fit. Paths in `failing` must match an attempt
// exactly, so they carry no trailing separator.
Destination PrepareWindows(const std::string& full, const std::vector<std::string>& failing = {}) {
    std::vector<char> buffer(PATH_BUFFER_UNITS);
    size_t length = BuildExtendedPathWith(
        kWindows,
        [&](char* out, size_t room) {
            if (full.size() >= room) return size_t{0};
            full.copy(out, full.size());
            out[full.size()] = 0;
            return full.size();
        },
        buffer.data(), PATH_HALF_UNITS);
    Destination d;
    if (length == 0) return d;
    if (buffer[length - 1] != '\\') {
        buffer[length++] = '\\';
        buffer[length] = 0;
    }
    d.base.assign(buffer.data(), length);
    d.destination_ok =
        CreateDirectoryChainWith(kWindows, buffer.data(), length, [&](const char* p) {
            // Recorded before the verdict, so failed attempts appear in the list too.
            d.attempts.push_back(p);
            for (auto& f : failing)
                if (f == p) return false;
            return true;
        });
    // Attempts are prefixes of this one buffer. A terminator left at a cut would end this string
    // early and make it differ from the base.
    EXPECT_EQ(std::string(buffer.data()), d.base) << "the chain must restore the path";
    return d;
}

// The prefix's 4 characters, the path's 15 and the added separator make 20. The prefix's own last
// separator yields the attempt `\\?`, while the bare drive `\\?\C:` is skipped.
TEST(WindowsDestination, WorkedExample) {
    Destination d = PrepareWindows("C:\\work\\out\\sub");
    EXPECT_EQ(d.base, "\\\\?\\C:\\work\\out\\sub\\");
    EXPECT_EQ(d.base.size(), 20u);
    EXPECT_EQ(d.attempts,
              (std::vector<std::string>{"\\\\?", "\\\\?\\C:\\work", "\\\\?\\C:\\work\\out",
                                        "\\\\?\\C:\\work\\out\\sub"}));
    EXPECT_TRUE(d.destination_ok);
}

// Every form of a destination comes out in the one form Windows does not
// parse further, so '/' and '..' in entry names can never climb out.
TEST(WindowsDestination, EveryFormGetsThePrefixForm) {
    // `\\srv\share\dir` trades its two leading backslashes for `\\?\UNC\`, whereas `\\.\` is
    // swapped for the prefix of the same length.
    const std::pair<const char*, const char*> cases[] = {
        // what the full-path call gives -> the base
        {"C:\\w\\dest", "\\\\?\\C:\\w\\dest\\"},
        {"\\\\?\\C:\\x\\", "\\\\?\\C:\\x\\"},                      // carries the prefix already
        {"\\\\.\\Z:\\tmp\\w\\dest", "\\\\?\\Z:\\tmp\\w\\dest\\"},  // \\.\\ and //./
        {"\\\\srv\\share\\dir", "\\\\?\\UNC\\srv\\share\\dir\\"},
        {"\\\\?\\UNC\\srv\\share", "\\\\?\\UNC\\srv\\share\\"},
        {"\\\\.\\UNC\\srv\\share", "\\\\?\\UNC\\srv\\share\\"},
    };
    for (auto& [full, base] : cases) EXPECT_EQ(PrepareWindows(full).base, base) << full;
}

// Every level above the destination is made to fail, as a server or share name would, yet the
// chain must go on to the last one.
TEST(WindowsDestination, UncChainAttemptsEveryLevel) {
    Destination d = PrepareWindows("\\\\srv\\share\\dir", {"\\\\?", "\\\\?\\UNC", "\\\\?\\UNC\\srv",
                                                           "\\\\?\\UNC\\srv\\share"});
    EXPECT_EQ(d.base.size(), 22u);
    EXPECT_EQ(d.attempts,
              (std::vector<std::string>{"\\\\?", "\\\\?\\UNC", "\\\\?\\UNC\\srv",
                                        "\\\\?\\UNC\\srv\\share", "\\\\?\\UNC\\srv\\share\\dir"}));
    EXPECT_TRUE(d.destination_ok) << "only the destination's own attempt counts";
}

// The name has PATH_HALF_UNITS - 6 characters. Turning `\\` into `\\?\UNC\` adds 6, which fills
// the room and leaves none for the terminator.
TEST(WindowsDestination, UncPathTooLongForTheRoomGivesNoBase) {
    std::string full = "\\\\srv\\" + std::string(PATH_HALF_UNITS - 4 - 8, 'x');
    EXPECT_EQ(PrepareWindows(full).base, "");
}

// The one attempt is made to fail, so success here cannot come from a directory having been
// created.
TEST(WindowsDestination, DriveRootGetsNoSecondSeparator) {
    Destination d = PrepareWindows("C:\\", {"\\\\?"});
    EXPECT_EQ(d.base, "\\\\?\\C:\\");
    EXPECT_EQ(d.base.size(), 7u);
    EXPECT_EQ(d.attempts, std::vector<std::string>{"\\\\?"});
    EXPECT_TRUE(d.destination_ok) << "a root is never attempted and always stands";
}

TEST(WindowsDestination, FailureOfTheDestinationItselfIsReported) {
    Destination d = PrepareWindows("C:\\a\\b", {"\\\\?\\C:\\a\\b"});
    EXPECT_FALSE(d.destination_ok);
}

TEST(WindowsDestination, NoFullPathMeansNoBase) {
    EXPECT_EQ(PrepareWindows(std::string(PATH_HALF_UNITS, 'x')).base, "");
}

// Normalisation works in place and leaves the string's own size stale, hence the comparison
// through c_str() and the returned length. Only a whole component of one or two dots is special,
// and `..` at the root stays there.
TEST(PosixPaths, LexicalNormalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/a/b", "/a/b"},
        {"//a///b//", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/b/../../..", "/"},
        {"/../x", "/x"},
        {"/a/..b/c..", "/a/..b/c.."},
        {"/a/.../b", "/a/.../b"},
    };
    for (auto& [in, want] : cases) {
        std::string s = in;
        size_t n = NormalizeAbsolutePath(s.data());
        EXPECT_EQ(std::string(s.c_str()), want) << in;
        EXPECT_EQ(n, std::string(want).size()) << in;
    }
}

TEST(PosixPaths, FullPathJoinsTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    std::string here = cwd;
    char out[8192];
    ASSERT_GT(FullPathName("x/./y/", out, sizeof out), 0u);
    // When the tests run in the root, joining with another slash would give `//x/y`.
    EXPECT_EQ(std::string(out), here == "/" ? "/x/y" : here + "/x/y");
    ASSERT_GT(FullPathName(".", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), here);
    ASSERT_GT(FullPathName("/abs//p/..", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), "/abs");
    EXPECT_EQ(FullPathName("", out, sizeof out), 0u) << "no full path for an empty word";
    // Seven characters and a terminator need 8, and 5 are offered.
    EXPECT_EQ(FullPathName("/abcdef", out, 5), 0u) << "too long for the room";
}

TEST(PosixPaths, EntryNamesTakeSlashes) {
    char out[16];
    EXPECT_TRUE(DecodeEntryName("a\\b\\c", out, sizeof out));
    EXPECT_STREQ(out, "a/b/c");
    // Fifteen characters and the terminator fill the 16 exactly; one more character must be
    // refused, not truncated.
    EXPECT_TRUE(DecodeEntryName("0123456789abcde", out, 16));
    EXPECT_FALSE(DecodeEntryName("0123456789abcdef", out, 16)) << "no room for the terminator";
}

}  // namespace
