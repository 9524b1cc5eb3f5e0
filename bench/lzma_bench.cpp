// The extractor's LZMA decoder against xz -d and liblzma on the same LZMA2
// data: not a test, a harness that prints figures.
//
//   lzma_bench FILE... [--runs N]
//
// Each file is compressed as mksfx --smallest does (liblzma's raw LZMA2 at
// preset 9e, the dictionary the file's size up to 128 MiB), once into one of
// our streams and once into an .xz file of the same filter chain (so the same
// chunks, with xz's CRC64 check), written next to /tmp. Each is decoded: by
// the decoder, as the extractor drives it (a 1 MiB input buffer refilled
// when it asks, the window mapped exactly as asked), by `xz -d -c -T1 >
// /dev/null`, and by liblzma's raw decoder into memory. Times are processor
// times (user + system; for xz, the child's), the best of N runs (default
// 5), so that other work on the machine counts little; xz's include reading
// its file and checking its CRC64, as the extractor's job includes reading.
// The decoder should be built with the stub's own flags (bench/README.md).
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lzma/lzma.h"

static double CpuNow() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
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
// "file" (memory here) when the decoder asks for more, the window mapped
// when it asks for one. The output goes through a sink so that nothing is
// optimised away.
static bool OurDecode(const std::string& stream, uint64_t* sink, size_t* total) {
    static std::vector<unsigned char> buffer(BUFFER);
    std::vector<unsigned char> window;
    LzmaInit(27);
    size_t file_at = 0, start = 0, end = 0;
    *total = 0;
    for (;;) {
        size_t used, need;
        LzmaSpan out;
        LzmaResult r = LzmaDecode(buffer.data() + start, end - start, &used, &need, &out);
        start += used;
        if (r == LZMA_DAMAGED) return false;
        if (r == LZMA_PRODUCED) {
            *sink += out.data[0] + out.data[out.size - 1];
            *total += out.size;
        } else if (r == LZMA_FRAME_END) {
            if (start == end && file_at == stream.size()) return true;
        } else if (r == LZMA_NEED_WINDOW) {
            window.assign(need, 0);
            LzmaSetWindow(window.data(), window.size());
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

// Processor seconds of `xz -d -c -T1 FILE > /dev/null`.
static double XzDecode(const std::string& path) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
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
    int runs = 5;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "usage: lzma_bench FILE... [--runs N]\n");
        return 2;
    }
    printf("%-24s %9s %7s %10s %10s %10s %8s %8s\n", "file", "size MB", "ratio", "ours MB/s",
           "xz -d MB/s", "lib MB/s", "ours/xz", "ours/lib");
    for (const char* path : files) {
        const std::string data = ReadFile(path);
        if (data.empty()) {
            fprintf(stderr, "%s: cannot read or empty\n", path);
            continue;
        }
        const uint32_t dictionary = DictionaryFor(data.size());
        std::string stream(1, static_cast<char>(LZMA_BRANCH_NONE));
        for (int i = 0; i < 4; ++i) stream += static_cast<char>(dictionary >> (8 * i));
        const std::string raw = Compress(data, false);
        stream += raw;
        const std::string xz_path = "/tmp/lzma_bench." + std::to_string(getpid()) + ".xz";
        {
            const std::string xz = Compress(data, true);
            FILE* f = fopen(xz_path.c_str(), "wb");
            if (!f || fwrite(xz.data(), 1, xz.size(), f) != xz.size() || fclose(f) != 0) {
                fprintf(stderr, "cannot write %s\n", xz_path.c_str());
                return 1;
            }
        }
        std::string decoded(data.size(), '\0');
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 0);
        options.dict_size = dictionary;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        double ours = 1e30, xz = 1e30, lib = 1e30;
        uint64_t sink = 0;
        for (int run = 0; run < runs; ++run) {
            double t0 = CpuNow();
            size_t total;
            if (!OurDecode(stream, &sink, &total) || total != data.size()) {
                fprintf(stderr, "%s: our decoder failed\n", path);
                return 1;
            }
            double t1 = CpuNow();
            size_t in_at = 0, out_at = 0;
            lzma_ret r = lzma_raw_buffer_decode(
                filters, nullptr, reinterpret_cast<const uint8_t*>(raw.data()), &in_at, raw.size(),
                reinterpret_cast<uint8_t*>(&decoded[0]), &out_at, decoded.size());
            double t2 = CpuNow();
            if (r != LZMA_OK || out_at != data.size() || decoded != data) {
                fprintf(stderr, "%s: liblzma failed\n", path);
                return 1;
            }
            const double x = XzDecode(xz_path);
            if (t1 - t0 < ours) ours = t1 - t0;
            if (t2 - t1 < lib) lib = t2 - t1;
            if (x < xz) xz = x;
        }
        unlink(xz_path.c_str());
        const char* base = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
        const double mb = data.size() / 1e6;
        printf("%-24s %9.1f %7.2f %10.0f %10.0f %10.0f %8.2f %8.2f\n", base, mb,
               static_cast<double>(data.size()) / stream.size(), mb / ours, mb / xz, mb / lib,
               xz / ours, lib / ours);
        fflush(stdout);
        if (sink == 42) printf(" ");
    }
    return 0;
}
