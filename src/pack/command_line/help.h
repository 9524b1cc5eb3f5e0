// What mksfx says of its command line: the usage, --help, the man page's
// option list, and a usage error.
#ifndef TINYSFX_PACK_COMMAND_LINE_HELP_H
#define TINYSFX_PACK_COMMAND_LINE_HELP_H

#include <string>

namespace tinysfx {

// The usage lines, which --help and every usage error begin with.
extern const char kUsage[];

// Prints `message` and the usage to standard error; returns the status of
// wrong usage.
int UsageError(const std::string& message);

// The option list of --help: names in one column, help text wrapped beside
// them.
void PrintHelp();

// The option list of mksfx(1), for the build to put under OPTIONS (see
// cmake/man_page.cmake): one .TP entry for each option of kOptions, its
// tag line made from its names, and the known targets where the text asks.
void PrintRoffOptions();

}  // namespace tinysfx

#endif
