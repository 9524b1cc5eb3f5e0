// The LZMA payload of an archive packed with --smallest (docs/FORMAT.md,
// "LZMA payload"), made from the archive's bytes as they are written, by
// the plan of runs that pack/encode/executables.h makes:
//
// - runs of data that compresses make LZMA streams, one for each branch
//   filter in turn; a stream larger than its dictionary (which is as large
//   as the stream, up to what the target's extractor holds) is cut into
//   pieces of about equal size, at most a dictionary each, which liblzma
//   encodes on threads of their own (pack/encode/lzma_pieces.h);
// - runs of data that does not compress make a stream of their own, of
//   stored chunks and the copies found in them (pack/encode/lzma_copies.h), made
//   here as the bytes come, at copying speed.
//
// The payload goes out in order, whatever the number of threads: the same
// bytes for the same archive.
//
// Memory: each piece in work takes an encoder (about 11 times its
// dictionary: 1.3 GiB for 128 MiB) and its input (the piece and the
// dictionary's worth before it), so no more pieces are in work at once than
// the memory given holds (one at least).
#ifndef TINYSFX_PACK_LZMA_PAYLOAD_H
#define TINYSFX_PACK_LZMA_PAYLOAD_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pack/encode/compress.h"
#include "pack/encode/lzma_copies.h"
#include "pack/encode/lzma_pieces.h"

namespace tinysfx {

class LzmaPayload {
  public:
    struct Settings {
        std::vector<LzmaRun> runs;  // at least one
        unsigned dictionary_log_max = 27;
        unsigned threads = 1;  // at least 1
        uint64_t memory = 0;   // for the pieces in work; 0: no limit
    };
    // `emit` takes the payload's bytes in order; when it returns false,
    // everything stops (its own error says why).
    using Emit = std::function<bool(const unsigned char*, size_t)>;

    LzmaPayload(const Settings& settings, Emit emit);
    ~LzmaPayload();
    LzmaPayload(const LzmaPayload&) = delete;
    LzmaPayload& operator=(const LzmaPayload&) = delete;

    bool Write(const unsigned char* data, size_t size);
    // Ends the last stream and waits for every piece to go out.
    bool Finish();
    // Called now and then (also while waiting) with how many of the bytes
    // written were packed.
    void SetProgress(std::function<void(uint64_t)> progress) { progress_ = std::move(progress); }

    // Why Write or Finish failed, when it was the encoding (not `emit`).
    const std::string& error() const { return error_; }

    // How a stream of `bytes` bytes is cut: the size of each piece but the
    // last, or 0 when it is one piece.
    static uint64_t PieceSize(uint64_t bytes, uint32_t dictionary_max);
    // The largest dictionary that any stream made of `runs` (none: one run
    // of everything) asks for, as the payload plans them.
    static uint32_t LargestDictionary(std::vector<LzmaRun> runs, unsigned dictionary_log_max);

  private:
    struct Stream {
        bool incompressible = false;
        unsigned branch = 0;
        uint32_t dictionary = 0;
        uint64_t bytes = 0;
        uint64_t piece = 0;  // PieceSize
    };
    // The streams that `runs` make, and (when given) which stream each run
    // goes into.
    static std::vector<Stream> PlanStreams(const std::vector<LzmaRun>& runs,
                                           unsigned dictionary_log_max,
                                           std::vector<size_t>* stream_of);
    // What goes out next: a piece being encoded, or bytes ready.
    struct Unit {
        std::unique_ptr<LzmaPiece> piece;
        std::vector<unsigned char> bytes;
        std::atomic<bool> done{false};
        uint64_t memory = 0;
        uint64_t own = 0;  // the piece's own bytes
    };

    void StartStream();
    void EndStream();
    void NextRun();
    void Take(const unsigned char* data, size_t size);
    std::unique_ptr<LzmaPiece> NewPiece(const LzmaPiece* before);
    void Submit(std::unique_ptr<LzmaPiece> piece, bool ends_stream);
    void Ready(std::vector<unsigned char>* bytes);
    bool Drain();
    bool WaitFront();
    void Work();
    void Tick();

    Settings settings_;
    Emit emit_;
    std::function<void(uint64_t)> progress_;
    std::vector<Stream> streams_;
    std::vector<size_t> stream_of_;  // of each run
    size_t run_ = 0;
    uint64_t run_left_ = 0;
    size_t stream_ = 0;
    uint64_t taken_ = 0;  // bytes written to this payload

    // The LZMA stream being made: its filter, its bytes so far (after the
    // filter), the piece being filled, where it starts and where the next
    // one does.
    std::unique_ptr<BranchEncoder> filter_;
    std::vector<unsigned char> filtered_;
    uint64_t stream_pos_ = 0;
    std::unique_ptr<LzmaPiece> open_;
    uint64_t open_start_ = 0;  // the stream position of its first own byte
    uint64_t next_cut_ = 0;
    unsigned properties_ = 0;
    // The stream of data that does not compress being made.
    std::unique_ptr<LzmaCopiesEncoder> copies_;
    std::vector<unsigned char> copied_;

    std::deque<std::shared_ptr<Unit>> queue_;
    uint64_t queued_ready_ = 0;
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<std::shared_ptr<Unit>> jobs_;
    std::vector<std::thread> workers_;
    unsigned running_ = 0;  // pieces handed to the workers, not yet encoded
    uint64_t memory_ = 0;   // what they take
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    std::string error_;
    bool failed_ = false;
};

}  // namespace tinysfx

#endif
