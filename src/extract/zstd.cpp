#include "extract/zstd.h"

#include "archive/format.h"

#ifdef ZSTD_COVERAGE
unsigned long ZstdEvents[ZSTD_EV_COUNT];
#define EVENT(e) (++ZstdEvents[e])
#else
#define EVENT(e) ((void)0)
#endif

#define ALWAYS_INLINE inline __attribute__((always_inline))
// Keeps out of line the 32-bit refill, and the few functions called once a
// block that GCC would inline into one large function, where register
// pressure makes more code than the calls cost (most of all on i686).
#define NOINLINE __attribute__((noinline))
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

static const uint32_t FRAME_MAGIC = 0xFD2FB528u;
static const uint32_t SKIPPABLE_MAGIC = 0x184D2A50u;  // the low 4 bits are free
static const size_t MIN_WINDOW_LOG = 10;

// Copies move 16 bytes at a time and may write up to WILD - 1 bytes past the
// end of what they copy; every buffer they write keeps that much room.
static const size_t WILD = 32;
// The decoded literals of a block, at the end of the window.
static const size_t LITERALS_AREA = ZSTD_BLOCK_MAX + WILD;

// ---------------------------------------------------------------------------
// Memory access. Little-endian only; constant-size __builtin_memcpy compiles
// to plain loads and stores at any alignment.

static ALWAYS_INLINE uint16_t Load16(const unsigned char* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
}
static ALWAYS_INLINE uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
static ALWAYS_INLINE uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return v;
}
static ALWAYS_INLINE uint32_t Load24(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}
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

static ALWAYS_INLINE unsigned HighBit(uint32_t v) { return 31 - __builtin_clz(v); }

// Copies `size` bytes (at least 16) in 16-byte steps: `from` is at least 16
// bytes behind `to`, or anywhere ahead of it.
static ALWAYS_INLINE void WildCopy(unsigned char* to, const unsigned char* from, size_t size) {
    unsigned char* end = to + size;
    do {
        Copy16(to, from);
        to += 16;
        from += 16;
    } while (to < end);
}

// Copies exactly `size` bytes that do not overlap, reading nothing past them.
static void CopyExact(unsigned char* to, const unsigned char* from, size_t size) {
    for (; size >= 16; size -= 16, to += 16, from += 16) Copy16(to, from);
    while (size--) *to++ = *from++;
}

// Fills `size` bytes (and up to 7 more) with `value`, a machine word at a
// time.
static void Fill(unsigned char* to, unsigned char value, size_t size) {
    size_t word = value * (~size_t{0} / 255);
    for (size_t i = 0; i < size; i += sizeof word) __builtin_memcpy(to + i, &word, sizeof word);
}

