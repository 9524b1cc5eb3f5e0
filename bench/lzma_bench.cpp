// The extractor's LZMA decoder against liblzma and xz -d on the same LZMA2
// data: not a test, a harness that prints figures.
//
//   lzma_bench FILE... [--runs N] [--cache DIR]
//
// Each file is compressed as mksfx --smallest does (liblzma's raw LZMA2 at
// preset 9e, the dictionary the file's size up to 128 MiB), once into one of
// our streams and once into an .xz file of the same filter chain (so the same
// chunks, with xz's CRC64 check), written next to /tmp, or kept in DIR with
// --cache and used again. The stream is decoded once by the decoder and
// checked against the file; then, in N rounds (default 7) after a warm-up
// round, in turns (bench/rounds.h): by the decoder, as the extractor drives
// it (a 1 MiB input buffer refilled when it asks, the window mapped once
// as large as asked), by liblzma's raw decoder into memory, and by `xz -d
// -c -T1 > /dev/null`. Times are processor times (user + system; for xz,
// the child's, which include reading its file and checking its CRC64);
// figures are medians, ratios the median [and range] of the same-round
// ratios.
//
// Built with the stub's own flags (bench/decoders.sh does that and runs it).
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lzma/lzma.h"
#include "rounds.h"

static uint32_t DictionaryFor(size_t size) {
    size_t d = size < 4096 ? 4096 : size;
    return static_cast<uint32_t>(d > (size_t{1} << 27) ? size_t{1} << 27 : d);
}

// The data compressed with mksfx --smallest's settings: raw LZMA2, or .xz.
static std::string Compress(const std::string& data, bool xz) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
    options.dict_size = DictionaryFor(data.size());
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(data.size() + data.size() / 8 + 4096, '\0');
    size_t written = 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
    uint8_t* to = reinterpret_cast<uint8_t*>(&out[0]);
    lzma_ret r =
        xz ? lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr, in, data.size(), to,
                                       &written, out.size())
           : lzma_raw_buffer_encode(filters, nullptr, in, data.size(), to, &written, out.size());
    if (r != LZMA_OK) {
        fprintf(stderr, "compression failed: %d\n", r);
        exit(1);
    }
    out.resize(written);
    return out;
}

static const size_t BUFFER = 1 << 20;

// Decodes the stream as the extractor would: a buffer refilled from the
// "file" (memory here) when the decoder asks for more, a window mapped when
// it asks for one. The window is kept for the next run, as liblzma's memory
// is (KeptAllocator): neither pays for the first touch of its pages in the
// rounds. Each piece of output goes to `sink`.
template <typename Sink>
static bool OurDecode(const std::string& stream, Sink sink) {
    static std::vector<unsigned char> buffer(BUFFER);
    static unsigned char* window = nullptr;
    static size_t capacity = 0;
    LzmaInit(27);
    if (window) LzmaSetWindow(window, capacity);
    size_t file_at = 0, start = 0, end = 0;
    for (;;) {
        size_t used, need;
        LzmaSpan out;
        LzmaResult r = LzmaDecode(buffer.data() + start, end - start, &used, &need, &out);
        start += used;
        if (r == LZMA_DAMAGED) return false;
        if (r == LZMA_PRODUCED) {
            sink(out.data, out.size);
        } else if (r == LZMA_FRAME_END) {
            if (start == end && file_at == stream.size()) return true;
        } else if (r == LZMA_NEED_WINDOW) {
            if (window) munmap(window, capacity);
            window = static_cast<unsigned char*>(
                mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            if (window == MAP_FAILED) return false;
            capacity = need;
            LzmaSetWindow(window, capacity);
        } else {
            // Moves what is left to the front and fills the rest.
            size_t left = end - start;
            memmove(buffer.data(), buffer.data() + start, left);
            size_t n = stream.size() - file_at;
            if (n > BUFFER - left) n = BUFFER - left;
            if (n == 0) return false;
            memcpy(buffer.data() + left, stream.data() + file_at, n);
            file_at += n;
            start = 0;
            end = left + n;
        }
    }
}

// liblzma's allocations, kept when freed and handed out again for the same
// size: its dictionary is then as warm as our window in every round.
struct KeptBlock {
    size_t size;
    void* block;
    bool used;
};
static std::vector<KeptBlock> kept;

static void* KeptAlloc(void*, size_t count, size_t size) {
    const size_t bytes = count * size;
    for (KeptBlock& k : kept)
        if (!k.used && k.size == bytes) {
            k.used = true;
            return k.block;
        }
    kept.push_back({bytes, malloc(bytes), true});
    return kept.back().block;
}

static void KeptFree(void*, void* block) {
    for (KeptBlock& k : kept)
        if (k.block == block) k.used = false;
}

static const lzma_allocator KEPT_ALLOCATOR = {KeptAlloc, KeptFree, nullptr};

// Processor seconds of `xz -d -c -T1 FILE > /dev/null`.
static double XzDecode(const std::string& path) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execlp("xz", "xz", "-d", "-c", "-T1", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status;
    rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fprintf(stderr, "xz -d failed on %s\n", path.c_str());
        exit(1);
    }
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
}

