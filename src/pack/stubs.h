// The extractor programs built with mksfx and embedded in it, one per
// target that could be built.
#ifndef TINYSFX_PACK_STUBS_H
#define TINYSFX_PACK_STUBS_H

#include <cstddef>

namespace tinysfx {

struct EmbeddedStub {
    const char* target;
    const unsigned char* data;
    size_t size;
};

// Every target mksfx knows, embedded or not.
extern const char* const kKnownTargets[];
extern const size_t kKnownTargetCount;
// The same, as text for people: "linux-x86_64, linux-aarch64, ...".
extern const char kKnownTargetText[];

// The stub for `target`, or null when this build has none.
const EmbeddedStub* FindEmbeddedStub(const char* target);

}  // namespace tinysfx

#endif
