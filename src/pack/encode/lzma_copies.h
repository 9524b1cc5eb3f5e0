// An LZMA stream for data that does not compress (--smallest): its bytes go
// into stored chunks as they are, at copying speed, except where they
// repeat bytes that came before in the stream (a packed file that stands in
// the tree twice, or another version of one): those become LZMA chunks of
// nothing but long matches, coded here. liblzma is no help there: it takes
// a few MB/s over such data, whether it finds repeats or not.
//
// Repeats are found as rsync and Zstandard's long-distance mode find them:
// a rolling hash over the last 64 bytes picks positions by their content
// (one in about 64), each remembered by its hash; a position whose hash was
// seen before is checked byte by byte, then the match grows both ways.
#ifndef TINYSFX_PACK_LZMA_COPIES_H
#define TINYSFX_PACK_LZMA_COPIES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tinysfx {

class LzmaCopiesEncoder {
  public:
    // The shortest repeat worth a match: shorter ones stay stored bytes.
    static const size_t kShortest = 64;

    // A stream whose matches reach back at most `dictionary` bytes (its
    // header's dictionary, 4096 to 2^32 - 1); its header is written first.
    LzmaCopiesEncoder(uint32_t dictionary, std::vector<unsigned char>* out);

    // The stream's next bytes; repeats in them are looked for when
    // `find_copies` is set, which also keeps them for later bytes to repeat.
    void Write(const unsigned char* data, size_t size, bool find_copies);
    // Ends the stream: what is pending, then the end chunk.
    void Finish();

    // Bytes taken since the stream began.
    uint64_t position() const { return base_ + kept_.size(); }

  private:
    void Look(size_t from);
    void EndMatch(uint64_t end);
    void Store(const unsigned char* data, size_t size);
    void StoreUpTo(uint64_t end, bool all);
    void WriteMatch(uint64_t length);

    uint32_t dictionary_;
    std::vector<unsigned char>* out_;
    // The stream's last bytes, kept_[0] at stream position base_: at least
    // the dictionary's worth before what is not written yet.
    std::vector<unsigned char> kept_;
    uint64_t base_ = 0;
    uint64_t written_ = 0;  // bytes already in chunks
    bool first_chunk_ = true;
    // A match being made: it covers the bytes from written_ on, as far as
    // they were looked at, at `distance_`.
    bool matching_ = false;
    uint64_t distance_ = 0;
    // The rolling hash, over the last `hashed_` bytes (it starts afresh
    // after a match), and the positions remembered by it: each the stream
    // position after the byte the hash ended on (0: none).
    uint64_t hash_ = 0;
    uint64_t hashed_ = 0;
    std::vector<uint64_t> seen_;
};

}  // namespace tinysfx

#endif
