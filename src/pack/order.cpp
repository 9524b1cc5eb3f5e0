#include "pack/order.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "archive/format.h"

namespace tinysfx {
namespace {

const uint64_t kSampledMinimum = 256 * 1024;
const size_t kSample = 64 * 1024;

// Whether samples from the start, the middle and the end of the file, at a
// fast level, shrink by less than 4 %: then the file is packed, or
// encrypted, or media, and compressing it harder gains nothing.
bool SamplesDoNotCompress(const PackEntry& entry) {
    int fd = open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;  // packing tells why
    std::vector<char> sample(kSample), compressed(ZSTD_compressBound(kSample));
    size_t in = 0, out = 0;
    const uint64_t places[3] = {0, entry.size / 2, entry.size - kSample};
    for (uint64_t at : places) {
        ssize_t n = pread(fd, sample.data(), kSample, (off_t)at);
        if (n <= 0) break;
        size_t made =
            ZSTD_compress(compressed.data(), compressed.size(), sample.data(), (size_t)n, 3);
        if (ZSTD_isError(made)) break;
        in += (size_t)n;
        out += made;
    }
    close(fd);
    return in != 0 && out * 100 >= in * 96;
}

}  // namespace

std::string KindOf(const std::string& name) {
    size_t start = name.find_last_of("\\/");
    start = start == std::string::npos ? 0 : start + 1;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot <= start) return {};
    std::string kind = name.substr(dot + 1);
    for (char& c : kind) c = (char)tolower((unsigned char)c);
    return kind;
}

void MarkIncompressible(std::vector<PackEntry>* entries) {
    for (PackEntry& entry : *entries) {
        if (entry.type == ENTRY_FILE && entry.size >= kSampledMinimum)
            entry.incompressible = SamplesDoNotCompress(entry);
    }
}

void OrderForCompression(std::vector<PackEntry>* entries) {
    auto key = [](const PackEntry& e) {
        const size_t slash = e.name.find_last_of('\\');
        const std::string base = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "" : e.name.substr(0, slash);
        return std::make_tuple(e.type == ENTRY_FILE, e.incompressible, KindOf(base), folder, base);
    };
    std::stable_sort(entries->begin(), entries->end(), [&](const PackEntry& a, const PackEntry& b) {
        // Directories (and links) keep the order they were listed in.
        if (a.type != ENTRY_FILE && b.type != ENTRY_FILE) return false;
        return key(a) < key(b);
    });
}

}  // namespace tinysfx
