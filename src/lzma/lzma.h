// LZMA decoding for the extractor: no heap, no library, one decoder at a
// time, its state static. What it reads is a sequence of streams, each a
// small header (the branch filter and the dictionary size) and then LZMA2
// chunks up to LZMA2's end chunk (docs/FORMAT.md, "LZMA streams"). The
// dictionary lives in a window the caller maps, as large as the stream's
// header asks for.
//
// The caller hands over compressed bytes as it has them; the decoder takes
// what it can use and asks for more when a unit it needs whole (a stream
// header, a chunk with its header) is not all there. A chunk is at most
// LZMA_UNIT_MAX bytes, far below the extractor's 1 MiB input buffer.
//
//   LzmaInit(COMPRESSED_WINDOW_LOG_MAX);
//   for (;;) {
//       size_t used, need; LzmaSpan out;
//       LzmaResult r = LzmaDecode(in, available, &used, &need, &out);
//       in += used; available -= used;
//       ...  // NEED_INPUT: bring `need` bytes together at `in`;
//            // NEED_WINDOW: map `need` bytes, LzmaSetWindow; PRODUCED: write out
//   }
#ifndef TINYSFX_LZMA_LZMA_H
#define TINYSFX_LZMA_LZMA_H

#include <stddef.h>
#include <stdint.h>

// The most contiguous bytes the decoder ever asks for: an LZMA chunk's
// 6-byte header and 64 KiB of payload.
static const size_t LZMA_UNIT_MAX = 6 + 65536;

// What a window holds beyond the dictionary: room for what a match's wide
// copy writes past its end (LZMA_COPY_OVERRUN bytes, which no distance
// reaches), then the filter area: the bytes of a filtered stream,
// converted, are handed out from there (the dictionary itself must keep
// them as LZMA decoded them).
static const size_t LZMA_COPY_OVERRUN = 16;
static const size_t LZMA_FILTER_AREA = 16384;
static const size_t LZMA_WINDOW_SLACK = LZMA_COPY_OVERRUN + LZMA_FILTER_AREA;

// A stream's header: its branch filter (one byte) and its dictionary size
// (4 bytes, little-endian), at least LZMA_DICTIONARY_MIN.
// (The names stay clear of liblzma's, which the tests include beside.)
static const size_t LZMA_HEADER_SIZE = 5;
static const uint32_t LZMA_DICTIONARY_MIN = 4096;
enum LzmaBranch {
    LZMA_BRANCH_NONE = 0,
    LZMA_BRANCH_X86 = 1,
    LZMA_BRANCH_ARM64 = 2,
    LZMA_BRANCH_ARM_THUMB = 3,
    LZMA_BRANCH_LAST = LZMA_BRANCH_ARM_THUMB
};

struct LzmaSpan {
    const unsigned char* data;
    size_t size;
};

enum LzmaResult {
    // Give at least `*need` contiguous bytes from where `*used` left off.
    LZMA_NEED_INPUT,
    // The stream needs a window of `*need` bytes (its dictionary and
    // LZMA_WINDOW_SLACK): map one, call LzmaSetWindow, then decode on.
    LZMA_NEED_WINDOW,
    // `*out` holds decoded bytes (inside the window); the caller is done
    // with them before the next call. Never empty.
    LZMA_PRODUCED,
    // A stream ended; the next call expects a new one.
    LZMA_FRAME_END,
    // Not a valid stream, or one the decoder refuses (a dictionary over the
    // cap, ...). Every later call says so again until LzmaInit.
    LZMA_DAMAGED,
};

// Forgets everything, the window too, and expects a stream whose
// dictionary is at most 2^dictionary_log_max bytes.
void LzmaInit(unsigned dictionary_log_max);

// The window, after LZMA_NEED_WINDOW (or before the first stream): at
// least the `need` asked for, no alignment needed. It stays in use for the
// streams that follow as long as it is large enough for them.
void LzmaSetWindow(unsigned char* window, size_t capacity);

// Decodes from `in`: consumes `*used` of the `available` bytes (also when
// it needs more input or fails) and tells what happened.
LzmaResult LzmaDecode(const unsigned char* in, size_t available, size_t* used, size_t* need,
                      LzmaSpan* out);

#ifdef LZMA_COVERAGE
// Test builds count what the decoder met, so that tests can show every part
// of the format was exercised, and why a stream was refused.
enum LzmaEvent {
    LZMA_EV_STREAM,
    LZMA_EV_CHUNK_UNCOMPRESSED,
    LZMA_EV_CHUNK_LZMA,
    LZMA_EV_DICTIONARY_RESET,
    LZMA_EV_STATE_RESET,
    LZMA_EV_NEW_PROPERTIES,
    LZMA_EV_LITERAL,
    LZMA_EV_MATCHED_LITERAL,
    LZMA_EV_MATCH,
    LZMA_EV_SHORT_REP,
    LZMA_EV_REP0,
    LZMA_EV_REP1,
    LZMA_EV_REP2,
    LZMA_EV_REP3,
    LZMA_EV_WINDOW_WRAP,
    LZMA_EV_MATCH_SPLIT,  // a match goes on in the next call
    LZMA_EV_FILTER_X86,
    LZMA_EV_FILTER_ARM64,
    LZMA_EV_FILTER_ARM_THUMB,
    // Why a stream was refused.
    LZMA_EV_BAD_HEADER,      // an unknown filter, a dictionary too small
    LZMA_EV_OVER_CAP,        // a dictionary over the cap
    LZMA_EV_BAD_CONTROL,     // a chunk control byte that means nothing
    LZMA_EV_NO_RESET,        // the stream's first chunk keeps a dictionary it has not got
    LZMA_EV_NO_PROPERTIES,   // an LZMA chunk before any properties
    LZMA_EV_BAD_PROPERTIES,  // lc/lp/pb out of range, or lc + lp > 4
    LZMA_EV_BAD_FIRST_BYTE,  // a range coder that does not start with 0
    LZMA_EV_FAR_DISTANCE,    // a match reaching before what was decoded, or the dictionary
    LZMA_EV_MATCH_OVERRUN,   // a match going past its chunk's end
    LZMA_EV_INPUT_OVERRUN,   // a chunk's LZMA data reading past its compressed size
    LZMA_EV_INPUT_LEFT,      // a chunk ending before its compressed bytes are used up
    LZMA_EV_UNFINISHED,      // a range coder whose code is not 0 at the chunk's end
    LZMA_EV_COUNT
};
extern unsigned long LzmaEvents[LZMA_EV_COUNT];
#endif

#endif
