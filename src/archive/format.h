// The plain archive layout, shared by the extractor and the packer: the
// signatures, the entries, and the one little-endian codec. docs/FORMAT.md
// describes every byte: "The signature", "Entries", "Readers of the plain
// format", "Finding the archive".
//
// The signature constants are held as 32-bit values built by shifting bytes
// in; stored little-endian they never spell a signature in stream order, so a
// built extractor can carry them without matching itself (a big-endian one
// compares with them turned around: AsHeld).
#ifndef TINYSFX_ARCHIVE_FORMAT_H
#define TINYSFX_ARCHIVE_FORMAT_H

#include <stdint.h>

#include "base/little_endian.h"

// On a text or table the extractor keeps in an array of its own: aligned as
// its elements are, not to the 16 bytes that x86-64 gives an array of 16
// bytes or more (padding in every stub).
#define ELEMENT_ALIGNED __attribute__((aligned(1)))

// The signature archives in the field carry and the packer writes.
static const uint32_t ARCHIVE_SIGNATURE = 0x53684172u;
// The signature of the format's text label, accepted on reading as well.
static const uint32_t ARCHIVE_SIGNATURE_LABEL = 0x52695A65u;

static const unsigned char ENTRY_FILE = 'F';
static const unsigned char ENTRY_DIRECTORY = 'D';

static const unsigned SIGNATURE_SIZE = 4;
// type + name_length
static const unsigned ENTRY_HEADER_SIZE = 3;
static const unsigned ENTRY_SIZE_FIELD = 8;
static const unsigned MAX_NAME_LENGTH = 65535;

struct EntryHeader {
    unsigned char type;
    unsigned char name_length[2];
};

// Every field of the format, the envelope's included, is little-endian and
// goes through EncodeLe and DecodeLe (base/little_endian.h), so that the
// extractor, the lister and the writer cannot drift apart.

// The last bytes of a stream as a reader holds them: shifted into a number
// one by one, the first highest (a value written first-highest, as the
// signatures above are, goes through AsHeld to compare). On a big-endian
// machine the number is turned around, the first lowest: stored in the
// machine's own order, a held value's bytes then stand reversed on every
// machine, so that no constant a reader compares with spells a signature,
// or the start of an envelope, in the extractor's own file.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
static constexpr uint32_t AsHeld(uint32_t value) { return __builtin_bswap32(value); }
static constexpr uint64_t AsHeld(uint64_t value) { return __builtin_bswap64(value); }
static inline uint32_t ShiftIn(uint32_t held, unsigned char byte) {
    return (held >> 8) | static_cast<uint32_t>(byte) << 24;
}
// The first of the four bytes held, which the next ShiftIn drops.
static inline unsigned char FirstHeld(uint32_t held) { return static_cast<unsigned char>(held); }
static inline uint64_t ShiftIn(uint64_t held, unsigned char byte) {
    return (held >> 8) | static_cast<uint64_t>(byte) << 56;
}
#else
static constexpr uint32_t AsHeld(uint32_t value) { return value; }
static constexpr uint64_t AsHeld(uint64_t value) { return value; }
static inline uint32_t ShiftIn(uint32_t held, unsigned char byte) { return (held << 8) | byte; }
static inline unsigned char FirstHeld(uint32_t held) {
    return static_cast<unsigned char>(held >> 24);
}
static inline uint64_t ShiftIn(uint64_t held, unsigned char byte) { return (held << 8) | byte; }
#endif

// Whether the last four bytes of a stream, held in `window` (ShiftIn), are
// a signature of either kind.
static inline bool IsSignature(uint32_t window) {
    return window == AsHeld(ARCHIVE_SIGNATURE) || window == AsHeld(ARCHIVE_SIGNATURE_LABEL);
}

// The signature a writer puts down, in stream order.
static inline void EncodeSignature(unsigned char out[SIGNATURE_SIZE]) {
    for (unsigned i = 0; i < SIGNATURE_SIZE; ++i)
        out[i] = static_cast<unsigned char>(ARCHIVE_SIGNATURE >> (8 * (SIGNATURE_SIZE - 1 - i)));
}

static inline unsigned DecodeNameLength(const EntryHeader& header) {
    return static_cast<unsigned>(DecodeLe(header.name_length, 2));
}

// The bytes of an entry before its data: header, name, and for 'F' the
// size field.
static inline uint64_t EntryPrefixSize(unsigned char type, uint64_t name_length) {
    return ENTRY_HEADER_SIZE + name_length + (type == ENTRY_FILE ? ENTRY_SIZE_FIELD : 0);
}

#endif
