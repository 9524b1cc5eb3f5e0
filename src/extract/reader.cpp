#include "extract/reader.h"

#include "archive/container.h"
#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/records.h"
#include "archive/scan.h"

static unsigned char InputBuffer[INPUT_BUFFER_SIZE];

// The largest window a compressed archive's data may ask for here: every
// frame mksfx makes for this system fits it (its target's row,
// cmake/targets.txt).
static const unsigned WINDOW_LOG = TINYSFX_WINDOW_LOG;
static_assert(WINDOW_LOG <=
                  (sizeof(void*) < 8 ? COMPRESSED_WINDOW_LOG_32BIT : COMPRESSED_WINDOW_LOG_MAX),
              "a window this system's address space holds");

void ReaderInit(ArchiveReader* reader, FileHandle handle) {
    *reader = ArchiveReader();
    reader->handle = handle;
    reader->data = InputBuffer;
    reader->ended = handle == NO_HANDLE;
    reader->crc = CRC32C_START;
}

// The checksum takes the consumed bytes of the buffer in one piece, when the
// buffer is about to be refilled or the value is asked for: the processor
// then runs its CRC over long runs, which is several times as fast as over
// the small pieces entries are read in.
static void CheckConsumed(ArchiveReader* reader) {
    if (reader->enveloped && !reader->verified)
        reader->crc = Crc32cUpdate(reader->crc, reader->data + reader->checked,
                                   reader->position - reader->checked);
    reader->checked = reader->position;
}

uint32_t ReaderChecksum(ArchiveReader* reader) {
    CheckConsumed(reader);
    return Crc32cFinish(reader->crc);
}

static bool Damage(ArchiveReader* reader, const char* why) {
    if (!reader->damage) reader->damage = why;
    reader->ended = true;
    return false;
}

const char SOURCE_CHANGED[] ELEMENT_ALIGNED = "its file changed while it was read";

// A read from the source, of which nothing counts when a file read again
// has changed since it was first opened.
static size_t ReadSource(ArchiveReader* reader, unsigned char* to, size_t count) {
    size_t n = ReadSome(reader->handle, to, count);
    if (reader->guarded && !SourceUnchanged(reader->handle)) {
        Damage(reader, SOURCE_CHANGED);
        return 0;
    }
    reader->source_read += n;
    return n;
}

// ---- the compressed archive's container -----------------------------------

// An extractor for stored archives only decodes nothing: it carries none of
// the container's code, and calls a compressed archive damaged.
#define DECODES (TINYSFX_WITH_ZSTD || TINYSFX_WITH_LZMA)

#if DECODES
static Container Packed;

// The container's raw bytes: first what the scan read past the compressed
// signature, then from the source. Into `to`, inside the buffer and never
// ahead of what it has not taken yet.
static size_t RawRead(void* stream, unsigned char* to, size_t count) {
    ArchiveReader* reader = static_cast<ArchiveReader*>(stream);
    if (reader->raw_position == reader->raw_end)
        return reader->ended ? 0 : ReadSource(reader, to, count);
    size_t n = reader->raw_end - reader->raw_position;
    if (n > count) n = count;
    const unsigned char* from = InputBuffer + reader->raw_position;
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    reader->raw_position += n;
    return n;
}

// The decoder's window: one mapping as large as the data asks for, which
// replaces the last (no history crosses frames).
static void* WindowMemory;
static size_t WindowSize;

static unsigned char* TakeWindow(void*, size_t need) {
    ReleaseMemory(WindowMemory, WindowSize);
    WindowMemory = TakeMemory(need);
    WindowSize = WindowMemory ? need : 0;
    return static_cast<unsigned char*>(WindowMemory);
}

static void StartContainer(ArchiveReader* reader) {
    ContainerInit(&Packed, static_cast<ContainerCodec>(reader->codec), WINDOW_LOG, RawRead, reader,
                  TakeWindow, nullptr, InputBuffer, INPUT_BUFFER_SIZE);
}

// The next decoded bytes; false when the archive's bytes have ended (with
// `damage` set when they ended wrongly).
static bool Decode(ArchiveReader* reader) {
    const unsigned char* data;
    size_t size;
    if (!reader->ended && ContainerNext(&Packed, &data, &size)) {
        reader->data = data;
        reader->position = reader->checked = 0;
        reader->end = size;
        return true;
    }
    if (Packed.damage) Damage(reader, Packed.damage);
    reader->ended = true;
    return false;
}

bool ReaderCheckContainer(ArchiveReader* reader) {
    if (ContainerCheckWhole(&Packed)) return true;
    return Damage(reader, Packed.damage ? Packed.damage : CONTAINER_CUT);
}

#else
static const char CANNOT_DECODE[] ELEMENT_ALIGNED =
    "this program cannot read the way it is compressed";
