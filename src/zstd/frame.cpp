// Frames: the magic numbers, the frame header, the blocks in order, the
// content checksum; skippable frames; the window; and the decoder's
// interface (zstd/zstd.h), a state machine that goes as far as the bytes at
// hand take it.
#include "zstd/bits.h"
#include "zstd/block.h"
#include "zstd/copy.h"

#ifdef ZSTD_COVERAGE
unsigned long ZstdEvents[ZSTD_EV_COUNT];
#endif

static const uint32_t FRAME_MAGIC = 0xFD2FB528u;
static const uint32_t SKIPPABLE_MAGIC = 0x184D2A50u;
static const uint32_t SKIPPABLE_MAGIC_MASK = ~15u;  // the low 4 bits are free
static const size_t MAGIC_SIZE = 4;
// A skippable frame's magic number, then the size of what follows it.
static const size_t SKIPPABLE_HEADER_SIZE = MAGIC_SIZE + 4;
static const size_t CHECKSUM_SIZE = 4;

// The frame header descriptor, the header's first byte.
static const unsigned DESCRIPTOR_SIZE_SHIFT = 6;  // 2 bits: the content size field's size
static const unsigned DESCRIPTOR_SINGLE_SEGMENT = 0x20;
static const unsigned DESCRIPTOR_RESERVED = 0x08;
static const unsigned DESCRIPTOR_CHECKSUM = 0x04;
static const unsigned DESCRIPTOR_ID_MASK = 0x03;  // 2 bits: the dictionary ID field's size
// The fields' sizes by those bits.
static const unsigned char ID_SIZES[4] = {0, 1, 2, 4};
static const unsigned char CONTENT_SIZE_SIZES[4] = {0, 2, 4, 8};
// A window descriptor's exponent counts from 1 KiB.
static const unsigned MIN_WINDOW_LOG = 10;
// The longest header: the descriptor, the window descriptor, a 4-byte
// dictionary ID and an 8-byte content size.
static const size_t FRAME_HEADER_MAX = 1 + 1 + 4 + 8;

// Whatever the decoder asks for whole fits the caller's buffer.
static const size_t INPUT_UNIT_MAX = ZSTD_BLOCK_MAX + 64;
static_assert(MAGIC_SIZE + FRAME_HEADER_MAX <= INPUT_UNIT_MAX, "a frame header fits");
static_assert(BLOCK_HEADER_SIZE + ZSTD_BLOCK_MAX <= INPUT_UNIT_MAX, "a block fits");

// ---------------------------------------------------------------------------
// The window: a ring of the decoded history, then the literals area, where
// the literals of the block being decoded go. Each block is written whole
// at `position` in the ring, so its output is one span; the ring wraps to
// its start before a block that might not fit with the WILD bytes copies
// write beyond it. At the wrap the old contents end at `top`, and a match
// that reaches further back than the ring's start continues from below
// `top`, which lies more than the frame's window plus WILD bytes in, so a
// match within the window never meets bytes that the block being written has
// overwritten.
//
// Beyond the frame's window the ring holds the block being written and what
// its copies write past it (block_max + WILD bytes), and 2 * WILD bytes more,
// so that at a wrap `top` lies more than the window and 2 * WILD bytes in:
// the old contents a match across the wrap reads then lie beyond all that
// the block's copies have written, with WILD bytes to spare. The literals
// area holds a block's literals and what copies read past them. Together
// that is what a frame needs beyond its window, and all it touches: a frame
// with a small window, or small blocks, asks for a small one.
static constexpr size_t RingSlack(size_t block_max) { return block_max + 3 * WILD; }
static constexpr size_t LiteralsArea(size_t block_max) { return block_max + WILD; }
static_assert(ZSTD_WINDOW_SLACK == RingSlack(ZSTD_BLOCK_MAX) + LiteralsArea(ZSTD_BLOCK_MAX),
              "the slack is the ring's room beyond the window and the literals area");

// A frame's blocks are no larger than its window.
static size_t BlockMax(size_t window) { return window < ZSTD_BLOCK_MAX ? window : ZSTD_BLOCK_MAX; }

// The bytes of window a frame whose window is `window` needs.
static size_t WindowNeed(size_t window) {
    size_t block_max = BlockMax(window);
    return window + RingSlack(block_max) + LiteralsArea(block_max);
}

size_t ZstdWindowNeed(size_t window) { return WindowNeed(window); }

