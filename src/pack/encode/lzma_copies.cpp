#include "pack/encode/lzma_copies.h"

#include <algorithm>
#include <cstring>

#include "archive/envelope.h"
#include "lzma/lzma.h"

namespace tinysfx {
namespace {

// LZMA2's limits: a stored chunk holds up to 64 KiB, an LZMA chunk decodes
// to up to 2 MiB; a match is 2 to 273 bytes long.
const size_t kStoredMax = 65536;
const uint64_t kChunkMax = uint64_t{1} << 21;
const unsigned kMatchMax = 273;
// Bytes not yet written that stay stored bytes while a match may still
// grow back into them.
const size_t kGrowBack = 4096;
// The rolling hash covers the last 64 bytes (a bit per byte shifts out);
// positions whose hash has its top 6 bits clear are remembered, about one
// in 64.
const unsigned kHashBytes = 64;
const unsigned kPickBits = 6;

// A random number for each byte value, the same on every run.
struct Gear {
    uint64_t value[256];
    Gear() {
        uint64_t state = 0x7473667820636f70ull;
        for (uint64_t& v : value) {
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            v = z ^ (z >> 31);
        }
    }
};
const Gear kGear;

// LZMA's symbols for a chunk of matches (lc, lp and pb all 0: one position
// state), range-coded as the LZMA SDK's description has it: adaptive 11-bit
// probabilities, each chunk starting with all of them at one half, and the
// state machine at its start.
class MatchCoder {
  public:
    explicit MatchCoder(std::vector<unsigned char>* out) : out_(out) {
        std::fill(probs_, probs_ + kCount, uint16_t{1024});
    }

    // A match of `length` (2 to 273) at `distance` (1 or more), new or the
    // last one again.
    void Match(unsigned length, uint32_t distance) {
        Bit(kIsMatch + state_, 1);
        if (distance == last_) {
            Bit(kIsRep + state_, 1);
            Bit(kIsRep0 + state_, 0);
            Bit(kIsRep0Long + state_, 1);
            Len(kRepLength, length);
            state_ = state_ < 7 ? 8 : 11;
            return;
        }
        Bit(kIsRep + state_, 0);
        Len(kMatchLength, length);
        const uint32_t d = distance - 1;
        unsigned slot = d;
        if (d >= 4) {
            const unsigned top = 31 - static_cast<unsigned>(__builtin_clz(d));
            slot = top << 1 | ((d >> (top - 1)) & 1);
        }
        Tree(kSlot + 64 * std::min(length - 2, 3u), 6, slot);
        if (slot >= 4) {
            const unsigned footer = (slot >> 1) - 1;
            const uint32_t reduced = d - ((2 | (slot & 1)) << footer);
            if (slot < 14) {
                ReverseTree(kSlotLow + 32 * slot, footer, reduced);
            } else {
                Direct(reduced >> 4, footer - 4);
                ReverseTree(kAlign, 4, reduced & 15);
            }
        }
        last_ = distance;
        state_ = state_ < 7 ? 7 : 10;
    }

    void Flush() {
        for (int i = 0; i < 5; ++i) ShiftLow();
    }

  private:
    // Where each context's probabilities are: is_match, is_rep, is_rep0 and
    // is_rep0_long by state; the distance slot's tree by length (2, 3, 4,
    // 5 and more); the reverse trees of slots 4 to 13; the 4 align bits;
    // the two length coders (choice, choice 2, 8 short, 8 middle, 256 long).
    enum : unsigned {
        kIsMatch = 0,
        kIsRep = kIsMatch + 12,
        kIsRep0 = kIsRep + 12,
        kIsRep0Long = kIsRep0 + 12,
        kSlot = kIsRep0Long + 12,
        kSlotLow = kSlot + 4 * 64,
        kAlign = kSlotLow + 14 * 32,
        kMatchLength = kAlign + 16,
        kRepLength = kMatchLength + 2 + 8 + 8 + 256,
        kCount = kRepLength + 2 + 8 + 8 + 256,
    };

