// Turning command-line paths into entries, over real trees in scratch
// directories.
#include "pack/input/collect.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace tinysfx {
namespace {

class CollectTest : public ::testing::Test {
  protected:
    void SetUp() override { root_ = MakeTempDir("pack"); }
    void TearDown() override { RemoveTree(root_); }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    Collection Collect(const std::vector<std::string>& paths, CollectOptions options = {}) {
        std::vector<InputPath> inputs;
        for (const std::string& path : paths) inputs.push_back({root_, path});
        return CollectEntries(inputs, options);
    }

    // "D name" and "F name size", one per entry.
    static std::vector<std::string> Listing(const Collection& collection) {
        std::vector<std::string> lines;
        for (const PackEntry& entry : collection.entries) {
            std::string line = std::string(1, (char)entry.type) + " " + entry.name;
            if (entry.type == 'F') line += " " + std::to_string(entry.size);
            lines.push_back(line);
        }
        return lines;
    }

    // The messages of one level, joined by newlines.
    static std::string Messages(const Collection& collection, Diagnostic::Level level) {
        std::string text;
        for (const Diagnostic& message : collection.messages) {
            if (message.level == level) text += message.text + "\n";
        }
        return text;
    }

    std::string root_;
};

TEST_F(CollectTest, ListsDirectoriesBeforeTheirContentInByteOrder) {
    WriteFileBytes(Path("t/a/z.txt"), "zz");
    WriteFileBytes(Path("t/a/y/x.bin"), "xxx");
    WriteFileBytes(Path("t/B.txt"), "B");
    WriteFileBytes(Path("t/e"), "");
    MakeDirs(Path("t/b"));
    MakeDirs(Path("t/empty/inner"));
    WriteFileBytes(Path("t/\xC3\xA9t\xC3\xA9"), "summer");
    WriteFileBytes(Path("t/a-b"), "dash sorts before the backslash, after nothing");

    const std::vector<std::string> whole = {"D t",
                                            "F t\\B.txt 1",
                                            "D t\\a",
                                            "D t\\a\\y",
                                            "F t\\a\\y\\x.bin 3",
                                            "F t\\a\\z.txt 2",
                                            "F t\\a-b 46",
                                            "D t\\b",
                                            "F t\\e 0",
                                            "D t\\empty",
                                            "D t\\empty\\inner",
                                            "F t\\\xC3\xA9t\xC3\xA9 6"};
    Collection collection = Collect({"t"});
    EXPECT_FALSE(collection.failed);
    EXPECT_EQ(Listing(collection), whole);
    EXPECT_TRUE(collection.messages.empty());

    // A path deep inside brings the directories above it, once, and "."
    // names the content of the directory itself.
    collection = Collect({"./t//a/y/x.bin", "t/a/y", "t/."});
    EXPECT_EQ(Listing(collection),
              (std::vector<std::string>{"D t", "D t\\a", "D t\\a\\y", "F t\\a\\y\\x.bin 3",
                                        "F t\\B.txt 1", "F t\\a\\z.txt 2", "F t\\a-b 46", "D t\\b",
                                        "F t\\e 0", "D t\\empty", "D t\\empty\\inner",
                                        "F t\\\xC3\xA9t\xC3\xA9 6"}));

    std::vector<InputPath> inputs = {{Path("t/a"), "."}};
    EXPECT_EQ(Listing(CollectEntries(inputs, {})),
              (std::vector<std::string>{"D y", "F y\\x.bin 3", "F z.txt 2"}));
}

TEST_F(CollectTest, DropsALeadingSlashWithANoteAndRefusesDotDot) {
    WriteFileBytes(Path("d/f"), "f");
    std::vector<InputPath> inputs = {{"", Path("d/f")}};
    Collection collection = CollectEntries(inputs, {});
    EXPECT_FALSE(collection.failed);
    EXPECT_EQ(Messages(collection, Diagnostic::kNote), "removing leading '/' from entry names\n");
    std::string name = Path("d/f").substr(1);
    for (char& c : name) c = c == '/' ? '\\' : c;
    EXPECT_EQ(Listing(collection).back(), "F " + name + " 1");

    for (const char* path : {"..", "d/../d/f", "d/.."}) {
        SCOPED_TRACE(path);
        collection = Collect({path});
        EXPECT_TRUE(collection.failed);
        EXPECT_TRUE(collection.entries.empty());
        EXPECT_NE(Messages(collection, Diagnostic::kError).find("'..'"), std::string::npos);
    }
}

TEST_F(CollectTest, RefusesNamesUnsfxWouldRefuseOrNotUtf8) {
    struct Case {
        std::string name;
        bool linux_refused;
        bool windows_refused;
    };
    const std::vector<Case> cases = {
        {"back\\slash", true, true},
        {"c:colon", false, true},
        {"tab\tname", true, true},
        {"bad\xFF", true, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.name));
        const std::string dir = Path("case" + std::to_string(++round));
        WriteFileBytes(dir + "/ok", "fine");
        WriteFileBytes(dir + "/sub/" + c.name, "x");
        for (bool windows : {false, true}) {
            std::vector<InputPath> inputs = {{dir, "."}};
            CollectOptions options;
            options.windows_target = windows;
            Collection collection = CollectEntries(inputs, options);
            const bool refused = windows ? c.windows_refused : c.linux_refused;
            EXPECT_EQ(collection.failed, refused) << windows;
            const std::string errors = Messages(collection, Diagnostic::kError);
            if (refused) {
                EXPECT_NE(errors.find(Printable(dir + "/sub/" + c.name) + ": cannot be packed"),
                          std::string::npos)
                    << errors;
            } else {
                EXPECT_EQ(errors, "");
                EXPECT_EQ(Listing(collection).back(), "F sub\\" + c.name + " 1");
            }
        }
    }
    // The same names as given paths.
    WriteFileBytes(Path("x:y"), "");
    EXPECT_FALSE(Collect({"x:y"}).failed);
    CollectOptions windows;
    windows.windows_target = true;
    EXPECT_TRUE(Collect({"x:y"}, windows).failed);
}

