// Huffman coding of a block's literals: the tree description (weights,
// given directly or FSE-compressed) and the table built from it, and the
// decoding of 1 or 4 streams with that table.
#ifndef TINYSFX_ZSTD_HUFFMAN_H
#define TINYSFX_ZSTD_HUFFMAN_H

#include "zstd/common.h"

// The longest code: the format allows 11 bits, libzstd takes 12, and so do
// we. A weight is at most this too.
static const unsigned HUFFMAN_LOG_MAX = 12;
// Literals are bytes.
static const unsigned HUFFMAN_SYMBOLS = 256;
// A tree description's first byte: below this, the size of FSE-compressed
// weights; from it on, 4-bit weights follow, this many fewer than the byte
// (plus one).
static const unsigned HUFFMAN_DIRECT_WEIGHTS = 128;
// FSE-compressed weights: their table's largest accuracy log.
static const unsigned HUFFMAN_WEIGHTS_LOG_MAX = 6;
// Four streams: the sizes of the first three, 2 bytes each, before them.
static const size_t HUFFMAN_JUMP_TABLE_SIZE = 6;

// The table of the last tree, which treeless literals use again: entry
// number `code << (log - length)` and the 2^(log - length) after it hold a
// code's symbol << 8 | its length. A `log` of 0: no tree yet in this frame.
struct HuffmanTable {
    unsigned log;
    uint16_t cells[1 << HUFFMAN_LOG_MAX];
};
extern HuffmanTable Huffman;

// Reads a tree description from the `size` bytes at `data` and builds its
// table; returns the bytes it took, BAD if damaged.
size_t ReadHuffmanTree(const unsigned char* data, size_t size);

// Decodes `count` literals into `out` from the `size` bytes at `data`: one
// stream, or four after their jump table. False unless each stream ends
// exactly where its literals do.
NOINLINE bool DecodeHuffman(const unsigned char* data, size_t size, unsigned char* out,
                            size_t count, bool four);

#endif
