// mksfx: packs files and directories into an archive or a self-extracting
// program, and lists archives. This file reads the command line (every
// option is described once, in kOptions) and picks the extractor; packing
// and listing live in pack.cpp and list.cpp.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pack/archive_reader.h"
#include "pack/compress.h"
#include "pack/list.h"
#include "pack/names.h"
#include "pack/options.h"
#include "pack/pack.h"
#include "pack/pe_resources.h"
#include "pack/program_file.h"
#include "pack/status.h"
#include "pack/stubs.h"
#include "pack/targets.h"

#ifndef TINYSFX_HOST_TARGET
#define TINYSFX_HOST_TARGET "linux-x86_64"
#endif
#ifndef TINYSFX_VERSION
#define TINYSFX_VERSION "0.0.0"
#endif

namespace tinysfx {
namespace {

enum class OptionId {
    kOutput,
    kTarget,
    kStub,
    kArchive,
    kStore,
    kLevel,
    kSmallest,
    kThreads,
    kDestination,
    kRun,
    kTemporary,
    kLicense,
    kGui,
    kTitle,
    kAdmin,
    kIcon,
    kVersionInfo,
    kDirectory,
    kExclude,
    kFollowOutsideLinks,
    kSkipUnsafeNames,
    kQuiet,
    kVerbose,
    kList,
    kVerify,
    kTargets,
    kHelp,
    kVersion,
};

// What an option goes with: packing (the default), --list and --verify, or
// nothing but itself.
enum OptionModes : unsigned { kForPacking = 1, kForListing = 2, kOnItsOwn = 4 };

struct OptionSpec {
    OptionId id;
    char short_name;    // 0: none
    const char* name;   // the long name, without "--"
    const char* value;  // what --help calls its value; null: it takes none
    const char* help;   // one paragraph, wrapped by --help
    // Its entry under OPTIONS in mksfx(1), in roff, below the tag line made
    // from the names; a line "{targets}" becomes the list of known targets,
    // ending the sentence.
    const char* manual;
    unsigned modes = kForPacking;  // OptionModes: the runs it goes with
};

// Every option, once: the parser, --help and the man page's option list
// (--help-roff) all read this table.
const OptionSpec kOptions[] = {
    {OptionId::kOutput, 'o', "output", "OUTPUT",
     "where to write; \"-\" is standard output. A file appears whole or not at all; a "
     "symbolic link is followed and the file it leads to is written so. A device or FIFO "
     "is written into directly (a failure leaves it partly written).",
     R"roff(Where to write;
.B \-
is standard output (refused when that is a terminal).)roff"},
    {OptionId::kTarget, 0, "target", "TARGET",
     "the system the program runs on, one of {targets} (default: this one, " TINYSFX_HOST_TARGET
     "); a name for OUTPUT that does not fit it (.exe for Windows only) is warned about",
     R"roff(The system the program runs on:
{targets}
The default is the system
.B mksfx
was built for;
.B \-\-targets
tells which of them this
.B mksfx
carries extractors for.)roff"},
    {OptionId::kStub, 0, "stub", "FILE", "put this extractor program in front instead",
     R"roff(Put this extractor program in front instead of a built-in one.
A stub that holds an archive signature or preamble is refused (with the
resources asked for too: an icon's images may hold one): the extractor
would take its own bytes for the archive, or for a damaged start of one.
So is one of this
.BR mksfx 's
own extractors that lacks the decoder the archive needs (the one for stored
archives with a compressed archive, say), which would call its program
damaged.)roff"},
    {OptionId::kArchive, 0, "archive", nullptr,
     "write the bare archive, no program in front; with --target, for that system's "
     "extractor (its window and names; by default a compressed archive may need the "
     "window of a 64-bit one)",
     R"roff(Write the bare archive, with no program in front; any extractor reads it
from standard input.
With
.BR \-\-target ,
it is made for the extractor of that system: a compressed archive within the
window it holds (by default within a 64-bit extractor's, which the 32-bit
ones may not hold; \fB\-\-list\fR says which extractors read an
archive), and names checked as it checks them.)roff"},
    {OptionId::kStore, 0, "store", nullptr,
     "do not compress: the plain format every reader of it reads (for a bare archive meant "
     "for other extractors)",
     R"roff(Do not compress: write the plain format, which every reader of it reads
(the choice for a bare archive meant for other extractors).
By default the archive is compressed with Zstandard.)roff"},
    {OptionId::kLevel, 0, "level", "N",
     "compress at level N, 1 (fastest) to 22 (smallest); -1 to -19 say the same "
     "(default: " TINYSFX_TEXT(
         TINYSFX_DEFAULT_LEVEL) ", for programs packed once and unpacked many times)",
     R"roff(Compress at level
.IR N ,
1 (fastest) to 22 (smallest);
.B \-1
to
.B \-19
say the same.
The default is )roff" TINYSFX_TEXT(
         TINYSFX_DEFAULT_LEVEL) R"roff(: a program is packed once and unpacked many times.)roff"},
    {OptionId::kSmallest, 0, "smallest", nullptr,
     "compress with LZMA, for the smallest program: packing and decoding take several "
     "times longer than with the default Zstandard (liblzma at its strongest packs, on "
     "every core where the data is larger than a dictionary; the extractor decodes about as "
     "fast as xz -d); data that does not compress is stored, copies of it found",
     R"roff(Compress with LZMA for the smallest program (LZMA2 data made by liblzma at
its strongest settings, each stream's dictionary as large as its data, up
to what the target's extractor holds).
Programs and libraries for x86, ARM64 or 32-bit ARM (Thumb-2 code) go
through their branch filter where the group of them packs smaller so.
Files whose data does not compress (a sample of each does not) are stored
as they are, at copying speed, but for copies of one another, which are
found and packed.
A stream larger than its dictionary (128 MiB for a 64-bit extractor) is
packed in pieces of up to a dictionary each, one on each core, as many at
once as three quarters of the memory available hold (each takes about
1.6 GiB at 128 MiB); each piece's encoder is given the dictionary's worth of
bytes before it, so the program is within a few hundred bytes a piece of
what one core makes, and the same whatever the number of cores.
Packing and decoding take several times longer than with the default
Zstandard; the extractor decodes about as fast as
.BR "xz \-d" .
.B \-\-list
says which was used.)roff"},
    {OptionId::kThreads, 0, "threads", "N",
     "compress on at most N threads (default: one per core this process may use)",
     R"roff(Compress on at most
.I N
threads (by default, one per core this process may run on).
With
.B \-\-smallest
the program is the same whatever
.IR N ;
with Zstandard, libzstd's jobs follow the number of threads.)roff"},
    {OptionId::kDestination, 0, "dest", "DEST",
     "where the program unpacks when it is given no destination, stored as written: a "
     "relative name (below the folder it is started in), an absolute path (/opt/app; for "
     "Windows C:\\Apps\\App or \\\\server\\share\\app), or one variable of the receiver's "
     "environment, then a relative name (~/app, $HOME/app, ${XDG_DATA_HOME}/app; for Windows "
     "%LOCALAPPDATA%\\App); each name checked as an entry name",
     R"roff(Where the program unpacks when it is given no destination.
.I DEST
is stored as written, and is one of:
a relative name, below the folder the program is started in;
an absolute path of the target's system
.RB ( /opt/myapp
for Linux,
.B C:\eApps\eMyApp
or
.B \e\eserver\eshare\emyapp
for Windows);
or one variable of the receiver's environment at its start, which the
extractor expands when it runs, then a separator and a relative name:
.BR \(ti/myapp ,
.B $HOME/myapp
or
.B ${XDG_DATA_HOME}/myapp
for Linux,
.B %LOCALAPPDATA%\eMyApp
or any
.BI % NAME %
for Windows.
What follows the root or the variable is checked as an entry name is (no
.B ..\&
component, no control character, for Windows no colon) and must name a
folder.
Refused, with the reason: a variable anywhere but at the start, a second
variable, the other system's syntax
.RB ( %APPDATA%
for Linux,
.BR \(ti ,
.B $HOME
or
.B /opt
for Windows, whose paths give their drive), a drive-relative
.BR C:name ,
a device path
.RB ( \e\e?\e ),
and a root or variable with no name after it.
Without
.BR \-\-dest ,
the program unpacks into the folder it is started in.)roff"},
    {OptionId::kRun, 0, "run", "'PATH [ARGS]'",
     "after a complete, checked extraction, start PATH (a file the archive holds; executable "
     "for a Linux target) in the destination with ARGS and the words the program was given "
     "after the destination; its status becomes the program's (the receiver skips it with "
     "--no-run). The words are split at blanks; single or double quotes group them (a quote "
     "of the other kind inside is kept), and a backslash is always itself: "
     "--run 'setup.bat /dir=C:\\Apps\\X \"My Docs\"'",
     R"roff(After a complete, checked extraction with status 0, start
.I PATH
in the destination, with
.I ARGS
and the words the program was given after the destination; the program's
status is then the command's.
.I PATH
must be a file the archive holds (for a Linux target, an executable one).
Nothing runs after any damage or refusal, and the receiver skips it with
.BR \-\-no\-run ;
see
.BR unsfx (1).
.IP
The words reach the command exactly as written here, by one rule for every
target:
they are split at blanks (spaces, tabs, line ends);
a single or a double quote groups everything up to the next quote of its
kind into the word it stands in, blanks and the other kind of quote
included;
a backslash is always itself, never an escape, so a Windows path is
written as it is:
.B \-\-run \(aqsetup.bat /dir=C:\eApps\eX \(dqMy Documents\(dq \(dqit\(aqs\(dq\(aq
gives
.BR setup.bat ,
.BR /dir=C:\eApps\eX ,
.B My Documents
and
.BR it\(aqs .
An empty word, a word that is not UTF-8 or holds a control character, and
for a Windows batch file a word that
.B cmd.exe
would change, are refused.
.B mksfx \-\-list
shows the words quoted back by the same rule, as a line that
.B \-\-run
takes again.)roff"},
    {OptionId::kTemporary, 0, "temp", nullptr,
     "unpack into a new private temporary folder, start the --run command there and remove "
     "the folder after it (needs --run; not with --dest)",
     R"roff(Unpack into a new temporary folder that only the receiver may use, start
the
.B \-\-run
command there, and remove the folder and all it holds after the command
ends: an installer whose files are needed only while it runs.
Needs
.BR \-\-run ;
excludes
.BR \-\-dest .)roff"},
    {OptionId::kLicense, 0, "license", "FILE",
     "the licence the receiver accepts before anything is written (UTF-8 text): the program "
     "shows it and asks, in its window or on a terminal; with nobody to ask (no terminal, /S, a "
     "launcher's pipe) it writes nothing unless given --accept",
     R"roff(The licence the receiver accepts before anything is written:
.I FILE
holds UTF-8 text (a byte order mark at its start is dropped), stored in the
program.
The program shows it and asks: in its window, a page with the text and
.B I accept
or
.BR Cancel ;
on a terminal, the text and a question answered with
.BR y .
Anything else, or the end of input, ends the run with status 5 and nothing
written; so does a run with nobody to ask (no terminal, the switch
.BR /S ,
a launcher's pipe) unless the receiver gives
.BR \-\-accept .
See
.BR unsfx (1).
.B mksfx \-\-list
prints it.)roff"},
    {OptionId::kGui, 0, "gui", nullptr,
     "for a Windows target: a program with no console that shows one small window (its "
     "title, icon, destination with Browse, the room it needs, Install and Cancel, then "
     "progress); /S installs without it",
     R"roff(For a Windows target: a program of the GUI subsystem, with no console,
for a person who double-clicks it.
It shows one small window: its title and icon, the destination (the default
destination, or a folder named after the program beside it), which the
person may change or browse for, the room it needs and the room the
destination's drive has, and
.B Install
and
.B Cancel
(Enter and Esc); then a progress bar with the file being written, and
.BR Cancel ,
which stops as an interrupt does; then how it went, or the setup command,
for which the window closes.
Started with
.BR /S ,
it shows no window and asks nothing.
See WINDOWS PUBLISHING.)roff"},
    {OptionId::kTitle, 0, "title", "TEXT",
     "for --gui: the window's title (by default --version-info ProductName, else the "
     "program's file name)",
     R"roff(For
.BR \-\-gui :
the title of the window, UTF-8 text of one line.
By default it is the
.B ProductName
of
.BR \-\-version\-info ,
and without one the name of the program's file.)roff"},
    {OptionId::kAdmin, 0, "admin", nullptr,
     "for a Windows target: the program asks for administrator rights when it starts "
     "(requireAdministrator in its manifest; without --admin, asInvoker: it runs with the "
     "rights of whoever starts it)",
     R"roff(For a Windows target: the program asks for administrator rights when it
starts: its manifest says
.BR requireAdministrator .
Without
.BR \-\-admin ,
it says
.BR asInvoker :
the program runs with the rights of whoever starts it, and Windows never
takes it for an installer by its name.
See WINDOWS PUBLISHING.)roff"},
    {OptionId::kIcon, 0, "icon", "FILE",
     "for a Windows target: the program's icon, every image of the icon file FILE (.ico)",
     R"roff(For a Windows target: the program's icon, every image of the icon file
.I FILE
(an
.B .ico
file, as
.BR icotool (1)
makes one from PNG images).
A file that is not an icon file, is cut short, or whose images' sizes do
not add up is refused before anything is written.)roff"},
    {OptionId::kVersionInfo, 0, "version-info", "KEY=VALUE",
     "for a Windows target: a field of the program's version information, such as "
     "FileDescription, ProductName, CompanyName, FileVersion, ProductVersion, LegalCopyright "
     "or OriginalFilename; FileVersion and ProductVersion are versions such as 1.2.3.4 or 1.2; "
     "may be given more than once",
     R"roff(For a Windows target: a field of the program's version information, which
Windows shows in the file's properties.
.I KEY
is one of
.BR CompanyName ,
.BR FileDescription ,
.BR FileVersion ,
.BR InternalName ,
.BR LegalCopyright ,
.BR LegalTrademarks ,
.BR OriginalFilename ,
.BR ProductName ,
.BR ProductVersion ,
.BR Comments ,
.B PrivateBuild
or
.B SpecialBuild
(in any case), each given once;
.I VALUE
is UTF-8 text.
.B FileVersion
and
.B ProductVersion
are versions of one to four numbers from 0 to 65535 with dots between,
such as
.B 1.2.3.4
or
.BR 1.2 ;
the numeric versions Windows compares are made from them, each standing in
for the other when only one is given.
May be given more than once.)roff"},
    {OptionId::kDirectory, 'C', "directory", "DIR", "take the PATHs that follow from DIR",
     R"roff(Take the
.IR PATH s
that follow from
.IR DIR ;
their entry names are relative to it.
As in
.BR tar (1),
a relative
.I DIR
is taken from where the
.B \-C
before it led.)roff"},
    {OptionId::kExclude, 0, "exclude", "GLOB",
     "leave out what matches GLOB: a whole path below a PATH, or any tail of it (such as a "
     "file name), or a directory above; a trailing '/' matches directories only, a "
     "leading './' is dropped; a GLOB that matched nothing is warned about",
     R"roff(Leave out what matches
.IR GLOB :
a whole path below a
.IR PATH ,
or any tail of it, such as a file name, and everything below it.
As in
.BR tar (1),
a trailing
.RB \(aq / \(aq
matches directories only and a leading
.RB \(aq ./ \(aq
is dropped.
A
.I GLOB
that matched nothing is warned about.
May be given more than once.)roff"},
    {OptionId::kFollowOutsideLinks, 0, "follow-outside-links", nullptr,
     "follow symbolic links inside a PATH that lead outside every PATH given too (by "
     "default such a link is left out with a warning)",
     R"roff(Follow symbolic links inside a
.I PATH
that lead outside every
.I PATH
given, too.)roff"},
    {OptionId::kSkipUnsafeNames, 0, "skip-unsafe-names", nullptr,
     "leave out, with a warning naming each, what the target's extractor could not "
     "create: names it refuses (for a Windows target a colon too), names mksfx cannot "
     "pack, and for a Windows target names Windows cannot hold; by default such a "
     "name fails the run (the last kind only warns)",
     R"roff(Leave out, with a warning naming each, every name the target's extractor
could not create (names it refuses, names
.B mksfx
cannot pack, and for a Windows target names Windows cannot hold), instead of
failing the run.)roff"},
    {OptionId::kQuiet, 'q', "quiet", nullptr, "print nothing but errors",
     "Print nothing but errors.", kForPacking | kForListing},
    {OptionId::kVerbose, 'v', "verbose", nullptr, "name each entry as it is written",
     "Name each entry as it is written.", kForPacking | kForListing},
    {OptionId::kList, 0, "list", "FILE",
     "list the archive in FILE (\"-\": standard input), which may be a self-extracting "
     "program: then also which system that is for",
     R"roff(List the archive in
.I FILE
.RB ( \- :
standard input), which may be a self-extracting program: one line per
entry, its type
.RB ( F " or " D ),
its size and its name, each name shown exactly as the extractor's listing
line shows it; then what stands in front of the archive (for a
self-extracting program, the target it is for, read from its ELF or PE
header, and what that header says of its width, byte order and
processor), and a line of totals.
An archive that
.B mksfx
wrote carries an envelope (see FILES), and is listed the way
.B tar \-tv
lists, in the layout of a program's own
.BR \-\-list :
kind and permission bits, size, modification time (UTC) and name, and for a
symbolic link
.IB name " \-> " target\fR.
The whole envelope is checked first, its checksum included: an archive cut
short anywhere before its end mark, an entry type it does not know, a
trailer record that does not parse or a checksum that does not match is
said to be damaged, with what and at which byte, nothing is listed, and
the exit status is 2.)roff",
     kForListing},
    {OptionId::kVerify, 0, "verify", "FILE",
     "check the archive in FILE (\"-\": standard input) whole, its checksum included, "
     "without listing it: what a publisher runs before shipping",
     R"roff(Check the archive in
.I FILE
as
.B \-\-list
does, without listing it, and print
.IB FILE ": OK (" N " files, " M " directories, " L " links, checksum ok)"
or the damage found.
It also calls an archive damaged whose attribute records name anything that
is not a file or directory entry of it, and a program whose extractor, one
built into this
.BR mksfx ,
cannot read the way its archive is compressed; one without an envelope
(every archive
.B mksfx
writes has one) is not verified: status 2.
What a publisher runs before shipping.)roff",
     kForListing},
    {OptionId::kTargets, 0, "targets", nullptr, "tell which targets this mksfx has extractors for",
     R"roff(Tell which targets this
.B mksfx
has extractors for.)roff",
     kOnItsOwn},
    {OptionId::kHelp, 'h', "help", nullptr, "show this help", "Show the usage and the options.",
     kOnItsOwn},
    {OptionId::kVersion, 'V', "version", nullptr, "show the version", "Show the version.",
     kOnItsOwn},
};

const char kUsage[] =
    "usage: mksfx -o OUTPUT [OPTION]... PATH...\n"
    "       mksfx --list FILE | --verify FILE\n"
    "       mksfx --targets | --help | --version\n";

const char kHelpIntro[] =
    "\n"
    "Packs each PATH (a directory with all it holds) into a self-extracting program\n"
    "that unpacks them below its first argument, or the current directory.\n"
    "\n";

const char kHelpEnd[] =
    "\n"
    "Exit status: 0 done (warnings allowed), 1 wrong usage, 2 an input could not be\n"
    "packed (nothing written). --list, --verify: 0 listed or sound, 1 no archive, 2 cut short or "
    "damaged.\n"
    "\n"
    "SOURCE_DATE_EPOCH (seconds since 1970), when set, is the latest modification time\n"
    "stored: later ones are stored as it.\n";

int UsageError(const std::string& message) {
    fprintf(stderr, "mksfx: %s\n%sTry 'mksfx --help' for more information.\n", message.c_str(),
            kUsage);
    return kExitUsage;
}

// The option list of --help: names in one column, help text wrapped beside
// them.
void PrintHelp() {
    const size_t kTextColumn = 23, kWidth = 79;
    printf("%s%s", kUsage, kHelpIntro);
    for (const OptionSpec& option : kOptions) {
        std::string line = "  ";
        line += option.short_name ? std::string("-") + option.short_name + ", " : "";
        line += std::string("--") + option.name;
        if (option.value) line += std::string(" ") + option.value;
        if (line.size() + 2 > kTextColumn) {
            printf("%s\n", line.c_str());
            line.clear();
        }
        line.resize(kTextColumn, ' ');
        size_t column = kTextColumn;
        // The known targets come from the build.
        std::string help = option.help;
        const size_t at = help.find("{targets}");
        if (at != std::string::npos) help.replace(at, 9, TargetNames());
        const char* word = help.c_str();
        bool first = true;
        while (*word) {
            size_t length = strcspn(word, " ");
            if (!first && column + 1 + length > kWidth) {
                printf("%s\n", line.c_str());
                line.assign(kTextColumn, ' ');
                column = kTextColumn;
                first = true;
            }
            if (!first) {
                line += ' ';
                ++column;
            }
            line.append(word, length);
            column += length;
            first = false;
            word += length;
            while (*word == ' ') ++word;
        }
        printf("%s\n", line.c_str());
    }
    printf("%s", kHelpEnd);
}

// `text` as roff words: every '-' a minus sign, as options are typed.
std::string RoffWord(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The option list of mksfx(1), for the build to put under OPTIONS (see
// cmake/man_page.cmake): one .TP entry for each option of kOptions, its
// tag line made from its names, and the known targets where the text asks.
void PrintRoffOptions() {
    std::string targets;
    for (size_t i = 0; i < kTargetCount; ++i) {
        const std::string name = RoffWord(kTargets[i].name);
        if (i + 1 == kTargetCount) {
            targets += ".BR " + name + " .\n";
        } else if (i + 2 == kTargetCount) {
            targets += ".B " + name + "\nor\n";
        } else {
            targets += ".BR " + name + " ,\n";
        }
    }
    for (const OptionSpec& option : kOptions) {
        const std::string long_name = RoffWord(std::string("--") + option.name);
        std::string tag;
        if (option.short_name) {
            tag = ".BR " + RoffWord(std::string("-") + option.short_name) + " \", \" " + long_name;
            if (option.value) tag += std::string(" \" \\fI") + option.value + "\\fR\"";
        } else if (option.value) {
            tag = ".BI " + long_name + " \" " + option.value + "\"";
        } else {
            tag = ".B " + long_name;
        }
        std::string text = std::string(option.manual) + "\n";
        const size_t at = text.find("{targets}\n");
        if (at != std::string::npos) text.replace(at, 10, targets);
        printf(".TP\n%s\n%s", tag.c_str(), text.c_str());
    }
}

// The option `arg` names ("--name", "--name=value", "-x", "-xVALUE"), with
// an attached value if any; null when there is none of that name.
const OptionSpec* FindOption(const std::string& arg, std::string* name, std::string* value,
                             bool* has_value) {
    *has_value = false;
    if (arg.compare(0, 2, "--") == 0) {
        size_t equals = arg.find('=');
        *name = arg.substr(0, equals);
        if (equals != std::string::npos) {
            *value = arg.substr(equals + 1);
            *has_value = true;
        }
        for (const OptionSpec& option : kOptions) {
            if (name->compare(2, std::string::npos, option.name) == 0) return &option;
        }
        return nullptr;
    }
    *name = arg.substr(0, 2);
    for (const OptionSpec& option : kOptions) {
        if (option.short_name == 0 || option.short_name != arg[1]) continue;
        if (arg.size() > 2) {
            if (!option.value) break;  // no bundled flags
            *value = arg.substr(2);
            *has_value = true;
        }
        return &option;
    }
    *name = arg;
    return nullptr;
}

// Parses the command line; returns -1 to go on, or an exit status.
int ParseArguments(int argc, char** argv, Options* options) {
    std::string directory;
    std::vector<const OptionSpec*> seen;  // every option given, for the runs it goes with
    bool only_paths = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_paths || arg.empty() || arg[0] != '-' || arg == "-") {
            options->inputs.push_back({directory, arg});
            continue;
        }
        if (arg == "--") {
            only_paths = true;
            continue;
        }
        // -1 ... -19, as the zstd tool takes them.
        if (arg.size() <= 3 && arg.find_first_not_of("0123456789", 1) == std::string::npos) {
            const int level = std::stoi(arg.substr(1));
            if (level < 1 || level > 19) return UsageError("no level " + arg + " (-1 to -19)");
            options->level = level;
            ++options->levels;
            continue;
        }
        std::string name, value;
        bool has_value;
        const OptionSpec* option = FindOption(arg, &name, &value, &has_value);
        if (!option) return UsageError("unknown option " + name);
        seen.push_back(option);
        if (option->value && !has_value) {
            if (i + 1 >= argc) return UsageError("option " + name + " needs a value");
            value = argv[++i];
        } else if (!option->value && has_value) {
            return UsageError("option " + name + " takes no value");
        }
        switch (option->id) {
            case OptionId::kHelp:
                options->mode = Options::kHelp;
                return -1;
            case OptionId::kVersion:
                options->mode = Options::kVersion;
                return -1;
            case OptionId::kOutput:
                if (options->has_output) return UsageError("more than one output");
                if (value.empty()) return UsageError("an empty output name");
                options->output = value;
                options->has_output = true;
                break;
            case OptionId::kTarget:
                options->target = value;
                ++options->kinds;
                break;
            case OptionId::kStub:
                options->stub_file = value;
                ++options->kinds;
                break;
            case OptionId::kArchive:
                options->archive_only = true;
                ++options->kinds;
                break;
            case OptionId::kDestination:
                if (!options->destination.empty()) return UsageError("more than one --dest");
                if (value.empty()) return UsageError("an empty destination for --dest");
                options->destination = value;
                break;
            case OptionId::kRun: {
                if (!options->setup.empty()) return UsageError("more than one --run");
                std::string why;
                if (!SplitCommand(value, &options->setup, &why))
                    return UsageError("--run '" + Shown(value) + "': " + why);
                if (options->setup.size() > PROGRAM_SETUP_WORDS_MAX)
                    return UsageError("--run: more than " +
                                      std::to_string(PROGRAM_SETUP_WORDS_MAX) + " words");
                break;
            }
            case OptionId::kTemporary:
                options->temporary = true;
                break;
            case OptionId::kLicense:
                if (!options->licence_file.empty()) return UsageError("more than one --license");
                if (value.empty()) return UsageError("an empty file name for --license");
                options->licence_file = value;
                break;
            case OptionId::kGui:
                options->gui = true;
                break;
            case OptionId::kTitle:
                if (!options->title.empty()) return UsageError("more than one --title");
                if (value.empty()) return UsageError("an empty title for --title");
                options->title = value;
                break;
            case OptionId::kAdmin:
                options->admin = true;
                break;
            case OptionId::kIcon:
                if (!options->icon_file.empty()) return UsageError("more than one --icon");
                if (value.empty()) return UsageError("an empty file name for --icon");
                options->icon_file = value;
                break;
            case OptionId::kVersionInfo: {
                const size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0)
                    return UsageError("--version-info '" + Printable(value) +
                                      "': not KEY=VALUE (such as FileVersion=1.2.3.4)");
                options->version_info.push_back(
                    {value.substr(0, equals), value.substr(equals + 1)});
                break;
            }
            case OptionId::kStore:
                options->store = true;
                ++options->levels;
                break;
            case OptionId::kLevel: {
                char* end = nullptr;
                const long level = strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != 0 || level < 1 || level > kMaxLevel)
                    return UsageError("--level takes a number from 1 to " +
                                      std::to_string(kMaxLevel));
                options->level = (int)level;
                ++options->levels;
                break;
            }
            case OptionId::kSmallest:
                options->smallest = true;
                ++options->levels;
                break;
            case OptionId::kThreads: {
                char* end = nullptr;
                const long threads = strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != 0 || threads < 1 || threads > 1024)
                    return UsageError("--threads takes a number from 1 to 1024");
                options->threads = (unsigned)threads;
                break;
            }
            case OptionId::kDirectory:
                if (value.empty()) return UsageError("an empty directory name for " + name);
                // Like tar: each -C is taken from where the one before it led.
                directory =
                    (value[0] == '/' || directory.empty()) ? value : directory + "/" + value;
                break;
            case OptionId::kExclude:
                options->excludes.push_back(value);
                break;
            case OptionId::kFollowOutsideLinks:
                options->follow_outside_links = true;
                break;
            case OptionId::kSkipUnsafeNames:
                options->skip_unsafe_names = true;
                break;
            case OptionId::kQuiet:
                options->quiet = true;
                break;
            case OptionId::kVerbose:
                options->verbose = true;
                break;
            case OptionId::kList:
                options->mode = Options::kList;
                options->list_file = value;
                ++options->modes;
                break;
            case OptionId::kVerify:
                options->mode = Options::kList;
                options->verify = true;
                options->list_file = value;
                ++options->modes;
                break;
            case OptionId::kTargets:
                options->mode = Options::kTargets;
                ++options->modes;
                break;
        }
    }
    if (options->quiet && options->verbose) return UsageError("-q and -v do not go together");
    if (options->modes > 1) return UsageError("only one of --list, --verify and --targets, once");
    if (options->levels > 1)
        return UsageError("only one of --store, --level, -N and --smallest, once");
    // Each option goes with the runs its entry in kOptions says.
    const unsigned mode = options->mode == Options::kTargets ? kOnItsOwn
                          : options->mode == Options::kList  ? kForListing
                                                             : kForPacking;
    bool strays = !options->inputs.empty() && mode != kForPacking;
    for (const OptionSpec* option : seen) strays |= (option->modes & mode) == 0;
    if (options->mode == Options::kTargets) {
        if (strays) return UsageError("--targets takes no other arguments");
        return -1;
    }
    if (options->mode == Options::kList) {
        if (strays)
            return UsageError(std::string(options->verify ? "--verify" : "--list") +
                              " takes one FILE and no packing options");
        return -1;
    }
    if (!options->has_output) return UsageError("no output given (-o OUTPUT)");
    if (options->inputs.empty()) return UsageError("no PATH to pack");
    // --target with --archive names the extractor that is to read the bare
    // archive: its window and its names.
    const bool archive_for_target =
        options->kinds == 2 && options->archive_only && !options->target.empty();
    if (options->kinds > 1 && !archive_for_target)
        return UsageError("--target and --archive exclude --stub, and each other but together");
    // A setup command runs only from the program that carries it: never
    // from an archive handed to an extractor.
    if (options->archive_only && !options->setup.empty())
        return UsageError("--run needs a program: a bare archive (--archive) never runs a command");
    // A temporary folder is made for the setup command, and goes with it.
    if (options->temporary && options->setup.empty())
        return UsageError("--temp needs --run: the temporary folder is for a setup command");
    // Only the program's own file speaks for the publisher: an archive
    // handed to an extractor asks nothing.
    if (options->archive_only && !options->licence_file.empty())
        return UsageError(
            "--license needs a program: a bare archive (--archive) never asks for a licence");
    // The window is a Windows program's, and its extractor is mksfx's own.
    if (options->gui && (options->archive_only || !options->stub_file.empty()))
        return UsageError("--gui picks the extractor: it excludes --stub and --archive");
    if (!options->title.empty() && !options->gui)
        return UsageError("--title is the window's: it needs --gui");
    if (options->temporary && !options->destination.empty())
        return UsageError(
            "--temp and --dest exclude each other: --temp unpacks into a temporary folder");
    if (!options->target.empty()) {
        if (!FindTarget(options->target)) {
            return UsageError("unknown target '" + options->target + "' (one of " + TargetNames() +
                              ")");
        }
    }
    if (options->output == "-" && isatty(STDOUT_FILENO)) {
        return UsageError("refusing to write binary output to a terminal");
    }
    return -1;
}

int PrintTargets() {
    for (size_t i = 0; i < kTargetCount; ++i) {
        const char* target = kTargets[i].name;
        const EmbeddedStub* store = FindEmbeddedStub(target, "store");
        const EmbeddedStub* zstd = FindEmbeddedStub(target, "zstd");
        const EmbeddedStub* lzma = FindEmbeddedStub(target, "lzma");
        const bool host = strcmp(target, TINYSFX_HOST_TARGET) == 0;
        if (store && zstd && lzma) {
            printf("%-16s built in, %zu bytes (stored), %zu (Zstandard), %zu (LZMA)%s\n", target,
                   store->size, zstd->size, lzma->size, host ? " (host)" : "");
        } else {
            printf("%-16s missing: its extractor was not built with this mksfx%s\n", target,
                   host ? " (host)" : "");
        }
    }
    return kExitDone;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// The extractor to put in front: --stub's file (kept in `stub_file_bytes`),
// the embedded one for the target, or none for --archive. Returns -1 to go
// on, or an exit status.
int ChooseStub(const Options& options, std::string* stub_file_bytes, Stub* stub) {
    stub->kind = "archive";
    if (!options.stub_file.empty()) {
        if (!ReadWholeFile(options.stub_file, stub_file_bytes)) {
            return UsageError("cannot read the stub " + Printable(options.stub_file) + ": " +
                              strerror(errno));
        }
        stub->data = reinterpret_cast<const unsigned char*>(stub_file_bytes->data());
        stub->size = stub_file_bytes->size();
        stub->windows = stub_file_bytes->compare(0, 2, "MZ") == 0;
        stub->links = !stub->windows;
        stub->kind = "self-extracting program (stub " + Printable(options.stub_file) + ")";
        // An extractor of another build: within what a 32-bit one holds,
        // unless its header says it is a 64-bit program.
        stub->window_log_max = TargetWindowLog(ProgramTarget(*stub_file_bytes));
        // One of this mksfx's own extractors carries only the decoder of
        // its kind of archive: the program would call any other damaged.
        const char* codec = "";
        const char* needed = options.store ? "store" : options.smallest ? "lzma" : "zstd";
        if (IsEmbeddedStub(*stub_file_bytes, stub_file_bytes->size(), &codec) != 0 &&
            strcmp(needed, "store") != 0 && strcmp(codec, needed) != 0) {
            auto kind = [](const char* name) {
                return strcmp(name, "store") == 0  ? "stored archives only"
                       : strcmp(name, "lzma") == 0 ? "LZMA archives"
                                                   : "Zstandard archives";
            };
            const std::string target = ProgramTarget(*stub_file_bytes);
            fprintf(stderr,
                    "mksfx: refusing the stub %s: it is this mksfx's %s extractor for %s, which "
                    "cannot read %s; --target %s without --stub puts in front the extractor each "
                    "archive needs\n",
                    Printable(options.stub_file).c_str(), target.c_str(), kind(codec),
                    strcmp(needed, "lzma") == 0 ? "an LZMA archive (--smallest)"
                                                : "a Zstandard archive (the default)",
                    target.c_str());
            return kExitUsage;
        }
    } else if (!options.archive_only) {
        const std::string target = options.target.empty() ? TINYSFX_HOST_TARGET : options.target;
        // The extractor for the kind of archive written: one that carries
        // just the decoder it needs.
        const std::string codec =
            std::string(options.gui ? "gui-" : "") + (options.store      ? "store"
                                                      : options.smallest ? "lzma"
                                                                         : "zstd");
        if (options.gui && target.compare(0, 8, "windows-") != 0)
            return UsageError("--gui makes a Windows program: this one is for " + target +
                              " (--target windows-x86_64 or windows-i686)");
        const EmbeddedStub* embedded = FindEmbeddedStub(target.c_str(), codec.c_str());
        if (!embedded && options.gui) {
            fprintf(stderr,
                    "mksfx: this mksfx has no window extractor for %s (see mksfx --targets)\n",
                    target.c_str());
            return kExitUsage;
        }
        if (!embedded) {
            fprintf(stderr,
                    "mksfx: this mksfx has no extractor for %s (see mksfx --targets); "
                    "use --stub FILE or --archive\n",
                    target.c_str());
            return kExitUsage;
        }
        const TargetInfo* row = FindTarget(target);
        stub->data = embedded->data;
        stub->size = embedded->size;
        stub->windows = row->names == NAME_STYLE_WINDOWS;
        stub->links = row->links;
        stub->target = target;
        stub->kind = target + " self-extracting program";
        stub->window_log_max = row->window_log;
    } else if (!options.target.empty()) {
        // A bare archive for the extractor of that target.
        const TargetInfo* row = FindTarget(options.target);
        stub->windows = row->names == NAME_STYLE_WINDOWS;
        stub->links = row->links;
        stub->window_log_max = row->window_log;
        stub->kind = "archive for " + options.target;
    }
    return -1;
}

// The licence of --license, read into `options->licence`: UTF-8 text
// without a zero byte, which the program block holds (a byte order mark at
// its start dropped). Returns -1 to go on, or an exit status.
int ReadLicence(Options* options) {
    if (options->licence_file.empty()) return -1;
    const std::string shown = Printable(options->licence_file);
    struct stat st;
    if (stat(options->licence_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (uint64_t)st.st_size > PROGRAM_CONTENT_MAX) {
        fprintf(stderr, "mksfx: --license %s: larger than the %u bytes a program holds\n",
                shown.c_str(), (unsigned)PROGRAM_CONTENT_MAX);
        return kExitUsage;
    }
    std::string text;
    if (!ReadWholeFile(options->licence_file, &text)) {
        fprintf(stderr, "mksfx: --license %s: cannot be read: %s\n", shown.c_str(),
                strerror(errno));
        return kExitUsage;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const char* why = text.empty() ? "it is empty" : nullptr;
    for (size_t i = 0; !why && i < text.size();) {
        uint32_t code;
        const size_t length = DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + i,
                                         text.size() - i, &code);
        if (length == 0) why = "it is not UTF-8 text";
        if (length != 0 && code == 0) why = "it holds a zero byte, which no text does";
        i += length;
    }
    if (why) {
        fprintf(stderr, "mksfx: --license %s: %s\n", shown.c_str(), why);
        return kExitUsage;
    }
    options->licence = text;
    return -1;
}

// The largest icon file --icon takes: far more than the images of any
// program's icon.
const size_t kMaxIconFile = 4 << 20;

// A Windows program's resources, as --admin, --icon and --version-info ask:
// written into the stub (then kept in `stub_bytes`), or refused before
// anything is written. Then the stub is checked for a signature of its
// own, and a Windows program's checksum field found. Returns -1 to go on,
// or an exit status.
int PrepareStub(const Options& options, std::string* stub_bytes, Stub* stub) {
    // A window's title: --title, or the product's name.
    std::string title = options.title;
    for (const auto& [key, value] : options.version_info)
        if (options.gui && title.empty() && strcasecmp(key.c_str(), "ProductName") == 0)
            title = value;
    const bool asked = options.admin || !options.icon_file.empty() ||
                       !options.version_info.empty() || !title.empty();
    const std::string shown_stub =
        options.stub_file.empty() ? "built in" : Printable(options.stub_file);
    std::string_view bytes(reinterpret_cast<const char*>(stub->data), stub->size);
    PeFile pe;
    std::string why;
    const bool windows = stub->data && ReadPeFile(bytes, &pe, &why);
    if (asked && !windows) {
        const std::string what =
            !stub->data ? "a bare archive (--archive) has no program to carry them"
            : stub->target.empty()
                ? "the stub " + shown_stub + " is not a Windows program (" + why + ")"
                : "this program is for " + stub->target + " (--target " + TargetNames(true) +
                      " makes a Windows one)";
        return UsageError("--admin, --icon and --version-info are for Windows programs: " + what);
    }
    if (asked) {
        WindowsResources resources;
        resources.administrator = options.admin;
        if (!options.icon_file.empty()) {
            const std::string shown = Printable(options.icon_file);
            struct stat st;
            if (stat(options.icon_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (uint64_t)st.st_size > kMaxIconFile) {
                fprintf(stderr, "mksfx: --icon %s: larger than %zu MiB, more than an icon takes\n",
                        shown.c_str(), kMaxIconFile >> 20);
                return kExitUsage;
            }
            if (!ReadWholeFile(options.icon_file, &resources.icon)) {
                fprintf(stderr, "mksfx: --icon %s: cannot be read: %s\n", shown.c_str(),
                        strerror(errno));
                return kExitUsage;
            }
            std::vector<Resource> icons;
            if (resources.icon.size() > kMaxIconFile || resources.icon.empty() ||
                !BuildIconResources(resources.icon, &icons, &why)) {
                fprintf(stderr, "mksfx: --icon %s: %s\n", shown.c_str(),
                        resources.icon.empty() ? "it is empty" : why.c_str());
                return kExitUsage;
            }
        }
        resources.version = options.version_info;
        resources.title = title;
        Resource title_resource;
        if (!title.empty() && !BuildTitleResource(title, &title_resource, &why)) {
            fprintf(stderr, "mksfx: --title: %s\n", why.c_str());
            return kExitUsage;
        }
        Resource version;
        if (!resources.version.empty() &&
            !BuildVersionResource(resources.version, &version, &why)) {
            fprintf(stderr, "mksfx: --version-info: %s\n", why.c_str());
            return kExitUsage;
        }
        std::string program(bytes);
        if (!ApplyWindowsResources(&program, resources, &why)) {
            fprintf(stderr, "mksfx: cannot write the resources into the stub %s: %s\n",
                    shown_stub.c_str(), why.c_str());
            return kExitUsage;
        }
        *stub_bytes = std::move(program);
        stub->data = reinterpret_cast<const unsigned char*>(stub_bytes->data());
        stub->size = stub_bytes->size();
        bytes = *stub_bytes;
        ReadPeFile(bytes, &pe, &why);
    } else if (windows && pe.certificate_size != 0 && !options.quiet) {
        fprintf(stderr,
                "mksfx: warning: the stub %s is signed: the program will carry a signature that "
                "does not match it; sign the program mksfx makes instead\n",
                shown_stub.c_str());
    }
    if (windows) stub->checksum_offset = pe.checksum_offset;
    if (stub->data) {
        // The extractor scans its own file from its first byte: a signature
        // in it would be taken for the archive, a preamble for the start of
        // one (which the bytes after it are not: the program made would be
        // damaged). Either may come in with an icon's images.
        const size_t signature = FindSignatureBytes(bytes), preamble = FindPreambleBytes(bytes);
        if (signature != std::string_view::npos || preamble != std::string_view::npos) {
            const bool first_signature = signature <= preamble;
            fprintf(
                stderr,
                "mksfx: refusing the stub %s: %s an archive %s at byte %zu, where the "
                "extractor would take its own bytes for %s\n",
                shown_stub.c_str(), asked ? "with the resources asked for, it holds" : "it holds",
                first_signature ? "signature" : "preamble", first_signature ? signature : preamble,
                first_signature ? "the archive"
                                : "the archive's start (the program made would be damaged)");
            return kExitUsage;
        }
    }
    return -1;
}

}  // namespace
}  // namespace tinysfx

int main(int argc, char** argv) {
    using namespace tinysfx;
    // For the build, which makes the man page's option list with it; not
    // in --help.
    if (argc == 2 && strcmp(argv[1], "--help-roff") == 0) {
        PrintRoffOptions();
        return kExitDone;
    }
    Options options;
    int status = ParseArguments(argc, argv, &options);
    if (status >= 0) return status;
    switch (options.mode) {
        case Options::kHelp:
            PrintHelp();
            return kExitDone;
        case Options::kVersion:
            printf("mksfx (tinysfx) %s\n", TINYSFX_VERSION);
            return kExitDone;
        case Options::kTargets:
            return PrintTargets();
        case Options::kList:
            return ListArchive(options.list_file, options.quiet, options.verify);
        case Options::kPack:
            break;
    }
    status = ReadLicence(&options);
    if (status >= 0) return status;
    std::string stub_file_bytes;
    Stub stub;
    status = ChooseStub(options, &stub_file_bytes, &stub);
    if (status >= 0) return status;
    status = PrepareStub(options, &stub_file_bytes, &stub);
    if (status >= 0) return status;
    return Pack(options, stub);
}
