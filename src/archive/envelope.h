// The envelope around an archive: the preamble, the program block, the
// trailer's records, and the compressed archive's signature and container.
// The constants and the preamble for both programs; the records and the
// program block are decoded by archive/records.h. docs/FORMAT.md describes
// every byte: "The preamble", "The program block", "The trailer", "The
// compressed archive", "No signature where none belongs".
#ifndef TINYSFX_ARCHIVE_ENVELOPE_H
#define TINYSFX_ARCHIVE_ENVELOPE_H

#include <stddef.h>
#include <stdint.h>

#include "archive/format.h"
#include "base/crc32c.h"

static constexpr unsigned PREAMBLE_SIZE = 12;
static constexpr unsigned PREAMBLE_MAGIC_SIZE = 6;
static constexpr unsigned char PREAMBLE_MAGIC[PREAMBLE_MAGIC_SIZE] = {0xB7, 'T', 'S',
                                                                      'F',  'X', 0xB7};
static constexpr unsigned ENVELOPE_VERSION = 1;
// The preamble's flags: the archive after it is compressed; a program block
// stands between the preamble and the signature; the compressed archive's
// payload is LZMA streams, not Zstandard frames (docs/FORMAT.md).
static constexpr unsigned PREAMBLE_FLAG_COMPRESSED = 1;
static constexpr unsigned PREAMBLE_FLAG_PROGRAM_BLOCK = 2;
static constexpr unsigned PREAMBLE_FLAG_LZMA = 4;
// Flags are below this. Every combination is a preamble this reader knows,
// but the LZMA flag without the compressed one. (A reader that does not
// decode LZMA takes such an archive as damaged: its payload is no
// Zstandard frame.)
static constexpr unsigned PREAMBLE_FLAG_COMBINATIONS = 8;
constexpr bool PreambleFlagsKnown(unsigned flags) {
    return flags < PREAMBLE_FLAG_COMBINATIONS &&
           (!(flags & PREAMBLE_FLAG_LZMA) || (flags & PREAMBLE_FLAG_COMPRESSED));
}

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
static const uint32_t MODE_LINK = 0120000;  // a link's own time; its bits are not applied

// What an attribute record applies to.
enum RecordKind { KIND_FILE, KIND_DIRECTORY, KIND_LINK };

// The preamble: the magic, the version, the flags, and a check of those in
// 7-bit groups, worked out by the compiler.
struct Preamble {
    unsigned char bytes[PREAMBLE_SIZE];
};

constexpr Preamble MakePreamble(unsigned flags) {
    Preamble p = {};
    for (unsigned i = 0; i < PREAMBLE_MAGIC_SIZE; ++i) p.bytes[i] = PREAMBLE_MAGIC[i];
    p.bytes[6] = static_cast<unsigned char>(0x80 | ENVELOPE_VERSION);
    p.bytes[7] = static_cast<unsigned char>(0x80 | flags);
    uint32_t check = Crc32cBitwise(p.bytes, 8);
    for (unsigned i = 0; i < 4; ++i)
        p.bytes[8 + i] = static_cast<unsigned char>(0x80 | ((check >> (7 * i)) & 0x7F));
    return p;
}

static inline void EncodePreamble(unsigned flags, unsigned char out[PREAMBLE_SIZE]) {
    const Preamble p = MakePreamble(flags);
    for (unsigned i = 0; i < PREAMBLE_SIZE; ++i) out[i] = p.bytes[i];
}

// The preamble as readers hold it: its first 8 bytes and its last 4, each
// shifted in as a number, the first byte highest, as the signature is, then
// held as a reader holds bytes (AsHeld). An extractor scans its own file for
// a preamble, so it must not carry one in stream order, and these stored as
// held do not spell it.
constexpr uint64_t ShiftedIn(const unsigned char* p, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}
// Each preamble's first 8 bytes and last 4, by its flags (known or not).
struct PreambleWords {
    uint64_t head[PREAMBLE_FLAG_COMBINATIONS];
    uint32_t check[PREAMBLE_FLAG_COMBINATIONS];
};
constexpr PreambleWords MakePreambleWords() {
    PreambleWords words = {};
    for (unsigned flags = 0; flags < PREAMBLE_FLAG_COMBINATIONS; ++flags) {
        const Preamble p = MakePreamble(flags);
        words.head[flags] = AsHeld(ShiftedIn(p.bytes, 8));
        words.check[flags] = AsHeld(static_cast<uint32_t>(ShiftedIn(p.bytes + 8, 4)));
    }
    return words;
}
static constexpr PreambleWords PREAMBLE_WORDS ELEMENT_ALIGNED = MakePreambleWords();

// The flags of the preamble this reader knows that the last 12 bytes of a
// stream are, held as they were shifted in (ShiftIn: the last 4 in
// `last_four`, the 8 before them in `before`); -1 when they are none.
static inline int PreambleWindowFlags(uint64_t before, uint32_t last_four) {
    for (unsigned flags = 0; flags < PREAMBLE_FLAG_COMBINATIONS; ++flags)
        if (PreambleFlagsKnown(flags) && last_four == PREAMBLE_WORDS.check[flags] &&
            before == PREAMBLE_WORDS.head[flags])
            return static_cast<int>(flags);
    return -1;
}

