// Forward-only buffered reading of the archive stream.
//
// All input passes through one static buffer: the signature scan searches it
// and the entry reader goes on from the byte after the signature, so nothing
// is lost and nothing is ever sought. Read requests are whole buffers, not
// single bytes, which keeps pipes and large files fast.
//
// A compressed archive (docs/FORMAT.md) is read the same way: the buffer
// then holds the container's payload (archive/container.h), which its
// decoder turns into the archive's bytes in a window taken at run time, as
// large as the data asks for, and what the entry reader consumes are those
// bytes, block by block. The scan and the container are the ones mksfx
// reads with too.
#ifndef TINYSFX_EXTRACT_READER_H
#define TINYSFX_EXTRACT_READER_H

#include <stddef.h>
#include <stdint.h>

#include "archive/container.h"
#include "archive/records.h"
#include "platform/platform.h"

static const size_t INPUT_BUFFER_SIZE = 1 << 20;

struct ArchiveReader {
    FileHandle handle;
    const unsigned char* data;  // the bytes being consumed: the buffer, or decoded ones
    size_t position;            // next unread byte of `data`
    size_t end;                 // bytes held in `data`
    bool ended;                 // the stream has ended or failed; no further reads
    int move_method;            // the platform's memory of how data moves best
    bool enveloped;             // a preamble stood before the signature
    bool compressed;            // ... and said the archive is compressed
    unsigned codec;             // ... and how (ContainerCodec)
    uint32_t crc;               // running CRC-32C of the bytes consumed after it...
    size_t checked;             // ...up to this one of `data`
    uint64_t consumed;          // bytes consumed after the signature
    // A compressed archive: the bytes of the scan's last read not yet taken
    // as the container's.
    size_t raw_position, raw_end;
    // Why the archive cannot be read on (its stream then ends).
    Reason damage;
    // Bytes read from the source, and where in it the archive begins (the
    // byte after its signature): a file can be read again from there.
    uint64_t source_read;
    uint64_t archive_offset;
    // A file read a second time: after every read it must still be what it
    // was (SourceUnchanged), or the archive counts as damaged.
    bool guarded;
    // Called before the reader next waits for bytes (reads or decodes
    // more), when set.
    void (*waiting)();
    // ... after a check before writing found it whole: its checksum is not
    // taken again, and its data may move inside the system.
    bool verified;
};

void ReaderInit(ArchiveReader* reader, FileHandle handle);

enum ArchiveStart {
    ARCHIVE_FOUND,
    NO_ARCHIVE,             // the stream ended before a signature
    ARCHIVE_START_DAMAGED,  // an envelope's preamble with no signature of its kind after it
};

// What the archive's program block (docs/FORMAT.md) said, once
// FindArchiveStart has found it; all empty when it had none.
extern ProgramInfo ArchiveProgram;

// Consumes the stream up to and including the first signature. Tells
// whether an envelope's preamble stood right before it, and whether it says
// the archive is compressed; from then on every byte consumed goes into
// `crc`. A preamble that no signature of its kind follows is an archive
// whose start is damaged (`damage` says so, REASON_CUT where the stream
// ended): the scan stops there.
ArchiveStart FindArchiveStart(ArchiveReader* reader);

// Where in the source the reader has got: the byte after the last one
// consumed, or for a compressed archive the one after the last its decoder
// took. There the reading core finds what damage it finds.
uint64_t ReaderPosition(const ArchiveReader* reader);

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

// Checks a compressed archive's container whole without decoding it: reads
// every chunk through its check, which must match. False, with `damage`,
// when it does not. Then the reader must be rewound.
bool ReaderCheckContainer(ArchiveReader* reader);

// Takes the window the program block says the compressed data asks for, so
// that no frame fails for want of memory once files are written; from then
// on a frame that asks for more is damage (REASON_WINDOW_BEYOND_PLAN).
// False, with `damage`, when the memory cannot be had.
bool ReaderTakePlannedWindow(ArchiveReader* reader);

// Reads the archive again from its start, the source a file: false when the
// source cannot go back. `verified`: the reading before went through every
// byte of the archive and its checksum matched, which is then not taken
// again.
bool ReaderRewind(ArchiveReader* reader, bool verified);

// After the archive's end mark: a compressed archive's container must end
// there too, nothing decoded after it, and its check must match. False, with
// `damage` set, when it does not. An archive that is not compressed is done.
bool ReaderFinish(ArchiveReader* reader);

#endif
