// Archive bytes for tests, written field by field so that a test can also
// cut, bend or garble them.
#ifndef TINYSFX_TESTS_ARCHIVE_BYTES_H
#define TINYSFX_TESTS_ARCHIVE_BYTES_H

#include <stdint.h>

#include <string>

namespace archive_bytes {

inline std::string Signature() { return std::string("\x53\x68\x41\x72", 4); }
inline std::string LabelSignature() { return std::string("\x52\x69\x5A\x65", 4); }

inline std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

inline std::string Header(char type, const std::string& name) {
    return std::string(1, type) + Le(name.size(), 2) + name;
}

inline std::string Dir(const std::string& name) { return Header('D', name); }

inline std::string File(const std::string& name, const std::string& data) {
    return Header('F', name) + Le(data.size(), 8) + data;
}

// Deterministic, varied content of `size` bytes.
inline std::string Pattern(size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

}  // namespace archive_bytes

#endif
