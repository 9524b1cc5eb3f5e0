// Compressed archives for tests, built apart from mksfx from the format's
// description: the bytes an enveloped archive has after its signature,
// compressed by libzstd, in the container of chunks (each cut in the middle
// of any signature its bytes would spell), its end header and its check.
#ifndef TINYSFX_TESTS_COMPRESSED_BYTES_H
#define TINYSFX_TESTS_COMPRESSED_BYTES_H

#include <zstd.h>

#include <string>

#include "support/archive_bytes.h"

namespace compressed_bytes {

inline std::string CompressedSignature() { return "\xB7ZS\xB7"; }

// `value` as `bytes` groups of 7 bits, least significant first, each with
// its top bit set.
inline std::string HighBitGroups(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(0x80 | ((value >> (7 * i)) & 0x7F));
    return out;
}

inline bool EndsInSignature(const std::string& s) {
    if (s.size() < 4) return false;
    const std::string tail = s.substr(s.size() - 4);
    return tail == archive_bytes::Signature() || tail == archive_bytes::LabelSignature();
}

// `payload` in chunks of at most `most` bytes, cut wherever a signature
// would stand, then the end header and the check.
inline std::string Container(const std::string& payload, size_t most = (1u << 21) - 1) {
    std::string out, chunk;
    auto cut = [&](size_t keep) {
        out += HighBitGroups(keep, 3) + chunk.substr(0, keep);
        chunk.erase(0, keep);
    };
    for (char c : payload) {
        chunk += c;
        if (EndsInSignature(chunk)) cut(chunk.size() - 2);
        if (chunk.size() == most) cut(chunk.size());
    }
    if (!chunk.empty()) cut(chunk.size());
    out += HighBitGroups(0, 3);
    return out + HighBitGroups(archive_bytes::Crc32c(out), 5);
}

inline std::string Frame(const std::string& content, int level) {
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), level));
    return frame;
}

// The compressed twin of an enveloped archive (archive_bytes::Enveloped):
// the same entries, records and checksum, compressed. What stands before
// the archive's preamble stays in front.
inline std::string Compressed(const std::string& enveloped, int level = 3) {
    const std::string preamble = archive_bytes::Preamble();
    const size_t at = enveloped.find(preamble + archive_bytes::Signature());
    const std::string body = enveloped.substr(at + preamble.size() + 4);
    return enveloped.substr(0, at) + archive_bytes::Preamble(true) + CompressedSignature() +
           Container(Frame(body, level));
}

}  // namespace compressed_bytes

#endif
