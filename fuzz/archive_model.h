// The layout of a fuzz input shared by fuzz_extract and fuzz_list (so they
// share corpora), beside the model both hold the programs against
// (tests/support/extraction_model.h):
//
//   byte 0   how the stream is delivered:
//              bits 0..5  the most bytes one read hands out (0: no limit)
//              bit 6      every other read is interrupted (EINTR) first
//              bit 7      the stream ends in a read error, not a clean end
//   rest     the stream: any prefix, a signature, entries.
#ifndef TINYSFX_FUZZ_ARCHIVE_MODEL_H
#define TINYSFX_FUZZ_ARCHIVE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/extraction_model.h"

namespace fuzz_model {

using namespace extraction_model;

struct Delivery {
    size_t piece;       // SIZE_MAX: no limit
    bool interrupted;   // every other read fails with EINTR first
    bool error_at_end;  // a read past the last byte fails instead of returning 0
};

inline Delivery SplitInput(const uint8_t* data, size_t size, std::string_view* stream) {
    if (size == 0) {
        *stream = {};
        return {SIZE_MAX, false, false};
    }
    *stream = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t piece = data[0] & 0x3F;
    return {piece == 0 ? SIZE_MAX : piece, (data[0] & 0x40) != 0, (data[0] & 0x80) != 0};
}

}  // namespace fuzz_model

#endif
