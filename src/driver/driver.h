// The extractor's main routine.
#ifndef TINYSFX_DRIVER_DRIVER_H
#define TINYSFX_DRIVER_DRIVER_H

#include "platform/platform.h"

// The exit status for words the program cannot take (an option it does not
// know, one of its own after the destination, a word its setup command
// cannot be given exactly): nothing is read. The others are ExtractStatus
// (extract/entries.h).
static const int STATUS_USAGE = 4;
// The exit status of a run that the person did not go on with, nothing
// written: its licence was declined, or nobody could be asked to accept it
// (and --accept was not given), or the window was cancelled before the
// extraction began.
static const int STATUS_DECLINED = 5;

// Word 0 is the archive source (a file path, or exactly "-" for standard
// input), word 1 the destination directory (default: the archive's own
// default destination, or "."), or an option (--help, --list, --check, or
// --no-run and --accept before the destination, and where the system takes
// them the installer switches /S and /D=PATH); further words go to the
// archive's setup command, if it has one, which `environment` is passed on
// to.
// Returns the exit status.
int RunExtractor(int argc, PathChar** argv, char** environment);

#endif
