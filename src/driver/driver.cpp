#include "driver/driver.h"

#include "archive/names.h"
#include "extract/decimal.h"
#include "extract/entries.h"
#include "extract/paths.h"
#include "extract/reader.h"

static const PathChar CURRENT_DIRECTORY[] = {'.', 0};

static bool IsStandardInputWord(const PathChar* word) { return word[0] == '-' && word[1] == 0; }

// The source handle, or NO_HANDLE. A file path is opened under its
// extended full path; nothing is added to it and no search path is used.
static FileHandle OpenArchiveSource(const PathChar* word) {
    if (IsStandardInputWord(word)) return OpenStandardInput();
    if (BuildExtendedPath(word, PathBuffer, PATH_HALF_UNITS) == 0) return NO_HANDLE;
    return OpenSourceFile(PathBuffer);
}

// One line in plain words, built without a formatting library.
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
static void SayPath(const PathChar* path) {
    static char Words[4096];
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

static const char START_BY_PATH[] =
    "; start this program by the path of its file, extension included";

// Why the status is not 0, for a person at a terminal. A launcher, reading
// a pipe, gets the listing lines only.
static void Explain(int status, const PathChar* source, int source_error,
                    const PathChar* destination, int destination_error) {
    Say("unsfx: ");
    if (status == STATUS_NO_ARCHIVE) {
        if (IsStandardInputWord(source)) {
            Say("no archive on standard input");
        } else {
            Say(source_error ? "cannot read " : "no archive in ");
            SayPath(source);
            if (source_error) {
                Say(": ");
                SayError(source_error);
            }
            Say(START_BY_PATH);
        }
    } else if (status == STATUS_DAMAGED) {
        Say("the archive is damaged: ");
        Say(Report.damage);
        Say(" (");
        SayNumber(Report.damage_at);
        Say(" bytes after its start)");
        if (Report.cut_file[0]) {
            Say("; ");
            Say(Report.cut_file);
            Say(" is incomplete");
        }
        Say("; what came before stays");
    } else if (destination_error) {
        Say("cannot make the destination ");
        SayPath(destination);
        Say(": ");
        SayError(destination_error);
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
    // Nothing in it may act on the terminal.
    ShowTextForTerminal(Message);
    WriteMessageLine(Message);
}

static int Finish(int status, const PathChar* source, int source_error, const PathChar* destination,
                  int destination_error) {
    FlushListing();
    if (status != STATUS_OK && StandardErrorIsTerminal())
        Explain(status, source, source_error, destination, destination_error);
    return status;
}

int RunExtractor(int argc, PathChar** argv) {
    PrepareProcess();
    if (argc < 1 || argv[0] == 0) return STATUS_NO_ARCHIVE;
    const PathChar* destination = argc > 1 ? argv[1] : CURRENT_DIRECTORY;

    static ArchiveReader reader;
    FileHandle source = OpenArchiveSource(argv[0]);
    int source_error = source == NO_HANDLE ? LastSystemError() : 0;
    ReaderInit(&reader, source);
    // Nothing is created before the signature has been found.
    ArchiveStart start = FindArchiveStart(&reader);
    if (start == NO_ARCHIVE)
        return Finish(STATUS_NO_ARCHIVE, argv[0], source_error, destination, 0);
    if (start == ARCHIVE_START_DAMAGED) {
        Report.damage = "no signature follows the start of its envelope";
        return Finish(STATUS_DAMAGED, argv[0], 0, destination, 0);
    }

    int destination_error = 0;
    size_t base_length = PrepareDestination(destination, &destination_error);
    if (base_length == 0) return Finish(STATUS_INCOMPLETE, argv[0], 0, destination, 2);

    ExtractStatus status = ExtractEntries(&reader, base_length, StandardErrorIsTerminal());
    // A compressed archive's container ends with its archive, and its check
    // must match.
    if (status != STATUS_DAMAGED && !ReaderFinish(&reader)) {
        Report.damage = reader.damage;
        Report.damage_at = reader.consumed;
        status = STATUS_DAMAGED;
    }
    if (status == STATUS_OK && destination_error) status = STATUS_INCOMPLETE;
    return Finish(status, argv[0], 0, destination, destination_error);
}