// Repeats the `distance` bytes before `to` for `size` bytes; writes up to 15
// bytes more. A short distance is first spread over 8 bytes one byte at a
// time, after which a whole number of its periods, 8 or more, lies behind.
static ALWAYS_INLINE void CopyMatch(unsigned char* to, size_t distance, size_t size) {
    const unsigned char* from = to - distance;
    unsigned char* end = to + size;
    if (LIKELY(distance >= 16)) {
        WildCopy(to, from, size);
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

// ---------------------------------------------------------------------------
// XXH64, from its published description.

static const uint64_t PRIME1 = 0x9E3779B185EBCA87ull;
static const uint64_t PRIME2 = 0xC2B2AE3D27D4EB4Full;
static const uint64_t PRIME3 = 0x165667B19E3779F9ull;
static const uint64_t PRIME4 = 0x85EBCA77C2B2AE63ull;
static const uint64_t PRIME5 = 0x27D4EB2F165667C5ull;

static ALWAYS_INLINE uint64_t Rotate(uint64_t v, int bits) {
    return (v << bits) | (v >> (64 - bits));
}
static ALWAYS_INLINE uint64_t HashRound(uint64_t lane, uint64_t input) {
    return Rotate(lane + input * PRIME2, 31) * PRIME1;
}

void Xxh64Reset(Xxh64State* state) {
    state->lanes[0] = PRIME1 + PRIME2;
    state->lanes[1] = PRIME2;
    state->lanes[2] = 0;
    state->lanes[3] = 0 - PRIME1;
    state->total = 0;
    state->buffered = 0;
}

// Runs whole 32-byte stripes; returns the bytes it took.
static size_t HashStripes(uint64_t* lanes, const unsigned char* data, size_t size) {
    uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    size_t done = 0;
    for (; size - done >= 32; done += 32) {
        a = HashRound(a, Load64(data + done));
        b = HashRound(b, Load64(data + done + 8));
        c = HashRound(c, Load64(data + done + 16));
        d = HashRound(d, Load64(data + done + 24));
    }
    lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
    return done;
}

void Xxh64Update(Xxh64State* state, const unsigned char* data, size_t size) {
    state->total += size;
    if (state->buffered) {
        while (size && state->buffered < 32) {
            state->stripe[state->buffered++] = *data++;
            --size;
        }
        if (state->buffered < 32) return;
        HashStripes(state->lanes, state->stripe, 32);
        state->buffered = 0;
    }
    size_t done = HashStripes(state->lanes, data, size);
    for (; done < size; ++done) state->stripe[state->buffered++] = data[done];
}

uint64_t Xxh64Digest(const Xxh64State* state) {
    const uint64_t* v = state->lanes;
    uint64_t h;
    if (state->total >= 32) {
        h = Rotate(v[0], 1) + Rotate(v[1], 7) + Rotate(v[2], 12) + Rotate(v[3], 18);
        for (int i = 0; i < 4; ++i) h = (h ^ HashRound(0, v[i])) * PRIME1 + PRIME4;
    } else {
        h = PRIME5;
    }
    h += state->total;
    const unsigned char* p = state->stripe;
    size_t n = state->buffered;
    for (; n >= 8; n -= 8, p += 8) h = Rotate(h ^ HashRound(0, Load64(p)), 27) * PRIME1 + PRIME4;
    if (n >= 4) {
        h = Rotate(h ^ Load32(p) * PRIME1, 23) * PRIME2 + PRIME3;
        n -= 4;
        p += 4;
    }
    for (; n; --n) h = Rotate(h ^ *p++ * PRIME5, 11) * PRIME1;
    h = (h ^ (h >> 33)) * PRIME2;
    h = (h ^ (h >> 29)) * PRIME3;
    return h ^ (h >> 32);
}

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
    BitWord v;
    __builtin_memcpy(&v, p, WORD_BYTES);
    return v;
}

static bool BitsInit(BackBits* b, const unsigned char* data, size_t size) {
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
    b->used += __builtin_clz(data[size - 1]) - 23;  // the zero bits above the mark, and the mark
    return true;
}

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
static NOINLINE BitWord RefillRead(BackBits* b, unsigned count) {
    Refill(b);
    return ReadBits(b, count);
}
static ALWAYS_INLINE size_t SequenceField(BackBits* b, unsigned count) {
    return static_cast<size_t>(NARROW ? RefillRead(b, count) : ReadBits(b, count));
}
static ALWAYS_INLINE BitWord FreshBits(BackBits* b, unsigned count) {
    if (NARROW) return RefillRead(b, count);
    Refill(b);
    return ReadBits(b, count);
}

// Bits still unread (negative once the reads went past the start).
static ALWAYS_INLINE long BitsLeft(const BackBits* b) {
    return static_cast<long>(8 * (b->at - b->start) + WORD_BITS) - static_cast<long>(b->used);
}

// ---------------------------------------------------------------------------
// FSE tables. One entry per state: the symbol's value (a length's baseline,
// an offset code's 1 << code, or the symbol itself), how many bits to add to
// it, and how to reach the next state.

struct FseEntry {
    uint16_t next;  // the next state's base...
    uint8_t bits;   // ...plus this many bits of the stream
    uint8_t extra;  // bits added to `value`
    uint32_t value;
};

enum SymbolKind { KIND_LITERAL_LENGTH, KIND_OFFSET, KIND_MATCH_LENGTH, KIND_WEIGHT };

static const unsigned MAX_SYMBOL[3] = {35, 31, 52};
static const unsigned MAX_LOG[3] = {9, 8, 9};

// Extra bits of the literal and match length codes; their baselines follow,
// each one past the range of the one before.
static const unsigned char LITERAL_LENGTH_EXTRA[36] = {0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,
                                                       0, 0, 0, 0, 1, 1,  1,  1,  2,  2,  3,  3,
                                                       4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static const unsigned char MATCH_LENGTH_EXTRA[53] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The predefined distributions, and their accuracy.
static const signed char DEFAULT_LITERAL_LENGTHS[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2,  2,  2,  2,
                                                        2, 1, 1, 1, 2, 2, 2, 2, 2,  2,  2,  2,
                                                        2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
static const signed char DEFAULT_OFFSETS[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1,  1,  1,  1,  1, 1,
                                                1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
static const signed char DEFAULT_MATCH_LENGTHS[53] = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};

// Builds the decoding table of a distribution of `symbols` symbols that
// sums to 1 << log (ReadDistribution checked it).
static void BuildFseTable(FseEntry* table, const int16_t* counts, unsigned symbols, unsigned log,
                          SymbolKind kind) {
    uint16_t next[256];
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
    uint32_t baselines[53];
    if (kind == KIND_LITERAL_LENGTH || kind == KIND_MATCH_LENGTH) {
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

// The forward little-endian bits of a table description at bit `at`, as
// zeros past its end.
static uint32_t PeekForward(const unsigned char* data, size_t size, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0, byte = at >> 3; i < 4 && byte + i < size; ++i)
        v |= static_cast<uint32_t>(data[byte + i]) << (8 * i);
    return v >> (at & 7);
}

// Reads a distribution of symbols 0..max_symbol into counts, -1 meaning
// "less than 1". Returns the bytes it took, 0 if it is damaged.
static size_t ReadDistribution(const unsigned char* data, size_t size, int16_t* counts,
                               unsigned max_symbol, unsigned max_log, unsigned* log_out,
                               unsigned* symbols_out) {
    unsigned log = (PeekForward(data, size, 0) & 15) + 5;
    if (log > max_log) return 0;
    size_t at = 4;
    int remaining = (1 << log) + 1;  // probability points left, plus one
    int threshold = 1 << log;
    unsigned bits = log + 1;
    unsigned s = 0;
    for (;;) {
        if (s > max_symbol) return 0;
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
                    if (s > max_symbol) return 0;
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
    if (remaining != 1 || bytes > size) return 0;
    *log_out = log;
    *symbols_out = s;
    return bytes;
}

// ---------------------------------------------------------------------------
// The decoder's state: one decoder at a time.
//
// The window: a ring of the decoded history, then the literals of the block
// being decoded (LITERALS_AREA). Each block is written whole at `position`
// in the ring, so its output is one span; the ring wraps to its start before
// a block that might not fit with the WILD bytes copies write beyond it. At
// the wrap the old contents end at `top`, and a match that reaches further
// back than the ring's start continues from below `top`. With a ring of
// capacity - LITERALS_AREA, `top` lies more than the frame's window plus WILD
// bytes in (ZSTD_WINDOW_SLACK sees to it), so a match within the window never
// meets bytes that the block being written has overwritten.
enum Stage { STAGE_FRAME, STAGE_SKIP, STAGE_BLOCK, STAGE_CHECKSUM, STAGE_FRAME_END, STAGE_FAILED };

struct Decoder {
    unsigned char* window;
    size_t ring;        // the output history's part of the window; literals follow
    size_t max_window;  // 0 with no room at all
    // Where the frame's ring ends: no further than its window needs, so
    // that a frame with a small window touches no more memory than that.
    size_t ring_end;
    bool usable;
    Stage stage;
    // The frame.
    size_t window_size;     // at most max_window
    uint64_t content_size;  // ~0 if unknown
    uint64_t produced;
    bool has_checksum;
    uint32_t skip_left;
    size_t block_max;
    // Where the next block goes; once the ring wrapped, its old contents
    // end at `top`.
    size_t position;
    size_t top;
    bool wrapped;
    // Entropy state carried from block to block.
    size_t repeats[3];
    unsigned huffman_log;  // 0: no table yet
    bool have_tables;
    unsigned logs[3];
    Xxh64State hash;
};

static Decoder Dec;

static uint16_t HuffmanTable[1 << 12];
static FseEntry SequenceTables[3][512];
static FseEntry WeightTable[64];

void ZstdInit(unsigned char* window, size_t capacity) {
    Dec.window = window;
    Dec.usable = capacity >= ZSTD_WINDOW_SLACK;
    Dec.ring = Dec.usable ? capacity - LITERALS_AREA : 0;
    Dec.max_window = Dec.usable ? capacity - ZSTD_WINDOW_SLACK : 0;
    Dec.stage = STAGE_FRAME;
}

// ---------------------------------------------------------------------------
// Literals.

// Builds the Huffman table from weights[0..count), the last weight implied.
static bool BuildHuffmanTable(unsigned char* weights, unsigned count) {
    uint32_t ranks[13] = {0};
    uint32_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (weights[i] > 12) return false;
        ++ranks[weights[i]];
        total += (1u << weights[i]) >> 1;
    }
    if (total == 0) return false;
    // libzstd takes codes of up to 12 bits, one more than the format allows.
    unsigned log = HighBit(total) + 1;
    if (log > 12) return false;
    uint32_t rest = (1u << log) - total;
    if (rest & (rest - 1)) return false;
    weights[count] = static_cast<unsigned char>(HighBit(rest) + 1);
    ++ranks[weights[count]];
    // The longest codes come in pairs.
    if (ranks[1] < 2 || (ranks[1] & 1)) return false;
    // Symbols by weight, then by value, fill the table from its start, each
    // over 2^(weight - 1) entries.
    uint32_t start = 0;
    for (unsigned w = 1; w <= 12; ++w) {
        uint32_t n = ranks[w] << (w - 1);
        ranks[w] = start;
        start += n;
    }
    for (unsigned s = 0; s <= count; ++s) {
        unsigned w = weights[s];
        if (w == 0) continue;
        uint16_t entry = static_cast<uint16_t>(s << 8 | (log + 1 - w));
        uint16_t* to = HuffmanTable + ranks[w];
        for (uint32_t i = 0; i < (1u << (w - 1)); ++i) to[i] = entry;
        ranks[w] += 1u << (w - 1);
    }
    Dec.huffman_log = log;
    return true;
}

// Reads the Huffman tree description; returns its size, 0 if damaged.
static size_t ReadHuffmanTree(const unsigned char* data, size_t size) {
    unsigned char weights[256];
    unsigned count = 0;
    unsigned header = data[0];
    size_t used;
    if (header >= 128) {
        // Four bits a weight.
        EVENT(ZSTD_EV_WEIGHTS_DIRECT);
        count = header - 127;
        used = 1 + (count + 1) / 2;
        if (used > size) return 0;
        for (unsigned i = 0; i < count; ++i)
            weights[i] = i & 1 ? data[1 + i / 2] & 15 : data[1 + i / 2] >> 4;
    } else {
        // FSE-compressed: two states take turns over one stream.
        EVENT(ZSTD_EV_WEIGHTS_FSE);
        used = 1 + header;
        if (used > size) return 0;
        int16_t counts[256];
        unsigned log, symbols;
        size_t n = ReadDistribution(data + 1, header, counts, 255, 6, &log, &symbols);
        if (n == 0) return 0;
        BuildFseTable(WeightTable, counts, symbols, log, KIND_WEIGHT);
        BackBits b;
        if (!BitsInit(&b, data + 1 + n, header - n)) return 0;
        // 12 bits at most: the stream's first word holds them.
        uint32_t states[2];
        states[0] = static_cast<uint32_t>(ReadBits(&b, log));
        states[1] = static_cast<uint32_t>(ReadBits(&b, log));
        // Ends when a state's update reads past the stream's start: the
        // other state's symbol is the last.
        for (unsigned turn = 0;; turn ^= 1) {
            if (count > 253) return 0;
            const FseEntry* e = &WeightTable[states[turn]];
            weights[count++] = static_cast<unsigned char>(e->value);
            states[turn] = e->next + static_cast<uint32_t>(FreshBits(&b, e->bits));
            if (BitsLeft(&b) < 0) {
                weights[count++] = static_cast<unsigned char>(WeightTable[states[turn ^ 1]].value);
                break;
            }
        }
    }
    return BuildHuffmanTable(weights, count) ? used : 0;
}

static ALWAYS_INLINE void DecodeSymbol(BackBits* b, unsigned char* to, unsigned shift) {
    uint16_t e = HuffmanTable[(b->bits << (b->used & (WORD_BITS - 1))) >> shift];
    *to = static_cast<unsigned char>(e >> 8);
    b->used += e & 0xFF;
}

// Decodes one stream into [to, end); false unless it ends exactly there.
static bool DecodeStream(BackBits* b, unsigned char* to, unsigned char* end) {
    const unsigned shift = WORD_BITS - Dec.huffman_log;
    for (; to < end; ++to) {
        Refill(b);
        DecodeSymbol(b, to, shift);
    }
    return b->at == b->start && b->used == WORD_BITS;
}

static NOINLINE bool DecodeHuffman(const unsigned char* data, size_t size, unsigned char* out,
                                   size_t count, bool four) {
    BackBits b[4];
    if (!four) return BitsInit(&b[0], data, size) && DecodeStream(&b[0], out, out + count);
    // A jump table of the first three streams' sizes; the fourth takes the
    // rest. Each stream but the last gives (count + 3) / 4 symbols.
    if (size < 10) return false;
    size_t sizes[4] = {Load16(data), Load16(data + 2), Load16(data + 4), 0};
    size_t total = 6 + sizes[0] + sizes[1] + sizes[2];
    if (total >= size) return false;
    sizes[3] = size - total;
    const unsigned char* stream = data + 6;
    const size_t part = (count + 3) / 4;
    unsigned char* to[4];
    for (int i = 0; i < 4; ++i) {
        if (!BitsInit(&b[i], stream, sizes[i])) return false;
        stream += sizes[i];
        to[i] = out + i * part;
    }
    unsigned char* const end = out + count;
    const unsigned shift = WORD_BITS - Dec.huffman_log;
    // The streams side by side while each has a word to go and the last,
    // shortest part a round's symbols to give, one output pointer for the
    // four parts. A refill leaves room for 4 codes of up to 12 bits, or 2 in
    // a 32-bit word.
    const int ROUND = (WORD_BITS - 7) / 12;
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
                for (int k = 0; k < ROUND; ++k) DecodeSymbol(&b[i], to0 + i * part + k, shift);
            }
            to0 += ROUND;
        }
    } else {
        // Each stream's bits in registers.
        BitWord bits0 = b[0].bits, bits1 = b[1].bits, bits2 = b[2].bits, bits3 = b[3].bits;
        unsigned used0 = b[0].used, used1 = b[1].used, used2 = b[2].used, used3 = b[3].used;
        const unsigned char *at0 = b[0].at, *at1 = b[1].at, *at2 = b[2].at, *at3 = b[3].at;
        while (end - (to0 + part3) >= ROUND && at0 - b[0].start >= word &&
               at1 - b[1].start >= word && at2 - b[2].start >= word && at3 - b[3].start >= word) {
#define REFILL(i)          \
    at##i -= used##i >> 3; \
    used##i &= 7;          \
    bits##i = LoadWord(at##i);
#define SYMBOL(i, to)                                             \
    {                                                             \
        uint16_t e = HuffmanTable[(bits##i << used##i) >> shift]; \
        to = static_cast<unsigned char>(e >> 8);                  \
        used##i += e & 0xFF;                                      \
    }
            REFILL(0)
            REFILL(1)
            REFILL(2)
            REFILL(3)
            for (int k = 0; k < ROUND; ++k) {
                SYMBOL(0, to0[k])
                SYMBOL(1, to0[part + k]) SYMBOL(2, to0[part2 + k]) SYMBOL(3, to0[part3 + k])
            }
#undef REFILL
#undef SYMBOL
            to0 += ROUND;
        }
        b[0].bits = bits0, b[1].bits = bits1, b[2].bits = bits2, b[3].bits = bits3;
        b[0].used = used0, b[1].used = used1, b[2].used = used2, b[3].used = used3;
        b[0].at = at0, b[1].at = at1, b[2].at = at2, b[3].at = at3;
    }
    for (int i = 0; i < 4; ++i) to[i] = to0 + i * part;
    for (int i = 0; i < 4; ++i)
        if (!DecodeStream(&b[i], to[i], i < 3 ? out + (i + 1) * part : end)) return false;
    return true;
}

// Decodes the literals section into `literals`; returns its size, 0 if
// damaged.
static size_t DecodeLiterals(const unsigned char* data, size_t size, unsigned char* literals,
                             size_t* count) {
    unsigned type = data[0] & 3, format = (data[0] >> 2) & 3;
    size_t header, regenerated, compressed;
    if (type < 2) {
        // Raw or RLE: a 5, 12 or 20-bit size in 1, 2 or 3 bytes.
        header = format & 1 ? 2 + (format >> 1) : 1;
        if (size < header) return 0;
        regenerated = static_cast<size_t>(DecodeLe(data, static_cast<unsigned>(header))) >>
                      (header == 1 ? 3 : 4);
        if (regenerated > Dec.block_max) return 0;
        *count = regenerated;
        if (type == 0) {
            EVENT(ZSTD_EV_RAW_LITERALS);
            if (header + regenerated > size) return 0;
            CopyExact(literals, data + header, regenerated);
            return header + regenerated;
        }
        EVENT(ZSTD_EV_RLE_LITERALS);
        if (header + 1 > size) return 0;
        Fill(literals, data[header], regenerated);
        return header + 1;
    }
    // Huffman-coded, with a new tree or the last one: 10, 14 or 18-bit
    // sizes, 1 stream or 4.
    if (size < 5) return 0;
    uint32_t v = Load32(data);
    header = format < 2 ? 3 : format + 2;
    unsigned size_bits = 4 * static_cast<unsigned>(header) - 2;
    regenerated = (v >> 4) & ((1u << size_bits) - 1);
    compressed = (v >> (4 + size_bits)) & ((1u << size_bits) - 1);
    if (format == 3) compressed |= static_cast<size_t>(data[4]) << 10;
    bool four = format != 0;
    if (regenerated > Dec.block_max || (four && regenerated < 6) || header + compressed > size)
        return 0;
    const unsigned char* stream = data + header;
    if (type == 2) {
        size_t tree = compressed ? ReadHuffmanTree(stream, compressed) : 0;
        if (tree == 0 || tree >= compressed) return 0;
        stream += tree;
        compressed -= tree;
        EVENT(four ? ZSTD_EV_HUFFMAN_4_STREAMS : ZSTD_EV_HUFFMAN_1_STREAM);
    } else {
        if (Dec.huffman_log == 0) return 0;
        EVENT(four ? ZSTD_EV_TREELESS_4_STREAMS : ZSTD_EV_TREELESS_1_STREAM);
    }
    if (!DecodeHuffman(stream, compressed, literals, regenerated, four)) return 0;
    *count = regenerated;
    return header + (stream - data - header) + compressed;
}

// ---------------------------------------------------------------------------
// Sequences.

// Sets up the table of symbol kind `kind` in `mode`; returns the bytes its
// description took, or ~0 if damaged.
static NOINLINE size_t SetUpTable(unsigned kind, unsigned mode, const unsigned char* data,
                                  size_t size) {
    static const signed char* const DEFAULTS[3] = {DEFAULT_LITERAL_LENGTHS, DEFAULT_OFFSETS,
                                                   DEFAULT_MATCH_LENGTHS};
    static const unsigned char DEFAULT_LOGS[3] = {6, 5, 6};
    const size_t BAD = ~static_cast<size_t>(0);
    int16_t counts[53];
    unsigned symbols, log;
    size_t used = 0;
    if (mode == 0) {
        EVENT(ZSTD_EV_TABLE_PREDEFINED);
        symbols = MAX_SYMBOL[kind] + 1 - (kind == KIND_OFFSET ? 3 : 0);
        for (unsigned s = 0; s < symbols; ++s) counts[s] = DEFAULTS[kind][s];
        log = DEFAULT_LOGS[kind];
    } else if (mode == 1) {
        EVENT(ZSTD_EV_TABLE_RLE);
        if (size < 1 || data[0] > MAX_SYMBOL[kind]) return BAD;
        symbols = data[0] + 1u;
        for (unsigned s = 0; s < symbols; ++s) counts[s] = 0;
        counts[data[0]] = 1;
        log = 0;
        used = 1;
    } else if (mode == 2) {
        EVENT(ZSTD_EV_TABLE_FSE);
        used =
            ReadDistribution(data, size, counts, MAX_SYMBOL[kind], MAX_LOG[kind], &log, &symbols);
        if (used == 0) return BAD;
    } else {
        EVENT(ZSTD_EV_TABLE_REPEAT);
        return Dec.have_tables ? 0 : BAD;
    }
    BuildFseTable(SequenceTables[kind], counts, symbols, log, static_cast<SymbolKind>(kind));
    Dec.logs[kind] = log;
    return used;
}

// Copies a match whose start lies before the ring's wrap point: its first
// bytes from the old contents below `top`, the rest from the ring's start.
static bool CopyAcrossWrap(unsigned char* to, size_t offset, size_t length) {
    size_t position = static_cast<size_t>(to - Dec.window);
    if (!Dec.wrapped || offset == 0 || offset > Dec.window_size) {
        EVENT(ZSTD_EV_REFUSED_FAR_OFFSET);
        return false;
    }
    EVENT(ZSTD_EV_MATCH_ACROSS_WRAP);
    // Rare enough to go a byte at a time; the byte loop also repeats a
    // pattern shorter than the match once the copy reaches the ring's start.
    const unsigned char* from = Dec.window + Dec.top - (offset - position);
    for (size_t i = 0; i < length; ++i) {
        if (from == Dec.window + Dec.top) from = Dec.window;
        to[i] = *from++;
    }
    return true;
}

// Decodes the sequences and executes each as it comes: literals, then the
// match. Returns the end of the block's output, or null if damaged.
static unsigned char* ExecuteSequences(const unsigned char* data, size_t size, unsigned count,
                                       unsigned char* out, const unsigned char* literals,
                                       const unsigned char* literals_end) {
    BackBits b;
    if (!BitsInit(&b, data, size)) return nullptr;
    const FseEntry* const ll_table = SequenceTables[KIND_LITERAL_LENGTH];
    const FseEntry* const of_table = SequenceTables[KIND_OFFSET];
    const FseEntry* const ml_table = SequenceTables[KIND_MATCH_LENGTH];
    uint32_t ll_state = static_cast<uint32_t>(SequenceField(&b, Dec.logs[KIND_LITERAL_LENGTH]));
    uint32_t of_state = static_cast<uint32_t>(SequenceField(&b, Dec.logs[KIND_OFFSET]));
    uint32_t ml_state = static_cast<uint32_t>(SequenceField(&b, Dec.logs[KIND_MATCH_LENGTH]));
    size_t rep0 = Dec.repeats[0], rep1 = Dec.repeats[1], rep2 = Dec.repeats[2];
    unsigned char* const ring = Dec.window;
    unsigned char* const out_end = out + Dec.block_max;
    for (;;) {
        if (!NARROW) Refill(&b);
        const FseEntry *ll = &ll_table[ll_state], *of = &of_table[of_state],
                       *ml = &ml_table[ml_state];
        // The offset's bits come first, then the match length's: 47 at most.
        // A 32-bit word takes the offset's high bits apart when they are
        // more than a refill brings.
        size_t offset = of->value;
        unsigned extra = of->extra;
        if (NARROW && extra > 24) {
            offset += SequenceField(&b, extra - 24) << 24;
            extra = 24;
        }
        offset += SequenceField(&b, extra);
        size_t match = ml->value + SequenceField(&b, ml->extra);
        if (!NARROW) Refill(&b);
        size_t literal = ll->value + SequenceField(&b, ll->extra);
        if (offset > 3) {
            EVENT(ZSTD_EV_NEW_OFFSET);
            offset -= 3;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = offset;
        } else {
            // With no literals before the match, the repeats shift by one:
            // 1 means the second, 2 the third, 3 the first less one.
            unsigned which = static_cast<unsigned>(offset) - (literal != 0);
#ifdef ZSTD_COVERAGE
            EVENT(ZSTD_EV_REPEAT_1 + (which > 2 ? 0 : which));
            if (literal == 0) EVENT(ZSTD_EV_REPEAT_AFTER_NO_LITERALS);
            if (which == 3) EVENT(ZSTD_EV_REPEAT_1_MINUS_ONE);
#endif
            if (which == 0) {
                offset = rep0;
            } else {
                offset = which == 1 ? rep1 : which == 2 ? rep2 : rep0 - 1;
                if (which != 1) rep2 = rep1;
                rep1 = rep0;
                rep0 = offset;
            }
        }
        if (UNLIKELY(literal > static_cast<size_t>(literals_end - literals) ||
                     literal + match > static_cast<size_t>(out_end - out)))
            return nullptr;
        WildCopy(out, literals, literal);
        out += literal;
        literals += literal;
        if (LIKELY(offset - 1 < static_cast<size_t>(out - ring))) {
            CopyMatch(out, offset, match);
        } else if (!CopyAcrossWrap(out, offset, match)) {
            return nullptr;
        }
        out += match;
        if (--count == 0) break;
        // 42 bits at most.
        ll_state = ll->next + static_cast<uint32_t>(SequenceField(&b, ll->bits));
        ml_state = ml->next + static_cast<uint32_t>(SequenceField(&b, ml->bits));
        of_state = of->next + static_cast<uint32_t>(SequenceField(&b, of->bits));
    }
    // The stream must be used up, but for what the states' updates would
    // read after the last sequence: libzstd makes those reads and takes a
    // stream they use up. A stream read past its start is damaged (libzstd
    // 1.5.4 takes some of those; what it reads there is not data).
    long left = BitsLeft(&b);
    if (left < 0) {
        EVENT(ZSTD_EV_REFUSED_OVERREAD);
        return nullptr;
    }
    if (left > static_cast<long>(ll_table[ll_state].bits + ml_table[ml_state].bits +
                                 of_table[of_state].bits))
        return nullptr;
    Dec.repeats[0] = rep0, Dec.repeats[1] = rep1, Dec.repeats[2] = rep2;
    size_t rest = static_cast<size_t>(literals_end - literals);
    if (rest > static_cast<size_t>(out_end - out)) return nullptr;
    CopyExact(out, literals, rest);
    return out + rest;
}

// Decodes a compressed block into `out`; returns its size, ~0 if damaged.
static NOINLINE size_t DecodeCompressedBlock(const unsigned char* data, size_t size,
                                             unsigned char* out) {
    const size_t BAD = ~static_cast<size_t>(0);
    EVENT(ZSTD_EV_COMPRESSED_BLOCK);
    unsigned char* literals = Dec.window + Dec.ring;
    size_t literal_count = 0;
    // A block of no bytes at all has not even its literals section: libzstd
    // takes it for an empty one, the format does not.
    if (size == 0) {
        EVENT(ZSTD_EV_REFUSED_EMPTY_BLOCK);
        return BAD;
    }
    size_t n = DecodeLiterals(data, size, literals, &literal_count);
    if (n == 0 || n >= size) return BAD;
    data += n;
    size -= n;
    // The number of sequences, in 1 to 3 bytes.
    size_t count = data[0], at = 1;
    if (count == 255) {
        if (size < 3) return BAD;
        count = Load16(data + 1) + 0x7F00u;
        at = 3;
    } else if (count >= 128) {
        if (size < 2) return BAD;
        count = ((count - 128) << 8) + data[1];
        at = 2;
    }
    // A first byte of 0 ends the block; a count of 0 in two bytes is
    // followed by the modes and their tables all the same, and then by
    // nothing that is read.
    if (at == 1 && count == 0) {
        EVENT(ZSTD_EV_NO_SEQUENCES);
        if (at != size) return BAD;
        CopyExact(out, literals, literal_count);
        return literal_count;
    }
    if (at >= size) return BAD;
    unsigned modes = data[at++];
    if (modes & 3) {
        EVENT(ZSTD_EV_REFUSED_RESERVED);
        return BAD;
    }
    for (unsigned kind = 0; kind < 3; ++kind) {
        size_t used = SetUpTable(kind, (modes >> (6 - 2 * kind)) & 3, data + at, size - at);
        if (used == BAD) return BAD;
        at += used;
    }
    Dec.have_tables = true;
    if (count == 0) {
        CopyExact(out, literals, literal_count);
        return literal_count;
    }
    unsigned char* end = ExecuteSequences(data + at, size - at, static_cast<unsigned>(count), out,
                                          literals, literals + literal_count);
    return end ? static_cast<size_t>(end - out) : BAD;
}

// ---------------------------------------------------------------------------
// Frames.

static ZstdResult Fail() {
    Dec.stage = STAGE_FAILED;
    return ZSTD_DAMAGED;
}

// Reads the frame header after the magic number at `p` (it is all there).
static const unsigned char ID_SIZES[4] = {0, 1, 2, 4};
static const unsigned char SIZE_SIZES[4] = {0, 2, 4, 8};

static bool StartFrame(const unsigned char* p) {
    unsigned descriptor = *p++;
    bool single = descriptor & 0x20;
    if (descriptor & 0x08) {
        EVENT(ZSTD_EV_REFUSED_RESERVED);
        return false;
    }
    Dec.has_checksum = descriptor & 0x04;
    uint64_t window = 0;
    if (!single) {
        // From 1 KiB, in eighths between powers of two.
        window = static_cast<uint64_t>(8 + (*p & 7)) << (MIN_WINDOW_LOG - 3 + (*p >> 3));
        ++p;
    }
    // A dictionary ID of 0 means none.
    unsigned id_bytes = ID_SIZES[descriptor & 3], id = 0;
    for (unsigned i = 0; i < id_bytes; ++i) id |= p[i];
    if (id != 0) {
        EVENT(ZSTD_EV_REFUSED_DICTIONARY);
        return false;
    }
    p += id_bytes;
    unsigned size_bytes = SIZE_SIZES[descriptor >> 6];
    if (single && size_bytes == 0) size_bytes = 1;
    uint64_t content = ~0ull;
    if (size_bytes) content = DecodeLe(p, size_bytes) + (size_bytes == 2 ? 256 : 0);
    if (single) {
        EVENT(ZSTD_EV_SINGLE_SEGMENT);
        window = content;
    }
    if (!Dec.usable || window > Dec.max_window) {
        EVENT(ZSTD_EV_REFUSED_WINDOW);
        return false;
    }
    Dec.window_size = static_cast<size_t>(window);
    Dec.ring_end = Dec.window_size + (Dec.ring - Dec.max_window);
    Dec.block_max = window < ZSTD_BLOCK_MAX ? Dec.window_size : ZSTD_BLOCK_MAX;
    Dec.content_size = content;
    Dec.produced = 0;
    Dec.position = 0;
    Dec.wrapped = false;
    Dec.repeats[0] = 1, Dec.repeats[1] = 4, Dec.repeats[2] = 8;
    Dec.huffman_log = 0;
    Dec.have_tables = false;
#ifndef ZSTD_SKIP_CONTENT_CHECKSUM
    Xxh64Reset(&Dec.hash);
#endif
    return true;
}

static size_t FrameHeaderSize(unsigned descriptor) {
    bool single = descriptor & 0x20;
    size_t size_bytes = SIZE_SIZES[descriptor >> 6];
    if (single && size_bytes == 0) size_bytes = 1;
    return 1 + !single + ID_SIZES[descriptor & 3] + size_bytes;
}

ZstdResult ZstdDecode(const unsigned char* in, size_t available, size_t* used, size_t* need,
                      ZstdSpan* out) {
    size_t taken = 0;
    out->data = nullptr;
    out->size = 0;
    *need = 0;
    ZstdResult result;
    for (;;) {
        const unsigned char* p = in + taken;
        size_t n = available - taken;
        size_t wanted = 0;
        if (Dec.stage == STAGE_FAILED) {
            result = ZSTD_DAMAGED;
            break;
        }
        if (Dec.stage == STAGE_FRAME) {
            wanted = 4;
            if (n >= 4) {
                uint32_t magic = Load32(p);
                if ((magic & ~15u) == SKIPPABLE_MAGIC) {
                    wanted = 8;
                    if (n >= 8) {
                        EVENT(ZSTD_EV_SKIPPABLE_FRAME);
                        Dec.skip_left = Load32(p + 4);
                        Dec.stage = STAGE_SKIP;
                        taken += 8;
                        continue;
                    }
                } else if (magic != FRAME_MAGIC) {
                    EVENT(ZSTD_EV_REFUSED_MAGIC);
                    result = Fail();
                    break;
                } else {
                    wanted = 5;
                    if (n >= 5) {
                        wanted = 4 + FrameHeaderSize(p[4]);
                        if (n >= wanted) {
                            if (!StartFrame(p + 4)) {
                                result = Fail();
                                break;
                            }
                            Dec.stage = STAGE_BLOCK;
                            taken += wanted;
                            continue;
                        }
                    }
                }
            }
        } else if (Dec.stage == STAGE_SKIP) {
            size_t skip = n < Dec.skip_left ? n : Dec.skip_left;
            taken += skip;
            Dec.skip_left -= static_cast<uint32_t>(skip);
            if (Dec.skip_left == 0) {
                Dec.stage = STAGE_FRAME;
                result = ZSTD_FRAME_END;
                break;
            }
            wanted = 1;
        } else if (Dec.stage == STAGE_BLOCK) {
            wanted = 3;
            if (n >= 3) {
                uint32_t header = Load24(p);
                unsigned type = (header >> 1) & 3;
                size_t size = header >> 3;
                if (type == 3 || size > Dec.block_max) {
                    result = Fail();
                    break;
                }
                wanted = 3 + (type == 1 ? 1 : size);
                if (n >= wanted) {
                    // Each block's output is contiguous: the ring wraps
                    // before a block that might not fit.
                    if (Dec.position + Dec.block_max + WILD > Dec.ring_end) {
                        EVENT(ZSTD_EV_WINDOW_WRAP);
                        Dec.top = Dec.position;
                        Dec.position = 0;
                        Dec.wrapped = true;
                    }
                    unsigned char* to = Dec.window + Dec.position;
                    if (type == 0) {
                        EVENT(ZSTD_EV_RAW_BLOCK);
                        CopyExact(to, p + 3, size);
                    } else if (type == 1) {
                        EVENT(ZSTD_EV_RLE_BLOCK);
                        Fill(to, p[3], size);
                    } else {
                        size = DecodeCompressedBlock(p + 3, size, to);
                        if (size == ~static_cast<size_t>(0)) {
                            result = Fail();
                            break;
                        }
                    }
                    taken += wanted;
                    if (header & 1) Dec.stage = Dec.has_checksum ? STAGE_CHECKSUM : STAGE_FRAME_END;
                    if (size == 0) continue;
                    Dec.produced += size;
                    if (Dec.produced > Dec.content_size) {
                        result = Fail();
                        break;
                    }
#ifndef ZSTD_SKIP_CONTENT_CHECKSUM
                    if (Dec.has_checksum) Xxh64Update(&Dec.hash, to, size);
#endif
                    Dec.position += size;
                    out->data = to;
                    out->size = size;
                    result = ZSTD_PRODUCED;
                    break;
                }
            }
        } else if (Dec.stage == STAGE_CHECKSUM) {
            wanted = 4;
            if (n >= 4) {
#ifndef ZSTD_SKIP_CONTENT_CHECKSUM
                EVENT(ZSTD_EV_CHECKSUM_CHECKED);
                if (Load32(p) != static_cast<uint32_t>(Xxh64Digest(&Dec.hash))) {
                    result = Fail();
                    break;
                }
#endif
                taken += 4;
                Dec.stage = STAGE_FRAME_END;
                continue;
            }
        } else {  // STAGE_FRAME_END
            if (Dec.content_size != ~0ull && Dec.produced != Dec.content_size) {
                result = Fail();
                break;
            }
            Dec.stage = STAGE_FRAME;
            result = ZSTD_FRAME_END;
            break;
        }
        *need = wanted;
        result = ZSTD_NEED_INPUT;
        break;
    }
    *used = taken;
    return result;
}
