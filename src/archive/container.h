// Reading a compressed archive's container, for both programs: its chunks
// (docs/FORMAT.md, "The compressed container") are put together and
// handed to the decoder of the archive's codec, which makes the bytes of
// the archive after its signature. The caller gives the raw bytes through
// a callback, the input buffer, and windows as the decoder asks for them;
// nothing here allocates or calls the system.
#ifndef TINYSFX_ARCHIVE_CONTAINER_H
#define TINYSFX_ARCHIVE_CONTAINER_H

#include <stddef.h>
#include <stdint.h>

#include "archive/reasons.h"
#include "archive/records.h"

// The codecs a container may hold, as its preamble says.
enum ContainerCodec { CODEC_ZSTD, CODEC_LZMA };

// Up to `count` of the container's raw bytes into `to`; 0 at the end of
// the stream (or after a failure, which the caller keeps to itself).
typedef size_t (*ContainerRead)(void* stream, unsigned char* to, size_t count);

// A window of at least `need` bytes for the decoder, or null when none can
// be had. The window handed out before is no longer used once this is
// called again.
typedef unsigned char* (*ContainerWindow)(void* context, size_t need);

// Why a container cannot be read on (archive/reasons.h): REASON_CUT, what a
// download stopped too early leaves (one for the whole archive);
// REASON_NO_MEMORY, the memory its data asks for could not be had; the
// others, that it is there but wrong (a check that does not match says what
// the archive's own does: REASON_CHECKSUM).

struct Container {
    ContainerRead read;
    void* stream;
    ContainerWindow window;
    void* window_context;
    unsigned char* input;  // payload put together for the decoder
    size_t input_size;
    ContainerCodec codec;
    // The payload in `input` not yet decoded, and what is left of the
    // current chunk's.
    size_t in_position, in_end;
    uint32_t chunk_left;
    bool chunks_ended;  // the end header and check were read
    uint32_t crc;       // over every byte from the first header to the end header
    uint64_t raw;       // raw bytes taken from the stream
    uint64_t decoded;   // bytes handed out
    Reason damage;
    bool ended;  // nothing more is decoded
};

// Starts reading a container of `codec` whose windows may be up to
// 2^window_log_max bytes; `input_size` is at least the largest unit a
// decoder asks for whole. False when this build cannot decode `codec`.
bool ContainerInit(Container* c, ContainerCodec codec, unsigned window_log_max, ContainerRead read,
                   void* stream, ContainerWindow window, void* window_context, unsigned char* input,
                   size_t input_size);

// The next decoded bytes, never empty; false when the archive's bytes have
// ended, with `damage` set when they ended wrongly.
bool ContainerNext(Container* c, const unsigned char** data, size_t* size);

// Reads every remaining chunk through the container's check without
// decoding it: false, with `damage`, when it does not end whole and match.
bool ContainerCheckWhole(Container* c);

// After the archive's end mark: nothing more may be decoded, and the
// container must end there, whole, with its check matching. False, with
// `damage`, when it does not.
bool ContainerFinish(Container* c);

// The memory the decoder of `codec` asks for a frame or stream whose header
// says `window` bytes of window (or dictionary).
size_t ContainerWindowNeed(ContainerCodec codec, size_t window);

// The raw bytes of the container read up to where its decoder has got:
// where damage it met lies.
uint64_t ContainerPosition(const Container* c);

#endif
