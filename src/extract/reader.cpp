#include "extract/reader.h"

#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/records.h"
#include "zstd/zstd.h"

static unsigned char InputBuffer[INPUT_BUFFER_SIZE];

// A compressed archive's window: every frame mksfx makes for this system
// fits it.
static const unsigned WINDOW_LOG =
    sizeof(void*) < 8 ? COMPRESSED_WINDOW_LOG_32BIT : COMPRESSED_WINDOW_LOG_MAX;
static unsigned char Window[(size_t{1} << WINDOW_LOG) + ZSTD_WINDOW_SLACK];
static_assert(INPUT_BUFFER_SIZE >= ZSTD_BLOCK_MAX + 64, "room for the largest block");

void ReaderInit(ArchiveReader* reader, FileHandle handle) {
    *reader = ArchiveReader();
    reader->handle = handle;
    reader->data = InputBuffer;
    reader->ended = handle == NO_HANDLE;
    reader->crc = CRC32C_START;
    reader->container_crc = CRC32C_START;
}

// The checksum takes the consumed bytes of the buffer in one piece, when the
// buffer is about to be refilled or the value is asked for: the processor
// then runs its CRC over long runs, which is several times as fast as over
// the small pieces entries are read in.
static void CheckConsumed(ArchiveReader* reader) {
    if (reader->enveloped)
        reader->crc = Crc32cUpdate(reader->crc, reader->data + reader->checked,
                                   reader->position - reader->checked);
    reader->checked = reader->position;
}

uint32_t ReaderChecksum(ArchiveReader* reader) {
    CheckConsumed(reader);
    return Crc32cFinish(reader->crc);
}

// ---- the compressed archive's container -----------------------------------

static bool Damage(ArchiveReader* reader, const char* why) {
    if (!reader->damage) reader->damage = why;
    reader->ended = true;
    return false;
}

const char CUT_SHORT[] = "it ends inside its compressed data";
const char SOURCE_CHANGED[] = "its file changed while it was read";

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
static const char* const CUT_IN_CONTAINER = CUT_SHORT;

// Up to `count` bytes of the container, into `to` (inside the buffer, never
// ahead of what it has not taken yet): first what the scan read past the
// compressed signature, then from the source.
static size_t RawRead(ArchiveReader* reader, unsigned char* to, size_t count) {
    size_t n;
    if (reader->raw_position < reader->raw_end) {
        n = reader->raw_end - reader->raw_position;
        if (n > count) n = count;
        const unsigned char* from = InputBuffer + reader->raw_position;
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
        reader->raw_position += n;
    } else {
        n = reader->ended ? 0 : ReadSource(reader, to, count);
    }
    return n;
}

// Exactly `count` bytes of the container into `to`, which the check covers;
// false when it ends first.
static bool RawReadExact(ArchiveReader* reader, unsigned char* to, size_t count) {
    for (size_t got = 0; got < count;) {
        size_t n = RawRead(reader, to + got, count - got);
        if (n == 0) return Damage(reader, CUT_IN_CONTAINER);
        got += n;
    }
    return true;
}

// The next chunk's header: its payload's length, or at the end header the
// container's check.
static bool ReadChunkHeader(ArchiveReader* reader) {
    unsigned char header[CHUNK_HEADER_SIZE];
    uint32_t length;
    if (!RawReadExact(reader, header, sizeof header)) return false;
    reader->container_crc = Crc32cUpdate(reader->container_crc, header, sizeof header);
    if (!DecodeHighBitGroups(header, CHUNK_HEADER_SIZE, &length))
        return Damage(reader, "a header of its compressed data is damaged");
    if (length != 0) {
        reader->chunk_left = length;
        return true;
    }
    unsigned char check[CONTAINER_CHECK_SIZE];
    uint32_t expected;
    if (!RawReadExact(reader, check, sizeof check)) return false;
    reader->chunks_ended = true;
    if (!DecodeHighBitGroups(check, CONTAINER_CHECK_SIZE, &expected) ||
        expected != Crc32cFinish(reader->container_crc))
        return Damage(reader, "the checksum of its compressed data does not match");
    return false;
}

