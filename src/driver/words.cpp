// The words after word 0: the program's own options, the destination and
// the words for the setup command; and what --help says.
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

const PathChar CURRENT_DIRECTORY[] ELEMENT_ALIGNED = {'.', 0};

bool IsStandardInputWord(const PathChar* word) { return word[0] == '-' && word[1] == 0; }

// Whether `word` is `text` (ASCII).
NOINLINE bool IsWord(const PathChar* word, const char* text) {
    for (; *text; ++word, ++text)
        if (*word != static_cast<PathChar>(*text)) return false;
    return *word == 0;
}

// ---- the program's options ------------------------------------------------------

void TellUsage(bool alone) {
    if (alone)
        StartLine("usage: ");
    else
        StartWords("usage: ");
    Say(Name);
    // A program that unpacks into a temporary folder takes no destination
    // but after --no-run: its words go to its setup command.
    Say(Temporary ? " [WORD...]" : " [DESTINATION [WORD...]]");
    Say(" | --no-run [DESTINATION] | --list | --check | --help");
    Tell();
}

// That a licence is to be accepted, for --help and --list.
void TellLicence() {
    StartWords("It asks to accept its licence first (--accept accepts it).");
    Tell();
}

// Says how to run the program and what it holds, for --help.
void TellHelp() {
    // Each line begins where Tell left the one before: empty.
    TellUsage(false);
    const ProgramInfo& program = ArchiveProgram;
    StartWords("Unpacks ");
    if (program.has_counts) {
        SaySize(program.files, program.directories, program.data_bytes);
        Say(" ");
    }
    if (Temporary) {
        Say("into a new temporary folder, which goes again after its setup command");
    } else {
        Say("into DESTINATION, by default ");
        if (Run.destination != CURRENT_DIRECTORY) {
            SayPath(Run.destination);
            if (DefaultIsRelative) Say(" in the current folder");
        } else {
            Say("the current folder");
        }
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
        Say(Temporary ? " there with the WORDs given; --no-run skips that, and unpacks into "
                        "DESTINATION, by default the current folder."
                      : " in DESTINATION with the WORDs after it; --no-run skips that.");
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

bool IsOption(const PathChar* word) { return OptionOf(word) != NOT_AN_OPTION; }

int RefuseWord(const char* before, const PathChar* word, const char* after) {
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
// destination, and every word after it for the setup command. The first
// word after the options that begins with '-' and is no option is kept in
// `stray_option`: a program that unpacks into a temporary folder passes it
// (and every word after it) to its setup command; for any other it is a
// usage error, told once the archive has said which it is.
void ReadWords(int argc, PathChar** argv) {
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
            return;
        } else if (IsWord(word, "--")) {
            Run.destination = CURRENT_DIRECTORY;
            Run.words_at = next;
            Run.extra = argv + next + 1;
            Run.extra_count = static_cast<size_t>(argc - next - 1);
            Run.verbatim = true;
            return;
        } else if (word[0] == '-') {
            Run.stray_option = word;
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
}

int RefuseStrayOption() {
    return RefuseWord("unknown option ", Run.stray_option,
                      " (a destination that begins with '-' is given as ./-name)");
}

// The words after the destination go to the setup command, but never one
// of the program's own options: it goes before the destination. After a
// word "--", every word goes as it is (a first one is the program's own,
// and goes no further).
int CheckSetupWords() {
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

}  // namespace driver