static void StartContainer(ArchiveReader* reader) { Damage(reader, CANNOT_DECODE); }
static bool Decode(ArchiveReader*) { return false; }
bool ReaderCheckContainer(ArchiveReader* reader) { return Damage(reader, CANNOT_DECODE); }
#endif

bool ReaderRewind(ArchiveReader* reader) {
    if (!RewindSource(reader->handle, reader->archive_offset)) return false;
    ArchiveReader again = *reader;
    ReaderInit(reader, reader->handle);
    reader->guarded = again.guarded;
    reader->verified = true;
    reader->enveloped = again.enveloped;
    reader->compressed = again.compressed;
    reader->codec = again.codec;
    reader->source_read = reader->archive_offset = again.archive_offset;
    if (reader->compressed) StartContainer(reader);
    return true;
}

bool ReaderFinish(ArchiveReader* reader) {
    if (!reader->compressed) return true;
#if DECODES
    if (reader->position < reader->end || !ContainerFinish(&Packed))
        return Damage(reader, Packed.damage ? Packed.damage : CONTAINER_GOES_ON);
#endif
    return reader->damage == 0;
}

// ---- reading ----------------------------------------------------------------

// Refills an exhausted buffer; false when the stream has ended.
static bool Refill(ArchiveReader* reader) {
    if (reader->position < reader->end) return true;
    if (reader->ended) return false;
    if (reader->waiting) reader->waiting();
    CheckConsumed(reader);
    if (reader->compressed) return Decode(reader);
    reader->position = reader->checked = 0;
    reader->end = ReadSource(reader, InputBuffer, INPUT_BUFFER_SIZE);
    if (reader->end == 0) reader->ended = true;
    return reader->end != 0;
}

ProgramInfo ArchiveProgram;
// A program block's content as it is read.
static unsigned char ProgramContent[PROGRAM_CONTENT_MAX];

ArchiveStart FindArchiveStart(ArchiveReader* reader) {
    static ArchiveScan Scan;
    ScanInit(&Scan, ProgramContent);
    while (Refill(reader)) {
        size_t used;
        const ScanStep step =
            ScanBytes(&Scan, InputBuffer + reader->position, reader->end - reader->position, &used);
        reader->position += used;
        if (step == SCAN_MORE) continue;
        reader->archive_offset = reader->source_read - (reader->end - reader->position);
        if (step == SCAN_DAMAGED) return Damage(reader, Scan.why), ARCHIVE_START_DAMAGED;
        ArchiveProgram = Scan.program;
        reader->enveloped = Scan.enveloped;
        reader->checked = reader->position;
        if (Scan.found_flags & PREAMBLE_FLAG_COMPRESSED) {
            reader->compressed = true;
            reader->codec = (Scan.found_flags & PREAMBLE_FLAG_LZMA) ? CODEC_LZMA : CODEC_ZSTD;
            reader->raw_position = reader->position;
            reader->raw_end = reader->end;
            reader->position = reader->end = reader->checked = 0;
            StartContainer(reader);
        }
        return ARCHIVE_FOUND;
    }
    // A start with no archive after it is one cut short.
    if (!ScanEndedInEnvelope(&Scan)) return NO_ARCHIVE;
    Damage(reader, CUT_SHORT);
    return ARCHIVE_START_DAMAGED;
}

uint64_t ReaderPosition(const ArchiveReader* reader) {
#if DECODES
    if (reader->compressed) return reader->archive_offset + ContainerPosition(&Packed);
#endif
    return reader->archive_offset + reader->consumed;
}

size_t ReadExact(ArchiveReader* reader, void* buffer, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t obtained = 0;
    while (obtained < count && Refill(reader)) {
        while (obtained < count && reader->position < reader->end)
            out[obtained++] = reader->data[reader->position++];
    }
    reader->consumed += obtained;
    return obtained;
}

int64_t ReaderMoveTo(ArchiveReader* reader, FileHandle output, uint64_t count) {
    // What the system moves, the checksum would not see: only data of an
    // archive without one, or of one the check before writing found whole
    // (in a file that must stay as it was, SourceUnchanged says).
    if (reader->position < reader->end || reader->ended ||
        (reader->enveloped && !reader->verified) || reader->compressed)
        return -1;
    int64_t moved = MoveFileData(reader->handle, output, count, &reader->move_method);
    if (moved > 0 && reader->guarded && !SourceUnchanged(reader->handle)) {
        Damage(reader, SOURCE_CHANGED);
        moved = 0;
    }
    if (moved == 0) reader->ended = true;
    if (moved > 0) reader->consumed += static_cast<uint64_t>(moved);
    return moved;
}

size_t ReaderPeek(ArchiveReader* reader, const unsigned char** data) {
    if (!Refill(reader)) return 0;
    *data = reader->data + reader->position;
    return reader->end - reader->position;
}

void ReaderConsume(ArchiveReader* reader, size_t count) {
    reader->position += count;
    reader->consumed += count;
}
