// LZMA streams for the decoder's tests, fuzzer seeds and bench: liblzma's
// raw LZMA2 data with the stream header in front (docs/FORMAT.md, "LZMA
// streams"), chunks taken apart and put together by hand, liblzma as the
// oracle, and the decoder driven through its interface the way the
// extractor drives it.
#ifndef TINYSFX_TESTS_LZMA_STREAMS_H
#define TINYSFX_TESTS_LZMA_STREAMS_H

#include <lzma.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lzma/lzma.h"
#include "support/archive_bytes.h"
#include "support/compressed_bytes.h"
#include "support/test_data.h"

namespace lzma_streams {

using test_data::Arm64Code;
using test_data::FarRepeats;
using test_data::Random;
using test_data::RandomBytes;
using test_data::Records;
using test_data::Runs;
using test_data::Text;
using test_data::ThumbCode;
using test_data::X86Code;

// ---- liblzma's streams ----

struct Settings {
    uint32_t dictionary = 1 << 16;
    unsigned lc = 3, lp = 0, pb = 2;
    uint32_t preset = 6;
    unsigned branch = LZMA_BRANCH_NONE;
    // Bytes the encoder takes as already in the dictionary: its first chunk
    // then keeps the dictionary (control C0), for a stream put together
    // after chunks that hold them.
    std::string preset_dictionary;
};

inline lzma_vli BranchFilter(unsigned branch) {
    return branch == LZMA_BRANCH_X86     ? LZMA_FILTER_X86
           : branch == LZMA_BRANCH_ARM64 ? LZMA_FILTER_ARM64
                                         : LZMA_FILTER_ARMTHUMB;
}

// liblzma's raw LZMA2 data of `data`, after the branch filter, ending in
// its end chunk; empty when liblzma refuses the settings.
inline std::string RawLzma2(const std::string& data, const Settings& s) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, s.preset)) return std::string();
    options.dict_size = s.dictionary;
    options.lc = s.lc;
    options.lp = s.lp;
    options.pb = s.pb;
    if (!s.preset_dictionary.empty()) {
        options.preset_dict = reinterpret_cast<const uint8_t*>(s.preset_dictionary.data());
        options.preset_dict_size = static_cast<uint32_t>(s.preset_dictionary.size());
    }
    lzma_filter filters[3];
    int n = 0;
    if (s.branch != LZMA_BRANCH_NONE) filters[n++] = {BranchFilter(s.branch), nullptr};
    filters[n++] = {LZMA_FILTER_LZMA2, &options};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    std::string out(data.size() + data.size() / 8 + 4096, '\0');
    size_t written = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                               data.size(), reinterpret_cast<uint8_t*>(&out[0]), &written,
                               out.size()) != LZMA_OK)
        return std::string();
    out.resize(written);
    return out;
}

inline std::string Header(unsigned branch, uint32_t dictionary) {
    std::string h(1, static_cast<char>(branch));
    for (int i = 0; i < 4; ++i) h += static_cast<char>(dictionary >> (8 * i));
    return h;
}

inline std::string Stream(const std::string& data, const Settings& s) {
    return Header(s.branch, s.dictionary) + RawLzma2(data, s);
}

// ---- chunks by hand ----

// The chunks of raw LZMA2 data, each whole with its header, up to (not
// with) the end chunk.
inline std::vector<std::string> Chunks(const std::string& raw) {
    std::vector<std::string> chunks;
    size_t at = 0;
    while (at < raw.size() && raw[at] != 0) {
        const unsigned control = static_cast<unsigned char>(raw[at]);
        auto big16 = [&](size_t i) {
            return static_cast<size_t>(static_cast<unsigned char>(raw[i]) << 8 |
                                       static_cast<unsigned char>(raw[i + 1]));
        };
        size_t size =
            control < 0x80 ? 3 + big16(at + 1) + 1 : (control >= 0xC0 ? 6 : 5) + big16(at + 3) + 1;
        chunks.push_back(raw.substr(at, size));
        at += size;
    }
    return chunks;
}