// Brings at least `need` bytes of payload together at the buffer's front
// part; false when the container ends first (`damage` says whether that is
// damage).
static bool FillCompressed(ArchiveReader* reader, size_t need) {
    size_t held = reader->in_end - reader->in_position;
    if (held >= need) return true;
    if (reader->in_position != 0) {
        unsigned char* to = InputBuffer;
        const unsigned char* from = InputBuffer + reader->in_position;
        for (size_t i = 0; i < held; ++i) to[i] = from[i];
        reader->in_position = 0;
        reader->in_end = held;
    }
    while (reader->in_end < need) {
        if (reader->chunk_left == 0) {
            if (reader->chunks_ended || !ReadChunkHeader(reader)) return false;
            continue;
        }
        size_t room = INPUT_BUFFER_SIZE - reader->in_end;
        if (room > reader->chunk_left) room = reader->chunk_left;
        size_t n = RawRead(reader, InputBuffer + reader->in_end, room);
        if (n == 0) return Damage(reader, CUT_IN_CONTAINER);
        reader->container_crc =
            Crc32cUpdate(reader->container_crc, InputBuffer + reader->in_end, n);
        reader->in_end += n;
        reader->chunk_left -= static_cast<uint32_t>(n);
    }
    return true;
}

// The next decoded bytes; false when the archive's bytes have ended (with
// `damage` set when they ended wrongly).
static bool Decode(ArchiveReader* reader) {
    if (reader->ended) return false;
    for (;;) {
        size_t used, need;
        ZstdSpan out;
        ZstdResult result = ZstdDecode(InputBuffer + reader->in_position,
                                       reader->in_end - reader->in_position, &used, &need, &out);
        reader->in_position += used;
        switch (result) {
            case ZSTD_PRODUCED:
                reader->data = out.data;
                reader->position = reader->checked = 0;
                reader->end = out.size;
                return true;
            case ZSTD_NEED_WINDOW:
                // The static window holds every frame mksfx makes for this
                // system; a frame that asks for more is damage.
                if (need <= sizeof Window) {
                    ZstdSetWindow(Window, sizeof Window);
                    continue;
                }
                [[fallthrough]];
            case ZSTD_DAMAGED:
                return Damage(reader, "its compressed data does not decode");
            case ZSTD_FRAME_END:
                // Another frame, or the end of the container.
                if (!FillCompressed(reader, 1)) {
                    reader->ended = true;
                    return false;
                }
                continue;
            case ZSTD_NEED_INPUT:
                // The decoder asks only for more than it was given.
                if (!FillCompressed(reader, need)) return Damage(reader, CUT_IN_CONTAINER);
                continue;
        }
    }
}

bool ReaderCheckContainer(ArchiveReader* reader) {
    for (;;) {
        while (reader->chunk_left != 0) {
            size_t want =
                reader->chunk_left < INPUT_BUFFER_SIZE ? reader->chunk_left : INPUT_BUFFER_SIZE;
            size_t n = RawRead(reader, InputBuffer, want);
            if (n == 0) return Damage(reader, CUT_IN_CONTAINER);
            reader->container_crc = Crc32cUpdate(reader->container_crc, InputBuffer, n);
            reader->chunk_left -= static_cast<uint32_t>(n);
        }
        if (!ReadChunkHeader(reader)) return reader->damage == 0 && reader->chunks_ended;
    }
}

bool ReaderRewind(ArchiveReader* reader) {
    if (!RewindSource(reader->handle, reader->archive_offset)) return false;
    ArchiveReader again = *reader;
    ReaderInit(reader, reader->handle);
    reader->guarded = again.guarded;
    reader->enveloped = again.enveloped;
    reader->compressed = again.compressed;
    reader->source_read = reader->archive_offset = again.archive_offset;
    if (reader->compressed) ZstdInit(WINDOW_LOG);
    return true;
}

bool ReaderFinish(ArchiveReader* reader) {
    if (!reader->compressed) return true;
    static const char AFTER_END[] = "its compressed data goes on after its end mark";
    if (reader->position < reader->end || Decode(reader)) return Damage(reader, AFTER_END);
    return reader->damage == 0 && reader->chunks_ended;
}

// ---- reading ----------------------------------------------------------------

