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

// The payload of the first container in `archive`: its chunks' bytes put
// together (empty when there is no container, or it ends too soon).
inline std::string ContainerPayload(const std::string& archive) {
    size_t at = archive.find(CompressedSignature());
    if (at == std::string::npos) return "";
    std::string payload;
    for (at += 4; at + 3 <= archive.size();) {
        size_t length = 0;
        for (int i = 0; i < 3; ++i)
            length |= static_cast<size_t>(archive[at + i] & 0x7F) << (7 * i);
        at += 3;
        if (length == 0) return payload;
        if (at + length > archive.size()) break;
        payload += archive.substr(at, length);
        at += length;
    }
    return "";
}

inline std::string Frame(const std::string& content, int level) {
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), level));
    return frame;
}

// A frame whose header asks for a window of 2^window_log bytes whatever
// its content: no content size in it, as a streaming writer makes.
inline std::string FrameWithWindow(const std::string& content, int window_log) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(content.size()) + 64, '\0');
    ZSTD_outBuffer out = {frame.data(), frame.size(), 0};
    ZSTD_inBuffer in = {content.data(), content.size(), 0};
    // Given in two steps, so that libzstd cannot fit the window to it.
    ZSTD_compressStream2(c, &out, &in, ZSTD_e_continue);
    ZSTD_inBuffer none = {nullptr, 0, 0};
    ZSTD_compressStream2(c, &out, &none, ZSTD_e_end);
    ZSTD_freeCCtx(c);
    frame.resize(out.pos);
    return frame;
}

// The compressed twin of an enveloped archive (archive_bytes::Enveloped):
// the same entries, records and checksum, compressed. What stands before
// the archive's preamble stays in front.
// With `window_log`, its frame asks for that window.
// A program block stays where it is.
inline std::string Compressed(const std::string& enveloped, int level = 3, int window_log = 0) {
    unsigned flags = 0;
    size_t at = enveloped.find(archive_bytes::Preamble() + archive_bytes::Signature());
    if (at == std::string::npos) {
        flags = 2;
        at = enveloped.find(archive_bytes::Preamble(flags));
    }
    const size_t block = at + archive_bytes::Preamble().size();
    const size_t signature = enveloped.find(archive_bytes::Signature(), block);
    const std::string body = enveloped.substr(signature + 4);
    return enveloped.substr(0, at) + archive_bytes::Preamble(1 | flags) +
           enveloped.substr(block, signature - block) + CompressedSignature() +
           Container(window_log ? FrameWithWindow(body, window_log) : Frame(body, level));
}

}  // namespace compressed_bytes

#endif
