// The bytes of a PE program and of its resources: little-endian fields
// read and written, alignment, and the numbers of the headers the files of
// windows/ share. For those files only.
#ifndef TINYSFX_PACK_WINDOWS_PE_BYTES_H
#define TINYSFX_PACK_WINDOWS_PE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/format.h"

namespace tinysfx {
namespace pe_bytes {

// The little-endian field of `size` bytes at `at`; 0 past the end.
inline uint64_t Field(std::string_view bytes, uint64_t at, unsigned size) {
    if (at > bytes.size() || bytes.size() - at < size) return 0;
    return DecodeLe(reinterpret_cast<const unsigned char*>(bytes.data()) + at, size);
}

inline bool Within(std::string_view bytes, uint64_t at, uint64_t size) {
    return at <= bytes.size() && size <= bytes.size() - at;
}

inline void Put(std::string* bytes, uint64_t at, uint64_t value, unsigned size) {
    EncodeLe(value, reinterpret_cast<unsigned char*>(&(*bytes)[at]), size);
}

inline void Append(std::string* bytes, uint64_t value, unsigned size) {
    bytes->resize(bytes->size() + size);
    Put(bytes, bytes->size() - size, value, size);
}

inline uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

inline void PadTo(std::string* bytes, size_t alignment) {
    bytes->resize(AlignUp(bytes->size(), alignment), '\0');
}

const uint32_t kSectionHeaderSize = 40;
const unsigned kResourceDirectory = 2, kCertificateDirectory = 4, kRelocationDirectory = 5;

}  // namespace pe_bytes
}  // namespace tinysfx

#endif
