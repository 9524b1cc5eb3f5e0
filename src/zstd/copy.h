// Copies into the window: literals and matches in whole words, which may
// write past the end of what they copy, and exact copies and fills.
#ifndef TINYSFX_ZSTD_COPY_H
#define TINYSFX_ZSTD_COPY_H

#include "zstd/common.h"

// The word-sized copies below write at most COPY_OVERRUN bytes past the end
// of what they copy (a copy of no bytes still moves one step), and the wild
// copies read as far past their source's end. Every buffer they write or read keeps
// WILD bytes of room for that.
static const size_t COPY_STEP = 16;
static const size_t COPY_OVERRUN = 2 * COPY_STEP - 1;
static const size_t WILD = 32;
static_assert(WILD >= COPY_OVERRUN, "room for what a copy writes past its end");

static ALWAYS_INLINE void Copy8(unsigned char* to, const unsigned char* from) {
    uint64_t v;
    __builtin_memcpy(&v, from, 8);
    __builtin_memcpy(to, &v, 8);
}
static ALWAYS_INLINE void Copy16(unsigned char* to, const unsigned char* from) {
    if (sizeof(void*) < 8) {
        // No vector registers to count on: a 16-byte buffer would go
        // through the stack.
        Copy8(to, from);
        Copy8(to + 8, from + 8);
        return;
    }
    unsigned char v[16];
    __builtin_memcpy(v, from, 16);
    __builtin_memcpy(to, v, 16);
}

// Copies `size` bytes in 16-byte steps, at least one: `from` is at least 16
// bytes behind `to`, or anywhere ahead of it.
static ALWAYS_INLINE void WildCopy(unsigned char* to, const unsigned char* from, size_t size) {
    unsigned char* end = to + size;
    do {
        Copy16(to, from);
        to += COPY_STEP;
        from += COPY_STEP;
    } while (to < end);
}

// The same, past the first step two at a time (the steps stay in order,
// each reading what those before it wrote): for matches, longer than
// literals.
static ALWAYS_INLINE void WildCopyLong(unsigned char* to, const unsigned char* from, size_t size) {
    unsigned char* end = to + size;
    Copy16(to, from);
    to += COPY_STEP;
    from += COPY_STEP;
    while (to < end) {
        Copy16(to, from);
        Copy16(to + COPY_STEP, from + COPY_STEP);
        to += 2 * COPY_STEP;
        from += 2 * COPY_STEP;
    }
}

// Repeats the `distance` bytes before `to` for `size` bytes; writes up to 31
// bytes more. A short distance is first spread over 8 bytes one byte at a
// time, after which a whole number of its periods, 8 or more, lies behind.
static ALWAYS_INLINE void CopyMatch(unsigned char* to, size_t distance, size_t size) {
    const unsigned char* from = to - distance;
    unsigned char* end = to + size;
    if (LIKELY(distance >= COPY_STEP)) {
        WildCopyLong(to, from, size);
        return;
    }
    if (distance < 8) {
        static const unsigned char PERIODS[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        for (int i = 0; i < 8; ++i) to[i] = from[i];
        to += 8;
        from = to - PERIODS[distance];
    }
    do {
        Copy8(to, from);
        to += 8;
        from += 8;
    } while (to < end);
}

// Copies exactly `size` bytes that do not overlap, reading nothing past them.
void CopyExact(unsigned char* to, const unsigned char* from, size_t size);

// Fills `size` bytes (and up to 7 more) with `value`, a machine word at a
// time.
void Fill(unsigned char* to, unsigned char value, size_t size);

#endif
