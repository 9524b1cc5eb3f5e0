#include "driver/driver.h"

#include "archive/names.h"
#include "extract/decimal.h"
#include "extract/entries.h"
#include "extract/paths.h"
#include "extract/reader.h"

static const PathChar CURRENT_DIRECTORY[] = {'.', 0};

static bool IsStandardInputWord(const PathChar* word) { return word[0] == '-' && word[1] == 0; }

// Whether `word` is `text` (ASCII).
static bool IsWord(const PathChar* word, const char* text) {
    for (; *text; ++word, ++text)
        if (*word != static_cast<PathChar>(*text)) return false;
    return *word == 0;
}

// The source handle, or NO_HANDLE. A file path is opened under its
// extended full path; nothing is added to it and no search path is used.
static FileHandle OpenArchiveSource(const PathChar* word) {
    if (IsStandardInputWord(word)) return OpenStandardInput();
    if (BuildExtendedPath(word, PathBuffer, PATH_HALF_UNITS) == 0) return NO_HANDLE;
    return OpenSourceFile(PathBuffer);
}

// ---- lines in plain words, built without a formatting library ---------------

static char Message[640];
static size_t MessageLength;

static void Say(const char* text) {
    while (*text && MessageLength + 1 < sizeof Message) Message[MessageLength++] = *text++;
    Message[MessageLength] = 0;
}

static void SayNumber(uint64_t value) {
    char text[DECIMAL_ROOM + 1];
    text[DECIMAL_ROOM] = 0;
    Say(FormatDecimal(value, text + DECIMAL_ROOM));
}

// A path in the line, its middle left out when it is long, so that the
// reason after it always fits.
static char Words[4096];