TEST_F(CollectTest, MissingPathIsAnError) {
    Collection collection = Collect({"nothing/here"});
    EXPECT_TRUE(collection.failed);
    EXPECT_NE(Messages(collection, Diagnostic::kError).find("No such file"), std::string::npos);
}

TEST_F(CollectTest, FollowsLinksAndSkipsLoopsDanglingLinksAndSpecialFiles) {
    WriteFileBytes(Path("t/real/data"), "12345");
    ASSERT_EQ(symlink("real/data", Path("t/file-link").c_str()), 0);
    ASSERT_EQ(symlink("real", Path("t/dir-link").c_str()), 0);
    ASSERT_EQ(symlink("..", Path("t/real/up").c_str()), 0);  // a loop to t
    ASSERT_EQ(symlink("missing", Path("t/dangling").c_str()), 0);
    ASSERT_EQ(symlink("self", Path("t/self").c_str()), 0);  // ELOOP
    ASSERT_EQ(mkfifo(Path("t/fifo").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socket_path = Path("t/sock");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, (struct sockaddr*)&address, sizeof address), 0);

    Collection collection = Collect({"t", "/dev/null"});
    close(sock);
    EXPECT_FALSE(collection.failed) << Messages(collection, Diagnostic::kError);
    EXPECT_EQ(Listing(collection),
              (std::vector<std::string>{"D t", "D t\\dir-link", "F t\\dir-link\\data 5",
                                        "F t\\file-link 5", "D t\\real", "F t\\real\\data 5"}));
    const std::string warnings = Messages(collection, Diagnostic::kWarning);
    for (const char* expected :
         {"t/dangling: skipped: a dangling symbolic link", "t/fifo: skipped: a FIFO",
          "t/self: skipped: a loop of symbolic links", "t/sock: skipped: a socket",
          "t/real/up: skipped: a symbolic link loop",
          "t/dir-link/up: skipped: a symbolic link loop",
          "/dev/null: skipped: a character device"}) {
        EXPECT_NE(warnings.find(expected), std::string::npos) << expected << "\n" << warnings;
    }
}

