#include "driver/driver.h"

#include "archive/container.h"
#include "archive/names.h"
#include "archive/program.h"
#include "extract/entries.h"
#include "extract/made.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "text/command_words.h"
#include "text/decimal.h"
#include "text/display.h"

// The helpers that build a line are called from many places: one copy
// each, never one per caller.
#define NOINLINE __attribute__((noinline))

static const PathChar CURRENT_DIRECTORY[] ELEMENT_ALIGNED = {'.', 0};

static bool IsStandardInputWord(const PathChar* word) { return word[0] == '-' && word[1] == 0; }

// Whether `word` is `text` (ASCII).
static NOINLINE bool IsWord(const PathChar* word, const char* text) {
    for (; *text; ++word, ++text)
        if (*word != static_cast<PathChar>(*text)) return false;
    return *word == 0;
}

// Whether a word names a file without a folder: a program found through
// PATH, or typed without its folder.
static bool HasNoFolder(const PathChar* word) {
    for (; *word; ++word)
        if (*word == '/' || *word == PATH_SEPARATOR || (DRIVE_MARK && *word == DRIVE_MARK))
            return false;
    return true;
}

// ---- lines in plain words, built without a formatting library ---------------

static char Message[640];
static size_t MessageLength;

static void WriteLine(bool end);

// One byte of the line. A line of any length is said whole: what it holds
// is written out (as Tell does, without ending it) before a character that
// might not fit, never inside one (but for bytes that continue none).
static NOINLINE void SayByte(char c) {
    if (MessageLength + ((c & 0xC0) == 0x80 ? 1 : 4) >= sizeof Message) WriteLine(false);
    Message[MessageLength++] = c;
}

static NOINLINE void Say(const char* text) {
    while (*text) SayByte(*text++);
}

static NOINLINE void SayNumber(uint64_t value) {
    char text[DECIMAL_ROOM + 1];
    text[DECIMAL_ROOM] = 0;
    Say(FormatDecimal(value, text + DECIMAL_ROOM));
}

// A path in the line, its middle left out when it is long, so that the
// reason after it always fits.
static char Words[4096];

static NOINLINE void SayPath(const PathChar* path) {
    const size_t SHOWN = 96;
    size_t length = DescribePath(path, Words, 0, sizeof Words);
    if (length > 2 * SHOWN + 3) {
        for (size_t i = 0; i < SHOWN; ++i) Words[SHOWN + 3 + i] = Words[length - SHOWN + i];
        Words[SHOWN] = Words[SHOWN + 1] = Words[SHOWN + 2] = '.';
        Words[2 * SHOWN + 3] = 0;
    }
    Say(Words);
}

// The system's words for an error, or its number.
static NOINLINE void SayError(int code) {
    size_t before = MessageLength;
    MessageLength = DescribeError(code, Message, MessageLength, sizeof Message);
    if (MessageLength != before) return;
    Say("error ");
    SayNumber(static_cast<uint32_t>(code));
}

// `why`, or the system's words for `error` when it is REASON_NONE.
static NOINLINE void SayWhy(Reason why, int error) {
    if (why)
        Say(ReasonText(why));
    else
        SayError(error);
}

// "3 files", "1 folder"
static NOINLINE void SayCount(uint64_t n, const char* one, const char* many) {
    SayNumber(n);
    Say(n == 1 ? one : many);
}

static NOINLINE void SaySize(uint64_t files, uint64_t folders, uint64_t bytes) {
    SayCount(files, " file, ", " files, ");
    SayCount(folders, " folder (", " folders (");
    SayCount(bytes, " byte)", " bytes)");
}

// The program's own name (word 0's last component, without ".exe"), which
// begins each line in plain words: the person ran it by that name.
static char Name[64];

static void TakeName(const PathChar* word0) {
    size_t length = DescribePath(word0, Words, 0, sizeof Words);
    size_t start = length;
    while (start > 0 && Words[start - 1] != '/' && Words[start - 1] != '\\' &&
           (!DRIVE_MARK || Words[start - 1] != DRIVE_MARK))
        --start;
    if (length - start > 4) {
        const char* tail = Words + length - 4;
        if (tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' &&
            (tail[3] | 0x20) == 'e')
            length -= 4;
    }
    if (length - start >= sizeof Name) length = start + sizeof Name - 1;
    for (size_t i = start; i < length; ++i) Name[i - start] = Words[i];
    Name[length - start] = 0;
}

// A line anew, its first words `words`.
static NOINLINE void StartWords(const char* words) {
    MessageLength = 0;
    Say(words);
}

// ... a line in the program's name, and its first words.
static NOINLINE void StartLine(const char* words) {
    StartWords(Name);
    Say(": ");
    Say(words);
}

// ---- the run ------------------------------------------------------------------

enum RunMode { MODE_EXTRACT, MODE_HELP, MODE_LIST, MODE_CHECK };

