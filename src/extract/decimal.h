// Numbers in decimal for the extractor's lines, without a formatting
// library.
#ifndef TINYSFX_EXTRACT_DECIMAL_H
#define TINYSFX_EXTRACT_DECIMAL_H

#include <stdint.h>

// Room for any 64-bit value, its sign included.
static const unsigned DECIMAL_ROOM = 21;

// Divides `*value` by `divisor` (2 to 65536) and returns the remainder, in
// 32-bit steps: a 64-bit division would bring the compiler's helper routine
// (and its unwind table) into the 32-bit Windows stub.
static inline uint32_t DivideBy(uint64_t* value, uint32_t divisor) {
    uint32_t high = static_cast<uint32_t>(*value >> 32);
    uint32_t low = static_cast<uint32_t>(*value);
    uint32_t q_high = high / divisor;
    uint32_t middle = ((high % divisor) << 16) | (low >> 16);
    uint32_t q_middle = middle / divisor;
    uint32_t bottom = ((middle % divisor) << 16) | (low & 0xFFFF);
    *value = (static_cast<uint64_t>(q_high) << 32) | (q_middle << 16 | bottom / divisor);
    return bottom % divisor;
}

// Writes `value` in decimal so that it ends right before `end`, as a signed
// number when `is_signed`; returns where it begins.
static inline char* FormatDecimal(uint64_t value, char* end, bool is_signed = false) {
    const bool negative = is_signed && static_cast<int64_t>(value) < 0;
    if (negative) value = 0 - value;
    do *--end = static_cast<char>('0' + DivideBy(&value, 10));
    while (value != 0);
    if (negative) *--end = '-';
    return end;
}

#endif
