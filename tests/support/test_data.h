// Data of several kinds for the decoders' tests, fuzzer seeds and benches:
// random bytes, text, little records, runs, repeats at a distance.
#ifndef TINYSFX_TESTS_TEST_DATA_H
#define TINYSFX_TESTS_TEST_DATA_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace test_data {

struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

inline std::string RandomBytes(size_t size, uint64_t seed) {
    Random r(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(r.Next());
    return s;
}

// Words from a small vocabulary, lines of varying length: literals that
// Huffman-code well, many short matches, repeat offsets.
inline std::string Text(size_t size, uint64_t seed) {
    static const char* const WORDS[] = {
        "the",    "archive", "extract", "window", "frame",  "block",   "literal", "match",
        "offset", "stream",  "of",      "and",    "to",     "a",       "in",      "decoder",
        "table",  "state",   "bits",    "symbol", "weight", "huffman", "size",    "header",
        "file",   "name",    "path",    "data",   "byte",   "copy",    "zero",    "one"};
    Random r(seed);
    std::string s;
    while (s.size() < size) {
        s += WORDS[r.Below(32)];
        size_t k = r.Below(16);
        s += k == 0 ? ".\n" : k == 1 ? ", " : " ";
    }
    s.resize(size);
    return s;
}

// Little records of small integers, as in object files and tables.
inline std::string Records(size_t size, uint64_t seed) {
    Random r(seed);
    std::string s;
    uint32_t counter = 0;
    while (s.size() < size) {
        uint32_t fields[4] = {counter++, static_cast<uint32_t>(r.Below(300)),
                              static_cast<uint32_t>(r.Below(4)) * 0x1000u, 0xFFFF0000u};
        s.append(reinterpret_cast<const char*>(fields), sizeof fields);
    }
    s.resize(size);
    return s;
}

// Runs of one byte, some long.
inline std::string Runs(size_t size, uint64_t seed) {
    Random r(seed);
    std::string s;
    while (s.size() < size)
        s.append(1 + r.Below(r.Below(8) == 0 ? 5000 : 40), "\0ab\xFF"[r.Below(4)]);
    s.resize(size);
    return s;
}

// A random block repeated at a distance: matches reach `distance` back.
inline std::string FarRepeats(size_t size, size_t distance, uint64_t seed) {
    std::string unit = RandomBytes(distance, seed);
    std::string s;
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

}  // namespace test_data

#endif