// What the steps of a run find out, for the next step and for the line
// that says why the status is not 0.
struct RunState {
    const PathChar* source_word;
    FileHandle source;
    int source_error;
    RunMode mode;
    bool run_setup;
    // --accept: the licence is accepted; /S: nobody is asked anything.
    bool accepted, silent;
    // The first word after the program's own options.
    int words_at;
    bool destination_given;
    const PathChar* destination;
    // The words after the destination, for the setup command.
    PathChar* const* extra;
    size_t extra_count;
    // A word 1 that begins with '-' and is no option, or null.
    const PathChar* stray_option;
    // The words for the setup command came after a word "--": none is
    // taken for an option.
    bool verbatim;
    // The source is the running program's own file, whose program block
    // alone speaks for the publisher.
    bool own;
    // It is not, and the archive's setup command was not run for that.
    bool setup_ignored;
    size_t base_length;
    // Why the destination could not be made: `destination_why`, or the
    // system's error `destination_error`.
    Reason destination_why;
    int destination_error;
    // Entries were written before the run stopped; and taken back again,
    // for damage that only showed as they were.
    bool written;
    bool undone;
    // The check before writing read the entries, and counted them in the
    // report.
    bool counted;
    // The source is a file, read twice, and its size.
    bool file;
    uint64_t size;
    // The destination's file system has less room than the archive needs:
    // what it needs and has, of `unit`.
    uint64_t need, room;
    const char* unit;
    // Why the setup command was not started, the same way.
    Reason setup_why;
    int setup_error;
};
static RunState Run;

// Writes what the line holds, and with `end` ends it; nothing in it may act
// on a terminal. It goes to standard error, but for --help.
static NOINLINE void WriteLine(bool end) {
    Message[MessageLength] = 0;
    MessageLength = ShowTextForTerminal(Message);
    Message[MessageLength] = '\n';
    WriteText(Run.mode == MODE_HELP ? STANDARD_OUTPUT : PERSON_WORDS, Message, MessageLength + end);
    MessageLength = 0;
}

static NOINLINE void Tell() { WriteLine(true); }

static ArchiveReader Reader;

// The source's full path: the program's own, for its setup command.
static PathChar ProgramPath[PATH_HALF_UNITS];

// The publisher's default destination in the system's form, or the
// temporary folder made for the run, which goes again at its end.
static PathChar DefaultDestination[PATH_HALF_UNITS];
static bool Temporary;
// Whether this run made that folder (and so removes it at its end): only
// then does DefaultDestination name it. When none could be made,
// DefaultDestination names the folder it was to be made in.
static bool TemporaryMade, TemporaryRefused;
static bool DefaultIsRelative;
static char** Environment;

// The setup command's words, from the program block, and its file's path
// below the destination in the system's form.
static SetupWords Command;
static PathChar SetupPath[NAME_AREA_UNITS];

static const char START_BY_PATH[] ELEMENT_ALIGNED =
    "; start this program by the path of its file, extension included, or as - to read standard "
    "input";

// What a person at a terminal is told when the status is not 0. A launcher,
// reading a pipe, gets the listing lines only.
static void Explain(int status) {
    StartLine("");
    const bool piped = IsStandardInputWord(Run.source_word);
    if (status == STATUS_NO_ARCHIVE) {
        if (piped) {
            Say("no archive on standard input");
        } else {
            Say(Run.source_error ? "cannot read " : "no archive in ");
            SayPath(Run.source_word);
            if (Run.source_error) {
                Say(": ");
                SayError(Run.source_error);
                Say(START_BY_PATH);
            }
        }
    } else if (Report.damage) {
        // A download cut short or changed is the common case: say what to
        // do, and where, in the file, the damage was found.
        // A program made with an extractor that lacks its decoder is not
        // the download's fault: downloading it again would not help.
        if (status == STATUS_INCOMPLETE || Report.damage == REASON_CANNOT_DECODE) {
            Say(ReasonText(Report.damage));
        } else {
            Say(piped ? "the archive on standard input " : "the program ");
            Say(Report.cut ? "is incomplete: cut short after " : "is damaged at byte ");
            SayNumber(Report.damage_at);
            if (Report.cut) {
                Say(" bytes");
            } else {
                if (Run.file) Say(" of "), SayNumber(Run.size);
                Say(": ");
                Say(ReasonText(Report.damage));
            }
            if (!piped) Say("; download it again");
        }
        if (Run.mode != MODE_EXTRACT) {
            // Nothing was to be.
        } else if (!Run.written ||
                   !(Report.files || Report.directories || Report.links || Report.cut_file[0])) {
            Say("; nothing was extracted");
        } else if (Run.undone) {
            Say("; what this run had extracted was removed again");
        } else {
            if (Report.cut_file[0]) {
                Say("; ");
                Say(Report.cut_file);
                Say(" is incomplete");
            }
            Say("; what was extracted before it stays in ");
            SayPath(Run.destination);
            Say(": ");
            SaySize(Report.files, Report.directories, Report.bytes);
        }
    } else if (Run.unit) {
        Say("not enough room in ");
        SayPath(Run.destination);
        Say(": it needs ");
        SayNumber(Run.need);
        Say(Run.unit);
        Say(", there are ");
        SayNumber(Run.room);
        Say("; nothing was extracted");
    } else if (Run.destination_why || Run.destination_error) {
        Say(TemporaryRefused ? "cannot make a temporary folder in "
                             : "cannot make the destination ");
        SayPath(Run.destination);
        Say(": ");
        SayWhy(Run.destination_why, Run.destination_error);
        Say("; nothing was extracted");
    } else if (Report.failed) {
        SayNumber(Report.failed);
        Say(Report.failed == 1 ? " entry was" : " entries were");
        Say(" not extracted; the first, ");
        Say(Report.first_name);
        Say(": ");
        SayWhy(Report.first_why, Report.first_error);
    } else if (Report.unset) {
        Say("the attributes of ");
        SayCount(Report.unset, " entry were", " entries were");
        Say(" not set; the first, ");
        Say(Report.unset_name);
        Say(": ");
        SayWhy(Report.unset_why, Report.unset_error);
    } else {
        Say("did not run its setup command ");
        Say(Command.words[0]);
        Say(": ");
        SayWhy(Run.setup_why, Run.setup_error);
    }
    Tell();
}

