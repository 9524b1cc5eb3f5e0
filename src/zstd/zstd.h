// Zstandard (RFC 8878) decoding for the extractor: no heap, no library, one
// decoder at a time. Frames are decoded into a window the caller owns and
// hands over when a frame asks for one; nothing is allocated.
//
// The caller hands over compressed bytes as it has them; the decoder takes
// what it can use and asks for more when a unit it needs whole (a frame
// header, a block with its 3-byte header, the 4-byte checksum) is not all
// there. A skippable frame is passed over in whatever pieces come.
//
// At each frame's header the decoder tells the window that frame needs,
// unless the window it holds is large enough already: the caller can map
// as much as the frame asks for and no more. Frames are independent, so
// the window may change between them.
//
//   ZstdInit(window_log_max);
//   for (;;) {
//       size_t used, need; ZstdSpan out;
//       ZstdResult r = ZstdDecode(in, available, &used, &need, &out);
//       in += used; available -= used;
//       ...  // NEED_INPUT: bring `need` bytes together at `in`;
//            // NEED_WINDOW: ZstdSetWindow(a window of `need` bytes or more);
//            // PRODUCED: write out
//   }
//
// The decoder's parts follow the format's layers: bits.h (little-endian
// loads and bit streams), copy.h (the copies into the window), fse.h (FSE
// tables), huffman.h (Huffman trees and streams), block.h (a compressed
// block: its literals and sequences), frame.cpp (frames, the window and this
// interface) and xxh64.cpp (the content checksum's hash).
#ifndef TINYSFX_ZSTD_ZSTD_H
#define TINYSFX_ZSTD_ZSTD_H

#include <stddef.h>
#include <stdint.h>

// The largest block a frame holds, compressed or not; the caller's input
// buffer holds at least ZSTD_BLOCK_MAX + 64 bytes, enough for any unit the
// decoder asks for.
static const size_t ZSTD_BLOCK_MAX = 128 * 1024;

// The most a frame needs beyond its window (its Window_Size, or for a single
// segment its content size): a frame whose window is W asks for W +
// ZSTD_WINDOW_SLACK bytes at most, less when its blocks are smaller than
// ZSTD_BLOCK_MAX. The slack holds the literals of the block being decoded,
// room for the block itself at the end of the history, and the bytes that
// word-sized copies write past their end.
static const size_t ZSTD_WINDOW_SLACK = 2 * ZSTD_BLOCK_MAX + 128;

struct ZstdSpan {
    const unsigned char* data;
    size_t size;
};

enum ZstdResult {
    // Give at least `*need` contiguous bytes from where `*used` left off.
    ZSTD_NEED_INPUT,
    // `*out` holds decoded bytes (inside the window); the caller is done
    // with them before the next call. Never empty.
    ZSTD_PRODUCED,
    // A frame (or a skippable frame) ended; the next call expects a new one.
    ZSTD_FRAME_END,
    // Not a valid frame, or one the decoder refuses (a dictionary, a window
    // over the cap, ...). Every later call says so again until ZstdInit.
    ZSTD_DAMAGED,
    // The frame that starts at `in` needs a window of `*need` bytes, and the
    // decoder holds none that large: nothing of the frame is consumed. Call
    // ZstdSetWindow, then ZstdDecode again with the same bytes.
    ZSTD_NEED_WINDOW,
};

// Expects a frame, with no window yet. A frame whose window is larger than
// 2^window_log_max bytes is refused (DAMAGED).
void ZstdInit(unsigned window_log_max);

// Hands over a window of `capacity` bytes (it needs no alignment), between
// frames: after ZstdInit, NEED_WINDOW or FRAME_END. The decoder keeps it for
// the frames that fit it and asks again for a frame that does not; it
// writes nothing beyond the `need` bytes a frame asked for.
void ZstdSetWindow(unsigned char* window, size_t capacity);

// The bytes of window a frame whose header says `window` asks for.
size_t ZstdWindowNeed(size_t window);

