// Packing: collects the inputs, then writes the stub and the archive to the
// output, whole or not at all where the output allows it.
#ifndef TINYSFX_PACK_PACK_H
#define TINYSFX_PACK_PACK_H

#include <cstddef>
#include <string>

#include "archive/envelope.h"
#include "pack/input/collect.h"
#include "pack/options.h"

namespace tinysfx {

// The extractor that goes in front of the archive; none for --archive.
struct Stub {
    const unsigned char* data = nullptr;
    size_t size = 0;
    bool windows = false;  // its unsfx follows the Windows name rule
    bool links = true;     // its unsfx makes symbolic links (a bare archive's may)
    std::string target;    // the embedded stub's target; empty for --stub FILE
    std::string kind;      // for the closing message: "linux-x86_64 self-extracting program"
    // The largest window its extractor holds for a compressed archive.
    unsigned window_log_max = COMPRESSED_WINDOW_LOG_MAX;
    // A Windows program's CheckSum field, which is set for the whole file
    // written (where the output can be gone back to); 0 for none.
    uint64_t checksum_offset = 0;
};

// Packs what `options` names behind `stub`. Returns an ExitStatus.
int Pack(const Options& options, const Stub& stub);

// The second half of Pack: writes what was collected. Each file must still
// be the one that was listed (the same file, not a link or a FIFO swapped
// in since, the same size), or the run fails naming it.
int PackCollected(const Options& options, const Stub& stub, const Collection& collection);

}  // namespace tinysfx

#endif
