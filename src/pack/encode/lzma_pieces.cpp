#include "pack/encode/lzma_pieces.h"

#include <lzma.h>

#include <algorithm>

#include "lzma/lzma.h"

namespace tinysfx {
namespace {

inline uint32_t Little32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void PutLittle32(unsigned char* p, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline bool IsFarByte(unsigned b) { return b == 0x00 || b == 0xFF; }

// liblzma takes input in slices this large between looks at the cancel flag
// and the progress count.
const size_t kSlice = 1 << 20;

}  // namespace

// x86, the decoder's steps (src/lzma/filters.cpp) the other way: a CALL or
// JMP whose displacement's top byte is 00 or FF gets the absolute target,
// unless the E8/E9 bytes left alone just before it say the decoder would
// not take it for one; the same history decides, kept the same way.
size_t FilterX86(unsigned char* data, size_t size, uint32_t at, uint32_t* last_at,
                 unsigned* history_bits) {
    if (size < 5) return 0;
    uint32_t last = *last_at;
    unsigned history = *history_bits;
    size_t i = 0;
    while (i <= size - 5) {
        if ((data[i] & 0xFE) != 0xE8) {
            ++i;
            continue;
        }
        const uint32_t here = at + static_cast<uint32_t>(i);
        const uint32_t gap = here - last;
        last = here;
        history = gap > 3 ? 0 : (history & (0x0Fu >> gap) * 0x11) << gap;
        const unsigned seen = history & 0x0E;
        const unsigned top = data[i + 4];
        if (!IsFarByte(top) || (history & 0xE0) != 0 || (seen & (seen - 1)) != 0) {
            history |= IsFarByte(top) ? 0x11 : 0x01;
            ++i;
            continue;
        }
        uint32_t value = Little32(data + i + 1);
        uint32_t target = value + (here + 5);
        if (seen != 0) {
            const unsigned back = static_cast<unsigned>(__builtin_ctz(seen));  // 1 to 3
            while (IsFarByte((target >> (24 - 8 * back)) & 0xFF)) {
                value = target ^ ((1u << (32 - 8 * back)) - 1);
                target = value + (here + 5);
            }
        }
        PutLittle32(data + i + 1, (target & 0x01FFFFFF) | (0u - (target & 0x01000000)));
        i += 5;
        history = 0;
    }
    *last_at = last;
    *history_bits = history;
    return i;
}

// ARM64: BL's word offset and ADRP's page offset (within +/-512 MiB) made
// absolute, by adding the word's position in words or in 4 KiB pages.
size_t FilterArm64(unsigned char* data, size_t size, uint32_t at) {
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t word = Little32(data + i);
        const uint32_t here = at + static_cast<uint32_t>(i);
        if ((word >> 26) == 0x25) {
            word = 0x94000000u | ((word + (here >> 2)) & 0x03FFFFFFu);
        } else if ((word & 0x9F000000u) == 0x90000000u) {
            uint32_t page = ((word >> 29) & 3) | ((word >> 3) & 0x001FFFFCu);
            if (((page + 0x00020000u) & 0x001C0000u) != 0) continue;
            page += here >> 12;
            word = (word & 0x9000001Fu) | (page & 3) << 29 | (page & 0x0003FFFCu) << 3 |
                   ((0u - (page & 0x00020000u)) & 0x00E00000u);
        } else {
            continue;
        }
        PutLittle32(data + i, word);
    }
    return i;
}

// ARM-Thumb, in 2-byte steps: a BL pair (halfwords 11110 and 11111, each
// with 11 bits of a 22-bit offset in halfwords, counted from the pair's
// position plus 4) gets that position in halfwords added, and the filter
// goes on after the pair; any other halfword stays.
size_t FilterArmThumb(unsigned char* data, size_t size, uint32_t at) {
    size_t i = 0;
    for (; i + 4 <= size; i += 2) {
        if ((data[i + 1] & 0xF8) != 0xF0 || (data[i + 3] & 0xF8) != 0xF8) continue;
        const uint32_t here = at + static_cast<uint32_t>(i);
        uint32_t offset = static_cast<uint32_t>(data[i + 1] & 7) << 19 |
                          static_cast<uint32_t>(data[i]) << 11 |
                          static_cast<uint32_t>(data[i + 3] & 7) << 8 | data[i + 2];
        offset += (here + 4) >> 1;
        data[i + 1] = static_cast<unsigned char>(0xF0 | ((offset >> 19) & 7));
        data[i] = static_cast<unsigned char>(offset >> 11);
        data[i + 3] = static_cast<unsigned char>(0xF8 | ((offset >> 8) & 7));
        data[i + 2] = static_cast<unsigned char>(offset);
        i += 2;
    }
    return i;
}

void BranchEncoder::Write(const unsigned char* data, size_t size, std::vector<unsigned char>* out) {
    if (size == 0) return;
    // What was held back, then the new bytes, filtered where they stand in
    // `out`; what is not final yet is held back again.
    const size_t start = out->size();
    out->insert(out->end(), held_.begin(), held_.end());
    out->insert(out->end(), data, data + size);
    unsigned char* p = out->data() + start;
    const size_t n = out->size() - start;
    const size_t done = branch_ == LZMA_BRANCH_X86     ? FilterX86(p, n, at_, &last_, &history_)
                        : branch_ == LZMA_BRANCH_ARM64 ? FilterArm64(p, n, at_)
                                                       : FilterArmThumb(p, n, at_);
    held_.assign(p + done, p + n);
    out->resize(start + done);
    at_ += static_cast<uint32_t>(done);
}

void BranchEncoder::Finish(std::vector<unsigned char>* out) {
    out->insert(out->end(), held_.begin(), held_.end());
    at_ += static_cast<uint32_t>(held_.size());
    held_.clear();
}

bool StrongestLzmaSettings(uint32_t dictionary, unsigned properties, void* settings) {
    lzma_options_lzma* options = static_cast<lzma_options_lzma*>(settings);
    if (lzma_lzma_preset(options, 9 | LZMA_PRESET_EXTREME)) return false;
    options->dict_size = dictionary;
    options->lc = properties % 9;
    options->lp = properties / 9 % 5;
    options->pb = properties / 45;
    return true;
}

uint64_t LzmaPieceMemory(uint32_t dictionary) {
    lzma_options_lzma options;
    if (!StrongestLzmaSettings(std::max(dictionary, LZMA_DICTIONARY_MIN), 0, &options)) return 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t memory = lzma_raw_encoder_memusage(filters);
    return memory == UINT64_MAX ? 0 : memory;
}

namespace {

// The encoder of one piece: liblzma's raw LZMA2 encoder, its output
// gathered in the piece.
class PieceEncoder {
  public:
    explicit PieceEncoder(LzmaPiece* piece) : piece_(piece) {}
    ~PieceEncoder() { lzma_end(&stream_); }
    PieceEncoder(const PieceEncoder&) = delete;
    PieceEncoder& operator=(const PieceEncoder&) = delete;

