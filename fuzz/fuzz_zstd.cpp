// libFuzzer target: the extractor's Zstandard decoder against libzstd.
//
// Byte 0 says how the rest reaches the decoder: bits 0..5 how many bytes
// more the caller brings each time it is asked (0: exactly what was asked
// for); bit 6, that each window a frame asks for is first given one byte
// short (the frame must ask again, and never write into it); the rest is the
// compressed stream. Each window is a heap block of just the size given. The decoder must never
// read or write out of bounds nor hang; what it gives out must be libzstd's bytes; a stream it
// decodes whole libzstd decodes alike; and a stream libzstd decodes whole it decodes too, unless it
// refused a frame for a reason allowed to it (a dictionary, a window over its cap, an offset past
// the frame's window, a frame of an older format, a reserved bit set, a sequence stream read past
// its start, a compressed block of no bytes, a block larger than its frame's window). Built and run
// by scripts/fuzz.sh.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/zstd_frames.h"
#include "zstd/zstd.h"

namespace {

const unsigned kWindowLog = 20;
// Streams that decode to more than this are cut short by both decoders.
const size_t kOutputLimit = 8 << 20;

[[noreturn]] void Fault(const char* what) {
    fprintf(stderr, "fuzz_zstd: %s\n", what);
    abort();
}

struct Run {
    bool complete = false;
    bool damaged = false;
    std::string data;
};

Run Decode(const unsigned char* stream, size_t size, size_t piece, bool short_windows) {
    Run run;
    ZstdInit(kWindowLog);
    std::unique_ptr<unsigned char[]> window;
    size_t capacity = 0;
    size_t at = 0, offered = 0;
    std::vector<unsigned char> buffer;
    for (int calls = 0;; ++calls) {
        if (calls > 10000000) Fault("no end in sight");
        offered = std::min(offered, size - at);
        buffer.assign(stream + at, stream + at + offered);
        size_t used = ~size_t{0}, need = ~size_t{0};
        ZstdSpan out = {nullptr, ~size_t{0}};
        ZstdResult r = ZstdDecode(buffer.data(), offered, &used, &need, &out);
        if (used > offered) Fault("consumed more than offered");
        at += used;
        offered -= used;
        if (r == ZSTD_DAMAGED) {
            run.damaged = true;
            return run;
        }
        if (r == ZSTD_PRODUCED) {
            if (out.size == 0 || out.size > ZSTD_BLOCK_MAX || out.data < window.get() ||
                out.data + out.size > window.get() + capacity)
                Fault("output span out of place");
            run.data.append(reinterpret_cast<const char*>(out.data), out.size);
            if (run.data.size() > kOutputLimit) return run;
        } else if (r == ZSTD_FRAME_END) {
            if (at == size) {
                run.complete = true;
                return run;
            }
        } else if (r == ZSTD_NEED_INPUT) {
            if (need <= offered || need > zstd_frames::CALLER_BUFFER) Fault("bad request");
            if (at + need > size) return run;
            offered = piece ? offered + piece : need;
        } else if (r == ZSTD_NEED_WINDOW) {
            if (used != 0 || need <= capacity ||
                need > (size_t{1} << kWindowLog) + ZSTD_WINDOW_SLACK)
                Fault("bad window request");
            // One byte short, unless this is the second time it asks.
            capacity = short_windows && capacity != need - 1 ? need - 1 : need;
            window.reset(new unsigned char[capacity]);
            ZstdSetWindow(window.get(), capacity);
        } else {
            Fault("unknown result");
        }
    }
}

bool Excused() {
    return ZstdEvents[ZSTD_EV_REFUSED_DICTIONARY] || ZstdEvents[ZSTD_EV_REFUSED_WINDOW] ||
           ZstdEvents[ZSTD_EV_REFUSED_FAR_OFFSET] || ZstdEvents[ZSTD_EV_REFUSED_MAGIC] ||
           ZstdEvents[ZSTD_EV_REFUSED_RESERVED] || ZstdEvents[ZSTD_EV_REFUSED_OVERREAD] ||
           ZstdEvents[ZSTD_EV_REFUSED_EMPTY_BLOCK] || ZstdEvents[ZSTD_EV_REFUSED_BLOCK_SIZE];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = data[0] & 63;
    bool short_windows = data[0] & 64;
    const unsigned char* stream = data + 1;
    --size;
    for (unsigned long& count : ZstdEvents) count = 0;
    Run ours = Decode(stream, size, piece, short_windows);
    zstd_frames::Oracle theirs = zstd_frames::LibzstdDecode(
        std::string(reinterpret_cast<const char*>(stream), size), kWindowLog, kOutputLimit);
    // Whatever came out so far agrees.
    size_t common = std::min(ours.data.size(), theirs.data.size());
    if (ours.data.compare(0, common, theirs.data, 0, common) != 0) Fault("bytes differ");
    if (ours.data.size() > kOutputLimit || theirs.data.size() > kOutputLimit) return 0;
    if (ours.complete && !(theirs.ok && ours.data == theirs.data))
        Fault("decoded a stream libzstd does not");
    if (theirs.ok && !ours.complete && !Excused()) Fault("refused a stream libzstd decodes");
    return 0;
}