inline std::string Big16(size_t value) {
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A chunk of stored bytes (1 to 65536), after a dictionary reset or not.
inline std::string StoredChunk(const std::string& data, bool reset) {
    return std::string(1, reset ? '\x01' : '\x02') + Big16(data.size() - 1) + data;
}

// An LZMA chunk's header: its control (0x80, 0xA0, 0xC0 or 0xE0; the top of
// the size is added), sizes and, from 0xC0 on, the properties byte.
inline std::string LzmaChunkHeader(unsigned control, size_t unpacked, size_t packed,
                                   unsigned properties = 0x5D) {
    std::string h(1, static_cast<char>(control | ((unpacked - 1) >> 16)));
    h += Big16(unpacked - 1) + Big16(packed - 1);
    if (control >= 0xC0) h += static_cast<char>(properties);
    return h;
}

// ---- liblzma as the oracle ----

struct Oracle {
    bool ok = false;       // every stream ended, every byte used
    bool refused = false;  // a header or liblzma said the data is wrong
    // A header's dictionary is no multiple of 16: liblzma rounds it up, and
    // takes distances the format does not.
    bool unaligned = false;
    std::string data;
};

// Decodes the streams of `input` as the format says, each stream's chunks
// by liblzma's raw decoder with the header's filter and dictionary (headers
// with a dictionary over 2^dictionary_log_max refused). Gives up past
// `limit` bytes of output.
inline Oracle LiblzmaDecode(const std::string& input, unsigned dictionary_log_max = 27,
                            size_t limit = size_t{1} << 28) {
    Oracle o;
    size_t at = 0;
    std::vector<uint8_t> buffer(1 << 17);
    while (at < input.size()) {
        if (input.size() - at < LZMA_HEADER_SIZE) return o;
        const unsigned branch = static_cast<unsigned char>(input[at]);
        uint32_t dictionary = 0;
        for (int i = 0; i < 4; ++i)
            dictionary |= static_cast<uint32_t>(static_cast<unsigned char>(input[at + 1 + i]))
                          << (8 * i);
        if (branch > LZMA_BRANCH_LAST || dictionary < LZMA_DICTIONARY_MIN ||
            (dictionary_log_max < 32 && dictionary > (uint64_t{1} << dictionary_log_max))) {
            o.refused = true;
            return o;
        }
        o.unaligned = o.unaligned || dictionary % 16 != 0;
        at += LZMA_HEADER_SIZE;
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 0);
        options.dict_size = dictionary;
        lzma_filter filters[3];
        int n = 0;
        if (branch != LZMA_BRANCH_NONE) filters[n++] = {BranchFilter(branch), nullptr};
        filters[n++] = {LZMA_FILTER_LZMA2, &options};
        filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&s, filters) != LZMA_OK) {
            o.refused = true;
            return o;
        }
        s.next_in = reinterpret_cast<const uint8_t*>(input.data()) + at;
        s.avail_in = input.size() - at;
        lzma_ret r;
        do {
            s.next_out = buffer.data();
            s.avail_out = buffer.size();
            r = lzma_code(&s, LZMA_FINISH);
            // A call that fails may hand out bytes its branch filter has
            // not converted yet: those are not the data.
            if (r == LZMA_OK || r == LZMA_STREAM_END)
                o.data.append(reinterpret_cast<const char*>(buffer.data()),
                              buffer.size() - s.avail_out);
        } while (r == LZMA_OK && s.avail_out == 0 && o.data.size() <= limit);
        at = input.size() - s.avail_in;
        lzma_end(&s);
        if (r != LZMA_STREAM_END) {
            // Out of input (or of patience) is no verdict; anything else is.
            o.refused = r != LZMA_OK && r != LZMA_BUF_ERROR;
            return o;
        }
    }
    o.ok = at != 0;
    return o;
}

// ---- the decoder through its interface ----

// How the caller hands over input when the decoder asks for more.
enum Feed : size_t {
    kExact = 0,                 // exactly what it asked for, in a buffer of that size
    kCaller = size_t{1} << 20,  // what the extractor's 1 MiB buffer holds
    kWhole = ~size_t{0},        // everything, at once
    // any other value: that many bytes more each time, whatever it asked
};

struct Decoded {
    bool damaged = false;
    bool complete = false;        // every byte consumed, ending on a stream's end
    bool asked_past_end = false;  // cut short, asking for more than the input holds
    int streams = 0;
    int windows = 0;         // windows it asked for
    size_t window_size = 0;  // the last one
    std::string data;
    std::string fault;  // a broken promise of the interface
};

