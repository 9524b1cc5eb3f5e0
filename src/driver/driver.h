// The extractor's main routine.
#ifndef TINYSFX_DRIVER_DRIVER_H
#define TINYSFX_DRIVER_DRIVER_H

#include "platform/platform.h"

// Word 0 is the archive source (a file path, or exactly "-" for standard
// input), word 1 the destination directory (default "."); further words are
// ignored. Returns the exit status.
int RunExtractor(int argc, PathChar** argv);

#endif
