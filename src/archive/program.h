// What a program block asks of an extractor, judged one way for both
// programs: the extractor before it acts on it, mksfx --verify as it checks
// what a program will do.
#ifndef TINYSFX_ARCHIVE_PROGRAM_H
#define TINYSFX_ARCHIVE_PROGRAM_H

#include <stddef.h>

#include "archive/names.h"
#include "archive/reasons.h"
#include "archive/records.h"

// The setup command's words, taken apart once.
struct SetupWords {
    const char* words[PROGRAM_SETUP_WORDS_MAX];
    size_t count;
};

// Whether an extractor whose names are of `style` takes the default
// destination and the setup command `program` holds: REASON_NONE, or
// REASON_DESTINATION_UNSAFE for a destination of no form it expands,
// REASON_SETUP_UNSAFE for a command of more than PROGRAM_SETUP_WORDS_MAX
// words or whose file is no entry name it would make. The command's words
// go to `setup`.
Reason JudgeProgramBlock(const ProgramInfo& program, NameStyle style, SetupWords* setup);

#endif
