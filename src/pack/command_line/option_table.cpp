#include "pack/command_line/option_table.h"

#include "pack/encode/compress.h"

#ifndef TINYSFX_HOST_TARGET
#define TINYSFX_HOST_TARGET "linux-x86_64"
#endif

namespace tinysfx {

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
const size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

}  // namespace tinysfx
