// The built extractors, run as processes over one table of cases, each on
// its own system (every target of cmake/targets.txt): this machine's Linux
// target natively, the other Linux targets under qemu-user, windows-x86_64
// under wine64 and windows-i686 under wine32 (on qemu-user where the kernel
// cannot run 32-bit programs). Each case checks the exit
// status, the exact bytes of standard error and of standard output (empty
// but for the program's --help and --list), and the whole tree left in the
// working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_bytes.h"
#include "support/compressed_bytes.h"
#include "support/extraction_model.h"
#include "support/lzma_streams.h"
#include "support/process.h"

using namespace archive_bytes;
using Tree = std::map<std::string, std::string>;

namespace {

const char DIR[] = "<dir>";

enum class Source {
    SelfAbsolute,  // a copy of unsfx with the archive appended, started by its absolute path
    SelfRelative,  // the same, by a path relative to the working directory
    File,          // plain unsfx, word 0 the absolute path of an archive file
    Stdin,         // word 0 "-", the archive on standard input
    Word0,         // word 0 exactly `word0`; the archive (if any) stored at that name
    // A copy of unsfx with the archive appended, started by its bare name
    // ("sfx", no folder, no extension), as through PATH
    SelfBare,
};

struct Case {
    std::string name;
    std::string archive;
    Source source = Source::SelfAbsolute;
    std::vector<std::string> words = {"out"};  // words 1..; "{work}" is the working directory
    int status = 0;
    std::string listing;  // standard error, with LF line ends; "{end}": the source's size
    std::string out;      // standard output, the same way
    Tree tree;            // the working directory afterwards
    Tree before;          // made in the working directory before the run
    std::string word0;    // Source::Word0 only
    bool store_word0 = true;
    size_t input_piece = 0;
    bool close_input = false;
    Tree windows_tree;  // when set, what Windows leaves instead of `tree`
    bool posix_only = false;
    bool windows_only = false;
    std::vector<std::pair<std::string, std::string>> links;  // POSIX: path -> target, made before
    std::vector<std::string> fifos;                          // POSIX: made before
    std::vector<std::pair<std::string, std::string>> hardlinks;  // path -> existing path
    std::vector<std::string> devices;  // character devices like /dev/null, made before (root)
    bool root_only = false;            // needs root (devices, setuid files)
    bool raw_words = false;            // Windows: words keep their '/'
    int windows_status = -1;           // when set, the status on Windows instead of `status`
    std::string windows_listing;       // when set, standard error on Windows instead
    std::string windows_out;           // when set, standard output on Windows instead
    int fsize_limit = -1;              // RLIMIT_FSIZE for the run
    bool one_processor = false;        // run on one processor: no decoder beside the writer
    long address_limit = -1;           // RLIMIT_AS for the run (Linux natively)
    bool stderr_closed = false;        // the launcher has stopped reading standard error
    bool standard_closed = false;      // started with descriptors 0, 1 and 2 closed
    // When set, the archive is made around a program of the target's own:
    // a copy of its extractor with `tool` appended, which `archive_around`
    // is given. "{tool}" in the listing is its size, and as a file's
    // contents in the tree, its bytes.
    std::string tool;
    std::function<std::string(const std::string& tool)> archive_around;
    bool starts_a_program = false;  // the extractor starts another program of its target
    // Windows: the program of the target's own is the tests' probe
    // (support/winprobe.cpp), not an extractor; `tool` is not used.
    bool probe = false;
    bool needs_powershell = false;  // Windows: runs a PowerShell script
    bool interrupts = false;        // signals the program (and its command) while it runs
    // The self-extracting program's name (without .exe).
    std::string program_name = "sfx";
    // Run in the working directory before the run, and after it for extra
    // checks (told whether the target was Windows).
    std::function<void(const std::string&)> setup;
    std::function<void(const std::string&, bool windows)> check;
    // Run on a thread of its own while the program runs (told the working
    // directory and the target).
    std::function<void(const std::string&, Target)> during;
    // Set in the extractor's environment; "{work}" at the start of a value
    // is the working directory, in the target's form.
    std::vector<std::pair<std::string, std::string>> env;
    // POSIX: how the extractor is started (see ProcessOptions): on a
    // terminal (`listing` is then what it shows), with standard output's
    // reader gone, a limit of open files, a umask, signals ignored, as
    // another user (root only: the sandbox becomes that user's), mounts in
    // a namespace of its own (root only; "{work}" begins a path), and a
    // signal once a file stands at `signal_when` in the working directory.
    bool terminal = false;
    bool stdout_closed = false;
    int nofile_limit = -1;
    int umask = -1;
    std::vector<int> ignored;
    int user = -1;
    std::vector<ProcessMount> mounts;
    std::string signal_when;
    int signal = 0;
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

const std::string kReadme = Pattern(1234, 7);

std::string DocsArchive() { return Signature() + Dir("docs") + File("docs\\readme.txt", kReadme); }
const char kDocsListing[] = "D:<docs>:0\nF:<docs\\readme.txt>:1234\n";
Tree DocsTree(const std::string& dest = "out") {
    std::string base = dest.empty() ? "" : dest + "/";
    Tree t = {{base + "docs", DIR}, {base + "docs/readme.txt", kReadme}};
    if (!dest.empty()) t[dest] = DIR;
    return t;
}

// What the tests' probe said (support/winprobe.cpp), in the working
// directory: each line's first word, and the rest of the line.
using ProbeReport = std::multimap<std::string, std::string>;
ProbeReport ReadProbe(const std::string& work) {
    ProbeReport said;
    std::istringstream lines(ReadFileBytes(work + "/probe.txt"));
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        said.emplace(line.substr(0, space),
                     space == std::string::npos ? "" : line.substr(space + 1));
    }
    return said;
}

std::string Said(const ProbeReport& said, const std::string& what) {
    auto it = said.find(what);
    return it == said.end() ? "" : it->second;
}

// Tells a waiting probe to end (a file named go beside its report) when
// it goes out of scope, however the code beside it ended.
struct ProbeGoes {
    std::string work;
    ~ProbeGoes() { WriteFileBytes(work + "/go", ""); }
};

// Whether the process `pid` still runs (a zombie has ended).
bool StillRuns(int pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
           stat[end + 2] != 'X';
}

// The one process whose command line holds `with` and not `without`; -1
// (and a failure) when there is none or more than one.
int OneProcess(const std::string& with, const std::string& without = "") {
    const std::vector<int> found = ProcessesRunning(with, without);
    EXPECT_EQ(found.size(), 1u) << "processes running " << with;
    return found.size() == 1 ? found[0] : -1;
}

// The letters a counter seeded with the performance counter's `count` and
// the process id `pid` would give a temporary folder, as the extractor
// once named it: anybody who knows roughly when a program started, and
// its id, could tell the name before.
bool ClockWouldName(uint64_t count, uint32_t pid, const std::string& letters) {
    uint64_t state = count ^ (uint64_t{pid} << 32);
    for (char letter : letters) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        if ("abcdefghijklmnopqrstuvwxyz012345"[(state >> 59) & 31] != letter) return false;
    }
    return true;
}