// Decodes `input`, mapping each window it asks for exactly (as the
// extractor does), or with `spare` bytes more; stops once more than `limit`
// bytes came out.
inline Decoded DecodeAll(const std::string& input, size_t feed = kWhole,
                         unsigned dictionary_log_max = 27, size_t spare = 0,
                         size_t limit = ~size_t{0}) {
    Decoded d;
    LzmaInit(dictionary_log_max);
    std::unique_ptr<unsigned char[]> window;
    size_t at = 0, offered = 0;
    std::vector<unsigned char> copy;
    const bool copied = feed == kExact || feed == kCaller || feed == kWhole;
    for (;;) {
        const size_t left = input.size() - at;
        if (feed == kCaller || feed == kWhole) offered = std::min(left, feed);
        offered = std::min(offered, left);
        const unsigned char* in = reinterpret_cast<const unsigned char*>(input.data()) + at;
        if (copied) {
            // A buffer of exactly the bytes offered, so that a read past
            // them is a sanitizer's fault.
            copy.assign(in, in + offered);
            in = copy.data();
        }
        size_t used = 0, need = 0;
        LzmaSpan out = {nullptr, 0};
        const LzmaResult r = LzmaDecode(in, offered, &used, &need, &out);
        if (used > offered) {
            d.fault = "consumed more than offered";
            return d;
        }
        at += used;
        offered -= used;
        switch (r) {
            case LZMA_DAMAGED:
                d.damaged = true;
                return d;
            case LZMA_PRODUCED:
                if (out.size == 0 || out.data < window.get() ||
                    out.data + out.size > window.get() + d.window_size) {
                    d.fault = "output outside the window or empty";
                    return d;
                }
                d.data.append(reinterpret_cast<const char*>(out.data), out.size);
                if (d.data.size() > limit) return d;
                break;
            case LZMA_FRAME_END:
                ++d.streams;
                if (at == input.size()) {
                    d.complete = true;
                    return d;
                }
                break;
            case LZMA_NEED_WINDOW:
                if (need > (size_t{1} << dictionary_log_max) + LZMA_WINDOW_SLACK ||
                    need < LZMA_DICTIONARY_MIN + LZMA_WINDOW_SLACK || d.windows > 100) {
                    d.fault = "asked for a window of " + std::to_string(need);
                    return d;
                }
                ++d.windows;
                d.window_size = need + spare;
                window.reset(new unsigned char[d.window_size]);
                LzmaSetWindow(window.get(), d.window_size);
                break;
            case LZMA_NEED_INPUT:
                if (need <= offered || need > LZMA_UNIT_MAX) {
                    d.fault = "asked for " + std::to_string(need) + " with " +
                              std::to_string(offered) + " at hand";
                    return d;
                }
                d.asked_past_end = at + need > input.size();
                if (at + offered >= input.size()) return d;  // cut short
                if (feed == kExact) {
                    if (d.asked_past_end) return d;
                    offered = need;
                } else if (feed != kCaller && feed != kWhole) {
                    offered += feed;
                }
                break;
        }
    }
}

// ---- archives ----

// A part of an archive's bytes in a stream of its own, through a branch
// filter: `bytes` of them, or for the last part all that are left.
struct Part {
    size_t bytes;
    unsigned branch;
};

// An enveloped archive (archive_bytes::Enveloped) compressed as --smallest
// packs one: the bytes after its signature as one LZMA stream for each of
// `parts`, in the container (docs/FORMAT.md, "LZMA payload"). What stands
// before the preamble, and a program block, stay where they are.
inline std::string LzmaArchive(const std::string& enveloped, const std::vector<Part>& parts) {
    unsigned flags = 0;
    size_t at = enveloped.find(archive_bytes::Preamble() + archive_bytes::Signature());
    if (at == std::string::npos) {
        flags = 2;
        at = enveloped.find(archive_bytes::Preamble(flags));
    }
    const size_t block = at + archive_bytes::Preamble().size();
    const size_t signature = enveloped.find(archive_bytes::Signature(), block);
    const std::string body = enveloped.substr(signature + 4);
    std::string payload;
    size_t from = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t n = i + 1 == parts.size() ? body.size() - from : parts[i].bytes;
        Settings s;
        s.branch = parts[i].branch;
        s.dictionary = 1 << 16;
        payload += Stream(body.substr(from, n), s);
        from += n;
    }
    return enveloped.substr(0, at) + archive_bytes::Preamble(1 | 4 | flags) +
           enveloped.substr(block, signature - block) + compressed_bytes::CompressedSignature() +
           compressed_bytes::Container(payload);
}

}  // namespace lzma_streams

#endif