// A link inside a packed tree is followed while it leads to a place inside
// one of the paths given; one that leads elsewhere (a private folder, the
// whole file system) is left out with a warning naming it and where it
// leads, unless the caller allows it.
TEST_F(CollectTest, LinksLeadingOutsideTheGivenPathsAreNotFollowed) {
    WriteFileBytes(Path("secret/id_rsa"), "private");
    WriteFileBytes(Path("t/own/file"), "own");
    WriteFileBytes(Path("other/shared"), "shared");
    ASSERT_EQ(symlink("../secret", Path("t/docs").c_str()), 0);
    ASSERT_EQ(symlink(Path("secret/id_rsa").c_str(), Path("t/key").c_str()), 0);
    ASSERT_EQ(symlink("/", Path("t/root").c_str()), 0);
    ASSERT_EQ(symlink("own/file", Path("t/inside").c_str()), 0);
    ASSERT_EQ(symlink("../other", Path("t/to-other").c_str()), 0);
    ASSERT_EQ(symlink("t", Path("given").c_str()), 0);
    const std::string real_root = std::filesystem::canonical(root_).string();

    Collection collection = Collect({"t", "other"});
    EXPECT_FALSE(collection.failed);
    EXPECT_EQ(Listing(collection),
              (std::vector<std::string>{"D t", "F t\\inside 3", "D t\\own", "F t\\own\\file 3",
                                        "D t\\to-other", "F t\\to-other\\shared 6", "D other",
                                        "F other\\shared 6"}));
    const std::string tail = ", outside the paths given (--follow-outside-links follows it)\n";
    EXPECT_EQ(Messages(collection, Diagnostic::kWarning),
              Path("t/docs") + ": skipped: a symbolic link to " + real_root + "/secret" + tail +
                  Path("t/key") + ": skipped: a symbolic link to " + real_root + "/secret/id_rsa" +
                  tail + Path("t/root") + ": skipped: a symbolic link to /" + tail);

    // A given path is taken wherever it leads (and what it leads to is
    // then inside); every link is followed when asked.
    collection = Collect({"given"});
    EXPECT_EQ(Listing(collection),
              (std::vector<std::string>{"D given", "F given\\inside 3", "D given\\own",
                                        "F given\\own\\file 3"}));
    CollectOptions options;
    options.follow_outside_links = true;
    options.excludes = {"root"};
    collection = Collect({"t"}, options);
    EXPECT_TRUE(collection.messages.empty()) << Messages(collection, Diagnostic::kWarning);
    EXPECT_EQ(Listing(collection),
              (std::vector<std::string>{"D t", "D t\\docs", "F t\\docs\\id_rsa 7", "F t\\inside 3",
                                        "F t\\key 7", "D t\\own", "F t\\own\\file 3",
                                        "D t\\to-other", "F t\\to-other\\shared 6"}));
}

TEST_F(CollectTest, ExcludesWholePathsAndTails) {
    WriteFileBytes(Path("t/keep.c"), "");
    WriteFileBytes(Path("t/drop.o"), "");
    WriteFileBytes(Path("t/sub/also.o"), "");
    WriteFileBytes(Path("t/build/out"), "");
    WriteFileBytes(Path("t/sub/build/out"), "");
    WriteFileBytes(Path("t/sub/x/y"), "");
    CollectOptions options;
    options.excludes = {"*.o", "build", "sub/x"};
    EXPECT_EQ(Listing(Collect({"t"}, options)),
              (std::vector<std::string>{"D t", "F t\\keep.c 0", "D t\\sub"}));
    // An excluded path given whole brings nothing, not even what is above it.
    Collection collection = Collect({"t/sub/x/y", "t/drop.o"}, options);
    EXPECT_FALSE(collection.failed);
    EXPECT_TRUE(collection.entries.empty());
}

// Patterns as a tar user writes them: a trailing '/' matches directories
// only, a leading "./" is dropped, and a pattern that matched nothing is
// said.
TEST_F(CollectTest, ExcludesMeanWhatATarUserMeans) {
    WriteFileBytes(Path("t/share/doc/a"), "");
    WriteFileBytes(Path("t/etc/conf"), "");
    WriteFileBytes(Path("t/sub/etc/x"), "");
    WriteFileBytes(Path("t/sub/share"), "a file named share");
    WriteFileBytes(Path("t/keep"), "");
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> listing;
        std::string warnings;
    };
    const std::vector<Case> cases = {
        {{"share/"},
         {"D t", "D t\\etc", "F t\\etc\\conf 0", "F t\\keep 0", "D t\\sub", "D t\\sub\\etc",
          "F t\\sub\\etc\\x 0", "F t\\sub\\share 18"},
         ""},
        {{"./etc", "keep/"},
         {"D t", "F t\\keep 0", "D t\\share", "D t\\share\\doc", "F t\\share\\doc\\a 0", "D t\\sub",
          "F t\\sub\\share 18"},
         "--exclude 'keep/' matched nothing\n"},
        {{".//sub/etc//", "share", "nothing*"},
         {"D t", "D t\\etc", "F t\\etc\\conf 0", "F t\\keep 0", "D t\\sub"},
         "--exclude 'nothing*' matched nothing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patterns[0]);
        CollectOptions options;
        options.excludes = c.patterns;
        Collection collection = Collect({"t"}, options);
        EXPECT_FALSE(collection.failed);
        EXPECT_EQ(Listing(collection), c.listing);
        EXPECT_EQ(Messages(collection, Diagnostic::kWarning), c.warnings);
    }
    // A given path is matched too.
    CollectOptions options;
    options.excludes = {"./t/sub/"};
    EXPECT_EQ(Listing(Collect({"t/sub", "t/keep"}, options)),
              (std::vector<std::string>{"D t", "F t\\keep 0"}));
}