std::vector<Case> MakeCases() {
    std::vector<Case> c;
    // --- finding the archive ---
    c.push_back({.name = "SelfExtractingByAbsolutePath",
                 .archive = DocsArchive(),
                 .listing = kDocsListing,
                 .tree = DocsTree()});
    c.push_back({.name = "SelfExtractingByRelativePath",
                 .archive = DocsArchive(),
                 .source = Source::SelfRelative,
                 .listing = kDocsListing,
                 .tree = DocsTree()});
    c.push_back({.name = "ArchiveFileAsWord0",
                 .archive = "prefix" + DocsArchive(),
                 .source = Source::File,
                 .listing = kDocsListing,
                 .tree = DocsTree()});
    c.push_back({.name = "StdinEmpty", .archive = "", .source = Source::Stdin, .status = 1});
    c.push_back({.name = "StdinInSmallPieces",
                 .archive = "junk" + DocsArchive() + File("b", "xyz"),
                 .source = Source::Stdin,
                 .listing = std::string(kDocsListing) + "F:<b>:3\n",
                 .tree =
                     [] {
                         Tree t = DocsTree();
                         t["out/b"] = "xyz";
                         return t;
                     }(),
                 .input_piece = 5});
    c.push_back({.name = "HyphenWithMoreIsAPath",
                 .archive = DocsArchive(),
                 .source = Source::Word0,
                 .listing = kDocsListing,
                 .tree =
                     [] {
                         Tree t = DocsTree();
                         t["-x"] = DocsArchive();
                         return t;
                     }(),
                 .word0 = "-x"});
    c.push_back({.name = "MissingSource",
                 .archive = DocsArchive(),
                 .source = Source::Word0,
                 .status = 1,
                 .word0 = "unsfx-missing",
                 .store_word0 = false});
    // Started by its bare name (through PATH, or typed without its
    // extension), a program reads its own file, whatever archive stands in
    // the current folder under that name.
    c.push_back({.name = "BareNameReadsItsOwnFile",
                 .archive = DocsArchive(),
                 .source = Source::SelfBare,
                 .listing = kDocsListing,
                 .tree =
                     [] {
                         Tree t = DocsTree();
                         t["sfx"] = Signature() + File("planted", "x");
                         return t;
                     }(),
                 .before = {{"sfx", Signature() + File("planted", "x")}}});
    c.push_back({.name = "DirectoryAsSource",
                 .source = Source::Word0,
                 .status = 1,
                 .tree = {{"sub", DIR}},
                 .before = {{"sub", DIR}},
                 .word0 = "sub",
                 .store_word0 = false});
    c.push_back({.name = "OneByteShortOfSignature",
                 .archive = "abc" + Signature().substr(0, 3),
                 .source = Source::File,
                 .status = 1});
    // The signature straddles a boundary of the reader's 64 KiB buffer.
    c.push_back({.name = "SignatureAcrossBufferBoundary",
                 .archive = Pattern(2 * 65536 - 2, 3) + DocsArchive(),
                 .source = Source::Stdin,
                 .listing = kDocsListing,
                 .tree = DocsTree()});
    c.push_back({.name = "FirstOfTwoSignaturesWins",
                 .archive = LabelSignature() + Dir("one") + Signature() + Dir("two"),
                 .source = Source::File,
                 .listing = "D:<one>:0\n",
                 .tree = {{"out", DIR}, {"out/one", DIR}}});
    c.push_back({.name = "SignatureOnly",
                 .archive = Signature(),
                 .source = Source::File,
                 .words = {"a/b/c"},
                 .tree = {{"a", DIR}, {"a/b", DIR}, {"a/b/c", DIR}}});
    c.push_back({.name = "NestedDestination",
                 .archive = DocsArchive(),
                 .words = {"a/b/c"},
                 .listing = kDocsListing,
                 .tree = [] {
                     Tree t = DocsTree("a/b/c");
                     t["a"] = t["a/b"] = DIR;
                     return t;
                 }()});
    c.push_back({.name = "DotDestination",
                 .archive = DocsArchive(),
                 .words = {"."},
                 .listing = kDocsListing,
                 .tree = DocsTree("")});
    c.push_back({.name = "DefaultDestination",
                 .archive = DocsArchive(),
                 .words = {},
                 .listing = kDocsListing,
                 .tree = DocsTree("")});
    c.push_back({.name = "TrailingSeparator",
                 .archive = DocsArchive(),
                 .words = {"out/"},
                 .listing = kDocsListing,
                 .tree = DocsTree()});
    c.push_back({.name = "AbsoluteDestination",
                 .archive = DocsArchive(),
                 .words = {"{work}/abs"},
                 .listing = kDocsListing,
                 .tree = DocsTree("abs")});
    c.push_back({.name = "ExtraWordsIgnored",
                 .archive = DocsArchive(),
                 .words = {"out", "more", "-"},
                 .listing = kDocsListing,
                 .tree = DocsTree()});
    // An unusable destination stops the run before any entry.
    c.push_back({.name = "DestinationBlockedByFile",
                 .archive = DocsArchive(),
                 .status = 3,
                 .tree = {{"out", "file"}},
                 .before = {{"out", "file"}}});

    // --- the entries ---
    c.push_back({.name = "EmptyFileTruncatesExisting",
                 .archive = Signature() + File("keep", "") + File("new", ""),
                 .listing = "F:<keep>:0\nF:<new>:0\n",
                 .tree = {{"out", DIR}, {"out/keep", ""}, {"out/new", ""}},
                 .before = {{"out", DIR}, {"out/keep", "old contents"}}});
    c.push_back({.name = "CopyChunkEdges",
                 .archive = Signature() + File("a", Pattern(65536, 1)) +
                            File("b", Pattern(65537, 2)) + File("c", Pattern(200000, 3)),
                 .source = Source::Stdin,
                 .listing = "F:<a>:65536\nF:<b>:65537\nF:<c>:200000\n",
                 .tree = {{"out", DIR},
                          {"out/a", Pattern(65536, 1)},
                          {"out/b", Pattern(65537, 2)},
                          {"out/c", Pattern(200000, 3)}},
                 .input_piece = 4096});
    c.push_back({.name = "FileInMissingDirectory",
                 .archive = Signature() + File("nodir\\x.txt", "data") + File("y.txt", "next"),
                 .status = 3,
                 .listing = "F:<nodir\\x.txt>:4\nF:<y.txt>:4\n",
                 .tree = {{"out", DIR}, {"out/y.txt", "next"}}});
    c.push_back(
        {.name = "NonAsciiNames",
         .archive = Signature() + Dir("d\xC3\xA9j\xC3\xA0") +
                    File("d\xC3\xA9j\xC3\xA0\\\xE6\x97\xA5\xE6\x9C\xAC.txt", "jp"),
         .listing =
             "D:<d\xC3\xA9j\xC3\xA0>:0\nF:<d\xC3\xA9j\xC3\xA0\\\xE6\x97\xA5\xE6\x9C\xAC.txt>:2\n",
         .tree = {{"out", DIR},
                  {"out/d\xC3\xA9j\xC3\xA0", DIR},
                  {"out/d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.txt", "jp"}}});
    c.push_back({.name = "ZeroByteInName",
                 .archive = Signature() + File(std::string("abc\0def", 7), "12") + File("z", "3"),
                 .listing = "F:<abc>:2\nF:<z>:1\n",
                 .tree = {{"out", DIR}, {"out/abc", "12"}, {"out/z", "3"}}});
    c.push_back({.name = "EmptyNames",
                 .archive = Signature() + Dir("") + File("", "abc") + File("n", "1"),
                 .status = 3,
                 .listing = "D:<>:0\nF:<>:3\nF:<n>:1\n",
                 .tree = {{"out", DIR}, {"out/n", "1"}}});
    c.push_back(
        {.name = "UnknownTypeEndsArchive",
         .archive = Signature() + Dir("a") + File("a\\b", "x") + Header('X', "c") + Dir("d"),
         .listing = "D:<a>:0\nF:<a\\b>:1\n",
         .tree = {{"out", DIR}, {"out/a", DIR}, {"out/a/b", "x"}}});
    c.push_back({.name = "LowercaseTypeEndsArchive",
                 .archive = Signature() + File("a", "x") + File("b", "y").replace(0, 1, "f"),
                 .listing = "F:<a>:1\n",
                 .tree = {{"out", DIR}, {"out/a", "x"}}});
    c.push_back({.name = "EndMarkAndSignatureBlock",
                 .archive = Signature() + File("a", "x") + std::string(1, '\0') + Pattern(300, 9),
                 .listing = "F:<a>:1\n",
                 .tree = {{"out", DIR}, {"out/a", "x"}}});
    c.push_back({.name = "OneStrayByte",
                 .archive = Signature() + File("a", "x") + "F",
                 .listing = "F:<a>:1\n",
                 .tree = {{"out", DIR}, {"out/a", "x"}}});
    c.push_back({.name = "TwoStrayBytes",
                 .archive = Signature() + File("a", "x") + "D\x05",
                 .listing = "F:<a>:1\n",
                 .tree = {{"out", DIR}, {"out/a", "x"}}});
    c.push_back({.name = "DirectoryBlockedByFile",
                 .archive = Signature() + Dir("sub") + File("sub\\x", "1") + Dir("ok"),
                 .status = 3,
                 .listing = "D:<sub>:0\nF:<sub\\x>:1\nD:<ok>:0\n",
                 .tree = {{"out", DIR}, {"out/sub", "file"}, {"out/ok", DIR}},
                 .before = {{"out", DIR}, {"out/sub", "file"}}});
    c.push_back({.name = "ExistingDirectoryIsFine",
                 .archive = Signature() + Dir("sub"),
                 .listing = "D:<sub>:0\n",
                 .tree = {{"out", DIR}, {"out/sub", DIR}},
                 .before = {{"out", DIR}, {"out/sub", DIR}}});
    {
        std::string long_name(40000, 'n');
        c.push_back({.name = "NameTooLongForPath",
                     .archive = Signature() + File(long_name, "abc") + File("after", "ok"),
                     .status = 3,
                     .listing = "F:<" + long_name + ">:3\nF:<after>:2\n",
                     .tree = {{"out", DIR}, {"out/after", "ok"}}});
    }
    // --- names that would leave the destination, or cannot be listed ---
    {
        const std::vector<std::string> unsafe = {"..\\evil", "a\\..\\..\\evil", "..",
                                                 "a\\..",    "\\evil",          "tab\there",
                                                 "/evil",    "a/../../evil",    "a/.."};
        std::string archive = Signature() + Dir("a");
        std::string listing = "D:<a>:0\n";
        for (auto& n : unsafe) {
            archive += File(n, "bad") + Dir(n);
            std::string shown = n;
            for (char& ch : shown)
                if (ch > 0 && ch < 0x20) ch = '?';
            listing += "F:<" + shown + ">:3\nD:<" + shown + ">:0\n";
        }
        archive += File("a\\fine", "good");
        listing += "F:<a\\fine>:4\n";
        c.push_back({.name = "UnsafeNamesRefused",
                     .archive = archive,
                     .status = 3,
                     .listing = listing,
                     .tree = {{"out", DIR}, {"out/a", DIR}, {"out/a/fine", "good"}}});
    }
    // Windows refuses a colon (a drive letter or an alternate stream); on
    // POSIX it is an ordinary character.
    c.push_back({.name = "ColonsRefusedOnWindows",
                 .archive = Signature() + File("C:\\evil", "1") + File("c:evil", "2") +
                            File("a:stream", "3") + File("ok", "4"),
                 .status = 3,
                 .listing = "F:<C:\\evil>:1\nF:<c:evil>:1\nF:<a:stream>:1\nF:<ok>:1\n",
                 .tree = {{"out", DIR}, {"out/ok", "4"}},
                 .windows_only = true});
    c.push_back(
        {.name = "ColonsOrdinaryOnPosix",
         .archive = Signature() + File("Dpkg::Arch.3perl.gz", "1") + Dir("c:") + File("c:\\x", "2"),
         .listing = "F:<Dpkg::Arch.3perl.gz>:1\nD:<c:>:0\nF:<c:\\x>:1\n",
         .tree =
             {{"out", DIR}, {"out/Dpkg::Arch.3perl.gz", "1"}, {"out/c:", DIR}, {"out/c:/x", "2"}},
         .posix_only = true});
    // An archive written on POSIX may separate with '/': it separates on
    // every system.
    c.push_back(
        {.name = "SlashSeparates",
         .archive = Signature() + Dir("d") + File("d/f", "3") + Dir("d/e") + File("d\\e/g", "4"),
         .listing = "D:<d>:0\nF:<d/f>:1\nD:<d/e>:0\nF:<d\\e/g>:1\n",
         .tree = {{"out", DIR},
                  {"out/d", DIR},
                  {"out/d/f", "3"},
                  {"out/d/e", DIR},
                  {"out/d/e/g", "4"}}});
    // Real faults and names at the edges of what systems allow.
    c.push_back({.name = "ReservedDeviceNamesAreFiles",
                 .archive = Signature() + File("CON", "1") + File("nul.txt", "2") + Dir("aux") +
                            File("aux\\com1", "3"),
                 .listing = "F:<CON>:1\nF:<nul.txt>:1\nD:<aux>:0\nF:<aux\\com1>:1\n",
                 .tree = {{"out", DIR},
                          {"out/CON", "1"},
                          {"out/nul.txt", "2"},
                          {"out/aux", DIR},
                          {"out/aux/com1", "3"}}});
    {
        std::string deep, deep_path;
        for (int i = 0; i < 12; ++i)
            deep += (i ? "/" : "") + std::string(30, static_cast<char>('a' + i));
        std::string name(120, 'n');
        c.push_back({.name = "PathsBeyond260Characters",
                     .archive = Signature() + Dir(name) + File(name + "\\" + name, "deep"),
                     .words = {deep},
                     .listing = "D:<" + name + ">:0\nF:<" + name + "\\" + name + ">:4\n",
                     .tree = [&] {
                         Tree t;
                         std::string p;
                         for (int i = 0; i < 12; ++i)
                             t[p += (i ? "/" : "") + std::string(30, static_cast<char>('a' + i))] =
                                 DIR;
                         t[p + "/" + name] = DIR;
                         t[p + "/" + name + "/" + name] = "deep";
                         return t;
                     }()});
    }
    c.push_back({.name = "StdinClosed",
                 .archive = DocsArchive(),
                 .source = Source::Stdin,
                 .status = 1,
                 .close_input = true,
                 .posix_only = true});
    // --- what stands in the destination: replaced, never written through ---
    c.push_back({.name = "DirectoryAtFileEntryStays",
                 .archive = Signature() + File("sub", "x") + File("ok", "1"),
                 .status = 3,
                 .listing = "F:<sub>:1\nF:<ok>:1\n",
                 .tree = {{"out", DIR}, {"out/sub", DIR}, {"out/sub/keep", "k"}, {"out/ok", "1"}},
                 .before = {{"out", DIR}, {"out/sub", DIR}, {"out/sub/keep", "k"}}});
    c.push_back({.name = "HardLinkAtEntryNameIsReplaced",
                 .archive = Signature() + File("link", "new"),
                 .listing = "F:<link>:3\n",
                 .tree = {{"out", DIR}, {"out/link", "new"}, {"victim", "orig"}},
                 .before = {{"out", DIR}, {"victim", "orig"}},
                 .hardlinks = {{"out/link", "victim"}}});
    c.push_back(
        {.name = "LinkAndFifoAtEntryNamesAreReplaced",
         .archive = Signature() + File("link", "new") + File("fifo", "data") + File("ok", "1"),
         .listing = "F:<link>:3\nF:<fifo>:4\nF:<ok>:1\n",
         .tree = {{"out", DIR},
                  {"victim", "orig"},
                  {"out/link", "new"},
                  {"out/fifo", "data"},
                  {"out/ok", "1"}},
         .before = {{"out", DIR}, {"victim", "orig"}},
         .posix_only = true,
         .links = {{"out/link", "../victim"}},
         .fifos = {"out/fifo"}});
    c.push_back({.name = "DeviceAtEntryNameIsReplaced",
                 .archive = Signature() + File("null", "data"),
                 .listing = "F:<null>:4\n",
                 .tree = {{"out", DIR}, {"out/null", "data"}},
                 .before = {{"out", DIR}},
                 .posix_only = true,
                 .devices = {"out/null"},
                 .root_only = true});
    c.push_back({.name = "SetuidFileIsReplaced",
                 .archive = Signature() + File("suid", "new"),
                 .listing = "F:<suid>:3\n",
                 .tree = {{"out", DIR}, {"out/suid", "new"}},
                 .before = {{"out", DIR}, {"out/suid", "orig"}},
                 .posix_only = true,
                 .root_only = true,
                 .setup =
                     [](const std::string& work) {
                         ASSERT_EQ(chmod((work + "/out/suid").c_str(), 04755), 0);
                     },
                 .check =
                     [](const std::string& work, bool) {
                         struct stat st;
                         ASSERT_EQ(stat((work + "/out/suid").c_str(), &st), 0);
                         EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << "still setuid";
                     }});
    c.push_back({.name = "ReadOnlyFileIsReplaced",
                 .archive = Signature() + File("ro", "new"),
                 .listing = "F:<ro>:3\n",
                 .tree = {{"out", DIR}, {"out/ro", "new"}},
                 .before = {{"out", DIR}, {"out/ro", "orig"}},
                 .posix_only = true,
                 .setup = [](const std::string& work) {
                     ASSERT_EQ(chmod((work + "/out/ro").c_str(), 0444), 0);
                 }});
    // Word 0 names the archive, and an entry of the same name is extracted
    // over it: the source, larger than the reader's buffer, is read on to
    // its end, never cut short.
    c.push_back({.name = "EntryNamedLikeTheSource",
                 .archive = Signature() + File("bundle.sfx", "new") +
                            File("big", Pattern(200000, 5)) + File("after", "ok"),
                 .source = Source::Word0,
                 .words = {"."},
                 .listing = "F:<bundle.sfx>:3\nF:<big>:200000\nF:<after>:2\n",
                 .tree = {{"bundle.sfx", "new"}, {"big", Pattern(200000, 5)}, {"after", "ok"}},
                 .word0 = "bundle.sfx"});
    {
        static pid_t running = -1;
        c.push_back({.name = "RunningProgramIsReplaced",
                     .archive = Signature() + File("prog", "new"),
                     .listing = "F:<prog>:3\n",
                     .tree = {{"out", DIR}, {"out/prog", "new"}},
                     .before = {{"out", DIR}},
                     .posix_only = true,
                     .setup =
                         [](const std::string& work) {
                             std::string prog = work + "/out/prog";
                             WriteFileBytes(prog, ReadFileBytes("/bin/sleep"), true);
                             running = fork();
                             if (running == 0) {
                                 execl(prog.c_str(), "prog", "60", (char*)nullptr);
                                 _exit(127);
                             }
                             // Running once its image is mapped: the name is busy.
                             for (int i = 0; i < 500; ++i) {
                                 int fd = open(prog.c_str(), O_WRONLY);
                                 if (fd < 0 && errno == ETXTBSY) break;
                                 if (fd >= 0) close(fd);
                                 usleep(10000);
                             }
                         },
                     .check =
                         [](const std::string&, bool) {
                             kill(running, SIGKILL);
                             waitpid(running, nullptr, 0);
                         }});
    }
    // A symbolic link at a directory entry's own name is replaced by the
    // directory, so nothing below it lands outside.
    c.push_back({.name = "LinkAtDirectoryEntryIsReplaced",
                 .archive = Signature() + Dir("d") + File("d\\planted", "p"),
                 .listing = "D:<d>:0\nF:<d\\planted>:1\n",
                 .tree = {{"out", DIR}, {"out/d", DIR}, {"out/d/planted", "p"}, {"outside", DIR}},
                 .before = {{"out", DIR}, {"outside", DIR}},
                 .posix_only = true,
                 .links = {{"out/d", "../outside"}}});
    // --- the process's surroundings ---
    // A file size limit makes the write fail; the run goes on to the next
    // entry instead of dying of SIGXFSZ.
    // A file that could not be written whole is removed, never left to look
    // finished with the archive's mode and time.
    c.push_back({.name = "FileSizeLimitMidFile",
                 .archive = Signature() + File("big", Pattern(300000, 4)) + File("after", "ok"),
                 .status = 3,
                 .listing = "F:<big>:300000\nF:<after>:2\n",
                 .tree = {{"out", DIR}, {"out/after", "ok"}},
                 .posix_only = true,
                 .fsize_limit = 100000});
    c.push_back({.name = "FileSizeLimitLeavesNoFinishedLookingFile",
                 .archive = Enveloped(File("big", Pattern(300000, 4)) + File("after", "ok") +
                                      Attributes("big", 0100644, 1500000000) +
                                      Attributes("after", 0100644, 1500000000)),
                 .status = 3,
                 .listing = "F:<big>:300000\nF:<after>:2\n",
                 .tree = {{"out", DIR}, {"out/after", "ok"}},
                 .posix_only = true,
                 .fsize_limit = 100000});
    // A program starts under a small address-space limit (ulimit -v 100000):
    // its decoder's window is mapped at run time, as large as its data asks
    // for. A window larger than the system gives is refused, status 3.
    const long small_address_space = 100000L * 1024;
    c.push_back({.name = "SmallAddressSpace",
                 .archive = DocsArchive(),
                 .listing = kDocsListing,
                 .tree = DocsTree(),
                 .posix_only = true,
                 .address_limit = small_address_space});
    c.push_back({.name = "SmallAddressSpaceCompressed",
                 .archive = compressed_bytes::Compressed(
                     Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme))),
                 .listing = kDocsListing,
                 .tree = DocsTree(),
                 .posix_only = true,
                 .address_limit = small_address_space});
    c.push_back({.name = "WindowBeyondTheAddressSpace",
                 .archive = compressed_bytes::Compressed(
                     Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme)), 3, 27),
                 .status = 3,
                 .posix_only = true,
                 .address_limit = small_address_space});
    // A launcher that closes its end of standard error: the files matter
    // more than the listing.
    c.push_back({.name = "StandardErrorClosed",
                 .archive = DocsArchive(),
                 .tree = DocsTree(),
                 .stderr_closed = true});
    c.push_back({.name = "EndlessDeviceAsSource",
                 .source = Source::Word0,
                 .status = 1,
                 .word0 = "/dev/zero",
                 .store_word0 = false,
                 .posix_only = true});
    // Windows parses a destination in the device or network form unless it
    // is brought to the extended-length form: then '.' and '..' would climb
    // and trailing dots would go.
    for (const char* form : {"\\\\.\\{work}\\dest", "//./{work}/dest"}) {
        c.push_back(
            {.name = form[0] == '/' ? "SlashDeviceFormDestination" : "DeviceFormDestination",
             .archive = Signature() + File("a/../../ESCAPED", "x") +
                        File("a\\..\\..\\ESCAPED", "x") + File("dot.", "1") + File("CON", "2"),
             .words = {form},
             .status = 3,
             .listing = "F:<a/../../ESCAPED>:1\nF:<a\\..\\..\\ESCAPED>:1\nF:<dot.>:1\n"
                        "F:<CON>:1\n",
             .tree = {{"dest", DIR}, {"dest/dot.", "1"}, {"dest/CON", "2"}},
             .windows_only = true,
             .raw_words = true});
    }
    // --- the envelope: integrity, modes and times, links ---
    {
        const std::string body =
            Dir("bin") + File("bin\\run.sh", "#!/bin/sh\n") + File("key", "secret") + Dir("d") +
            File("notes", "n") + File("later", "2100") +
            Attributes("bin\\run.sh", 0100755, 1262304000, 500) +
            Attributes("key", 0100600, 946684800) + Attributes("notes", 0100644, 1300000000, 7) +
            Attributes("d", 040700, 1000000000) + Attributes("bin", 040755, 1100000000) +
            Attributes("later", 0100644, 4102444800, 9);
        const std::string listing =
            "D:<bin>:0\nF:<bin\\run.sh>:10\nF:<key>:6\nD:<d>:0\nF:<notes>:1\nF:<later>:4\n";
        const Tree tree = {
            {"out", DIR},          {"out/bin", DIR}, {"out/bin/run.sh", "#!/bin/sh\n"},
            {"out/key", "secret"}, {"out/d", DIR},   {"out/notes", "n"},
            {"out/later", "2100"}};
        c.push_back({.name = "EnvelopeModesAndTimes",
                     .archive = Enveloped(body),
                     .listing = listing,
                     .tree = tree,
                     .check = [](const std::string& work, bool windows) {
                         mode_t mask = umask(0);
                         umask(mask);
                         const struct {
                             const char* path;
                             mode_t mode;
                             time_t seconds;
                             long nanoseconds;
                         } want[] = {{"out/bin/run.sh", 0755, 1262304000, 500},
                                     {"out/key", 0600, 946684800, 0},
                                     {"out/notes", 0644, 1300000000, 7},
                                     {"out/d", 0700, 1000000000, 0},
                                     {"out/bin", 0755, 1100000000, 0},
                                     // Past 2038, on 32-bit systems too.
                                     {"out/later", 0644, 4102444800, 9}};
                         for (auto& w : want) {
                             struct stat st;
                             ASSERT_EQ(stat((work + "/" + w.path).c_str(), &st), 0) << w.path;
                             EXPECT_EQ(st.st_mtim.tv_sec, w.seconds) << w.path;
                             // Windows keeps time in 100 ns steps; wine, in what the host has.
                             if (!windows) {
                                 EXPECT_EQ(st.st_mtim.tv_nsec, w.nanoseconds) << w.path;
                                 EXPECT_EQ(st.st_mode & 07777, w.mode & ~mask) << w.path;
                             }
                         }
                     }});
        // A download cut at an entry boundary, a changed data byte, a changed
        // type byte: each is damage, not a short success. A program checks
        // its archive whole first and writes nothing; from a pipe, what came
        // before the damage stays.
        const std::string whole = Enveloped(body);
        const size_t boundary = whole.find("D\x01\0d");
        std::string flipped = whole;
        flipped[whole.find("secret")] ^= 0x01;
        std::string retyped = whole;
        retyped[whole.find("F\x03\0key")] = 'G';
        c.push_back({.name = "EnvelopeCutAtEntryBoundary",
                     .archive = whole.substr(0, boundary),
                     .status = 2});
        c.push_back({.name = "EnvelopeChangedDataByte", .archive = flipped, .status = 2});
        c.push_back({.name = "EnvelopeChangedTypeByte", .archive = retyped, .status = 2});
        c.push_back({.name = "EnvelopeChangedDataByteOnAPipe",
                     .archive = flipped,
                     .source = Source::Stdin,
                     .status = 2,
                     .listing = listing,
                     .tree = [&] {
                         Tree t = tree;
                         t["out/key"] = std::string(1, 's' ^ 0x01) + "ecret";
                         return t;
                     }()});
        c.push_back({.name = "EnvelopeChangedTypeByteOnAPipe",
                     .archive = retyped,
                     .source = Source::Stdin,
                     .status = 2,
                     .listing = "D:<bin>:0\nF:<bin\\run.sh>:10\n",
                     .tree = {{"out", DIR}, {"out/bin", DIR}, {"out/bin/run.sh", "#!/bin/sh\n"}}});
    }
    // Links are made last, and only where they stay inside.
    c.push_back({.name = "LinksMadeLast",
                 .archive = Enveloped(Dir("d") + File("d\\f", "x") + Link("d/l", "f") +
                                      Link("top", "d/f") + Link("d\\up", "../d")),
                 .listing = "D:<d>:0\nF:<d\\f>:1\nL:<d/l>:0\nL:<top>:0\nL:<d\\up>:0\n",
                 .tree = {{"out", DIR},
                          {"out/d", DIR},
                          {"out/d/f", "x"},
                          {"out/d/l", "<link>"},
                          {"out/top", "<link>"},
                          {"out/d/up", "<link>"}},
                 .posix_only = true,
                 .check = [](const std::string& work, bool) {
                     char target[64] = {0};
                     ASSERT_GT(readlink((work + "/out/top").c_str(), target, sizeof target), 0);
                     EXPECT_STREQ(target, "d/f");
                     EXPECT_EQ(ReadFileBytes(work + "/out/d/up/f"), "x");
                 }});
    c.push_back(
        {.name = "LinkAttacksRefused",
         .archive = Enveloped(Dir("d") + Dir("e") + File("e\\keep", "k") + Link("abs", "/etc") +
                              Link("d/climb", "../..") + Link("d/down", "x/../../..") +
                              Link("up", ".") + Link("up/esc", "..") + Link("e", "d")),
         .status = 3,
         .listing = "D:<d>:0\nD:<e>:0\nF:<e\\keep>:1\nL:<abs>:0\nL:<d/climb>:0\n"
                    "L:<d/down>:0\nL:<up>:0\nL:<up/esc>:0\nL:<e>:0\n",
         .tree = {{"out", DIR},
                  {"out/d", DIR},
                  {"out/e", DIR},
                  {"out/e/keep", "k"},
                  {"out/up", "<link>"}},
         .posix_only = true});
    // An entry after a link record is damage: nothing goes through the link
    // (read from a pipe, where the link is made before the damage shows).
    c.push_back({.name = "EntryAfterALinkIsDamage",
                 .archive = Enveloped(Dir("d") + Link("x", "d") + File("x\\planted", "p")),
                 .source = Source::Stdin,
                 .status = 2,
                 .listing = "D:<d>:0\nL:<x>:0\n",
                 .tree = {{"out", DIR}, {"out/d", DIR}, {"out/x", "<link>"}},
                 .posix_only = true});
    // Modes and times never go through a link, whether the bits change or
    // only the time does: a record after the link's, naming it, leaves the
    // file it points at as it was made.
    c.push_back({.name = "AttributesNeverThroughALink",
                 .archive = Enveloped(File("f", "x") + Link("l", "f") +
                                      Attributes("l", 0100644, 1000000000) +
                                      Attributes("l", 0100700, 1000000000)),
                 .status = 3,
                 .listing = "F:<f>:1\nL:<l>:0\n",
                 .tree = {{"out", DIR}, {"out/f", "x"}, {"out/l", "<link>"}},
                 .posix_only = true,
                 .check = [](const std::string& work, bool) {
                     mode_t mask = umask(0);
                     umask(mask);
                     struct stat st;
                     ASSERT_EQ(stat((work + "/out/f").c_str(), &st), 0);
                     EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
                     // Without a record of its own it stays as it was
                     // made: private.
                     EXPECT_EQ(st.st_mode & 07777, 0600 & ~mask);
                 }});
    c.push_back({.name = "NoLinksOnWindows",
                 .archive = Enveloped(File("f", "x") + Link("l", "f")),
                 .status = 3,
                 .listing = "F:<f>:1\nL:<l>:0\n",
                 .tree = {{"out", DIR}, {"out/f", "x"}},
                 .windows_only = true});
    // --- nothing by a name the archive did not make, never through a link ---
    // A link the user had below the destination is never gone through: an
    // entry whose path meets it is refused, whatever came before it.
    c.push_back({.name = "LinkInPathIsRefused",
                 .archive = Signature() + File("d\\planted", "p") + File("ok", "1"),
                 .status = 3,
                 .listing = "F:<d\\planted>:1\nF:<ok>:1\n",
                 .tree = {{"out", DIR}, {"out/d", "<link>"}, {"out/ok", "1"}, {"outside", DIR}},
                 .before = {{"out", DIR}, {"outside", DIR}},
                 .posix_only = true,
                 .links = {{"out/d", "../outside"}}});
    // The archive's own link neither: an attribute record whose path passes
    // through it changes nothing behind it, whatever the order of records.
    c.push_back({.name = "RecordThroughTheArchivesOwnLink",
                 .archive = Enveloped(Dir("d") + Dir("d\\sub") + Link("x", "d") +
                                      Attributes("x\\sub", 040750, 1000000000) +
                                      Attributes("x/sub", 040750, 1000000000)),
                 .status = 3,
                 .listing = "D:<d>:0\nD:<d\\sub>:0\nL:<x>:0\n",
                 .tree = {{"out", DIR}, {"out/d", DIR}, {"out/d/sub", DIR}, {"out/x", "<link>"}},
                 .posix_only = true,
                 .check = [](const std::string& work, bool) {
                     struct stat st;
                     ASSERT_EQ(stat((work + "/out/d/sub").c_str(), &st), 0);
                     EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
                     EXPECT_NE(st.st_mode & 0777, 0750u);
                 }});
    // Records touch what stands below the destination, never the
    // destination itself.
    c.push_back({.name = "RecordNamingTheDestination",
                 .archive = Enveloped(File("f", "x") + Attributes("", 040000, 1000000000) +
                                      Attributes(".", 040000, 1000000000)),
                 .status = 3,
                 .listing = "F:<f>:1\n",
                 .tree = {{"out", DIR}, {"out/f", "x"}},
                 .check = [](const std::string& work, bool) {
                     struct stat st;
                     ASSERT_EQ(stat((work + "/out").c_str(), &st), 0);
                     EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
                     EXPECT_NE(st.st_mode & 0777, 0u);
                 }});
    // Nor a device that stood there: not opened, not changed.
    c.push_back({.name = "RecordNamingADevice",
                 .archive = Enveloped(Attributes("null", 0100600, 1000000000)),
                 .status = 3,
                 .tree = {{"out", DIR}, {"out/null", ""}},
                 .before = {{"out", DIR}},
                 .posix_only = true,
                 .devices = {"out/null"},
                 .root_only = true,
                 .check = [](const std::string& work, bool) {
                     struct stat st;
                     ASSERT_EQ(lstat((work + "/out/null").c_str(), &st), 0);
                     EXPECT_TRUE(S_ISCHR(st.st_mode));
                     mode_t mask = umask(0);
                     umask(mask);
                     EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
                     EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
                 }});
    // Started with no standard descriptors: the listing goes nowhere, not
    // into the first file made.
    c.push_back({.name = "StandardDescriptorsClosed",
                 .archive = Signature() + Dir("d") + File("d\\big.bin", Pattern(70000, 6)) +
                            File("small", "s"),
                 .tree = {{"out", DIR},
                          {"out/d", DIR},
                          {"out/d/big.bin", Pattern(70000, 6)},
                          {"out/small", "s"}},
                 .posix_only = true,
                 .standard_closed = true});
    // --- the envelope is never lost quietly ---
    {
        const std::string body = Dir("d") + File("d\\f", "data") + Attributes("d\\f", 0100644, 5);
        const std::string whole = Enveloped(body);
        std::string bent = whole;
        bent[10] ^= 0x01;  // in the preamble's check
        std::string spaced = whole;
        spaced.insert(12, "!");  // between the preamble and the signature
        c.push_back({.name = "DamagedPreambleIsDamage", .archive = bent, .status = 2});
        c.push_back({.name = "DamagedPreambleIsDamageOnAPipe",
                     .archive = bent,
                     .source = Source::Stdin,
                     .status = 2,
                     .listing = "D:<d>:0\nF:<d\\f>:4\n",
                     .tree = {{"out", DIR}, {"out/d", DIR}, {"out/d/f", "data"}}});
        c.push_back({.name = "ByteBeforeTheSignatureIsDamage", .archive = spaced, .status = 2});
        // With its own signature damaged, an archive packed inside the data
        // is not taken for it.
        std::string nested = Enveloped(File("inner.bin", Signature() + File("evil", "x")));
        nested[12] ^= 0x01;
        c.push_back(
            {.name = "DamagedSignatureWithAnArchiveInside", .archive = nested, .status = 2});
    }
    // On a pipe, names go out as their exact bytes, C1 controls and
    // direction marks included (a terminal is shown '?' instead).
    // Every case of an archive mksfx could make again, compressed: the same
    // lines, statuses and trees.
    // A program checks the compressed bytes whole before it writes; damage
    // made before compressing passes that check and shows only as they are
    // decoded, as from a pipe: those cases run compressed from a pipe only.
    for (size_t i = 0, cases = c.size(); i < cases; ++i) {
        if (c[i].archive.compare(0, 16, Preamble() + Signature()) != 0) continue;
        if (c[i].status == 2 && c[i].source != Source::Stdin) continue;
        Case twin = c[i];
        twin.name = "Compressed" + c[i].name;
        twin.archive = compressed_bytes::Compressed(c[i].archive);
        c.push_back(twin);
    }
    // LZMA streams (--smallest), each through a branch filter or none, on
    // every machine: its byte order and width turn nothing around.
    {
        const std::string x86 = File("code\\x86", Pattern(40000, 31)),
                          arm64 = File("code\\arm64", Pattern(40000, 32)),
                          thumb = File("code\\thumb", Pattern(40001, 33));
        const std::string body =
            Dir("code") + x86 + arm64 + thumb + Attributes("code\\thumb", 0100644, 1700000000);
        using lzma_streams::Part;
        c.push_back({.name = "LzmaStreamsThroughEachFilter",
                     .archive = lzma_streams::LzmaArchive(
                         Enveloped(body), {{Dir("code").size() + x86.size(), LZMA_BRANCH_X86},
                                           {arm64.size(), LZMA_BRANCH_ARM64},
                                           {thumb.size(), LZMA_BRANCH_ARM_THUMB},
                                           {0, LZMA_BRANCH_NONE}}),
                     .listing = "D:<code>:0\nF:<code\\x86>:40000\nF:<code\\arm64>:40000\n"
                                "F:<code\\thumb>:40001\n",
                     .tree = {{"out", DIR},
                              {"out/code", DIR},
                              {"out/code/x86", Pattern(40000, 31)},
                              {"out/code/arm64", Pattern(40000, 32)},
                              {"out/code/thumb", Pattern(40001, 33)}}});
    }
    // --- the program's options, its default destination, its setup command ---
    {
        // --help shows every word of the setup command, however long the
        // line, quoted as mksfx --list quotes it, and no character that
        // turns text around or hides it.
        const std::string long_word(700, 'w');
        const Program counted = {.counts = true,
                                 .files = 1,
                                 .directories = 1,
                                 .data_bytes = 1234,
                                 .destination = "inst",
                                 .setup = {"tool.exe", "a b", long_word, "--delete-everything",
                                           "it's \"x\"", "\xD8\x9C\xE2\x80\x8Bz"}};
        const std::string archive =
            Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme), &counted);
        std::string flipped = archive;
        flipped[flipped.find(kReadme)] ^= 0x01;
        const std::string usage =
            "usage: sfx [DESTINATION [WORD...]] | --no-run [DESTINATION] | --list | --check | "
            "--help\n";
        const std::string help_tail =
            "--list shows what it holds (times in UTC) and --check checks it whole; neither "
            "writes anything.\n"
            "A DESTINATION that begins with '-' is given as ./-name.\n";
        // On Windows, and the switches installers take.
        auto on_windows = [](const std::string& out) {
            return Replace(out, "./-name.\n",
                           "./-name. /S: silent; /D=PATH, last: the destination, spaces and "
                           "all.\n");
        };
        const std::string counted_help =
            usage +
            "Unpacks 1 file, 1 folder (1234 bytes) into DESTINATION, by default inst in the "
            "current folder.\n"
            "Then it runs tool.exe 'a b' " +
            long_word +
            " --delete-everything it\"'\"'s \"x\"' ??z in DESTINATION with the WORDs after it; "
            "--no-run skips that.\n" +
            help_tail;
        const std::string plain_help =
            usage + "Unpacks into DESTINATION, by default the current folder.\n" + help_tail;
        c.push_back({.name = "HelpOption",
                     .archive = archive,
                     .words = {"--help"},
                     .out = counted_help,
                     .windows_out = on_windows(counted_help)});
        c.push_back({.name = "HelpOptionShort",
                     .archive = Signature(),
                     .words = {"-h"},
                     .out = plain_help,
                     .windows_out = on_windows(plain_help)});
        c.push_back({.name = "HelpOptionSlash",
                     .archive = Signature(),
                     .words = {"/?"},
                     .out = plain_help,
                     .raw_words = true,
                     .windows_out = on_windows(plain_help)});
        // A program with a licence says so, in --help and beside --list's
        // table; only its own file asks (a --list of it on a pipe says it
        // holds one all the same).
        const Program licensed = {.licence = "Terms of use\n\nThe second paragraph.\n"};
        const std::string licensed_archive =
            Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme), &licensed);
        const std::string licence_help =
            Replace(plain_help, "folder.\n",
                    "folder.\nIt asks to accept its licence first (--accept accepts it).\n");
        c.push_back({.name = "HelpOptionTellsOfALicence",
                     .archive = licensed_archive,
                     .words = {"--help"},
                     .out = licence_help,
                     .windows_out = on_windows(licence_help)});
        c.push_back({.name = "ListOptionTellsOfALicence",
                     .archive = licensed_archive,
                     .source = Source::Stdin,
                     .words = {"--list"},
                     .listing = "It asks to accept its licence first (--accept accepts it).\n",
                     .out = "d" + std::string("?????????          ") + "0 " + std::string(4, '?') +
                            "-" + std::string(2, '?') + "-" + std::string(2, '?') +
                            " ??:?? docs\n-?????????       1234 " + std::string(4, '?') + "-" +
                            std::string(2, '?') + "-" + std::string(2, '?') +
                            " ??:?? docs/readme.txt\n"});
        c.push_back({.name = "HelpOptionWithoutAnArchive",
                     .archive = "no archive here",
                     .source = Source::Word0,
                     .words = {"--help"},
                     .out = Replace(usage, "sfx", "plain.bin"),
                     .tree = {{"plain.bin", "no archive here"}},
                     .word0 = "plain.bin"});
        // --list: a table on standard output, the modes and times (UTC) of
        // a file read whole first; from a pipe the records come after the
        // entries, so they are not known yet.
        // (A time not known, spelt so that no "??-" is taken for a trigraph.)
        const std::string unknown = "?????????          ";
        const std::string no_time =
            std::string(4, '?') + "-" + std::string(2, '?') + "-" + std::string(2, '?') + " ??:?? ";
        const std::string table =
            "drwxr-xr-x          0 2004-11-09 11:33 docs\n"
            "-rw-r-----       1234 2033-05-18 03:33 docs/readme.txt\n"
            "-" +
            unknown + "2 " + no_time +
            "odd\\xC2\\x9B\\xFF\\xE2\\x80\\xAE\n"
            "lrwxrwxrwx          0 1970-01-01 00:00 docs/latest -> readme.txt\n";
        const std::string listed = Enveloped(
            Dir("docs") + File("docs\\readme.txt", kReadme) +
            File("odd\xC2\x9B\xFF\xE2\x80\xAE", "ok") + Link("docs/latest", "readme.txt") +
            Attributes("docs\\readme.txt", 0100640, 2000000000, 5) +
            Attributes("docs", 040755, 1100000000) + Attributes("docs/latest", 0120777, 0));
        c.push_back({.name = "ListOption", .archive = listed, .words = {"--list"}, .out = table});
        c.push_back({.name = "ListOptionOnAPipe",
                     .archive = archive,
                     .source = Source::Stdin,
                     .words = {"--list"},
                     .out = "d" + unknown + "0 " + no_time + "docs\n-?????????       1234 " +
                            no_time + "docs/readme.txt\n"});
        c.push_back({.name = "ListOptionFindsDamage",
                     .archive = flipped,
                     .words = {"--list"},
                     .status = 2,
                     .listing = "sfx: the program is damaged at byte {end} of {end}: its checksum "
                                "does not match; download it again\n"});
        // --check says how it went on any standard error.
        c.push_back({.name = "CheckOption",
                     .archive = archive,
                     .words = {"--check"},
                     .listing = "sfx: the archive is whole: 1 file, 1 folder (1234 bytes)\n"});
        c.push_back({.name = "CheckOptionFindsDamage",
                     .archive = flipped,
                     .words = {"--check"},
                     .status = 2,
                     .listing = "sfx: the program is damaged at byte {end} of {end}: its checksum "
                                "does not match; download it again\n"});
        c.push_back({.name = "CheckOptionOnAPipe",
                     .archive = flipped,
                     .source = Source::Stdin,
                     .words = {"--check"},
                     .status = 2,
                     .listing = "-: the archive on standard input is damaged at byte {end}: its "
                                "checksum does not match\n"});
        c.push_back({.name = "CheckOptionFindsACut",
                     .archive = archive.substr(0, 300),
                     .words = {"--check"},
                     .status = 2,
                     .listing = "sfx: the program is incomplete: cut short after {end} bytes; "
                                "download it again\n"});
        // The system's own words for why the source cannot be read.
        const std::string start_by_path =
            "; start this program by the path of its file, extension included, or as - to read "
            "standard input\n";
        c.push_back({.name = "CheckOptionCannotReadItsSource",
                     .source = Source::Word0,
                     .words = {"--check"},
                     .status = 1,
                     .listing = "missing.sfx: cannot read sub/missing.sfx: no such file or "
                                "directory" +
                                start_by_path,
                     .word0 = "sub/missing.sfx",
                     .store_word0 = false,
                     .windows_listing = "missing.sfx: cannot read sub/missing.sfx: Path not found" +
                                        start_by_path});
        c.push_back({.name = "CheckOptionWithoutAnArchive",
                     .archive = "no archive here",
                     .source = Source::Word0,
                     .words = {"--check"},
                     .status = 1,
                     .listing = "plain.bin: no archive in plain.bin\n",
                     .tree = {{"plain.bin", "no archive here"}},
                     .word0 = "plain.bin"});
        c.push_back({.name = "UnknownOptionIsNoDestination",
                     .archive = archive,
                     .words = {"--target", "out"},
                     .status = 4,
                     .listing = "sfx: unknown option --target (a destination that begins with "
                                "'-' is given as ./-name)\nsfx: " +
                                usage});
        c.push_back({.name = "DestinationBeginningWithADash",
                     .archive = DocsArchive(),
                     .words = {"./-h"},
                     .listing = kDocsListing,
                     .tree = DocsTree("-h")});
        const Program elsewhere = {.destination = "inst/v1"};
        c.push_back(
            {.name = "TheProgramsDefaultDestination",
             .archive = Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme), &elsewhere),
             .words = {},
             .listing = kDocsListing,
             .tree = [] {
                 Tree t = DocsTree("inst/v1");
                 t["inst"] = DIR;
                 return t;
             }()});
        // Only the program's own file speaks for the publisher: any other
        // archive unpacks below the current folder, as tar and unzip place
        // members, wherever its program block says.
        for (Source from : {Source::Stdin, Source::File})
            c.push_back(
                {.name = from == Source::Stdin ? "NoDefaultDestinationFromStandardInput"
                                               : "NoDefaultDestinationFromAnArchiveFile",
                 .archive = Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme), &elsewhere),
                 .source = from,
                 .words = {},
                 .listing = kDocsListing,
                 .tree = DocsTree("")});
        c.push_back(
            {.name = "AGivenDestinationWins",
             .archive = Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme), &elsewhere),
             .listing = kDocsListing,
             .tree = DocsTree()});
    }
    // The setup command here is a program of the target's own: its
    // extractor with an archive of its own, which the command unpacks below
    // its first word (so that where it ran and what it was given shows in
    // the tree) and whose status it returns.
    {
        const std::string mode = Attributes("tool.exe", 0100755, 1500000000);
        const Program plain = {.setup = {"tool.exe"}};
        const Program with_word = {.setup = {"tool.exe", "sub"}};
        auto around = [&mode](const std::string& extra, const Program& program) {
            return [=](const std::string& tool) {
                return Enveloped(File("tool.exe", tool) + extra + mode, &program);
            };
        };
        const std::string inner = Signature() + File("x", "1");
        const Tree ran = {
            {"out", DIR}, {"out/tool.exe", "{tool}"}, {"out/sub", DIR}, {"out/sub/x", "1"}};
        const Tree not_ran = {{"out", DIR}, {"out/tool.exe", "{tool}"}};
        c.push_back({.name = "SetupCommandRunsInTheDestination",
                     .words = {"out", "sub"},
                     .listing = "F:<tool.exe>:{tool}\nF:<x>:1\n",
                     .tree = ran,
                     .tool = inner,
                     .archive_around = around("", plain),
                     .starts_a_program = true});
        c.push_back({.name = "SetupCommandsStatusIsThePrograms",
                     .status = 3,
                     .listing = "F:<tool.exe>:{tool}\nF:<..\\evil>:1\nF:<x>:1\n",
                     .tree = ran,
                     .tool = Signature() + File("..\\evil", "e") + File("x", "1"),
                     .archive_around = around("", with_word),
                     .starts_a_program = true});
        c.push_back({.name = "NoRunSkipsTheSetupCommand",
                     .words = {"--no-run", "out", "sub"},
                     .listing = "F:<tool.exe>:{tool}\n",
                     .tree = not_ran,
                     .tool = inner,
                     .archive_around = around("", plain)});
        c.push_back({.name = "NoSetupCommandAfterARefusal",
                     .words = {"out", "sub"},
                     .status = 3,
                     .listing = "F:<tool.exe>:{tool}\nF:<..\\evil>:1\n",
                     .tree = not_ran,
                     .tool = inner,
                     .archive_around = around(File("..\\evil", "e"), plain)});
        c.push_back({.name = "NoSetupCommandAfterDamage",
                     .source = Source::Stdin,
                     .words = {"out", "sub"},
                     .status = 2,
                     .listing = "F:<tool.exe>:{tool}\n",
                     .tree = not_ran,
                     .tool = inner,
                     .archive_around = [mode, plain](const std::string& tool) {
                         std::string bent = Enveloped(File("tool.exe", tool) + mode, &plain);
                         bent[bent.size() - 2] ^= 0x01;  // in the checksum
                         return bent;
                     }});
    }
    // The setup command runs only from the program's own file, only the
    // file this run made for it, only where nobody else can reach it, and
    // gets the receiver's words exactly or not at all.
    {
        const std::string mode = Attributes("tool.exe", 0100755, 1500000000);
        const Program plain = {.setup = {"tool.exe"}};
        auto around = [&mode](const std::string& extra, const Program& program) {
            return [=](const std::string& tool) {
                return Enveloped(File("tool.exe", tool) + extra + mode, &program);
            };
        };
        const std::string inner = Signature() + File("x", "1");
        const Tree ran = {
            {"out", DIR}, {"out/tool.exe", "{tool}"}, {"out/sub", DIR}, {"out/sub/x", "1"}};
        const Tree not_ran = {{"out", DIR}, {"out/tool.exe", "{tool}"}};
        for (Source from : {Source::Stdin, Source::File})
            c.push_back({.name = from == Source::Stdin ? "NoSetupCommandFromStandardInput"
                                                       : "NoSetupCommandFromAnArchiveFile",
                         .source = from,
                         .words = {"out", "sub"},
                         .listing = "F:<tool.exe>:{tool}\n",
                         .tree = not_ran,
                         .tool = inner,
                         .archive_around = around("", plain)});
        c.push_back({.name = "WordsForTheSetupCommandAfterADoubleDash",
                     .words = {"out", "--", "sub"},
                     .listing = "F:<tool.exe>:{tool}\nF:<x>:1\n",
                     .tree = ran,
                     .tool = inner,
                     .archive_around = around("", {.setup = {"tool.exe"}}),
                     .starts_a_program = true});
        const std::string usage =
            "sfx: usage: sfx [DESTINATION [WORD...]] | --no-run [DESTINATION] | --list | --check "
            "| --help\n";
        c.push_back({.name = "OptionAfterTheDestination",
                     .words = {"out", "--no-run"},
                     .status = 4,
                     .listing = "sfx: --no-run is an option of this program: it goes before the "
                                "destination (words for the setup command that look like one "
                                "follow a word --)\n" +
                                usage,
                     .tool = inner,
                     .archive_around = around("", plain)});
        // What stood in the destination at the command's name is never
        // started, nor what an archive's link puts there.
        c.push_back({.name = "SetupCommandThatIsNoEntry",
                     .words = {"out", "sub"},
                     .status = 3,
                     .listing = "F:<other.exe>:{tool}\n",
                     .tree = {{"out", DIR}, {"out/other.exe", "{tool}"}, {"out/tool.exe", "x"}},
                     .before = {{"out", DIR}, {"out/tool.exe", "x"}},
                     .tool = inner,
                     .archive_around = [plain](const std::string& tool) {
                         return Enveloped(File("other.exe", tool), &plain);
                     }});
        c.push_back({.name = "SetupCommandReplacedByALink",
                     .words = {"out", "sub"},
                     .status = 3,
                     .listing = "F:<tool.exe>:{tool}\nL:<tool.exe>:0\n",
                     .tree = {{"out", DIR}, {"out/tool.exe", "<link>"}},
                     .posix_only = true,
                     .tool = inner,
                     .archive_around = around(Link("tool.exe", "other"), plain)});
        c.push_back({.name = "SetupCommandOutsideTheDestination",
                     .words = {"out", "sub"},
                     .status = 2,
                     .tool = inner,
                     .archive_around = around("", {.setup = {"../tool.exe"}})});
        // Another user's destination, or one anybody may write to.
        c.push_back({.name = "SetupCommandInAnotherUsersDestination",
                     .words = {"out", "sub"},
                     .status = 3,
                     .listing = "F:<tool.exe>:{tool}\n",
                     .tree = not_ran,
                     .before = {{"out", DIR}},
                     .posix_only = true,
                     .root_only = true,
                     .tool = inner,
                     .archive_around = around("", plain),
                     .setup = [](const std::string& work) {
                         EXPECT_EQ(chown((work + "/out").c_str(), 65534, 65534), 0);
                     }});
        c.push_back({.name = "SetupCommandInADestinationAnybodyMayWrite",
                     .words = {"out", "sub"},
                     .status = 3,
                     .listing = "F:<tool.exe>:{tool}\n",
                     .tree = not_ran,
                     .before = {{"out", DIR}},
                     .posix_only = true,
                     .tool = inner,
                     .archive_around = around("", plain),
                     .setup = [](const std::string& work) {
                         EXPECT_EQ(chmod((work + "/out").c_str(), 01777), 0);
                     }});
        // A batch file's words go through cmd.exe: each arrives exactly
        // (here as the folder the program it starts unpacks into), or the
        // run is refused before anything is written.
        const std::string batch = "@tool.exe %*\r\n";
        const Program by_batch = {.setup = {"setup.bat"}};
        auto batch_around = [batch, by_batch, mode](const std::string& tool) {
            return Enveloped(File("tool.exe", tool) + File("setup.bat", batch) + mode, &by_batch);
        };
        const std::string batch_listing =
            "F:<tool.exe>:{tool}\nF:<setup.bat>:" + std::to_string(batch.size()) + "\n";
        struct BatchWord {
            const char* name;
            std::string typed;   // on the command line the extractor is started with
            std::string word;    // the word that makes
            std::string folder;  // where the program the batch file starts unpacks; empty: refused
        };
        const std::vector<BatchWord> batch_words = {
            {"Ampersands", "\"&mkdir PWNED&\"", "&mkdir PWNED&", "&mkdir PWNED&"},
            {"AmpersandAndComma", "x&mkdir,PWNED", "x&mkdir,PWNED", "x&mkdir,PWNED"},
            {"Blanks", "\"a b\"", "a b", "a b"},
            {"Carets", "^a^&b", "^a^&b", "^a^&b"},
            {"Parentheses", "(a);b=c", "(a);b=c", "(a);b=c"},
            {"Exclamation", "!OS!", "!OS!", "!OS!"},
            {"TrailingBackslash", "sub\\", "sub\\", "sub"},
            {"Percents", "%PATH%", "%PATH%", ""},
            {"Quote", "\"a\\\"&mkdir PWNED&\\\"\"", "a\"&mkdir PWNED&\"", ""},
            {"QuotedWithTrailingBackslash", "\"a b\\\\\"", "a b\\", ""},
        };
        for (const BatchWord& w : batch_words) {
            Case row = {.name = std::string("BatchSetupCommandWord") + w.name,
                        .words = {"out", w.typed},
                        .windows_only = true,
                        .raw_words = true,
                        .tool = inner,
                        .archive_around = batch_around,
                        .starts_a_program = true};
            if (w.folder.empty()) {
                row.status = 4;
                row.listing = "sfx: its setup command cannot be given the word " + w.word +
                              " exactly\n" + usage;
            } else {
                row.listing = batch_listing + "F:<x>:1\n";
                row.tree = {{"out", DIR},
                            {"out/tool.exe", "{tool}"},
                            {"out/setup.bat", batch},
                            {"out/" + w.folder, DIR},
                            {"out/" + w.folder + "/x", "1"}};
            }
            c.push_back(row);
        }
        // A PowerShell script goes through the system's PowerShell, its
        // words exactly; its status is the program's.
        const std::string script =
            "Set-Content -Path (Join-Path $env:TINYSFX_CALLER_DIR 'ps.txt') -Value ($args -join "
            "'|')\r\nexit 5\r\n";
        const Program by_script = {.setup = {"setup.ps1", "a b"}};
        c.push_back(
            {.name = "PowerShellSetupCommand",
             .archive = Enveloped(File("setup.ps1", script), &by_script),
             .words = {"out", "c d", "-e"},
             .status = 5,
             .listing = "F:<setup.ps1>:" + std::to_string(script.size()) + "\n",
             .tree = {{"out", DIR}, {"out/setup.ps1", script}, {"ps.txt", "a b|c d|-e\r\n"}},
             .windows_only = true,
             .starts_a_program = true,
             .needs_powershell = true});
        // A command that is no program the system can start: status 3.
        c.push_back({.name = "SetupCommandThatCannotStart",
                     .archive = Enveloped(File("tool.exe", "not a program") + mode, &plain),
                     .status = 3,
                     .listing = "F:<tool.exe>:13\n",
                     .tree = {{"out", DIR}, {"out/tool.exe", "not a program"}}});
    }
    // A default destination that is absolute or begins with a variable of
    // the receiver's; a program that unpacks into a temporary folder of its
    // own, runs its setup command there and removes the folder.
    {
        const Program in_variable = {.destination = "$TINYSFX_TEST_DEST/app"};
        const Program in_windows_variable = {.destination = "%TINYSFX_TEST_DEST%\\app"};
        const Program at_home = {.destination = "~/app"};
        const std::string body = Dir("docs") + File("docs\\readme.txt", kReadme);
        const Tree in_app = [] {
            Tree t = DocsTree("dest/app");
            t["dest"] = DIR;
            return t;
        }();
        c.push_back({.name = "DefaultDestinationAfterAVariable",
                     .archive = Enveloped(body, &in_variable),
                     .words = {},
                     .listing = kDocsListing,
                     .tree = in_app,
                     .before = {{"dest", DIR}},
                     .posix_only = true,
                     .env = {{"TINYSFX_TEST_DEST", "{work}/dest"}}});
        c.push_back({.name = "DefaultDestinationAfterAWindowsVariable",
                     .archive = Enveloped(body, &in_windows_variable),
                     .words = {},
                     .listing = kDocsListing,
                     .tree = in_app,
                     .before = {{"dest", DIR}},
                     .windows_only = true,
                     .env = {{"TINYSFX_TEST_DEST", "{work}/dest"}}});
        c.push_back({.name = "DefaultDestinationAtHome",
                     .archive = Enveloped(body, &at_home),
                     .words = {},
                     .listing = kDocsListing,
                     .tree = in_app,
                     .before = {{"dest", DIR}},
                     .posix_only = true,
                     .env = {{"HOME", "{work}/dest"}}});
        c.push_back({.name = "DefaultDestinationOfAVariableNotSet",
                     .archive = Enveloped(body, &in_variable),
                     .words = {},
                     .status = 3,
                     .posix_only = true});
        // The command (a program of the target's own) unpacks its archive
        // where its first word says; the temporary folder, made below TMPDIR
        // (TMP on Windows), is gone afterwards.
        const std::string mode = Attributes("tool.exe", 0100755, 1500000000);
        c.push_back({.name = "TemporaryFolderGoesAfterTheSetupCommand",
                     .words = {"{work}/made"},
                     .listing = "F:<tool.exe>:{tool}\nF:<x>:1\n",
                     .tree = {{"tmp", DIR}, {"made", DIR}, {"made/x", "1"}},
                     .before = {{"tmp", DIR}},
                     .tool = Signature() + File("x", "1"),
                     .archive_around =
                         [mode](const std::string& tool) {
                             const Program temporary = {.setup = {"tool.exe"}, .options = 1};
                             return Enveloped(File("tool.exe", tool) + mode, &temporary);
                         },
                     .starts_a_program = true,
                     .env = {{"TMPDIR", "{work}/tmp"}, {"TMP", "{work}/tmp"}}});
        // Its own options stay its own; every other word, and every word
        // after "--", goes to the command (here a program of the target's
        // own, which says what it made of them).
        const auto temporary_around = [mode](const std::string& tool) {
            const Program temporary = {.setup = {"tool.exe"}, .options = 1};
            return Enveloped(File("tool.exe", tool) + mode, &temporary);
        };
        const std::string says_words =
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$TINYSFX_CALLER_DIR/words.txt\"\n";
        static const Program says_words_setup = {.setup = {"setup.sh"}, .options = 1};
        const std::string says_words_program =
            Enveloped(File("setup.sh", says_words) + Attributes("setup.sh", 0100755, 1500000000),
                      &says_words_setup);
        c.push_back({.name = "TemporaryFolderCommandGetsWordsThatLookLikeOptions",
                     .archive = says_words_program,
                     .words = {"--unattended", "x", "--", "--list"},
                     .listing = "F:<setup.sh>:" + std::to_string(says_words.size()) + "\n",
                     .tree = {{"tmp", DIR}, {"words.txt", "--unattended\nx\n--\n--list\n"}},
                     .before = {{"tmp", DIR}},
                     .posix_only = true,
                     .env = {{"TMPDIR", "{work}/tmp"}}});
        // ... after the program's own options too.
        c.push_back({.name = "TemporaryFolderCommandGetsWordsAfterItsOwnOptions",
                     .archive = says_words_program,
                     .words = {"--accept", "--unattended", "x"},
                     .listing = "F:<setup.sh>:" + std::to_string(says_words.size()) + "\n",
                     .tree = {{"tmp", DIR}, {"words.txt", "--unattended\nx\n"}},
                     .before = {{"tmp", DIR}},
                     .posix_only = true,
                     .env = {{"TMPDIR", "{work}/tmp"}}});
        c.push_back({.name = "TemporaryFolderCommandGetsWordsAfterADoubleDash",
                     .words = {"--", "{work}/made"},
                     .listing = "F:<tool.exe>:{tool}\nF:<x>:1\n",
                     .tree = {{"tmp", DIR}, {"made", DIR}, {"made/x", "1"}},
                     .before = {{"tmp", DIR}},
                     .tool = Signature() + File("x", "1"),
                     .archive_around = temporary_around,
                     .starts_a_program = true,
                     .env = {{"TMPDIR", "{work}/tmp"}, {"TMP", "{work}/tmp"}}});
        // Its --help says that it takes no destination, but after --no-run.
        c.push_back(
            {.name = "HelpOfATemporaryFolderProgram",
             .archive = Enveloped(File("setup.sh", says_words), &says_words_setup),
             .words = {"--help"},
             .out = "usage: sfx [WORD...] | --no-run [DESTINATION] | --list | --check | --help\n"
                    "Unpacks into a new temporary folder, which goes again after its setup "
                    "command.\n"
                    "Then it runs setup.sh there with the WORDs given; --no-run skips that, and "
                    "unpacks into DESTINATION, by default the current folder.\n"
                    "--list shows what it holds (times in UTC) and --check checks it whole; "
                    "neither writes anything.\n"
                    "A DESTINATION that begins with '-' is given as ./-name.\n",
             .posix_only = true});
        // An installer keeps its default destination when the words for its
        // command follow "--".
        c.push_back({.name = "DefaultDestinationWithWordsAfterADoubleDash",
                     .words = {"--", "sub"},
                     .listing = "F:<tool.exe>:{tool}\nF:<x>:1\n",
                     .tree = {{"inst", DIR},
                              {"inst/tool.exe", "{tool}"},
                              {"inst/sub", DIR},
                              {"inst/sub/x", "1"}},
                     .tool = Signature() + File("x", "1"),
                     .archive_around =
                         [mode](const std::string& tool) {
                             const Program installer = {.destination = "inst",
                                                        .setup = {"tool.exe"}};
                             return Enveloped(File("tool.exe", tool) + mode, &installer);
                         },
                     .starts_a_program = true});

        // On Windows the same, with the tests' probe as the command, which says
        // where it ran and, with "wait", waits while the test looks there.
        {
            const std::string mode = Attributes("probe.exe", 0100755, 1500000000);
            auto probe_around = [mode](const std::vector<std::string>& words) {
                return [=](const std::string& tool) {
                    Program temporary = {.options = 1};
                    temporary.setup = words;
                    return Enveloped(File("probe.exe", tool) + mode, &temporary);
                };
            };
            // The folder where the probe ran, checked as `folder` says, and
            // gone afterwards with the probe's report.
            auto ran_in = [](const std::string& folder) {
                return [folder](const std::string& work, bool) {
                    const std::string said = Said(ReadProbe(work), "folder");
                    EXPECT_TRUE(std::regex_match(
                        said, std::regex("Z:.*\\\\work\\\\tmp\\\\" + folder + "\\.[a-z0-5]{8}")))
                        << said;
                    unlink((work + "/probe.txt").c_str());
                    unlink((work + "/go").c_str());
                };
            };
            const Tree gone = {{"tmp", DIR}};
            const std::string listed = "F:<probe.exe>:{tool}\n";
            // A program whose name (before .exe) is 32 characters or more.
            c.push_back({.name = "TemporaryFolderOfALongNamedProgram",
                         .words = {"{work}"},
                         .listing = listed,
                         .tree = gone,
                         .before = gone,
                         .windows_only = true,
                         .archive_around = probe_around({"probe.exe", "0"}),
                         .starts_a_program = true,
                         .probe = true,
                         .program_name = "MyCompanyProductInstaller-2.4.1-x64",
                         .check = ran_in("MyCompanyProductInstaller-2\\.4\\.1-x64"),
                         .env = {{"TMP", "{work}/tmp"}}});
            // The folder grants its user and nobody at large (what wine keeps of
            // its access list, and on the host: no rights for others), and its
            // name is not the one its program's start and id would tell.
            c.push_back(
                {.name = "TemporaryFolderIsItsUsersAlone",
                 .words = {"{work}"},
                 .listing = listed,
                 .tree = gone,
                 .before = gone,
                 .windows_only = true,
                 .archive_around = probe_around({"probe.exe", "0", "wait"}),
                 .starts_a_program = true,
                 .probe = true,
                 .check =
                     [ran_in](const std::string& work, bool windows) {
                         const ProbeReport said = ReadProbe(work);
                         const std::string rights = Said(said, "rights");
                         EXPECT_NE(rights.find(";FA;;;" + Said(said, "user") + ")"),
                                   std::string::npos)
                             << rights;
                         for (const char* anybody :
                              {";WD)", ";BU)", ";AU)", ";S-1-1-0)", ";S-1-5-32-545)", ";S-1-5-11)"})
                             EXPECT_EQ(rights.find(anybody), std::string::npos) << rights;
                         const std::string folder = Said(said, "folder");
                         unsigned long long count = 0, rate = 0;
                         std::istringstream(Said(said, "clock")) >> count >> rate;
                         const uint32_t parent =
                             static_cast<uint32_t>(std::stoul(Said(said, "parent")));
                         ASSERT_GT(rate, 0u);
                         const std::string letters = folder.substr(folder.size() - 8);
                         // The folder was made in the ten seconds before the probe started.
                         for (uint64_t at = count > 10 * rate ? count - 10 * rate : 0; at <= count;
                              ++at)
                             if (ClockWouldName(at, parent, letters)) {
                                 ADD_FAILURE() << letters << " follows from the clock at " << at;
                                 break;
                             }
                         ran_in("sfx")(work, windows);
                     },
                 .during =
                     [](const std::string& work, Target) {
                         ProbeGoes go = {work};
                         ASSERT_TRUE(WaitForPath(work + "/probe.txt", 120));
                         const std::string folder = HostPath(Said(ReadProbe(work), "folder"));
                         struct stat st;
                         ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
                         EXPECT_EQ(st.st_mode & 07, 0u) << "others may enter " << folder;
                     },
                 .env = {{"TMP", "{work}/tmp"}}});
            // A junction in the folder, to a folder outside, and one to an empty
            // folder: the removal takes the junctions away, never what they lead
            // to. (Under wine, Unix symbolic links to folders stand for them:
            // wine lists them as reparse points, but no call of Windows takes a
            // link itself away there, so they stay, alone, in the folder.)
            c.push_back(
                {.name = "TemporaryFolderWithAJunctionOut",
                 .words = {"{work}"},
                 .listing = listed,
                 .tree = {{"tmp", DIR}, {"outside", DIR}, {"outside/keep", "k"}, {"empty", DIR}},
                 .before = {{"tmp", DIR}, {"outside", DIR}, {"outside/keep", "k"}, {"empty", DIR}},
                 .windows_only = true,
                 .archive_around = probe_around({"probe.exe", "0", "wait"}),
                 .starts_a_program = true,
                 .probe = true,
                 .check =
                     [ran_in](const std::string& work, bool windows) {
                         const std::string folder = HostPath(Said(ReadProbe(work), "folder"));
                         if (PathExists(folder)) {
                             EXPECT_EQ(ListDir(folder),
                                       (std::vector<std::string>{"empty-link", "link"}));
                             RemoveTree(folder);
                         }
                         ran_in("sfx")(work, windows);
                     },
                 .during =
                     [](const std::string& work, Target) {
                         ProbeGoes go = {work};
                         ASSERT_TRUE(WaitForPath(work + "/probe.txt", 120));
                         const std::string folder = HostPath(Said(ReadProbe(work), "folder"));
                         EXPECT_EQ(symlink((work + "/outside").c_str(), (folder + "/link").c_str()),
                                   0);
                         EXPECT_EQ(
                             symlink((work + "/empty").c_str(), (folder + "/empty-link").c_str()),
                             0);
                         // And a folder of its own, with a file marked read-only.
                         WriteFileBytes(folder + "/sub/deeper/ro", "r");
                         chmod((folder + "/sub/deeper/ro").c_str(), 0444);
                     },
                 .env = {{"TMP", "{work}/tmp"}}});
            // Ctrl-C while the command runs is the command's (a console's
            // Ctrl-C goes to every program in it; under wine, SIGINT to a
            // program's process makes its Ctrl-C): the program waits for it,
            // removes the folder and ends with its status. Here Ctrl-C
            // reaches the program alone, then the command ends by itself with
            // 7; or both, and the command ends as its handler of Ctrl-C says,
            // with 130.
            for (const bool both : {false, true}) {
                c.push_back({.name = both ? "CtrlCDuringTheSetupCommand"
                                          : "CtrlCAloneDuringTheSetupCommand",
                             .words = {"{work}"},
                             .status = both ? 130 : 7,
                             .listing = listed,
                             .tree = gone,
                             .before = gone,
                             .windows_only = true,
                             .archive_around = probe_around({"probe.exe", "7", "wait"}),
                             .starts_a_program = true,
                             .probe = true,
                             .interrupts = true,
                             .check = ran_in("sfx"),
                             .during =
                                 [both](const std::string& work, Target) {
                                     ProbeGoes go = {work};
                                     ASSERT_TRUE(WaitForPath(work + "/probe.txt", 120));
                                     const std::string root = work.substr(0, work.rfind('/'));
                                     const int program = OneProcess(
                                         WindowsPath(root + "/src/sfx.exe"), "winlaunch");
                                     const int command =
                                         OneProcess("probe.exe 7 wait " + WindowsPath(work));
                                     ASSERT_GT(program, 0);
                                     ASSERT_GT(command, 0);
                                     kill(program, SIGINT);
                                     usleep(1000000);
                                     EXPECT_TRUE(StillRuns(program))
                                         << "it did not wait for its command";
                                     if (!both) return;
                                     // Ended by its handler of Ctrl-C, before the probe
                                     // is let go (which would end it with 7), however
                                     // long wine takes to hand the signal on.
                                     kill(command, SIGINT);
                                     for (int i = 0; i < 600 && StillRuns(command); ++i)
                                         usleep(100000);
                                 },
                             .env = {{"TMP", "{work}/tmp"}}});
            }
        }
    }
    // The setup command learns where the program was started from and what
    // it is (here a script that checks both and says so in a file).
    {
        const std::string script =
            "#!/bin/sh\n[ \"$TINYSFX_CALLER_DIR\" = \"$(dirname \"$(dirname "
            "\"$TINYSFX_PROGRAM\")\")/work\" ] && [ -f \"$TINYSFX_PROGRAM\" ] && echo ok > "
            "env.txt\n";
        const Program by_script = {.setup = {"setup.sh"}};
        c.push_back({.name = "SetupCommandKnowsWhereItWasStarted",
                     .archive = Enveloped(
                         File("setup.sh", script) + Attributes("setup.sh", 0100755, 1500000000),
                         &by_script),
                     .listing = "F:<setup.sh>:" + std::to_string(script.size()) + "\n",
                     .tree = {{"out", DIR}, {"out/setup.sh", script}, {"out/env.txt", "ok\n"}},
                     .posix_only = true});
    }
    // A second install: a folder that stands at a 'D' entry's name is used
    // as it is, and keeps its own attributes.
    c.push_back({.name = "FoldersThatStandAreUsedAsTheyAre",
                 .archive = Enveloped(Dir("docs") + File("docs\\readme.txt", kReadme) +
                                      Attributes("docs", 040700, 1500000000) +
                                      Attributes("docs\\readme.txt", 0100644, 1500000000)),
                 .listing = kDocsListing,
                 .tree = DocsTree(),
                 .before = {{"out", DIR}, {"out/docs", DIR}},
                 .check = [](const std::string& work, bool windows) {
                     struct stat st;
                     ASSERT_EQ(stat((work + "/out/docs").c_str(), &st), 0);
                     EXPECT_NE(st.st_mtim.tv_sec, 1500000000);
                     if (!windows) {
                         EXPECT_NE(st.st_mode & 0777, 0700u);
                     }
                 }});
    // What an archive with modes makes is the receiver's alone until its
    // records apply: a run that stops before them leaves it so.
    c.push_back({.name = "PrivateUntilItsRecordsApply",
                 .archive = Preamble() + Signature() + Dir("d") + File("d\\key", "secret"),
                 .source = Source::Stdin,
                 .status = 2,
                 .listing = "D:<d>:0\nF:<d\\key>:6\n",
                 .tree = {{"out", DIR}, {"out/d", DIR}, {"out/d/key", "secret"}},
                 .posix_only = true,
                 .check = [](const std::string& work, bool) {
                     struct stat st;
                     ASSERT_EQ(stat((work + "/out/d").c_str(), &st), 0);
                     EXPECT_EQ(st.st_mode & 0077, 0u);
                     ASSERT_EQ(stat((work + "/out/d/key").c_str(), &st), 0);
                     EXPECT_EQ(st.st_mode & 0077, 0u);
                 }});
    // Damage that only decoding shows: from a file, what the run made is
    // taken back (a folder that stood stays, with what it held); from a
    // pipe it stays. The archive's own checksum is taken over the decoded
    // bytes, even where the container's check is right.
    {
        const std::string body = Dir("docs") + File("docs\\readme.txt", kReadme);
        std::string wrong_sum = Enveloped(body);
        wrong_sum[wrong_sum.size() - 2] ^= 0x01;
        std::string changed = Enveloped(body);
        changed[changed.find(kReadme) + 7] ^= 0x01;
        for (const auto& [what, inner] :
             {std::pair<std::string, std::string>{"WrongChecksum", wrong_sum},
              {"ChangedByte", changed}}) {
            c.push_back({.name = "CompressedWith" + what + "TakesBackWhatItMade",
                         .archive = compressed_bytes::Compressed(inner),
                         .status = 2,
                         .listing = kDocsListing,
                         .tree = {{"out", DIR}, {"out/old", "keep"}},
                         .before = {{"out", DIR}, {"out/old", "keep"}}});
            c.push_back({.name = "CompressedWith" + what + "FromAFolderItMade",
                         .archive = compressed_bytes::Compressed(inner),
                         .words = {"new/out"},
                         .status = 2,
                         .listing = kDocsListing});
            Tree left = DocsTree();
            left["out/docs/readme.txt"] = inner.substr(inner.find("readme.txt") + 18, 1234);
            c.push_back({.name = "CompressedWith" + what + "OnAPipe",
                         .archive = compressed_bytes::Compressed(inner),
                         .source = Source::Stdin,
                         .status = 2,
                         .listing = kDocsListing,
                         .tree = left});
            c.push_back({.name = "CompressedWith" + what + "FailsItsCheck",
                         .archive = compressed_bytes::Compressed(inner),
                         .words = {"--check"},
                         .status = 2,
                         // Found where the decoder had got: before the
                         // container's end header and check.
                         .listing = "sfx: the program is damaged at byte {end-8} of {end}: its "
                                    "checksum does not match; download it again\n"});
        }
        // What the program block says, the data must hold to: a file's
        // blocks, and the window its compressed data asks for (taken
        // before anything is written).
        const Program small_window = {.window = 1024};
        c.push_back({.name = "CompressedDataAsksForMoreThanItsWindow",
                     .archive = compressed_bytes::Compressed(Enveloped(body, &small_window)),
                     .status = 2});
        const Program wrong_blocks = {.blocks = 8192};
        // On a machine of one processor the decoder runs on the run's own
        // thread: the same lines, statuses and trees.
        for (size_t i = 0, cases = c.size(); i < cases; ++i) {
            if (c[i].name != "CompressedWithChangedByteTakesBackWhatItMade" &&
                c[i].name != "CompressedWithChangedByteOnAPipe" &&
                c[i].name != "CompressedWithWrongChecksumFailsItsCheck")
                continue;
            Case alone = c[i];
            alone.name += "OnOneProcessor";
            alone.one_processor = true;
            c.push_back(alone);
        }
        c.push_back({.name = "BlocksThatAreNotWhatItHolds",
                     .archive = compressed_bytes::Compressed(Enveloped(body, &wrong_blocks)),
                     .status = 2,
                     .listing = kDocsListing});
    }
    // --- the setup command as Linux starts it, and its temporary folder ---
    // Each command here is a script that says what it found in files of
    // the working directory ($TINYSFX_CALLER_DIR).
    {
        const Program in_place = {.setup = {"setup.sh"}};
        const Program temporary = {.setup = {"setup.sh"}, .options = 1};
        auto with_script = [](const std::string& script, const Program& program,
                              uint32_t mode = 0100755) {
            return Enveloped(File("setup.sh", script) + Attributes("setup.sh", mode, 1500000000),
                             &program);
        };
        auto listed = [](const std::string& script) {
            return "F:<setup.sh>:" + std::to_string(script.size()) + "\n";
        };
        const std::vector<std::pair<std::string, std::string>> in_tmp = {{"TMPDIR", "{work}/tmp"}};
        // Every signal at its default, none blocked: a pipeline whose reader
        // goes ends (with SIGPIPE ignored it would run for ever). Only a
        // signal the program was started with ignored (nohup's SIGHUP) stays
        // so, as a shell leaves it.
        const std::string signals =
            "#!/bin/sh\n(while :; do echo y; done) | head -n1 > \"$TINYSFX_CALLER_DIR/pipe\"\n"
            "grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$TINYSFX_CALLER_DIR/signals\"\n";
        const std::string none = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
        const std::string hang_up = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000001\n";
        for (const auto& [name, program, ignored, shown] :
             {std::tuple{"SetupCommandStartsWithDefaultSignals", in_place, std::vector<int>{},
                         none},
              {"TemporarySetupCommandStartsWithDefaultSignals", temporary, {}, none},
              {"TemporarySetupCommandKeepsAnIgnoredHangUp", temporary, {SIGHUP}, hang_up}}) {
            Case row = {.name = name,
                        .archive = with_script(signals, program),
                        .listing = listed(signals),
                        .tree = {{"tmp", DIR}, {"pipe", "y\n"}, {"signals", shown}},
                        .before = {{"tmp", DIR}},
                        .posix_only = true,
                        .env = in_tmp};
            if (program.options == 0) row.tree["out"] = DIR, row.tree["out/setup.sh"] = signals;
            row.ignored = ignored;
            c.push_back(row);
        }
        // While a temporary folder's command runs, an interrupt another
        // process sends goes on to it, and when it has ended the folder goes
        // and its status is the program's; a terminal's Ctrl-C reaches it
        // already. SIGINT and SIGQUIT from the test reach a program that
        // was not started with them ignored.
        const std::string trapping =
            "#!/bin/sh\nC=$TINYSFX_CALLER_DIR\n"
            "trap 'echo TERM > \"$C/got\"; exit 5' TERM\ntrap 'echo HUP > \"$C/got\"; exit 6' HUP\n"
            "trap 'echo INT > \"$C/got\"; exit 7' INT\ntrap 'echo QUIT > \"$C/got\"; exit 8' QUIT\n"
            "echo > \"$C/started\"\nwhile :; do sleep 1 & wait $!; done\n";
        const std::string waiting =
            "#!/bin/sh\necho > \"$TINYSFX_CALLER_DIR/started\"\nwhile :; do sleep 1 & wait $!; "
            "done\n";
        const struct {
            const char* name;
            int signal;
            bool typed, trapped;
            int status;
            const char* got;
        } interrupts[] = {
            {"Terminated", SIGTERM, false, true, 5, "TERM\n"},
            {"HungUp", SIGHUP, false, true, 6, "HUP\n"},
            {"Interrupted", SIGINT, false, true, 7, "INT\n"},
            {"Quit", SIGQUIT, false, true, 8, "QUIT\n"},
            {"InterruptedAtTheTerminal", SIGINT, true, true, 7, "INT\n"},
            {"TerminatedUntrapped", SIGTERM, false, false, 128 + SIGTERM, nullptr},
        };
        for (const auto& i : interrupts) {
            const std::string& script = i.trapped ? trapping : waiting;
            Case row = {.name = std::string("TemporarySetupCommand") + i.name,
                        .archive = with_script(script, temporary),
                        .status = i.status,
                        .listing = listed(script),
                        .tree = {{"tmp", DIR}, {"started", "\n"}},
                        .before = {{"tmp", DIR}},
                        .posix_only = true,
                        .env = in_tmp};
            if (i.got) row.tree["got"] = i.got;
            // (The terminal shows the Ctrl-C it was typed.)
            if (i.typed)
                row.listing += "sfx: extracted 1 file, 0 folders (" +
                               std::to_string(script.size()) +
                               " bytes) into {work}/tmp/sfx.{random}\n^C";
            row.terminal = i.typed;
            row.signal_when = "started";
            row.signal = i.signal;
            c.push_back(row);
        }
        // A temporary folder is made only where nobody else can rename or
        // remove what is made: in a folder of the receiver's or root's, that
        // others may not write to but under the sticky bit (as /tmp).
        const std::string ran = "#!/bin/sh\necho ran \"$@\" > \"$TINYSFX_CALLER_DIR/ran\"\n";
        const struct {
            const char* name;
            mode_t mode;
            int owner;  // -1: the receiver
            bool made;
        } folders[] = {
            {"OthersMayWrite", 0777, -1, false},
            {"OthersMayWriteUnderTheStickyBit", 01777, -1, true},
            {"AnotherUsers", 0700, 65534, false},
            {"AnotherUsersUnderTheStickyBit", 01777, 65534, false},
        };
        for (const auto& f : folders) {
            Case row = {.name = std::string("TemporaryFolderIn") + f.name,
                        .archive = with_script(ran, temporary),
                        .words = {},
                        .status = f.made ? 0 : 3,
                        .listing = f.made
                                       ? listed(ran)
                                       : "sfx: cannot make a temporary folder in {work}/tmp: it, "
                                         "or a folder on its way, is another user's, or others "
                                         "may write to it; nothing was extracted\n",
                        .tree = {{"tmp", DIR}},
                        .before = {{"tmp", DIR}},
                        .posix_only = true,
                        .root_only = f.owner >= 0,
                        .setup =
                            [f](const std::string& work) {
                                const std::string tmp = work + "/tmp";
                                if (f.owner >= 0) {
                                    ASSERT_EQ(chown(tmp.c_str(), f.owner, -1), 0);
                                }
                                ASSERT_EQ(chmod(tmp.c_str(), f.mode), 0);
                            },
                        .env = in_tmp};
            if (f.made) {
                row.listing += "sfx: extracted 1 file, 0 folders (" + std::to_string(ran.size()) +
                               " bytes) into {work}/tmp/sfx.{random}\n";
                row.tree["ran"] = "ran\n";
            }
            row.terminal = true;
            c.push_back(row);
        }
        // What the command leaves mounted in the folder (here a folder of
        // the receiver's bound onto one in it, on the same file system)
        // stays, with the folders above it; the removal never goes into it.
        {
            const std::string binding =
                "#!/bin/sh\nmkdir m && mount --bind \"$TINYSFX_CALLER_DIR/victim\" m && rm "
                "setup.sh\n";
            Case row = {.name = "TemporaryFolderKeepsWhatIsMountedInIt",
                        .archive = with_script(binding, temporary),
                        .listing = listed(binding),
                        .tree = {{"tmp", DIR},
                                 {"tmp/left", DIR},
                                 {"tmp/left/m", DIR},
                                 {"victim", DIR},
                                 {"victim/keep", "k"}},
                        .before = {{"tmp", DIR}, {"victim", DIR}, {"victim/keep", "k"}},
                        .posix_only = true,
                        .check =
                            [](const std::string& work, bool) {
                                // Its random name, made fixed for the tree.
                                const std::vector<std::string> left = ListDir(work + "/tmp");
                                ASSERT_EQ(left.size(), 1u);
                                ASSERT_EQ(rename((work + "/tmp/" + left[0]).c_str(),
                                                 (work + "/tmp/left").c_str()),
                                          0);
                            },
                        .env = in_tmp};
            // A namespace of its own, for the mount the command makes.
            row.mounts = {{.source = "{work}/tmp", .target = "{work}/tmp"}};
            c.push_back(row);
        }
        // A folder or file that its group may write to is private only when
        // that group is the receiver's alone: here the receiver (user 4321,
        // umask 002) and /etc/passwd and /etc/group as the rows say.
        const std::string users =
            "root:x:0:0::/root:/bin/sh\nreceiver:x:4321:4321::/home/r:/bin/sh\n";
        const struct {
            const char* name;
            std::string passwd, group;
            bool temporary_folder, runs;
        } groups[] = {
            {"SetupCommandInAFolderOfItsOwnGroup", users, "receiver:x:4321:\n", false, true},
            {"SetupCommandInAFolderItsGroupShares", users + "other:x:4322:4321::/:/bin/sh\n",
             "receiver:x:4321:\n", false, false},
            {"TemporaryFolderInAFolderOfItsOwnGroup", users, "receiver:x:4321:receiver\n", true,
             true},
            {"TemporaryFolderInAFolderItsGroupShares", users, "receiver:x:4321:receiver,other\n",
             true, false},
        };
        for (const auto& g : groups) {
            Case row = {
                .name = g.name,
                .archive = with_script(ran, g.temporary_folder ? temporary : in_place, 0100775),
                .status = g.runs ? 0 : 3,
                .listing = g.runs || !g.temporary_folder ? listed(ran) : "",
                .tree = {{"passwd", g.passwd}, {"group", g.group}},
                .before = {{"passwd", g.passwd}, {"group", g.group}},
                .posix_only = true};
            if (g.runs) row.tree["ran"] = "ran\n";
            if (g.temporary_folder) {
                row.words = {};
                row.tree["tmp"] = row.before["tmp"] = DIR;
                row.env = in_tmp;
                row.setup = [](const std::string& work) {
                    ASSERT_EQ(chmod((work + "/tmp").c_str(), 0770), 0);
                };
            } else {
                row.tree["out"] = DIR;
                row.tree["out/setup.sh"] = ran;
            }
            row.user = 4321;
            row.umask = 002;
            row.mounts = {{.source = "{work}/passwd", .target = "/etc/passwd"},
                          {.source = "{work}/group", .target = "/etc/group"}};
            c.push_back(row);
        }
        // On a file system mounted noexec (a tmpfs here, as TMPDIR) no
        // program starts: a script does through its interpreter (with its
        // one argument), which reads the very file this run holds; anything
        // else is status 3 with the reason.
        const std::string mode = Attributes("tool.exe", 0100755, 1500000000);
        const Program temporary_tool = {.setup = {"tool.exe"}, .options = 1};
        const Program temporary_with_word = {.setup = {"setup.sh", "a"}, .options = 1};
        const std::string by_interpreter =
            "#!/bin/sh -e\nfalse\necho ran \"$@\" > \"$TINYSFX_CALLER_DIR/ran\"\n";
        const std::string missing = "#!/nonexistent/sh\necho ran\n";
        const std::string relative = "#!sh\necho ran\n";
        const std::string extracted = "sfx: extracted 1 file, 0 folders (";
        const std::string into = " bytes) into {work}/tmp/sfx.{random}\n";
        const std::string not_run = "sfx: did not run its setup command ";
        const std::string no_script =
            ": its file system is mounted noexec, and it is no #! script\n";
        Case on_noexec[] = {
            {.name = "TemporaryScriptOnANoexecFileSystem",
             .archive = with_script(by_interpreter, temporary_with_word),
             .words = {"b"},
             .status = 1,
             .listing = listed(by_interpreter)},
            {.name = "TemporaryScriptWithNoInterpreterOnANoexecFileSystem",
             .archive = with_script(missing, temporary),
             .status = 3,
             .listing = listed(missing) + extracted + std::to_string(missing.size()) + into +
                        not_run +
                        "setup.sh: its interpreter /nonexistent/sh cannot be started: no such "
                        "file or directory\n"},
            {.name = "TemporaryScriptWithARelativeInterpreterOnANoexecFileSystem",
             .archive = with_script(relative, temporary),
             .status = 3,
             .listing = listed(relative) + extracted + std::to_string(relative.size()) + into +
                        not_run + "setup.sh" + no_script},
            {.name = "TemporaryProgramOnANoexecFileSystem",
             .status = 3,
             .listing = "F:<tool.exe>:{tool}\n" + extracted + "{tool}" + into + not_run +
                        "tool.exe" + no_script,
             .tool = Signature(),
             .archive_around =
                 [mode, temporary_tool](const std::string& tool) {
                     return Enveloped(File("tool.exe", tool) + mode, &temporary_tool);
                 }},
        };
        for (Case& row : on_noexec) {
            row.tree = {{"tmp", DIR}};
            row.before = {{"tmp", DIR}};
            row.posix_only = true;
            row.env = in_tmp;
            row.terminal = row.status != 1;
            row.mounts = {{.target = "{work}/tmp", .noexec = true}};
            c.push_back(row);
        }
        // The first row's script fails at its second line (sh -e): status 1,
        // and nothing written; the same script with the line gone runs.
        {
            Case row = on_noexec[0];
            const std::string whole = Replace(by_interpreter, "false\n", "");
            row.name = "TemporaryScriptOnANoexecFileSystemRuns";
            row.archive = with_script(whole, temporary_with_word);
            row.status = 0;
            row.listing = listed(whole);
            row.tree["ran"] = "ran a b\n";
            c.push_back(row);
        }
        // A command that cannot be started is status 3, and said on a
        // terminal, from a temporary folder too.
        const std::string garbage = "not a program\n";
        c.push_back({.name = "TemporarySetupCommandThatCannotStart",
                     .archive = with_script(garbage, temporary),
                     .status = 3,
                     .listing = listed(garbage) + extracted + std::to_string(garbage.size()) +
                                into + not_run + "setup.sh: not a program this system can start\n",
                     .tree = {{"tmp", DIR}},
                     .before = {{"tmp", DIR}},
                     .posix_only = true,
                     .env = in_tmp,
                     .terminal = true});
    }
    // A tree far deeper than the handles a process may have open
    // (ulimit -n 10): held handles are given back, and each walk goes on
    // from the nearest one still held.
    {
        std::string archive = Signature(), listing, dir = "d";
        Tree tree = {{"out", DIR}};
        std::vector<std::string> dirs;
        for (int depth = 0; depth < 60; ++depth, dir += "\\d") {
            dirs.push_back(dir);
            archive += Dir(dir);
            listing += "D:<" + dir + ">:0\n";
            tree["out/" + Replace(dir, "\\", "/")] = DIR;
        }
        for (int i : {59, 10, 58, 0, 59}) {
            const std::string name = dirs[i] + "\\f" + std::to_string(i);
            archive += File(name, "x");
            listing += "F:<" + name + ">:1\n";
            tree["out/" + Replace(name, "\\", "/")] = "x";
        }
        Case row = {.name = "DeepTreeWithFewHandles",
                    .archive = archive,
                    .listing = listing,
                    .tree = tree,
                    .posix_only = true};
        row.nofile_limit = 10;
        c.push_back(row);
    }
    // A reader of --list that has gone ends the program as it ends tar
    // (SIGPIPE, 141): a listing cut short is no success.
    {
        Case row = {.name = "ListOptionIntoAPipeWhoseReaderHasGone",
                    .archive = DocsArchive(),
                    .words = {"--list"},
                    .status = 128 + SIGPIPE,
                    .posix_only = true};
        row.stdout_closed = true;
        c.push_back(row);
    }
    // Attribute records change only what this run made: never a file that
    // stood in the destination before.
    c.push_back({.name = "AttributesOfSomethingNotMade",
                 .archive = Enveloped(File("a", "1") + Attributes("old", 0100600, 1500000000)),
                 .status = 3,
                 .listing = "F:<a>:1\n",
                 .tree = {{"out", DIR}, {"out/a", "1"}, {"out/old", "keep"}},
                 .before = {{"out", DIR}, {"out/old", "keep"}},
                 .check = [](const std::string& work, bool) {
                     struct stat st;
                     ASSERT_EQ(stat((work + "/out/old").c_str(), &st), 0);
                     EXPECT_NE(st.st_mtime, 1500000000);
                 }});
    // Two chains of directories deeper than the handles the extractor
    // keeps, with files in them taken in turns: every file lands where its
    // name says.
    {
        std::string archive = Signature(), listing;
        Tree tree = {{"out", DIR}};
        std::string a = "a", b = "b";
        std::vector<std::string> as, bs;
        for (int depth = 0; depth < 40; ++depth) {
            as.push_back(a);
            bs.push_back(b);
            archive += Dir(a) + Dir(b);
            listing += "D:<" + a + ">:0\nD:<" + b + ">:0\n";
            tree["out/" + Replace(a, "\\", "/")] = tree["out/" + Replace(b, "\\", "/")] = DIR;
            a += "\\a";
            b += "\\b";
        }
        for (int i : {39, 38, 2, 35, 0, 39}) {
            for (const std::string& dir : {as[i], bs[i]}) {
                const std::string name = dir + "\\f" + std::to_string(i);
                archive += File(name, std::to_string(i));
                listing += "F:<" + name + ">:" + std::to_string(std::to_string(i).size()) + "\n";
                tree["out/" + Replace(name, "\\", "/")] = std::to_string(i);
            }
        }
        c.push_back(
            {.name = "DeepChainsInTurns", .archive = archive, .listing = listing, .tree = tree});
    }
    // Names longer than a path the system takes whole (4096 bytes), in
    // turns with short ones: each is walked a component at a time, and the
    // walks of the short ones still land where their names say.
    {
        std::string archive = Signature(), listing, dir;
        Tree tree = {{"out", DIR}};
        for (int depth = 0; depth < 20; ++depth) {
            dir += (depth ? "\\" : "") + std::string(250, static_cast<char>('a' + depth));
            archive += Dir(dir);
            listing += "D:<" + dir + ">:0\n";
            tree["out/" + Replace(dir, "\\", "/")] = DIR;
        }
        const std::string near = dir.substr(0, 251 * 3 - 1);
        for (const std::string& name : {dir + "\\deep", near + "\\near", dir + "\\again"}) {
            archive += File(name, "x");
            listing += "F:<" + name + ">:1\n";
            tree["out/" + Replace(name, "\\", "/")] = "x";
        }
        c.push_back({.name = "NamesLongerThanAWholePath",
                     .archive = archive,
                     .listing = listing,
                     .tree = tree,
                     .posix_only = true});
    }
    // A licence to accept, before anything is written: a launcher's pipe
    // cannot answer, so only --accept goes on; an archive that is not the
    // program's own file asks nothing (its program block does not count).
    {
        const Program licensed = {.licence = "Terms of use\n"};
        const Program licensed_elsewhere = {.destination = "inst", .licence = "Terms of use\n"};
        const std::string body = Dir("docs") + File("docs\\readme.txt", kReadme);
        const std::string refused =
            "sfx: the licence was not accepted (--accept accepts it); nothing was extracted\n";
        c.push_back({.name = "LicenceThatNobodyCanAccept",
                     .archive = Enveloped(body, &licensed),
                     .status = 5,
                     .listing = refused});
        c.push_back({.name = "LicenceAcceptedByTheReceiver",
                     .archive = Enveloped(body, &licensed),
                     .words = {"--accept", "out"},
                     .listing = kDocsListing,
                     .tree = DocsTree()});
        c.push_back({.name = "LicenceAcceptedAfterNoRun",
                     .archive = Enveloped(body, &licensed),
                     .words = {"--no-run", "--accept", "out"},
                     .listing = kDocsListing,
                     .tree = DocsTree()});
        c.push_back({.name = "LicenceOfAnArchiveNotTheProgramsOwn",
                     .archive = Enveloped(body, &licensed),
                     .source = Source::File,
                     .listing = kDocsListing,
                     .tree = DocsTree()});
        // The switches deployment tools send: /S asks nothing and takes the
        // default destination (or the current folder), /D= the rest of the
        // line as the destination, blanks inside included; neither is ever
        // a folder's name.
        const Program elsewhere = {.destination = "inst"};
        const Tree in_inst = [] {
            Tree t = DocsTree("inst");
            return t;
        }();
        c.push_back({.name = "SilentSwitchTakesTheDefaultDestination",
                     .archive = Enveloped(body, &elsewhere),
                     .words = {"/S"},
                     .listing = kDocsListing,
                     .tree = in_inst,
                     .windows_only = true,
                     .raw_words = true});
        // A word "--" with no destination before it: the current folder (the
        // words after it are the setup command's, and there is none).
        c.push_back({.name = "DoubleDashAloneUnpacksHere",
                     .archive = DocsArchive(),
                     .words = {"--", "x"},
                     .listing = kDocsListing,
                     .tree = DocsTree("")});
        c.push_back({.name = "SilentSwitchInEitherCaseUnpacksHere",
                     .archive = DocsArchive(),
                     .words = {"/s"},
                     .listing = kDocsListing,
                     .tree = DocsTree(""),
                     .windows_only = true,
                     .raw_words = true});
        c.push_back({.name = "DestinationSwitchTakesTheRestOfTheLine",
                     .archive = Enveloped(body, &elsewhere),
                     .words = {"/S", "/D={work}\\two  spaces\\x y  "},
                     .listing = kDocsListing,
                     .tree =
                         [] {
                             Tree t = DocsTree("two  spaces/x y");
                             t["two  spaces"] = DIR;
                             return t;
                         }(),
                     .windows_only = true,
                     .raw_words = true});
        c.push_back({.name = "DestinationSwitchRelativeAndLowerCase",
                     .archive = DocsArchive(),
                     .words = {"/d=out"},
                     .listing = kDocsListing,
                     .tree = DocsTree(),
                     .windows_only = true,
                     .raw_words = true});
        c.push_back({.name = "SilentSwitchAsksNoLicence",
                     .archive = Enveloped(body, &licensed_elsewhere),
                     .words = {"/S"},
                     .status = 5,
                     .listing = refused,
                     .windows_only = true,
                     .raw_words = true});
        c.push_back({.name = "SilentSwitchWithTheLicenceAccepted",
                     .archive = Enveloped(body, &licensed_elsewhere),
                     .words = {"/S", "--accept", "/D=out"},
                     .listing = kDocsListing,
                     .tree = DocsTree(),
                     .windows_only = true,
                     .raw_words = true});
    }
    c.push_back({.name = "NamesExactOnAPipe",
                 .archive = Signature() + File("a\xC2\x9B"
                                               "b\xE2\x80\xAE"
                                               "c",
                                               "1"),
                 .listing = "F:<a\xC2\x9B"
                            "b\xE2\x80\xAE"
                            "c>:1\n",
                 .tree = {{"out", DIR},
                          {"out/a\xC2\x9B"
                           "b\xE2\x80\xAE"
                           "c",
                           "1"}}});
    return c;
}

