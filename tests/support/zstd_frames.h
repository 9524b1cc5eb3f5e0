// Zstandard frames for the decoder's tests, fuzzer seeds and bench: data of
// several kinds, libzstd's frames of it, and the decoder driven through its
// interface the way the extractor drives it.
#ifndef TINYSFX_TESTS_ZSTD_FRAMES_H
#define TINYSFX_TESTS_ZSTD_FRAMES_H

#include <stdint.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "zstd/zstd.h"

namespace zstd_frames {

// The data the tests compress (support/test_data.h).
using test_data::FarRepeats;
using test_data::Random;
using test_data::RandomBytes;
using test_data::Records;
using test_data::Runs;
using test_data::Text;

// ---- libzstd's frames ----

struct Params {
    int level = 3;
    int window_log = 0;  // 0: the level's own
    bool long_matching = false;
    bool checksum = false;
    bool known_size = true;
};

inline std::string Compress(const std::string& data, const Params& p) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, p.level);
    if (p.window_log) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, p.window_log);
    if (p.long_matching) ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, p.checksum);
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    size_t written;
    if (p.known_size) {
        written = ZSTD_compress2(c, &out[0], out.size(), data.data(), data.size());
    } else {
        // Fed in pieces with no size pledged, the frame does not say its size.
        ZSTD_outBuffer o = {&out[0], out.size(), 0};
        size_t piece = 100000;
        for (size_t at = 0;;) {
            size_t n = std::min(piece, data.size() - at);
            ZSTD_inBuffer i = {data.data() + at, n, 0};
            bool last = at + n == data.size();
            size_t left;
            do left = ZSTD_compressStream2(c, &o, &i, last ? ZSTD_e_end : ZSTD_e_continue);
            while (!ZSTD_isError(left) && (last ? left != 0 : i.pos < i.size));
            at += n;
            if (last || ZSTD_isError(left)) break;
        }
        written = o.pos;
    }
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(written)) return std::string();
    out.resize(written);
    return out;
}

inline std::string Skippable(const std::string& user_data, unsigned variant = 0) {
    std::string s;
    uint32_t magic = 0x184D2A50u + (variant & 15);
    uint32_t size = static_cast<uint32_t>(user_data.size());
    s.append(reinterpret_cast<const char*>(&magic), 4);
    s.append(reinterpret_cast<const char*>(&size), 4);
    return s + user_data;
}

// libzstd's streaming decoder over the whole input, refusing windows over
// 2^window_log_max like the extractor's window. `ok` when every frame ended
// and every byte was used; gives up past `limit` bytes of output.
struct Oracle {
    bool ok = false;
    std::string data;
};

inline Oracle LibzstdDecode(const std::string& input, int window_log_max, size_t limit) {
    Oracle o;
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, window_log_max);
    ZSTD_inBuffer in = {input.data(), input.size(), 0};
    std::vector<char> buffer(1 << 17);
    size_t last = 1;
    while (o.data.size() <= limit) {
        ZSTD_outBuffer out = {buffer.data(), buffer.size(), 0};
        last = ZSTD_decompressStream(d, &out, &in);
        if (ZSTD_isError(last)) break;
        o.data.append(buffer.data(), out.pos);
        if (in.pos == in.size && out.pos < out.size) {
            o.ok = last == 0;
            break;
        }
    }
    ZSTD_freeDCtx(d);
    return o;
}

// ---- the decoder through its interface ----

enum class Feed {
    kBuffer,    // as much as a caller's buffer holds at once
    kExact,     // exactly what the decoder asked for, in a buffer of that size
    kByteMore,  // one byte more each time it asks
};

struct Decoded {
    bool damaged = false;
    bool complete = false;  // every byte consumed, ending on a frame's end
    int frames = 0;
    std::string data;
    std::vector<size_t> windows;  // the window each NEED_WINDOW asked for, in turn
    std::string fault;            // a broken promise of the interface
};

// The caller's compressed-data buffer holds this much.
static const size_t CALLER_BUFFER = ZSTD_BLOCK_MAX + 64;

// Answers NEED_WINDOW with a new window of exactly the size asked for, or
// `short_by` bytes less the first time (a frame must then ask again): a
// heap block of that size, so that a write past it is a sanitizer's fault.
inline Decoded DecodeAll(const std::string& input, unsigned window_log_max, Feed feed,
                         size_t short_by = 0) {
    Decoded d;
    ZstdInit(window_log_max);
    std::unique_ptr<unsigned char[]> window;
    size_t capacity = 0;
    size_t at = 0, offered = 0;
    std::vector<unsigned char> copy;
    for (;;) {
        size_t left = input.size() - at;
        if (feed == Feed::kBuffer) offered = std::min(left, CALLER_BUFFER);
        offered = std::min(offered, left);
        const unsigned char* in = reinterpret_cast<const unsigned char*>(input.data()) + at;
        if (feed != Feed::kByteMore) {
            // A buffer of exactly the bytes offered, so that a read past
            // them is a sanitizer's fault.
            copy.assign(in, in + offered);
            in = copy.data();
        }
        size_t used = 0, need = 0;
        ZstdSpan out = {nullptr, 0};
        ZstdResult r = ZstdDecode(in, offered, &used, &need, &out);
        if (used > offered) {
            d.fault = "consumed more than offered";
            return d;
        }
        at += used;
        offered -= used;
        switch (r) {
            case ZSTD_DAMAGED:
                d.damaged = true;
                return d;
            case ZSTD_PRODUCED:
                if (out.size == 0 || out.size > ZSTD_BLOCK_MAX || out.data < window.get() ||
                    out.data + out.size > window.get() + capacity) {
                    d.fault = "output outside the window or empty";
                    return d;
                }
                d.data.append(reinterpret_cast<const char*>(out.data), out.size);
                break;
            case ZSTD_FRAME_END:
                ++d.frames;
                if (at == input.size()) {
                    d.complete = true;
                    return d;
                }
                break;
            case ZSTD_NEED_INPUT:
                if (need <= offered || need > CALLER_BUFFER) {
                    d.fault = "asked for " + std::to_string(need) + " with " +
                              std::to_string(offered) + " at hand";
                    return d;
                }
                if (at + need > input.size() && feed != Feed::kByteMore) return d;  // cut short
                if (at + offered >= input.size()) return d;
                if (feed == Feed::kExact) offered = need;
                if (feed == Feed::kByteMore) ++offered;
                break;
            case ZSTD_NEED_WINDOW: {
                if (used != 0 || need <= capacity ||
                    need > (size_t{1} << window_log_max) + ZSTD_WINDOW_SLACK) {
                    d.fault = "asked for a window of " + std::to_string(need) + " with " +
                              std::to_string(capacity) + " at hand, " + std::to_string(used) +
                              " bytes consumed";
                    return d;
                }
                const size_t short_capacity = need > short_by ? need - short_by : 0;
                const bool again = short_by != 0 && !d.windows.empty() &&
                                   d.windows.back() == need && capacity == short_capacity;
                d.windows.push_back(need);
                capacity = short_by != 0 && !again ? short_capacity : need;
                window.reset(new unsigned char[capacity]);
                ZstdSetWindow(window.get(), capacity);
                break;
            }
        }
    }
}

}  // namespace zstd_frames

#endif
