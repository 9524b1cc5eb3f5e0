// The plain archive layout, shared by the extractor and the packer: the
// signatures, the entries, and the one little-endian codec. docs/FORMAT.md
// describes every byte: "The signature", "Entries", "Readers of the plain
// format", "Finding the archive".
//
// The signature constants are held as 32-bit values built by shifting bytes
// in; stored little-endian they never spell a signature in stream order, so a
// built extractor can carry them without matching itself.
#ifndef TINYSFX_ARCHIVE_FORMAT_H
#define TINYSFX_ARCHIVE_FORMAT_H

#include <stdint.h>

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
// goes through these two, so that the extractor, the lister and the writer
// cannot drift apart.
static inline void EncodeLe(uint64_t value, unsigned char* out, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

static inline uint64_t DecodeLe(const unsigned char* in, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = bytes; i-- > 0;) value = (value << 8) | in[i];
    return value;
}

// Whether the last four bytes of a stream, shifted into `window` one by one
// (the first of them in the highest byte), are a signature of either kind.
static inline bool IsSignature(uint32_t window) {
    return window == ARCHIVE_SIGNATURE || window == ARCHIVE_SIGNATURE_LABEL;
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
