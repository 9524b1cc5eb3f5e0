// A progress bar on standard error for long work: bytes done, rate, time
// left. It shows up only after the first second and is redrawn a few times
// a second at most.
#ifndef TINYSFX_PACK_PROGRESS_H
#define TINYSFX_PACK_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tinysfx {

// "1.5 MiB", "512 B"
std::string FormatBytes(uint64_t bytes);

// "1 file", "2 files": `n` and the word for one or many.
std::string CountOf(uint64_t n, const char* one, const char* many);

class Progress {
  public:
    Progress(uint64_t total, bool enabled);
    void Advance(uint64_t bytes);
    // Clears the bar, if one was drawn.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    void Draw(Clock::time_point now);

    uint64_t total_;
    uint64_t done_ = 0;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point last_draw_;
};

}  // namespace tinysfx

#endif
