#include "archive/container.h"

#include "archive/decoder.h"
#include "archive/envelope.h"
#include "base/crc32c.h"
#include "base/invariant.h"
#include "linked_decoders.h"

size_t ContainerWindowNeed(ContainerCodec codec, size_t window) {
    return LinkedDecoders::WindowNeed(codec, window);
}

bool ContainerInit(Container* c, ContainerCodec codec, unsigned window_log_max, ContainerRead read,
                   void* stream, ContainerWindow window, void* window_context, unsigned char* input,
                   size_t input_size) {
    *c = Container();
    c->read = read;
    c->stream = stream;
    c->window = window;
    c->window_context = window_context;
    c->input = input;
    c->input_size = input_size;
    c->codec = codec;
    c->crc = CRC32C_START;
    if (LinkedDecoders::Start(codec, window_log_max)) return true;
    c->damage = REASON_CANNOT_DECODE;
    c->ended = true;
    return false;
}

static bool Damage(Container* c, Reason why) {
    if (!c->damage) c->damage = why;
    c->ended = true;
    return false;
}

// Exactly `count` raw bytes into `to`; the check covers them when `checked`.
static bool RawReadExact(Container* c, unsigned char* to, size_t count, bool checked) {
    for (size_t got = 0; got < count;) {
        size_t n = c->read(c->stream, to + got, count - got);
        if (n == 0) return Damage(c, REASON_CUT);
        got += n;
    }
    if (checked) c->crc = Crc32cUpdate(c->crc, to, count);
    c->raw += count;
    return true;
}

// The next chunk's header: its payload's length, or at the end header the
// container's check, which must match.
static bool ReadChunkHeader(Container* c) {
    unsigned char header[CHUNK_HEADER_SIZE];
    uint32_t length;
    if (!RawReadExact(c, header, sizeof header, true)) return false;
    if (!DecodeHighBitGroups(header, CHUNK_HEADER_SIZE, &length))
        return Damage(c, REASON_CONTAINER_DAMAGED);
    if (length != 0) {
        c->chunk_left = length;
        return true;
    }
    unsigned char check[CONTAINER_CHECK_SIZE];
    uint32_t expected;
    if (!RawReadExact(c, check, sizeof check, false)) return false;
    c->chunks_ended = true;
    if (!DecodeHighBitGroups(check, CONTAINER_CHECK_SIZE, &expected) ||
        expected != Crc32cFinish(c->crc))
        return Damage(c, REASON_CHECKSUM);
    return false;
}

// Payload into `to` from the current chunk, as much as it has and `room`
// takes; false when the container ends first.
static size_t ReadPayload(Container* c, unsigned char* to, size_t room) {
    while (c->chunk_left == 0)
        if (c->chunks_ended || !ReadChunkHeader(c)) return 0;
    if (room > c->chunk_left) room = c->chunk_left;
    size_t n = c->read(c->stream, to, room);
    if (n == 0) return Damage(c, REASON_CUT), 0;
    c->crc = Crc32cUpdate(c->crc, to, n);
    c->raw += n;
    c->chunk_left -= static_cast<uint32_t>(n);
    return n;
}

// At least `need` bytes of payload together at the input's front part;
// false when the container ends first (`damage` says whether that is
// damage).
static bool Fill(Container* c, size_t need) {
    TINYSFX_ASSERT(need <= c->input_size);
    size_t held = c->in_end - c->in_position;
    if (held >= need) return true;
    if (c->in_position != 0) {
        for (size_t i = 0; i < held; ++i) c->input[i] = c->input[c->in_position + i];
        c->in_position = 0;
        c->in_end = held;
    }
    while (c->in_end < need) {
        size_t n = ReadPayload(c, c->input + c->in_end, c->input_size - c->in_end);
        if (n == 0) return false;
        c->in_end += n;
    }
    return true;
}

bool ContainerNext(Container* c, const unsigned char** data, size_t* size) {
    while (!c->ended) {
        size_t used = 0, need = 0;
        const DecoderStep step =
            LinkedDecoders::Step(c->codec, c->input + c->in_position, c->in_end - c->in_position,
                                 &used, &need, data, size);
        c->in_position += used;
        switch (step) {
            case DECODER_PRODUCED:
                c->decoded += *size;
                return true;
            case DECODER_DAMAGED:
                return Damage(c, REASON_DOES_NOT_DECODE);
            case DECODER_FRAME_END:
                // Another frame, or the end of the container.
                if (!Fill(c, 1)) c->ended = true;
                continue;
            case DECODER_NEED_INPUT:
                // The decoder asks only for more than it was given.
                if (!Fill(c, need)) return Damage(c, REASON_CUT);
                continue;
            case DECODER_NEED_WINDOW: {
                unsigned char* window = c->window(c->window_context, need);
                if (!window) return Damage(c, REASON_NO_MEMORY);
                LinkedDecoders::SetWindow(c->codec, window, need);
                continue;
            }
        }
    }
    return false;
}

bool ContainerCheckWhole(Container* c) {
    c->in_position = c->in_end = 0;
    while (ReadPayload(c, c->input, c->input_size) != 0) {
    }
    c->ended = true;
    return !c->damage && c->chunks_ended;
}

bool ContainerFinish(Container* c) {
    const unsigned char* data;
    size_t size;
    if (ContainerNext(c, &data, &size)) return Damage(c, REASON_GOES_ON);
    return !c->damage && c->chunks_ended;
}

uint64_t ContainerPosition(const Container* c) { return c->raw - (c->in_end - c->in_position); }
