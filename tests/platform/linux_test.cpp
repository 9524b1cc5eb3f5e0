// The Linux layer's own path handling (lexical normalisation, full paths,
// entry names), its judgement of who may change a folder, and its temporary
// folder, with the system calls the tests put in.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_syscalls.h"
#include "platform/platform.h"
#include "support/process.h"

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

// ---- the system calls the tests put in, and what they serve -------------

namespace {

// /etc/passwd and /etc/group as a row gives them, read in pieces of
// `piece` bytes; the receiver is user 1000. Any other file is the real one.
const char kMissing[] = "<missing>";
struct Tables {
    std::string passwd, group;
    size_t piece = 1 << 20;
    std::map<int, std::pair<const std::string*, size_t>> open;  // fd -> file, position
    int next = 900;
} tables;

long TableOpen(int dir, const char* path, int flags, unsigned mode) {
    const std::string* file = strcmp(path, "/etc/passwd") == 0  ? &tables.passwd
                              : strcmp(path, "/etc/group") == 0 ? &tables.group
                                                                : nullptr;
    if (!file) return REAL_SYSTEM_CALLS.open_fn(dir, path, flags, mode);
    if (*file == kMissing) return -ENOENT;
    tables.open[tables.next] = {file, 0};
    return tables.next++;
}

long TableRead(int fd, void* buffer, size_t count) {
    auto it = tables.open.find(fd);
    if (it == tables.open.end()) return REAL_SYSTEM_CALLS.read_fn(fd, buffer, count);
    auto& [file, at] = it->second;
    const size_t n = std::min({count, tables.piece, file->size() - at});
    file->copy(static_cast<char*>(buffer), n, at);
    at += n;
    return static_cast<long>(n);
}

long TableClose(int fd) { return tables.open.erase(fd) ? 0 : REAL_SYSTEM_CALLS.close_fn(fd); }

long Receiver() { return 1000; }

void ServeTables(const std::string& passwd, const std::string& group, size_t piece = 1 << 20) {
    tables = Tables();
    tables.passwd = passwd;
    tables.group = group;
    tables.piece = piece;
    SystemCalls = REAL_SYSTEM_CALLS;
    SystemCalls.open_fn = TableOpen;
    SystemCalls.read_fn = TableRead;
    SystemCalls.close_fn = TableClose;
    SystemCalls.geteuid_fn = Receiver;
}

const std::string kAlice =
    "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000:Alice,,,:/home/a:/bin/sh\n";

// A group-writable folder or file is private only in a group that holds
// the receiver and nobody else, as /etc/passwd and /etc/group tell.
TEST(LinuxGroups, OnlyAGroupOfTheReceiversAloneIsPrivate) {
    const std::string elsewhere_alice = "alice:x:1000:100::/home/a:/bin/sh\n";
    const std::string padding(3 << 20, '#');
    const struct {
        const char* name;
        std::string passwd, group;
        bool alone;
    } rows[] = {
        {"its own, no member listed", kAlice, "root:x:0:\nalice:x:1000:\n", true},
        {"its own, listing the receiver", kAlice, "alice:x:1000:alice\n", true},
        {"another group's line first", kAlice, "bob:x:1001:bob\nalice:x:1000:\n", true},
        {"the receiver only listed", elsewhere_alice, "staff:x:1000:alice\n", true},
        {"no line end at the end", kAlice, "alice:x:1000:", true},
        {"listing another too", kAlice, "alice:x:1000:alice,bob\n", false},
        {"another's primary group", kAlice + "bob:x:1001:1000::/:/bin/sh\n", "alice:x:1000:\n",
         false},
        {"a member whose name begins as the receiver's", kAlice, "alice:x:1000:alicex\n", false},
        {"a member the receiver's name begins with", kAlice, "alice:x:1000:alic\n", false},
        {"nobody in it (as setgid programs' groups)", elsewhere_alice, "crontab:x:1000:\n", false},
        {"not in /etc/group", kAlice, "other:x:5:\n", false},
        {"an id that is no number", kAlice, "alice:x:1000x:\n", false},
        {"the receiver not in /etc/passwd", "bob:x:1001:1000::/:/bin/sh\n", "alice:x:1000:\n",
         false},
        {"users from elsewhere (NIS)", kAlice + "+::::::\n", "alice:x:1000:\n", false},
        {"groups from elsewhere", kAlice, "alice:x:1000:\n+:::\n", false},
        {"no /etc/group", kAlice, kMissing, false},
        {"no /etc/passwd", kMissing, "alice:x:1000:\n", false},
        {"larger than is read", kAlice, "alice:x:1000:\n" + padding + "\nbob:x:1000:bob\n", false},
    };
    for (const auto& row : rows) {
        for (size_t piece : {size_t{1} << 20, size_t{7}, size_t{1}}) {
            if (piece == 1 && row.group.size() > 4096) continue;
            SCOPED_TRACE(std::string(row.name) + ", read in pieces of " + std::to_string(piece));
            ServeTables(row.passwd, row.group, piece);
            EXPECT_EQ(GroupIsTheReceiversAlone(1000), row.alone);
            EXPECT_TRUE(tables.open.empty()) << "a file was left open";
            SystemCalls = REAL_SYSTEM_CALLS;
        }
    }
}

// ---- the temporary folder -----------------------------------------------

// The folder TMPDIR names, as the layer sees it: its mode, owner and group
// as the row gives them (so that the tests need not be root).
struct Seen {
    unsigned long ino = 0;
    unsigned mode = 0, uid = 0, gid = 0;
    bool fails = false;  // a folder the layer cannot look at
} seen;

long SeenStat(int dir, const char* path, KernelStat* st, int flags) {
    const long result = REAL_SYSTEM_CALLS.stat_fn(dir, path, st, flags);
    if (result == 0 && st->ino == seen.ino && seen.fails) return -EACCES;
    if (result == 0 && st->ino == seen.ino) {
        st->mode = (st->mode & ~07777u) | seen.mode;
        st->uid = seen.uid;
        st->gid = seen.gid;
    }
    return result;
}

// A temporary folder is made only in a folder where nobody else may rename
// or remove it: the receiver's or root's, that others may write to only
// under the sticky bit, or its group only where that is the receiver's
// alone. Elsewhere none is made (ERROR_NOT_PRIVATE, and `out` names the
// folder); one that is made is the receiver's alone, and goes whole.
TEST(LinuxTemporaryFolder, MadeOnlyWhereNobodyElseCanChangeIt) {
    const struct {
        const char* name;
        unsigned mode, uid, gid;
        bool made;
        bool unseen = false;
    } rows[] = {
        {"the receiver's", 0700, 1000, 1000, true},
        {"the receiver's, others may write", 0777, 1000, 1000, false},
        {"the receiver's, others may write under the sticky bit", 01777, 1000, 1000, true},
        {"root's, as /tmp", 01777, 0, 0, true},
        {"another user's", 0755, 1001, 1001, false},
        {"another user's, under the sticky bit", 01777, 1001, 1001, false},
        {"its group the receiver's alone", 0770, 1000, 1000, true},
        {"its group shared", 0770, 1000, 50, false},
        {"one that cannot be looked at", 0700, 1000, 1000, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = MakeTempDir("tmpdir");
        struct stat st;
        ASSERT_EQ(stat(base.c_str(), &st), 0);
        seen = {st.st_ino, row.mode, row.uid, row.gid, row.unseen};
        ServeTables(kAlice, "alice:x:1000:\nstaff:x:50:alice,bob\n");
        SystemCalls.stat_fn = SeenStat;
        std::string tmpdir = "TMPDIR=" + base;
        char* environment[] = {tmpdir.data(), nullptr};
        static char out[PATH_UNITS_MAX];
        const size_t length = MakeTemporaryFolder("setup", environment, out, 32768);
        EXPECT_EQ(length != 0, row.made);
        if (row.made) {
            const std::vector<std::string> made = ListDir(base);
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(std::string(out, length), base + "/" + made[0]);
            EXPECT_EQ(made[0].rfind("setup.", 0), 0u) << made[0];
            ASSERT_EQ(stat(out, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            WriteFileBytes(std::string(out) + "/d/e/f", "x");
            EXPECT_TRUE(RemoveFolder(out, length));
        } else {
            EXPECT_EQ(LastSystemError(), row.unseen ? EACCES : ERROR_NOT_PRIVATE);
            EXPECT_STREQ(out, base.c_str());
        }
        SystemCalls = REAL_SYSTEM_CALLS;
        EXPECT_TRUE(ListDir(base).empty());
        RemoveTree(base);
    }
}

// What the removal meets is reached through the folders it opened, never by
// a path looked up again: a folder swapped for a link to another's while it
// is being emptied leads it nowhere else.
struct Swap {
    std::string folder, victim;
    bool done = false;
} swapped;

long SwapOpen(int dir, const char* path, int flags, unsigned mode) {
    const std::string p = path;
    if (!swapped.done && (p == "b" || (p.size() > 2 && p.compare(p.size() - 2, 2, "/b") == 0))) {
        swapped.done = true;
        EXPECT_EQ(rename((swapped.folder + "/a").c_str(), (swapped.folder + "/moved").c_str()), 0);
        EXPECT_EQ(symlink(swapped.victim.c_str(), (swapped.folder + "/a").c_str()), 0);
    }
    return REAL_SYSTEM_CALLS.open_fn(dir, path, flags, mode);
}

TEST(LinuxTemporaryFolder, RemovalNeverGoesThroughAFolderSwappedForALink) {
    const std::string base = MakeTempDir("swap");
    const std::string victim = MakeTempDir("victim");
    WriteFileBytes(victim + "/b/keep", "k");
    std::string tmpdir = "TMPDIR=" + base;
    char* environment[] = {tmpdir.data(), nullptr};
    static char out[PATH_UNITS_MAX];
    SystemCalls = REAL_SYSTEM_CALLS;
    const size_t length = MakeTemporaryFolder("setup", environment, out, 32768);
    ASSERT_NE(length, 0u);
    WriteFileBytes(std::string(out) + "/a/b/file", "x");
    swapped = {out, victim};
    SystemCalls.open_fn = SwapOpen;
    RemoveFolder(out, length);
    SystemCalls = REAL_SYSTEM_CALLS;
    EXPECT_TRUE(swapped.done) << "the removal never opened the folder b";
    EXPECT_EQ(ReadFileBytes(victim + "/b/keep"), "k");
    // What was the folder's own went, but for the link that stops the removal.
    EXPECT_FALSE(PathExists(std::string(out) + "/moved/b/file"));
    RemoveTree(base);
    RemoveTree(victim);
}

}  // namespace
