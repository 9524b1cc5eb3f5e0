// The extractor's main routine.
#ifndef TINYSFX_DRIVER_DRIVER_H
#define TINYSFX_DRIVER_DRIVER_H

#include "platform/platform.h"

// The exit status for words the program cannot take (an option it does not
// know, one of its own after the destination, a word its setup command
// cannot be given exactly): nothing is read. The others are ExtractStatus
// (extract/entries.h).
static const int STATUS_USAGE = 4;

// Word 0 is the archive source (a file path, or exactly "-" for standard
// input), word 1 the destination directory (default: the archive's own
// default destination, or "."), or an option (--help, --list, --check, or
// --no-run before the destination); further words go to the archive's
// setup command, if it has one, which `environment` is passed on to.
// Returns the exit status.
int RunExtractor(int argc, PathChar** argv, char** environment);

#endif
