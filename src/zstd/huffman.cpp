#include "zstd/huffman.h"

#include "zstd/bits.h"
#include "zstd/fse.h"

HuffmanTable Huffman;

// The table of FSE-compressed weights.
static FseEntry WeightTable[1 << HUFFMAN_WEIGHTS_LOG_MAX];

// Builds the table from weights[0..count), the last weight implied: it is
// written at weights[count].
static bool BuildHuffmanTable(unsigned char* weights, unsigned count) {
    TINYSFX_ASSERT(count < HUFFMAN_SYMBOLS);
    uint32_t ranks[HUFFMAN_LOG_MAX + 1] = {0};
    uint32_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (weights[i] > HUFFMAN_LOG_MAX) return false;
        ++ranks[weights[i]];
        total += (1u << weights[i]) >> 1;
    }
    if (total == 0) return false;
    unsigned log = HighBit(total) + 1;
    if (log > HUFFMAN_LOG_MAX) return false;
    uint32_t rest = (1u << log) - total;
    if (rest & (rest - 1)) return false;
    weights[count] = static_cast<unsigned char>(HighBit(rest) + 1);
    ++ranks[weights[count]];
    // The longest codes come in pairs.
    if (ranks[1] < 2 || (ranks[1] & 1)) return false;
    // Symbols by weight, then by value, fill the table from its start, each
    // over 2^(weight - 1) entries of a table of `log` bits, which is read as
    // one of HUFFMAN_LOG_MAX bits (each entry repeated), so that the decoder
    // shifts by a constant.
    const unsigned scale = HUFFMAN_LOG_MAX - log;
    uint32_t start = 0;
    for (unsigned w = 1; w <= HUFFMAN_LOG_MAX; ++w) {
        uint32_t n = ranks[w] << (w - 1 + scale);
        ranks[w] = start;
        start += n;
    }
    TINYSFX_ASSERT(start == 1u << HUFFMAN_LOG_MAX);
    for (unsigned s = 0; s <= count; ++s) {
        unsigned w = weights[s];
        if (w == 0) continue;
        uint16_t entry = static_cast<uint16_t>(s << 8 | (log + 1 - w));
        uint16_t* to = Huffman.cells + ranks[w];
        const uint32_t n = 1u << (w - 1 + scale);
        ranks[w] += n;
        if (n < 4) {
            for (uint32_t i = 0; i < n; ++i) to[i] = entry;
            continue;
        }
        // Four entries a store.
        const uint64_t four = entry * 0x0001000100010001ull;
        for (uint32_t i = 0; i < n; i += 4) __builtin_memcpy(to + i, &four, 8);
    }
    Huffman.log = log;
    return true;
}

size_t ReadHuffmanTree(const unsigned char* data, size_t size) {
    unsigned char weights[HUFFMAN_SYMBOLS];
    unsigned count = 0;
    unsigned header = data[0];
    size_t used;
    if (header >= HUFFMAN_DIRECT_WEIGHTS) {
        // Four bits a weight.
        EVENT(ZSTD_EV_WEIGHTS_DIRECT);
        count = header - (HUFFMAN_DIRECT_WEIGHTS - 1);
        used = 1 + (count + 1) / 2;
        if (used > size) return BAD;
        for (unsigned i = 0; i < count; ++i)
            weights[i] = i & 1 ? data[1 + i / 2] & 15 : data[1 + i / 2] >> 4;
    } else {
        // FSE-compressed: two states take turns over one stream.
        EVENT(ZSTD_EV_WEIGHTS_FSE);
        used = 1 + header;
        if (used > size) return BAD;
        int16_t counts[HUFFMAN_SYMBOLS];
        unsigned log, symbols;
        size_t n = ReadDistribution(data + 1, header, counts, HUFFMAN_SYMBOLS - 1,
                                    HUFFMAN_WEIGHTS_LOG_MAX, &log, &symbols);
        if (n == BAD) return BAD;
        BuildFseTable(WeightTable, counts, symbols, log, KIND_WEIGHT);
        BackBits b;
        if (!BitsInit(&b, data + 1 + n, header - n)) return BAD;
        // 12 bits at most: the stream's first word holds them.
        uint32_t states[2];
        states[0] = static_cast<uint32_t>(ReadBits(&b, log));
        states[1] = static_cast<uint32_t>(ReadBits(&b, log));
        // Ends when a state's update reads past the stream's start: the
        // other state's symbol is the last. Each turn leaves room for two
        // weights more and the implied last one.
        for (unsigned turn = 0;; turn ^= 1) {
            if (count > HUFFMAN_SYMBOLS - 3) return BAD;
            const FseEntry* e = &WeightTable[states[turn]];
            weights[count++] = static_cast<unsigned char>(e->value);
            states[turn] = e->next + static_cast<uint32_t>(FreshBits(&b, e->bits));
            if (BitsLeft(&b) < 0) {
                weights[count++] = static_cast<unsigned char>(WeightTable[states[turn ^ 1]].value);
                break;
            }
        }
    }
    return BuildHuffmanTable(weights, count) ? used : BAD;
}

// A code's table entry is found by the next HUFFMAN_LOG_MAX bits.
static const unsigned HUFFMAN_SHIFT = WORD_BITS - HUFFMAN_LOG_MAX;

