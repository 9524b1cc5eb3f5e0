// The packer's output file: whole or not at all, and exactly the listed
// size of each file copied into it.
#include "pack/write/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "pack/pack.h"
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

namespace tinysfx {
namespace {

// What was listed is what gets packed, or the run fails naming the file:
// a file swapped since for a link of the same size to one outside, or for a
// FIFO (whose open would wait for a writer), is not read.
TEST(PackCollected, ReadsOnlyTheFilesThatWereListed) {
    const std::string dir = MakeTempDir("swap");
    struct Swap {
        const char* what;
        std::function<void(const std::string&)> swap;
    };
    const Swap swaps[] = {
        {"a link to a file outside",
         [&](const std::string& path) {
             WriteFileBytes(dir + "/secret", "SECRET");
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(symlink((dir + "/secret").c_str(), path.c_str()), 0);
         }},
        {"a FIFO",
         [](const std::string& path) {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
         }},
    };
    for (const Swap& s : swaps) {
        SCOPED_TRACE(s.what);
        WriteFileBytes(dir + "/tree/file", "listed");
        Options options;
        options.output = dir + "/out.tsa";
        options.inputs = {{dir, "tree"}};
        options.quiet = true;
        Collection collection = CollectEntries(options.inputs, CollectOptions{});
        ASSERT_FALSE(collection.failed);
        s.swap(dir + "/tree/file");
        testing::internal::CaptureStderr();
        EXPECT_EQ(PackCollected(options, Stub{}, collection), 2);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(dir + "/tree/file: changed while it was packed"), std::string::npos)
            << said;
        EXPECT_FALSE(PathExists(options.output));
        RemoveTree(dir + "/tree");
    }
    RemoveTree(dir);
}

// Every file that cannot be read or changed after it was listed is named in
// the one run, stored or compressed; then nothing is written.
TEST(PackCollected, NamesEveryFileThatChangedOrCannotBeRead) {
    const std::string dir = MakeTempDir("changed");
    for (const bool store : {true, false}) {
        SCOPED_TRACE(store ? "stored" : "compressed");
        for (const char* name : {"a", "b", "c", "d"})
            WriteFileBytes(dir + "/tree/" + name, std::string("listed ") + name);
        Options options;
        options.output = dir + "/out.tsa";
        options.inputs = {{dir, "tree"}};
        options.quiet = true;
        options.store = store;
        Collection collection = CollectEntries(options.inputs, CollectOptions{});
        ASSERT_FALSE(collection.failed);
        ASSERT_EQ(unlink((dir + "/tree/a").c_str()), 0);
        ASSERT_EQ(unlink((dir + "/tree/c").c_str()), 0);
        ASSERT_EQ(mkfifo((dir + "/tree/c").c_str(), 0644), 0);
        WriteFileBytes(dir + "/tree/d", "longer than listed");
        testing::internal::CaptureStderr();
        EXPECT_EQ(PackCollected(options, Stub{}, collection), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "mksfx: " + dir + "/tree/a: cannot be read: No such file or directory\n" +
                      "mksfx: " + dir +
                      "/tree/c: changed while it was packed (it is not the file that was "
                      "listed)\n" +
                      "mksfx: " + dir +
                      "/tree/d: changed while it was packed (its size is not what it was when "
                      "listed)\n" +
                      "mksfx: " + dir + "/out.tsa not written\n");
        EXPECT_FALSE(PathExists(options.output));
        RemoveTree(dir + "/tree");
    }
    RemoveTree(dir);
}

}  // namespace
}  // namespace tinysfx
