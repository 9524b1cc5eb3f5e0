// Window programs (mksfx --gui) as a person meets them, on both Windows
// targets under wine, on an X server of the tests' own (Xvfb, started by
// the CTest fixture xvfb): each is started as a double-click starts it (no
// console, no standard handles, in its own folder), its pages are read as
// Windows reads them (wintext.exe) and its buttons pressed with xdotool;
// then the tree, the status and what was run are checked. Also: the
// switches deployment tools send, which show no window at all; DLLs planted
// beside the program, none of which may be loaded; and the pictures README
// shows, made by the script that makes them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/windows_bytes.h"

namespace {

const Target kWindowsTargets[] = {Target::WindowsX86_64, Target::WindowsI686};

// The status of a program ended as an interrupt ends it (Cancel),
// STATUS_CONTROL_C_EXIT, as the launcher's own status carries it: its low
// byte.
const int kInterrupted = 0xC000013A & 0xFF;

// The X server's display, or "" with `why` saying what is missing.
std::string Display(std::string* why) {
    std::ifstream state(TINYSFX_XVFB_STATE);
    std::string display;
    if (!(state >> display)) {
        *why =
            "no X server for the window cases (the fixture found no Xvfb or xdotool: "
            "apt-get install xvfb xdotool)";
        return "";
    }
    return display;
}

std::string Skip(Target target, bool needs_display = true) {
    std::string why = TargetUnavailable(target);
    if (!why.empty()) return why;
    const std::string gui =
        TINYSFX_BUILD_DIR "/" + std::string(TargetName(target)) + "/src/unsfx-gui-zstd.exe";
    if (access(gui.c_str(), R_OK) != 0) return gui + " was not built";
    if (access(TINYSFX_WINTEXT, R_OK) != 0) return "the window reader wintext.exe was not built";
    if (needs_display) Display(&why);
    return why;
}

// Wine's runs on the tests' display, in the prefix whose desktop is there.
ProcessOptions WithDisplay(ProcessOptions options = {}) {
    std::string why;
    options.env.push_back({"DISPLAY", Display(&why)});
    options.env.push_back({"WINEPREFIX", TINYSFX_WINDOW_PREFIX});
    return options;
}

// A window program made by mksfx in a folder of its own, named `stem` and
// the folder's own letters (so that no window of another run is taken for
// its own), and titled so, or `title` and those letters.
struct Program {
    std::string dir;    // the folder it stands in, which it is started in
    std::string path;   // itself
    std::string name;   // its file's name without .exe
    std::string title;  // its window's
};

Program MakeProgram(Target target, const std::string& stem, const std::vector<std::string>& options,
                    const std::string& tree, const std::string& title = "") {
    Program p;
    p.dir = MakeTempDir("window");
    const std::string letters = p.dir.substr(p.dir.size() - 6);
    p.name = stem + "-" + letters;
    p.path = p.dir + "/" + p.name + ".exe";
    p.title = (title.empty() ? p.name : title + " " + letters) + " Setup";
    std::vector<std::string> args = {"--target", TargetName(target), "--gui", "-q", "-o", p.path};
    if (!title.empty()) args.insert(args.end(), {"--title", title + " " + letters});
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-C", tree, "."});
    ProcessResult made = RunMksfx(args);
    EXPECT_EQ(made.status, 0) << made.err;
    return p;
}

// A small tree: a folder and a file.
std::string SmallTree() {
    const std::string tree = MakeTempDir("window-tree");
    WriteFileBytes(tree + "/docs/readme.txt", "hello from the archive\n");
    return tree;
}

// A licence file of `text`, in a folder of its own (which goes with it).
struct Licence {
    explicit Licence(const std::string& text) : dir(MakeTempDir("window-licence")) {
        WriteFileBytes(path(), text);
    }
    ~Licence() { RemoveTree(dir); }
    std::string path() const { return dir + "/LICENCE"; }
    std::string dir;
};

// The program, started on its target as a double-click starts it, on a
// thread of its own; Wait gives its status. Not waited for (a case that
// failed half way), its window is closed by force.
class Started {
  public:
    Started(Target target, const Program& program, const std::vector<std::string>& words = {},
            ProcessOptions options = WithDisplay())
        : title_(program.title) {
        options.cwd = program.dir;
        options.windows_console = "detached";
        options.timeout_seconds = 300;
        std::vector<std::string> line = {program.path.substr(program.path.rfind('/') + 1)};
        line.insert(line.end(), words.begin(), words.end());
        thread_ =
            std::thread([=, this] { result_ = RunOnTarget(target, program.path, line, options); });
    }
    ~Started() {
        if (!thread_.joinable()) return;
        RunProcess("/usr/bin/xdotool", {"xdotool", "search", "--name", title_, "windowkill", "%@"},
                   WithDisplay());
        thread_.join();
    }
    ProcessResult Wait() {
        thread_.join();
        return result_;
    }

