// LZMA symbols: literals and matches, range-decoded with adaptive
// probabilities chosen by a 12-state machine of what came before, the
// position's low bits and, for literals, the previous byte.
#include "lzma/internal.h"
#include "lzma/range_decoder.h"

// The state machine: states 0 to 6 follow a literal, 7 to 11 a match or a
// repeat. After a literal (from a table: a branch on the state would be
// mispredicted as often as not); after a match 7, a long repeat 8, a short
// (one-byte) repeat 9, each after a literal, or 10, 11, 11 after a match or
// repeat.
static const unsigned char AFTER_LITERAL[LZMA_STATES] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
static const unsigned FIRST_STATE_AFTER_MATCH = 7;

static const unsigned MATCH_LENGTH_MIN = 2;
// Distance slots below this code their distance whole; from it on, the
// low bits of the distance come from reverse trees or direct bits.
static const unsigned FIRST_SPLIT_SLOT = 4;
// From this slot on, all but the 4 lowest of those bits are direct bits.
static const unsigned FIRST_DIRECT_SLOT = 14;
static const unsigned ALIGN_BITS = 4;
// The 5-bit values, their bits in the other order: the low bits of a
// distance come from a tree least significant first.
static const unsigned char REVERSED[32] = {0,  16, 8,  24, 4,  20, 12, 28, 2,  18, 10,
                                           26, 6,  22, 14, 30, 1,  17, 9,  25, 5,  21,
                                           13, 29, 3,  19, 11, 27, 7,  23, 15, 31};

void LzmaResetCoder() {
    LzmaState& s = LzmaGlobal();
    const unsigned count = PROB_LITERAL + (0x300u << (s.lc + s.lp));
    for (unsigned i = 0; i < count; ++i) s.probs[i] = PROBABILITY_HALF;
    s.machine = 0;
    s.reps[0] = s.reps[1] = s.reps[2] = s.reps[3] = 0;
    s.pending = 0;
}

