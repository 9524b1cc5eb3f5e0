#include "zstd/copy.h"

void CopyExact(unsigned char* to, const unsigned char* from, size_t size) {
    for (; size >= COPY_STEP; size -= COPY_STEP, to += COPY_STEP, from += COPY_STEP)
        Copy16(to, from);
    while (size--) *to++ = *from++;
}

void Fill(unsigned char* to, unsigned char value, size_t size) {
    size_t word = value * (~size_t{0} / 255);
    static_assert(sizeof word - 1 <= COPY_OVERRUN, "a fill's last word stays within the room");
    for (size_t i = 0; i < size; i += sizeof word) __builtin_memcpy(to + i, &word, sizeof word);
}
