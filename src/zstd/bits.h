// Reading the format's fields: little-endian loads at any alignment, and the
// bit streams of the entropy coders, read backwards (Huffman streams and
// sequences) or forwards (FSE table descriptions).
#ifndef TINYSFX_ZSTD_BITS_H
#define TINYSFX_ZSTD_BITS_H

#include "zstd/common.h"

// The format's fields are little-endian: a load of 2, 4 or 8 bytes at any
// alignment (a constant-size __builtin_memcpy compiles to a plain load), its
// bytes turned around on a big-endian machine, where a wide load gives the
// first byte the top.
static const bool BIG_ENDIAN_MACHINE = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
static_assert(BIG_ENDIAN_MACHINE || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "a machine of one byte order or the other");

static ALWAYS_INLINE uint16_t Load16(const unsigned char* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return BIG_ENDIAN_MACHINE ? __builtin_bswap16(v) : v;
}
static ALWAYS_INLINE uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return BIG_ENDIAN_MACHINE ? __builtin_bswap32(v) : v;
}
static ALWAYS_INLINE uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return BIG_ENDIAN_MACHINE ? __builtin_bswap64(v) : v;
}
static ALWAYS_INLINE uint32_t Load24(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

// A field of 1 to 8 bytes, through the format's one little-endian codec.
uint64_t LoadLe(const unsigned char* p, unsigned bytes);

static ALWAYS_INLINE unsigned HighBit(uint32_t v) { return 31 - __builtin_clz(v); }

// ---------------------------------------------------------------------------
// Bit streams read backwards: the last byte holds the first bits, under a
// 1 bit that marks where they start. `bits` holds the machine word at `at`
// (fewer bytes for a stream shorter than a word, as if zero bytes followed
// it, counted as used), `used` of its top bits are consumed. A word of the
// machine's own size keeps 32-bit targets to one register a shift; they
// refill more often.

typedef size_t BitWord;
static const unsigned WORD_BYTES = sizeof(BitWord);
static const unsigned WORD_BITS = 8 * WORD_BYTES;
// After a refill at least WORD_BITS - 7 bits can be read: 57, or 25 on a
// 32-bit target, where the sequences take more refills.
static const bool NARROW = WORD_BYTES < 8;

struct BackBits {
    BitWord bits;
    unsigned used;
    const unsigned char* at;
    const unsigned char* start;
};

static ALWAYS_INLINE BitWord LoadWord(const unsigned char* p) {
    return sizeof(BitWord) == 8 ? static_cast<BitWord>(Load64(p)) : Load32(p);
}

// Starts reading the `size` bytes at `data`; false if they hold no end mark
// (none at all, or a last byte of 0).
bool BitsInit(BackBits* b, const unsigned char* data, size_t size);

// Brings the consumed whole bytes in: afterwards at least WORD_BITS - 7 bits
// can be read unless the stream's start is near.
static ALWAYS_INLINE void Refill(BackBits* b) {
    size_t room = static_cast<size_t>(b->at - b->start);
    if (LIKELY(room >= WORD_BYTES)) {
        b->at -= b->used >> 3;
        b->used &= 7;
    } else {
        size_t n = b->used >> 3;
        if (n > room) n = room;
        if (n == 0) return;
        b->at -= n;
        b->used -= 8 * static_cast<unsigned>(n);
    }
    b->bits = LoadWord(b->at);
}

// Reading past the stream's start gives junk rather than failing here: the
// caller tells a damaged stream by where it ends.
static ALWAYS_INLINE BitWord ReadBits(BackBits* b, unsigned count) {
    BitWord v = ((b->bits << (b->used & (WORD_BITS - 1))) >> 1) >> (WORD_BITS - 1 - count);
    b->used += count;
    return v;
}

// A 32-bit word refills before each field of the sequences and the Huffman
// weights, in one out-of-line copy; a 64-bit one refills where its caller
// says (SequenceField) or inline (FreshBits).
NOINLINE BitWord RefillRead(BackBits* b, unsigned count);

static ALWAYS_INLINE size_t SequenceField(BackBits* b, unsigned count) {
    return static_cast<size_t>(NARROW ? RefillRead(b, count) : ReadBits(b, count));
}
static ALWAYS_INLINE BitWord FreshBits(BackBits* b, unsigned count) {
    if (NARROW) return RefillRead(b, count);
    Refill(b);
    return ReadBits(b, count);
}

// The sequences' stream on a 64-bit machine, read a field at a time: the
// `left` lowest bits of `bits` (the machine word at `at`) are not read yet.
// A field is then one shift and a mask, where `used` takes two shifts and a
// subtraction.
struct FieldBits {
    BitWord bits;
    int left;
    const unsigned char* at;
    const unsigned char* start;
};

static ALWAYS_INLINE void FieldsFrom(FieldBits* f, const BackBits* b) {
    f->bits = b->bits;
    f->left = static_cast<int>(WORD_BITS - b->used);
    f->at = b->at;
    f->start = b->start;
}

// As Refill: the bytes read whole come in, unless the stream's start is near.
static ALWAYS_INLINE void FieldRefill(FieldBits* f) {
    size_t n = static_cast<unsigned>(WORD_BITS - f->left) >> 3;
    const size_t room = static_cast<size_t>(f->at - f->start);
    if (UNLIKELY(n > room)) {
        // A stream shorter than a word holds its bits already, padded:
        // there is no word of it to load.
        n = room;
        if (n == 0) return;
    }
    f->at -= n;
    f->left += 8 * static_cast<int>(n);
    f->bits = LoadWord(f->at);
}

// The masks of 0 to 31 bits.
extern const uint32_t FIELD_MASKS[32];

// A field of `count` bits, at most 31 and at most `left`, as the caller
// makes sure between refills (reading past the stream's start gives junk;
// the caller tells a damaged stream by where it ends).
static ALWAYS_INLINE uint32_t ReadField(FieldBits* f, unsigned count) {
    f->left -= static_cast<int>(count);
    return static_cast<uint32_t>(f->bits >> (f->left & (WORD_BITS - 1))) & FIELD_MASKS[count];
}

static ALWAYS_INLINE long FieldsLeft(const FieldBits* f) {
    return static_cast<long>(8 * (f->at - f->start)) + f->left;
}

// Bits still unread (negative once the reads went past the start).
static ALWAYS_INLINE long BitsLeft(const BackBits* b) {
    return static_cast<long>(8 * (b->at - b->start) + WORD_BITS) - static_cast<long>(b->used);
}

// ---------------------------------------------------------------------------
// Forward bits, as FSE table descriptions hold them: the 32 bits of the
// `size` bytes at `data` from bit `at` on, little-endian, as zeros past the
// end.
uint32_t PeekForward(const unsigned char* data, size_t size, size_t at);

#endif