std::string ToWindowsWord(std::string w) {
    for (char& ch : w)
        if (ch == '/') ch = '\\';
    return w;
}

void MakeTree(const std::string& root, const Tree& tree) {
    for (auto& [path, content] : tree) {  // std::map: parents come before children
        std::string full = root + "/" + path;
        if (content == DIR)
            mkdir(full.c_str(), 0755);
        else
            WriteFileBytes(full, content);
    }
}

// Whether a case is about `target`'s kind of system at all.
bool Applies(const Case& c, Target target) {
    return IsWindows(target) ? !c.posix_only : !c.windows_only;
}

// Why a case cannot run on `target` here, or "" when it can.
std::string SkipReason(const Case& c, Target target) {
    if (c.root_only && geteuid() != 0) return "needs root";
    if (c.user >= 0 && geteuid() != 0) return "needs root to run as another user";
    if (!c.mounts.empty() && geteuid() != 0) return "needs root to mount in a namespace of its own";
    // qemu-user, and a checker, open files of their own.
    if (c.nofile_limit >= 0 && (!RunsNatively(target) || !ExecPrefix().empty()))
        return "a limit of open files holds a program run natively, alone";
    if (c.needs_powershell && IsWindows(target) && TargetUnavailable(target).empty())
        return WinePowerShellUnavailable();
    // (qemu-user crashes with the program: "uncaught target signal 11".)
    if (c.interrupts && target == Target::WindowsI686 &&
        access("/proc/sys/fs/binfmt_misc/qemu-i386", F_OK) == 0)
        return "a signal to a 32-bit wine program run by qemu-user crashes qemu, so no Ctrl-C "
               "can be made for it here";
    // A program under qemu-user starts another of its architecture only
    // where the kernel hands that architecture's programs to qemu itself.
    const TargetRow& row = RowOf(target);
    const std::string qemu = std::string("qemu-") + row.emulator_name;
    if (c.starts_a_program && !row.windows && !row.native &&
        access(("/proc/sys/fs/binfmt_misc/" + qemu).c_str(), F_OK) != 0)
        return qemu + " is not registered with binfmt_misc (scripts/install-deps.sh)";
    // qemu-user, and a checker, need more address space than the program.
    if (c.address_limit >= 0 && (!RunsNatively(target) || !ExecPrefix().empty()))
        return "an address-space limit holds a program run natively, alone";
#ifdef TINYSFX_SANITIZED
    // AddressSanitizer reserves terabytes of shadow memory at start.
    if (c.address_limit >= 0) return "an instrumented program needs more address space";
#endif
    // A checker in front (valgrind) needs standard descriptors of its own.
    if (c.standard_closed && !ExecPrefix().empty())
        return "a program under TINYSFX_EXEC_PREFIX cannot start with its standard descriptors "
               "closed";
    return TargetUnavailable(target);
}