    bool Start() {
        lzma_options_lzma options;
        if (!StrongestLzmaSettings(piece_->dictionary, piece_->properties[0].second, &options))
            return Fail("liblzma has no such preset");
        if (piece_->primed != 0) {
            options.preset_dict = piece_->input.data();
            options.preset_dict_size = static_cast<uint32_t>(piece_->primed);
        }
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        return Check(lzma_raw_encoder(&stream_, filters));
    }

    // The next `size` bytes of the piece, or (LZMA_SYNC_FLUSH) the end of
    // the chunk being made, or (LZMA_FINISH) the end of the stream.
    bool Code(const unsigned char* data, size_t size, lzma_action action) {
        stream_.next_in = data;
        stream_.avail_in = size;
        std::vector<unsigned char>& out = piece_->output;
        for (;;) {
            if (out.size() - used_ < 4096) out.resize(std::max<size_t>(out.size() * 2, 1 << 16));
            stream_.next_out = out.data() + used_;
            stream_.avail_out = out.size() - used_;
            const lzma_ret r = lzma_code(&stream_, action);
            used_ = out.size() - stream_.avail_out;
            if (r != LZMA_OK && r != LZMA_STREAM_END) return Check(r);
            if (action == LZMA_RUN ? stream_.avail_in == 0 : r == LZMA_STREAM_END) return true;
        }
    }

    // New properties from here on: the chunk ends, the next one sets them.
    bool Change(unsigned properties) {
        lzma_options_lzma options;
        if (!Code(nullptr, 0, LZMA_SYNC_FLUSH)) return false;
        if (!StrongestLzmaSettings(piece_->dictionary, properties, &options))
            return Fail("liblzma has no such preset");
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_filters_update(&stream_, filters) != LZMA_OK)
            return Fail("liblzma cannot change the properties");
        return true;
    }

    void Done() { piece_->output.resize(used_); }

  private:
    bool Check(lzma_ret r) {
        if (r == LZMA_OK || r == LZMA_STREAM_END) return true;
        return Fail(r == LZMA_MEM_ERROR ? "out of memory" : "liblzma failed");
    }
    bool Fail(const char* why) {
        piece_->error = std::string("cannot compress: ") + why;
        return false;
    }

    LzmaPiece* piece_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    size_t used_ = 0;
};

}  // namespace

bool EncodeLzmaPiece(LzmaPiece* piece) {
    PieceEncoder encoder(piece);
    if (piece->properties.empty()) piece->properties.push_back({0, 0});
    if (!encoder.Start()) return false;
    const unsigned char* bytes = piece->input.data() + piece->primed;
    const uint64_t size = piece->input.size() - piece->primed;
    uint64_t at = 0;
    for (size_t change = 0; change < piece->properties.size(); ++change) {
        if (change > 0 && !encoder.Change(piece->properties[change].second)) return false;
        const uint64_t end = change + 1 < piece->properties.size()
                                 ? std::min(size, piece->properties[change + 1].first)
                                 : size;
        while (at < end) {
            if (piece->cancel && piece->cancel->load(std::memory_order_relaxed)) {
                piece->error = "cancelled";
                return false;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kSlice, end - at));
            if (!encoder.Code(bytes + at, n, LZMA_RUN)) return false;
            at += n;
            piece->taken.store(at, std::memory_order_relaxed);
        }
    }
    if (!encoder.Code(nullptr, 0, LZMA_FINISH)) return false;
    encoder.Done();
    // The end chunk goes only after the stream's last piece.
    std::vector<unsigned char>& out = piece->output;
    if (!piece->ends_stream && !out.empty() && out.back() == 0) out.pop_back();
    // The input is no longer needed; the output waits for its turn.
    std::vector<unsigned char>().swap(piece->input);
    return true;
}

}  // namespace tinysfx
