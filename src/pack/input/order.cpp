#include "pack/input/order.h"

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
    std::vector<uint64_t> sizes;
    for (PackEntry& entry : *entries) {
        if (entry.type == ENTRY_FILE && entry.size >= kSampledMinimum)
            entry.incompressible = SamplesDoNotCompress(entry);
        if (entry.incompressible) sizes.push_back(entry.size);
    }
    std::sort(sizes.begin(), sizes.end());
    // A copy of a packed file, or another version of it, is about its size:
    // within a factor of two (measured on /usr/share/doc: an eighth found
    // all but 0.6 % of what a factor of two finds).
    auto near = [](uint64_t a, uint64_t b) { return b - a <= b / 2; };
    for (PackEntry& entry : *entries) {
        if (!entry.incompressible) continue;
        auto at = std::lower_bound(sizes.begin(), sizes.end(), entry.size);
        const bool before = at != sizes.begin() && near(*(at - 1), entry.size);
        const bool after = at + 1 != sizes.end() && near(entry.size, *(at + 1));
        entry.stored = !before && !after;
    }
}

void OrderForCompression(std::vector<PackEntry>* entries) {
    auto key = [](const PackEntry& e) {
        const size_t slash = e.name.find_last_of('\\');
        const std::string base = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "" : e.name.substr(0, slash);
        // Files that do not compress and are near in size stand together.
        const uint64_t size = e.incompressible && !e.stored ? e.size : 0;
        // With --smallest, files through a branch filter come first, in a
        // stream of their own with the directories, then files by what
        // their data is (programs, object code, the rest), which sets how
        // they are packed, and last those that do not compress, in a stream
        // of stored chunks.
        return std::make_tuple(e.type == ENTRY_FILE, e.incompressible, e.branch == 0, e.branch,
                               e.data_kind, e.stored, size, KindOf(base), folder, base);
    };
    std::stable_sort(entries->begin(), entries->end(), [&](const PackEntry& a, const PackEntry& b) {
        // Directories (and links) keep the order they were listed in.
        if (a.type != ENTRY_FILE && b.type != ENTRY_FILE) return false;
        return key(a) < key(b);
    });
}

}  // namespace tinysfx