struct Outcome {
    ProcessResult result;
    std::string root;        // the case's sandbox: work/ and src/
    std::string work;        // the working directory
    std::string tool;        // the case's program of the target's own, if any
    size_t source_size = 0;  // the bytes the extractor reads the archive from
};

// Runs the case's extractor in a fresh sandbox.
Outcome RunCase(const Case& c, Target target, ProcessOptions options = {}) {
    const bool windows = IsWindows(target);
    // A program is the extractor mksfx would put in front of its archive;
    // an archive handed to the installed unsfx is read by the one that
    // decodes every codec.
    Outcome o;
    std::string archive = c.archive;
    if (c.archive_around) {
        o.tool = c.probe ? ReadFileBytes(WinProbe(target))
                         : ReadFileBytes(ShippedStub(target, c.tool)) + c.tool;
        archive = c.archive_around(o.tool);
    }
    const std::string stub = c.source == Source::SelfAbsolute || c.source == Source::SelfRelative ||
                                     c.source == Source::SelfBare
                                 ? ShippedStub(target, archive)
                                 : BuiltStub(target);
    o.root = MakeTempDir("e2e");
    std::string src = o.root + "/src";
    o.work = o.root + "/work";
    mkdir(src.c_str(), 0755);
    mkdir(o.work.c_str(), 0755);
    MakeTree(o.work, c.before);
    for (auto& [path, target_path] : c.links)
        EXPECT_EQ(symlink(target_path.c_str(), (o.work + "/" + path).c_str()), 0);
    for (auto& path : c.fifos) EXPECT_EQ(mkfifo((o.work + "/" + path).c_str(), 0644), 0);
    for (auto& [path, existing] : c.hardlinks)
        EXPECT_EQ(link((o.work + "/" + existing).c_str(), (o.work + "/" + path).c_str()), 0);
    for (auto& path : c.devices)
        EXPECT_EQ(mknod((o.work + "/" + path).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    if (c.setup) c.setup(o.work);
    for (const auto& [name, value] : c.env) {
        // wine's own TMPDIR stays as it is (a Windows program's is TMP).
        if (windows && name == "TMPDIR") continue;
        options.env.push_back({name, value.rfind("{work}", 0) == 0
                                         ? TargetPath(target, o.work + value.substr(6))
                                         : value});
    }
    options.fsize_limit = c.fsize_limit;
    options.one_processor = c.one_processor;
    options.address_limit = c.address_limit;
    options.stderr_closed = c.stderr_closed;
    options.standard_closed = c.standard_closed;
    options.timeout_seconds = 120;
    options.terminal = c.terminal;
    options.stdout_closed = c.stdout_closed;
    options.nofile_limit = c.nofile_limit;
    options.umask = c.umask;
    options.ignored = c.ignored;
    options.user = c.user;
    for (ProcessMount m : c.mounts) {
        m.source = Replace(m.source, "{work}", o.work);
        m.target = Replace(m.target, "{work}", o.work);
        options.mounts.push_back(m);
    }
    if (!c.signal_when.empty()) options.signal_when = o.work + "/" + c.signal_when;
    options.signal = c.signal;

    // Word 0 and the program to start.
    std::string program = stub, word0;
    std::string ext = windows ? ".exe" : "";
    options.cwd = o.work;
    switch (c.source) {
        case Source::SelfAbsolute:
        case Source::SelfRelative:
        case Source::SelfBare:
            program = src + "/sfx" + ext;
            WriteFileBytes(program, ReadFileBytes(stub) + archive, true);
            word0 = c.source == Source::SelfAbsolute ? TargetPath(target, program)
                    : c.source == Source::SelfBare   ? "sfx"
                    : windows                        ? "..\\src\\sfx.exe"
                                                     : "../src/sfx";
            program = src + "/" + c.program_name + ext;
            WriteFileBytes(program, ReadFileBytes(stub) + archive, true);
            word0 = c.source == Source::SelfAbsolute
                        ? TargetPath(target, program)
                        : (windows ? "..\\src\\" : "../src/") + c.program_name + ext;
            break;
        case Source::File:
            WriteFileBytes(src + "/archive.bin", archive);
            word0 = TargetPath(target, src + "/archive.bin");
            break;
        case Source::Stdin:
            word0 = "-";
            options.input = archive;
            options.input_piece = c.input_piece;
            options.close_input = c.close_input;
            break;
        case Source::Word0:
            word0 = c.word0;
            if (c.store_word0) WriteFileBytes(o.work + "/" + c.word0, archive);
            break;
    }
    std::vector<std::string> words = {word0};
    for (auto w : c.words) {
        w = Replace(w, "{work}", TargetPath(target, o.work));
        words.push_back(windows && !c.raw_words ? ToWindowsWord(w) : w);
    }
    o.source_size =
        archive.size() + (c.source == Source::SelfAbsolute || c.source == Source::SelfRelative ||
                                  c.source == Source::SelfBare
                              ? ReadFileBytes(stub).size()
                              : 0);
    if (c.user >= 0) {
        // The sandbox and all in it are that user's.
        for (const std::string& path : {o.root, src, o.work, program})
            EXPECT_EQ(chown(path.c_str(), c.user, c.user), 0) << path;
        for (auto& [path, content] : ReadTree(o.work))
            EXPECT_EQ(lchown((o.work + "/" + path).c_str(), c.user, c.user), 0) << path;
    }
    std::thread beside;
    if (c.during) beside = std::thread(c.during, o.work, target);
    o.result = RunOnTarget(target, program, words, options);
    if (beside.joinable()) beside.join();
    return o;
}

// Checks everything a run shows against the case, and cleans up after a pass.
void Expect(const Case& c, Target target, const Outcome& o) {
    const bool windows = IsWindows(target);
    const ProcessResult& r = o.result;
    EXPECT_EQ(r.status, windows && c.windows_status >= 0 ? c.windows_status : c.status);
    auto lines = [&](const std::string& text) {
        std::string filled = Replace(text, "{tool}", std::to_string(o.tool.size()));
        filled = Replace(filled, "{end}", std::to_string(o.source_size));
        filled = Replace(filled, "{end-8}", std::to_string(o.source_size - 8));
        filled = Replace(filled, "{work}", TargetPath(target, o.work));
        return windows ? Replace(filled, "\n", "\r\n") : filled;
    };
    if (!c.stderr_closed && !c.standard_closed) {
        const std::string want =
            lines(windows && !c.windows_listing.empty() ? c.windows_listing : c.listing);
        // A temporary folder's random letters, where the case shows them
        // as "sfx.{random}".
        const std::string seen =
            want.find(".{random}") == std::string::npos
                ? r.err
                : std::regex_replace(r.err, std::regex("\\.[a-z0-5]{8}\\b"), ".{random}");
        EXPECT_EQ(seen, want);
    }
    if (c.check) c.check(o.work, windows);
    EXPECT_EQ(r.out, lines(windows && !c.windows_out.empty() ? c.windows_out : c.out));
    Tree expected = windows && !c.windows_tree.empty() ? c.windows_tree : c.tree;
    Tree actual = ReadTree(o.work);
    for (auto& [path, content] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            ADD_FAILURE() << "missing: " << path;
        else
            EXPECT_TRUE(it->second == (content == "{tool}" ? o.tool : content))
                << "contents differ: " << path;
    }
    for (auto& [path, content] : actual)
        if (!expected.count(path)) ADD_FAILURE() << "unexpected: " << path;
    // Nothing may appear beside the working and source directories.
    EXPECT_EQ(ReadTree(o.root).size(), actual.size() + ReadTree(o.root + "/src").size() + 2);
    if (!::testing::Test::HasFailure()) RemoveTree(o.root);
}

// Made once per test program: every test and every test name reads it.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = MakeCases();
    return cases;
}

class ExtractorTest : public ::testing::TestWithParam<std::tuple<Target, size_t>> {};

TEST_P(ExtractorTest, Run) {
    auto [target, index] = GetParam();
    const Case& c = Cases()[index];
    std::string why = SkipReason(c, target);
    if (!why.empty()) GTEST_SKIP() << why;
    Outcome o = RunCase(c, target);
    if (!o.result.not_started.empty()) {
        RemoveTree(o.root);
        GTEST_SKIP() << o.result.not_started;
    }
    Expect(c, target, o);
}

// Every target with the cases that concern its kind of system.
std::vector<std::tuple<Target, size_t>> Rows() {
    std::vector<std::tuple<Target, size_t>> rows;
    const std::vector<Case>& cases = Cases();
    for (Target target : kAllTargets)
        for (size_t i = 0; i < cases.size(); ++i)
            if (Applies(cases[i], target)) rows.emplace_back(target, i);
    return rows;
}

std::string CaseName(const ::testing::TestParamInfo<ExtractorTest::ParamType>& info) {
    return TargetTestName(std::get<0>(info.param)) + "_" + Cases()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractorTest, ::testing::ValuesIn(Rows()), CaseName);

std::string TargetParamName(const ::testing::TestParamInfo<Target>& info) {
    return TargetTestName(info.param);
}

}  // namespace

