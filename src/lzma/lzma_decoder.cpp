// LZMA symbols: literals and matches, range-decoded with adaptive
// probabilities chosen by a 12-state machine of what came before, the
// position's low bits and, for literals, the previous byte.
#include "lzma/internal.h"
#include "lzma/range_decoder.h"

// The state machine: states 0 to 6 follow a literal, 7 to 11 a match or a
// repeat. After a literal, a match, a long repeat, a short (one-byte) repeat:
static LZMA_INLINE unsigned AfterLiteral(unsigned s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }
static LZMA_INLINE unsigned AfterMatch(unsigned s) { return s < 7 ? 7 : 10; }
static LZMA_INLINE unsigned AfterRep(unsigned s) { return s < 7 ? 8 : 11; }
static LZMA_INLINE unsigned AfterShortRep(unsigned s) { return s < 7 ? 9 : 11; }

static const unsigned MATCH_LENGTH_MIN = 2;
// Distance slots below this code their distance whole; from it on, the
// low bits of the distance come from reverse trees or direct bits.
static const unsigned FIRST_SPLIT_SLOT = 4;
// From this slot on, all but the 4 lowest of those bits are direct bits.
static const unsigned FIRST_DIRECT_SLOT = 14;
static const unsigned ALIGN_BITS = 4;

// The trees of a match, in the order they come.
enum : unsigned {
    STEP_KIND,      // a new distance, or which of the last four
    STEP_LONG_REP,  // the last distance: one byte, or a length
    STEP_CHOICE,    // which of the length's three trees
    STEP_LENGTH,    // the length in it
    STEP_SLOT,      // a new distance's slot
    STEP_LOW_BITS,  // its low bits
};

void LzmaResetCoder() {
    LzmaState& s = LzmaGlobal();
    const unsigned count = PROB_LITERAL + (0x300u << (s.lc + s.lp));
    for (unsigned i = 0; i < count; ++i) s.probs[i] = PROBABILITY_HALF;
    s.machine = 0;
    s.reps[0] = s.reps[1] = s.reps[2] = s.reps[3] = 0;
    s.pending = 0;
}