int main(int argc, char** argv) {
    int runs = 7;
    std::string cache;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--cache") && i + 1 < argc) {
            cache = argv[++i];
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty() || runs < 1) {
        fprintf(stderr, "usage: lzma_bench FILE... [--runs N] [--cache DIR]\n");
        return 2;
    }
    printf("%-16s %8s %6s %9s %9s %9s  %-28s %s\n", "file", "size MB", "ratio", "ours MB/s",
           "lib MB/s", "xz MB/s", "ours/lib, median [range]", "ours/xz, median [range]");
    for (const char* path : files) {
        std::string data;
        if (!bench::ReadFile(path, &data) || data.empty()) {
            fprintf(stderr, "%s: cannot read or empty\n", path);
            continue;
        }
        const uint32_t dictionary = DictionaryFor(data.size());
        std::string stream(1, static_cast<char>(LZMA_BRANCH_NONE));
        for (int i = 0; i < 4; ++i) stream += static_cast<char>(dictionary >> (8 * i));
        const std::string raw =
            bench::Compressed(cache, path, "9e.lzma2", [&] { return Compress(data, false); });
        stream += raw;
        std::string xz_path = bench::CachePath(cache, path, "9e.xz");
        const bool keep_xz = !xz_path.empty();
        if (!keep_xz) xz_path = "/tmp/lzma_bench." + std::to_string(getpid()) + ".xz";
        if (access(xz_path.c_str(), R_OK) != 0 &&
            !bench::WriteFile(xz_path, Compress(data, true))) {
            fprintf(stderr, "cannot write %s\n", xz_path.c_str());
            return 1;
        }
        // Once, checked byte for byte.
        size_t at = 0;
        bool same = true;
        if (!OurDecode(stream,
                       [&](const unsigned char* p, size_t n) {
                           same =
                               same && at + n <= data.size() && memcmp(data.data() + at, p, n) == 0;
                           at += n;
                       }) ||
            !same || at != data.size()) {
            fprintf(stderr, "%s: our decoder failed\n", path);
            return 1;
        }
        std::string decoded(data.size(), '\0');
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 0);
        options.dict_size = dictionary;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint64_t sink = 0;
        const bench::Contender ours = [&] {
            size_t total = 0;
            const double t0 = bench::CpuNow();
            const bool ok = OurDecode(stream, [&](const unsigned char* p, size_t n) {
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
        const bench::Contender lib = [&] {
            size_t in_at = 0, out_at = 0;
            const double t0 = bench::CpuNow();
            lzma_ret r = lzma_raw_buffer_decode(
                filters, &KEPT_ALLOCATOR, reinterpret_cast<const uint8_t*>(raw.data()), &in_at,
                raw.size(), reinterpret_cast<uint8_t*>(&decoded[0]), &out_at, decoded.size());
            const double t1 = bench::CpuNow();
            if (r != LZMA_OK || out_at != data.size()) {
                fprintf(stderr, "%s: liblzma failed\n", path);
                exit(1);
            }
            return t1 - t0;
        };
        const bench::Contender xz = [&] { return XzDecode(xz_path); };
        const auto seconds = bench::TimeRounds({ours, lib, xz}, runs);
        if (!keep_xz) unlink(xz_path.c_str());
        if (decoded != data) {
            fprintf(stderr, "%s: liblzma decoded other bytes\n", path);
            return 1;
        }
        const double mb = data.size() / 1e6;
        printf("%-16s %8.1f %6.2f %9.0f %9.0f %9.0f  %-28s %s\n", bench::BaseName(path).c_str(), mb,
               static_cast<double>(data.size()) / stream.size(), mb / bench::Median(seconds[0]),
               mb / bench::Median(seconds[1]), mb / bench::Median(seconds[2]),
               bench::RatioOfRounds(seconds[0], seconds[1]).c_str(),
               bench::RatioOfRounds(seconds[0], seconds[2]).c_str());
        fflush(stdout);
        if (sink == 42) printf(" ");
    }
    return 0;
}
