// The extractor programs built with mksfx and embedded in it: for each
// target that could be built, one for each kind of archive (stored, and
// each codec), which carries only what its archives need.
#ifndef TINYSFX_PACK_STUBS_H
#define TINYSFX_PACK_STUBS_H

#include <cstddef>

namespace tinysfx {

struct EmbeddedStub {
    const char* target;
    const char* codec;  // "store", "zstd" or "lzma"
    const unsigned char* data;
    size_t size;
};

// Every target mksfx knows, embedded or not, is in pack/targets.h.

// The stub for `target` and `codec`, or null when this build has none.
const EmbeddedStub* FindEmbeddedStub(const char* target, const char* codec);

// Every embedded stub, up to one whose target is null.
const EmbeddedStub* EmbeddedStubs();

}  // namespace tinysfx

#endif