namespace {

// Every cut of a small archive of several entries: each run ends, with 0
// when the cut falls between entries or inside a trailing header, 2 when it
// falls inside a name, size field or data (the bytes that came stay, with no
// line), and nothing appears outside the destination. Under emulation of a
// whole 32-bit Windows (seconds a run), every third cut and the last.
void TruncationSweep(Target target, size_t stride) {
    struct Entry {
        char type;
        std::string name, data;
    };
    const std::vector<Entry> entries = {{'D', "d", ""},
                                        {'F', "d\\f", "hello world"},
                                        {'F', "g", ""},
                                        {'D', "e", ""},
                                        {'F', "e\\h", "abc"}};
    const std::string prefix = "pre";
    std::string archive = prefix + Signature();
    for (auto& e : entries) archive += e.type == 'D' ? Dir(e.name) : File(e.name, e.data);

    for (size_t cut = 0; cut <= archive.size(); ++cut) {
        if (cut % stride != 0 && cut != archive.size()) continue;
        Case c;
        c.archive = archive.substr(0, cut);
        c.source = Source::Stdin;
        const extraction_model::Extraction want = extraction_model::ModelExtraction(c.archive);
        c.status = want.status;
        c.listing = want.listing;
        if (want.status != 1) c.tree["out"] = DIR;
        for (auto& [path, content] : want.tree) c.tree["out/" + path] = content;
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(archive.size()));
        Expect(c, target, RunCase(c, target));
        if (::testing::Test::HasFailure()) return;
    }
}

