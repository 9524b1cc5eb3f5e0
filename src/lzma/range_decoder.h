// The range decoder under LZMA: a 32-bit range and code, fed a byte at a
// time as the range drops below 2^24. Bits are decoded with adaptive 11-bit
// probabilities (bit trees of them for multi-bit values), or as direct bits
// of probability one half.
//
// It reads one LZMA2 chunk, whose compressed bytes are all in memory, so the
// only check is that they do not run out; past them it reads zeros and
// counts on, and the chunk is damaged when `at` ends past `size`. The
// decoder is a local object whose methods are forced inline, so that its
// fields live in registers in the decoding loop.
#ifndef TINYSFX_LZMA_RANGE_DECODER_H
#define TINYSFX_LZMA_RANGE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#define LZMA_INLINE inline __attribute__((always_inline))

static const uint32_t RANGE_TOP = 1u << 24;
static const unsigned PROBABILITY_BITS = 11;
static const unsigned PROBABILITY_ONE = 1u << PROBABILITY_BITS;
static const unsigned PROBABILITY_HALF = PROBABILITY_ONE / 2;
// How fast a probability moves towards what was seen.
static const unsigned PROBABILITY_SHIFT = 5;

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const unsigned char* in;
    size_t size;  // the chunk's bytes at `in`
    size_t at;    // the next byte's offset; past `size` once they ran out

    // Makes room for the next bit: range stays at least 2^24 before one is
    // decoded (normalizing before each bit uses exactly the bytes the
    // encoder wrote, no more).
    LZMA_INLINE void Normalize() {
        if (range < RANGE_TOP) {
            range <<= 8;
            code = (code << 8) | (at < size ? in[at] : 0u);
            ++at;
        }
    }

    LZMA_INLINE unsigned Bit(uint16_t* probability) {
        Normalize();
        const uint32_t p = *probability;
        const uint32_t bound = (range >> PROBABILITY_BITS) * p;
        if (code < bound) {
            range = bound;
            *probability = static_cast<uint16_t>(p + ((PROBABILITY_ONE - p) >> PROBABILITY_SHIFT));
            return 0;
        }
        range -= bound;
        code -= bound;
        *probability = static_cast<uint16_t>(p - (p >> PROBABILITY_SHIFT));
        return 1;
    }

    // A value of `bits` bits, most significant first, each bit's
    // probability chosen by the bits before it.
    LZMA_INLINE unsigned Tree(uint16_t* probabilities, unsigned bits) {
        unsigned node = 1;
        for (unsigned i = 0; i < bits; ++i) node = (node << 1) | Bit(probabilities + node);
        return node - (1u << bits);
    }

    // The same, least significant bit first.
    LZMA_INLINE unsigned ReverseTree(uint16_t* probabilities, unsigned bits) {
        unsigned node = 1, value = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned bit = Bit(probabilities + node);
            node = (node << 1) | bit;
            value |= bit << i;
        }
        return value;
    }

    // `bits` bits of probability one half, most significant first.
    LZMA_INLINE uint32_t Direct(unsigned bits) {
        uint32_t value = 0;
        do {
            Normalize();
            range >>= 1;
            // All ones when code is below range (a 0 bit), else none.
            const uint32_t zero = 0u - ((code - range) >> 31);
            code -= range & ~zero;
            value = (value << 1) + (zero + 1);
        } while (--bits);
        return value;
    }
};

#endif
