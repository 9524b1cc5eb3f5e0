// The archive layout, shared by the extractor and the packer.
//
//   prefix    any bytes (the extractor program itself) up to the first signature
//   signature 4 bytes
//   entries   back to back:
//     type         1 byte   'F' file, 'D' directory; anything else ends the archive
//     name_length  2 bytes  little-endian, 0..65535
//     name         UTF-8, backslash separators, no terminator
//     size         8 bytes  little-endian, 'F' only
//     data         size bytes, 'F' only
//
// The signature constants are held as 32-bit values built by shifting bytes
// in; stored little-endian they never spell a signature in stream order, so a
// built extractor can carry them without matching itself.
#ifndef TINYSFX_ARCHIVE_FORMAT_H
#define TINYSFX_ARCHIVE_FORMAT_H

#include <stdint.h>

// The signature archives in the field carry and the packer writes.
static const uint32_t ARCHIVE_SIGNATURE = 0x53684172u;
// The signature of the format's text label, accepted on reading as well.
static const uint32_t ARCHIVE_SIGNATURE_LABEL = 0x52695A65u;

static const unsigned char ENTRY_FILE = 'F';
static const unsigned char ENTRY_DIRECTORY = 'D';

// type + name_length
static const unsigned ENTRY_HEADER_SIZE = 3;
static const unsigned ENTRY_SIZE_FIELD = 8;
static const unsigned MAX_NAME_LENGTH = 65535;

// The largest piece of file data written at once.
static const unsigned COPY_CHUNK_SIZE = 65536;

struct EntryHeader {
    unsigned char type;
    unsigned char name_length[2];
};

static inline unsigned DecodeNameLength(const EntryHeader& header) {
    return (unsigned)header.name_length[0] | ((unsigned)header.name_length[1] << 8);
}

static inline uint64_t DecodeSize(const unsigned char bytes[8]) {
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | bytes[i];
    return size;
}

#endif