// Removes the temporary folder the run unpacked into, and says so on a
// terminal when it could not.
static void RemoveTemporary() {
    TemporaryMade = false;
    size_t length = BuildExtendedPath(DefaultDestination, PathBuffer, PATH_UNITS_MAX);
    if (length != 0 && RemoveFolder(PathBuffer, length)) return;
    if (!StandardErrorIsTerminal()) return;
    StartLine("could not remove the temporary folder ");
    SayPath(DefaultDestination);
    Tell();
}

// Every run ends here. The program's own options say why the status is
// not 0 on any standard error; an extraction, only to a person.
static int Finish(int status) {
    // A licence not accepted has been said already.
    if (status != STATUS_OK && status != STATUS_DECLINED &&
        (Run.mode != MODE_EXTRACT || StandardErrorIsTerminal()))
        Explain(status);
    FlushText();
    if (TemporaryMade) RemoveTemporary();
    FinishRun(status);
    return status;
}

// ---- the program's options ------------------------------------------------------

static void TellUsage(bool alone) {
    if (alone)
        StartLine("usage: ");
    else
        StartWords("usage: ");
    Say(Name);
    Say(" [DESTINATION [WORD...]] | --no-run [DESTINATION] | --list | --check | --help");
    Tell();
}

// That a licence is to be accepted, for --help and --list.
static void TellLicence() {
    StartWords("It asks to accept its licence first (--accept accepts it).");
    Tell();
}

// Says how to run the program and what it holds, for --help.
static void TellHelp() {
    // Each line begins where Tell left the one before: empty.
    TellUsage(false);
    const ProgramInfo& program = ArchiveProgram;
    StartWords("Unpacks ");
    if (program.has_counts) {
        SaySize(program.files, program.directories, program.data_bytes);
        Say(" ");
    }
    Say("into DESTINATION, by default ");
    if (Temporary) {
        Say("a new temporary folder, which goes again after its setup command");
    } else if (Run.destination != CURRENT_DIRECTORY) {
        SayPath(Run.destination);
        if (DefaultIsRelative) Say(" in the current folder");
    } else {
        Say("the current folder");
    }
    Say(".");
    Tell();
    if (program.setup) {
        StartWords("Then it runs");
        // Every word, whole, quoted as mksfx --list quotes it.
        for (const char* word = reinterpret_cast<const char*>(program.setup);
             word < reinterpret_cast<const char*>(program.setup) + program.setup_length;) {
            SayByte(' ');
            WriteCommandWord(word, SayByte);
            while (*word++) {
            }
        }
        Say(" in DESTINATION with the WORDs after it; --no-run skips that.");
        Tell();
    }
    if (program.licence) TellLicence();
    StartWords(
        "--list shows what it holds (times in UTC) and --check checks it whole; neither writes "
        "anything.");
    Tell();
    StartWords("A DESTINATION that begins with '-' is given as ./-name.");
    if (INSTALLER_SWITCHES) Say(" /S: silent; /D=PATH, last: the destination, spaces and all.");
    Tell();
}

// The program's own options, in the order of OptionOf's numbers.
enum Option {
    OPTION_HELP,
    OPTION_H,
    OPTION_SLASH_QUESTION,
    OPTION_LIST,
    OPTION_CHECK,
    OPTION_NO_RUN,
    OPTION_ACCEPT,
    NOT_AN_OPTION
};
static const char OPTION_WORDS[] ELEMENT_ALIGNED =
    "--help\0-h\0/?\0--list\0--check\0--no-run\0--accept\0";

