/*
 * Turns counts of finished bytes into one line on standard error that is redrawn over itself.
 * Advance adds each increment and calls Draw when enough time has passed; Draw sets drawn_, which
 * tells Finish that there is a line to erase.
 */
#include "pack/progress.h"

#include <cstdio>

namespace tinysfx {

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = (double)bytes;
    int unit = 0;
    // 1536 is divided once and gives "1.5 KiB"; the bound on `unit` keeps the index inside kUnits.
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        snprintf(text, sizeof text, "%llu B", (unsigned long long)bytes);
    } else {
        snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

Progress::Progress(uint64_t total, bool enabled)
    : total_(total), enabled_(enabled), start_(Clock::now()), last_draw_(start_) {}

void Progress::Advance(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(200)) return;
    Draw(now);
}

void Progress::Draw(Clock::time_point now) {
    const int kWidth = 24;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? (double)done_ / seconds : 0;
    // A total of 0 shows a full bar instead of dividing by zero.
    double fraction = total_ ? (double)done_ / (double)total_ : 1;
    if (fraction > 1) fraction = 1;
    char bar[kWidth + 1];
    int filled = (int)(fraction * kWidth);
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = 0;
    char left[32] = "";
    // Requiring done_ below total_ keeps the unsigned subtraction from wrapping. With 300 MiB left
    // at 4 MiB/s, 75 seconds show as "1:15 left".
    if (rate > 0 && done_ < total_) {
        unsigned long long secs = (unsigned long long)((double)(total_ - done_) / rate);
        snprintf(left, sizeof left, "%llu:%02llu left", secs / 60, secs % 60);
    }
    // The escape at the end clears what a longer earlier line left behind.
    fprintf(stderr, "\r[%s] %3d%%  %s / %s  %s/s  %s\x1b[K", bar, (int)(fraction * 100),
            FormatBytes(done_).c_str(), FormatBytes(total_).c_str(),
            FormatBytes((uint64_t)rate).c_str(), left);
    fflush(stderr);
    drawn_ = true;
    last_draw_ = now;
}

void Progress::Finish() {
    if (!drawn_) return;
    fputs("\r\x1b[K", stderr);
    fflush(stderr);
    drawn_ = false;
}

std::string CountOf(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace tinysfx
