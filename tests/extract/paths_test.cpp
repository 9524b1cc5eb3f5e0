// Destination paths: the Windows rules (prefix, UNC, drive roots) are run on
// any host through the templates the build instantiates.
#include "extract/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const PathRules<char> kWindows = {"\\\\?\\", 4, '\\', ':', "UNC\\", 4};

// Builds the extended path of `full` (what the system's full-path call
// gives) and the destination base, and records the chain's attempts.
struct Destination {
    std::string base;
    std::vector<std::string> attempts;
    bool destination_ok = false;
};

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
            d.attempts.push_back(p);
            for (auto& f : failing)
                if (f == p) return false;
            return true;
        });
    EXPECT_EQ(std::string(buffer.data()), d.base) << "the chain must restore the path";
    return d;
}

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

TEST(WindowsDestination, UncChainAttemptsEveryLevel) {
    Destination d = PrepareWindows("\\\\srv\\share\\dir", {"\\\\?", "\\\\?\\UNC", "\\\\?\\UNC\\srv",
                                                           "\\\\?\\UNC\\srv\\share"});
    EXPECT_EQ(d.base.size(), 22u);
    EXPECT_EQ(d.attempts,
              (std::vector<std::string>{"\\\\?", "\\\\?\\UNC", "\\\\?\\UNC\\srv",
                                        "\\\\?\\UNC\\srv\\share", "\\\\?\\UNC\\srv\\share\\dir"}));
    EXPECT_TRUE(d.destination_ok) << "only the destination's own attempt counts";
}

TEST(WindowsDestination, UncPathTooLongForTheRoomGivesNoBase) {
    std::string full = "\\\\srv\\" + std::string(PATH_HALF_UNITS - 4 - 8, 'x');
    EXPECT_EQ(PrepareWindows(full).base, "");
}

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

}  // namespace