enum Stage { STAGE_FRAME, STAGE_SKIP, STAGE_BLOCK, STAGE_CHECKSUM, STAGE_FRAME_END, STAGE_FAILED };

struct FrameState {
    Stage stage;
    size_t max_window;  // the cap on a frame's window
    size_t capacity;    // of the window the caller handed over (at Blocks.ring)
    // The frame.
    uint64_t content_size;  // ~0 if unknown
    uint64_t produced;
    bool has_checksum;
    uint32_t skip_left;
    // Where the next block goes in the ring.
    size_t position;
    Xxh64State hash;
};

static FrameState Frame;

void ZstdInit(unsigned window_log_max) {
    // The window and its slack can be counted in a size_t.
    TINYSFX_ASSERT(window_log_max < 8 * sizeof(size_t) - 1);
    Frame.max_window = size_t{1} << window_log_max;
    Frame.capacity = 0;
    Frame.stage = STAGE_FRAME;
}

void ZstdSetWindow(unsigned char* window, size_t capacity) {
    TINYSFX_ASSERT(Frame.stage == STAGE_FRAME || Frame.stage == STAGE_FAILED);
    Blocks.ring = window;
    Frame.capacity = capacity;
}

// ---------------------------------------------------------------------------
// The frame header.

// The content size field's size.
static unsigned ContentSizeBytes(unsigned descriptor) {
    unsigned size_bytes = CONTENT_SIZE_SIZES[descriptor >> DESCRIPTOR_SIZE_SHIFT];
    // A single segment always says its size.
    if ((descriptor & DESCRIPTOR_SINGLE_SEGMENT) && size_bytes == 0) size_bytes = 1;
    return size_bytes;
}

// The header's size, descriptor included, from its descriptor.
static size_t FrameHeaderSize(unsigned descriptor) {
    bool single = descriptor & DESCRIPTOR_SINGLE_SEGMENT;
    return 1 + !single + ID_SIZES[descriptor & DESCRIPTOR_ID_MASK] + ContentSizeBytes(descriptor);
}

struct FrameHeader {
    size_t window;     // at most the cap
    uint64_t content;  // ~0 if unknown
    bool checksum;
};

// Reads the frame header after the magic number at `p` (it is all there);
// false if the frame is refused.
static bool ReadFrameHeader(const unsigned char* p, FrameHeader* header) {
    unsigned descriptor = *p++;
    bool single = descriptor & DESCRIPTOR_SINGLE_SEGMENT;
    if (descriptor & DESCRIPTOR_RESERVED) {
        EVENT(ZSTD_EV_REFUSED_RESERVED);
        return false;
    }
    uint64_t window = 0;
    if (!single) {
        // From 1 KiB, in eighths between powers of two.
        window = static_cast<uint64_t>(8 + (*p & 7)) << (MIN_WINDOW_LOG - 3 + (*p >> 3));
        ++p;
    }
    // A dictionary ID of 0 means none.
    unsigned id_bytes = ID_SIZES[descriptor & DESCRIPTOR_ID_MASK], id = 0;
    for (unsigned i = 0; i < id_bytes; ++i) id |= p[i];
    if (id != 0) {
        EVENT(ZSTD_EV_REFUSED_DICTIONARY);
        return false;
    }
    p += id_bytes;
    unsigned size_bytes = ContentSizeBytes(descriptor);
    uint64_t content = ~0ull;
    if (size_bytes) content = LoadLe(p, size_bytes) + (size_bytes == 2 ? 256 : 0);
    if (single) {
        EVENT(ZSTD_EV_SINGLE_SEGMENT);
        window = content;
    }
    if (window > Frame.max_window) {
        EVENT(ZSTD_EV_REFUSED_WINDOW);
        return false;
    }
    header->window = static_cast<size_t>(window);
    header->content = content;
    header->checksum = descriptor & DESCRIPTOR_CHECKSUM;
    return true;
}

// Starts the frame of `header` in the window, which is large enough.
static void StartFrame(const FrameHeader& header) {
    const size_t block_max = BlockMax(header.window);
    Blocks.window_size = header.window;
    Blocks.block_max = block_max;
    Blocks.top = 0;
    Blocks.ring_end = header.window + RingSlack(block_max);
    TINYSFX_ASSERT(Blocks.ring_end + LiteralsArea(block_max) <= Frame.capacity);
    Frame.has_checksum = header.checksum;
    Frame.content_size = header.content;
    Frame.produced = 0;
    Frame.position = 0;
    StartBlocks();
#ifndef ZSTD_SKIP_CONTENT_CHECKSUM
    Xxh64Reset(&Frame.hash);
#endif
}

