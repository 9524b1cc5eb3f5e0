// The branch filters, decoding. An encoder turned the relative targets of
// calls and jumps into absolute ones, which repeat far more often in a
// program (every call of one function then has the same bytes); here they
// turn back. Positions count from the stream's first byte, modulo 2^32.
#include "lzma/internal.h"

static inline uint32_t Little32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

static inline void PutLittle32(unsigned char* p, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// x86: a CALL or JMP (E8, E9) followed by a 32-bit displacement whose top
// byte is 00 or FF (a near target). The encoder converted such a one
// unless one of the 3 bytes before it was itself an E8/E9 that it left
// alone: with two or more of those, or one whose own fourth byte on was 00
// or FF, it leaves this one alone too. With exactly one, k bytes back, the
// converted value may have produced a byte that makes that earlier one
// look convertible when read again: byte (3 - k) of the result, when 00 or
// FF, sends the value back through with its low (32 - 8k) bits inverted.
// Only the low 25 bits of a target survive: the top byte is bit 24 spread.
static inline bool IsFarByte(unsigned b) { return b == 0x00 || b == 0xFF; }

size_t LzmaUnfilterX86(unsigned char* data, size_t size, uint32_t at) {
    LzmaState& s = LzmaGlobal();
    if (size < 5) return 0;
    uint32_t last = s.x86_last;
    // Bit k: k bytes back stands an E8/E9 left alone; bit 4 + k: its byte 4
    // on was 00 or FF.
    unsigned history = s.x86_history;
    size_t i = 0;
    while (i <= size - 5) {
        if ((data[i] & 0xFE) != 0xE8) {
            ++i;
            continue;
        }
        LZMA_EVENT(LZMA_EV_FILTER_X86);
        const uint32_t here = at + static_cast<uint32_t>(i);
        // The history moves on by the distance from the last E8/E9; only
        // its last 3 bytes count.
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
        uint32_t target = value - (here + 5);
        if (seen != 0) {
            const unsigned back = static_cast<unsigned>(__builtin_ctz(seen));  // 1 to 3
            while (IsFarByte((target >> (24 - 8 * back)) & 0xFF)) {
                value = target ^ ((1u << (32 - 8 * back)) - 1);
                target = value - (here + 5);
            }
        }
        PutLittle32(data + i + 1, (target & 0x01FFFFFF) | (0u - (target & 0x01000000)));
        i += 5;
        history = 0;
    }
    s.x86_last = last;
    s.x86_history = history;
    return i;
}

// ARM64, in 4-byte words: BL's 26-bit word offset, and ADRP's 21-bit page
// offset where it is within +/-512 MiB (its top 4 bits all alike; others
// are left alone), were made absolute (added the word's position in words,
// or in 4 KiB pages).
size_t LzmaUnfilterArm64(unsigned char* data, size_t size, uint32_t at) {
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t word = Little32(data + i);
        const uint32_t here = at + static_cast<uint32_t>(i);
        if ((word >> 26) == 0x25) {
            LZMA_EVENT(LZMA_EV_FILTER_ARM64);
            word = 0x94000000u | ((word - (here >> 2)) & 0x03FFFFFFu);
        } else if ((word & 0x9F000000u) == 0x90000000u) {
            // immlo (bits 29-30) is the page offset's low 2 bits, immhi
            // (bits 5-23) the rest.
            uint32_t page = ((word >> 29) & 3) | ((word >> 3) & 0x001FFFFCu);
            if (((page + 0x00020000u) & 0x001C0000u) != 0) continue;
            LZMA_EVENT(LZMA_EV_FILTER_ARM64);
            page -= here >> 12;
            // Bits 0-17 go back; 18-20 are bit 17 spread.
            word = (word & 0x9000001Fu) | (page & 3) << 29 | (page & 0x0003FFFCu) << 3 |
                   ((0u - (page & 0x00020000u)) & 0x00E00000u);
        } else {
            continue;
        }
        PutLittle32(data + i, word);
    }
    return i;
}

// ARM-Thumb, in 2-byte steps: a BL, as Thumb code holds it, is two 16-bit
// halfwords (little-endian), the first 11110 and the high 11 bits of a
// 22-bit offset in halfwords, the second 11111 and its low 11 bits. The
// offset counts from the instruction's position plus 4; the encoder made it
// absolute, adding that position in halfwords, and it goes on after the
// pair. Any other halfword stays.
size_t LzmaUnfilterArmThumb(unsigned char* data, size_t size, uint32_t at) {
    size_t i = 0;
    for (; i + 4 <= size; i += 2) {
        if ((data[i + 1] & 0xF8) != 0xF0 || (data[i + 3] & 0xF8) != 0xF8) continue;
        LZMA_EVENT(LZMA_EV_FILTER_ARM_THUMB);
        const uint32_t here = at + static_cast<uint32_t>(i);
        uint32_t offset = static_cast<uint32_t>(data[i + 1] & 7) << 19 |
                          static_cast<uint32_t>(data[i]) << 11 |
                          static_cast<uint32_t>(data[i + 3] & 7) << 8 | data[i + 2];
        offset -= (here + 4) >> 1;
        data[i + 1] = static_cast<unsigned char>(0xF0 | ((offset >> 19) & 7));
        data[i] = static_cast<unsigned char>(offset >> 11);
        data[i + 3] = static_cast<unsigned char>(0xF8 | ((offset >> 8) & 7));
        data[i + 2] = static_cast<unsigned char>(offset);
        i += 2;
    }
    return i;
}
