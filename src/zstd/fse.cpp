#include "zstd/fse.h"

#include "zstd/bits.h"

// A description's accuracy log is 5 more than its first 4 bits.
static const unsigned FSE_LOG_MIN = 5;

// Extra bits of the literal and match length codes; their baselines follow,
// each one past the range of the one before.
static const unsigned char LITERAL_LENGTH_EXTRA[36] TABLE_ALIGNED = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  1,  1,
    1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static const unsigned char MATCH_LENGTH_EXTRA[53] TABLE_ALIGNED = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static const unsigned LENGTH_SYMBOLS_MAX = sizeof MATCH_LENGTH_EXTRA;

void BuildFseTable(FseEntry* table, const int16_t* counts, unsigned symbols, unsigned log,
                   SymbolKind kind) {
    TINYSFX_ASSERT(log <= FSE_LOG_MAX && symbols <= FSE_SYMBOLS_MAX);
    uint16_t next[FSE_SYMBOLS_MAX];
    const uint32_t size = 1u << log;
    uint32_t high = size - 1;
    // "Less than 1" symbols take a cell each from the top.
    for (unsigned s = 0; s < symbols; ++s) {
        if (counts[s] == -1) {
            table[high--].value = s;
            next[s] = 1;
        } else {
            next[s] = static_cast<uint16_t>(counts[s]);
        }
    }
    // The others are spread over the rest.
    const uint32_t step = (size >> 1) + (size >> 3) + 3, mask = size - 1;
    uint32_t position = 0;
    for (unsigned s = 0; s < symbols; ++s) {
        for (int i = 0; i < counts[s]; ++i) {
            table[position].value = s;
            do position = (position + step) & mask;
            while (position > high);
        }
    }
    // Lengths: each code's baseline follows the range of the one before.
    const unsigned char* extra =
        kind == KIND_LITERAL_LENGTH ? LITERAL_LENGTH_EXTRA : MATCH_LENGTH_EXTRA;
    uint32_t baselines[LENGTH_SYMBOLS_MAX];
    if (kind == KIND_LITERAL_LENGTH || kind == KIND_MATCH_LENGTH) {
        TINYSFX_ASSERT(symbols <= LENGTH_SYMBOLS_MAX);
        uint32_t baseline = kind == KIND_MATCH_LENGTH ? 3 : 0;
        for (unsigned s = 0; s < symbols; ++s) {
            baselines[s] = baseline;
            baseline += 1u << extra[s];
        }
    }
    // A symbol's states in order: the first ones read one bit more.
    for (uint32_t u = 0; u < size; ++u) {
        FseEntry* e = &table[u];
        uint32_t s = e->value;
        uint32_t n = next[s]++;
        e->bits = static_cast<uint8_t>(log - HighBit(n));
        e->next = static_cast<uint16_t>((n << e->bits) - size);
        if (kind == KIND_OFFSET) {
            e->extra = static_cast<uint8_t>(s);
            e->value = 1u << s;
        } else if (kind == KIND_WEIGHT) {
            e->extra = 0;
        } else {
            e->extra = extra[s];
            e->value = baselines[s];
        }
    }
}

size_t ReadDistribution(const unsigned char* data, size_t size, int16_t* counts,
                        unsigned max_symbol, unsigned max_log, unsigned* log_out,
                        unsigned* symbols_out) {
    TINYSFX_ASSERT(max_symbol < FSE_SYMBOLS_MAX && max_log <= FSE_LOG_MAX);
    unsigned log = (PeekForward(data, size, 0) & 15) + FSE_LOG_MIN;
    if (log > max_log) return BAD;
    size_t at = 4;
    int remaining = (1 << log) + 1;  // probability points left, plus one
    int threshold = 1 << log;
    unsigned bits = log + 1;
    unsigned s = 0;
    for (;;) {
        if (s > max_symbol) return BAD;
        uint32_t v = PeekForward(data, size, at);
        // Values below `small` take one bit less.
        int small = 2 * threshold - 1 - remaining;
        int count;
        if (static_cast<int>(v & (threshold - 1)) < small) {
            count = static_cast<int>(v & (threshold - 1));
            at += bits - 1;
        } else {
            count = static_cast<int>(v & (2 * threshold - 1));
            if (count >= threshold) count -= small;
            at += bits;
        }
        --count;
        remaining -= count < 0 ? -count : count;
        counts[s++] = static_cast<int16_t>(count);
        if (remaining <= 1) break;
        if (count == 0) {
            // Two-bit counts of further zeros, until one below 3.
            unsigned repeat;
            do {
                repeat = PeekForward(data, size, at) & 3;
                at += 2;
                for (unsigned i = 0; i < repeat; ++i) {
                    if (s > max_symbol) return BAD;
                    counts[s++] = 0;
                }
            } while (repeat == 3);
        }
        while (remaining < threshold) {
            --bits;
            threshold >>= 1;
        }
    }
    size_t bytes = (at + 7) >> 3;
    if (remaining != 1 || bytes > size) return BAD;
    *log_out = log;
    *symbols_out = s;
    return bytes;
}