// With skip_unsafe_names a name the target cannot take is left out with a
// warning instead of failing the run; for a Windows target so is a name
// Windows cannot hold.
TEST_F(CollectTest, SkipsUnsafeNamesWhenAsked) {
    WriteFileBytes(Path("t/a:b"), "");
    WriteFileBytes(Path("t/tab\there"), "");
    WriteFileBytes(Path("t/con.txt"), "");
    WriteFileBytes(Path("t/ok"), "");
    CollectOptions options;
    options.skip_unsafe_names = true;
    Collection collection = Collect({"t"}, options);
    EXPECT_FALSE(collection.failed);
    EXPECT_EQ(Listing(collection),
              (std::vector<std::string>{"D t", "F t\\a:b 0", "F t\\con.txt 0", "F t\\ok 0"}));
    EXPECT_EQ(Messages(collection, Diagnostic::kWarning),
              Path("t/tab\\x09here") + ": skipped: its name holds a control character\n");
    options.windows_target = true;
    collection = Collect({"t"}, options);
    EXPECT_FALSE(collection.failed);
    EXPECT_EQ(Listing(collection), (std::vector<std::string>{"D t", "F t\\ok 0"}));
    EXPECT_EQ(Messages(collection, Diagnostic::kWarning),
              Path("t/a:b") + ": skipped: its name holds a colon\n" + Path("t/con.txt") +
                  ": skipped: Windows cannot hold this name (a reserved device name)\n" +
                  Path("t/tab\\x09here") + ": skipped: its name holds a control character\n");
}

TEST_F(CollectTest, ADirectoryNameTakenByAFileIsAnError) {
    WriteFileBytes(Path("one/a"), "a file");
    WriteFileBytes(Path("two/a/b"), "below a directory a");
    std::vector<InputPath> inputs = {{Path("one"), "a"}, {Path("two"), "a/b"}};
    Collection collection = CollectEntries(inputs, {});
    EXPECT_TRUE(collection.failed);
    EXPECT_EQ(Messages(collection, Diagnostic::kError),
              "a/b: cannot be packed: the name a above it is taken by a file\n");
}

TEST_F(CollectTest, WarnsAboutNamesWindowsCannotHoldOnlyForWindows) {
    WriteFileBytes(Path("t/Read.me"), "");
    WriteFileBytes(Path("t/READ.ME"), "");
    WriteFileBytes(Path("t/aux.c"), "");
    WriteFileBytes(Path("t/dot."), "");
    WriteFileBytes(Path("t/what?"), "");
    CollectOptions options;
    Collection collection = Collect({"t"}, options);
    EXPECT_TRUE(collection.messages.empty());
    options.windows_target = true;
    collection = Collect({"t"}, options);
    EXPECT_FALSE(collection.failed);
    EXPECT_EQ(collection.entries.size(), 6u);
    EXPECT_EQ(Messages(collection, Diagnostic::kWarning),
              Path("t/aux.c") + ": Windows cannot hold this name (a reserved device name)\n" +
                  Path("t/dot.") + ": Windows cannot hold this name (a trailing dot)\n" +
                  Path("t/what?") + ": Windows cannot hold this name (the character '?')\n" +
                  "t/Read.me: Windows takes this name and t/READ.ME as one (they differ "
                  "only in case)\n");
}

