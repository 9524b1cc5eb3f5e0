// The parts of an LZMA payload (--smallest) that mksfx encodes apart from
// one another, so that they can be encoded at the same time on several
// cores: pieces of LZMA streams, each encoded by liblzma's raw LZMA2 encoder
// (Debian's liblzma-dev) on a thread of its own; and the branch filters
// that the bytes of a filtered stream go through first, here, in order,
// once for the whole stream.
//
// A stream larger than its dictionary is cut into pieces. A piece's encoder
// is given the stream's bytes before it, as many as the dictionary holds,
// as already there (liblzma's preset dictionary): its first chunk keeps the
// dictionary (control C0), and the decoder, which decoded those bytes just
// before, finds every match the encoder found. So the stream is one stream
// to any reader, and within a few hundred bytes of what one encoder makes
// of it (measured: bench/README.md), whatever the number of cores: the cuts
// depend on the data alone.
#ifndef TINYSFX_PACK_LZMA_PIECES_H
#define TINYSFX_PACK_LZMA_PIECES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tinysfx {

// The branch filters, encoding: what the extractor's filters
// (src/lzma/filters.cpp, docs/FORMAT.md "Branch filters") turn back. Takes
// a stream's bytes in order, in any pieces, and hands each one out once no
// byte after it can change it; the last few (up to 4) go out as they are
// when the stream ends.
class BranchEncoder {
  public:
    // `branch`: LZMA_BRANCH_X86, LZMA_BRANCH_ARM64 or LZMA_BRANCH_ARM_THUMB.
    explicit BranchEncoder(unsigned branch) : branch_(branch) {}
    // Filters `size` bytes and appends what is final to `out`.
    void Write(const unsigned char* data, size_t size, std::vector<unsigned char>* out);
    // The stream ends: what is held back goes out as it is.
    void Finish(std::vector<unsigned char>* out);

  private:
    unsigned branch_;
    uint32_t at_ = 0;  // the stream position of held_[0]
    // x86: where the last E8/E9 byte stood, and the history of those left
    // alone (as the decoder keeps it).
    uint32_t last_ = 0u - 5;
    unsigned history_ = 0;
    std::vector<unsigned char> held_;
};

// Filters `size` bytes at stream position `at` in place and returns how many
// are final (the rest wait for the bytes after them). Their state carries
// from call to call, as in BranchEncoder.
size_t FilterX86(unsigned char* data, size_t size, uint32_t at, uint32_t* last, unsigned* history);
size_t FilterArm64(unsigned char* data, size_t size, uint32_t at);
size_t FilterArmThumb(unsigned char* data, size_t size, uint32_t at);

// One piece of an LZMA stream, for EncodeLzmaPiece.
struct LzmaPiece {
    // The bytes before the piece that its encoder takes as already in the
    // dictionary (`primed` of them), then the piece's own.
    std::vector<unsigned char> input;
    size_t primed = 0;
    uint32_t dictionary = 0;
    // The properties, and where they change: offsets into the piece's own
    // bytes, the first 0, in order.
    std::vector<std::pair<uint64_t, unsigned>> properties;
    // The stream's last piece keeps its end chunk; the others end with
    // their last chunk, and the next piece goes on after it.
    bool ends_stream = false;

    // Set by EncodeLzmaPiece: the chunks, or why there are none.
    std::vector<unsigned char> output;
    std::string error;
    // How many of the piece's own bytes the encoder took so far (read from
    // other threads, for progress); and a request to stop early.
    std::atomic<uint64_t> taken{0};
    std::atomic<bool>* cancel = nullptr;
};

// Encodes the piece (liblzma at its strongest preset, the piece's
// properties, the dictionary given): false with `error` set when liblzma
// fails or the piece was cancelled.
bool EncodeLzmaPiece(LzmaPiece* piece);

// About how much memory EncodeLzmaPiece takes for a dictionary of this size,
// beyond the piece's input and output.
uint64_t LzmaPieceMemory(uint32_t dictionary);

// The strongest settings, as liblzma calls them, for a dictionary and a set
// of properties ((pb * 5 + lp) * 9 + lc); false when liblzma has no such
// preset. `options` is liblzma's lzma_options_lzma.
bool StrongestLzmaSettings(uint32_t dictionary, unsigned properties, void* options);

}  // namespace tinysfx

#endif
