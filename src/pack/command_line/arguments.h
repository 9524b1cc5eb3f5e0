// Reading mksfx's command line into its Options.
#ifndef TINYSFX_PACK_COMMAND_LINE_ARGUMENTS_H
#define TINYSFX_PACK_COMMAND_LINE_ARGUMENTS_H

#include "pack/options.h"

namespace tinysfx {

// Parses the command line; returns -1 to go on, or an exit status.
int ParseArguments(int argc, char** argv, Options* options);

}  // namespace tinysfx

#endif
