// The range decoder under LZMA: a 32-bit range and code, fed a byte at a
// time as the range drops below 2^24. Bits are decoded with adaptive 11-bit
// probabilities (bit trees of them for multi-bit values), or as direct bits
// of probability one half.
//
// It reads one LZMA2 chunk, whose compressed bytes are all in memory. It
// reads a byte without a check that it is there: its caller checks once a
// symbol that the most one symbol reads (SYMBOL_BYTES_MAX) is there, and
// moves the chunk's last bytes into a buffer of zeros for the last symbols.
// The decoder is a local object whose methods are forced inline, so that
// its fields live in registers in the decoding loop.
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

// The most bytes a symbol reads: one a bit at most, and a match with a far
// distance decodes 48 (a match bit, a kind bit, two choice bits, 8 of the
// length, 6 of the slot, 26 direct bits and 4 aligned ones of the
// distance).
static const unsigned SYMBOL_BYTES_MAX = 48;

// A 64-bit machine decodes every bit where it is needed, its state in
// registers. A 32-bit one has too few of them for that: its bits are
// decoded by one function apart, which keeps its stubs small, and its trees
// read no probability ahead.
static const bool LZMA_BITS_INLINE = sizeof(void*) >= 8;
#if defined(__i386__)
#define LZMA_BIT_CALL __attribute__((noinline, regparm(3)))
#else
#define LZMA_BIT_CALL __attribute__((noinline))
#endif

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const unsigned char* in;  // the next byte

    // Makes room for the next bit: range stays at least 2^24 before one is
    // decoded (normalizing before each bit uses exactly the bytes the
    // encoder wrote, no more).
    LZMA_INLINE void Normalize() {
        if (range < RANGE_TOP) {
            range <<= 8;
            code = (code << 8) | *in++;
        }
    }

    // A bit of probability `p`, which `*probability` holds and which moves
    // towards what it decodes: 0 for a 1 bit, all ones for a 0 bit.
    // Without a branch: most bits, a literal's above all, are too often
    // mispredicted to be worth one.
    LZMA_INLINE uint32_t Zero(uint16_t* probability, uint32_t p) {
        return LZMA_BITS_INLINE ? ZeroHere(probability, p) : ZeroApart(probability, p);
    }
    LZMA_BIT_CALL uint32_t ZeroApart(uint16_t* probability, uint32_t p) {
        return ZeroHere(probability, p);
    }
    LZMA_INLINE uint32_t ZeroHere(uint16_t* probability, uint32_t p) {
        Normalize();
        const uint32_t bound = (range >> PROBABILITY_BITS) * p;
        // All ones when code is below bound (a 0 bit), else 0.
        uint32_t zero;
        if (sizeof(size_t) >= 8) {
            zero = static_cast<uint32_t>((static_cast<uint64_t>(code) - bound) >> 32);
        } else {
#if defined(__i386__)
            __asm__("cmpl %2, %1\n\tsbbl %0, %0" : "=r"(zero) : "r"(code), "r"(bound) : "cc");
#else
            zero = 0u - static_cast<uint32_t>(code < bound);
#endif
        }
        // A 0 bit keeps the range below bound, a 1 bit the range above it.
        const uint32_t rest = range - bound;
        range = rest + ((bound - rest) & zero);
        code -= bound & ~zero;
        // Up by (ONE - p) >> SHIFT after a 0, down by p >> SHIFT after a 1:
        // both are p less (p - t) >> SHIFT, rounded down, t being
        // ONE - (2^SHIFT - 1) for a 0 and 0 for a 1.
        const int t = static_cast<int>(zero & (PROBABILITY_ONE - (1u << PROBABILITY_SHIFT) + 1));
        *probability = static_cast<uint16_t>(p - ((static_cast<int>(p) - t) >> PROBABILITY_SHIFT));
        return zero;
    }

    LZMA_INLINE unsigned Bit(uint16_t* probability) { return Zero(probability, *probability) + 1; }

    // A value of `bits` bits, most significant first, each bit's
    // probability chosen by the bits before it: entries 1 to 2^bits - 1 of
    // the tree at `probabilities`. Both children's probabilities are read
    // while a bit is decoded, so that the read is not in the chain of bits
    // (the last bit's children lie beyond the tree: read, not used).
    LZMA_INLINE unsigned Tree(uint16_t* probabilities, unsigned bits) {
        unsigned node = 1;
        if (!LZMA_BITS_INLINE) {
            do node = 2 * node + 1 + Zero(probabilities + node, probabilities[node]);
            while (node < (1u << bits));
            return node - (1u << bits);
        }
        uint32_t p = probabilities[1];
        do {
            const uint32_t p0 = probabilities[2 * node], p1 = probabilities[2 * node + 1];
            const uint32_t zero = Zero(probabilities + node, p);
            node = 2 * node + 1 + zero;
            p = p1 ^ ((p0 ^ p1) & zero);
        } while (node < (1u << bits));
        return node - (1u << bits);
    }

    // `bits` bits of probability one half, most significant first.
    LZMA_INLINE uint32_t Direct(unsigned bits) {
        uint32_t value = 0;
        do {
            Normalize();
            range >>= 1;
            // Less range; below 0 when code was below it (a 0 bit): all ones
            // then, by the difference's sign, and the range taken back.
            code -= range;
            const uint32_t zero = static_cast<uint32_t>(static_cast<int32_t>(code) >> 31);
            code += range & zero;
            value = 2 * value + 1 + zero;
        } while (--bits);
        return value;
    }
};

#endif