class TruncatedArchives : public ::testing::TestWithParam<Target> {};

TEST_P(TruncatedArchives, EveryCut) {
    std::string why = TargetUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    TruncationSweep(GetParam(), GetParam() == Target::WindowsI686 ? 3 : 1);
}

INSTANTIATE_TEST_SUITE_P(Targets, TruncatedArchives, ::testing::ValuesIn(kAllTargets),
                         TargetParamName);

// A compressed archive cut anywhere after its preamble, or with any byte
// changed, is damage (status 2) on every system: a sample of the cuts and
// changes, every `stride`-th, since each run under emulation takes a while.
class DamagedCompressedArchives : public ::testing::TestWithParam<Target> {};

TEST_P(DamagedCompressedArchives, CutsAndChangedBytesAreDamage) {
    std::string why = TargetUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    const size_t stride = IsWindows(GetParam()) ? 9 : 1;
    const std::string archive = compressed_bytes::Compressed(
        Enveloped(Dir("d") + File("d\\f", "hello world") + File("e", Pattern(300, 2)) +
                  Attributes("d\\f", 0100644, 1500000000)));
    for (size_t at = 12; at < archive.size(); at += stride) {
        for (bool cut : {true, false}) {
            Case c;
            c.source = Source::Stdin;
            c.archive = archive.substr(0, cut ? at : archive.size());
            if (!cut) c.archive[at] = static_cast<char>(c.archive[at] ^ 0x10);
            SCOPED_TRACE((cut ? "cut at " : "byte changed at ") + std::to_string(at));
            Outcome o = RunCase(c, GetParam());
            EXPECT_EQ(o.result.status, 2);
            // Nothing beside the destination.
            for (auto& [path, content] : ReadTree(o.work))
                EXPECT_TRUE(path == "out" || path.rfind("out/", 0) == 0) << path;
            if (::testing::Test::HasFailure()) return;
            RemoveTree(o.root);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, DamagedCompressedArchives, ::testing::ValuesIn(kAllTargets),
                         TargetParamName);

// A file that cannot be replaced (it stands in a directory the user may not
// change): its entry fails, the file stays as it was, the next entry is
// still extracted, and the status is 3. Root may change any directory, so
// as root the run is made as the unprivileged user 65534 in a tree that
// user owns.
TEST(LinuxFaults, FileThatCannotBeReplaced) {
    const int unprivileged = 65534;
    std::string root = MakeTempDir("readonly");
    std::string archive = root + "/archive.bin", work = root + "/work";
    std::string locked = work + "/out/ro/locked";
    WriteFileBytes(archive, Signature() + File("ro\\locked", "new") + File("after", "ok"));
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/out/ro").c_str(), 0755), 0);
    WriteFileBytes(locked, "orig");
    ProcessOptions options;
    options.cwd = work;
    if (geteuid() == 0) {
        options.user = unprivileged;
        for (const std::string& path :
             {root, archive, work, work + "/out", work + "/out/ro", locked})
            ASSERT_EQ(chown(path.c_str(), unprivileged, unprivileged), 0) << path;
    }
    ASSERT_EQ(chmod((work + "/out/ro").c_str(), 0555), 0);
    ProcessResult r = RunProcess(TINYSFX_UNSFX, {archive, "out"}, options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "F:<ro\\locked>:3\nF:<after>:2\n");
    EXPECT_EQ(ReadFileBytes(locked), "orig");
    EXPECT_EQ(ReadFileBytes(work + "/out/after"), "ok");
    RemoveTree(root);
}

// A file beyond 4 GiB, streamed in through standard input by a generator so
// that no archive is stored. Labelled `large`.
void LargeFile(Target target) {
    const uint64_t size = 5ull << 30;
    std::string root = MakeTempDir("large");
    std::string out = root + "/out";
    std::string command;
    const TargetRow& row = RowOf(target);
    if (row.native)
        command = "'" TINYSFX_LARGE_GEN "' " + std::to_string(size) + " | (exec -a - '" +
                  TINYSFX_UNSFX + "' '" + out + "')";
    else if (!row.windows)
        command = "'" TINYSFX_LARGE_GEN "' " + std::to_string(size) + " | '" + row.emulator +
                  "' -0 - '" + row.stub + "' '" + out + "'";
    else
        command = "'" TINYSFX_LARGE_GEN "' " + std::to_string(size) +
                  " | WINEPREFIX='" TINYSFX_WINEPREFIX "' WINEDEBUG=-all '" TINYSFX_WINE "' '" +
                  TINYSFX_WINLAUNCH "' '" + WindowsPath(root + "/report") + "' '" +
                  WindowsPath(TINYSFX_UNSFX_WIN64) + "' '- " + WindowsPath(out) + "'";
    ProcessResult r = RunProcess("/bin/bash", {"bash", "-c", command}, {});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(r.err, std::string("F:<big>:5368709120") + (IsWindows(target) ? "\r\n" : "\n"));
    struct stat st;
    ASSERT_EQ(stat((out + "/big").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    // The generator's byte at offset i is (i * 131 + i / 65536) mod 256.
    FILE* f = fopen((out + "/big").c_str(), "rb");
    ASSERT_TRUE(f);
    for (uint64_t at : {uint64_t{0}, uint64_t{65535}, uint64_t{(4ull << 30) - 1},
                        uint64_t{4ull << 30}, size - 1}) {
        fseeko(f, static_cast<off_t>(at), SEEK_SET);
        EXPECT_EQ(fgetc(f), static_cast<int>((at * 131 + at / 65536) & 0xFF)) << at;
    }
    fclose(f);
    RemoveTree(root);
}

// Natively, under wine64, and on the 32-bit Linux targets, whose sizes and
// positions must not stop at 2 or 4 GiB (the data moves inside the kernel
// there too, so qemu-user costs little); on the other emulated targets it
// would take CI's time and test nothing these do not.
TEST(LargeFile, LinuxX86_64) { LargeFile(Target::LinuxX86_64); }

class LargeFile32Bit : public ::testing::TestWithParam<Target> {};

TEST_P(LargeFile32Bit, Streamed) {
    std::string why = TargetUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    LargeFile(GetParam());
}

std::vector<Target> Linux32BitTargets() {
    std::vector<Target> targets;
    for (Target target : kAllTargets)
        if (!IsWindows(target) && RowOf(target).bits == 32) targets.push_back(target);
    return targets;
}

INSTANTIATE_TEST_SUITE_P(Targets, LargeFile32Bit, ::testing::ValuesIn(Linux32BitTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return TargetTestName(info.param);
                         });

TEST(LargeFile, WindowsX86_64) {
    std::string why = TargetUnavailable(Target::WindowsX86_64);
    if (!why.empty()) GTEST_SKIP() << why;
    LargeFile(Target::WindowsX86_64);
}

}  // namespace

namespace {

// Runs `words` (word 0 first) with a pseudo-terminal as standard input,
// output and error, as a person starting the program would, who types
// `typed`; what the terminal showed, with its CR LF line ends made LF.
ProcessResult RunOnTerminal(const std::string& program, const std::vector<std::string>& words,
                            const std::string& cwd, const std::string& typed = "") {
    ProcessOptions options;
    options.cwd = cwd;
    options.terminal = true;
    options.input = typed;
    return RunProcess(program, words, options);
}

// A person at a terminal gets one more line in plain words saying why the
// status is not 0; a launcher's pipe gets the listing lines only (every
// row of the table above checks standard error byte for byte).
TEST(TerminalReasons, OneLineSaysWhy) {
    struct Reason {
        const char* name;
        std::string archive;  // stored as "archive.bin" in the working directory
        std::vector<std::string> words;
        Tree before;
        int status;
        std::string shown;
        std::string extractor = TINYSFX_UNSFX;
    };
    const std::string start =
        "; start this program by the path of its file, extension included, or as - to read "
        "standard input";
    const std::string cut = Signature() + Dir("d") + File("d\\f", "hello");
    const std::vector<Reason> reasons = {
        {"MissingSource",
         "",
         {"setup"},
         {},
         1,
         "setup: cannot read setup: no such file or directory" + start + "\n"},
        {"NoSignature",
         "no archive here",
         {"archive.bin"},
         {},
         1,
         "archive.bin: no archive in archive.bin\n"},
        {"Cut",
         cut.substr(0, cut.size() - 2),
         {"archive.bin", "out"},
         {},
         2,
         "archive.bin: the program is incomplete: cut short after 25 bytes; download it again; "
         "nothing was extracted\n"},
        {"EnvelopeCut",
         Enveloped(Dir("d")).substr(0, 16 + 4),
         {"archive.bin", "out"},
         {},
         2,
         "archive.bin: the program is incomplete: cut short after 20 bytes; download it again; "
         "nothing was extracted\n"},
        {"DestinationBlocked",
         DocsArchive(),
         {"archive.bin", "out"},
         {{"out", "a file"}},
         3,
         "archive.bin: cannot make the destination out: something else stands there; nothing "
         "was extracted\n"},
        {"Extracted",
         DocsArchive(),
         {"archive.bin", "out"},
         {},
         0,
         std::string(kDocsListing) +
             "archive.bin: extracted 1 file, 1 folder (1234 bytes) into out\n"},
        // Nothing a terminal would act on reaches it: C1 controls and
        // direction marks in names show as '?'.
        {"NamesATerminalWouldActOn",
         Signature() +
             File("a\xC2\x9B"
                  "b\xE2\x80\xAE"
                  "c",
                  "1") +
             File("..\\e\x7F", ""),
         {"archive.bin", "out"},
         {},
         3,
         "F:<a?b?c>:1\nF:<..\\e?>:0\narchive.bin: 1 entry was not extracted; the first, ..\\e?: "
         "its "
         "name is refused as unsafe\n"},
        {"Refused",
         Signature() + File("..\\evil", "x") + File("ok", "1") + Dir("/abs"),
         {"archive.bin", "out"},
         {},
         3,
         "F:<..\\evil>:1\nF:<ok>:1\nD:</abs>:0\narchive.bin: 2 entries were not extracted; the "
         "first, "
         "..\\evil: its name is refused as unsafe\n"},
    };
    const Program counted = {.counts = true, .files = 1, .data_bytes = 10};
    const Program with_setup = {.setup = {"tool"}};
    const std::string long_name(120000, 'a');
    const std::vector<Reason> more = {
        // Data that does not decode is damage, not a download cut short.
        {"DoesNotDecode",
         Preamble(1) + compressed_bytes::CompressedSignature() +
             compressed_bytes::Container(std::string("\x28\xB5\x2F\xFD\x00\x00", 6) + "junkjunk"),
         {"archive.bin", "out"},
         {},
         2,
         "archive.bin: the program is damaged at byte 25 of 41: its compressed data does not "
         "decode; download it again; nothing was extracted\n"},
        {"CountsThatDoNotMatch",
         Enveloped(File("a", "1") + File("b", "2") + File("c", "3"), &counted),
         {"archive.bin", "out"},
         {},
         2,
         "archive.bin: the program is damaged at byte 152 of 152: what it holds is not what it "
         "says it holds; download it again; nothing was extracted\n"},
        {"DestinationTooLong",
         DocsArchive(),
         {"archive.bin", long_name},
         {},
         3,
         "archive.bin: cannot make the destination " + std::string(96, 'a') + "..." +
             std::string(96, 'a') + ": its full path is too long; nothing was extracted\n"},
        {"AttributesOfSomethingNotMade",
         Enveloped(File("a", "1") + Attributes("old", 0100600, 1500000000)),
         {"archive.bin", "out"},
         {{"out", DIR}, {"out/old", "keep"}},
         3,
         "F:<a>:1\narchive.bin: the attributes of 1 entry were not set; the first, old: this "
         "run did not make it\n"},
        // Each entry that fails counts once, its attribute record with it.
        {"FiveEntriesInAFolderThatCannotBe",
         Enveloped(Dir("x") + File("x\\a", "1") + File("x\\b", "2") + Dir("x\\c") +
                   File("x\\c\\d", "3") + Attributes("x\\a", 0100644, 0) +
                   Attributes("x\\b", 0100644, 0) + Attributes("x\\c\\d", 0100644, 0) +
                   Attributes("x\\c", 040755, 0) + Attributes("x", 040755, 0)),
         {"archive.bin", "out"},
         {{"out", DIR}, {"out/x", "a file"}},
         3,
         "D:<x>:0\nF:<x\\a>:1\nF:<x\\b>:1\nD:<x\\c>:0\nF:<x\\c\\d>:1\narchive.bin: 5 entries were "
         "not extracted; the first, x: something else stands there\n"},
        // A program made with an extractor that lacks its archive's
        // decoder says so, and not that a download was damaged.
        {"StoredOnlyExtractorMeetsZstandard",
         compressed_bytes::Compressed(Enveloped(Dir("d"))),
         {"archive.bin", "out"},
         {},
         2,
         "archive.bin: this program cannot read the way its archive is compressed; nothing was "
         "extracted\n",
         std::string(TINYSFX_UNSFX) + "-store"},
        {"ZstandardExtractorMeetsLzma",
         Preamble(5) + compressed_bytes::CompressedSignature() + compressed_bytes::Container("x"),
         {"archive.bin", "--check"},
         {},
         2,
         "archive.bin: this program cannot read the way its archive is compressed\n",
         std::string(TINYSFX_UNSFX) + "-zstd"},
        {"SetupCommandNotFromItsOwnFile",
         Enveloped(File("tool", "#!/bin/sh\nexit 7\n") + Attributes("tool", 0100755, 0),
                   &with_setup),
         {"archive.bin", "out"},
         {},
         0,
         "F:<tool>:17\narchive.bin: extracted 1 file, 0 folders (17 bytes) into out\n"
         "archive.bin: did not run its setup command tool: the archive was not read from this "
         "program's own file\n"},
    };
    std::vector<Reason> all = reasons;
    all.insert(all.end(), more.begin(), more.end());
    for (const Reason& c : all) {
        SCOPED_TRACE(c.name);
        if (access(c.extractor.c_str(), X_OK) != 0) continue;  // not in every build
        std::string work = MakeTempDir("terminal");
        MakeTree(work, c.before);
        if (!c.archive.empty()) WriteFileBytes(work + "/archive.bin", c.archive);
        ProcessResult r = RunOnTerminal(c.extractor, c.words, work);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.shown);
        if (!::testing::Test::HasFailure()) RemoveTree(work);
    }
}

// A licence is shown to a person at a terminal, and accepted by y or yes
// typed there (standard input being the terminal); anything else, or the
// end of input, writes nothing and ends with status 5.
TEST(TerminalReasons, LicenceIsAskedAndAnswered) {
    using archive_bytes::Program;
    const Program licensed = {.licence = "Terms\tof use\r\n\nSecond \x1B[31mparagraph.\n"};
    const std::string program =
        ReadFileBytes(TINYSFX_UNSFX) + Enveloped(Dir("docs") + File("docs\\a", "1"), &licensed);
    const std::string asked =
        "Terms of use \n\nSecond ?[31mparagraph.\nsetup: do you accept this licence? y and Enter "
        "accept it\n";
    struct Answer {
        std::string typed;
        int status;
    };
    for (const Answer& a : std::vector<Answer>{{"y\n", 0},
                                               {"YES\n", 0},
                                               {"n\n", 5},
                                               {"yes please, and a very long answer\n", 5},
                                               {"\x04", 5}}) {
        SCOPED_TRACE(a.typed);
        const std::string work = MakeTempDir("licence");
        WriteFileBytes(work + "/setup", program, true);
        ProcessResult r = RunOnTerminal(work + "/setup", {"./setup", "out"}, work, a.typed);
        EXPECT_EQ(r.status, a.status);
        // (After what the terminal echoed of the answer typed ahead.)
        EXPECT_NE(r.err.find(asked), std::string::npos) << r.err;
        if (a.status == 0) {
            EXPECT_NE(r.err.find("setup: extracted 1 file, 1 folder (1 byte) into out\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(ReadFileBytes(work + "/out/docs/a"), "1");
        } else {
            EXPECT_NE(r.err.find("setup: the licence was not accepted (--accept accepts it); "
                                 "nothing was extracted\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(PathExists(work + "/out"));
        }
        if (!::testing::Test::HasFailure()) RemoveTree(work);
    }
}

// A person watching an extraction sees one line of progress below the
// listing lines, redrawn as the reader waits: per cent of the bytes (the
// program says how many), files, bytes. Each listing line is written after
// the line is cleared, so the lines read as on a pipe once the progress is
// taken out, and it is cleared for the last line.
TEST(TerminalReasons, ProgressLineStaysBelowTheListing) {
    using archive_bytes::Program;
    const size_t piece = 1 << 20;
    const Program counted = {.counts = true, .files = 3, .data_bytes = 3 * piece};
    const std::string work = MakeTempDir("progress");
    WriteFileBytes(work + "/archive.bin",
                   Enveloped(File("a", Pattern(piece, 1)) + File("b", Pattern(piece, 2)) +
                                 File("c", Pattern(piece, 3)),
                             &counted));
    ProcessResult r = RunOnTerminal(TINYSFX_UNSFX, {"archive.bin", "out"}, work);
    EXPECT_EQ(r.status, 0);
    const std::regex drawn("\r(\\d+)% (\\d+) of 3 files, (\\d+) of 3072 KiB");
    const std::regex cleared("\r {64}\r");
    int draws = 0;
    long last_bytes = -1, last_files = -1;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), drawn), end; it != end; ++it) {
        ++draws;
        const long per_cent = std::stol((*it)[1]), files = std::stol((*it)[2]),
                   bytes = std::stol((*it)[3]);
        EXPECT_EQ(per_cent, bytes * 100 / 3072) << it->str();
        EXPECT_GE(files, last_files);
        EXPECT_GE(bytes, last_bytes);
        last_files = files;
        last_bytes = bytes;
    }
    EXPECT_GE(draws, 2) << r.err;
    EXPECT_EQ(std::regex_replace(std::regex_replace(r.err, drawn, ""), cleared, ""),
              "F:<a>:1048576\nF:<b>:1048576\nF:<c>:1048576\narchive.bin: extracted 3 files, 0 "
              "folders (3145728 bytes) into out\n");
    // Each draw is cleared before the next line.
    EXPECT_EQ(std::regex_replace(r.err, std::regex("\r[^\r]*\r {64}\r"), "").find('\r'),
              std::string::npos)
        << r.err;
    if (!::testing::Test::HasFailure()) RemoveTree(work);
}

// An interrupt (SIGTERM here) removes the file being written, so that none
// is left that looks finished, and says so to a person; the status is
// 128 + the signal's number. A program that unpacks into a temporary folder
// removes the folder too. The first reads its archive from a FIFO that
// stalls half way; the second (a program's own file, read whole first) is
// caught while it writes a large file of zeros, decoded on one processor.
TEST(TerminalReasons, InterruptRemovesTheFileBeingWritten) {
    const archive_bytes::Program temporary = {.setup = {"big"}, .options = 1};
    for (bool into_temporary : {false, true}) {
        SCOPED_TRACE(into_temporary ? "into a temporary folder" : "into a destination");
        const std::string work = MakeTempDir("interrupt");
        const std::string fifo = work + "/archive.fifo", tmp = work + "/tmp";
        const std::string program = work + "/prog";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        if (into_temporary)
            WriteFileBytes(program,
                           ReadFileBytes(TINYSFX_UNSFX) +
                               compressed_bytes::Compressed(Enveloped(
                                   File("big", std::string(size_t{768} << 20, '\0')), &temporary)),
                           true);
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(126);
            setenv("TMPDIR", tmp.c_str(), 1);
            if (into_temporary) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu(), &one);
                sched_setaffinity(0, sizeof one, &one);
                execl(program.c_str(), "prog", (char*)nullptr);
            } else {
                execl(TINYSFX_UNSFX, "archive.fifo", "out", (char*)nullptr);
            }
            _exit(127);
        }
        // Half of a large file's data, and then nothing more for now.
        const int to = into_temporary ? -1 : open(fifo.c_str(), O_WRONLY);
        if (!into_temporary) {
            ASSERT_GE(to, 0);
            const std::string half =
                (Signature() + File("big", Pattern(8 << 20, 9))).substr(0, 4 << 20);
            ASSERT_EQ(write(to, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        }
        struct stat st = {};
        for (int i = 0; i < 3000 && st.st_size == 0; ++i) {
            const std::vector<std::string> made = ListDir(into_temporary ? tmp : work);
            for (const std::string& folder : made)
                if (folder != "tmp" && folder != "archive.fifo" && folder != "prog")
                    stat(((into_temporary ? tmp : work) + "/" + folder + "/big").c_str(), &st);
            usleep(into_temporary ? 1000 : 10000);
        }
        EXPECT_GT(st.st_size, 0) << "the file was not being written";
        kill(pid, SIGTERM);
        std::string shown;
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(n));
        close(master);
        if (to >= 0) close(to);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 128 + SIGTERM) << wstatus;
        EXPECT_FALSE(PathExists(work + "/out/big"));
        EXPECT_TRUE(ListDir(tmp).empty()) << ListDir(tmp)[0];
        const std::string said = std::string(into_temporary ? "prog" : "archive.fifo") +
                                 ": interrupted; the incomplete big was removed\r\n";
        EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), said.size())), said) << shown;
        if (!::testing::Test::HasFailure()) RemoveTree(work);
    }
}