// Which of the program's options `word` is.
static NOINLINE Option OptionOf(const PathChar* word) {
    int option = 0;
    for (const char* text = OPTION_WORDS; option != NOT_AN_OPTION; ++option) {
        if (IsWord(word, text)) break;
        while (*text++) {
        }
    }
    return static_cast<Option>(option);
}

static bool IsOption(const PathChar* word) { return OptionOf(word) != NOT_AN_OPTION; }

static int RefuseWord(const char* before, const PathChar* word, const char* after) {
    // Told as what it is, no extraction: after /S, to nobody.
    MeetPerson(false, Run.silent);
    StartLine(before);
    SayPath(word);
    Say(after);
    Tell();
    TellUsage(true);
    FinishRun(STATUS_USAGE);
    return STATUS_USAGE;
}

// Reads the words after word 0: the program's own options, the
// destination, and the words for the setup command. Each option goes
// before the destination: one of --help, --list and --check, which takes
// no more words, or any of --no-run, --accept and the installer switches
// where the system takes them: /S, and /D=PATH, which takes the rest of
// the command line. A word "--" ends the options: the default
// destination, and every word after it for the setup command. A word 1
// that begins with '-' and is no option is kept in `stray_option`: a
// program that unpacks into a temporary folder passes it to its setup
// command; for any other it is a usage error. Returns STATUS_USAGE for
// such a word after an option, else STATUS_OK.
static int ReadWords(int argc, PathChar** argv) {
    Run.mode = MODE_EXTRACT;
    Run.run_setup = true;
    int next = 1;
    for (; next < argc; ++next) {
        const PathChar* word = argv[next];
        const Option option = OptionOf(word);
        // An installer switch's letter, in either case.
        const PathChar letter = INSTALLER_SWITCHES && word[0] == '/' ? word[1] | 0x20 : 0;
        if (option <= OPTION_SLASH_QUESTION) {
            Run.mode = MODE_HELP;
        } else if (option == OPTION_LIST) {
            Run.mode = MODE_LIST;
        } else if (option == OPTION_CHECK) {
            Run.mode = MODE_CHECK;
        } else if (option == OPTION_NO_RUN) {
            Run.run_setup = false;
            continue;
        } else if (option == OPTION_ACCEPT) {
            Run.accepted = true;
            continue;
        } else if (letter == 's' && word[2] == 0) {
            Run.silent = true;
            continue;
        } else if (letter == 'd' && word[2] == '=') {
            // Never a folder named after the switch: the rest of the
            // command line (an empty one makes no destination).
            Run.destination = InstallerDestination();
            Run.destination_given = true;
            Run.words_at = argc;
            return STATUS_OK;
        } else if (IsWord(word, "--")) {
            Run.words_at = next;
            Run.extra = argv + next + 1;
            Run.extra_count = static_cast<size_t>(argc - next - 1);
            Run.verbatim = true;
            return STATUS_OK;
        } else if (word[0] == '-') {
            if (next == 1) {
                Run.stray_option = word;
                break;
            }
            return RefuseWord("unknown option ", word,
                              " (a destination that begins with '-' is given as ./-name)");
        }
        break;
    }
    Run.words_at = next;
    // An option other than --no-run and --accept takes no destination.
    if (Run.mode != MODE_EXTRACT || Run.stray_option) next = argc;
    Run.destination_given = argc > next;
    Run.destination = argc > next ? argv[next] : CURRENT_DIRECTORY;
    Run.extra = argv + next + 1;
    Run.extra_count = argc > next + 1 ? static_cast<size_t>(argc - next - 1) : 0;
    return STATUS_OK;
}

static int RefuseStrayOption() {
    return RefuseWord("unknown option ", Run.stray_option,
                      " (a destination that begins with '-' is given as ./-name)");
}

// The words after the destination go to the setup command, but never one
// of the program's own options: it goes before the destination. After a
// word "--", every word goes as it is (a first one is the program's own,
// and goes no further).
static int CheckSetupWords() {
    if (!Run.verbatim && Run.extra_count != 0 && IsWord(Run.extra[0], "--")) {
        ++Run.extra;
        --Run.extra_count;
        Run.verbatim = true;
    }
    for (size_t i = 0; !Run.verbatim && i < Run.extra_count && !IsWord(Run.extra[i], "--"); ++i)
        if (IsOption(Run.extra[i]))
            return RefuseWord("", Run.extra[i],
                              " is an option of this program: it goes before the destination "
                              "(words for the setup command that look like one follow a word --)");
    return STATUS_OK;
}

// ---- the steps of an extraction --------------------------------------------------