// Kept out of line: inlined into its one caller, in a stub optimised as one
// program, it made that caller's registers spill.
__attribute__((noinline)) bool LzmaDecodeSymbols(const unsigned char* in, size_t size, size_t* used,
                                                 size_t limit) {
    LzmaState& s = LzmaGlobal();
    RangeDecoder rc = {s.range, s.code, in};
    // While `rc.in` is below `check`, a symbol has all the bytes it may
    // read. Past it, the last ones go to `tail`, followed by zeros; there
    // `check` is one past them: a symbol that starts there read more than
    // the chunk holds.
    unsigned char tail[2 * SYMBOL_BYTES_MAX];
    const unsigned char* check =
        in + size - (size < SYMBOL_BYTES_MAX ? size : SYMBOL_BYTES_MAX - 1);
    size_t before_tail = 0;  // once in the tail, 1 + the bytes used before it
    uint16_t* const probs = s.probs;
    unsigned char* const ring = s.ring;
    const size_t start = s.pos;
    size_t pos = start;
    // The position's low bits (for the contexts) are those of the count of
    // bytes since the dictionary's reset: pos + base.
    const size_t base = static_cast<size_t>(s.total) - start;
    uint32_t rep0 = s.reps[0];
    unsigned state = s.machine;
    unsigned length = s.pending;
    unsigned previous = s.total == 0 ? 0 : ring[(pos != 0 ? pos : s.ring_size) - 1];
    bool ok = true;

    if (length != 0) goto copy;
    while (pos < limit) {
        if (__builtin_expect(rc.in >= check, 0)) {
            if (before_tail != 0) break;
            const size_t rest = static_cast<size_t>(in + size - rc.in);
            before_tail = static_cast<size_t>(rc.in - in) + 1;
            __builtin_memset(tail, 0, sizeof tail);
            __builtin_memcpy(tail, rc.in, rest);
            rc.in = tail;
            check = tail + rest + 1;
        }
        {
            const unsigned position = static_cast<unsigned>(pos + base);
            const unsigned position_state = position & ((1u << s.pb) - 1);
            if (!rc.Bit(probs + PROB_IS_MATCH + state * LZMA_POSITION_STATES_MAX +
                        position_state)) {
                // A literal, in the tree that its position's low bits and
                // the previous byte's high bits choose. After a match, the
                // byte at the last distance guides it bit by bit, through
                // trees of its own, for as long as the two agree (`guided`
                // is 0x100 until they part).
                uint16_t* const tree =
                    probs + PROB_LITERAL +
                    0x300 * (((position & ((1u << s.lp) - 1)) << s.lc) + (previous >> (8 - s.lc)));
                unsigned symbol = 1;
                if (state >= FIRST_STATE_AFTER_MATCH) {
                    LZMA_EVENT(LZMA_EV_MATCHED_LITERAL);
                    size_t from = pos - rep0 - 1;
                    if (pos <= rep0) from += s.ring_size;
                    unsigned guide = ring[from], guided = 0x100;
                    do {
                        guide <<= 1;
                        const unsigned guide_bit = guide & guided;
                        uint16_t* const probability = tree + guided + guide_bit + symbol;
                        const uint32_t zero = rc.Zero(probability, *probability);
                        symbol = 2 * symbol + 1 + zero;
                        guided &= zero ^ guide_bit;
                    } while (symbol < 0x100);
                } else {
                    // Without a guide, in a loop of its own: the most
                    // frequent one.
                    LZMA_EVENT(LZMA_EV_LITERAL);
                    symbol = rc.Tree(tree, 8) | 0x100;
                }
                previous = symbol & 0xFF;
                ring[pos++] = static_cast<unsigned char>(previous);
                state = AFTER_LITERAL[state];
                continue;
            }

            // A match: a new distance (kind 0), or one of the last four
            // again (kind 1 to 4: the last one for a single byte, or with
            // a length). The bits "is a repeat", "not of the last", "not of
            // the second", "not of the third", until a 0, each in its own
            // array of the states, one after the other.
            unsigned kind = 0;
            while (kind < 4 && rc.Bit(probs + PROB_IS_REP + kind * LZMA_STATES + state)) ++kind;
            uint16_t* lengths = probs + PROB_REP_LENGTH;
            const unsigned late = state >= FIRST_STATE_AFTER_MATCH;
            if (kind == 1 && !rc.Bit(probs + PROB_IS_REP0_LONG + state * LZMA_POSITION_STATES_MAX +
                                     position_state)) {
                LZMA_EVENT(LZMA_EV_SHORT_REP);
                state = 9 + 2 * late;
                length = 1;
                goto check;
            }
            state = 7 + 3 * late + (kind != 0);
            {
                // The last distances move back by one, up to the one chosen,
                // which comes to the front (a new one: all of them).
                s.reps[0] = rep0;
                rep0 = s.reps[(kind - 1) & 3];  // a new one is decoded below
                for (unsigned i = kind == 0 ? 3 : kind - 1; i != 0; --i) s.reps[i] = s.reps[i - 1];
            }
            if (kind == 0) {
                LZMA_EVENT(LZMA_EV_MATCH);
                lengths = probs + PROB_MATCH_LENGTH;
            } else {
                LZMA_EVENT(LZMA_EV_REP0 + kind - 1);
            }

            // The length is 2 to 9, 10 to 17 (both by position state), or
            // 18 to 273, as one or two choice bits say. Then, for a new
            // distance, its slot, chosen by the length (up to 5), and the
            // bits below the slot's top two: from a reverse tree of the
            // slot's own, or direct bits and the 4 lowest from a reverse
            // tree all far slots share. The trees go through one loop.
            {
                unsigned choice = 0;
                while (choice < 2 && rc.Bit(lengths + LENGTH_CHOICE + choice)) ++choice;
                length = MATCH_LENGTH_MIN + 8 * choice;
                uint16_t* tree = lengths + LENGTH_LOW + choice * (LENGTH_MIDDLE - LENGTH_LOW) +
                                 position_state * 8;
                unsigned bits = choice == 2 ? 8 : 3;
                if (choice == 2) tree = lengths + LENGTH_HIGH;
                for (unsigned step = 0;; ++step) {
                    const unsigned value = rc.Tree(tree, bits);
                    if (step == 0) {
                        length += value;
                        if (kind != 0) break;
                        const unsigned by_length =
                            length < MATCH_LENGTH_MIN + 4 ? length - MATCH_LENGTH_MIN : 3;
                        tree = probs + PROB_DISTANCE_SLOT + by_length * 64;
                        bits = 6;
                    } else if (step == 1) {
                        rep0 = value;
                        if (value < FIRST_SPLIT_SLOT) break;
                        bits = (value >> 1) - 1;
                        rep0 = (2u | (value & 1)) << bits;
                        tree = probs + PROB_DISTANCE_LOW + rep0 - value;
                        if (value >= FIRST_DIRECT_SLOT) {
                            rep0 += rc.Direct(bits - ALIGN_BITS) << ALIGN_BITS;
                            tree = probs + PROB_ALIGN;
                            bits = ALIGN_BITS;
                        }
                    } else {
                        // The low bits come least significant first.
                        rep0 += REVERSED[value << (5 - bits)];
                        break;
                    }
                }
            }
        }
    check : {
        // Every distance is checked, a repeated one too: after a reset all
        // four are 0, which reaches back one byte. The reach is what was
        // decoded since the reset, within the dictionary.
        const uint64_t decoded = s.total + (pos - start);
        if (rep0 >= decoded || rep0 >= s.dictionary) {
            LZMA_EVENT(LZMA_EV_FAR_DISTANCE);
            ok = false;
            length = 0;
            break;
        }
    }
    copy : {
        // Up to the limit; what is left of the match goes on next time.
        size_t count = limit - pos;
        if (count > length) count = length;
        length -= static_cast<unsigned>(count);
        const size_t ring_size = s.ring_size;
        size_t from = pos - rep0 - 1;
        if (pos <= rep0) from += ring_size;
        unsigned char* to = ring + pos;
        pos += count;
        // Forward, so that a match overlapping what it makes repeats it:
        // 16 bytes at a time where the distance is 16 or more and the source
        // does not wrap at the ring's end, else byte by byte. The wide copy
        // writes up to 15 bytes past the match, into the ring's oldest
        // bytes, which no distance reaches (the ring is LZMA_COPY_OVERRUN
        // bytes longer than the dictionary), never past the ring's end.
        if (rep0 >= LZMA_COPY_OVERRUN - 1 && from + count <= ring_size &&
            pos + LZMA_COPY_OVERRUN <= ring_size) {
            const unsigned char* source = ring + from;
            unsigned char* const end = to + count;
            do {
                Copy16(to, source);
                to += 16;
                source += 16;
            } while (to < end);
            to = end;
        } else {
            do {
                *to++ = ring[from];
                if (++from == ring_size) from = 0;
            } while (--count != 0);
        }
        previous = to[-1];
        if (length != 0) {
            LZMA_EVENT(LZMA_EV_MATCH_SPLIT);
            break;
        }
    }
    }

    s.range = rc.range;
    s.code = rc.code;
    s.reps[0] = rep0;
    s.machine = state;
    s.pending = length;
    s.total += pos - start;
    s.pos = pos;
    // Past the chunk's bytes it read zeros; they were not there to use.
    if (before_tail != 0 && rc.in >= check) {
        LZMA_EVENT(LZMA_EV_INPUT_OVERRUN);
        ok = false;
    }
    const size_t taken = before_tail != 0 ? before_tail - 1 + static_cast<size_t>(rc.in - tail)
                                          : static_cast<size_t>(rc.in - in);
    *used = ok ? taken : 0;
    return ok;
}
