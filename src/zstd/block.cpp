#include "zstd/block.h"

#include "zstd/bits.h"
#include "zstd/copy.h"
#include "zstd/fse.h"
#include "zstd/huffman.h"

BlockContext Blocks;

// ---------------------------------------------------------------------------
// Literals.

// A literals section's 2-bit type.
enum LiteralsType { LITERALS_RAW, LITERALS_RLE, LITERALS_HUFFMAN, LITERALS_TREELESS };

// Decodes the literals section into `area`, `*count` of them, which
// `*literals` then points at; returns its size, BAD if damaged. Literals
// stored as they are stay where they are, where the block's bytes after
// them leave room for what copies read past them.
static size_t DecodeLiterals(const unsigned char* data, size_t size, unsigned char* area,
                             const unsigned char** literals, size_t* count) {
    unsigned char* const to = area;
    *literals = area;
    unsigned type = data[0] & 3, format = (data[0] >> 2) & 3;
    size_t header, regenerated, compressed;
    if (type == LITERALS_RAW || type == LITERALS_RLE) {
        // Raw or RLE: a 5, 12 or 20-bit size in 1, 2 or 3 bytes.
        header = format & 1 ? 2 + (format >> 1) : 1;
        if (size < header) return BAD;
        regenerated = static_cast<size_t>(LoadLe(data, static_cast<unsigned>(header))) >>
                      (header == 1 ? 3 : 4);
        if (regenerated > Blocks.block_max) {
            EVENT(ZSTD_EV_REFUSED_BLOCK_SIZE);
            return BAD;
        }
        *count = regenerated;
        if (type == LITERALS_RAW) {
            EVENT(ZSTD_EV_RAW_LITERALS);
            if (header + regenerated > size) return BAD;
            if (header + regenerated + WILD <= size)
                *literals = data + header;
            else
                CopyExact(to, data + header, regenerated);
            return header + regenerated;
        }
        EVENT(ZSTD_EV_RLE_LITERALS);
        if (header + 1 > size) return BAD;
        Fill(to, data[header], regenerated);
        return header + 1;
    }
    // Huffman-coded, with a new tree or the last one: 10, 14 or 18-bit
    // sizes in a header of 3 to 5 bytes, 1 stream or 4.
    if (size < 5) return BAD;
    uint32_t v = Load32(data);
    header = format < 2 ? 3 : format + 2;
    unsigned size_bits = 4 * static_cast<unsigned>(header) - 2;
    regenerated = (v >> 4) & ((1u << size_bits) - 1);
    compressed = (v >> (4 + size_bits)) & ((1u << size_bits) - 1);
    if (format == 3) compressed |= static_cast<size_t>(data[4]) << 10;
    bool four = format != 0;
    if (regenerated > Blocks.block_max) {
        EVENT(ZSTD_EV_REFUSED_BLOCK_SIZE);
        return BAD;
    }
    if ((four && regenerated < 6) || header + compressed > size) return BAD;
    const unsigned char* stream = data + header;
    if (type == LITERALS_HUFFMAN) {
        size_t tree = compressed ? ReadHuffmanTree(stream, compressed) : BAD;
        if (tree >= compressed) return BAD;
        stream += tree;
        compressed -= tree;
        EVENT(four ? ZSTD_EV_HUFFMAN_4_STREAMS : ZSTD_EV_HUFFMAN_1_STREAM);
    } else {
        if (Huffman.log == 0) return BAD;
        EVENT(four ? ZSTD_EV_TREELESS_4_STREAMS : ZSTD_EV_TREELESS_1_STREAM);
    }
    if (!DecodeHuffman(stream, compressed, to, regenerated, four)) return BAD;
    *count = regenerated;
    return header + (stream - data - header) + compressed;
}

// ---------------------------------------------------------------------------
// Sequences.