    void ShiftLow() {
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const unsigned char carry = static_cast<unsigned char>(low_ >> 32);
            unsigned char byte = cache_;
            do {
                out_->push_back(static_cast<unsigned char>(byte + carry));
                byte = 0xFF;
            } while (--cache_size_ != 0);
            cache_ = static_cast<unsigned char>(low_ >> 24);
        }
        ++cache_size_;
        low_ = (low_ & 0x00FFFFFF) << 8;
    }
    void Normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    void Bit(unsigned at, unsigned bit) {
        uint16_t& p = probs_[at];
        const uint32_t bound = (range_ >> 11) * p;
        if (bit == 0) {
            range_ = bound;
            p = static_cast<uint16_t>(p + ((2048 - p) >> 5));
        } else {
            low_ += bound;
            range_ -= bound;
            p = static_cast<uint16_t>(p - (p >> 5));
        }
        Normalize();
    }
    void Direct(uint32_t value, unsigned bits) {
        while (bits-- > 0) {
            range_ >>= 1;
            if ((value >> bits) & 1) low_ += range_;
            Normalize();
        }
    }
    // Bit trees from the top bit down, and (reverse) from the bottom bit up;
    // their nodes from 1.
    void Tree(unsigned at, unsigned bits, unsigned value) {
        unsigned node = 1;
        while (bits-- > 0) {
            const unsigned bit = (value >> bits) & 1;
            Bit(at + node, bit);
            node = node << 1 | bit;
        }
    }
    void ReverseTree(unsigned at, unsigned bits, uint32_t value) {
        unsigned node = 1;
        for (unsigned i = 0; i < bits; ++i, value >>= 1) {
            const unsigned bit = value & 1;
            Bit(at + node, bit);
            node = node << 1 | bit;
        }
    }
    void Len(unsigned at, unsigned length) {
        const unsigned v = length - 2;
        if (v < 8) {
            Bit(at, 0);
            Tree(at + 2, 3, v);
        } else if (v < 16) {
            Bit(at, 1);
            Bit(at + 1, 0);
            Tree(at + 10, 3, v - 8);
        } else {
            Bit(at, 1);
            Bit(at + 1, 1);
            Tree(at + 18, 8, v - 16);
        }
    }

    std::vector<unsigned char>* out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    unsigned char cache_ = 0;
    uint64_t cache_size_ = 1;
    unsigned state_ = 0;
    uint32_t last_ = 0;  // the last distance; 0: none yet
    uint16_t probs_[kCount];
};

}  // namespace

LzmaCopiesEncoder::LzmaCopiesEncoder(uint32_t dictionary, std::vector<unsigned char>* out)
    : dictionary_(std::max(dictionary, LZMA_DICTIONARY_MIN)), out_(out) {
    unsigned char header[LZMA_HEADER_SIZE] = {LZMA_BRANCH_NONE};
    EncodeLe(dictionary_, header + 1, 4);
    out_->insert(out_->end(), header, header + sizeof header);
    // Twice as many places as positions the dictionary's worth of bytes
    // picks, within 4 Ki and 4 Mi.
    size_t places = 4096;
    while (places < (size_t{1} << 22) && places < (dictionary_ >> (kPickBits - 1))) places <<= 1;
    seen_.assign(places, 0);
}

void LzmaCopiesEncoder::Write(const unsigned char* data, size_t size, bool find_copies) {
    if (size == 0) return;
    if (!find_copies) {
        // Stored in whole chunks as they come (however they come), and
        // forgotten: nothing after them repeats them, or nothing is looked
        // for. What is pending makes up a chunk first; whole chunks then go
        // straight from `data`; the rest waits for more.
        EndMatch(position());
        hash_ = 0;
        hashed_ = 0;
        StoreUpTo(position(), false);
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(written_ - base_));
        base_ = written_;
        size_t at = 0;
        if (!kept_.empty()) {
            at = std::min(size, kStoredMax - kept_.size());
            kept_.insert(kept_.end(), data, data + at);
            StoreUpTo(position(), false);
        }
        if (written_ == position()) {
            const size_t whole = (size - at) - (size - at) % kStoredMax;
            Store(data + at, whole);
            at += whole;
            written_ += whole;
            base_ = written_;
            kept_.clear();
        }
        kept_.insert(kept_.end(), data + at, data + size);
        return;
    }
    // Bytes further back than the dictionary reaches, and already written,
    // are no longer needed.
    const uint64_t keep_from =
        std::min<uint64_t>(written_, position() > dictionary_ ? position() - dictionary_ : 0);
    if (keep_from > base_ && keep_from - base_ > dictionary_ + (uint64_t{1} << 20)) {
        const size_t drop = static_cast<size_t>(keep_from - base_);
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(drop));
        base_ += drop;
    }
    const size_t from = kept_.size();
    kept_.insert(kept_.end(), data, data + size);
    Look(from);
}