  private:
    std::string title_;
    std::thread thread_;
    ProcessResult result_;
};

// What the window titled `title` shows once one of its controls shows
// `shown`: its title, then each visible control's class, text and place,
// a line each; empty when that did not come within four minutes.
std::vector<std::string> Shown(const std::string& title, const std::string& shown) {
    ProcessResult r = RunUnderWine(
        TINYSFX_WINTEXT, "wintext.exe \"" + title + "\" \"" + shown + "\" 240", WithDisplay());
    std::vector<std::string> lines;
    std::istringstream in(r.status == 0 ? r.out : "");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The line of `lines` for a control of `kind` that shows `text` exactly,
// or "".
std::string Control(const std::vector<std::string>& lines, const std::string& kind,
                    const std::string& text) {
    const std::string head = kind + "\t" + text + "\t";
    for (const std::string& line : lines)
        if (line.compare(0, head.size(), head) == 0) return line;
    return "";
}

bool Has(const std::vector<std::string>& lines, const std::string& kind, const std::string& text) {
    return !Control(lines, kind, text).empty();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Runs xdotool with `words`.
ProcessResult XdoTool(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunProcess("/usr/bin/xdotool", argv, WithDisplay());
}

// The X window of the window titled `title`.
std::string XWindow(const std::string& title) {
    ProcessResult found = XdoTool({"search", "--onlyvisible", "--name", title});
    return found.out.substr(0, found.out.find('\n'));
}

// Clicks the middle of the control of `lines` (as Shown read them) that is
// of `kind` and shows `text`, in the window titled `title`, as a person's
// mouse does.
void Click(const std::string& title, const std::vector<std::string>& lines, const std::string& kind,
           const std::string& text) {
    const std::string line = Control(lines, kind, text);
    ASSERT_FALSE(line.empty()) << "no " << kind << " " << text << " in\n" << Joined(lines);
    long x, y, width, height;
    ASSERT_EQ(
        sscanf(line.c_str() + line.rfind('\t') + 1, "%ld,%ld,%ld,%ld", &x, &y, &width, &height), 4);
    const std::string window = XWindow(title);
    ASSERT_FALSE(window.empty()) << "no window titled " << title;
    ProcessResult clicked = XdoTool({"mousemove", "--window", window, std::to_string(x + width / 2),
                                     std::to_string(y + height / 2), "click", "1"});
    EXPECT_EQ(clicked.status, 0) << clicked.err;
}

// Waits until no window titled `title` is shown, up to two minutes:
// whether it went.
bool Gone(const std::string& title) {
    for (int i = 0; i < 600; ++i) {
        if (XWindow(title).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Presses `key` (as xdotool names keys) in the window titled `title`,
// given the keyboard first (a click on its title line, where no control
// is).
void Press(const std::string& title, const std::string& key) {
    const std::string window = XWindow(title);
    ASSERT_FALSE(window.empty()) << "no window titled " << title;
    XdoTool({"mousemove", "--window", window, "2", "2", "click", "1"});
    ProcessResult pressed = XdoTool({"key", "--window", window, key});
    EXPECT_EQ(pressed.status, 0) << pressed.err;
}

class WindowProgram : public ::testing::TestWithParam<Target> {};

std::string TargetParam(const ::testing::TestParamInfo<Target>& info) {
    return TargetTestName(info.param);
}

// Licence, destination (a folder named after the program, beside it,
// where it has no default destination of its own), the room it needs and
// its drive has, Install, how it went, Close: Enter on each page. The
// title is --title's; names and the title are Unicode.
TEST_P(WindowProgram, InstallsThroughItsPagesWithEnter) {
    const std::string why = Skip(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string tree = SmallTree();
    WriteFileBytes(tree + "/d\xC3\xA9j\xC3\xA0 vu.txt", "1");
    const Licence licence_file("Terms of use\n\nSecond paragraph.\n");
    const Program program =
        MakeProgram(GetParam(), "setup", {"--license", licence_file.path()}, tree,
                    "\xC3\x9C"
                    "ber App");
    const std::string& title = program.title;
    Started run(GetParam(), program);
    const std::vector<std::string> licence = Shown(title, "I &accept");
    ASSERT_FALSE(licence.empty()) << "no licence page";
    EXPECT_EQ(licence[0], title);
    EXPECT_TRUE(Has(licence, "Edit", "Terms of use\\n\\nSecond paragraph.\\n")) << Joined(licence);
    Press(title, "Return");
    const std::vector<std::string> folder = Shown(title, "&Browse...");
    ASSERT_FALSE(folder.empty()) << "no destination page";
    const std::string destination = WindowsPath(program.dir + "/" + program.name);
    EXPECT_TRUE(Has(folder, "Edit", destination)) << Joined(folder);
    EXPECT_TRUE(Has(folder, "Static", "Space required: 24 bytes")) << Joined(folder);
    EXPECT_TRUE(Has(folder, "Button", "&Install")) << Joined(folder);
    Press(title, "Return");
    const std::vector<std::string> done = Shown(title, "Close");
    ASSERT_FALSE(done.empty()) << "no last page";
    EXPECT_TRUE(Has(done, "Static", "Installed into " + destination + ".")) << Joined(done);
    EXPECT_TRUE(
        Has(done, "Edit", "extracted 2 files, 1 folder (24 bytes) into " + destination + "\\n"))
        << Joined(done);
    Press(title, "Return");
    EXPECT_EQ(run.Wait().status, 0);
    EXPECT_EQ(ReadFileBytes(program.dir + "/" + program.name + "/docs/readme.txt"),
              "hello from the archive\n");
    EXPECT_EQ(ReadFileBytes(program.dir + "/" + program.name + "/d\xC3\xA9j\xC3\xA0 vu.txt"), "1");
    if (!HasFailure()) RemoveTree(program.dir), RemoveTree(tree);
}

// Cancel on the licence page (Esc) writes nothing: status 5.
TEST_P(WindowProgram, LicenceCancelledWritesNothing) {
    const std::string why = Skip(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string tree = SmallTree();
    const Licence licence("Terms\n");
    const Program program = MakeProgram(GetParam(), "setup", {"--license", licence.path()}, tree);
    Started run(GetParam(), program);
    ASSERT_FALSE(Shown(program.title, "I &accept").empty());
    Press(program.title, "Escape");
    EXPECT_EQ(run.Wait().status, 5);
    EXPECT_EQ(ListDir(program.dir), std::vector<std::string>{program.name + ".exe"});
    if (!HasFailure()) RemoveTree(program.dir), RemoveTree(tree);
}

// Cancel while it installs stops it as an interrupt does: the file being
// written goes, what was written before stays (each file whole), and the
// window says so before it closes.
TEST_P(WindowProgram, CancelInTheMiddleKeepsOnlyWholeFiles) {
    const std::string why = Skip(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string tree = MakeTempDir("window-tree");
    const size_t kFiles = 20000;
    for (size_t i = 0; i < kFiles; ++i)
        WriteFileBytes(tree + "/f" + std::to_string(i), std::string(10 + i % 50, 'a' + i % 26));
    const Program program = MakeProgram(GetParam(), "big", {"--dest", "big"}, tree);
    Started run(GetParam(), program);
    const std::vector<std::string> folder = Shown(program.title, "&Install");
    Click(program.title, folder, "Button", "&Install");
    const std::vector<std::string> installing = Shown(program.title, "Installing...");
    ASSERT_FALSE(installing.empty());
    Click(program.title, installing, "Button", "Cancel");
    const std::vector<std::string> done = Shown(program.title, "Close");
    ASSERT_FALSE(done.empty());
    const std::string all = Joined(done);
    EXPECT_TRUE(Has(done, "Static", "Cancelled.")) << all;
    EXPECT_NE(all.find("Edit\tinterrupted"), std::string::npos) << all;
    EXPECT_NE(
        all.find("What was installed before stays in " + WindowsPath(program.dir + "/big") + "."),
        std::string::npos)
        << all;
    Click(program.title, done, "Button", "Close");
    EXPECT_EQ(run.Wait().status, kInterrupted);
    const std::vector<std::string> made = ListDir(program.dir + "/big");
    EXPECT_LT(made.size(), kFiles);
    for (const std::string& name : made) {
        const size_t i = std::stoul(name.substr(1));
        EXPECT_EQ(ReadFileBytes(program.dir + "/big/" + name),
                  std::string(10 + i % 50, 'a' + i % 26))
            << name;
    }
    if (!HasFailure()) RemoveTree(program.dir), RemoveTree(tree);
}

// A setup command starts once the window has closed; the program's status
// is the command's. (The command is a window program of the target's own
// with an archive, which it unpacks, silent, below its word.)
TEST_P(WindowProgram, SetupCommandStartsWithTheWindowClosed) {
    const std::string why = Skip(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string tree = SmallTree();
    const std::string inner = MakeTempDir("window-inner");
    WriteFileBytes(inner + "/x", "1");
    ProcessResult tool = RunMksfx({"--target", TargetName(GetParam()), "--gui", "-q", "-o",
                                   tree + "/tool.exe", "-C", inner, "x"});
    ASSERT_EQ(tool.status, 0) << tool.err;
    const Program program =
        MakeProgram(GetParam(), "setup", {"--dest", "app", "--run", "tool.exe /S sub"}, tree);
    Started run(GetParam(), program);
    const std::vector<std::string> folder = Shown(program.title, "&Install");
    Click(program.title, folder, "Button", "&Install");
    EXPECT_EQ(run.Wait().status, 0);
    EXPECT_EQ(ReadFileBytes(program.dir + "/app/sub/x"), "1");
    EXPECT_EQ(ReadFileBytes(program.dir + "/app/docs/readme.txt"), "hello from the archive\n");
    if (!HasFailure()) RemoveTree(program.dir), RemoveTree(tree), RemoveTree(inner);
}

// The switches deployment tools send: no window, no question. /S unpacks
// into the default destination (here none: the folder it is started in),
// /D= into the rest of the line, spaces included; a licence needs
// --accept.
TEST_P(WindowProgram, SwitchesShowNoWindow) {
    const std::string why = Skip(GetParam(), false);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string tree = SmallTree();
    const Licence licence("Terms\n");
    const Program plain = MakeProgram(GetParam(), "setup", {}, tree);
    const Program licensed = MakeProgram(GetParam(), "setup", {"--license", licence.path()}, tree);
    struct Case {
        const Program* program;
        std::vector<std::string> words;
        int status;
        std::string at;  // where the tree lands, below the program's folder; "": nowhere
    };
    const std::string spaced = "Program  Files\\My App ";
    const std::vector<Case> cases = {
        {&plain, {"/S"}, 0, "."},
        {&plain,
         {"/S", "/D=" + WindowsPath(plain.dir) + "\\" + spaced},
         0,
         "Program  Files/My App"},
        {&licensed, {"/S"}, 5, ""},
        {&licensed, {"/S", "--accept", "/D=" + WindowsPath(licensed.dir) + "\\x"}, 0, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        // No X server: a window would be a failure to start one.
        ProcessOptions options;
        options.env.push_back({"DISPLAY", ":999"});
        options.env.push_back({"WINEPREFIX", TINYSFX_WINDOW_PREFIX});
        Started run(GetParam(), *c.program, c.words, options);
        EXPECT_EQ(run.Wait().status, c.status);
        if (c.at.empty()) {
            EXPECT_FALSE(PathExists(c.program->dir + "/docs"));
        } else {
            EXPECT_EQ(ReadFileBytes(c.program->dir + "/" + c.at + "/docs/readme.txt"),
                      "hello from the archive\n");
        }
        EXPECT_FALSE(PathExists(c.program->dir + "/S"));
    }
    if (!HasFailure()) RemoveTree(plain.dir), RemoveTree(licensed.dir), RemoveTree(tree);
}

// Every DLL the program loads, found by wine's own account of a run
// through every page (the shell's folder dialog included), is planted
// beside it, and wine told to prefer such a DLL to its own: none of them
// is loaded, and it installs as before.
TEST_P(WindowProgram, LoadsNoDllPlantedBesideIt) {
    const std::string why = Skip(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string tree = SmallTree();
    const Licence licence("Terms\n");
    auto run_through = [&](const Program& program, const std::vector<std::string>& planted) {
        ProcessOptions options = WithDisplay();
        std::string overrides = "mscoree,mshtml=";
        if (!planted.empty()) {
            overrides += ";";
            for (const std::string& dll : planted) overrides += dll + ",";
            overrides.back() = '=';
            overrides += "n,b";
        }
        options.env.push_back({"WINEDLLOVERRIDES", overrides});
        options.env.push_back({"WINEDEBUG", "+pid,+loaddll"});
        Started run(GetParam(), program, {}, options);
        const std::vector<std::string> licence = Shown(program.title, "I &accept");
        Click(program.title, licence, "Button", "I &accept");
        const std::vector<std::string> folder = Shown(program.title, "&Browse...");
        Click(program.title, folder, "Button", "&Browse...");
        EXPECT_FALSE(Shown("Browse for Folder", "OK").empty());
        Press("Browse for Folder", "Escape");
        // Its owner takes clicks again once the dialog has gone.
        EXPECT_TRUE(Gone("Browse for Folder"));
        Click(program.title, folder, "Button", "&Install");
        const std::vector<std::string> done = Shown(program.title, "Close");
        Click(program.title, done, "Button", "Close");
        return run.Wait();
    };
    const Program first = MakeProgram(GetParam(), "setup", {"--license", licence.path()}, tree);
    const ProcessResult seen = run_through(first, {});
    ASSERT_EQ(seen.status, 0);
    // The program's process, then each DLL it loaded.
    const std::string marker = first.name + ".exe\" at ";
    const size_t at = seen.err.find(marker);
    ASSERT_NE(at, std::string::npos) << seen.err.substr(0, 2000);
    const size_t line = seen.err.rfind('\n', at) + 1;
    const std::string pid = seen.err.substr(line, seen.err.find(':', line) - line);
    std::set<std::string> loaded;
    std::istringstream lines(seen.err);
    for (std::string l; std::getline(lines, l);) {
        if (l.compare(0, pid.size() + 1, pid + ":") != 0) continue;
        const size_t name_at = l.find("Loaded L\"");
        if (name_at == std::string::npos) continue;
        const std::string path = l.substr(name_at + 9, l.find('"', name_at + 9) - name_at - 9);
        std::string name = path.substr(path.rfind('\\') + 1);
        for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // Not a DLL (the program, a driver), or wine's own that cannot be
        // anything but its own.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dll") != 0 ||
            name == "kernel32.dll" || name == "kernelbase.dll" || name == "ntdll.dll")
            continue;
        loaded.insert(name.substr(0, name.size() - 4));
    }
    for (const char* needed : {"user32", "comctl32", "shell32", "ole32"})
        EXPECT_TRUE(loaded.count(needed)) << needed << " was not among those loaded";
    const Program planted = MakeProgram(GetParam(), "setup", {"--license", licence.path()}, tree);
    const std::string dll =
        ReadFileBytes(GetParam() == Target::WindowsI686 ? TINYSFX_PLANTED32 : TINYSFX_PLANTED64);
    for (const std::string& name : loaded) WriteFileBytes(planted.dir + "/" + name + ".dll", dll);
    const ProcessResult run = run_through(planted, {loaded.begin(), loaded.end()});
    EXPECT_EQ(run.status, 0);
    for (const std::string& name : ListDir(planted.dir))
        EXPECT_EQ(name.find(".loaded"), std::string::npos) << name << ": it was loaded";
    EXPECT_EQ(ReadFileBytes(planted.dir + "/" + planted.name + "/docs/readme.txt"),
              "hello from the archive\n");
    if (!HasFailure()) RemoveTree(first.dir), RemoveTree(planted.dir), RemoveTree(tree);
}

INSTANTIATE_TEST_SUITE_P(Targets, WindowProgram, ::testing::ValuesIn(kWindowsTargets), TargetParam);

// The pictures of README, made as docs/ has them: a picture of each page.
TEST(WindowPictures, TheScriptMakesOneOfEachPage) {
    const std::string why = Skip(Target::WindowsX86_64);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string out = MakeTempDir("window-pictures");
    ProcessOptions options = WithDisplay();
    options.timeout_seconds = 300;
    ProcessResult made =
        RunProcess("/bin/sh", {"sh", TINYSFX_SHOTS_SCRIPT, TINYSFX_BUILD_DIR, out}, options);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* page : {"licence", "destination", "progress", "done"}) {
        const std::string png = ReadFileBytes(out + "/window-" + page + ".png");
        // A PNG file, of a window's width and height.
        ASSERT_GT(png.size(), 24u) << page;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << page;
        const auto be32 = [&png](size_t at) {
            return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                   (uint32_t(uint8_t(png[at + 2])) << 8) | uint8_t(png[at + 3]);
        };
        EXPECT_GT(be32(16), 300u) << page;
        EXPECT_GT(be32(20), 150u) << page;
    }
    if (!::testing::Test::HasFailure()) RemoveTree(out);
}

}  // namespace