// Refills an exhausted buffer; false when the stream has ended.
static bool Refill(ArchiveReader* reader) {
    if (reader->position < reader->end) return true;
    if (reader->ended) return false;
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
    // The last four bytes seen, and the eight before them, as numbers.
    uint32_t last_four = 0;
    uint64_t before = 0;
    // After a preamble: its flags, and how many bytes of its signature are
    // still to come once its program block (if any) has been read.
    int flags = -1;
    unsigned to_signature = 0;
    // A program block being read: its length's bytes still to come, then
    // its content's, two for each of its bytes.
    unsigned length_left = 0;
    uint32_t length = 0, content_left = 0, content_at = 0;
    // A compressed signature anywhere but after its preamble counts for
    // nothing, unless no archive turns up: then its preamble was damaged.
    bool compressed_seen = false;
    ArchiveProgram = ProgramInfo();
    while (Refill(reader)) {
        while (reader->position < reader->end) {
            const unsigned char byte = InputBuffer[reader->position++];
            before = (before << 8) | (last_four >> 24);
            last_four = (last_four << 8) | byte;
            if (length_left != 0) {
                if (!(byte & 0x80)) return ARCHIVE_START_DAMAGED;
                length |= static_cast<uint32_t>(byte & 0x7F)
                          << (7 * (PROGRAM_LENGTH_SIZE - length_left));
                if (--length_left == 0) {
                    if (length > PROGRAM_CONTENT_MAX) return ARCHIVE_START_DAMAGED;
                    content_left = 2 * length;
                    if (content_left == 0) to_signature = SIGNATURE_SIZE;
                }
                continue;
            }
            if (content_left != 0) {
                if ((byte & 0xF0) != 0x80) return ARCHIVE_START_DAMAGED;
                if (content_left-- % 2 == 0)
                    ProgramContent[content_at] = static_cast<unsigned char>(byte << 4);
                else
                    ProgramContent[content_at++] |= byte & 0x0F;
                if (content_left == 0) to_signature = SIGNATURE_SIZE;
                continue;
            }
            // Right after a preamble (and its block), the signature of its
            // kind; a compressed signature counts nowhere else.
            const bool right_after = to_signature == 1;
            const bool compressed = right_after && (flags & PREAMBLE_FLAG_COMPRESSED);
            const bool block = right_after && (flags & PREAMBLE_FLAG_PROGRAM_BLOCK);
            if (IsCompressedSignature(last_four)) compressed_seen = true;
            if (IsSignature(last_four) || (compressed && IsCompressedSignature(last_four))) {
                if (compressed != IsCompressedSignature(last_four) ||
                    (block && !DecodeProgramBlock(ProgramContent, length, &ArchiveProgram)))
                    return ARCHIVE_START_DAMAGED;
                // The default destination, checked, ends where the next field
                // began: a text from now on.
                if (ArchiveProgram.destination)
                    ProgramContent[ArchiveProgram.destination - ProgramContent +
                                   ArchiveProgram.destination_length] = 0;
                reader->enveloped = right_after;
                reader->checked = reader->position;
                reader->archive_offset = reader->source_read - (reader->end - reader->position);
                if (compressed) {
                    reader->compressed = true;
                    reader->raw_position = reader->position;
                    reader->raw_end = reader->end;
                    reader->position = reader->end = reader->checked = 0;
                    ZstdInit(WINDOW_LOG);
                }
                return ARCHIVE_FOUND;
            }
            if (to_signature != 0 && --to_signature == 0) return ARCHIVE_START_DAMAGED;
            const int kind = PreambleWindowFlags(before, last_four);
            if (kind >= 0) {
                flags = kind;
                if (kind & PREAMBLE_FLAG_PROGRAM_BLOCK) {
                    length_left = PROGRAM_LENGTH_SIZE;
                    length = content_at = 0;
                } else {
                    to_signature = SIGNATURE_SIZE;
                }
            }
        }
    }
    return to_signature != 0 || length_left != 0 || content_left != 0 || compressed_seen
               ? ARCHIVE_START_DAMAGED
               : NO_ARCHIVE;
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
    // What the system moves, the checksum would not see.
    if (reader->position < reader->end || reader->ended || reader->enveloped) return -1;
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