// Decodes from `in`: consumes `*used` of the `available` bytes (also when
// it needs more input or fails) and tells what happened.
ZstdResult ZstdDecode(const unsigned char* in, size_t available, size_t* used, size_t* need,
                      ZstdSpan* out);

// A frame's content checksum is checked unless ZSTD_SKIP_CONTENT_CHECKSUM
// is defined: the extractor's own build passes over it, since the archive's
// CRC-32C covers every byte the frames hold (and mksfx makes frames
// without one), which spares the stub the hash's code.
//
// The XXH64 hash, which a frame's content checksum is the low 32 bits of
// (with seed 0); kept as a running state so blocks feed it as they come.
struct Xxh64State {
    uint64_t lanes[4];
    uint64_t total;
    unsigned char stripe[32];
    unsigned buffered;
};
void Xxh64Reset(Xxh64State* state);
void Xxh64Update(Xxh64State* state, const unsigned char* data, size_t size);
uint64_t Xxh64Digest(const Xxh64State* state);

#ifdef ZSTD_COVERAGE
// Test builds count what each frame made the decoder do, so that tests can
// show every part of the format was exercised, and why a frame was refused.
enum ZstdEvent {
    ZSTD_EV_RAW_BLOCK,
    ZSTD_EV_RLE_BLOCK,
    ZSTD_EV_COMPRESSED_BLOCK,
    ZSTD_EV_RAW_LITERALS,
    ZSTD_EV_RLE_LITERALS,
    ZSTD_EV_HUFFMAN_1_STREAM,
    ZSTD_EV_HUFFMAN_4_STREAMS,
    ZSTD_EV_TREELESS_1_STREAM,
    ZSTD_EV_TREELESS_4_STREAMS,
    ZSTD_EV_WEIGHTS_DIRECT,
    ZSTD_EV_WEIGHTS_FSE,
    ZSTD_EV_NO_SEQUENCES,
    ZSTD_EV_TABLE_PREDEFINED,
    ZSTD_EV_TABLE_RLE,
    ZSTD_EV_TABLE_FSE,
    ZSTD_EV_TABLE_REPEAT,
    ZSTD_EV_NEW_OFFSET,
    ZSTD_EV_REPEAT_1,
    ZSTD_EV_REPEAT_2,
    ZSTD_EV_REPEAT_3,
    ZSTD_EV_REPEAT_AFTER_NO_LITERALS,  // literals length 0: the repeats shift by one
    ZSTD_EV_REPEAT_1_MINUS_ONE,
    ZSTD_EV_MATCH_ACROSS_WRAP,
    ZSTD_EV_WINDOW_WRAP,
    ZSTD_EV_SKIPPABLE_FRAME,
    ZSTD_EV_CHECKSUM_CHECKED,
    ZSTD_EV_SINGLE_SEGMENT,
    // Refusals of frames that libzstd may still decode.
    ZSTD_EV_REFUSED_DICTIONARY,
    ZSTD_EV_REFUSED_WINDOW,
    ZSTD_EV_REFUSED_FAR_OFFSET,   // reaches past the frame's window, across the wrap
    ZSTD_EV_REFUSED_MAGIC,        // not a frame of this format (perhaps of an older one)
    ZSTD_EV_REFUSED_OVERREAD,     // sequences read past their stream's start (libzstd may not mind)
    ZSTD_EV_REFUSED_RESERVED,     // a reserved bit set (libzstd 1.5.4 ignores the modes' ones)
    ZSTD_EV_REFUSED_EMPTY_BLOCK,  // a compressed block of no bytes (libzstd 1.5.4 decodes it)
    ZSTD_EV_REFUSED_BLOCK_SIZE,   // a block larger than its frame's window, stored or decoded
                                  // (libzstd 1.5.4 may decode it, where the frame says its content
                                  // size and the output has room for all of it)
    ZSTD_EV_COUNT
};
extern unsigned long ZstdEvents[ZSTD_EV_COUNT];
#endif

#endif
