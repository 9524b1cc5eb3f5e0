// A plain, independent reading of an archive stream, written for the fuzz
// targets to hold unsfx and mksfx's reader against, and the layout of a
// fuzz input shared by fuzz_extract and fuzz_list (so they share corpora):
//
//   byte 0   how the stream is delivered:
//              bits 0..5  the most bytes one read hands out (0: no limit)
//              bit 6      every other read is interrupted (EINTR) first
//              bit 7      the stream ends in a read error, not a clean end
//   rest     the stream: any prefix, a signature, entries.
#ifndef TINYSFX_FUZZ_ARCHIVE_MODEL_H
#define TINYSFX_FUZZ_ARCHIVE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_model {

struct Delivery {
    size_t piece;       // SIZE_MAX: no limit
    bool interrupted;   // every other read fails with EINTR first
    bool error_at_end;  // a read past the last byte fails instead of returning 0
};

inline Delivery SplitInput(const uint8_t* data, size_t size, std::string_view* stream) {
    if (size == 0) {
        *stream = {};
        return {SIZE_MAX, false, false};
    }
    *stream = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t piece = data[0] & 0x3F;
    return {piece == 0 ? SIZE_MAX : piece, (data[0] & 0x40) != 0, (data[0] & 0x80) != 0};
}

enum class Outcome { kNoArchive, kComplete, kCutShort };
enum class End { kEndOfStream, kEndMark, kOtherType, kShortHeader };

struct Entry {
    unsigned char type;  // 'F' or 'D'
    std::string name;    // as stored
    uint64_t size;       // 0 for 'D'
    size_t data_offset;  // in the stream, 'F' only
    bool data_whole;     // every data byte is there ('D': true)
};

struct Reading {
    Outcome outcome = Outcome::kNoArchive;
    End end = End::kEndOfStream;  // when complete
    bool read_error = false;      // a read past the end failed (error_at_end only)
    size_t signature_offset = 0;
    size_t entries_end = 0;      // when complete: where the last entry ends
    std::string cut_in;          // "header", "name", "size field" or "data"
    std::vector<Entry> entries;  // each whose name and size field are whole
};

inline bool IsSignatureAt(std::string_view s, size_t i) {
    static const char kMain[4] = {0x53, 0x68, 0x41, 0x72};
    static const char kLabel[4] = {0x52, 0x69, 0x5A, 0x65};
    return s.compare(i, 4, kMain, 4) == 0 || s.compare(i, 4, kLabel, 4) == 0;
}

// Reads `s` as both readers should. A read past the last byte happens
// whenever more bytes are needed than are left; with `error_at_end` that
// read fails, which mksfx's reader reports as an error and unsfx takes as
// the end of the stream.
inline Reading ReadModel(std::string_view s, bool error_at_end) {
    Reading r;
    size_t pos = 0;
    for (;; ++pos) {
        if (pos + 4 > s.size()) {
            r.read_error = error_at_end;
            return r;
        }
        if (IsSignatureAt(s, pos)) break;
    }
    r.signature_offset = pos;
    pos += 4;
    auto left = [&] { return s.size() - pos; };
    auto cut = [&](const char* where) {
        r.outcome = Outcome::kCutShort;
        r.cut_in = where;
        r.read_error = error_at_end;
        return r;
    };
    for (;;) {
        if (left() < 3) {
            if (error_at_end) return cut("header");
            r.outcome = Outcome::kComplete;
            r.entries_end = pos;
            r.end = left() == 0   ? End::kEndOfStream
                    : s[pos] == 0 ? End::kEndMark
                                  : End::kShortHeader;
            return r;
        }
        unsigned char type = static_cast<unsigned char>(s[pos]);
        if (type != 'F' && type != 'D') {
            r.outcome = Outcome::kComplete;
            r.entries_end = pos;
            r.end = type == 0 ? End::kEndMark : End::kOtherType;
            return r;
        }
        size_t name_length = static_cast<unsigned char>(s[pos + 1]) |
                             static_cast<size_t>(static_cast<unsigned char>(s[pos + 2])) << 8;
        pos += 3;
        if (left() < name_length) return cut("name");
        Entry entry{type, std::string(s.substr(pos, name_length)), 0, 0, true};
        pos += name_length;
        if (type == 'F') {
            if (left() < 8) return cut("size field");
            for (int i = 7; i >= 0; --i)
                entry.size = entry.size << 8 | static_cast<unsigned char>(s[pos + i]);
            pos += 8;
            entry.data_offset = pos;
            entry.data_whole = entry.size <= left();
        }
        r.entries.push_back(entry);
        if (!entry.data_whole) return cut("data");
        pos += static_cast<size_t>(entry.size);
    }
}

}  // namespace fuzz_model

#endif
