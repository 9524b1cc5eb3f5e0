// A compressed block: its literals section (raw, RLE or Huffman-coded), its
// sequences section (three FSE-coded symbol kinds), and the sequences
// executed into the window as they are decoded.
#ifndef TINYSFX_ZSTD_BLOCK_H
#define TINYSFX_ZSTD_BLOCK_H

#include "zstd/common.h"

// A block header's 2-bit type.
enum BlockType { BLOCK_RAW, BLOCK_RLE, BLOCK_COMPRESSED, BLOCK_RESERVED };
static const size_t BLOCK_HEADER_SIZE = 3;

// What a compressed block needs of its frame, and what one block leaves the
// next. The frame (frame.cpp) sets it up when it starts and when its ring
// wraps.
struct BlockContext {
    // The window as the frame lays it out: the ring of decoded history from
    // `ring` on, `ring_end` bytes of it, and after it the literals area,
    // where a block's literals are decoded (block_max + WILD bytes).
    unsigned char* ring;
    size_t ring_end;
    size_t window_size;  // how far back a match may reach
    size_t block_max;    // the most a block holds and decodes to
    // Once the ring has wrapped, its old contents end at `top`; 0 before.
    size_t top;
    // Carried from block to block: the repeat offsets, and the sequences'
    // tables (with their accuracy logs) for a block that repeats them.
    size_t repeats[3];
    bool have_tables;
    unsigned logs[3];
};
extern BlockContext Blocks;

// A frame's first block comes next: the repeat offsets start again, and no
// tables are kept.
void StartBlocks();

// Decodes the compressed block of `size` bytes at `data` into `out` (in the
// ring, with block_max + WILD bytes of room); returns its size, BAD if
// damaged.
NOINLINE size_t DecodeCompressedBlock(const unsigned char* data, size_t size, unsigned char* out);

#endif
