// The Linux layer's own path handling: lexical normalisation, full paths,
// entry names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"

namespace {

TEST(LinuxPaths, LexicalNormalisation) {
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

TEST(LinuxPaths, FullPathJoinsTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    std::string here = cwd;
    char out[8192];
    ASSERT_GT(FullPathName("x/./y/", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), here == "/" ? "/x/y" : here + "/x/y");
    ASSERT_GT(FullPathName(".", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), here);
    ASSERT_GT(FullPathName("/abs//p/..", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), "/abs");
    EXPECT_EQ(FullPathName("", out, sizeof out), 0u) << "no full path for an empty word";
    EXPECT_EQ(FullPathName("/abcdef", out, 5), 0u) << "too long for the room";
}

TEST(LinuxPaths, EntryNamesTakeSlashes) {
    char out[16];
    EXPECT_TRUE(DecodeEntryName("a\\b\\c", out, sizeof out));
    EXPECT_STREQ(out, "a/b/c");
    EXPECT_TRUE(DecodeEntryName("0123456789abcde", out, 16));
    EXPECT_FALSE(DecodeEntryName("0123456789abcdef", out, 16)) << "no room for the terminator";
}

}  // namespace
