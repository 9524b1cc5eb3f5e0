// Compressing an archive: what follows the compressed signature, as
// docs/FORMAT.md lays it out. libzstd (Debian's libzstd-dev) makes the
// frames, or for --smallest liblzma (liblzma-dev) the LZMA2 data of LZMA
// streams; this file puts them into the container's chunks, cut so that no
// signature stands in them, and adds the container's end and check.
#ifndef TINYSFX_PACK_COMPRESS_H
#define TINYSFX_PACK_COMPRESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/envelope.h"
#include "pack/options.h"
#include "pack/write/archive_writer.h"

namespace tinysfx {

class LzmaPayload;

const int kDefaultLevel = TINYSFX_DEFAULT_LEVEL;
const int kMaxLevel = 22;

// LZMA's properties in one number, (pb * 5 + lp) * 9 + lc: the literal
// context bits, the literal position bits, the position bits.
constexpr unsigned LzmaProperties(unsigned lc, unsigned lp, unsigned pb) {
    return (pb * 5 + lp) * 9 + lc;
}

// How the bytes written next are packed.
enum class Packing {
    kCompressed,  // at the chosen level
    // Data that does not compress, where a copy of it may stand nearby:
    // frames at the fastest level that still find long repeats.
    kFast,
    // Data that does not compress: frames of raw blocks, at copying speed.
    kStored,
};

// A run of the archive's bytes packed alike (--smallest): through one
// branch filter (LzmaBranch), with one set of LZMA properties. A run whose
// filter differs from the one before starts an LZMA stream of its own; one
// whose properties only differ goes on in the same stream (its chunks set
// the new properties, the dictionary stays), which a filtered stream cannot
// do. A run of data that does not compress (packing kStored, or kFast where
// copies are looked for) goes into a stream of stored chunks of its own,
// with the runs like it next to it. The last run holds the rest of the
// archive, however many bytes.
struct LzmaRun {
    unsigned branch = 0;
    unsigned properties = LzmaProperties(3, 0, 2);
    uint64_t bytes = 0;
    Packing packing = Packing::kCompressed;
};

struct CompressOptions {
    int level = kDefaultLevel;
    // The archive's size before compression, when known: the window need
    // not be larger (and never is larger than the extractor holds).
    uint64_t content_size = 0;
    // Threads for libzstd, or the LZMA encoders; 0 for one.
    unsigned workers = 0;
    // The memory the LZMA encoders may take together (0: no limit); they
    // take at least one encoder's.
    uint64_t memory = 0;
    // The largest window the extractor that reads it holds.
    unsigned window_log_max = COMPRESSED_WINDOW_LOG_MAX;
    // --smallest: LZMA streams as planned (at least one run), in place of
    // Zstandard frames; each stream's dictionary is its size, within the
    // window.
    bool lzma = false;
    std::vector<LzmaRun> runs;
};

// liblzma's filter for a branch filter (LzmaBranch) other than none.
uint64_t LiblzmaBranchFilter(unsigned branch);

// The largest window (or dictionary), in bytes, that any frame or stream
// made with `options` asks for: what the program block says, so that the
// extractor takes it before it writes anything.
uint64_t LargestWindow(const CompressOptions& options);

// Turns the archive's bytes written to it into the container, written to
// `out`. Bytes of files that do not compress (SetPacking) go into frames of
// their own, so that they cost little time.
class CompressingSink : public ByteSink {
  public:
    explicit CompressingSink(ByteSink& out);
    ~CompressingSink() override;
    CompressingSink(const CompressingSink&) = delete;
    CompressingSink& operator=(const CompressingSink&) = delete;

    // Sets up the compressors; false with error() set when libzstd refuses.
    bool Start(const CompressOptions& options);
    bool Write(const void* data, size_t size) override;
    // How what is written next is packed; a change ends the frame (LZMA
    // streams pack everything alike).
    bool SetPacking(Packing packing);
    // Ends the last frame and the container.
    bool Finish();
    // With LZMA streams, whose encoders run behind what is written: called
    // now and then with how many of the bytes taken are packed.
    void SetProgress(std::function<void(uint64_t)> progress);

    const std::string& error() const { return error_; }
    // Bytes taken, and bytes of container written.
    uint64_t taken() const { return taken_; }
    uint64_t written() const { return written_; }

  private:
    bool Compress(const void* data, size_t size, int directive);
    bool Store(const void* data, size_t size);
    bool EndFrame();
    bool Emit(const unsigned char* data, size_t size);
    bool CutChunk(size_t length);

    ByteSink& out_;
    void* main_ = nullptr;  // ZSTD_CCtx*
    void* fast_ = nullptr;
    // LZMA streams, made as they are planned.
    std::unique_ptr<LzmaPayload> lzma_;
    Packing packing_ = Packing::kCompressed;
    bool in_frame_ = false;
    std::vector<unsigned char> raw_;     // the stored frame's block being made
    std::vector<unsigned char> staged_;  // compressed bytes of the chunk being made
    std::vector<unsigned char> produced_;
    uint32_t container_crc_;
    uint64_t taken_ = 0;
    uint64_t written_ = 0;
    std::string error_;
};

// The cores this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

// The memory LZMA's encoders may take: three quarters of what the system
// (or the control group mksfx runs in, when it sets a limit) has
// available, 0 when neither says.
uint64_t MemoryForEncoders();

// The payload of the skippable frame mksfx puts first in a compressed
// archive: which level made it, for mksfx --list.
const uint32_t kInfoFrameMagic = 0x184D2A5Eu;
std::vector<unsigned char> InfoFrame(int level);
// The level an info frame's bytes say, or -1.
int LevelOfInfoFrame(const unsigned char* frame, size_t size);

}  // namespace tinysfx

#endif
