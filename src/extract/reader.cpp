#include "extract/reader.h"

#include "archive/envelope.h"
#include "archive/format.h"

static unsigned char InputBuffer[INPUT_BUFFER_SIZE];

void ReaderInit(ArchiveReader* reader, FileHandle handle) {
    reader->handle = handle;
    reader->position = 0;
    reader->end = 0;
    reader->ended = handle == NO_HANDLE;
    reader->move_method = 0;
    reader->enveloped = false;
    reader->crc = CRC32C_START;
    reader->checked = 0;
    reader->consumed = 0;
}

// The checksum takes the consumed bytes of the buffer in one piece, when the
// buffer is about to be refilled or the value is asked for: the processor
// then runs its CRC over long runs, which is several times as fast as over
// the small pieces entries are read in.
static void CheckConsumed(ArchiveReader* reader) {
    if (reader->enveloped)
        reader->crc = Crc32cUpdate(reader->crc, InputBuffer + reader->checked,
                                   reader->position - reader->checked);
    reader->checked = reader->position;
}

uint32_t ReaderChecksum(ArchiveReader* reader) {
    CheckConsumed(reader);
    return Crc32cFinish(reader->crc);
}

// Refills an exhausted buffer; false when the stream has ended.
static bool Refill(ArchiveReader* reader) {
    if (reader->position < reader->end) return true;
    if (reader->ended) return false;
    CheckConsumed(reader);
    reader->position = reader->checked = 0;
    reader->end = ReadSome(reader->handle, InputBuffer, INPUT_BUFFER_SIZE);
    if (reader->end == 0) reader->ended = true;
    return reader->end != 0;
}

ArchiveStart FindArchiveStart(ArchiveReader* reader) {
    // The last four bytes seen, and the eight before them, as numbers.
    uint32_t last_four = 0;
    uint64_t before = 0;
    // After a preamble, how many bytes of its signature are still to come.
    unsigned to_signature = 0;
    while (Refill(reader)) {
        while (reader->position < reader->end) {
            before = (before << 8) | (last_four >> 24);
            last_four = (last_four << 8) | InputBuffer[reader->position++];
            if (IsSignature(last_four)) {
                reader->enveloped = to_signature == 1;
                reader->checked = reader->position;
                return ARCHIVE_FOUND;
            }
            if (to_signature != 0 && --to_signature == 0) return ARCHIVE_PREAMBLE_ALONE;
            if (IsPreambleWindow(before, last_four)) to_signature = SIGNATURE_SIZE;
        }
    }
    return to_signature != 0 ? ARCHIVE_PREAMBLE_ALONE : NO_ARCHIVE;
}

size_t ReadExact(ArchiveReader* reader, void* buffer, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t obtained = 0;
    while (obtained < count && Refill(reader)) {
        while (obtained < count && reader->position < reader->end)
            out[obtained++] = InputBuffer[reader->position++];
    }
    reader->consumed += obtained;
    return obtained;
}

int64_t ReaderMoveTo(ArchiveReader* reader, FileHandle output, uint64_t count) {
    // What the system moves, the checksum would not see.
    if (reader->position < reader->end || reader->ended || reader->enveloped) return -1;
    int64_t moved = MoveFileData(reader->handle, output, count, &reader->move_method);
    if (moved == 0) reader->ended = true;
    if (moved > 0) reader->consumed += static_cast<uint64_t>(moved);
    return moved;
}

size_t ReaderPeek(ArchiveReader* reader, const unsigned char** data) {
    if (!Refill(reader)) return 0;
    *data = InputBuffer + reader->position;
    return reader->end - reader->position;
}

void ReaderConsume(ArchiveReader* reader, size_t count) {
    reader->position += count;
    reader->consumed += count;
}
