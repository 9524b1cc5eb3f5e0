// Packing: collects the inputs, then writes the stub and the archive to the
// output, whole or not at all where the output allows it.
#ifndef TINYSFX_PACK_PACK_H
#define TINYSFX_PACK_PACK_H

#include <cstddef>
#include <string>

#include "pack/options.h"

namespace tinysfx {

// The extractor that goes in front of the archive; none for --archive.
struct Stub {
    const unsigned char* data = nullptr;
    size_t size = 0;
    bool windows = false;  // its unsfx follows the Windows name rule
    std::string target;    // the embedded stub's target; empty for --stub FILE
    std::string kind;      // for the closing message: "linux-x86_64 self-extracting program"
};

// Packs what `options` names behind `stub`. Returns an ExitStatus.
int Pack(const Options& options, const Stub& stub);

}  // namespace tinysfx

#endif
