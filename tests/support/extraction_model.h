// One plain, independent model of what extraction must do, written apart
// from both programs for the fuzz targets, the byte sweeps and the tests
// to hold unsfx and mksfx's reader against: how an archive stream reads
// (ReadModel), the entry name rule (NameIsSafe: a name is unsafe when it
// begins with a separator, has a ".." component or holds a byte
// 0x01..0x1F, and in the Windows style when it holds a ':'; '\\' and '/'
// both separate in either style), and what a whole run leaves on POSIX
// (ModelExtraction).
#ifndef TINYSFX_TESTS_EXTRACTION_MODEL_H
#define TINYSFX_TESTS_EXTRACTION_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive_bytes.h"

namespace extraction_model {

inline std::vector<std::string> SplitName(std::string_view name) {
    std::vector<std::string> components(1);
    for (char c : name) {
        if (c == '\\' || c == '/')
            components.emplace_back();
        else
            components.back() += c;
    }
    return components;
}

// `name` holds no zero byte (the caller cuts it at the first one).
inline bool NameIsSafe(std::string_view name, bool posix) {
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return false;
    for (unsigned char c : name)
        if ((c == ':' && !posix) || (c >= 0x01 && c <= 0x1F)) return false;
    for (const std::string& component : SplitName(name))
        if (component == "..") return false;
    return true;
}

// The relative path a safe name lands at on POSIX: components joined by
// '/', empty and "." ones dropped. "" is the destination itself.
inline std::string NormalPath(std::string_view name) {
    std::string path;
    for (const std::string& component : SplitName(name)) {
        if (component.empty() || component == ".") continue;
        if (!path.empty()) path += '/';
        path += component;
    }
    return path;
}

// The name as a listing line shows it: each control character as '?'.
inline std::string Masked(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 0x01 && c <= 0x1F) c = '?';
    return out;
}

// The name up to its first zero byte, as the extractor uses it.
inline std::string_view CutAtZero(std::string_view name) { return name.substr(0, name.find('\0')); }

// kDamaged: an envelope lost on the way, which no reader may take for a
// plain archive: a preamble with no signature of its kind right after it
// (and its program block), a program block that does not decode, a
// compressed signature with no preamble before it (nothing is read after
// any of these), or the entries of an archive without a preamble followed
// by an envelope's trailer (they are read as they come).
// kCompressed: a compressed archive starts right there; what it holds is
// not this model's to say.
enum class Outcome { kNoArchive, kComplete, kCutShort, kDamaged, kCompressed };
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
    bool damaged_start = false;  // damaged before the signature: nothing is read
    bool enveloped = false;      // a preamble stands right before the signature
    std::string cut_in;          // "header", "name", "size field" or "data"
    std::vector<Entry> entries;  // each whose name and size field are whole
    // The program block's setup command, when it has one.
    std::vector<std::string> setup;
};

// The content of a program block as its fields say: false when it does not
// decode (a field past the end, no check last or one that does not match, a
// count field not of 32 bytes, a destination, a licence or setup word that
// is empty or holds a zero byte). Fields of other types are passed over.
inline bool ReadProgramContent(std::string_view content, std::vector<std::string>* setup) {
    size_t at = 0;
    while (content.size() - at >= 3) {
        const char type = content[at];
        const size_t size = static_cast<unsigned char>(content[at + 1]) |
                            static_cast<size_t>(static_cast<unsigned char>(content[at + 2])) << 8;
        if (size > content.size() - at - 3) return false;
        const std::string_view value = content.substr(at + 3, size);
        if (type == 'C') {
            return size == 4 && at + 3 + size == content.size() &&
                   archive_bytes::Le(archive_bytes::Crc32c(std::string(content.substr(0, at))),
                                     4) == value;
        }
        if (type == 'N' && size != 32) return false;
        if ((type == 'T' || type == 'L') &&
            (size == 0 || value.find('\0') != std::string_view::npos))
            return false;
        if (type == 'R') {
            if (size == 0 || value.back() != 0) return false;
            setup->clear();
            for (size_t start = 0; start < size;) {
                const size_t end = value.find('\0', start);
                if (end == start) return false;
                setup->emplace_back(value.substr(start, end - start));
                start = end + 1;
            }
        }
        at += 3 + size;
    }
    return false;
}

