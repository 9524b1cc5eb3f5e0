// What the decoder benches (zstd_bench.cpp, lzma_bench.cpp) share: reading
// files, a cache of compressed data, and timing in rounds.
//
// Timing runs in rounds: one warm-up round that is not counted, then N
// rounds in each of which every contender runs once, in an order rotated
// from round to round. A figure is a median over the rounds; a ratio between
// two contenders is the median (and range) of their ratio within each
// round, so that a slow spell of a shared machine falls on both sides of it.
// Times are processor seconds (user + system) of the work alone, so that
// waiting for the processor counts little.
#ifndef TINYSFX_BENCH_ROUNDS_H
#define TINYSFX_BENCH_ROUNDS_H

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double CpuNow() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

inline bool ReadFile(const std::string& path, std::string* s) {
    s->clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) s->append(buffer, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

inline bool WriteFile(const std::string& path, const std::string& s) {
    const std::string temporary = path + ".part";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(s.data(), 1, s.size(), f) == s.size();
    if (fclose(f) != 0 || !ok || rename(temporary.c_str(), path.c_str()) != 0) {
        remove(temporary.c_str());
        return false;
    }
    return true;
}

inline std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the compressed form of `path` made with `setting` is kept in
// `cache` (empty: none): named by the file's name, size and modification
// time, so that a changed file is compressed again.
inline std::string CachePath(const std::string& cache, const std::string& path,
                             const std::string& setting) {
    struct stat st;
    if (cache.empty() || stat(path.c_str(), &st) != 0) return std::string();
    return cache + "/" + BaseName(path) + "." + std::to_string(st.st_size) + "." +
           std::to_string(st.st_mtime) + "." + setting;
}

// The compressed form from the cache, or made by `compress` (and kept there
// when there is a cache).
inline std::string Compressed(const std::string& cache, const std::string& path,
                              const std::string& setting,
                              const std::function<std::string()>& compress) {
    const std::string kept = CachePath(cache, path, setting);
    std::string s;
    if (!kept.empty() && ReadFile(kept, &s) && !s.empty()) return s;
    s = compress();
    if (!kept.empty() && !WriteFile(kept, s)) fprintf(stderr, "cannot write %s\n", kept.c_str());
    return s;
}

// Each contender returns the processor seconds of one run of its work.
typedef std::function<double()> Contender;

// seconds[i][round]: contender i's time in each counted round.
inline std::vector<std::vector<double>> TimeRounds(const std::vector<Contender>& contenders,
                                                   int rounds) {
    const size_t n = contenders.size();
    std::vector<std::vector<double>> seconds(n);
    for (int round = -1; round < rounds; ++round) {
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (k + static_cast<size_t>(round + 1)) % n;
            const double t = contenders[i]();
            if (round >= 0) seconds[i].push_back(t);
        }
    }
    return seconds;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median [lowest-highest]" of the same-round ratios theirs / ours: above 1
// when ours is faster.
inline std::string RatioOfRounds(const std::vector<double>& ours,
                                 const std::vector<double>& theirs) {
    std::vector<double> ratios;
    for (size_t r = 0; r < ours.size() && r < theirs.size(); ++r)
        ratios.push_back(theirs[r] / ours[r]);
    if (ratios.empty()) return "n/a";
    char text[64];
    snprintf(text, sizeof text, "%.3f [%.3f-%.3f]", Median(ratios),
             *std::min_element(ratios.begin(), ratios.end()),
             *std::max_element(ratios.begin(), ratios.end()));
    return text;
}

}  // namespace bench

#endif