static ALWAYS_INLINE void DecodeSymbol(BackBits* b, unsigned char* to) {
    uint16_t e = Huffman.cells[(b->bits << (b->used & (WORD_BITS - 1))) >> HUFFMAN_SHIFT];
    *to = static_cast<unsigned char>(e >> 8);
    b->used += e & 0xFF;
}

// Decodes one stream into [to, end); false unless it ends exactly there.
static bool DecodeStream(BackBits* b, unsigned char* to, unsigned char* end) {
    for (; to < end; ++to) {
        Refill(b);
        DecodeSymbol(b, to);
    }
    return b->at == b->start && b->used == WORD_BITS;
}

NOINLINE bool DecodeHuffman(const unsigned char* data, size_t size, unsigned char* out,
                            size_t count, bool four) {
    TINYSFX_ASSERT(Huffman.log != 0);
    BackBits b[4];
    if (!four) return BitsInit(&b[0], data, size) && DecodeStream(&b[0], out, out + count);
    // A jump table of the first three streams' sizes; the fourth takes the
    // rest. Each stream but the last gives (count + 3) / 4 symbols.
    if (size < HUFFMAN_JUMP_TABLE_SIZE + 4) return false;
    size_t sizes[4] = {Load16(data), Load16(data + 2), Load16(data + 4), 0};
    size_t total = HUFFMAN_JUMP_TABLE_SIZE + sizes[0] + sizes[1] + sizes[2];
    if (total >= size) return false;
    sizes[3] = size - total;
    const unsigned char* stream = data + HUFFMAN_JUMP_TABLE_SIZE;
    const size_t part = (count + 3) / 4;
    unsigned char* to[4];
    for (int i = 0; i < 4; ++i) {
        if (!BitsInit(&b[i], stream, sizes[i])) return false;
        stream += sizes[i];
        to[i] = out + i * part;
    }
    unsigned char* const end = out + count;
    // The streams side by side while each has a word to go and the last,
    // shortest part a round's symbols to give, one output pointer for the
    // four parts. A refill leaves room for 4 codes of up to 12 bits, or 2 in
    // a 32-bit word.
    const int ROUND = (WORD_BITS - 7) / HUFFMAN_LOG_MAX;
    const ptrdiff_t word = WORD_BYTES;
    const size_t part2 = 2 * part, part3 = 3 * part;
    unsigned char* to0 = out;
    if (NARROW) {
        // Few registers: the streams stay in memory, taken in turn.
        for (;;) {
            bool room = end - (to0 + part3) >= ROUND;
            for (int i = 0; i < 4; ++i) room &= b[i].at - b[i].start >= word;
            if (!room) break;
            for (int i = 0; i < 4; ++i) {
                b[i].at -= b[i].used >> 3;
                b[i].used &= 7;
                b[i].bits = LoadWord(b[i].at);
                for (int k = 0; k < ROUND; ++k) DecodeSymbol(&b[i], to0 + i * part + k);
            }
            to0 += ROUND;
        }
    } else {
        // Each stream's bits in registers, shifted by those it used: a code
        // is then one shift by a constant and its table entry, whose low
        // byte, its length, shifts them on. The streams' positions and
        // counts of bits used stay in memory, through a pointer the compiler
        // cannot see through: the registers are needed for the bits. A
        // count adds whole entries: its low byte is the bits used, less than
        // 256 between refills.
        BackBits* m = b;
        __asm__("" : "+r"(m));
        BitWord bits0 = m[0].bits << m[0].used, bits1 = m[1].bits << m[1].used,
                bits2 = m[2].bits << m[2].used, bits3 = m[3].bits << m[3].used;
        while (end - (to0 + part3) >= ROUND && m[0].at - m[0].start >= word &&
               m[1].at - m[1].start >= word && m[2].at - m[2].start >= word &&
               m[3].at - m[3].start >= word) {
#define REFILL(i)                                  \
    {                                              \
        const unsigned used = m[i].used & 0xFF;    \
        m[i].at -= used >> 3;                      \
        m[i].used = used & 7;                      \
        bits##i = LoadWord(m[i].at) << (used & 7); \
    }
#define SYMBOL(i, to)                                               \
    {                                                               \
        const unsigned e = Huffman.cells[bits##i >> HUFFMAN_SHIFT]; \
        to = static_cast<unsigned char>(e >> 8);                    \
        bits##i <<= e & (WORD_BITS - 1);                            \
        m[i].used += e;                                             \
    }
            REFILL(0)
            REFILL(1)
            REFILL(2)
            REFILL(3)
            // Parts 0 and 1 from to0, 2 and 3 from to2.
            unsigned char* to2 = to0 + part2;
            for (unsigned char* const stop = to0 + ROUND; to0 != stop; ++to0, ++to2) {
                SYMBOL(0, to0[0])
                SYMBOL(1, to0[part]) SYMBOL(2, to2[0]) SYMBOL(3, to2[part])
            }
#undef REFILL
#undef SYMBOL
        }
        // Back to the words as they are, for the streams' ends.
        for (int i = 0; i < 4; ++i) {
            m[i].used &= 0xFF;
            m[i].bits = LoadWord(m[i].at);
        }
    }
    for (int i = 0; i < 4; ++i) to[i] = to0 + i * part;
    for (int i = 0; i < 4; ++i)
        if (!DecodeStream(&b[i], to[i], i < 3 ? out + (i + 1) * part : end)) return false;
    return true;
}
