// What the driver's files share: the run's state, the line in plain words
// being built, and the command words. The driver alone includes this.
#ifndef TINYSFX_DRIVER_RUN_H
#define TINYSFX_DRIVER_RUN_H

#include "archive/reasons.h"
#include "driver/driver.h"
#include "extract/paths.h"
#include "extract/reader.h"
#include "text/command_words.h"

// The helpers that build a line are called from many places: one copy
// each, never one per caller.
#define NOINLINE __attribute__((noinline))

namespace driver {

// ---- the run (driver.cpp) -------------------------------------------------------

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
extern RunState Run;

extern ArchiveReader Reader;
extern PathChar ProgramPath[PATH_HALF_UNITS];
extern PathChar DefaultDestination[PATH_HALF_UNITS];
extern bool Temporary;
extern bool TemporaryMade, TemporaryRefused;
extern bool DefaultIsRelative;
extern SetupWords Command;
extern PathChar SetupPath[NAME_AREA_UNITS];

// Ends every run: says why the status is not 0 where that is asked for,
// removes the temporary folder, and returns `status`.
int Finish(int status);

// ---- lines in plain words (messages.cpp) ----------------------------------------

extern char Message[640];
extern size_t MessageLength;
// The program's own name, which begins each line in plain words.
extern char Name[64];

void SayByte(char c);
void Say(const char* text);
void SayNumber(uint64_t value);
void SayPath(const PathChar* path);
void SayError(int code);
void SayWhy(Reason why, int error);
void SayCount(uint64_t n, const char* one, const char* many);
void SaySize(uint64_t files, uint64_t folders, uint64_t bytes);
void TakeName(const PathChar* word0);
void StartWords(const char* words);
void StartLine(const char* words);
void WriteLine(bool end);
void Tell();
// What a person at a terminal is told when the status is not 0.
void Explain(int status);

// ---- the command words and --help (words.cpp) --------------------------------

extern const PathChar CURRENT_DIRECTORY[];
bool IsStandardInputWord(const PathChar* word);
bool IsWord(const PathChar* word, const char* text);
void TellUsage(bool alone);
void TellLicence();
void TellHelp();
bool IsOption(const PathChar* word);
int RefuseWord(const char* before, const PathChar* word, const char* after);
void ReadWords(int argc, PathChar** argv);
int RefuseStrayOption();
int CheckSetupWords();

}  // namespace driver

#endif
