// Windows files the tests make byte by byte: icon files (.ico) of bitmap
// and PNG images, and small PE programs to rewrite.
#ifndef TINYSFX_TESTS_WINDOWS_BYTES_H
#define TINYSFX_TESTS_WINDOWS_BYTES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace windows_bytes {

// `bytes` may be more than 8: the bytes beyond the value's are zero.
inline void Le(std::string* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(i < 8 ? value >> (8 * i) : 0));
}
inline void Be(std::string* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(static_cast<char>(i < 8 ? value >> (8 * i) : 0));
}
inline uint64_t ReadLe(const std::string& bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// A bitmap image as an icon holds it: BITMAPINFOHEADER (its height counts
// the colour rows and the mask rows), the colour table for 8 bits a pixel
// and fewer, the colour rows, the mask rows.
inline std::string BitmapImage(unsigned width, unsigned height, unsigned bits) {
    std::string image;
    Le(&image, 40, 4);
    Le(&image, width, 4);
    Le(&image, 2 * height, 4);
    Le(&image, 1, 2);
    Le(&image, bits, 2);
    Le(&image, 0, 4);  // BI_RGB
    const uint64_t colour_rows = (width * bits + 31) / 32 * 4 * height;
    const uint64_t mask_rows = (width + 31) / 32 * 4 * height;
    Le(&image, colour_rows + mask_rows, 4);
    Le(&image, 0, 16);
    if (bits <= 8)
        for (unsigned i = 0; i < (1u << bits); ++i) Le(&image, 0x00102030u * i, 4);
    for (uint64_t i = 0; i < colour_rows; ++i) image.push_back(static_cast<char>(i * 7 + 1));
    image.append(mask_rows, '\0');
    return image;
}

inline uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
    std::string chunk;
    Be(&chunk, data.size(), 4);
    chunk += type + data;
    Be(&chunk, Crc32(type + data), 4);
    return chunk;
}

// A whole PNG image of RGBA pixels, its data in stored deflate blocks.
inline std::string PngImage(unsigned width, unsigned height) {
    std::string header;
    Be(&header, width, 4);
    Be(&header, height, 4);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
    std::string raw;
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back('\0');  // no filter
        for (unsigned x = 0; x < width; ++x) {
            raw.push_back(static_cast<char>(x));
            raw.push_back(static_cast<char>(y));
            raw.push_back(static_cast<char>(x ^ y));
            raw.push_back('\xFF');
        }
    }
    std::string zlib = "\x78\x01";
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t size = std::min<size_t>(65535, raw.size() - at);
        zlib.push_back(at + size == raw.size() ? 1 : 0);
        Le(&zlib, size, 2);
        Le(&zlib, ~size & 0xFFFF, 2);
        zlib += raw.substr(at, size);
        at += size;
        if (size == 0) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Be(&zlib, uint64_t{b} << 16 | a, 4);
    return "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", header) + PngChunk("IDAT", zlib) +
           PngChunk("IEND", "");
}

struct IconImage {
    unsigned width, height;  // as the directory says them (256 written as 0)
    unsigned bits;
    std::string data;
};

// An icon file: its directory, then the images in order.
inline std::string IconFile(const std::vector<IconImage>& images) {
    std::string ico;
    Le(&ico, 0, 2);
    Le(&ico, 1, 2);
    Le(&ico, images.size(), 2);
    uint64_t offset = 6 + 16 * images.size();
    for (const IconImage& image : images) {
        ico.push_back(static_cast<char>(image.width & 0xFF));
        ico.push_back(static_cast<char>(image.height & 0xFF));
        ico.push_back(static_cast<char>(image.bits <= 8 ? (1u << image.bits) & 0xFF : 0));
        ico.push_back('\0');
        Le(&ico, 1, 2);
        Le(&ico, image.bits, 2);
        Le(&ico, image.data.size(), 4);
        Le(&ico, offset, 4);
        offset += image.data.size();
    }
    for (const IconImage& image : images) ico += image.data;
    return ico;
}

// A small PE32+ program: headers of 0x200 bytes with room for two more
// section headers, sections at 0x1000 apart, raw data aligned to 0x200.
// `directories` sets data directory entries (index -> RVA, size).
struct TestSection {
    std::string name;
    std::string data;
    uint32_t flags;
};
inline std::string PeProgram(const std::vector<TestSection>& sections,
                             const std::map<int, std::pair<uint32_t, uint32_t>>& directories = {}) {
    std::string pe = "MZ";
    pe.resize(0x3C, '\0');
    Le(&pe, 0x40, 4);
    pe += std::string("PE\0\0", 4);
    Le(&pe, 0x8664, 2);
    Le(&pe, sections.size(), 2);
    Le(&pe, 0, 12);
    Le(&pe, 240, 2);
    Le(&pe, 0x22, 2);
    const size_t optional = pe.size();
    Le(&pe, 0x20B, 2);
    pe.resize(optional + 240, '\0');
    auto put = [&pe](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) pe[at + i] = static_cast<char>(value >> (8 * i));
    };
    put(optional + 32, 0x1000, 4);  // section alignment
    put(optional + 36, 0x200, 4);   // file alignment
    put(optional + 60, 0x200, 4);   // size of headers
    put(optional + 108, 16, 4);
    for (const auto& [index, entry] : directories) {
        put(optional + 112 + 8 * index, entry.first, 4);
        put(optional + 112 + 8 * index + 4, entry.second, 4);
    }
    uint64_t raw = 0x200, initialised = 0;
    std::string body;
    for (size_t i = 0; i < sections.size(); ++i) {
        const TestSection& section = sections[i];
        std::string header = section.name;
        header.resize(8, '\0');
        const uint64_t raw_size = (section.data.size() + 0x1FF) / 0x200 * 0x200;
        Le(&header, section.data.size(), 4);
        Le(&header, 0x1000 * (i + 1), 4);
        Le(&header, raw_size, 4);
        Le(&header, raw, 4);
        Le(&header, 0, 12);
        Le(&header, section.flags, 4);
        pe += header;
        body += section.data;
        body.resize(raw + raw_size - 0x200, '\0');
        raw += raw_size;
        if (section.flags & 0x40) initialised += raw_size;
    }
    put(optional + 8, initialised, 4);
    put(optional + 56, 0x1000 * (sections.size() + 1), 4);  // size of image
    pe.resize(0x200, '\0');
    return pe + body;
}

}  // namespace windows_bytes

#endif
