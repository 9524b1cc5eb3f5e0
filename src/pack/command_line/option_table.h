// mksfx's options, each described once: the parser, --help and the man
// page's option list (--help-roff) all read kOptions.
#ifndef TINYSFX_PACK_COMMAND_LINE_OPTION_TABLE_H
#define TINYSFX_PACK_COMMAND_LINE_OPTION_TABLE_H

#include <cstddef>

namespace tinysfx {

enum class OptionId {
    kOutput,
    kTarget,
    kStub,
    kArchive,
    kStore,
    kLevel,
    kSmallest,
    kThreads,
    kDestination,
    kRun,
    kTemporary,
    kLicense,
    kGui,
    kTitle,
    kAdmin,
    kIcon,
    kVersionInfo,
    kDirectory,
    kExclude,
    kFollowOutsideLinks,
    kSkipUnsafeNames,
    kQuiet,
    kVerbose,
    kList,
    kVerify,
    kTargets,
    kHelp,
    kVersion,
};

// What an option goes with: packing (the default), --list and --verify, or
// nothing but itself.
enum OptionModes : unsigned { kForPacking = 1, kForListing = 2, kOnItsOwn = 4 };

struct OptionSpec {
    OptionId id;
    char short_name;    // 0: none
    const char* name;   // the long name, without "--"
    const char* value;  // what --help calls its value; null: it takes none
    const char* help;   // one paragraph, wrapped by --help
    // Its entry under OPTIONS in mksfx(1), in roff, below the tag line made
    // from the names; a line "{targets}" becomes the list of known targets,
    // ending the sentence.
    const char* manual;
    unsigned modes = kForPacking;  // OptionModes: the runs it goes with
};

// Every option, once, in the order --help shows them.
extern const OptionSpec kOptions[];
extern const size_t kOptionCount;

}  // namespace tinysfx

#endif
