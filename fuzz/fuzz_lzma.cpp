// libFuzzer target: the extractor's LZMA decoder against liblzma.
//
// Byte 0 says how the rest reaches the decoder: bits 0..5 how many bytes
// more the caller brings each time it is asked (0: exactly what was asked
// for, in a buffer of that size); the rest is the streams (docs/FORMAT.md,
// "LZMA streams"), each of whose chunks liblzma's raw LZMA2 decoder reads
// with the filter and dictionary its header names. The decoder must never
// read or write out of bounds nor hang; what it gives out must be liblzma's
// bytes; what it decodes whole liblzma decodes alike; what liblzma decodes
// whole it decodes too, but for a distance past a dictionary size that is
// no multiple of 16 (liblzma rounds the dictionary up); and where liblzma
// refuses the data, it does too, unless a changed size made it wait for a
// chunk longer than the input. Built and run by scripts/fuzz.sh.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "lzma/lzma.h"
#include "support/lzma_streams.h"

namespace {

// Dictionaries over 1 MiB are refused, which keeps the windows small.
const unsigned kDictionaryLogMax = 20;
// Streams that decode to more than this are cut short by both decoders.
const size_t kOutputLimit = 8 << 20;

[[noreturn]] void Fault(const char* what) {
    fprintf(stderr, "fuzz_lzma: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = data[0] & 63;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (unsigned long& count : LzmaEvents) count = 0;
    const lzma_streams::Decoded ours = lzma_streams::DecodeAll(
        input, piece == 0 ? lzma_streams::kExact : piece, kDictionaryLogMax, 0, kOutputLimit);
    if (!ours.fault.empty()) Fault(ours.fault.c_str());
    const lzma_streams::Oracle theirs =
        lzma_streams::LiblzmaDecode(input, kDictionaryLogMax, kOutputLimit);
    // Whatever came out so far agrees.
    const size_t common = std::min(ours.data.size(), theirs.data.size());
    if (ours.data.compare(0, common, theirs.data, 0, common) != 0) Fault("bytes differ");
    if (ours.data.size() > kOutputLimit || theirs.data.size() > kOutputLimit) return 0;
    if (ours.complete && !(theirs.ok && ours.data == theirs.data))
        Fault("decoded streams liblzma does not");
    const bool excused = theirs.unaligned && LzmaEvents[LZMA_EV_FAR_DISTANCE] != 0;
    if (theirs.ok && !ours.complete && !excused) Fault("refused streams liblzma decodes");
    if (theirs.refused && !ours.damaged && !ours.asked_past_end)
        Fault("took streams liblzma refuses");
    if (ours.damaged && theirs.ok && !excused) Fault("damaged where liblzma is not");
    return 0;
}
