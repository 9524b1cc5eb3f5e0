// XXH64, from its published description: a frame's content checksum is the
// low 32 bits of the hash of its content, with seed 0.
#include "zstd/bits.h"

// The hash works on stripes of four 8-byte lanes.
static const size_t STRIPE = sizeof(Xxh64State::stripe);
static_assert(STRIPE == 4 * 8, "four lanes of 8 bytes");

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

// Runs whole stripes; returns the bytes it took.
static size_t HashStripes(uint64_t* lanes, const unsigned char* data, size_t size) {
    uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    size_t done = 0;
    for (; size - done >= STRIPE; done += STRIPE) {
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
        while (size && state->buffered < STRIPE) {
            state->stripe[state->buffered++] = *data++;
            --size;
        }
        if (state->buffered < STRIPE) return;
        HashStripes(state->lanes, state->stripe, STRIPE);
        state->buffered = 0;
    }
    size_t done = HashStripes(state->lanes, data, size);
    for (; done < size; ++done) state->stripe[state->buffered++] = data[done];
}

uint64_t Xxh64Digest(const Xxh64State* state) {
    const uint64_t* v = state->lanes;
    uint64_t h;
    if (state->total >= STRIPE) {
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