// ---------------------------------------------------------------------------
// The stages.

// One call of ZstdDecode: its bytes, how many it has consumed, and what it
// tells its caller.
struct Call {
    const unsigned char* in;
    size_t available;
    size_t taken;
    size_t* need;
    ZstdSpan* out;
    ZstdResult result;
};

// What a stage's handler does: tell the caller a result, or go on with the
// stage it moved to and the bytes left.
enum Step { STEP_ON, STEP_TELL };

static ALWAYS_INLINE const unsigned char* Here(const Call* c) { return c->in + c->taken; }
static ALWAYS_INLINE size_t Left(const Call* c) { return c->available - c->taken; }

static Step Tell(Call* c, ZstdResult result) {
    c->result = result;
    return STEP_TELL;
}

// Asks for `wanted` bytes at hand, more than there are.
static Step Wait(Call* c, size_t wanted) {
    TINYSFX_ASSERT(wanted > Left(c) && wanted <= INPUT_UNIT_MAX);
    *c->need = wanted;
    return Tell(c, ZSTD_NEED_INPUT);
}

static Step Fail(Call* c) {
    Frame.stage = STAGE_FAILED;
    return Tell(c, ZSTD_DAMAGED);
}

static Step MoveOn(Call* c, size_t taken, Stage stage) {
    c->taken += taken;
    Frame.stage = stage;
    return STEP_ON;
}

// STAGE_FRAME: a frame's magic number and whole header, or a skippable
// frame's magic number and size. A frame starts only in a window it fits.
static Step OnFrameStart(Call* c) {
    const unsigned char* p = Here(c);
    size_t n = Left(c);
    if (n < MAGIC_SIZE) return Wait(c, MAGIC_SIZE);
    uint32_t magic = Load32(p);
    if ((magic & SKIPPABLE_MAGIC_MASK) == SKIPPABLE_MAGIC) {
        if (n < SKIPPABLE_HEADER_SIZE) return Wait(c, SKIPPABLE_HEADER_SIZE);
        EVENT(ZSTD_EV_SKIPPABLE_FRAME);
        Frame.skip_left = Load32(p + MAGIC_SIZE);
        return MoveOn(c, SKIPPABLE_HEADER_SIZE, STAGE_SKIP);
    }
    if (magic != FRAME_MAGIC) {
        EVENT(ZSTD_EV_REFUSED_MAGIC);
        return Fail(c);
    }
    if (n < MAGIC_SIZE + 1) return Wait(c, MAGIC_SIZE + 1);
    size_t header = MAGIC_SIZE + FrameHeaderSize(p[MAGIC_SIZE]);
    if (n < header) return Wait(c, header);
    FrameHeader h;
    if (!ReadFrameHeader(p + MAGIC_SIZE, &h)) return Fail(c);
    // A window the frame fits is kept; else the caller brings one, and the
    // header is read again with it.
    const size_t wanted = WindowNeed(h.window);
    if (wanted > Frame.capacity) {
        *c->need = wanted;
        return Tell(c, ZSTD_NEED_WINDOW);
    }
    StartFrame(h);
    return MoveOn(c, header, STAGE_BLOCK);
}

// STAGE_SKIP: a skippable frame's content, in whatever pieces come.
static Step OnSkip(Call* c) {
    size_t n = Left(c);
    size_t skip = n < Frame.skip_left ? n : Frame.skip_left;
    c->taken += skip;
    Frame.skip_left -= static_cast<uint32_t>(skip);
    if (Frame.skip_left != 0) return Wait(c, 1);
    Frame.stage = STAGE_FRAME;
    return Tell(c, ZSTD_FRAME_END);
}

// Where the next block goes: each block's output is contiguous, so the ring
// wraps before a block that might not fit.
static unsigned char* NextBlockOutput() {
    if (Frame.position + Blocks.block_max + WILD > Blocks.ring_end) {
        EVENT(ZSTD_EV_WINDOW_WRAP);
        Blocks.top = Frame.position;
        Frame.position = 0;
        // A match within the window reaches the old contents beyond what
        // the next block's copies write.
        TINYSFX_ASSERT(Blocks.top >= Blocks.window_size + WILD);
    }
    TINYSFX_ASSERT(Frame.position + Blocks.block_max + WILD <= Blocks.ring_end);
    return Blocks.ring + Frame.position;
}