// Opens the file word 0 names, under its extended full path; nothing is
// added to it and no search path is used.
static void OpenSourceWord() {
    const PathChar* word = Run.source_word;
    Run.source = BuildExtendedPath(word, ProgramPath, PATH_HALF_UNITS) == 0
                     ? NO_HANDLE
                     : OpenSourceFile(ProgramPath);
    if (Run.source == NO_HANDLE) Run.source_error = LastSystemError();
}

// Starts reading the source and scans it to the archive's signature.
static ArchiveStart ScanSource() {
    ReaderInit(&Reader, Run.source);
    Run.file = SourceRewinds(Run.source);
    if (Run.file) Run.size = RememberSource(Run.source);
    return FindArchiveStart(&Reader);
}

// Opens the source and finds the archive in it: standard input for "-", or
// a file. A word with no folder part (a program started through PATH, or
// typed without its extension) makes a program that carries an archive
// read its own file, whatever stands in the current folder under that
// name; only where the program's own file holds none is the word a file of
// the current folder (an archive handed to the installed extractor).
static ArchiveStart OpenAndScan() {
    const PathChar* word = Run.source_word;
    if (IsStandardInputWord(word)) {
        Run.source = OpenStandardInput();
        return ScanSource();
    }
    if (HasNoFolder(word)) {
        Run.source = OpenOwnProgramFile(ProgramPath, PATH_HALF_UNITS);
        if (Run.source != NO_HANDLE) {
            const ArchiveStart start = ScanSource();
            if (start != NO_ARCHIVE) return start;
            CloseFile(Run.source);
        }
    }
    OpenSourceWord();
    return ScanSource();
}

// Reads every entry with `mode`, making and listing what it says; the
// reader must end where the archive does.
static int ReadEntries(size_t base_length, const ExtractMode& mode) {
    ExtractStatus status = ExtractEntries(&Reader, base_length, mode);
    if (status != STATUS_DAMAGED && !ReaderFinish(&Reader))
        status = NoteDamage(&Reader, REASON_CUT);
    return status;
}

// Reads the archive again from its start, `verified` or not (ReaderRewind);
// status 1 where the file cannot go back.
static int Rewind(bool verified) {
    if (ReaderRewind(&Reader, verified)) return STATUS_OK;
    Run.source_error = LastSystemError();
    return STATUS_NO_ARCHIVE;
}

// The publisher's default destination, with the variable it begins with
// taken from the receiver's environment, into DefaultDestination.
// STATUS_DAMAGED for one the extractor refuses, STATUS_INCOMPLETE (with the
// reason) for a variable that is not set.
static int TakeDefaultDestination() {
    const char* name = reinterpret_cast<const char*>(ArchiveProgram.destination);
    DestinationForm form;
    ParseDestination(name, ENTRY_NAME_STYLE, &form);
    size_t at = 0;
    if (form.start == DESTINATION_VARIABLE) {
        at = EnvironmentValue(name + form.name_at, form.name_length, Environment,
                              DefaultDestination, PATH_HALF_UNITS);
        if (at == 0) {
            // Told as the publisher wrote it.
            if (DecodeEntryName(name, DefaultDestination, PATH_HALF_UNITS))
                Run.destination = DefaultDestination;
            Run.destination_why = REASON_VARIABLE_NOT_SET;
            return STATUS_INCOMPLETE;
        }
        DefaultDestination[at++] = PATH_SEPARATOR;
        name += form.rest_at;
    }
    if (!DecodeEntryName(name, DefaultDestination + at, PATH_HALF_UNITS - at)) {
        Run.destination_why = REASON_PATH_TOO_LONG;
        return STATUS_INCOMPLETE;
    }
    Run.destination = DefaultDestination;
    DefaultIsRelative = form.start == DESTINATION_RELATIVE;
    return STATUS_OK;
}

// The licence's text on the terminal, line by line: a tab or a carriage
// return as a space, a line longer than a message in pieces.
static void ShowLicence() {
    const char* text = reinterpret_cast<const char*>(ArchiveProgram.licence);
    const char* end = text + ArchiveProgram.licence_length;
    while (text < end) {
        size_t n = 0;
        for (char c; text < end && n < 512 && (c = *text++) != '\n';)
            Message[n++] = c == '\t' || c == '\r' ? ' ' : c;
        MessageLength = n;
        Tell();
    }
}

