// mksfx's exit statuses: one convention for every mode.
#ifndef TINYSFX_PACK_STATUS_H
#define TINYSFX_PACK_STATUS_H

namespace tinysfx {

enum ExitStatus {
    kExitDone = 0,    // packed, listed or told (warnings allowed)
    kExitUsage = 1,   // wrong usage, or a stub that cannot be used: nothing written
    kExitFailed = 2,  // an input could not be packed or the output written: nothing written
    // --list
    kExitNoArchive = 1,  // no archive in the file, or it could not be read
    kExitCutShort = 2,   // the archive ends inside an entry
};

}  // namespace tinysfx

#endif
