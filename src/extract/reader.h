// Forward-only buffered reading of the archive stream.
//
// All input passes through one static buffer: the signature scan searches it
// and the entry reader goes on from the byte after the signature, so nothing
// is lost and nothing is ever sought. Read requests are whole buffers, not
// single bytes, which keeps pipes and large files fast.
#ifndef TINYSFX_ARCHIVE_READER_H
#define TINYSFX_ARCHIVE_READER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

static const size_t INPUT_BUFFER_SIZE = 65536;

struct ArchiveReader {
    FileHandle handle;
    size_t position;    // next unread byte in the buffer
    size_t end;         // bytes held in the buffer
    bool ended;         // the stream has ended or failed; no further reads
    int move_method;    // the platform's memory of how data moves best
    bool enveloped;     // a preamble stood before the signature
    uint32_t crc;       // running CRC-32C of the bytes consumed after it...
    size_t checked;     // ...up to this one in the buffer
    uint64_t consumed;  // bytes consumed after the signature
};

void ReaderInit(ArchiveReader* reader, FileHandle handle);

enum ArchiveStart {
    ARCHIVE_FOUND,
    NO_ARCHIVE,              // the stream ended before a signature
    ARCHIVE_PREAMBLE_ALONE,  // an envelope's preamble with no signature right after it
};

// Consumes the stream up to and including the first signature. Tells
// whether an envelope's preamble stood right before it; from then on every
// byte consumed goes into `crc`. A preamble that no signature follows is
// an archive whose start is damaged: the scan stops there.
ArchiveStart FindArchiveStart(ArchiveReader* reader);

// Copies up to `count` bytes out of the stream; fewer only when it ended.
size_t ReadExact(ArchiveReader* reader, void* buffer, size_t count);

// The buffered bytes not yet consumed, refilling the buffer when it is
// empty; 0 when the stream has ended. ReaderConsume takes `count` of them.
size_t ReaderPeek(ArchiveReader* reader, const unsigned char** data);
void ReaderConsume(ArchiveReader* reader, size_t count);

// Moves up to `count` bytes of the stream straight into `output` when the
// buffer is empty and the system can move data itself (never for an
// archive with an envelope, whose checksum must see every byte). Returns
// the bytes moved, 0 when the stream has ended, -1 when they must be read
// instead.
int64_t ReaderMoveTo(ArchiveReader* reader, FileHandle output, uint64_t count);

// The CRC-32C of every byte consumed after the signature, when enveloped.
uint32_t ReaderChecksum(ArchiveReader* reader);

#endif
