// The packer's output file: whole or not at all, and exactly the listed
// size of each file copied into it.
#include "pack/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/process.h"

namespace tinysfx {
namespace {

// A file's data goes into the output only when the file holds exactly the
// size it was listed with.
TEST(OutputFile, CopiesExactlyTheListedSize) {
    struct Case {
        std::string content;
        uint64_t listed;
        CopyResult result;
    };
    const std::string ten = "0123456789";
    const Case cases[] = {
        {ten, 10, CopyResult::kOk},  {"", 0, CopyResult::kOk},       {ten, 9, CopyResult::kGrew},
        {"x", 0, CopyResult::kGrew}, {ten, 11, CopyResult::kShrank}, {"", 1, CopyResult::kShrank},
    };
    std::string dir = MakeTempDir("pack");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content + " listed as " + std::to_string(c.listed));
        WriteFileBytes(dir + "/in", c.content);
        int fd = open((dir + "/in").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        OutputFile out;
        ASSERT_TRUE(out.Open(dir + "/out"));
        ASSERT_TRUE(out.Write("<", 1));
        EXPECT_EQ(out.CopyFrom(fd, c.listed, [](uint64_t) {}), c.result);
        close(fd);
        if (c.result == CopyResult::kOk) {
            ASSERT_TRUE(out.Commit(0644));
            EXPECT_EQ(ReadFileBytes(dir + "/out"), "<" + c.content);
        }
    }
    RemoveTree(dir);
}

}  // namespace
}  // namespace tinysfx
