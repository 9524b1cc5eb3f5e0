// The extractor's Zstandard decoder against libzstd on the same frames: not
// a test, a harness that prints figures.
//
//   zstd_bench FILE... [--runs N] [--level L] [--cache DIR]
//
// Each file is compressed at level 19 with long-distance matching and a
// 128 MiB window (zstd -19 --long=27, what mksfx makes), and at level 3,
// unless --level names one level (then with --long=27 too if given as 19);
// with --cache, the frames are kept in DIR and used again. Each frame is
// decoded once by the decoder and checked against the file, then timed in
// N rounds (default 7) after a warm-up round, the two decoders in turns
// (bench/rounds.h): the figures are medians of processor times, the ratio
// the median [and range] of the same-round ratios. The decoder reads its
// input the way the extractor does, through a 1 MiB buffer filled again
// when it asks for more, and decodes into one window of 128 MiB and its
// slack; libzstd decodes into memory.
//
// Built with the stub's own flags (bench/decoders.sh does that and runs it).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "rounds.h"
#include "zstd/zstd.h"

static std::string Compress(const std::string& data, int level, bool long_window) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    if (long_window) {
        ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
        ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 27);
    }
    ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 2);
    std::string out(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compress2(c, &out[0], out.size(), data.data(), data.size());
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(n)) {
        fprintf(stderr, "compression failed: %s\n", ZSTD_getErrorName(n));
        exit(1);
    }
    out.resize(n);
    return out;
}

static const unsigned WINDOW_LOG = 27;
static const size_t CAPACITY = (size_t{1} << WINDOW_LOG) + ZSTD_WINDOW_SLACK;
// The extractor's input buffer (extract/reader.h).
static const size_t BUFFER = 1 << 20;

// Decodes the frames as the extractor would: a buffer refilled from the
// "file" (memory here) when the decoder asks for more. Each piece of output
// goes to `sink`.
template <typename Sink>
static bool OurDecode(const std::string& frame, unsigned char* window, Sink sink) {
    static unsigned char buffer[BUFFER];
    ZstdInit(WINDOW_LOG);
    size_t file_at = 0, start = 0, end = 0;
    for (;;) {
        size_t used, need;
        ZstdSpan out;
        ZstdResult r = ZstdDecode(buffer + start, end - start, &used, &need, &out);
        start += used;
        if (r == ZSTD_DAMAGED) return false;
        if (r == ZSTD_NEED_WINDOW) {
            // As the extractor does: one window, mapped once, for every frame.
            if (need > CAPACITY) return false;
            ZstdSetWindow(window, CAPACITY);
            continue;
        }
        if (r == ZSTD_PRODUCED) {
            sink(out.data, out.size);
        } else if (r == ZSTD_FRAME_END) {
            if (start == end && file_at == frame.size()) return true;
        } else {
            // Moves what is left to the front and fills the rest.
            size_t left = end - start;
            memmove(buffer, buffer + start, left);
            size_t n = frame.size() - file_at;
            if (n > BUFFER - left) n = BUFFER - left;
            if (n == 0) return false;
            memcpy(buffer + left, frame.data() + file_at, n);
            file_at += n;
            start = 0;
            end = left + n;
        }
    }
}

int main(int argc, char** argv) {
    int runs = 7, only_level = 0;
    std::string cache;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--level") && i + 1 < argc) {
            only_level = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--cache") && i + 1 < argc) {
            cache = argv[++i];
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty() || runs < 1) {
        fprintf(stderr, "usage: zstd_bench FILE... [--runs N] [--level L] [--cache DIR]\n");
        return 2;
    }
    unsigned char* window = static_cast<unsigned char*>(
        mmap(nullptr, CAPACITY, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (window == MAP_FAILED) {
        fprintf(stderr, "no memory for the window\n");
        return 1;
    }
    printf("%-20s %-10s %9s %7s %10s %10s  %s\n", "file", "frame", "size MB", "ratio", "ours MB/s",
           "zstd MB/s", "ours/zstd, median [range] of same-round ratios");
    for (const char* path : files) {
        std::string data;
        if (!bench::ReadFile(path, &data) || data.empty()) {
            fprintf(stderr, "%s: cannot read or empty\n", path);
            continue;
        }
        std::string decoded(data.size(), '\0');
        struct Setting {
            int level;
            bool long_window;
            const char* name;
            const char* key;
        } settings[] = {{19, true, "19 long27", "19l27.zst"}, {3, false, "3", "3.zst"}};
        for (const Setting& s : settings) {
            if (only_level && s.level != only_level) continue;
            const std::string frame = bench::Compressed(
                cache, path, s.key, [&] { return Compress(data, s.level, s.long_window); });
            // Once, checked byte for byte.
            size_t at = 0;
            bool same = true;
            if (!OurDecode(frame, window,
                           [&](const unsigned char* p, size_t n) {
                               same = same && at + n <= data.size() &&
                                      memcmp(data.data() + at, p, n) == 0;
                               at += n;
                           }) ||
                !same || at != data.size()) {
                fprintf(stderr, "%s: our decoder failed\n", path);
                return 1;
            }
            uint64_t sink = 0;
            ZSTD_DCtx* d = ZSTD_createDCtx();
            ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, WINDOW_LOG);
            const bench::Contender ours = [&] {
                size_t total = 0;
                const double t0 = bench::CpuNow();
                const bool ok = OurDecode(frame, window, [&](const unsigned char* p, size_t n) {
                    sink += p[0] + p[n - 1];
                    total += n;
                });
                const double t1 = bench::CpuNow();
                if (!ok || total != data.size()) {
                    fprintf(stderr, "%s: our decoder failed\n", path);
                    exit(1);
                }
                return t1 - t0;
            };
            const bench::Contender theirs = [&] {
                const double t0 = bench::CpuNow();
                size_t n =
                    ZSTD_decompressDCtx(d, &decoded[0], decoded.size(), frame.data(), frame.size());
                const double t1 = bench::CpuNow();
                if (ZSTD_isError(n) || n != data.size()) {
                    fprintf(stderr, "%s: libzstd failed\n", path);
                    exit(1);
                }
                return t1 - t0;
            };
            const auto seconds = bench::TimeRounds({ours, theirs}, runs);
            ZSTD_freeDCtx(d);
            if (decoded != data) {
                fprintf(stderr, "%s: libzstd decoded other bytes\n", path);
                return 1;
            }
            const double mb = data.size() / 1e6;
            printf("%-20s %-10s %9.1f %7.2f %10.0f %10.0f  %s\n", bench::BaseName(path).c_str(),
                   s.name, mb, static_cast<double>(data.size()) / frame.size(),
                   mb / bench::Median(seconds[0]), mb / bench::Median(seconds[1]),
                   bench::RatioOfRounds(seconds[0], seconds[1]).c_str());
            fflush(stdout);
            if (sink == 42) printf(" ");
        }
    }
    return 0;
}
