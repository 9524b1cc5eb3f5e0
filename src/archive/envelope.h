// The envelope around an archive (docs/FORMAT.md): a preamble right before
// the signature and a trailer of records after the last entry, both passed
// over by readers of the plain format. The constants and the preamble for
// both programs; the records are decoded by archive/records.h.
#ifndef TINYSFX_ARCHIVE_ENVELOPE_H
#define TINYSFX_ARCHIVE_ENVELOPE_H

#include <stddef.h>
#include <stdint.h>

#include "archive/crc32c.h"
#include "archive/format.h"

static constexpr unsigned PREAMBLE_SIZE = 12;
static constexpr unsigned PREAMBLE_MAGIC_SIZE = 6;
static constexpr unsigned char PREAMBLE_MAGIC[PREAMBLE_MAGIC_SIZE] = {0xB7, 'T', 'S',
                                                                      'F',  'X', 0xB7};
static constexpr unsigned ENVELOPE_VERSION = 1;

// Trailer records: type, 4-byte payload length, payload.
static const unsigned RECORD_HEADER_SIZE = 5;
static const unsigned char RECORD_ATTRIBUTES = 'A';
static const unsigned char RECORD_LINK = 'L';
static const unsigned char RECORD_CHECKSUM = 'C';
static const unsigned char END_MARK = 0;
// 'A': mode (4), seconds (8), nanoseconds (4), then the name.
static const unsigned ATTRIBUTES_FIXED_SIZE = 16;
// 'L': the name's length (2), the name, then the target.
static const unsigned LINK_FIXED_SIZE = 2;
static const unsigned CHECKSUM_PAYLOAD_SIZE = 4;
// The mode field holds the entry's kind and its permission bits only:
// never setuid, setgid or sticky.
static const uint32_t PERMISSION_BITS = 0777;
static const uint32_t MODE_KIND_MASK = 0170000;
static const uint32_t MODE_DIRECTORY = 0040000;
static const uint32_t MODE_FILE = 0100000;

// The preamble: the magic, the version, no flags, and a check of those,
// worked out by the compiler. Every byte after the magic has its top bit
// set, and no signature byte has, so no run of bytes here can spell a
// signature.
struct Preamble {
    unsigned char bytes[PREAMBLE_SIZE];
};

constexpr Preamble MakePreamble() {
    Preamble p = {};
    for (unsigned i = 0; i < PREAMBLE_MAGIC_SIZE; ++i) p.bytes[i] = PREAMBLE_MAGIC[i];
    p.bytes[6] = static_cast<unsigned char>(0x80 | ENVELOPE_VERSION);
    p.bytes[7] = 0x80;
    uint32_t check = Crc32cBitwise(p.bytes, 8);
    for (unsigned i = 0; i < 4; ++i)
        p.bytes[8 + i] = static_cast<unsigned char>(0x80 | ((check >> (7 * i)) & 0x7F));
    return p;
}

static constexpr Preamble PREAMBLE = MakePreamble();

static inline void EncodePreamble(unsigned char out[PREAMBLE_SIZE]) {
    for (unsigned i = 0; i < PREAMBLE_SIZE; ++i) out[i] = PREAMBLE.bytes[i];
}

// The preamble as readers hold it: its first 8 bytes and its last 4, each
// shifted in as a number, the first byte highest, as the signature is. An
// extractor scans its own file for a preamble, so it must not carry one in
// stream order, and these stored little-endian do not spell it.
constexpr uint64_t ShiftedIn(const unsigned char* p, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}
static constexpr uint64_t PREAMBLE_HEAD = ShiftedIn(PREAMBLE.bytes, 8);
static constexpr uint32_t PREAMBLE_CHECK = static_cast<uint32_t>(ShiftedIn(PREAMBLE.bytes + 8, 4));

// Whether the last 12 bytes of a stream, shifted in one by one (the last 4
// in `last_four`, the 8 before them in `before`), are a preamble this
// reader knows.
static inline bool IsPreambleWindow(uint64_t before, uint32_t last_four) {
    return last_four == PREAMBLE_CHECK && before == PREAMBLE_HEAD;
}

// Whether the PREAMBLE_SIZE bytes at `in` are a preamble this reader knows.
static inline bool IsPreamble(const unsigned char in[PREAMBLE_SIZE]) {
    return IsPreambleWindow(ShiftedIn(in, 8), static_cast<uint32_t>(ShiftedIn(in + 8, 4)));
}

static inline void EncodeRecordHeader(unsigned char type, uint32_t length,
                                      unsigned char out[RECORD_HEADER_SIZE]) {
    out[0] = type;
    EncodeLe(length, out + 1, 4);
}

#endif