// Goes through the bytes from kept_[from] on: a match grows as long as they
// repeat it; otherwise each position the hash picks is looked up, and
// remembered.
void LzmaCopiesEncoder::Look(size_t from) {
    const unsigned char* bytes = kept_.data();
    const size_t end = kept_.size();
    const uint64_t mask = seen_.size() - 1;
    for (size_t i = from; i < end;) {
        if (matching_) {
            const size_t source = i - static_cast<size_t>(distance_);
            size_t n = 0;
            while (i + n < end && bytes[i + n] == bytes[source + n]) ++n;
            i += n;
            // A long one is written as it goes, in whole chunks (leaving at
            // least 2 bytes, the shortest match).
            while (base_ + i - written_ >= kChunkMax + 2) WriteMatch(kChunkMax);
            if (i < end) EndMatch(base_ + i);
            continue;
        }
        // Stored bytes go out in whole chunks as they gather, but for the
        // last few, which a match may still grow back into.
        if (base_ + i - written_ >= kStoredMax + kGrowBack) StoreUpTo(base_ + i - kGrowBack, false);
        hash_ = (hash_ << 1) + kGear.value[bytes[i]];
        ++hashed_;
        ++i;
        if ((hash_ >> (64 - kPickBits)) != 0 || hashed_ < kHashBytes) continue;
        const uint64_t here = base_ + i;
        uint64_t& place = seen_[(hash_ >> 20) & mask];
        const uint64_t there = place;
        place = here;
        if (there == 0 || there < base_ + kShortest || here - there > dictionary_) continue;
        // The candidate, checked backwards: as far as the bytes agree, back
        // to what is written.
        const uint64_t distance = here - there;
        const size_t most = static_cast<size_t>(std::min(here - written_, there - base_));
        size_t back = 0;
        while (back < most && bytes[i - 1 - back] == bytes[i - 1 - back - distance]) ++back;
        if (back < kShortest) continue;
        StoreUpTo(here - back, true);
        matching_ = true;
        distance_ = distance;
    }
}

// The match made so far is written up to stream position `end`; what
// follows starts a new run of stored bytes, and a new hash.
void LzmaCopiesEncoder::EndMatch(uint64_t end) {
    if (!matching_) return;
    WriteMatch(end - written_);
    matching_ = false;
    hash_ = 0;
    hashed_ = 0;
}

// Stored chunks of `size` bytes, the first one of the stream resetting the
// dictionary.
void LzmaCopiesEncoder::Store(const unsigned char* data, size_t size) {
    for (size_t at = 0; at < size;) {
        const size_t n = std::min(kStoredMax, size - at);
        const unsigned char header[3] = {static_cast<unsigned char>(first_chunk_ ? 1 : 2),
                                         static_cast<unsigned char>((n - 1) >> 8),
                                         static_cast<unsigned char>(n - 1)};
        out_->insert(out_->end(), header, header + 3);
        out_->insert(out_->end(), data + at, data + at + n);
        first_chunk_ = false;
        at += n;
    }
}

// Writes what is kept up to stream position `end` in stored chunks: all of
// it, or (not `all`) only whole chunks.
void LzmaCopiesEncoder::StoreUpTo(uint64_t end, bool all) {
    uint64_t n = end - written_;
    if (!all) n -= n % kStoredMax;
    if (n == 0) return;
    Store(kept_.data() + (written_ - base_), static_cast<size_t>(n));
    written_ += n;
}

// `length` bytes (at least 2, at most a chunk's worth) of the match at
// distance_ from written_ on, in one LZMA chunk: its header (new
// properties, all 0; the state and the distances start afresh), then
// matches of up to 273 bytes, the first at the distance, the rest at the
// same distance again.
void LzmaCopiesEncoder::WriteMatch(uint64_t length) {
    std::vector<unsigned char> coded;
    MatchCoder coder(&coded);
    for (uint64_t left = length; left > 0;) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(kMatchMax, left));
        if (left - n == 1) --n;  // no match of 1 byte
        coder.Match(n, static_cast<uint32_t>(distance_));
        left -= n;
    }
    coder.Flush();
    const uint32_t unpacked = static_cast<uint32_t>(length - 1);
    const uint32_t packed = static_cast<uint32_t>(coded.size() - 1);
    const unsigned char header[6] = {static_cast<unsigned char>(0xC0 | (unpacked >> 16)),
                                     static_cast<unsigned char>(unpacked >> 8),
                                     static_cast<unsigned char>(unpacked),
                                     static_cast<unsigned char>(packed >> 8),
                                     static_cast<unsigned char>(packed),
                                     0};
    out_->insert(out_->end(), header, header + 6);
    out_->insert(out_->end(), coded.begin(), coded.end());
    written_ += length;
}

void LzmaCopiesEncoder::Finish() {
    EndMatch(position());
    StoreUpTo(position(), true);
    out_->push_back(0);
}

}  // namespace tinysfx
