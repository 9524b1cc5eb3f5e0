// The envelope around an archive (docs/FORMAT.md): a preamble right before
// the signature and a trailer of records after the last entry, both passed
// over by readers of the plain format. Encoders and decoders for both
// programs; no library needed.
#ifndef TINYSFX_ARCHIVE_ENVELOPE_H
#define TINYSFX_ARCHIVE_ENVELOPE_H

#include <stddef.h>
#include <stdint.h>

#include "archive/crc32c.h"

static const unsigned PREAMBLE_SIZE = 12;
static const unsigned PREAMBLE_MAGIC_SIZE = 6;
static const unsigned char PREAMBLE_MAGIC[PREAMBLE_MAGIC_SIZE] = {0xB7, 'T', 'S', 'F', 'X', 0xB7};
static const unsigned ENVELOPE_VERSION = 1;

// Trailer records: type, 4-byte payload length, payload.
static const unsigned RECORD_HEADER_SIZE = 5;
static const unsigned char RECORD_ATTRIBUTES = 'A';
static const unsigned char RECORD_LINK = 'L';
static const unsigned char RECORD_CHECKSUM = 'C';
static const unsigned char END_MARK = 0;
// 'A': mode (4), seconds (8), nanoseconds (4), then the name.
static const unsigned ATTRIBUTES_FIXED_SIZE = 16;
static const unsigned CHECKSUM_PAYLOAD_SIZE = 4;
// The mode field holds the entry's kind and its permission bits only:
// never setuid, setgid or sticky.
static const uint32_t PERMISSION_BITS = 0777;
static const uint32_t MODE_KIND_MASK = 0170000;
static const uint32_t MODE_DIRECTORY = 0040000;
static const uint32_t MODE_FILE = 0100000;

static inline void EncodeLe(uint64_t value, unsigned char* out, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

static inline uint64_t DecodeLe(const unsigned char* in, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = bytes; i-- > 0;) value = (value << 8) | in[i];
    return value;
}

// The preamble mksfx writes before the signature. Every byte after the
// magic has its top bit set, and no signature byte has, so no run of bytes
// here can spell a signature.
static inline void EncodePreamble(unsigned char out[PREAMBLE_SIZE]) {
    for (unsigned i = 0; i < PREAMBLE_MAGIC_SIZE; ++i) out[i] = PREAMBLE_MAGIC[i];
    out[6] = static_cast<unsigned char>(0x80 | ENVELOPE_VERSION);
    out[7] = 0x80;
    uint32_t check = Crc32c(out, 8);
    for (unsigned i = 0; i < 4; ++i)
        out[8 + i] = static_cast<unsigned char>(0x80 | ((check >> (7 * i)) & 0x7F));
}

// Whether the PREAMBLE_SIZE bytes before a signature are a preamble this
// reader knows.
static inline bool IsPreamble(const unsigned char in[PREAMBLE_SIZE]) {
    unsigned char expected[PREAMBLE_SIZE];
    EncodePreamble(expected);
    for (unsigned i = 0; i < PREAMBLE_SIZE; ++i)
        if (in[i] != expected[i]) return false;
    return true;
}

static inline void EncodeRecordHeader(unsigned char type, uint32_t length,
                                      unsigned char out[RECORD_HEADER_SIZE]) {
    out[0] = type;
    EncodeLe(length, out + 1, 4);
}

#endif