// The same on every Linux target, with standard error a pipe (no words
// said): the kernel's struct sigaction differs between the architectures
// (a restorer or none, a mask of one or two words), and the handler must
// still be the one that runs.
class Interrupted : public ::testing::TestWithParam<Target> {};

TEST_P(Interrupted, RemovesTheFileBeingWritten) {
    const TargetRow& row = RowOf(GetParam());
    const std::string why = TargetUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string work = MakeTempDir("interrupt");
    const std::string fifo = work + "/archive.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> words = {"archive.fifo", "out"};
    std::string program = row.stub;
    if (!row.native) {
        words = {"qemu", "-0", "archive.fifo", row.stub, "out"};
        program = row.emulator;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    const std::string archive = Signature() + File("big", Pattern(8 << 20, 9));
    const int to = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(to, 0);
    const std::string half = archive.substr(0, 4 << 20);
    ASSERT_EQ(write(to, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    struct stat st = {};
    for (int i = 0; i < 1000 && (stat((work + "/out/big").c_str(), &st) != 0 || st.st_size == 0);
         ++i)
        usleep(10000);
    EXPECT_GT(st.st_size, 0) << "the file was not being written";
    kill(pid, SIGTERM);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(to);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 128 + SIGTERM) << wstatus;
    EXPECT_FALSE(PathExists(work + "/out/big"));
    if (!::testing::Test::HasFailure()) RemoveTree(work);
}

std::vector<Target> LinuxTargets() {
    std::vector<Target> targets;
    for (Target target : kAllTargets)
        if (!IsWindows(target)) targets.push_back(target);
    return targets;
}

INSTANTIATE_TEST_SUITE_P(Targets, Interrupted, ::testing::ValuesIn(LinuxTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return TargetTestName(info.param);
                         });

// A full disk, a small tmpfs: an archive in a file is refused before
// anything is written (status 3), when the file system has not the room
// for its files in whole blocks; one on a pipe, which cannot be counted
// first, fails file by file, and each file that could not be written whole
// is removed, the next still made.
TEST(LinuxFaults, FullDiskLeavesNoFileThatLooksFinished) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string work = MakeTempDir("full");
    const std::string small = work + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    ProcessResult mounted = RunProcess(
        "/bin/mount", {"mount", "-t", "tmpfs", "-o", "size=1m", "tinysfx-test", small}, {});
    if (mounted.status != 0) {
        RemoveTree(work);
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.err;
    }
    const size_t piece = 700 << 10;
    const archive_bytes::Program counted = {.counts = true, .files = 2, .data_bytes = 2 * piece};
    WriteFileBytes(
        work + "/counted.bin",
        Enveloped(File("a", Pattern(piece, 1)) + File("b", Pattern(piece, 2)), &counted));
    ProcessResult refused = RunOnTerminal(TINYSFX_UNSFX, {"counted.bin", "small/one"}, work);
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(std::regex_match(refused.err,
                                 std::regex("counted.bin: not enough room in small/one: it needs "
                                            "1433600 bytes, there are 10[0-9]{5}; nothing was "
                                            "extracted\n")))
        << refused.err;
    EXPECT_TRUE(ListDir(small + "/one").empty());

    WriteFileBytes(work + "/plain.bin", Signature() + File("a", Pattern(piece, 1)) +
                                            File("b", Pattern(piece, 2)) + File("c", "ok"));
    ProcessResult counted_plain = RunOnTerminal(TINYSFX_UNSFX, {"plain.bin", "small/one"}, work);
    EXPECT_EQ(counted_plain.status, 3);
    EXPECT_TRUE(std::regex_match(counted_plain.err,
                                 std::regex("plain.bin: not enough room in small/one: it needs "
                                            "1437696 bytes, there are 10[0-9]{5}; nothing was "
                                            "extracted\n")))
        << counted_plain.err;
    EXPECT_TRUE(ListDir(small + "/one").empty());
    ProcessResult full = RunOnTerminal(
        "/bin/bash",
        {"bash", "-c", std::string("cat plain.bin | (exec -a - ") + TINYSFX_UNSFX + " small/two)"},
        work);
    EXPECT_EQ(full.status, 3);
    // (Its line of progress, drawn again as it goes, stays where the run
    // failed.)
    EXPECT_EQ(std::regex_replace(full.err, std::regex("(\r[0-9][^\r\n]*)+(\r {64}\r|\n)"), ""),
              "F:<a>:716800\nF:<b>:716800\nF:<c>:2\n-: 1 entry was not extracted; the "
              "first, b: no space left on the device\n");
    EXPECT_EQ(ListDir(small + "/two"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ReadFileBytes(small + "/two/c"), "ok");
    RunProcess("/bin/umount", {"umount", small}, {});
    if (!::testing::Test::HasFailure()) RemoveTree(work);
}

}  // namespace

namespace {

// What a Windows program showed on a pseudo-terminal (all three standard
// handles on it), started by wine in `work` with the word "out", and how it
// ended; killed only if it still ran after 120 s (a wait for an Enter that
// never comes).
struct TerminalRun {
    std::string shown;
    int wstatus = 0;
    bool killed = false;
};
// `typed` is typed once the terminal has shown `after`: wine's console
// takes a carriage return for Enter only once it reads its keys.
TerminalRun RunOnWineTerminal(const std::string& work, const std::string& program,
                              const std::string& typed = "", const std::string& after = "") {
    TerminalRun run;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << strerror(errno);
        return run;
    }
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(126);
        setenv("WINEPREFIX", TINYSFX_WINEPREFIX, 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        execl(TINYSFX_WINE, "wine", program.c_str(), "out", (char*)nullptr);
        _exit(127);
    }
    bool typed_yet = typed.empty();
    const time_t deadline = time(nullptr) + 120;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) run.shown.append(buffer, static_cast<size_t>(n));
        }
        if (!typed_yet && run.shown.find(after) != std::string::npos) {
            // Once its console reads keys as keys (a carriage return as
            // Enter), which it does when it next reads them.
            usleep(1000000);
            EXPECT_EQ(write(master, typed.data(), typed.size()), (ssize_t)typed.size());
            typed_yet = true;
        }
        if (waitpid(pid, &run.wstatus, WNOHANG) == pid) break;
        if (!run.killed && time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            run.killed = true;
        }
    }
    // What is left on the terminal after the program ended.
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&p, 1, 0) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        run.shown.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    return run;
}