static inline int PreambleFlagsAt(const unsigned char in[PREAMBLE_SIZE]) {
    return PreambleWindowFlags(AsHeld(ShiftedIn(in, 8)),
                               AsHeld(static_cast<uint32_t>(ShiftedIn(in + 8, 4))));
}

// Whether the PREAMBLE_SIZE bytes at `in` are a preamble this reader knows.
static inline bool IsPreamble(const unsigned char in[PREAMBLE_SIZE]) {
    return PreambleFlagsAt(in) >= 0;
}

// ---- the program block ------------------------------------------------------
//
// Between the preamble and the signature: its content's length in 7-bit
// groups, then the content as nibble pairs; the content is fields (type,
// 2-byte length, value), the check last. docs/FORMAT.md, "The program
// block" and "The setup command".
static const unsigned char PROGRAM_COUNTS =
    'N';  // files, directories, links, data bytes: 8 bytes each
// The default destination: a relative name, an absolute path, or a variable
// of the receiver's environment, a separator and a relative name.
static const unsigned char PROGRAM_DESTINATION = 'T';
static const unsigned char PROGRAM_SETUP =
    'R';  // the setup command's words, each ending in a zero byte
static const unsigned char PROGRAM_CHECK = 'C';  // 4 bytes, the last field
// 8 bytes: the sum of the file entries' sizes, each rounded up to 4096.
static const unsigned char PROGRAM_BLOCKS = 'B';
// 8 bytes: the largest window (or dictionary) the compressed data asks for.
static const unsigned char PROGRAM_WINDOW = 'W';
// The licence the receiver accepts before anything is written: UTF-8 text,
// not empty, no zero byte.
static const unsigned char PROGRAM_LICENCE = 'L';
// 1 byte of the PROGRAM_OPTION_ bits below; unknown bits are passed over.
static const unsigned char PROGRAM_OPTIONS = 'O';
// Unpack into a new private temporary folder, and remove it after the setup
// command.
static const unsigned PROGRAM_OPTION_TEMPORARY = 1;
// A Windows program whose manifest asks for elevation: its --help says so.
static const unsigned PROGRAM_OPTION_ADMIN = 2;
static const unsigned PROGRAM_FIELD_HEADER_SIZE = 3;
static const unsigned PROGRAM_LENGTH_SIZE = 3;
static const uint32_t PROGRAM_CONTENT_MAX = 65535;
// The most words a setup command may have; mksfx refuses more.
static const unsigned PROGRAM_SETUP_WORDS_MAX = 256;

// ---- the compressed archive -------------------------------------------------
//
// The compressed signature, then the container: chunks (a 3-byte header in
// 7-bit groups, then that much payload), an end header of length 0 and the
// container's check. The payloads are Zstandard frames, or with
// PREAMBLE_FLAG_LZMA streams of LZMA2 chunks. docs/FORMAT.md, "The
// compressed archive", "Zstandard payload" and "LZMA payload".

// The compressed signature, shifted in like the others.
static const uint32_t COMPRESSED_SIGNATURE = 0xB75A53B7u;  // "\xB7ZS\xB7"

static inline bool IsCompressedSignature(uint32_t window) {
    return window == AsHeld(COMPRESSED_SIGNATURE);
}

static inline void EncodeCompressedSignature(unsigned char out[SIGNATURE_SIZE]) {
    for (unsigned i = 0; i < SIGNATURE_SIZE; ++i)
        out[i] = static_cast<unsigned char>(COMPRESSED_SIGNATURE >> (8 * (SIGNATURE_SIZE - 1 - i)));
}

// The largest window a compressed archive's frames may have, what a 64-bit
// extractor holds; a 32-bit one holds 2^26 bytes, which leaves its address
// space room.
static const unsigned COMPRESSED_WINDOW_LOG_MAX = 27;
static const unsigned COMPRESSED_WINDOW_LOG_32BIT = 26;

static const unsigned CHUNK_HEADER_SIZE = 3;
static const uint32_t CHUNK_PAYLOAD_MAX = (1u << 21) - 1;
// The container's check: a CRC-32C in 5 bytes of 7-bit groups.
static const unsigned CONTAINER_CHECK_SIZE = 5;

// `value` in `bytes` bytes of 7 bits each, least significant first, each
// with its top bit set.
static inline void EncodeHighBitGroups(uint32_t value, unsigned char* out, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        out[i] =
            static_cast<unsigned char>(0x80 | ((static_cast<uint64_t>(value) >> (7 * i)) & 0x7F));
}

// The value of `bytes` such bytes; false when one lacks its top bit or the
// value overflows 32 bits.
static inline bool DecodeHighBitGroups(const unsigned char* in, unsigned bytes, uint32_t* value) {
    uint64_t v = 0;
    for (unsigned i = bytes; i-- > 0;) {
        if (!(in[i] & 0x80)) return false;
        v = (v << 7) | (in[i] & 0x7F);
    }
    *value = static_cast<uint32_t>(v);
    return v <= 0xFFFFFFFFu;
}

static inline void EncodeRecordHeader(unsigned char type, uint32_t length,
                                      unsigned char out[RECORD_HEADER_SIZE]) {
    out[0] = type;
    EncodeLe(length, out + 1, 4);
}

#endif
