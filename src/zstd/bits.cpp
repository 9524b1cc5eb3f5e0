#include "zstd/bits.h"

#include "base/little_endian.h"

uint64_t LoadLe(const unsigned char* p, unsigned bytes) { return DecodeLe(p, bytes); }

bool BitsInit(BackBits* b, const unsigned char* data, size_t size) {
    if (size == 0 || data[size - 1] == 0) return false;
    b->start = data;
    if (size >= WORD_BYTES) {
        b->at = data + size - WORD_BYTES;
        b->bits = LoadWord(b->at);
        b->used = 0;
    } else {
        BitWord v = 0;
        for (size_t i = size; i-- > 0;) v = v << 8 | data[i];
        b->at = data;
        b->bits = v;
        b->used = 8 * (WORD_BYTES - static_cast<unsigned>(size));
    }
    // The zero bits above the mark, and the mark: a byte's leading zeros
    // counted in a 32-bit unsigned, less the 24 above the byte, plus one.
    static_assert(sizeof(unsigned) == 4, "__builtin_clz counts in 32 bits");
    b->used += __builtin_clz(data[size - 1]) - 23;
    return true;
}

const uint32_t FIELD_MASKS[32] = {
    0x0,      0x1,       0x3,       0x7,       0xF,       0x1F,       0x3F,       0x7F,
    0xFF,     0x1FF,     0x3FF,     0x7FF,     0xFFF,     0x1FFF,     0x3FFF,     0x7FFF,
    0xFFFF,   0x1FFFF,   0x3FFFF,   0x7FFFF,   0xFFFFF,   0x1FFFFF,   0x3FFFFF,   0x7FFFFF,
    0xFFFFFF, 0x1FFFFFF, 0x3FFFFFF, 0x7FFFFFF, 0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF};

NOINLINE BitWord RefillRead(BackBits* b, unsigned count) {
    Refill(b);
    return ReadBits(b, count);
}

uint32_t PeekForward(const unsigned char* data, size_t size, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0, byte = at >> 3; i < 4 && byte + i < size; ++i)
        v |= static_cast<uint32_t>(data[byte + i]) << (8 * i);
    return v >> (at & 7);
}
