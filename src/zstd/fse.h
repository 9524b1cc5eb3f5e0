// FSE (finite state entropy) tables: reading a distribution from a table
// description, and building the decoding table it stands for. The tables of
// the sequences' three symbol kinds and of the Huffman weights.
#ifndef TINYSFX_ZSTD_FSE_H
#define TINYSFX_ZSTD_FSE_H

#include "zstd/common.h"

// The symbols an FSE table decodes. A table's entries carry what the
// symbol means to its kind, so that decoding a sequence takes no further
// look-up: a length's baseline and extra bits, an offset code's 1 << code
// and its code as extra bits, a weight itself.
enum SymbolKind { KIND_LITERAL_LENGTH, KIND_OFFSET, KIND_MATCH_LENGTH, KIND_WEIGHT };

// The largest accuracy log of any table (the sequences' lengths), and the
// most symbols a distribution has (the Huffman weights').
static const unsigned FSE_LOG_MAX = 9;
static const unsigned FSE_SYMBOLS_MAX = 256;

// One entry per state: the symbol's value, how many bits to add to it, and
// how to reach the next state.
struct FseEntry {
    uint16_t next;  // the next state's base...
    uint8_t bits;   // ...plus this many bits of the stream
    uint8_t extra;  // bits added to `value`
    uint32_t value;
};

// Reads a distribution of symbols 0..max_symbol (max_symbol below
// FSE_SYMBOLS_MAX) into counts, -1 meaning "less than 1", and its accuracy
// log (at most max_log). Returns the bytes it took, BAD if it is damaged.
size_t ReadDistribution(const unsigned char* data, size_t size, int16_t* counts,
                        unsigned max_symbol, unsigned max_log, unsigned* log_out,
                        unsigned* symbols_out);

// Builds the decoding table of a distribution of `symbols` symbols of
// `kind` that sums to 1 << log (ReadDistribution checked it): 1 << log
// entries.
void BuildFseTable(FseEntry* table, const int16_t* counts, unsigned symbols, unsigned log,
                   SymbolKind kind);

#endif
