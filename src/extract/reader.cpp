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

// The bytes the scan saw before the buffer's first: enough for a preamble
// and a signature that refills have cut, however small the reads.
static const size_t CARRY = PREAMBLE_SIZE + 4;
static unsigned char Carried[CARRY];

static void CarryTail(const ArchiveReader* reader) {
    size_t n = reader->end;
    size_t keep = n < CARRY ? CARRY - n : 0;
    for (size_t i = 0; i < keep; ++i) Carried[i] = Carried[i + n];
    for (size_t i = keep; i < CARRY; ++i) Carried[i] = InputBuffer[n - (CARRY - i)];
}

// Whether the PREAMBLE_SIZE bytes before the signature that ends at
// `position` in the buffer are a preamble.
static bool PreambleBefore(size_t position) {
    unsigned char bytes[PREAMBLE_SIZE];
    for (size_t i = 0; i < PREAMBLE_SIZE; ++i) {
        // Counted back from the buffer's start, past the signature.
        size_t back = PREAMBLE_SIZE + SIGNATURE_SIZE - i;
        bytes[i] =
            back <= position ? InputBuffer[position - back] : Carried[CARRY - (back - position)];
    }
    return IsPreamble(bytes);
}

bool FindArchiveStart(ArchiveReader* reader) {
    uint32_t last_four = 0;
    // Bytes before the stream's first are none: a stream read before (as a
    // fuzzer reads many in one process) must not lend this one a preamble.
    for (size_t i = 0; i < CARRY; ++i) Carried[i] = 0;
    while (Refill(reader)) {
        while (reader->position < reader->end) {
            last_four = (last_four << 8) | InputBuffer[reader->position++];
            if (IsSignature(last_four)) {
                reader->enveloped = PreambleBefore(reader->position);
                reader->checked = reader->position;
                return true;
            }
        }
        CarryTail(reader);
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