// Names a terminal would act on, or that turn text around, pack (unsfx
// shows them as '?' to a person), with a warning naming each.
TEST_F(CollectTest, WarnsAboutNamesATerminalWouldActOn) {
    WriteFileBytes(Path("t/csi\xC2\x9B"), "");
    WriteFileBytes(Path("t/rtl\xE2\x80\xAEtxt.exe"), "");
    WriteFileBytes(Path("t/del\x7F"), "");
    WriteFileBytes(Path("t/plain \xC3\xA9"), "");
    Collection collection = Collect({"t"});
    EXPECT_FALSE(collection.failed);
    EXPECT_EQ(collection.entries.size(), 5u);
    const std::string why =
        ": its name holds a character a terminal does not show as it is (DEL, a C1 control, a "
        "line separator, a direction control or an invisible format character); unsfx shows it "
        "as '?' there\n";
    EXPECT_EQ(Messages(collection, Diagnostic::kWarning),
              Path("t/csi\\xC2\\x9B") + why + Path("t/del\\x7F") + why +
                  Path("t/rtl\\xE2\\x80\\xAEtxt.exe") + why);
}

TEST_F(CollectTest, LeavesOutTheOutputBeingReplaced) {
    WriteFileBytes(Path("t/out.sfx"), "old output");
    WriteFileBytes(Path("t/in"), "in");
    struct stat st;
    ASSERT_EQ(stat(Path("t/out.sfx").c_str(), &st), 0);
    CollectOptions options;
    options.skip.push_back({st.st_dev, st.st_ino});
    Collection collection = Collect({"t"}, options);
    EXPECT_EQ(Listing(collection), (std::vector<std::string>{"D t", "F t\\in 2"}));
    EXPECT_NE(Messages(collection, Diagnostic::kNote).find("the output being written"),
              std::string::npos);
}

// For a target that makes links, a link inside the tree whose target stays
// inside is kept as a link (a dangling or looping one too, as tar keeps
// it); one that is absolute or climbs out is left out with a warning naming
// it and where it leads, or, when asked, what it points to is stored.
TEST_F(CollectTest, StoresLinksInsideTheTreeAsLinksForTargetsThatMakeThem) {
    WriteFileBytes(Path("t/real/data"), "12345");
    WriteFileBytes(Path("secret"), "private");
    ASSERT_EQ(symlink("real/data", Path("t/file-link").c_str()), 0);
    ASSERT_EQ(symlink("real", Path("t/dir-link").c_str()), 0);
    ASSERT_EQ(symlink("..", Path("t/real/up").c_str()), 0);             // back to t: stays inside
    ASSERT_EQ(symlink("../../secret", Path("t/real/out").c_str()), 0);  // climbs out
    // Back inside by way of the folder above everything packed.
    const std::string around =
        "../../" + std::filesystem::path(root_).filename().string() + "/t/real/data";
    ASSERT_EQ(symlink(around.c_str(), Path("t/climb-back").c_str()), 0);
    ASSERT_EQ(symlink(Path("t/real/data").c_str(), Path("t/absolute").c_str()), 0);
    ASSERT_EQ(symlink("missing", Path("t/dangling").c_str()), 0);
    ASSERT_EQ(symlink("self", Path("t/self").c_str()), 0);  // a loop
    ASSERT_EQ(symlink("real/../real/data", Path("t/wandering").c_str()), 0);

    CollectOptions options;
    options.store_links = true;
    Collection collection = Collect({"t"}, options);
    EXPECT_FALSE(collection.failed);
    std::vector<std::string> lines;
    for (const PackEntry& entry : collection.entries) {
        lines.push_back(std::string(1, (char)entry.type) + " " + entry.name +
                        (entry.type == 'L' ? " -> " + entry.target : ""));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "D t", "L t\\dangling -> missing", "L t\\dir-link -> real",
                         "L t\\file-link -> real/data", "D t\\real", "F t\\real\\data",
                         "L t\\real\\up -> ..", "L t\\self -> self"}));
    const std::string real_root = std::filesystem::canonical(root_).string();
    const std::string tail = " (--follow-outside-links stores what it points to)\n";
    EXPECT_EQ(Messages(collection, Diagnostic::kWarning),
              Path("t/absolute") + ": skipped: a symbolic link to " + Path("t/real/data") +
                  ", an absolute target, which unsfx refuses" + tail + Path("t/climb-back") +
                  ": skipped: a symbolic link to " + around +
                  ", a target that climbs out of "
                  "where it stands, which unsfx refuses" +
                  tail + Path("t/real/out") + ": skipped: a symbolic link to " + real_root +
                  "/secret, outside the paths given (--follow-outside-links follows it)\n" +
                  Path("t/wandering") +
                  ": skipped: a symbolic link to real/../real/data, a target that climbs out "
                  "of where it stands, which unsfx refuses" +
                  tail);

    // Asked to, mksfx stores what those point to, and says so.
    options.follow_outside_links = true;
    collection = Collect({"t"}, options);
    EXPECT_EQ(Messages(collection, Diagnostic::kWarning), "");
    EXPECT_EQ(Listing(collection),
              (std::vector<std::string>{"D t", "F t\\absolute 5", "F t\\climb-back 5",
                                        "L t\\dangling", "L t\\dir-link", "L t\\file-link",
                                        "D t\\real", "F t\\real\\data 5", "F t\\real\\out 7",
                                        "L t\\real\\up", "L t\\self", "F t\\wandering 5"}));
    EXPECT_NE(Messages(collection, Diagnostic::kNote)
                  .find(Path("t/absolute") + ": stored what it points to: a symbolic link to "),
              std::string::npos);

    // A Windows target makes no links: what they point to is stored, with
    // a note for each.
    CollectOptions windows;
    windows.windows_target = true;
    collection = Collect({"t"}, windows);
    EXPECT_EQ(
        Messages(collection, Diagnostic::kNote),
        Path("t/absolute") + ": stored what it points to: Windows programs make no links\n" +
            Path("t/climb-back") + ": stored what it points to: Windows programs make no links\n" +
            Path("t/dir-link") + ": stored what it points to: Windows programs make no links\n" +
            Path("t/file-link") + ": stored what it points to: Windows programs make no links\n" +
            Path("t/wandering") + ": stored what it points to: Windows programs make no links\n");
}

