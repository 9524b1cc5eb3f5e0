#include "driver/driver.h"

#include "archive/container.h"
#include "archive/names.h"
#include "archive/program.h"
#include "driver/run.h"
#include "extract/entries.h"
#include "extract/made.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "text/command_words.h"
#include "text/decimal.h"
#include "text/display.h"

using namespace driver;

namespace driver {

RunState Run;

ArchiveReader Reader;

// The source's full path: the program's own, for its setup command.
PathChar ProgramPath[PATH_HALF_UNITS];

// The publisher's default destination in the system's form, or the
// temporary folder made for the run, which goes again at its end.
PathChar DefaultDestination[PATH_HALF_UNITS];
bool Temporary;
// Whether this run made that folder (and so removes it at its end): only
// then does DefaultDestination name it. When none could be made,
// DefaultDestination names the folder it was to be made in.
bool TemporaryMade, TemporaryRefused;
bool DefaultIsRelative;
static char** Environment;

// The setup command's words, from the program block, and its file's path
// below the destination in the system's form.
SetupWords Command;
PathChar SetupPath[NAME_AREA_UNITS];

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
int Finish(int status) {
    // A licence not accepted has been said already.
    if (status != STATUS_OK && status != STATUS_DECLINED &&
        (Run.mode != MODE_EXTRACT || StandardErrorIsTerminal()))
        Explain(status);
    FlushText();
    if (TemporaryMade) RemoveTemporary();
    FinishRun(status);
    return status;
}

}  // namespace driver

// Whether a word names a file without a folder: a program found through
// PATH, or typed without its folder.
static bool HasNoFolder(const PathChar* word) {
    for (; *word; ++word)
        if (*word == '/' || *word == PATH_SEPARATOR || (DRIVE_MARK && *word == DRIVE_MARK))
            return false;
    return true;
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
        // Decoded within the window the program block plans, as an
        // extraction decodes it.
        if (check == STATUS_OK && !ReaderTakePlannedWindow(&Reader))
            check = NoteDamage(&Reader, REASON_NONE);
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
    int result = STATUS_INCOMPLETE;
    FlushText();
    const SetupStart start = {Setup.held,      SetupPath,   Command.words, Command.count, Run.extra,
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
    ReadWords(argc, argv);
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
        if (!Run.file && !ReaderTakePlannedWindow(&Reader))
            status = NoteDamage(&Reader, REASON_NONE);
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