// Before anything is written: the publisher's licence accepted, unless the
// receiver gave --accept (only the program's own archive has one that
// counts), and in a window the destination chosen. STATUS_DECLINED when
// the person did not go on, or nobody could be asked; said in a line
// wherever standard error goes, as a word refused is.
static int AskBeforeWriting() {
    const ProgramInfo& program = ArchiveProgram;
    const bool licence = program.licence && !Run.accepted && Run.own;
    if (ShowsWindow()) {
        // The destination given or recorded, or none: the window proposes.
        size_t i = 0;
        if (Run.destination_given || program.destination)
            for (; Run.destination[i] && i + 1 < PATH_HALF_UNITS; ++i)
                DefaultDestination[i] = Run.destination[i];
        DefaultDestination[i] = 0;
        const WindowQuestion question = {
            licence ? reinterpret_cast<const char*>(program.licence) : nullptr,
            program.licence_length, Temporary, program.data_bytes};
        if (!AskInWindow(question, DefaultDestination, PATH_HALF_UNITS)) return STATUS_DECLINED;
        if (!Temporary) Run.destination = DefaultDestination;
        return STATUS_OK;
    }
    if (!licence) return STATUS_OK;
    const bool asked = !Run.silent && StandardErrorIsTerminal() && InputIsTerminal();
    if (asked) {
        ShowLicence();
        StartLine("do you accept this licence? y and Enter accept it");
        Tell();
        FlushText();
        if (TerminalSaysYes()) return STATUS_OK;
    }
    StartLine("the licence was not accepted (--accept accepts it); nothing was extracted");
    Tell();
    return STATUS_DECLINED;
}

// From a file the archive is checked whole before anything is written, a
// compressed one first by its container's check, without decoding it, and
// then, with `decode`, decoded (its attribute records noted for a table
// with `table`); then, unless it is damaged, it is read again. Nothing read
// the second time may differ from what the check saw. Returns the status of
// the check: what it would refuse makes 3, which the reading again tells.
static int CheckBeforeWriting(bool decode, bool table) {
    Reader.guarded = true;
    int check = STATUS_OK;
    if (Reader.compressed && !ReaderCheckContainer(&Reader))
        check = NoteDamage(&Reader, REASON_CUT);
    // The entries, decoded where they are compressed, and the archive's
    // checksum over them.
    const bool entries = !Reader.compressed || decode;
    Run.counted = entries;
    if (check == STATUS_OK && entries) {
        if (Reader.compressed) check = Rewind(false);
        if (check == STATUS_OK)
            check = ReadEntries(0, ExtractMode{false, false, false, table, false, false});
    }
    if (check != STATUS_DAMAGED && !SourceUnchanged(Reader.handle))
        check = NoteDamage(&Reader, REASON_SOURCE_CHANGED);
    if (Report.damage) return check;
    // Read again, the checksum is taken anew unless the entries were read.
    const int rewound = Rewind(entries);
    return rewound != STATUS_OK ? rewound : check;
}

// Makes the destination. Where it cannot be, nothing is read on.
static int MakeDestination() {
    if (Temporary) {
        if (MakeTemporaryFolder(Name, Environment, DefaultDestination, PATH_HALF_UNITS) == 0) {
            Temporary = false;
            TemporaryRefused = true;
            Run.destination = DefaultDestination;
            Run.destination_error = LastSystemError();
            return STATUS_INCOMPLETE;
        }
        Run.destination = DefaultDestination;
        TemporaryMade = true;
    }
    Run.base_length = PrepareDestination(Run.destination, &Run.destination_error);
    if (Run.base_length == 0) {
        Run.destination_why = REASON_PATH_TOO_LONG;
        return STATUS_INCOMPLETE;
    }
    return Run.destination_error ? STATUS_INCOMPLETE : STATUS_OK;
}

static uint64_t AddSaturating(uint64_t a, uint64_t b) { return a + b < a ? ~uint64_t{0} : a + b; }

// a * b, or the largest value where that does not fit (no 64-bit division,
// which would bring the compiler's helper into a 32-bit stub).
static uint64_t MultiplySaturating(uint64_t a, uint64_t b) {
    if ((a >> 32) == 0 && (b >> 32) == 0) return a * b;
    return a == 0 || b == 0 ? 0 : ~uint64_t{0};
}

// The destination's file system must have room for what the archive holds
// (checked, from a file): the blocks its files take, a block for each of
// its folders, and an entry for each file, folder and link. The check
// before writing counted the files where it read them; a compressed
// archive's program block says. Whatever is written stands there; nothing
// that cannot be finished is begun.
static int CheckRoom() {
    const ProgramInfo& program = ArchiveProgram;
    uint64_t files, folders, links, taken;
    if (Run.counted) {
        files = Report.files, folders = Report.directories, links = Report.links;
        taken = Report.blocks;
    } else if (program.has_counts) {
        files = program.files, folders = program.directories, links = program.links;
        taken = program.has_blocks ? program.blocks : program.data_bytes;
    } else {
        return STATUS_OK;
    }
    uint64_t bytes, block, entries;
    if (!DestinationRoom(&bytes, &block, &entries)) return STATUS_OK;
    // Counted in blocks of ROOM_BLOCK: a larger block takes each file more.
    if (block > ROOM_BLOCK)
        taken = AddSaturating(taken, MultiplySaturating(files, block - ROOM_BLOCK));
    taken = AddSaturating(taken, MultiplySaturating(folders, block));
    const uint64_t made = AddSaturating(AddSaturating(files, folders), links);
    if (taken > bytes) {
        Run.need = taken, Run.room = bytes, Run.unit = " bytes";
    } else if (made > entries) {
        Run.need = made, Run.room = entries, Run.unit = " files and folders";
    } else {
        return STATUS_OK;
    }
    return STATUS_INCOMPLETE;
}

