// Archive bytes for tests, written field by field so that a test can also
// cut, bend or garble them. Kept apart from both programs on purpose: its
// own little-endian fields, its own bitwise CRC-32C and its own preamble,
// from the format's description, so that a fault shared by the programs'
// codec and their readers cannot hide itself.
#ifndef TINYSFX_TESTS_ARCHIVE_BYTES_H
#define TINYSFX_TESTS_ARCHIVE_BYTES_H

#include <stdint.h>

#include <string>
#include <vector>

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

// ---- the envelope, built independently of both programs ----

// CRC-32C bit by bit, the slow and plain way.
inline uint32_t Crc32c(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The 12 bytes that stand before the signature, with their flags: 1 for a
// compressed archive, 2 for a program block after them, 4 (with 1) for LZMA
// streams.
inline std::string Preamble(unsigned flags = 0) {
    std::string p = "\xB7TSFX\xB7\x81";
    p += static_cast<char>(0x80 | flags);
    uint32_t check = Crc32c(p);
    for (int i = 0; i < 4; ++i) p += static_cast<char>(0x80 | ((check >> (7 * i)) & 0x7F));
    return p;
}

inline std::string Record(char type, const std::string& payload) {
    return std::string(1, type) + Le(payload.size(), 4) + payload;
}

// An attribute record: `mode` holds the kind (0100000 file, 0040000
// directory) and the permission bits.
inline std::string Attributes(const std::string& name, uint32_t mode, int64_t seconds,
                              uint32_t nanoseconds = 0) {
    return Record('A',
                  Le(mode, 4) + Le(static_cast<uint64_t>(seconds), 8) + Le(nanoseconds, 4) + name);
}

inline std::string Link(const std::string& name, const std::string& target) {
    return Record('L', Le(name.size(), 2) + name + target);
}

// A program block: the length of its content in three 7-bit groups, then
// the content (fields of a type byte, a 2-byte length and the value, the
// check last) as nibbles, every byte with its top bit set.
struct Program {
    bool counts = false;
    uint64_t files = 0, directories = 0, links = 0, data_bytes = 0;
    std::string destination;         // "" for none
    std::vector<std::string> setup;  // the setup command's words
    unsigned options = 0;            // 1: a temporary folder, 2: elevation; 0 for no field
    int64_t blocks = -1;             // the files' bytes in 4096-byte blocks; -1 for no field
    uint64_t window = 0;             // the largest window its data asks for; 0 for no field
    std::string licence;             // "" for none
};

inline std::string ProgramBlock(const Program& program) {
    std::string content;
    auto field = [&content](char type, const std::string& value) {
        content += type + Le(value.size(), 2) + value;
    };
    if (program.counts)
        field('N', Le(program.files, 8) + Le(program.directories, 8) + Le(program.links, 8) +
                       Le(program.data_bytes, 8));
    if (program.blocks >= 0) field('B', Le(static_cast<uint64_t>(program.blocks), 8));
    if (program.window) field('W', Le(program.window, 8));
    if (!program.destination.empty()) field('T', program.destination);
    if (!program.setup.empty()) {
        std::string words;
        for (const std::string& word : program.setup) words += word + '\0';
        field('R', words);
    }
    if (program.options) field('O', std::string(1, static_cast<char>(program.options)));
    if (!program.licence.empty()) field('L', program.licence);
    field('C', Le(Crc32c(content), 4));
    std::string out;
    for (int i = 0; i < 3; ++i)
        out += static_cast<char>(0x80 | ((content.size() >> (7 * i)) & 0x7F));
    for (unsigned char c : content) {
        out += static_cast<char>(0x80 | (c >> 4));
        out += static_cast<char>(0x80 | (c & 0x0F));
    }
    return out;
}

// An enveloped archive: preamble, signature, `body` (entries and records),
// the checksum record and the end mark; with a program block when one is
// given.
inline std::string Enveloped(const std::string& body, const Program* program = nullptr) {
    std::string covered = body + "C" + Le(4, 4);
    return Preamble(program ? 2 : 0) + (program ? ProgramBlock(*program) : "") + Signature() +
           covered + Le(Crc32c(covered), 4) + std::string(1, '\0');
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