// A link whose target climbs out of the packed tree, or is absolute and
// outside it, is told by where it leads, whether anything is there or not:
// left out with the same warning, or followed when asked (and then a
// dangling one is left out as dangling). For every target alike.
TEST_F(CollectTest, ALinkLeadingOutIsLeftOutWhetherOrNotItsTargetExists) {
    WriteFileBytes(Path("t/in"), "in");
    WriteFileBytes(Path("outside/present"), "out");
    for (const std::string end : {"present", "missing"}) {
        ASSERT_EQ(symlink(("../outside/" + end).c_str(), Path("t/up-" + end).c_str()), 0);
        ASSERT_EQ(symlink(Path("outside/" + end).c_str(), Path("t/abs-" + end).c_str()), 0);
    }
    ASSERT_EQ(symlink("missing", Path("t/in-missing").c_str()), 0);  // dangling, inside
    const std::string outside = std::filesystem::canonical(root_).string() + "/outside/";
    // What is said of each link, in the order they are listed: "out" for
    // left out as leading outside, "dangling", or "" for nothing.
    const std::vector<std::string> links = {"abs-missing", "abs-present", "in-missing",
                                            "up-missing", "up-present"};
    struct Case {
        const char* what;
        bool windows;
        bool follow;
        std::vector<std::string> listing;
        std::vector<std::string> said;  // one for each of `links`
    };
    const Case cases[] = {
        {"links made",
         false,
         false,
         {"D t", "F t\\in 2", "L t\\in-missing"},
         {"out", "out", "", "out", "out"}},
        {"links followed",
         true,
         false,
         {"D t", "F t\\in 2"},
         {"out", "out", "dangling", "out", "out"}},
        {"links made, outside followed",
         false,
         true,
         {"D t", "F t\\abs-present 3", "F t\\in 2", "L t\\in-missing", "F t\\up-present 3"},
         {"dangling", "", "", "dangling", ""}},
        {"links followed, outside too",
         true,
         true,
         {"D t", "F t\\abs-present 3", "F t\\in 2", "F t\\up-present 3"},
         {"dangling", "", "dangling", "dangling", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectOptions options;
        options.windows_target = c.windows;
        options.store_links = !c.windows;
        options.follow_outside_links = c.follow;
        Collection collection = Collect({"t"}, options);
        EXPECT_FALSE(collection.failed);
        EXPECT_EQ(Listing(collection), c.listing);
        std::string warnings;
        for (size_t k = 0; k < links.size(); ++k) {
            const std::string end = links[k].substr(links[k].find('-') + 1);
            if (c.said[k] == "out")
                warnings += Path("t/" + links[k]) + ": skipped: a symbolic link to " + outside +
                            end + ", outside the paths given (--follow-outside-links follows it)\n";
            if (c.said[k] == "dangling")
                warnings += Path("t/" + links[k]) + ": skipped: a dangling symbolic link\n";
        }
        EXPECT_EQ(Messages(collection, Diagnostic::kWarning), warnings);
    }
}

}  // namespace
}  // namespace tinysfx
