#include "text/decimal.h"

uint32_t DivideBy(uint64_t* value, uint32_t divisor) {
    uint32_t high = static_cast<uint32_t>(*value >> 32);
    uint32_t low = static_cast<uint32_t>(*value);
    uint32_t q_high = high / divisor;
    uint32_t middle = ((high % divisor) << 16) | (low >> 16);
    uint32_t q_middle = middle / divisor;
    uint32_t bottom = ((middle % divisor) << 16) | (low & 0xFFFF);
    *value = (static_cast<uint64_t>(q_high) << 32) | (q_middle << 16 | bottom / divisor);
    return bottom % divisor;
}

__attribute__((noinline)) char* FormatDecimal(uint64_t value, char* end, bool is_signed) {
    const bool negative = is_signed && static_cast<int64_t>(value) < 0;
    if (negative) value = 0 - value;
    do *--end = static_cast<char>('0' + DivideBy(&value, 10));
    while (value != 0);
    if (negative) *--end = '-';
    return end;
}
