// Windows programs as publishers ship them: the manifest, the rights asked
// for, the icon and version information mksfx writes, the checksum, and
// signing after mksfx. What mksfx wrote is read back with tools that are
// not mksfx's own (binutils' objdump, wrestool and icotool of icoutils,
// osslsigncode, and Windows' own version.dll and user32 under wine), and
// every program is run on its target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pack/windows/manifest.h"
#include "pack/windows/resource_tree.h"
#include "support/archive_bytes.h"
#include "support/process.h"
#include "support/windows_bytes.h"

namespace {

const Target kWindowsTargets[] = {Target::WindowsX86_64, Target::WindowsI686};

// `name` on PATH, or "" when it is not installed.
std::string Tool(const std::string& name) {
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

const char kObjdump[] = "x86_64-w64-mingw32-objdump";

// Why the independent readers are not all here, or "".
std::string ToolsMissing() {
    for (const char* tool : {kObjdump, "wrestool", "icotool", "osslsigncode"})
        if (Tool(tool).empty())
            return std::string(tool) +
                   " is not installed (scripts/install-deps.sh installs binutils-mingw-w64, "
                   "icoutils and osslsigncode)";
    return "";
}

ProcessResult RunTool(const std::string& name, const std::vector<std::string>& args,
                      const std::string& cwd = "") {
    std::vector<std::string> argv = {name};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = cwd;
    return RunProcess(Tool(name), argv, options);
}

// The section names objdump -h lists, in order.
std::vector<std::string> SectionNames(const std::string& program) {
    std::vector<std::string> names;
    std::istringstream lines(RunTool(kObjdump, {"-h", program}).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string index, name;
        if (words >> index >> name && !index.empty() &&
            index.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

// What osslsigncode says of the checksum: the one stored, and whether it is
// the one it calculates (it names both only when they differ).
std::string ChecksumVerdict(const std::string& program) {
    const std::string out = RunTool("osslsigncode", {"verify", "-in", program}).out;
    if (out.find("Calculated PE checksum") != std::string::npos) return "wrong: " + out;
    return out.find("PE checksum   : ") != std::string::npos ? "right" : "none: " + out;
}

std::string ExtractResource(const std::string& program, const std::string& type) {
    return RunTool("wrestool", {"-x", "--raw", "--type=" + type, program}).out;
}

// A tree to pack, and the icon file of three images (bitmaps at 4 and 32
// bits a pixel, and a PNG of 256x256, as the directory writes it: 0).
class WindowsPublishing : public ::testing::TestWithParam<Target> {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("windows");
        WriteFileBytes(Path("data/readme.txt"), "hello from the archive\n");
        WriteFileBytes(Path("data/bin/tool.dat"), std::string(5000, 'x'));
        icon_ = windows_bytes::IconFile({{16, 16, 4, windows_bytes::BitmapImage(16, 16, 4)},
                                         {32, 32, 32, windows_bytes::BitmapImage(32, 32, 32)},
                                         {0, 0, 32, windows_bytes::PngImage(256, 256)}});
        WriteFileBytes(Path("app.ico"), icon_);
    }
    void TearDown() override {
        if (!HasFailure()) RemoveTree(dir_);
    }
    std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }

    // Makes `name` for the target with `options`; false (with a failure)
    // when mksfx did not.
    bool Make(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"--target", TargetName(GetParam()), "-o", name};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("data");
        ProcessResult made = RunMksfx(args, dir_);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.status == 0;
    }

    // Runs the program on its target into `dest` and checks the tree.
    void ExpectExtracts(const std::string& program, const std::string& dest) {
        ProcessResult run = RunOnTarget(GetParam(), Path(program),
                                        {WindowsPath(Path(program)), WindowsPath(Path(dest))}, {});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFileBytes(Path(dest + "/data/readme.txt")), "hello from the archive\n");
        EXPECT_EQ(ReadFileBytes(Path(dest + "/data/bin/tool.dat")), std::string(5000, 'x'));
    }

    std::string dir_;
    std::string icon_;
};

std::string ParamName(const ::testing::TestParamInfo<Target>& info) {
    return TargetTestName(info.param);
}

// The extractor as built: its manifest (asInvoker) in a resource section
// that is its last, and a checksum that holds.
TEST_P(WindowsPublishing, BuiltExtractorCarriesItsManifestInItsLastSection) {
    const std::string why = ToolsMissing();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string stub = BuiltStub(GetParam());
    if (access(stub.c_str(), R_OK) != 0) GTEST_SKIP() << stub << " was not built";
    const std::vector<std::string> sections = SectionNames(stub);
    ASSERT_FALSE(sections.empty());
    EXPECT_EQ(sections.back(), ".rsrc");
    EXPECT_EQ(ExtractResource(stub, "24"), tinysfx::ManifestText(false));
    EXPECT_EQ(RunTool("wrestool", {"-l", stub}).out.find("--type=24 --name=1 --language=1033"), 0u);
    EXPECT_EQ(ChecksumVerdict(stub), "right");
    const std::string dump = RunTool(kObjdump, {"-p", stub}).out;
    EXPECT_EQ(dump.find("Corrupt"), std::string::npos) << dump;
}

// One table: what mksfx was asked, and what the independent readers must
// find in the program; each program also runs on its target.
TEST_P(WindowsPublishing, WritesTheManifestIconAndVersionAsked) {
    std::string why = ToolsMissing();
    if (why.empty()) why = TargetUnavailable(GetParam());
    if (why.empty() && access(TINYSFX_WINRESOURCES, R_OK) != 0)
        why = "the Windows resource reader was not built";
    if (!why.empty()) GTEST_SKIP() << why;
    struct Case {
        std::string name;
        std::vector<std::string> options;
        bool administrator;
        bool icon;
        // What version.dll reads back (none: no version information).
        std::vector<std::string> version;
        std::string listed;  // the --list lines after the one naming the program
    };
    const std::vector<Case> cases = {
        {"plain",
         {},
         false,
         false,
         {},
         "manifest: runs with the rights of whoever starts it (asInvoker)\n"},
        {"admin",
         {"--admin"},
         true,
         false,
         {},
         "manifest: asks for administrator rights when started (requireAdministrator)\n"},
        {"version",
         {"--version-info", "FileDescription=Example installer", "--version-info",
          "ProductName=D\xC3\xA9mo \xE2\x9C\x93", "--version-info", "CompanyName=Example Ltd",
          "--version-info", "FileVersion=1.2.3.4", "--version-info", "productversion=1.2",
          "--version-info", "LegalCopyright=\xC2\xA9 2024 Example", "--version-info",
          "OriginalFilename=setup.exe"},
         false,
         false,
         {"translation 0409 04b0", "file-version 1.2.3.4", "product-version 1.2.0.0",
          "string CompanyName=Example Ltd", "string FileDescription=Example installer",
          "string FileVersion=1.2.3.4", "string LegalCopyright=\xC2\xA9 2024 Example",
          "string OriginalFilename=setup.exe", "string ProductName=D\xC3\xA9mo \xE2\x9C\x93",
          "string ProductVersion=1.2"},
         "manifest: runs with the rights of whoever starts it (asInvoker)\n"
         "version information: 'CompanyName=Example Ltd' 'FileDescription=Example installer' "
         "FileVersion=1.2.3.4 'LegalCopyright=\xC2\xA9 2024 Example' OriginalFilename=setup.exe "
         "'ProductName=D\xC3\xA9mo \xE2\x9C\x93' ProductVersion=1.2\n"},
        {"everything",
         {"--admin", "--icon", "app.ico", "--version-info", "ProductVersion=7"},
         true,
         true,
         {"translation 0409 04b0", "file-version 7.0.0.0", "product-version 7.0.0.0",
          "string ProductVersion=7"},
         "manifest: asks for administrator rights when started (requireAdministrator)\n"
         "icon: 3 images (16x16, 32x32, 256x256)\n"
         "version information: ProductVersion=7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name + "-setup.exe";
        if (!Make(name, c.options)) continue;
        const std::string program = Path(name);
        // objdump: the resources are the last section, and parse.
        const std::vector<std::string> sections = SectionNames(program);
        ASSERT_FALSE(sections.empty());
        EXPECT_EQ(sections.back(), ".rsrc");
        const std::string dump = RunTool(kObjdump, {"-p", program}).out;
        EXPECT_EQ(dump.find("Corrupt"), std::string::npos) << dump;
        // osslsigncode: the checksum covers the whole file, archive and all.
        EXPECT_EQ(ChecksumVerdict(program), "right");
        // wrestool: the manifest asked for.
        EXPECT_EQ(ExtractResource(program, "24"), tinysfx::ManifestText(c.administrator));
        // wrestool and icotool: the icon file comes back as it was.
        const std::string icon = RunTool("wrestool", {"-x", "--type=14", program}).out;
        if (c.icon) {
            // (wrestool pads the file it makes with zeros.)
            EXPECT_TRUE(icon.size() >= icon_.size() && icon.compare(0, icon_.size(), icon_) == 0 &&
                        icon.find_first_not_of('\0', icon_.size()) == std::string::npos)
                << "the icon file wrestool makes of the program's icon is not the one given";
            WriteFileBytes(Path("back.ico"), icon);
            EXPECT_EQ(RunTool("icotool", {"-l", "back.ico"}, dir_).out,
                      RunTool("icotool", {"-l", "app.ico"}, dir_).out);
        } else {
            EXPECT_EQ(icon, "");
        }
        // Windows itself: the version fields, and each icon image made an
        // icon of.
        ProcessResult read =
            RunUnderWine(TINYSFX_WINRESOURCES, "winresources.exe " + WindowsPath(program), {});
        EXPECT_EQ(read.status, 0) << read.err;
        std::vector<std::string> version, icons;
        std::istringstream lines(read.out);
        for (std::string line; std::getline(lines, line);)
            (line.rfind("icon ", 0) == 0 ? icons : version).push_back(line);
        EXPECT_EQ(version, c.version);
        const std::vector<std::string> loaded = {"icon 1 16x16 loaded", "icon 2 32x32 loaded",
                                                 "icon 3 256x256 loaded"};
        EXPECT_EQ(icons, c.icon ? loaded : std::vector<std::string>());
        // mksfx --list says it back.
        ProcessResult listed = RunMksfx({"--list", name}, dir_);
        EXPECT_EQ(listed.status, 0) << listed.err;
        const std::string with = c.options.empty() ? ")\n" : ", with resources of its own)\n";
        const size_t at =
            listed.out.find(" (the extractor built into this mksfx for Zstandard archives" + with);
        ASSERT_NE(at, std::string::npos) << listed.out;
        EXPECT_EQ(
            listed.out.substr(at).substr(listed.out.substr(at).find('\n') + 1, c.listed.size()),
            c.listed);
        ExpectExtracts(name, "out-" + c.name);
    }
}

// What cannot go into a Windows program is refused with the reason, and
// nothing is written.
TEST_P(WindowsPublishing, RefusesWhatCannotBeWrittenBeforeWriting) {
    WriteFileBytes(Path("not-an-icon.ico"), windows_bytes::PngImage(32, 32));
    WriteFileBytes(Path("cut.ico"), icon_.substr(0, icon_.size() - 100));
    WriteFileBytes(Path("linux-stub"),
                   "\x7F"
                   "ELF" +
                       std::string(100, '\0'));
    // Icons whose pixels spell what the extractor scans its own file for:
    // it would take its icon for the archive, or for the start of one.
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"signature.ico", archive_bytes::Signature()},
          {"preamble.ico", archive_bytes::Preamble(3)}}) {
        std::string image = windows_bytes::BitmapImage(32, 32, 32);
        image.replace(200, bytes.size(), bytes);
        WriteFileBytes(Path(name), windows_bytes::IconFile({{32, 32, 32, image}}));
    }
    const std::string target = TargetName(GetParam());
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--icon", "not-an-icon.ico"},
         "mksfx: --icon not-an-icon.ico: it is a PNG image, not an icon file"},
        {{"--icon", "cut.ico"},
         "mksfx: --icon cut.ico: it is cut short: image 3 of 3 ends at byte"},
        {{"--icon", "missing.ico"}, "mksfx: --icon missing.ico: cannot be read: No such file"},
        {{"--icon", "signature.ico"},
         "mksfx: refusing the stub built in: with the resources asked for, it holds an archive "
         "signature at byte "},
        {{"--icon", "preamble.ico"},
         "mksfx: refusing the stub built in: with the resources asked for, it holds an archive "
         "preamble at byte "},
        {{"--icon", "app.ico", "--icon", "app.ico"}, "mksfx: more than one --icon"},
        {{"--version-info", "Colour=blue"}, "mksfx: --version-info: no version key 'Colour'"},
        {{"--version-info", "FileVersion=1.2.x"},
         "mksfx: --version-info: FileVersion '1.2.x' is not a version"},
        {{"--version-info", "FileVersion"}, "mksfx: --version-info 'FileVersion': not KEY=VALUE"},
        {{"--version-info", "Comments=a", "--version-info", "comments=b"},
         "mksfx: --version-info: Comments is given twice"},
        {{"--admin", "--target", "linux-x86_64"},
         "mksfx: --admin, --icon and --version-info are for Windows programs: this program is "
         "for linux-x86_64"},
        {{"--icon", "app.ico", "--archive"},
         "mksfx: --admin, --icon and --version-info are for Windows programs: a bare archive"},
        {{"--version-info", "Comments=x", "--stub", "linux-stub"},
         "mksfx: --admin, --icon and --version-info are for Windows programs: the stub "
         "linux-stub is not a Windows program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-o", "refused.exe"};
        const bool chooses =
            std::find(c.options.begin(), c.options.end(), "--target") != c.options.end() ||
            std::find(c.options.begin(), c.options.end(), "--archive") != c.options.end() ||
            std::find(c.options.begin(), c.options.end(), "--stub") != c.options.end();
        if (!chooses) args.insert(args.end(), {"--target", target});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("data");
        ProcessResult run = RunMksfx(args, dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(PathExists(Path("refused.exe")));
        EXPECT_EQ(ListDir(dir_),
                  (std::vector<std::string>{"app.ico", "cut.ico", "data", "linux-stub",
                                            "not-an-icon.ico", "preamble.ico", "signature.ico"}));
    }
}