// How a symbol kind's table is given: the kind's predefined distribution, a
// single symbol, a distribution of its own, or the last block's table.
enum TableMode { MODE_PREDEFINED, MODE_RLE, MODE_FSE, MODE_REPEAT };
// The low two bits of the modes byte are reserved.
static const unsigned MODES_RESERVED = 3;

// The sequences' symbol kinds (KIND_LITERAL_LENGTH, KIND_OFFSET,
// KIND_MATCH_LENGTH): their largest symbol and accuracy log.
static const unsigned MAX_SYMBOL[3] = {35, 31, 52};
static const unsigned MAX_LOG[3] = {9, 8, 9};

// The predefined distributions, and their accuracy.
static const signed char DEFAULT_LITERAL_LENGTHS[36] TABLE_ALIGNED = {
    4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,  1,  2,  2,
    2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
static const signed char DEFAULT_OFFSETS[29] TABLE_ALIGNED = {
    1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
static const signed char DEFAULT_MATCH_LENGTHS[53] TABLE_ALIGNED = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
static const unsigned SEQUENCE_SYMBOLS_MAX = sizeof DEFAULT_MATCH_LENGTHS;

static FseEntry SequenceTables[3][1 << FSE_LOG_MAX];

void StartBlocks() {
    Blocks.repeats[0] = 1, Blocks.repeats[1] = 4, Blocks.repeats[2] = 8;
    Huffman.log = 0;
    Blocks.have_tables = false;
}

// Sets up the table of symbol kind `kind` in `mode`; returns the bytes its
// description took, BAD if damaged.
static NOINLINE size_t SetUpTable(unsigned kind, unsigned mode, const unsigned char* data,
                                  size_t size) {
    static const signed char* const DEFAULTS[3] = {DEFAULT_LITERAL_LENGTHS, DEFAULT_OFFSETS,
                                                   DEFAULT_MATCH_LENGTHS};
    static const unsigned char DEFAULT_LOGS[3] = {6, 5, 6};
    int16_t counts[SEQUENCE_SYMBOLS_MAX];
    unsigned symbols, log;
    size_t used = 0;
    if (mode == MODE_PREDEFINED) {
        EVENT(ZSTD_EV_TABLE_PREDEFINED);
        symbols = MAX_SYMBOL[kind] + 1 - (kind == KIND_OFFSET ? 3 : 0);
        for (unsigned s = 0; s < symbols; ++s) counts[s] = DEFAULTS[kind][s];
        log = DEFAULT_LOGS[kind];
    } else if (mode == MODE_RLE) {
        EVENT(ZSTD_EV_TABLE_RLE);
        if (size < 1 || data[0] > MAX_SYMBOL[kind]) return BAD;
        symbols = data[0] + 1u;
        for (unsigned s = 0; s < symbols; ++s) counts[s] = 0;
        counts[data[0]] = 1;
        log = 0;
        used = 1;
    } else if (mode == MODE_FSE) {
        EVENT(ZSTD_EV_TABLE_FSE);
        used =
            ReadDistribution(data, size, counts, MAX_SYMBOL[kind], MAX_LOG[kind], &log, &symbols);
        if (used == BAD) return BAD;
    } else {
        EVENT(ZSTD_EV_TABLE_REPEAT);
        return Blocks.have_tables ? 0 : BAD;
    }
    BuildFseTable(SequenceTables[kind], counts, symbols, log, static_cast<SymbolKind>(kind));
    Blocks.logs[kind] = log;
    return used;
}

// Copies a match whose start lies before the ring's wrap point: its first
// bytes from the old contents below `top`, the rest from the ring's start.
static bool CopyAcrossWrap(unsigned char* to, size_t offset, size_t length) {
    unsigned char* const ring = Blocks.ring;
    const unsigned char* const top = ring + Blocks.top;
    size_t position = static_cast<size_t>(to - ring);
    if (Blocks.top == 0 || offset == 0 || offset > Blocks.window_size) {
        EVENT(ZSTD_EV_REFUSED_FAR_OFFSET);
        return false;
    }
    EVENT(ZSTD_EV_MATCH_ACROSS_WRAP);
    // The match's first `before` bytes are the old contents' last; the rest
    // come from the ring's start at the same offset, an ordinary match (in
    // a small window, as frequent as any other once the ring has wrapped).
    const unsigned char* from = top - (offset - position);
    const size_t before = static_cast<size_t>(top - from);
    // The old contents it reads lie beyond every byte this block's copies
    // have written so far (the frame wrapped with `top` far enough in), and
    // what the copy reads past `top` lies within the ring.
    TINYSFX_ASSERT(from >= to + WILD && from < top && Blocks.top + WILD <= Blocks.ring_end);
    if (before >= length) {
        WildCopy(to, from, length);
        return true;
    }
    WildCopy(to, from, before);
    CopyMatch(to + before, offset, length - before);
    return true;
}

// A field of the sequences' stream: from `f` on a 64-bit machine, from `b`,
// refilled first, on a 32-bit one.
static ALWAYS_INLINE size_t Field(BackBits* b, FieldBits* f, unsigned count) {
    return NARROW ? static_cast<size_t>(RefillRead(b, count)) : ReadField(f, count);
}

// Decodes the sequences and executes each as it comes: literals, then the
// match. Returns the end of the block's output, or null if damaged.
static HOT_LOOP unsigned char* ExecuteSequences(const unsigned char* data, size_t size,
                                                unsigned count, unsigned char* out,
                                                const unsigned char* literals,
                                                const unsigned char* literals_end) {
    // The stream's state in a copy whose address never leaves this
    // function, so that it stays in registers where BitsInit is compiled
    // apart (without link-time optimisation, BitsInit might keep the
    // pointer, and every byte the copies store would make it read its
    // fields again).
    BackBits start;
    if (!BitsInit(&start, data, size)) return nullptr;
    BackBits b = start;
    const FseEntry* const ll_table = SequenceTables[KIND_LITERAL_LENGTH];
    const FseEntry* const of_table = SequenceTables[KIND_OFFSET];
    const FseEntry* const ml_table = SequenceTables[KIND_MATCH_LENGTH];
    uint32_t ll_state = static_cast<uint32_t>(SequenceField(&b, Blocks.logs[KIND_LITERAL_LENGTH]));
    uint32_t of_state = static_cast<uint32_t>(SequenceField(&b, Blocks.logs[KIND_OFFSET]));
    uint32_t ml_state = static_cast<uint32_t>(SequenceField(&b, Blocks.logs[KIND_MATCH_LENGTH]));
    // A 64-bit word reads the rest field by field (FieldBits), a 32-bit one
    // as it began (RefillRead before each field).
    FieldBits f;
    FieldsFrom(&f, &b);
    size_t rep0 = Blocks.repeats[0], rep1 = Blocks.repeats[1], rep2 = Blocks.repeats[2];
    unsigned char* const ring = Blocks.ring;
    // Each sequence's literals and match end within the block's room; the
    // copies' overrun past it stays out of the literals they read.
    unsigned char* const out_end = out + Blocks.block_max;
    TINYSFX_ASSERT(out_end + WILD <= Blocks.ring + Blocks.ring_end);
    if (!NARROW) FieldRefill(&f);
    for (;;) {
        const FseEntry *ll = &ll_table[ll_state], *of = &of_table[of_state],
                       *ml = &ml_table[ml_state];
        // The offset's bits come first, then the match length's. A 32-bit
        // word takes the offset's high bits apart when they are more than a
        // refill brings.
        size_t offset = of->value;
        unsigned extra = of->extra;
        if (NARROW && extra > 24) {
            offset += Field(&b, &f, extra - 24) << 24;
            extra = 24;
        }
        offset += Field(&b, &f, extra);
        size_t match = ml->value + Field(&b, &f, ml->extra);
        // The refill left at least 57 bits: a second one only where the
        // three lengths' bits and the states' 26 could be more.
        if (!NARROW &&
            static_cast<unsigned>(of->extra + ml->extra + ll->extra) > WORD_BITS - 7 - 26)
            FieldRefill(&f);
        size_t literal = ll->value + Field(&b, &f, ll->extra);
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
        // The next sequence's states, before this one's copies, so that its
        // table entries are done with (none after the last sequence): 26
        // bits at most.
        if (--count != 0) {
            ll_state = ll->next + static_cast<uint32_t>(Field(&b, &f, ll->bits));
            ml_state = ml->next + static_cast<uint32_t>(Field(&b, &f, ml->bits));
            of_state = of->next + static_cast<uint32_t>(Field(&b, &f, of->bits));
            // And its bits, which its first fields wait for.
            if (!NARROW) FieldRefill(&f);
        }
        if (UNLIKELY(literal > static_cast<size_t>(literals_end - literals) ||
                     literal + match > static_cast<size_t>(out_end - out))) {
            // Within its literals, a block larger than its room.
            if (literal <= static_cast<size_t>(literals_end - literals))
                EVENT(ZSTD_EV_REFUSED_BLOCK_SIZE);
            return nullptr;
        }
        WildCopy(out, literals, literal);
        out += literal;
        literals += literal;
        if (LIKELY(offset - 1 < static_cast<size_t>(out - ring))) {
            CopyMatch(out, offset, match);
        } else if (!CopyAcrossWrap(out, offset, match)) {
            return nullptr;
        }
        out += match;
        if (count == 0) break;
    }
    // The stream must be used up, but for what the states' updates would
    // read after the last sequence: libzstd makes those reads and takes a
    // stream they use up. A stream read past its start is damaged (libzstd
    // 1.5.4 takes some of those; what it reads there is not data).
    long left = NARROW ? BitsLeft(&b) : FieldsLeft(&f);
    if (left < 0) {
        EVENT(ZSTD_EV_REFUSED_OVERREAD);
        return nullptr;
    }
    if (left > static_cast<long>(ll_table[ll_state].bits + ml_table[ml_state].bits +
                                 of_table[of_state].bits))
        return nullptr;
    Blocks.repeats[0] = rep0, Blocks.repeats[1] = rep1, Blocks.repeats[2] = rep2;
    size_t rest = static_cast<size_t>(literals_end - literals);
    if (rest > static_cast<size_t>(out_end - out)) {
        EVENT(ZSTD_EV_REFUSED_BLOCK_SIZE);
        return nullptr;
    }
    CopyExact(out, literals, rest);
    return out + rest;
}

NOINLINE size_t DecodeCompressedBlock(const unsigned char* data, size_t size, unsigned char* out) {
    EVENT(ZSTD_EV_COMPRESSED_BLOCK);
    const unsigned char* literals;
    size_t literal_count = 0;
    // A block of no bytes at all has not even its literals section: libzstd
    // takes it for an empty one, the format does not.
    if (size == 0) {
        EVENT(ZSTD_EV_REFUSED_EMPTY_BLOCK);
        return BAD;
    }
    size_t n = DecodeLiterals(data, size, Blocks.ring + Blocks.ring_end, &literals, &literal_count);
    if (n >= size) return BAD;
    // The literals, and what copies read past them, lie in the literals area
    // or in the block.
    TINYSFX_ASSERT(literal_count <= Blocks.block_max);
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
    if (modes & MODES_RESERVED) {
        EVENT(ZSTD_EV_REFUSED_RESERVED);
        return BAD;
    }
    for (unsigned kind = 0; kind < 3; ++kind) {
        size_t used = SetUpTable(kind, (modes >> (6 - 2 * kind)) & 3, data + at, size - at);
        if (used == BAD) return BAD;
        at += used;
    }
    Blocks.have_tables = true;
    if (count == 0) {
        CopyExact(out, literals, literal_count);
        return literal_count;
    }
    unsigned char* end = ExecuteSequences(data + at, size - at, static_cast<unsigned>(count), out,
                                          literals, literals + literal_count);
    return end ? static_cast<size_t>(end - out) : BAD;
}
