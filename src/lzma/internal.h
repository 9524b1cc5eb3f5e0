// What the layers of the LZMA decoder share: the range-coded LZMA symbols
// (lzma_decoder.cpp), the streams and LZMA2 chunks around them (lzma2.cpp)
// and the branch filters applied to what they decode (filters.cpp). One
// decoder at a time: its state is one static object.
#ifndef TINYSFX_LZMA_INTERNAL_H
#define TINYSFX_LZMA_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "lzma/lzma.h"

#ifdef LZMA_COVERAGE
#define LZMA_EVENT(e) (++LzmaEvents[e])
#else
#define LZMA_EVENT(e) ((void)0)
#endif

// ---- the probabilities ------------------------------------------------------
//
// One array of 11-bit probabilities (that a bit is 0), each context at its
// offset. Bit trees index from 1: a tree of n bits uses entries 1 to 2^n - 1
// of its part.
static const unsigned LZMA_STATES = 12;
static const unsigned LZMA_POSITION_STATES_MAX = 16;  // pb is at most 4
static const unsigned LZMA_LENGTH_CODER = 2 + 2 * LZMA_POSITION_STATES_MAX * 8 + 256;
enum : unsigned {
    PROB_IS_MATCH = 0,  // [state][position state]
    PROB_IS_REP = PROB_IS_MATCH + LZMA_STATES * LZMA_POSITION_STATES_MAX,  // [state]
    PROB_IS_REP0 = PROB_IS_REP + LZMA_STATES,
    PROB_IS_REP1 = PROB_IS_REP0 + LZMA_STATES,
    PROB_IS_REP2 = PROB_IS_REP1 + LZMA_STATES,
    PROB_IS_REP0_LONG = PROB_IS_REP2 + LZMA_STATES,  // [state][position state]
    PROB_DISTANCE_SLOT = PROB_IS_REP0_LONG + LZMA_STATES * LZMA_POSITION_STATES_MAX,  // [4][64]
    // The reverse trees of distance slots 4 to 13, each at (its base
    // distance - the slot); entry 0 unused.
    PROB_DISTANCE_LOW = PROB_DISTANCE_SLOT + 4 * 64,
    PROB_ALIGN = PROB_DISTANCE_LOW + 115,  // the low 4 bits of far distances
    // Each length coder: choice, choice 2, low [16][8], middle [16][8], high [256].
    PROB_MATCH_LENGTH = PROB_ALIGN + 16,
    PROB_REP_LENGTH = PROB_MATCH_LENGTH + LZMA_LENGTH_CODER,
    PROB_LITERAL = PROB_REP_LENGTH + LZMA_LENGTH_CODER,  // [0x300 << (lc + lp)]
    PROB_COUNT_MAX = PROB_LITERAL + (0x300 << 4),        // LZMA2: lc + lp <= 4
};
static const unsigned LENGTH_CHOICE = 0;
static const unsigned LENGTH_CHOICE2 = 1;
static const unsigned LENGTH_LOW = 2;
static const unsigned LENGTH_MIDDLE = LENGTH_LOW + LZMA_POSITION_STATES_MAX * 8;
static const unsigned LENGTH_HIGH = LENGTH_MIDDLE + LZMA_POSITION_STATES_MAX * 8;

// 16 bytes from `from` to `to`, in the widest moves the machine has.
static inline __attribute__((always_inline)) void Copy16(unsigned char* to,
                                                         const unsigned char* from) {
    if (sizeof(void*) < 8) {
        // No vector registers to count on: 16 bytes would go through the
        // stack.
        uint64_t a, b;
        __builtin_memcpy(&a, from, 8);
        __builtin_memcpy(&b, from + 8, 8);
        __builtin_memcpy(to, &a, 8);
        __builtin_memcpy(to + 8, &b, 8);
        return;
    }
    unsigned char v[16];
    __builtin_memcpy(v, from, 16);
    __builtin_memcpy(to, v, 16);
}

// ---- the state --------------------------------------------------------------

struct LzmaState {
    // The dictionary: a ring of `ring_size` bytes at the window's start
    // (the filter area follows it), written at `pos`; `total` bytes were
    // written since the dictionary was last reset.
    unsigned char* ring;
    size_t ring_size;
    size_t pos;
    uint64_t total;
    uint32_t dictionary;  // the stream's dictionary size: no distance reaches further
    uint32_t dictionary_max;
    size_t capacity;  // the whole window

    // The LZMA layer, between calls: the range decoder, the last four
    // distances (0 for 1 byte back), the state machine (0 to 11), the
    // properties (literal context bits, literal and match position bits),
    // and a match's bytes still to copy (at distance reps[0] + 1).
    uint32_t range;
    uint32_t code;
    uint32_t reps[4];
    unsigned machine;
    unsigned lc;
    unsigned lp;
    unsigned pb;
    unsigned pending;

    // The LZMA2 layer: where the stream is, and the current chunk.
    unsigned char phase;
    unsigned char branch;    // LzmaBranch
    bool need_reset;         // the next chunk must reset the dictionary
    bool need_properties;    // the next LZMA chunk must set lc/lp/pb
    uint32_t packed_left;    // compressed bytes of the chunk not yet used
    uint32_t unpacked_left;  // bytes the chunk is still to make

    // The branch filter: the filter area holds `filter_have` bytes decoded
    // and not yet handed out, of which the first `filter_given` were handed
    // out by the last call (the rest move to the front before more come);
    // `filter_at` is the stream position of the area's first byte.
    size_t filter_have;
    size_t filter_given;
    uint32_t filter_at;
    // x86: where the last E8/E9 byte stood, and which of the bytes before
    // the next one were E8/E9 bytes left alone (bit k: k bytes back), and
    // of those, which had a 00 or FF byte 4 bytes on (bit 4 + k).
    uint32_t x86_last;
    unsigned x86_history;

    uint16_t probs[PROB_COUNT_MAX];
};

extern LzmaState g_lzma;
// The state through a pointer the compiler cannot see through: its fields
// are then reached from a register, in shorter instructions than by their
// own addresses.
static inline LzmaState& LzmaGlobal() {
    LzmaState* s = &g_lzma;
    __asm__("" : "+r"(s));
    return *s;
}

// Sets every probability to one half, the state machine to its start and
// the distances to 0.
void LzmaResetCoder();

// Decodes the current LZMA chunk's symbols from `in` (the `size` bytes of it
// not yet used) into the ring, from its position up to `limit` (at most the
// ring's end and the chunk's end), a match left over from the last call
// first. Sets `*used`. False when the chunk is damaged: a distance beyond
// what was decoded or the dictionary, or more input than the chunk holds.
bool LzmaDecodeSymbols(const unsigned char* in, size_t size, size_t* used, size_t limit);

// The branch filters, decoding: convert what they can of `data[0..size)`
// in place, `at` being the stream position of data[0], and return how many
// bytes are final; the rest waits for the bytes after it (at the stream's
// end it goes out as it is).
size_t LzmaUnfilterX86(unsigned char* data, size_t size, uint32_t at);
size_t LzmaUnfilterArm64(unsigned char* data, size_t size, uint32_t at);
size_t LzmaUnfilterArmThumb(unsigned char* data, size_t size, uint32_t at);

#endif
