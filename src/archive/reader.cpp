/*
 * Hands out the bytes behind a file handle through one static input buffer, which all readers
 * share, so only one can be in use at a time. Buffered reads go through Refill, which touches the
 * handle only once position has caught up with end. FindArchiveStart leaves position right behind
 * the signature, so the next read begins there. ReaderMoveTo bypasses the buffer.
 */
#include "archive/reader.h"

#include "archive/format.h"

static unsigned char InputBuffer[INPUT_BUFFER_SIZE];

void ReaderInit(ArchiveReader* reader, FileHandle handle) {
    reader->handle = handle;
    reader->position = 0;
    reader->end = 0;
    reader->ended = handle == NO_HANDLE;
    reader->move_method = 0;
}

// Refills an exhausted buffer; false when the stream has ended.
static bool Refill(ArchiveReader* reader) {
    if (reader->position < reader->end) return true;
    if (reader->ended) return false;
    reader->position = 0;
    reader->end = ReadSome(reader->handle, InputBuffer, INPUT_BUFFER_SIZE);
    if (reader->end == 0) reader->ended = true;
    return reader->end != 0;
}

bool FindArchiveStart(ArchiveReader* reader) {
    uint32_t last_four = 0;
    while (Refill(reader)) {
        while (reader->position < reader->end) {
            // The window outlives each refill, so a signature split between two reads is still
            // found.
            last_four = (last_four << 8) | InputBuffer[reader->position++];
            if (IsSignature(last_four)) return true;
        }
    }
    return false;
}

size_t ReadExact(ArchiveReader* reader, void* buffer, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t obtained = 0;
    while (obtained < count && Refill(reader)) {
        while (obtained < count && reader->position < reader->end)
            out[obtained++] = InputBuffer[reader->position++];
    }
    return obtained;
}

int64_t ReaderMoveTo(ArchiveReader* reader, FileHandle output, uint64_t count) {
    // Buffered bytes come before the handle's own position; moving data past them would put the
    // output out of order, so they must be consumed first.
    if (reader->position < reader->end || reader->ended) return -1;
    int64_t moved = MoveFileData(reader->handle, output, count, &reader->move_method);
    if (moved == 0) reader->ended = true;
    return moved;
}

size_t ReaderPeek(ArchiveReader* reader, const unsigned char** data) {
    if (!Refill(reader)) return 0;
    *data = InputBuffer + reader->position;
    return reader->end - reader->position;
}

void ReaderConsume(ArchiveReader* reader, size_t count) { reader->position += count; }