bool LzmaDecodeSymbols(const unsigned char* in, size_t size, size_t* used, size_t limit) {
    LzmaState& s = LzmaGlobal();
    RangeDecoder rc = {s.range, s.code, in, size, 0};
    uint16_t* const probs = s.probs;
    unsigned char* const ring = s.ring;
    const size_t start = s.pos;
    size_t pos = start;
    uint32_t rep0 = s.reps[0];
    unsigned state = s.machine;
    unsigned length = s.pending;
    unsigned previous = s.total == 0 ? 0 : ring[(pos != 0 ? pos : s.ring_size) - 1];
    bool ok = true;

    if (length != 0) goto copy;
    while (pos < limit) {
        {
            // The position's low bits (for the contexts) are those of the
            // count of bytes since the dictionary's reset.
            const unsigned position =
                static_cast<unsigned>(pos + static_cast<size_t>(s.total) - start);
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
                unsigned symbol = 1, guide = 0, guided = 0;
                if (state >= 7) {
                    LZMA_EVENT(LZMA_EV_MATCHED_LITERAL);
                    size_t from = pos - rep0 - 1;
                    if (pos <= rep0) from += s.ring_size;
                    guide = ring[from];
                    guided = 0x100;
                } else {
                    LZMA_EVENT(LZMA_EV_LITERAL);
                }
                do {
                    guide <<= 1;
                    const unsigned guide_bit = guide & guided;
                    const unsigned bit = rc.Bit(tree + guided + guide_bit + symbol);
                    symbol = (symbol << 1) | bit;
                    guided &= (0u - bit) ^ ~guide_bit;
                } while (symbol < 0x100);
                previous = symbol & 0xFF;
                ring[pos++] = static_cast<unsigned char>(previous);
                state = AfterLiteral(state);
                continue;
            }

            // A match: a chain of bit trees, decoded by the one loop below,
            // each choosing the next. First the kind: a new distance (0),
            // or a repeat of the last distance but (kind - 1): the bits "is
            // a repeat", "not of the last", "not of the second", "not of
            // the third", until a 0.
            // (A tree of one bit reads its entry 1: single bits are read
            // through a pointer one before them.)
            unsigned step = STEP_KIND, kind = 0, bits = 1, choice = 0;
            uint16_t* tree = probs + PROB_IS_REP + state - 1;
            uint16_t* lengths = probs + PROB_REP_LENGTH;
            for (;;) {
                unsigned node = 1, reversed = 0;
                for (unsigned i = 0; i < bits; ++i) {
                    const unsigned bit = rc.Bit(tree + node);
                    node = (node << 1) | bit;
                    reversed |= bit << i;
                }
                const unsigned value = node - (1u << bits);
                if (step == STEP_KIND) {
                    if (value != 0 && ++kind < 4) {
                        tree += LZMA_STATES;
                        continue;
                    }
                    if (kind == 1) {
                        // The last distance again: one byte, or a length.
                        step = STEP_LONG_REP;
                        tree = probs + PROB_IS_REP0_LONG + state * LZMA_POSITION_STATES_MAX +
                               position_state - 1;
                        continue;
                    }
                    if (kind == 0) {
                        LZMA_EVENT(LZMA_EV_MATCH);
                        s.reps[3] = s.reps[2];
                        s.reps[2] = s.reps[1];
                        s.reps[1] = rep0;
                        lengths = probs + PROB_MATCH_LENGTH;
                    } else {
                        LZMA_EVENT(LZMA_EV_REP0 + kind - 1);
                        // The distance chosen moves to the front.
                        const uint32_t distance = s.reps[kind - 1];
                        for (unsigned i = kind - 1; i > 1; --i) s.reps[i] = s.reps[i - 1];
                        s.reps[1] = rep0;
                        rep0 = distance;
                    }
                    step = STEP_CHOICE;
                    tree = lengths + LENGTH_CHOICE - 1;
                } else if (step == STEP_LONG_REP) {
                    if (value == 0) {
                        LZMA_EVENT(LZMA_EV_SHORT_REP);
                        state = AfterShortRep(state);
                        length = 1;
                        break;
                    }
                    LZMA_EVENT(LZMA_EV_REP0);
                    step = STEP_CHOICE;
                    tree = lengths + LENGTH_CHOICE - 1;
                } else if (step == STEP_CHOICE) {
                    // The length is 2 to 9, 10 to 17 (both by position
                    // state), or 18 to 273, as one or two choice bits say.
                    if (value != 0 && choice == 0) {
                        choice = 1;
                        tree = lengths + LENGTH_CHOICE2 - 1;
                        continue;
                    }
                    choice += value;
                    step = STEP_LENGTH;
                    length = MATCH_LENGTH_MIN + 8 * choice;
                    if (choice == 2) {
                        tree = lengths + LENGTH_HIGH;
                        bits = 8;
                    } else {
                        tree = lengths + LENGTH_LOW + choice * (LENGTH_MIDDLE - LENGTH_LOW) +
                               position_state * 8;
                        bits = 3;
                    }
                } else if (step == STEP_LENGTH) {
                    length += value;
                    if (kind != 0) {
                        state = AfterRep(state);
                        break;
                    }
                    // A new distance: its slot, chosen by the length (up to
                    // 5), then the bits below the slot's top two.
                    state = AfterMatch(state);
                    step = STEP_SLOT;
                    const unsigned by_length =
                        length < MATCH_LENGTH_MIN + 4 ? length - MATCH_LENGTH_MIN : 3;
                    tree = probs + PROB_DISTANCE_SLOT + by_length * 64;
                    bits = 6;
                } else if (step == STEP_SLOT) {
                    if (value < FIRST_SPLIT_SLOT) {
                        rep0 = value;
                        break;
                    }
                    step = STEP_LOW_BITS;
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
                    rep0 += reversed;
                    break;
                }
            }
            // Every distance is checked, a repeated one too: after a reset
            // all four are 0, which reaches back one byte. The reach is what
            // was decoded since the reset, within the dictionary.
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
        // Forward, byte by byte, so that a match overlapping what it makes
        // repeats it; the source wraps at the ring's end.
        do {
            ring[pos++] = ring[from];
            if (++from == ring_size) from = 0;
        } while (--count);
        previous = ring[pos - 1];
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
    if (rc.at > size) {
        LZMA_EVENT(LZMA_EV_INPUT_OVERRUN);
        ok = false;
    }
    *used = ok ? rc.at : 0;
    return ok;
}