static void SayPath(const PathChar* path) {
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
static void SayError(int code) {
    size_t before = MessageLength;
    MessageLength = DescribeError(code, Message, MessageLength, sizeof Message);
    if (MessageLength != before) return;
    Say("error ");
    SayNumber(static_cast<uint32_t>(code));
}

// "3 files", "1 folder"
static void SayCount(uint64_t n, const char* one, const char* many) {
    SayNumber(n);
    Say(n == 1 ? one : many);
}

static void SaySize(uint64_t files, uint64_t folders, uint64_t bytes) {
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
    while (start > 0 && Words[start - 1] != '/' && Words[start - 1] != '\\') --start;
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

static void StartLine() {
    MessageLength = 0;
    Say(Name);
    Say(": ");
}

// Writes the line; nothing in it may act on a terminal.
static void Tell() {
    ShowTextForTerminal(Message);
    WriteMessageLine(Message);
}

// ---- why the status is not 0 --------------------------------------------------

static const char START_BY_PATH[] =
    "; start this program by the path of its file, extension included, or as - to read standard "
    "input";

// What a person at a terminal is told when the status is not 0. A launcher,
// reading a pipe, gets the listing lines only.
static void Explain(int status, const PathChar* source, int source_error,
                    const PathChar* destination, int destination_error, bool written) {
    StartLine();
    const bool piped = IsStandardInputWord(source);
    if (status == STATUS_NO_ARCHIVE) {
        if (piped) {
            Say("no archive on standard input");
        } else {
            Say(source_error ? "cannot read " : "no archive in ");
            SayPath(source);
            if (source_error) {
                Say(": ");
                SayError(source_error);
                Say(START_BY_PATH);
            }
        }
    } else if (status == STATUS_DAMAGED) {
        // A download cut short is the common case: say what to do.
        if (Report.cut && !piped) {
            Say("the program is incomplete: its archive ends after ");
            SayNumber(Report.damage_at);
            Say(" bytes; download it again");
        } else {
            Say(piped ? "the archive on standard input is damaged: "
                      : "the program's archive is damaged: ");
            Say(Report.damage);
            Say(" (");
            SayNumber(Report.damage_at);
            Say(" bytes after its start)");
        }
        if (!written) {
            Say("; nothing was extracted");
        } else {
            if (Report.cut_file[0]) {
                Say("; ");
                Say(Report.cut_file);
                Say(" is incomplete");
            }
            Say("; what came before stays");
        }
    } else if (destination_error) {
        Say("cannot make the destination ");
        SayPath(destination);
        Say(": ");
        SayError(destination_error);
        Say("; nothing was extracted");
    } else {
        SayNumber(Report.failed);
        Say(Report.failed == 1 ? " entry was" : " entries were");
        Say(" not extracted; the first, ");
        Say(Report.first_name);
        Say(": ");
        if (Report.first_why)
            Say(Report.first_why);
        else
            SayError(Report.first_error);
    }
    Tell();
}

static int Finish(int status, const PathChar* source, int source_error, const PathChar* destination,
                  int destination_error, bool written) {
    FlushListing();
    if (status != STATUS_OK && StandardErrorIsTerminal())
        Explain(status, source, source_error, destination, destination_error, written);
    FinishRun();
    return status;
}

// ---- the program's options ------------------------------------------------------

enum RunMode { MODE_EXTRACT, MODE_HELP, MODE_LIST, MODE_CHECK };

static void TellUsage(bool alone) {
    MessageLength = 0;
    if (alone) StartLine();
    Say("usage: ");
    Say(Name);
    Say(" [DESTINATION [WORD...]] | --no-run [DESTINATION] | --list | --check | --help");
    Tell();
}

// Says how to run the program and what it holds, for --help.
static void TellHelp() {
    TellUsage(false);
    const ProgramInfo& program = ArchiveProgram;
    MessageLength = 0;
    Say("Unpacks ");
    if (program.has_counts) {
        SaySize(program.files, program.directories, program.data_bytes);
        Say(" ");
    }
    Say("into DESTINATION, by default");
    if (program.destination) {
        Say(" ");
        Say(reinterpret_cast<const char*>(program.destination));
        Say(" in");
    }
    Say(" the current folder.");
    Tell();
    if (program.setup) {
        MessageLength = 0;
        Say("Then it runs");
        for (const unsigned char* word = program.setup;
             word < program.setup + program.setup_length;) {
            Say(" ");
            Say(reinterpret_cast<const char*>(word));
            while (*word++) {
            }
        }
        Say(" in DESTINATION with the WORDs after it; --no-run skips that.");
        Tell();
    }
    MessageLength = 0;
    Say("--list names what it holds and --check checks it whole; neither writes anything.");
    Tell();
    MessageLength = 0;
    Say("A DESTINATION that begins with '-' is given as ./-name.");
    Tell();
}

// The setup command's words, from the program block.
static const char* SetupWords[PROGRAM_SETUP_WORDS_MAX];

int RunExtractor(int argc, PathChar** argv, char** environment) {
    PrepareProcess();
    if (argc < 1 || argv[0] == 0) return STATUS_NO_ARCHIVE;
    const PathChar* source_word = argv[0];
    TakeName(source_word);

    // A word 1 that begins with '-' (or is "/?" where that asks for help)
    // is an option; nothing else is.
    RunMode mode = MODE_EXTRACT;
    bool run_setup = true;
    int next = 1;
    if (argc > 1 && (argv[1][0] == '-' || (HELP_SLASH && IsWord(argv[1], "/?")))) {
        // After --no-run, the destination; never a second option.
        const bool no_run = IsWord(argv[1], "--no-run") && (argc < 3 || argv[2][0] != '-');
        if (IsWord(argv[1], "--help") || IsWord(argv[1], "-h") || IsWord(argv[1], "/?")) {
            mode = MODE_HELP;
        } else if (IsWord(argv[1], "--list")) {
            mode = MODE_LIST;
        } else if (IsWord(argv[1], "--check")) {
            mode = MODE_CHECK;
        } else if (no_run) {
            run_setup = false;
            next = 2;
        } else {
            StartLine();
            Say("unknown option ");
            SayPath(argv[1]);
            Say(" (a destination that begins with '-' is given as ./-name)");
            Tell();
            TellUsage(true);
            FinishRun();
            return STATUS_USAGE;
        }
    }

    static ArchiveReader reader;
    FileHandle source = OpenArchiveSource(source_word);
    int source_error = source == NO_HANDLE ? LastSystemError() : 0;
    ReaderInit(&reader, source);
    // Nothing is created before the signature has been found.
    const PathChar* destination = argc > next ? argv[next] : CURRENT_DIRECTORY;
    ArchiveStart start = FindArchiveStart(&reader);
    if (mode == MODE_HELP && start != ARCHIVE_FOUND) {
        TellUsage(false);
        FinishRun();
        return STATUS_OK;
    }
    if (start == NO_ARCHIVE)
        return Finish(STATUS_NO_ARCHIVE, source_word, source_error, destination, 0, false);
    if (start == ARCHIVE_START_DAMAGED) {
        Report.damage = "no signature follows the start of its envelope";
        return Finish(STATUS_DAMAGED, source_word, 0, destination, 0, false);
    }
    const bool terminal = StandardErrorIsTerminal();

    if (mode == MODE_HELP) {
        TellHelp();
        FinishRun();
        return STATUS_OK;
    }
    if (mode != MODE_EXTRACT) {
        // Read whole and checked, nothing written; listed for --list.
        ExtractStatus status =
            ExtractEntries(&reader, 0, ExtractMode{false, mode == MODE_LIST, terminal});
        if (status != STATUS_DAMAGED && !ReaderFinish(&reader)) {
            Report.damage = reader.damage;
            Report.damage_at = reader.consumed;
            Report.cut = reader.damage == CUT_SHORT;
            status = STATUS_DAMAGED;
        }
        if (status != STATUS_DAMAGED) {
            status = STATUS_OK;
            if (terminal && mode == MODE_CHECK) {
                StartLine();
                Say("the archive is whole: ");
                SaySize(Report.files, Report.directories, Report.bytes);
                Tell();
            }
        }
        return Finish(status, source_word, 0, destination, 0, false);
    }

    // The publisher's default destination, when none is given.
    static PathChar DefaultDestination[PATH_HALF_UNITS];
    if (argc <= next && ArchiveProgram.destination) {
        if (!IsSafeEntryName(reinterpret_cast<const char*>(ArchiveProgram.destination),
                             ENTRY_NAME_STYLE) ||
            !DecodeEntryName(reinterpret_cast<const char*>(ArchiveProgram.destination),
                             DefaultDestination, PATH_HALF_UNITS)) {
            Report.damage = "its default destination is refused as unsafe";
            return Finish(STATUS_DAMAGED, source_word, 0, destination, 0, false);
        }
        destination = DefaultDestination;
    }

    // From a file the archive is checked whole before anything is written,
    // a compressed one without decoding it; then it is read again.
    if (SourceRewinds(source)) {
        ExtractStatus check = STATUS_OK;
        if (reader.compressed) {
            if (!ReaderCheckContainer(&reader)) {
                Report.damage = reader.damage;
                Report.damage_at = reader.source_read;
                Report.cut = reader.damage == CUT_SHORT;
                check = STATUS_DAMAGED;
            }
        } else {
            check = ExtractEntries(&reader, 0, ExtractMode{false, false, terminal});
        }
        if (check == STATUS_DAMAGED)
            return Finish(STATUS_DAMAGED, source_word, 0, destination, 0, false);
        Report = RunReport();
        if (!ReaderRewind(&reader))
            return Finish(STATUS_NO_ARCHIVE, source_word, LastSystemError(), destination, 0, false);
    }

    // The destination is made first: where it cannot be, nothing is read on.
    int destination_error = 0;
    size_t base_length = PrepareDestination(destination, &destination_error);
    if (base_length == 0 || destination_error)
        return Finish(STATUS_INCOMPLETE, source_word, 0, destination,
                      destination_error ? destination_error : 2, false);

    ExtractStatus status = ExtractEntries(&reader, base_length, ExtractMode{true, true, terminal});
    // A compressed archive's container ends with its archive, and its check
    // must match.
    if (status != STATUS_DAMAGED && !ReaderFinish(&reader)) {
        Report.damage = reader.damage;
        Report.damage_at = reader.consumed;
        Report.cut = reader.damage == CUT_SHORT;
        status = STATUS_DAMAGED;
    }
    if (status != STATUS_OK) return Finish(status, source_word, 0, destination, 0, true);
    FlushListing();
    if (terminal) {
        StartLine();
        Say("extracted ");
        SaySize(Report.files, Report.directories, Report.bytes);
        Say(" into ");
        SayPath(destination);
        Tell();
    }

    // The publisher's setup command, only after all of that, in the
    // destination, with the words given after the destination.
    if (ArchiveProgram.setup && run_setup) {
        size_t count = 0;
        const unsigned char* word = ArchiveProgram.setup;
        const unsigned char* end = word + ArchiveProgram.setup_length;
        for (; word < end && count < PROGRAM_SETUP_WORDS_MAX; ++count) {
            SetupWords[count] = reinterpret_cast<const char*>(word);
            while (*word++) {
            }
        }
        PathChar* name_area = PathBuffer + base_length;
        int result = STATUS_INCOMPLETE;
        bool started = false;
        if (word == end && IsSafeEntryName(SetupWords[0], ENTRY_NAME_STYLE) &&
            DecodeEntryName(SetupWords[0], name_area, NAME_AREA_UNITS)) {
            const int extra = argc > next ? argc - next - 1 : 0;
            started = RunSetupCommand(PathBuffer, SetupWords, count, argv + argc - extra, extra,
                                      environment, &result);
        }
        if (!started) {
            if (terminal) {
                StartLine();
                Say("cannot run ");
                Say(SetupWords[0]);
                Say(": ");
                SayError(LastSystemError());
                Tell();
            }
            FinishRun();
            return STATUS_INCOMPLETE;
        }
        FinishRun();
        return result;
    }
    FinishRun();
    return STATUS_OK;
}