// The "Press Enter" wait is for a console window that only the program
// uses, which a person sees. A Unix terminal under wine is none: the shell
// that started the program is no Windows process, and the terminal stays
// when the program ends. Each Windows program, started by wine on a
// pseudo-terminal, ends by itself, whether wine's own start.exe shares its
// console or not (which differs between the targets).
TEST(WindowsConsole, NeverWaitsOnAUnixTerminal) {
    for (Target target : {Target::WindowsX86_64, Target::WindowsI686}) {
        SCOPED_TRACE(TargetName(target));
        const std::string why = TargetUnavailable(target);
        if (!why.empty()) {
            std::cerr << TargetName(target) << " skipped: " << why << "\n";
            continue;
        }
        const std::string work = MakeTempDir("console");
        const std::string program = work + "/setup.exe";
        WriteFileBytes(program, ReadFileBytes(BuiltStub(target)) + DocsArchive(), true);
        const TerminalRun run = RunOnWineTerminal(work, program);
        EXPECT_FALSE(run.killed) << "it waited: " << run.shown;
        EXPECT_TRUE(WIFEXITED(run.wstatus) && WEXITSTATUS(run.wstatus) == 0) << run.shown;
        EXPECT_EQ(run.shown.find("Press Enter"), std::string::npos) << run.shown;
        EXPECT_EQ(ReadFileBytes(work + "/out/docs/readme.txt"), kReadme);
        if (!::testing::Test::HasFailure()) RemoveTree(work);
    }
}

// A reason is said in words on Windows too: the system's own (FormatMessage),
// or, for an error it has none for (wine has no text for
// ERROR_FILE_READ_ONLY), the program's, never an error's number. A file
// marked read-only stands where an entry goes; the program, on wine's
// console on a pseudo-terminal, says why it was not extracted.
TEST(WindowsConsole, ReasonsInWords) {
    struct Reason {
        const char* name;
        std::string archive;
        bool read_only;    // a file marked read-only stands at out/ro
        std::string said;  // a line the console shows, to its end or up to the system's words
        bool words;        // the system's words follow `said`
    };
    const Program plain = {.setup = {"tool.exe"}};
    const std::vector<Reason> reasons = {
        {"ReadOnlyFile", Signature() + File("ro", "new") + File("ok", "1"), true,
         "setup: 1 entry was not extracted; the first, ro: the file is read-only\n", false},
        // A setup command that is no program: the system's words, with no
        // place left in them for a name ("%1 is not a valid Win32
        // application").
        {"CommandThatCannotStart", Enveloped(File("tool.exe", "not a program"), &plain), false,
         "setup: did not run its setup command tool.exe: ", true},
    };
    for (Target target : {Target::WindowsX86_64, Target::WindowsI686}) {
        const std::string why = TargetUnavailable(target);
        if (!why.empty()) {
            std::cerr << TargetName(target) << " skipped: " << why << "\n";
            continue;
        }
        for (const Reason& reason : reasons) {
            SCOPED_TRACE(std::string(TargetName(target)) + ", " + reason.name);
            const std::string work = MakeTempDir("console");
            const std::string program = work + "/setup.exe";
            WriteFileBytes(program, ReadFileBytes(BuiltStub(target)) + reason.archive, true);
            if (reason.read_only) {
                WriteFileBytes(work + "/out/ro", "old");
                ASSERT_EQ(chmod((work + "/out/ro").c_str(), 0444), 0);
            }
            const TerminalRun run = RunOnWineTerminal(work, program);
            EXPECT_FALSE(run.killed) << "it waited: " << run.shown;
            EXPECT_TRUE(WIFEXITED(run.wstatus) && WEXITSTATUS(run.wstatus) == 3) << run.shown;
            // What the console showed, without its cursor's controls and CRs.
            const std::string text = Replace(
                std::regex_replace(run.shown, std::regex("\x1B\\[[0-9;?]*[A-Za-z]"), ""), "\r", "");
            const size_t at = text.find(reason.said);
            ASSERT_NE(at, std::string::npos) << text;
            if (reason.words) {
                const std::string words = text.substr(
                    at + reason.said.size(), text.find('\n', at) - at - reason.said.size());
                EXPECT_FALSE(words.empty()) << text;
                EXPECT_EQ(words.find('%'), std::string::npos) << text;
            }
            if (reason.read_only) {
                EXPECT_EQ(ReadFileBytes(work + "/out/ro"), "old");
                EXPECT_EQ(ReadFileBytes(work + "/out/ok"), "1");
                chmod((work + "/out/ro").c_str(), 0644);
            }
            if (!::testing::Test::HasFailure()) RemoveTree(work);
        }
    }
}

// A PowerShell script as the setup command, under a wine whose PowerShell
// is its stub, which runs nothing but says in wine's trace what it was
// given: the system's PowerShell, without the user's profile or the policy
// for scripts, the script by its full path, and every word exactly. (Where
// PowerShell runs scripts, the row PowerShellSetupCommand runs one.)
TEST(WindowsSetupCommand, PowerShellIsGivenTheScriptAndItsWords) {
    for (Target target : {Target::WindowsX86_64, Target::WindowsI686}) {
        SCOPED_TRACE(TargetName(target));
        const std::string why = TargetUnavailable(target);
        if (!why.empty() || WinePowerShellUnavailable().empty()) {
            std::cerr << TargetName(target)
                      << " skipped: " << (why.empty() ? "PowerShell runs scripts here" : why)
                      << "\n";
            continue;
        }
        const std::string work = MakeTempDir("powershell");
        const std::string program = work + "/setup.exe";
        const Program by_script = {.setup = {"setup.ps1", "a b"}};
        WriteFileBytes(program,
                       ReadFileBytes(BuiltStub(target)) +
                           Enveloped(File("setup.ps1", "exit 5\r\n"), &by_script),
                       true);
        ProcessOptions options;
        options.cwd = work;
        options.env = {{"WINEDEBUG", "fixme+powershell"}};
        const ProcessResult run = RunOnTarget(
            target, program,
            {WindowsPath(program), WindowsPath(work + "/out"), "\"c d\"", "-e", "\"q\\\"u\""},
            options);
        const std::string stub = "fixme:powershell:wmain stub: ";
        const size_t at = run.err.find(stub);
        if (at == std::string::npos) {
            std::cerr << TargetName(target)
                      << " skipped: wine's PowerShell says nothing of its words\n";
            RemoveTree(work);
            continue;
        }
        std::string escaped = WindowsPath(work + "/out/setup.ps1");
        escaped = Replace(escaped, "\\", "\\\\");
        EXPECT_EQ(
            run.err.substr(at + stub.size(), run.err.find('\n', at) - at - stub.size()),
            "L\"powershell.exe\" L\"-NoProfile\" L\"-ExecutionPolicy\" L\"Bypass\" L\"-File\" L\"" +
                escaped + "\" L\"a b\" L\"c d\" L\"-e\" L\"q\\\"u\"")
            << run.err;
        if (!::testing::Test::HasFailure()) RemoveTree(work);
    }
}

// The licence's question on a console (wine's, on a pseudo-terminal):
// answered there, y or anything else.
TEST(WindowsConsole, LicenceIsAskedOnTheConsole) {
    using archive_bytes::Program;
    const Program licensed = {.licence = "Terms of use\n"};
    for (Target target : {Target::WindowsX86_64, Target::WindowsI686}) {
        const std::string why = TargetUnavailable(target);
        if (!why.empty()) {
            std::cerr << TargetName(target) << " skipped: " << why << "\n";
            continue;
        }
        for (const char* typed : {"y\r", "no\r"}) {
            SCOPED_TRACE(std::string(TargetName(target)) + ", " + typed);
            const std::string work = MakeTempDir("console");
            const std::string program = work + "/setup.exe";
            WriteFileBytes(
                program,
                ReadFileBytes(BuiltStub(target)) + Enveloped(DocsArchive().substr(4), &licensed),
                true);
            const TerminalRun run =
                RunOnWineTerminal(work, program, typed, "do you accept this licence?");
            const bool yes = typed[0] == 'y';
            EXPECT_FALSE(run.killed) << "it waited: " << run.shown;
            EXPECT_TRUE(WIFEXITED(run.wstatus) && WEXITSTATUS(run.wstatus) == (yes ? 0 : 5))
                << run.shown;
            EXPECT_NE(run.shown.find("do you accept this licence?"), std::string::npos)
                << run.shown;
            EXPECT_EQ(PathExists(work + "/out/docs/readme.txt"), yes);
            if (!::testing::Test::HasFailure()) RemoveTree(work);
        }
    }
}

// Unattended starts, as installers are started by deployment tools: a
// console of its own whose window is hidden, one without a window, none at
// all. Nobody could answer a wait there: each run ends by itself with the
// files extracted.
TEST(WindowsConsole, NeverWaitsWhenStartedUnattended) {
    for (Target target : {Target::WindowsX86_64, Target::WindowsI686}) {
        const std::string why = TargetUnavailable(target);
        if (!why.empty()) {
            std::cerr << TargetName(target) << " skipped: " << why << "\n";
            continue;
        }
        for (const char* console : {"hidden", "no-window", "detached"}) {
            SCOPED_TRACE(std::string(TargetName(target)) + ", " + console);
            const std::string work = MakeTempDir("console");
            const std::string program = work + "/setup.exe";
            WriteFileBytes(program, ReadFileBytes(BuiltStub(target)) + DocsArchive(), true);
            ProcessOptions options;
            options.windows_console = console;
            options.timeout_seconds = 120;
            ProcessResult run = RunOnTarget(
                target, program, {WindowsPath(program), WindowsPath(work + "/out")}, options);
            EXPECT_EQ(run.status, 0) << "(137: it waited until it was killed) " << run.err;
            EXPECT_EQ(ReadFileBytes(work + "/out/docs/readme.txt"), kReadme);
            if (!::testing::Test::HasFailure()) RemoveTree(work);
        }
    }
}

}  // namespace