// An interrupt ends the run; a person is told, and told which incomplete
// file was removed.
static void TellInterrupted(bool removed) {
    if (!StandardErrorIsTerminal()) return;
    EndProgress(true);
    StartLine("interrupted");
    if (removed) {
        Say("; the incomplete ");
        Say(EntryName);
        Say(" was removed");
    }
    Tell();
}

// Reads every entry, makes it and lists it.
static int Extract() {
    const bool terminal = StandardErrorIsTerminal();
    Run.written = true;
    CatchInterrupts(TellInterrupted);
    // From a file, what damage that only decoding shows stops is taken
    // back: nothing this run made stays.
    // (Only decoding shows damage a check before writing did not find: an
    // archive that is not compressed was read whole then.)
    const bool undoable = Run.file && Reader.compressed;
    int status = ReadEntries(Run.base_length,
                             ExtractMode{true, true, terminal, false, undoable, Run.counted});
    EndProgress(status != STATUS_OK);
    if (undoable && (status == STATUS_DAMAGED || Report.damage == REASON_NO_MEMORY)) {
        UndoExtraction(Run.base_length);
        RemoveMadeChain(PathBuffer, Run.base_length);
        Run.undone = true;
    }
    if (status == STATUS_OK && terminal) {
        StartLine("extracted ");
        SaySize(Report.files, Report.directories, Report.bytes);
        Say(" into ");
        SayPath(Run.destination);
        Tell();
    }
    return status;
}

// The publisher's setup command, after a whole extraction: in the
// destination, with the words given after it; only from the program's own
// file, and only the file this run made for it.
static int StartSetupCommand(char** environment) {
    if (Setup.held == NO_HANDLE) {
        Run.setup_why = Setup.why ? Setup.why : REASON_SETUP_NOT_EXTRACTED;
        return Finish(STATUS_INCOMPLETE);
    }
    PathChar* name_area = PathBuffer + Run.base_length;
    for (size_t i = 0; (name_area[i] = SetupPath[i]) != 0; ++i) {
    }
    int result = STATUS_INCOMPLETE;
    FlushText();
    const SetupStart start = {Setup.held,      PathBuffer,  Command.words, Command.count, Run.extra,
                              Run.extra_count, environment, ProgramPath,   Temporary};
    if (!RunSetupCommand(start, &result)) {
        Run.setup_error = LastSystemError();
        return Finish(STATUS_INCOMPLETE);
    }
    // A temporary folder goes; the command's status is the program's.
    if (TemporaryMade) RemoveTemporary();
    FinishRun(result);
    return result;
}

// Whether the program block speaks for the publisher: only in the
// program's own file. Its default destination and setup command are judged
// in any archive (a reader of the archive tells the same damage), but any
// other archive unpacks below the current folder or the destination given,
// and runs nothing.
static int JudgeProgram() {
    Reason why = JudgeProgramBlock(ArchiveProgram, ENTRY_NAME_STYLE, &Command);
    if (!why && ArchiveProgram.setup &&
        !DecodeEntryName(Command.words[0], SetupPath, NAME_AREA_UNITS))
        why = REASON_SETUP_UNSAFE;
    if (why) {
        NoteDamage(&Reader, why);
        return STATUS_DAMAGED;
    }
    Run.own = !IsStandardInputWord(Run.source_word) && IsOwnProgramFile(Run.source);
    if (!Run.own) {
        Run.setup_ignored = ArchiveProgram.setup != nullptr;
        ArchiveProgram.destination = nullptr;
        ArchiveProgram.setup = nullptr;
        ArchiveProgram.options = 0;
    }
    return STATUS_OK;
}

