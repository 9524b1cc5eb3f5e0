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

// Code for the branch filters.

// x86-like bytes: CALL and JMP (E8, E9) with near targets (top byte 00 or
// FF) and far ones, some of them 1 to 3 bytes after another, among random
// bytes; ends inside an instruction.
inline std::string X86Code(size_t size, uint64_t seed) {
    Random r(seed);
    std::string s;
    while (s.size() < size) {
        switch (r.Below(6)) {
            case 0:
            case 1: {
                s += static_cast<char>(0xE8 + r.Below(2));
                const uint32_t target = static_cast<uint32_t>(r.Below(1 << 20)) - (1u << 19);
                for (int i = 0; i < 4; ++i) s += static_cast<char>(target >> (8 * i));
                break;
            }
            case 2:
                // An E8 or E9 a few bytes before another.
                s += static_cast<char>(0xE8 + r.Below(2));
                s.append(r.Below(4), static_cast<char>("\x00\xFF\xE8\x12"[r.Below(4)]));
                break;
            case 3:
                s += static_cast<char>(0xE8);
                s += RandomBytes(4, r.Next());
                break;
            default:
                s += RandomBytes(1 + r.Below(12), r.Next());
        }
    }
    s.resize(size);
    if (size >= 3) s[size - 3] = static_cast<char>(0xE8);
    return s;
}

// ARM64-like words: BL, ADRP within +/-512 MiB and beyond, other words, and
// a tail of 1 to 3 bytes.
inline std::string Arm64Code(size_t words, uint64_t seed) {
    Random r(seed);
    std::string s;
    for (size_t i = 0; i < words; ++i) {
        uint32_t w = static_cast<uint32_t>(r.Next());
        switch (r.Below(5)) {
            case 0:
                w = 0x94000000u | (static_cast<uint32_t>(r.Below(1 << 16)) - (1u << 15)) >> 6;
                break;
            case 1: {
                // ADRP x(r), page: immlo in bits 29-30, immhi in 5-23.
                const uint32_t page =
                    static_cast<uint32_t>(r.Below(r.Below(2) ? 1 << 18 : 1 << 21)) & 0x1FFFFF;
                w = 0x90000000u | (page & 3) << 29 | (page >> 2) << 5 | (w & 0x1F);
                break;
            }
            default:
                break;
        }
        for (int k = 0; k < 4; ++k) s += static_cast<char>(w >> (8 * k));
    }
    return s + RandomBytes(1 + seed % 3, seed);
}

// Thumb-like halfwords: BL pairs (11110 then 11111, with offsets near and
// far), a first half without its second and a second without its first,
// at even positions among other halfwords; a tail of one byte on odd
// seeds.
inline std::string ThumbCode(size_t halfwords, uint64_t seed) {
    Random r(seed);
    std::string s;
    auto put = [&s](uint32_t h) {
        s += static_cast<char>(h);
        s += static_cast<char>(h >> 8);
    };
    while (s.size() < 2 * halfwords) {
        const uint32_t offset = static_cast<uint32_t>(r.Below(r.Below(2) ? 1 << 12 : 1 << 22));
        switch (r.Below(6)) {
            case 0:
            case 1:
                put(0xF000 | (offset >> 11));
                put(0xF800 | (offset & 0x7FF));
                break;
            case 2:
                put(0xF000 | (offset >> 11));
                break;
            case 3:
                put(0xF800 | (offset & 0x7FF));
                break;
            default:
                put(static_cast<uint32_t>(r.Next()));
        }
    }
    s.resize(2 * halfwords);
    return seed % 2 ? s + RandomBytes(1, seed) : s;
}

}  // namespace test_data

#endif
