#include "pack/archive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "archive/crc32c.h"
#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/records.h"
#include "pack/compress.h"
#include "pack/names.h"
#include "zstd/zstd.h"

namespace tinysfx {

int64_t ByteSource::Skip(uint64_t count) {
    char scratch[65536];
    uint64_t done = 0;
    while (done < count) {
        ssize_t got = Read(scratch, (size_t)std::min<uint64_t>(sizeof scratch, count - done));
        if (got < 0) return -1;
        if (got == 0) break;
        done += (uint64_t)got;
    }
    return (int64_t)done;
}

ssize_t MemorySource::Read(void* buffer, size_t size) {
    size_t n = std::min({size, piece_, bytes_.size() - position_});
    if (n != 0) memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return (ssize_t)n;
}

FdSource::FdSource(int fd) : fd_(fd) {
    struct stat st;
    seekable_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t FdSource::Read(void* buffer, size_t size) {
    for (;;) {
        ssize_t got = read(fd_, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int64_t FdSource::Skip(uint64_t count) {
    if (!seekable_) return ByteSource::Skip(count);
    struct stat st;
    off_t here = lseek(fd_, 0, SEEK_CUR);
    if (here < 0 || fstat(fd_, &st) != 0) return ByteSource::Skip(count);
    uint64_t left = st.st_size > here ? (uint64_t)(st.st_size - here) : 0;
    uint64_t n = std::min(count, left);
    if (lseek(fd_, here + (off_t)n, SEEK_SET) < 0) return -1;
    return (int64_t)n;
}

namespace {

// The content of a compressed archive, decoded from its container (see
// archive/envelope.h) with the extractor's own decoder, so that --list and
// --verify read exactly what unsfx reads.
class ContainerSource : public ByteSource {
  public:
    ContainerSource(ByteSource& raw, std::string rest)
        : raw_(raw), rest_(std::move(rest)), input_(1 << 20) {
        ZstdInit(COMPRESSED_WINDOW_LOG_MAX);
    }

    ssize_t Read(void* buffer, size_t size) override {
        while (span_.size == 0) {
            if (!Decode()) return damage_.empty() ? 0 : -1;
        }
        const size_t n = std::min(size, span_.size);
        memcpy(buffer, span_.data, n);
        span_.data += n;
        span_.size -= n;
        decoded_ += n;
        return (ssize_t)n;
    }

    // After the archive's end mark: nothing more may be decoded, and the
    // container must end with a check that matches.
    bool Finish() {
        if (span_.size != 0 || Decode()) damage_ = "its compressed data goes on after its end mark";
        return damage_.empty() && ended_;
    }

    const std::string& damage() const { return damage_; }
    uint64_t packed() const { return packed_; }
    uint64_t decoded() const { return decoded_; }
    int level() const { return level_; }

  private:
    bool Damage(const std::string& why) {
        if (damage_.empty()) damage_ = why;
        return false;
    }

    // Exactly `count` bytes of the container; the check covers them.
    bool RawRead(unsigned char* to, size_t count, bool checked = true) {
        size_t got = 0;
        while (got < count) {
            ssize_t n;
            if (!rest_.empty()) {
                n = (ssize_t)std::min(count - got, rest_.size());
                memcpy(to + got, rest_.data(), (size_t)n);
                rest_.erase(0, (size_t)n);
            } else {
                n = raw_.Read(to + got, count - got);
            }
            if (n < 0) return Damage(std::string("it cannot be read: ") + strerror(errno));
            if (n == 0) return Damage("it ends inside its compressed data");
            got += (size_t)n;
        }
        if (checked) crc_ = Crc32cUpdate(crc_, to, count);
        packed_ += count;
        return true;
    }

    // At least `need` bytes of payload from `in_position_` on.
    bool Fill(size_t need) {
        if (in_end_ - in_position_ >= need) return true;
        memmove(input_.data(), input_.data() + in_position_, in_end_ - in_position_);
        in_end_ -= in_position_;
        in_position_ = 0;
        while (in_end_ < need) {
            if (chunk_left_ == 0) {
                if (ended_) return false;
                unsigned char header[CHUNK_HEADER_SIZE];
                uint32_t length;
                if (!RawRead(header, sizeof header)) return false;
                if (!DecodeHighBitGroups(header, CHUNK_HEADER_SIZE, &length))
                    return Damage("a header of its compressed data is damaged");
                if (length == 0) {
                    unsigned char check[CONTAINER_CHECK_SIZE];
                    uint32_t expected;
                    if (!RawRead(check, sizeof check, false)) return false;
                    ended_ = true;
                    if (!DecodeHighBitGroups(check, CONTAINER_CHECK_SIZE, &expected) ||
                        expected != Crc32cFinish(crc_))
                        return Damage("the checksum of its compressed data does not match");
                    return false;
                }
                chunk_left_ = length;
                continue;
            }
            const size_t n = std::min<size_t>(chunk_left_, input_.size() - in_end_);
            if (!RawRead(input_.data() + in_end_, n)) return false;
            // The first frame tells the level it was made at.
            if (level_ < 0 && packed_ <= 64 + n)
                level_ = LevelOfInfoFrame(input_.data() + in_end_, n);
            in_end_ += n;
            chunk_left_ -= (uint32_t)n;
        }
        return true;
    }

    bool Decode() {
        for (;;) {
            if (!damage_.empty()) return false;
            size_t used, need;
            ZstdResult result = ZstdDecode(input_.data() + in_position_, in_end_ - in_position_,
                                           &used, &need, &span_);
            in_position_ += used;
            switch (result) {
                case ZSTD_PRODUCED:
                    return true;
                case ZSTD_DAMAGED:
                    return Damage("its compressed data does not decode");
                case ZSTD_FRAME_END:
                    if (!Fill(1)) return false;
                    continue;
                case ZSTD_NEED_INPUT:
                    if (!Fill(need)) return Damage("it ends inside its compressed data");
                    continue;
                case ZSTD_NEED_WINDOW:
                    // A frame that needs more window than the last: nothing
                    // of the old one is kept (no history crosses frames).
                    window_.clear();
                    window_.resize(need);
                    ZstdSetWindow(window_.data(), window_.size());
                    continue;
            }
        }
    }

    ByteSource& raw_;
    std::string rest_;
    std::vector<unsigned char> window_;
    std::vector<unsigned char> input_;
    size_t in_position_ = 0, in_end_ = 0;
    uint32_t chunk_left_ = 0;
    bool ended_ = false;
    uint32_t crc_ = CRC32C_START;
    ZstdSpan span_ = {nullptr, 0};
    uint64_t packed_ = 0;
    uint64_t decoded_ = 0;
    int level_ = -1;
    std::string damage_;
};

// A buffer in front of the source, so the signature scan and the entry
// reader share every byte.
class Reader {
  public:
    explicit Reader(ByteSource& source) : source_(&source), buffer_(65536) {}

    // The bytes the scan read past where it stopped, which a container
    // source takes over, and from then on the stream is `source`.
    std::string TakeRest() {
        std::string rest(reinterpret_cast<const char*>(buffer_.data()) + position_,
                         end_ - position_);
        offset_ += end_;
        position_ = end_ = 0;
        return rest;
    }
    void ReadFrom(ByteSource& source) {
        source_ = &source;
        ended_ = failed_ = false;
    }

    bool failed() const { return failed_; }
    // The stream offset of the next byte.
    uint64_t offset() const { return offset_ + position_; }
    void StartChecksum() {
        checksumming_ = true;
        crc_ = CRC32C_START;
    }
    uint32_t Checksum() const { return Crc32cFinish(crc_); }
    const std::string& head() const { return head_; }

    // Consumes up to and including the first signature of either kind.
    // Sets `*start` to the offset of its first byte, and `*enveloped` when
    // an envelope's preamble stands right before it. A preamble that no
    // signature follows stops the scan: kPreambleAlone.
    // A preamble that says the archive is compressed must be followed by
    // the compressed signature, which counts nowhere else (`*compressed`);
    // one that says a program block follows must have it, whole, before
    // its signature (`*program`, its content).
    enum Found { kFound, kNone, kPreambleAlone };
    Found FindSignature(uint64_t* start, bool* enveloped, bool* compressed, std::string* program) {
        uint32_t last_four = 0;
        uint64_t before = 0;
        int flags = -1;
        unsigned to_signature = 0;  // after a preamble, its signature's bytes still to come
        unsigned length_left = 0;   // a program block's length bytes still to come...
        uint32_t length = 0, content_left = 0;  // ...and its content's
        // A compressed signature elsewhere: the mark of a compressed archive
        // whose preamble was damaged, when no archive turns up.
        bool compressed_seen = false;
        auto damaged = [&] {
            *start = offset_ + position_;
            return kPreambleAlone;
        };
        for (;;) {
            if (position_ == end_ && !Fill()) {
                *start = offset_ + position_;
                return to_signature != 0 || length_left != 0 || content_left != 0 || compressed_seen
                           ? kPreambleAlone
                           : kNone;
            }
            while (position_ < end_) {
                const unsigned char byte = buffer_[position_++];
                before = (before << 8) | (last_four >> 24);
                last_four = (last_four << 8) | byte;
                if (length_left != 0) {
                    if (!(byte & 0x80)) return damaged();
                    length |= (uint32_t)(byte & 0x7F) << (7 * (PROGRAM_LENGTH_SIZE - length_left));
                    if (--length_left == 0) {
                        if (length > PROGRAM_CONTENT_MAX) return damaged();
                        content_left = 2 * length;
                        if (content_left == 0) to_signature = SIGNATURE_SIZE;
                    }
                    continue;
                }
                if (content_left != 0) {
                    if ((byte & 0xF0) != 0x80) return damaged();
                    if (content_left-- % 2 == 0)
                        program->push_back((char)(byte << 4));
                    else
                        program->back() = (char)(program->back() | (byte & 0x0F));
                    if (content_left == 0) to_signature = SIGNATURE_SIZE;
                    continue;
                }
                const bool right_after = to_signature == 1;
                *compressed = right_after && (flags & PREAMBLE_FLAG_COMPRESSED);
                compressed_seen = compressed_seen || IsCompressedSignature(last_four);
                if (IsSignature(last_four) || (*compressed && IsCompressedSignature(last_four))) {
                    *start = offset_ + position_ - SIGNATURE_SIZE;
                    *enveloped = right_after;
                    if (*compressed && IsSignature(last_four)) return kPreambleAlone;
                    if (!(right_after && (flags & PREAMBLE_FLAG_PROGRAM_BLOCK))) program->clear();
                    return kFound;
                }
                if (to_signature != 0 && --to_signature == 0) return damaged();
                const int kind = PreambleWindowFlags(before, last_four);
                if (kind >= 0) {
                    flags = kind;
                    program->clear();
                    if (kind & PREAMBLE_FLAG_PROGRAM_BLOCK) {
                        length_left = PROGRAM_LENGTH_SIZE;
                        length = 0;
                    } else {
                        to_signature = SIGNATURE_SIZE;
                    }
                }
            }
        }
    }

    size_t ReadExact(void* out, size_t count) {
        unsigned char* dst = static_cast<unsigned char*>(out);
        size_t done = 0;
        while (done < count) {
            if (position_ == end_ && !Fill()) break;
            size_t n = std::min(count - done, end_ - position_);
            memcpy(dst + done, buffer_.data() + position_, n);
            if (checksumming_) crc_ = Crc32cUpdate(crc_, buffer_.data() + position_, n);
            position_ += n;
            done += n;
        }
        return done;
    }

    uint64_t Skip(uint64_t count) {
        if (checksumming_) {
            // Every byte must pass through the checksum.
            uint64_t done = 0;
            while (done < count) {
                if (position_ == end_ && !Fill()) break;
                size_t n = (size_t)std::min<uint64_t>(count - done, end_ - position_);
                crc_ = Crc32cUpdate(crc_, buffer_.data() + position_, n);
                position_ += n;
                done += n;
            }
            return done;
        }
        uint64_t buffered = std::min<uint64_t>(count, end_ - position_);
        position_ += (size_t)buffered;
        if (buffered == count || failed_) return buffered;
        int64_t skipped = source_->Skip(count - buffered);
        if (skipped < 0) {
            failed_ = true;
            return buffered;
        }
        offset_ += (uint64_t)skipped;
        return buffered + (uint64_t)skipped;
    }

  private:
    // Refills the empty buffer; false at the end of the stream or on error.
    bool Fill() {
        if (failed_ || ended_) return false;
        offset_ += end_;
        position_ = end_ = 0;
        ssize_t got = source_->Read(buffer_.data(), buffer_.size());
        if (got <= 0) {
            (got < 0 ? failed_ : ended_) = true;
            return false;
        }
        end_ = (size_t)got;
        if (head_.size() < kHeadSize) {
            head_.append(reinterpret_cast<const char*>(buffer_.data()),
                         std::min(end_, kHeadSize - head_.size()));
        }
        return true;
    }

    ByteSource* source_;
    std::vector<unsigned char> buffer_;
    size_t position_ = 0;
    size_t end_ = 0;
    uint64_t offset_ = 0;  // stream offset of buffer_[0]
    bool ended_ = false;
    bool failed_ = false;
    std::string head_;
    bool checksumming_ = false;
    uint32_t crc_ = CRC32C_START;
};

const char* RecordName(unsigned char type) {
    return type == RECORD_ATTRIBUTES ? "an attribute record" : "a link record";
}

// The trailer, from the first record on, whose first `have` header bytes
// are in `first`. Sets the result's status.
void ReadTrailer(Reader& reader, const unsigned char* first, size_t have, ListResult* result) {
    auto damaged = [&](const std::string& what) {
        result->status = ListStatus::kDamaged;
        result->damage = what;
        result->damage_offset = reader.offset();
        result->read_error = reader.failed();
    };
    unsigned char header[RECORD_HEADER_SIZE];
    memcpy(header, first, have);
    std::vector<unsigned char> payload;
    for (;;) {
        if (reader.ReadExact(header + have, sizeof header - have) < sizeof header - have) {
            return damaged("the archive is cut short in the header of a trailer record");
        }
        have = 0;
        unsigned char type;
        uint32_t length;
        switch (ClassifyRecord(header, &type, &length)) {
            case RECORD_IS_ENTRY:
                return damaged(std::string("an '") + (char)type + "' entry after a trailer record");
            case RECORD_IS_BAD:
                return damaged(type == RECORD_CHECKSUM
                                   ? "a checksum record of " + std::to_string(length) +
                                         " bytes, not 4"
                                   : std::string(RecordName(type)) + " of " +
                                         std::to_string(length) + " bytes, more than it can hold");
            case RECORD_IS_CHECKSUM: {
                const uint32_t computed = reader.Checksum();
                unsigned char tail[CHECKSUM_PAYLOAD_SIZE + 1];
                if (reader.ReadExact(tail, sizeof tail) < sizeof tail) {
                    return damaged("the archive is cut short in its checksum record or end mark");
                }
                if (tail[4] != END_MARK) return damaged("the end mark is not a zero byte");
                if ((uint32_t)DecodeLe(tail, 4) != computed) {
                    return damaged("the checksum does not match: some byte of the archive changed");
                }
                result->checksum_ok = true;
                result->status = ListStatus::kComplete;
                return;
            }
            case RECORD_IS_OTHER:
                // A record this reader does not know: passed over by its length.
                if (reader.Skip(length) < length) {
                    return damaged("the archive is cut short in a trailer record");
                }
                continue;
            case RECORD_IS_KNOWN:
                break;
        }
        payload.resize(length);
        if (reader.ReadExact(payload.data(), length) < length) {
            return damaged("the archive is cut short in a trailer record");
        }
        DecodedRecord record;
        if (!DecodeRecord(type, payload.data(), length, &record)) {
            return damaged(std::string(RecordName(type)) + " of " + std::to_string(length) +
                           " bytes, which does not parse");
        }
        const std::string name(reinterpret_cast<const char*>(record.name), record.name_length);
        if (type == RECORD_ATTRIBUTES) {
            result->attributes.push_back({name,
                                          (record.kind == KIND_DIRECTORY ? MODE_DIRECTORY
                                           : record.kind == KIND_LINK    ? MODE_LINK
                                                                         : MODE_FILE) |
                                              record.permissions,
                                          record.seconds, record.nanoseconds});
        } else {
            result->links.push_back({name, std::string(reinterpret_cast<const char*>(record.target),
                                                       record.target_length)});
        }
    }
}

size_t ReadFromReader(void* reader, void* out, size_t count) {
    return static_cast<Reader*>(reader)->ReadExact(out, count);
}

// Where a name leads below the destination, as the extractor takes it: up
// to a zero byte, both separators, empty and '.' components dropped.
std::string PlacePath(const std::string& name) {
    std::string path, component;
    const std::string used = name.substr(0, name.find('\0'));
    for (size_t i = 0; i <= used.size(); ++i) {
        if (i < used.size() && used[i] != '\\' && used[i] != '/') {
            component += used[i];
            continue;
        }
        if (!component.empty() && component != ".") path += (path.empty() ? "" : "/") + component;
        component.clear();
    }
    return path;
}

// An attribute record must name a file or directory entry of the archive,
// or one of its links, as the extractor places it; damage otherwise.
void CheckRecordNames(std::map<std::string, unsigned char> places, uint64_t offset,
                      ListResult* result) {
    for (const ListedLink& link : result->links) places[PlacePath(link.name)] = RECORD_LINK;
    for (const ListedAttributes& record : result->attributes) {
        const uint32_t kind = record.mode & MODE_KIND_MASK;
        const unsigned char type = kind == MODE_DIRECTORY ? ENTRY_DIRECTORY
                                   : kind == MODE_LINK    ? RECORD_LINK
                                                          : ENTRY_FILE;
        auto found = places.find(PlacePath(record.name));
        if (found != places.end() && found->second == type) continue;
        result->status = ListStatus::kDamaged;
        result->checksum_ok = false;
        result->damage = "an attribute record names " +
                         std::string(type == ENTRY_DIRECTORY ? "a directory"
                                     : type == RECORD_LINK   ? "a link"
                                                             : "a file") +
                         " that is no entry of the archive: " + Printable(record.name);
        result->damage_offset = offset;
        return;
    }
}

// The entries and the trailer, after the signature.
ListResult ReadEntries(Reader& reader, ListResult result,
                       const std::function<void(const ListedEntry&)>& on_entry) {
    // With an envelope, what each place below the destination is, as its
    // entries make it ('F' or 'D'), for the records that name them.
    std::map<std::string, unsigned char> places;
    if (result.enveloped) reader.StartChecksum();
    // With an envelope, an archive cut inside an entry is damaged.
    auto cut = [&](const char* where) {
        result.read_error = reader.failed();
        result.cut_in = where;
        if (result.enveloped) {
            result.status = ListStatus::kDamaged;
            result.damage =
                std::string("the archive is cut short in the ") + where + " of an entry";
            result.damage_offset = reader.offset();
        }
        return result;
    };
    ListedEntry entry;
    for (;;) {
        unsigned char header[ENTRY_HEADER_SIZE];
        size_t got = reader.ReadExact(header, sizeof header);
        if (result.enveloped && !reader.failed() &&
            (got == sizeof header ||
             (got > 0 && header[0] != ENTRY_FILE && header[0] != ENTRY_DIRECTORY))) {
            if (header[0] != ENTRY_FILE && header[0] != ENTRY_DIRECTORY) {
                ReadTrailer(reader, header, got, &result);
                if (result.status == ListStatus::kComplete)
                    CheckRecordNames(places, reader.offset(), &result);
                return result;
            }
        } else if (result.enveloped) {
            // The stream ended (or failed) at or inside an entry's header.
            result.status = ListStatus::kDamaged;
            result.read_error = reader.failed();
            result.damage = got == 0 ? "the archive ends after an entry, before its trailer"
                                     : "the archive is cut short in the header of an entry";
            result.damage_offset = reader.offset();
            return result;
        }
        if (reader.failed()) {
            result.status = ListStatus::kCutShort;
            result.read_error = true;
            result.cut_in = "header";
            return result;
        }
        result.status = ListStatus::kComplete;
        if (got == 0) {
            result.end = ArchiveEnd::kEndOfStream;
            return result;
        }
        if (header[0] != ENTRY_FILE && header[0] != ENTRY_DIRECTORY) {
            const uint64_t at = reader.offset() - got;
            std::vector<unsigned char> buffer(MAX_KNOWN_PAYLOAD);
            if (FollowedByTrailer(header, got, ReadFromReader, &reader, buffer.data())) {
                result.status = ListStatus::kDamaged;
                result.damage =
                    "an envelope's trailer follows the entries, but the start of its envelope is "
                    "damaged";
                result.damage_offset = at;
                return result;
            }
        }
        if (header[0] == 0) {
            result.end = ArchiveEnd::kEndMark;
            return result;
        }
        if (got < sizeof header) {
            result.end = ArchiveEnd::kShortHeader;
            return result;
        }
        if (header[0] != ENTRY_FILE && header[0] != ENTRY_DIRECTORY) {
            result.end = ArchiveEnd::kOtherType;
            return result;
        }
        result.status = ListStatus::kCutShort;
        entry.type = header[0];
        entry.name.resize((size_t)DecodeLe(header + 1, 2));
        if (reader.ReadExact(entry.name.data(), entry.name.size()) < entry.name.size()) {
            return cut("name");
        }
        entry.size = 0;
        if (entry.type == ENTRY_FILE) {
            unsigned char field[ENTRY_SIZE_FIELD];
            if (reader.ReadExact(field, sizeof field) < sizeof field) return cut("size field");
            entry.size = DecodeLe(field, ENTRY_SIZE_FIELD);
        }
        on_entry(entry);
        if (result.enveloped) places[PlacePath(entry.name)] = entry.type;
        if (entry.type == ENTRY_FILE) {
            ++result.files;
            result.data_bytes += entry.size;
            if (reader.Skip(entry.size) < entry.size) return cut("data");
        } else {
            ++result.directories;
        }
    }
}

}  // namespace

size_t FindSignatureBytes(std::string_view bytes) {
    uint32_t window = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        window = (window << 8) | (unsigned char)bytes[i];
        if (i + 1 >= SIGNATURE_SIZE && IsSignature(window)) return i + 1 - SIGNATURE_SIZE;
    }
    return std::string_view::npos;
}

ListResult ReadArchive(ByteSource& source,
                       const std::function<void(const ListedEntry&)>& on_entry) {
    ListResult result;
    Reader reader(source);
    std::string program;
    const Reader::Found found = reader.FindSignature(&result.signature_offset, &result.enveloped,
                                                     &result.compressed, &program);
    result.head = reader.head();
    result.envelope_offset = result.signature_offset;
    if (found == Reader::kFound && result.enveloped)
        result.envelope_offset -=
            PREAMBLE_SIZE + (program.empty() ? 0 : PROGRAM_LENGTH_SIZE + 2 * program.size());
    if (found == Reader::kFound && result.enveloped && !program.empty()) {
        ProgramInfo info;
        const auto* content = reinterpret_cast<const unsigned char*>(program.data());
        if (!DecodeProgramBlock(content, program.size(), &info)) {
            result.status = ListStatus::kDamaged;
            result.damage = "its program block does not parse";
            result.damage_offset = result.signature_offset;
            return result;
        }
        result.has_program = true;
        result.program_counts = {info.files, info.directories, info.links, info.data_bytes};
        if (info.destination)
            result.destination.assign(reinterpret_cast<const char*>(info.destination),
                                      info.destination_length);
        for (size_t at = 0; info.setup && at < info.setup_length;) {
            const char* word = reinterpret_cast<const char*>(info.setup) + at;
            result.setup.emplace_back(word);
            at += result.setup.back().size() + 1;
        }
        result.program_options = info.options;
    }
    if (found == Reader::kPreambleAlone) {
        result.status = ListStatus::kDamaged;
        result.damage = "no signature follows the start of its envelope";
        result.damage_offset = result.signature_offset;
        return result;
    }
    if (found == Reader::kNone) {
        result.read_error = reader.failed();
        return result;
    }
    // A compressed archive's content is read on from its container.
    std::unique_ptr<ContainerSource> container;
    if (result.compressed) {
        container = std::make_unique<ContainerSource>(source, reader.TakeRest());
        reader.ReadFrom(*container);
    }
    result = ReadEntries(reader, std::move(result), on_entry);
    if (container) {
        // Its damage is what ended the stream, and its end must be whole.
        if (result.status == ListStatus::kComplete && !container->Finish() &&
            container->damage().empty())
            result.status = ListStatus::kDamaged, result.damage = "its compressed data ends early";
        if (!container->damage().empty()) {
            result.status = ListStatus::kDamaged;
            result.checksum_ok = false;
            result.damage = "the archive is damaged: " + container->damage();
            result.read_error = false;
        }
        result.level = container->level();
        result.packed_bytes = container->packed();
        result.unpacked_bytes = container->decoded();
    }
    return result;
}

}  // namespace tinysfx