inline bool IsSignatureAt(std::string_view s, size_t i) {
    static const char kMain[4] = {0x53, 0x68, 0x41, 0x72};
    static const char kLabel[4] = {0x52, 0x69, 0x5A, 0x65};
    return s.compare(i, 4, kMain, 4) == 0 || s.compare(i, 4, kLabel, 4) == 0;
}

inline std::string PreambleBytes(unsigned flags = 0) { return archive_bytes::Preamble(flags); }

// Where the first preamble of any kind begins in `s`, and its flags.
inline size_t FindPreamble(std::string_view s, unsigned* flags) {
    size_t first = std::string_view::npos;
    for (unsigned f = 0; f < 4; ++f) {
        const size_t at = s.find(PreambleBytes(f));
        if (at < first) {
            first = at;
            *flags = f;
        }
    }
    return first;
}

inline uint64_t LittleEndian(std::string_view s, size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = value << 8 | static_cast<unsigned char>(s[at + i]);
    return value;
}

// Whether `s` from `at` on is an envelope's trailer as mksfx writes it:
// attribute and link records that parse, then a checksum record of 4 bytes
// and a zero end mark. (Whether the checksum matches is not asked.) The
// readers look as far as the records take them; kRunsOut: they read past
// the stream's end before they know.
enum class Trailer { kNo, kYes, kRunsOut };
inline Trailer TrailerAt(std::string_view s, size_t at) {
    if (at >= s.size() || (s[at] != 'A' && s[at] != 'L' && s[at] != 'C')) return Trailer::kNo;
    for (;;) {
        if (s.size() - at < 5) return Trailer::kRunsOut;
        const char type = s[at];
        const uint64_t length = LittleEndian(s, at + 1, 4);
        at += 5;
        if (type == 'C') {
            if (length != 4) return Trailer::kNo;
            if (s.size() - at < 5) return Trailer::kRunsOut;
            return s[at + 4] == 0 ? Trailer::kYes : Trailer::kNo;
        }
        // Longer than any record of its kind: not read at all.
        if ((type != 'A' && type != 'L') || length > (type == 'A' ? 16 + 65535 : 2 + 2 * 65535))
            return Trailer::kNo;
        if (s.size() - at < length) return Trailer::kRunsOut;
        if (type == 'A') {
            if (length < 16) return Trailer::kNo;
            const uint64_t kind = LittleEndian(s, at, 4) & 0170000;
            if ((kind != 0100000 && kind != 0040000 && kind != 0120000) ||
                LittleEndian(s, at + 12, 4) >= 1000000000)
                return Trailer::kNo;
        } else {
            if (length < 2 || LittleEndian(s, at, 2) > length - 2 ||
                length - 2 - LittleEndian(s, at, 2) > 65535)
                return Trailer::kNo;
        }
        at += static_cast<size_t>(length);
    }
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
            break;
        }
        if (IsSignatureAt(s, pos)) break;
    }
    // A preamble that ends before the signature does (or with none) must
    // have its program block, if its flags say so, then the signature of
    // its kind right behind it.
    const bool has_signature = pos + 4 <= s.size();
    unsigned flags = 0;
    const size_t found = FindPreamble(s, &flags);
    auto damaged_start = [&](size_t at) {
        r.outcome = Outcome::kDamaged;
        r.damaged_start = true;
        r.read_error = false;
        r.signature_offset = at;
        r.entries.clear();
        return r;
    };
    if (found != std::string_view::npos && (!has_signature || found + 12 <= pos + 4)) {
        size_t at = found + 12;
        if (flags & 2) {
            // The length in three 7-bit groups, then each content byte as
            // two: 0x80 and its high four bits, 0x80 and its low four.
            if (s.size() - at < 3) return damaged_start(at);
            size_t length = 0;
            for (size_t i = 0; i < 3; ++i) {
                const unsigned char b = static_cast<unsigned char>(s[at + i]);
                if (!(b & 0x80)) return damaged_start(at);
                length |= static_cast<size_t>(b & 0x7F) << (7 * i);
            }
            at += 3;
            std::string content;
            for (size_t i = 0; i < 2 * length; ++i) {
                if (at + i >= s.size()) return damaged_start(at);
                const unsigned char b = static_cast<unsigned char>(s[at + i]);
                if ((b & 0xF0) != 0x80) return damaged_start(at);
                if (i % 2 == 0)
                    content += static_cast<char>(b << 4);
                else
                    content.back() = static_cast<char>(content.back() | (b & 0x0F));
            }
            at += 2 * length;
            if (length > 65535) return damaged_start(at);
            if (s.size() - at < 4) return damaged_start(at);
            const bool signature_follows =
                (flags & 1) ? s.compare(at, 4, "\xB7ZS\xB7") == 0 : IsSignatureAt(s, at);
            if (!signature_follows || !ReadProgramContent(content, &r.setup))
                return damaged_start(at);
        }
        if (flags & 1) {
            if (s.size() - at < 4 || s.compare(at, 4, "\xB7ZS\xB7") != 0) return damaged_start(at);
            r.outcome = Outcome::kCompressed;
            r.enveloped = true;
            r.signature_offset = at;
            r.read_error = false;
            return r;
        }
        if (!has_signature || pos != at) return damaged_start(at);
        r.enveloped = true;
    }
    if (!has_signature) {
        // A compressed signature whose preamble was lost.
        if (s.find("\xB7ZS\xB7") != std::string_view::npos) return damaged_start(0);
        return r;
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
            if (!r.enveloped) {
                const Trailer trailer = TrailerAt(s, pos);
                if (trailer == Trailer::kYes) r.outcome = Outcome::kDamaged;
                // Looking for a trailer read past the end, which failed.
                if (trailer == Trailer::kRunsOut && error_at_end) return cut("header");
            }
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

// What extracting `bytes` on POSIX must give: the status, the listing
// lines and the tree made below the destination (path -> contents, or
// "<dir>"), starting from an empty destination.
struct Extraction {
    int status = 1;
    std::string listing;
    std::map<std::string, std::string> tree;
};

inline Extraction ModelExtraction(std::string_view bytes) {
    Extraction o;
    const Reading r = ReadModel(bytes, false);
    if (r.outcome == Outcome::kNoArchive || r.outcome == Outcome::kCompressed) return o;
    if (r.damaged_start) {
        o.status = 2;  // the start was damaged: nothing is made
        return o;
    }
    o.status = 0;
    for (const Entry& e : r.entries) {
        const std::string name(CutAtZero(e.name));
        // Data cut short: what came is written, and the run ends.
        const std::string data =
            e.type == 'F' ? std::string(bytes.substr(e.data_offset, e.size)) : "";
        const std::vector<std::string> components = SplitName(name);
        // A name whose last component is empty or "." names a directory.
        const bool trailing =
            !name.empty() && (components.back().empty() || components.back() == ".");
        const std::string path = NormalPath(name);
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        const bool parent_is_dir =
            parent.empty() || (o.tree.count(parent) && o.tree[parent] == "<dir>");
        bool failed = false;
        if (!NameIsSafe(name, true)) {
            failed = true;
        } else if (e.type == 'D') {
            if (path.empty()) {
                // the destination itself
            } else if (!parent_is_dir || (o.tree.count(path) && o.tree[path] != "<dir>")) {
                failed = true;
            } else {
                o.tree[path] = "<dir>";
            }
        } else if (path.empty() || trailing || !parent_is_dir ||
                   (o.tree.count(path) && o.tree[path] == "<dir>")) {
            failed = true;
        } else {
            o.tree[path] = data;
        }
        if (failed) o.status = 3;
        if (!e.data_whole) break;
        o.listing += std::string(1, static_cast<char>(e.type)) + ":<" + Masked(name) +
                     ">:" + std::to_string(static_cast<int64_t>(e.size)) + "\n";
    }
    if (r.outcome == Outcome::kCutShort || r.outcome == Outcome::kDamaged) o.status = 2;
    return o;
}

}  // namespace extraction_model

#endif