int RunExtractor(int argc, PathChar** argv, char** environment) {
    PrepareProcess();
    Environment = environment;
    if (argc < 1 || argv[0] == 0) return STATUS_NO_ARCHIVE;
    // Anew for each run (the tests make several in one process).
    Run = RunState();
    Report = RunReport();
    Temporary = TemporaryMade = TemporaryRefused = false;
    Run.source_word = argv[0];
    TakeName(Run.source_word);
    if (ReadWords(argc, argv) != STATUS_OK) return STATUS_USAGE;
    MeetPerson(Run.mode == MODE_EXTRACT, Run.silent);
    // A word that only a program with a temporary folder takes (it goes to
    // the setup command) is known to be none once the archive is read; an
    // archive on standard input is never such a program's own.
    if (Run.stray_option && IsStandardInputWord(Run.source_word)) return RefuseStrayOption();

    // Nothing is created before the signature has been found.
    const ArchiveStart start = OpenAndScan();
    if (Run.mode == MODE_HELP && start != ARCHIVE_FOUND) {
        TellUsage(false);
        FinishRun(STATUS_OK);
        return STATUS_OK;
    }
    if (start == NO_ARCHIVE) {
        if (Run.stray_option) return RefuseStrayOption();
        return Finish(STATUS_NO_ARCHIVE);
    }
    if (start == ARCHIVE_START_DAMAGED) {
        if (Run.stray_option) return RefuseStrayOption();
        return Finish(NoteDamage(&Reader, REASON_NONE));
    }
    const int judged = JudgeProgram();
    // A program that unpacks into a temporary folder takes no destination:
    // every word after word 0 but its own options goes to its setup
    // command.
    Temporary = Run.run_setup && ArchiveProgram.setup &&
                (ArchiveProgram.options & PROGRAM_OPTION_TEMPORARY);
    if (Temporary && Run.mode == MODE_EXTRACT) {
        const bool dashes = Run.words_at < argc && IsWord(argv[Run.words_at], "--");
        Run.extra = argv + Run.words_at + dashes;
        Run.extra_count = static_cast<size_t>(argc - Run.words_at - dashes);
        Run.verbatim = dashes;
        Run.destination_given = false;
        Run.destination = CURRENT_DIRECTORY;
    } else if (Run.stray_option) {
        return RefuseStrayOption();
    }
    if (judged != STATUS_OK) return Finish(judged);
    // The publisher's default destination, when none is given.
    int destination = STATUS_OK;
    if (!Run.destination_given && !Temporary && ArchiveProgram.destination)
        destination = TakeDefaultDestination();
    if (Run.mode == MODE_HELP) {
        TellHelp();
        FinishRun(STATUS_OK);
        return STATUS_OK;
    }
    if (Run.mode != MODE_EXTRACT) {
        // Read whole and checked, nothing written; from a file, checked
        // whole first, as before an extraction, so that damage is found
        // where an extraction finds it. A table lists each entry with its
        // attribute records, which from a file were noted then, and from a
        // pipe are not known yet.
        const bool list = Run.mode == MODE_LIST;
        int status = Run.file ? CheckBeforeWriting(true, list) : STATUS_OK;
        if (!Report.damage && status != STATUS_NO_ARCHIVE && (list || !Run.file))
            status = ReadEntries(0, ExtractMode{false, list, false, list, false, false});
        if (status == STATUS_OK && !list) {
            StartLine("the archive is whole: ");
            SaySize(Report.files, Report.directories, Report.bytes);
            Tell();
        }
        if (status == STATUS_OK && ArchiveProgram.licence) TellLicence();
        return Finish(status);
    }

    if (destination != STATUS_OK) return Finish(destination);

    // The setup command runs only from the program's own file, never from
    // an archive it was handed, and reaches its words exactly; so with the
    // licence.
    Run.own = IsOwnProgramFile(Run.source);
    const bool setup = ArchiveProgram.setup && Run.run_setup;
    if (setup) {
        if (CheckSetupWords() != STATUS_OK) return STATUS_USAGE;
        for (size_t i = 0; i < Run.extra_count; ++i)
            if (!SetupWordPasses(SetupPath, Run.extra[i]))
                return RefuseWord("its setup command cannot be given the word ", Run.extra[i],
                                  " exactly");
        Setup.name = Command.words[0];
        Setup.held = NO_HANDLE;
    }

    int status = AskBeforeWriting();
    if (status != STATUS_OK) return Finish(status);
    // The check before writing notes the attribute records, so that each
    // file gets its own as it is closed.
    status = Run.file ? CheckBeforeWriting(false, true) : STATUS_OK;
    // What the check found refused is refused again as it is extracted.
    if (status == STATUS_INCOMPLETE) status = STATUS_OK;
    if (status == STATUS_OK && !ReaderTakePlannedWindow(&Reader))
        status = NoteDamage(&Reader, REASON_NONE);
    if (status == STATUS_OK) status = MakeDestination();
    if (status == STATUS_OK && Run.file) status = CheckRoom();
    if (status == STATUS_OK && setup && !SetupCanStartIn(Run.base_length)) {
        Run.destination_why = REASON_TOO_LONG_FOR_SETUP;
        status = STATUS_INCOMPLETE;
    }
    if (status == STATUS_OK) status = Extract();
    ForgetMade();
    if (status == STATUS_OK && Run.setup_ignored && Run.run_setup && StandardErrorIsTerminal()) {
        StartLine("did not run its setup command ");
        Say(Command.words[0]);
        Say(": the archive was not read from this program's own file");
        Tell();
    }
    if (status != STATUS_OK || !setup) return Finish(status);
    return StartSetupCommand(environment);
}
