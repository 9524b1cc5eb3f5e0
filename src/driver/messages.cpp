// The lines in plain words a person reads, built without a formatting
// library, and what they are told when a run does not end with status 0.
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

namespace driver {

// ---- lines in plain words, built without a formatting library ---------------

char Message[640];
size_t MessageLength;

// One byte of the line. A line of any length is said whole: what it holds
// is written out (as Tell does, without ending it) before a character that
// might not fit, never inside one (but for bytes that continue none).
NOINLINE void SayByte(char c) {
    if (MessageLength + ((c & 0xC0) == 0x80 ? 1 : 4) >= sizeof Message) WriteLine(false);
    Message[MessageLength++] = c;
}

NOINLINE void Say(const char* text) {
    while (*text) SayByte(*text++);
}

NOINLINE void SayNumber(uint64_t value) {
    char text[DECIMAL_ROOM + 1];
    text[DECIMAL_ROOM] = 0;
    Say(FormatDecimal(value, text + DECIMAL_ROOM));
}

// A path in the line, its middle left out when it is long, so that the
// reason after it always fits.
static char Words[4096];

NOINLINE void SayPath(const PathChar* path) {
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
NOINLINE void SayError(int code) {
    size_t before = MessageLength;
    MessageLength = DescribeError(code, Message, MessageLength, sizeof Message);
    if (MessageLength != before) return;
    Say("error ");
    SayNumber(static_cast<uint32_t>(code));
}

// `why`, or the system's words for `error` when it is REASON_NONE.
NOINLINE void SayWhy(Reason why, int error) {
    if (why)
        Say(ReasonText(why));
    else
        SayError(error);
}

// "3 files", "1 folder"
NOINLINE void SayCount(uint64_t n, const char* one, const char* many) {
    SayNumber(n);
    Say(n == 1 ? one : many);
}

NOINLINE void SaySize(uint64_t files, uint64_t folders, uint64_t bytes) {
    SayCount(files, " file, ", " files, ");
    SayCount(folders, " folder (", " folders (");
    SayCount(bytes, " byte)", " bytes)");
}

// The program's own name (word 0's last component, without ".exe"), which
// begins each line in plain words: the person ran it by that name.
char Name[64];

void TakeName(const PathChar* word0) {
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
NOINLINE void StartWords(const char* words) {
    MessageLength = 0;
    Say(words);
}

// ... a line in the program's name, and its first words.
NOINLINE void StartLine(const char* words) {
    StartWords(Name);
    Say(": ");
    Say(words);
}

// Writes what the line holds, and with `end` ends it; nothing in it may act
// on a terminal. It goes to standard error, but for --help.
NOINLINE void WriteLine(bool end) {
    Message[MessageLength] = 0;
    MessageLength = ShowTextForTerminal(Message);
    Message[MessageLength] = '\n';
    WriteText(Run.mode == MODE_HELP ? STANDARD_OUTPUT : PERSON_WORDS, Message, MessageLength + end);
    MessageLength = 0;
}

NOINLINE void Tell() { WriteLine(true); }

static const char START_BY_PATH[] ELEMENT_ALIGNED =
    "; start this program by the path of its file, extension included, or as - to read standard "
    "input";

// What a person at a terminal is told when the status is not 0. A launcher,
// reading a pipe, gets the listing lines only.
void Explain(int status) {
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

}  // namespace driver
