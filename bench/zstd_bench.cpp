// The extractor's Zstandard decoder against libzstd on the same frames: not
// a test, a harness that prints figures.
//
//   zstd_bench FILE... [--runs N] [--level L]
//
// Each file is compressed at level 19 with long-distance matching and a
// 128 MiB window (zstd -19 --long=27), and at level 3, unless --level names
// one level (then with --long=27 too if given as 19). Each frame is decoded
// by both decoders; the best of N runs (default 5) counts. The decoder
// reads its input the way the extractor does, in a 128 KiB + 64 buffer.
//
// Built with the stub's own optimisation and definitions (invariants off),
// from the top of the tree:
//
//   g++ -std=c++17 -Os -fno-jump-tables -fno-exceptions -fno-rtti -flto \
//       -DTINYSFX_STUB -DZSTD_SKIP_CONTENT_CHECKSUM -Isrc \
//       bench/zstd_bench.cpp src/zstd/*.cpp -lzstd -o zstd_bench
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "zstd/zstd.h"

static double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static std::string ReadFile(const char* path) {
    std::string s;
    FILE* f = fopen(path, "rb");
    if (!f) return s;
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    fclose(f);
    return s;
}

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
static const size_t BUFFER = ZSTD_BLOCK_MAX + 64;

// Decodes the frames as the extractor would: a buffer refilled from the
// "file" (memory here) when the decoder asks for more. The output goes
// through a checksum-free sink so that nothing is optimised away.
static bool OurDecode(const std::string& frame, unsigned char* window, uint64_t* sink,
                      size_t* total) {
    static unsigned char buffer[BUFFER];
    ZstdInit(WINDOW_LOG);
    size_t file_at = 0, start = 0, end = 0;
    *total = 0;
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
            *sink += out.data[0] + out.data[out.size - 1];
            *total += out.size;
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
    int runs = 5, only_level = 0;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--level") && i + 1 < argc) {
            only_level = atoi(argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "usage: zstd_bench FILE... [--runs N] [--level L]\n");
        return 2;
    }
    unsigned char* window = static_cast<unsigned char*>(
        mmap(nullptr, CAPACITY, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    printf("%-28s %-10s %10s %10s %10s %10s %7s\n", "file", "frame", "size MB", "ratio",
           "ours MB/s", "zstd MB/s", "ours/zstd");
    for (const char* path : files) {
        std::string data = ReadFile(path);
        if (data.empty()) {
            fprintf(stderr, "%s: cannot read or empty\n", path);
            continue;
        }
        std::string decoded(data.size(), '\0');
        struct Setting {
            int level;
            bool long_window;
            const char* name;
        } settings[] = {{19, true, "19 long27"}, {3, false, "3"}};
        for (const Setting& s : settings) {
            if (only_level && s.level != only_level) continue;
            std::string frame = Compress(data, s.level, s.long_window);
            double ours = 1e30, theirs = 1e30;
            uint64_t sink = 0;
            ZSTD_DCtx* d = ZSTD_createDCtx();
            for (int run = 0; run < runs; ++run) {
                double t0 = Now();
                size_t total;
                if (!OurDecode(frame, window, &sink, &total) || total != data.size()) {
                    fprintf(stderr, "%s: our decoder failed\n", path);
                    return 1;
                }
                double t1 = Now();
                size_t n =
                    ZSTD_decompressDCtx(d, &decoded[0], decoded.size(), frame.data(), frame.size());
                double t2 = Now();
                if (ZSTD_isError(n) || n != data.size()) {
                    fprintf(stderr, "%s: libzstd failed\n", path);
                    return 1;
                }
                if (t1 - t0 < ours) ours = t1 - t0;
                if (t2 - t1 < theirs) theirs = t2 - t1;
            }
            ZSTD_freeDCtx(d);
            const char* base = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
            double mb = data.size() / 1e6;
            printf("%-28s %-10s %10.1f %10.2f %10.0f %10.0f %7.2f\n", base, s.name, mb,
                   static_cast<double>(data.size()) / frame.size(), mb / ours, mb / theirs,
                   theirs / ours);
            fflush(stdout);
            if (sink == 42) printf(" ");
        }
    }
    return 0;
}