// Signing comes after mksfx: the signature (bytes after the archive) is
// intact, the signed program still extracts, and mksfx still reads it.
TEST_P(WindowsPublishing, SignedAfterwardsItVerifiesExtractsAndLists) {
    std::string why = ToolsMissing();
    if (why.empty() && Tool("openssl").empty()) why = "openssl is not installed";
    if (why.empty()) why = TargetUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(Make("setup.exe", {"--version-info", "ProductName=Signed", "--icon", "app.ico"}));
    // A throwaway certificate, and the program signed with it.
    ProcessResult key =
        RunTool("openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                 "cert.pem", "-days", "2", "-subj", "/CN=tinysfx test publisher"},
                dir_);
    ASSERT_EQ(key.status, 0) << key.err;
    ProcessResult sign = RunTool("osslsigncode",
                                 {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256",
                                  "-n", "tinysfx test", "-in", "setup.exe", "-out", "signed.exe"},
                                 dir_);
    ASSERT_EQ(sign.status, 0) << sign.out << sign.err;
    // The throwaway certificate as the trusted root: the signature itself
    // must verify (its chain ends in no root Windows trusts).
    ProcessResult verify =
        RunTool("osslsigncode", {"verify", "-CAfile", "cert.pem", "-in", "signed.exe"}, dir_);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Signature verification: ok"), std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.find("Calculated PE checksum"), std::string::npos) << verify.out;
    // Signed, it lists, verifies and extracts as before.
    ProcessResult listed = RunMksfx({"--list", "signed.exe"}, dir_);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\nsigned: a signature of "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" data/readme.txt\n"), std::string::npos) << listed.out;
    ProcessResult verified = RunMksfx({"--verify", "signed.exe"}, dir_);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "signed.exe: OK (2 files, 2 directories, 0 links, checksum ok)\n");
    ExpectExtracts("signed.exe", "out");
    // A signed extractor as the stub: the program's signature could not
    // match, which mksfx says, and it refuses to rewrite its resources.
    ProcessResult stub = RunTool("osslsigncode",
                                 {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256",
                                  "-in", BuiltStub(GetParam()), "-out", "signed-stub.exe"},
                                 dir_);
    ASSERT_EQ(stub.status, 0) << stub.out << stub.err;
    ProcessResult warned = RunMksfx({"--stub", "signed-stub.exe", "-o", "a.exe", "data"}, dir_);
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("mksfx: warning: the stub signed-stub.exe is signed: the program "
                              "will carry a signature that does not match it"),
              std::string::npos)
        << warned.err;
    ProcessResult refused =
        RunMksfx({"--stub", "signed-stub.exe", "--admin", "-o", "b.exe", "data"}, dir_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("mksfx: cannot write the resources into the stub signed-stub.exe: "
                               "it is signed, and its signature would no longer match"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(PathExists(Path("b.exe")));
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsPublishing, ::testing::ValuesIn(kWindowsTargets),
                         ParamName);

}  // namespace