// Decodes a block of `type` from the `size` bytes at `data` into `to`;
// returns its size, BAD if damaged.
static size_t DecodeBlock(unsigned type, const unsigned char* data, size_t size,
                          unsigned char* to) {
    if (type == BLOCK_RAW) {
        EVENT(ZSTD_EV_RAW_BLOCK);
        CopyExact(to, data, size);
        return size;
    }
    if (type == BLOCK_RLE) {
        EVENT(ZSTD_EV_RLE_BLOCK);
        Fill(to, data[0], size);
        return size;
    }
    return DecodeCompressedBlock(data, size, to);
}

// The `size` bytes a block decoded to at `to`, given out.
static Step Produce(Call* c, unsigned char* to, size_t size) {
    Frame.produced += size;
    if (Frame.produced > Frame.content_size) return Fail(c);
#ifndef ZSTD_SKIP_CONTENT_CHECKSUM
    if (Frame.has_checksum) Xxh64Update(&Frame.hash, to, size);
#endif
    Frame.position += size;
    c->out->data = to;
    c->out->size = size;
    return Tell(c, ZSTD_PRODUCED);
}

// STAGE_BLOCK: a block whole, with its header.
static Step OnBlock(Call* c) {
    const unsigned char* p = Here(c);
    size_t n = Left(c);
    if (n < BLOCK_HEADER_SIZE) return Wait(c, BLOCK_HEADER_SIZE);
    uint32_t header = Load24(p);
    unsigned type = (header >> 1) & 3;
    size_t size = header >> 3;
    if (type == BLOCK_RESERVED) return Fail(c);
    // No block holds more than the frame's window or 128 KiB, whatever its
    // type: the window has room for no larger one.
    if (size > Blocks.block_max) {
        EVENT(ZSTD_EV_REFUSED_BLOCK_SIZE);
        return Fail(c);
    }
    size_t whole = BLOCK_HEADER_SIZE + (type == BLOCK_RLE ? 1 : size);
    if (n < whole) return Wait(c, whole);
    unsigned char* to = NextBlockOutput();
    size = DecodeBlock(type, p + BLOCK_HEADER_SIZE, size, to);
    if (size == BAD) return Fail(c);
    c->taken += whole;
    // The last block.
    if (header & 1) Frame.stage = Frame.has_checksum ? STAGE_CHECKSUM : STAGE_FRAME_END;
    if (size == 0) return STEP_ON;
    return Produce(c, to, size);
}

// STAGE_CHECKSUM: the low 32 bits of the content's XXH64.
static Step OnChecksum(Call* c) {
    if (Left(c) < CHECKSUM_SIZE) return Wait(c, CHECKSUM_SIZE);
#ifndef ZSTD_SKIP_CONTENT_CHECKSUM
    EVENT(ZSTD_EV_CHECKSUM_CHECKED);
    if (Load32(Here(c)) != static_cast<uint32_t>(Xxh64Digest(&Frame.hash))) return Fail(c);
#endif
    return MoveOn(c, CHECKSUM_SIZE, STAGE_FRAME_END);
}

// STAGE_FRAME_END: the content had the size the header said, if it said.
static Step OnFrameEnd(Call* c) {
    if (Frame.content_size != ~0ull && Frame.produced != Frame.content_size) return Fail(c);
    Frame.stage = STAGE_FRAME;
    return Tell(c, ZSTD_FRAME_END);
}

ZstdResult ZstdDecode(const unsigned char* in, size_t available, size_t* used, size_t* need,
                      ZstdSpan* out) {
    Call c = {in, available, 0, need, out, ZSTD_DAMAGED};
    out->data = nullptr;
    out->size = 0;
    *need = 0;
    Step step;
    do {
        switch (Frame.stage) {
            case STAGE_FRAME:
                step = OnFrameStart(&c);
                break;
            case STAGE_SKIP:
                step = OnSkip(&c);
                break;
            case STAGE_BLOCK:
                step = OnBlock(&c);
                break;
            case STAGE_CHECKSUM:
                step = OnChecksum(&c);
                break;
            case STAGE_FRAME_END:
                step = OnFrameEnd(&c);
                break;
            default:  // STAGE_FAILED: until ZstdInit
                step = Tell(&c, ZSTD_DAMAGED);
                break;
        }
    } while (step == STEP_ON);
    *used = c.taken;
    return c.result;
}
