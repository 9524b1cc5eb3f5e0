#include "pack/archive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/envelope.h"
#include "archive/format.h"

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

// A buffer in front of the source, so the signature scan and the entry
// reader share every byte.
class Reader {
  public:
    explicit Reader(ByteSource& source) : source_(source), buffer_(65536) {}

    bool failed() const { return failed_; }
    const std::string& head() const { return head_; }

    // Consumes up to and including the first signature of either kind.
    // Sets `*start` to the offset of its first byte.
    // Sets `*enveloped` when an envelope's preamble stands right before it.
    bool FindSignature(uint64_t* start, bool* enveloped) {
        // The last bytes seen, in a ring, for the preamble check.
        const size_t kRecent = PREAMBLE_SIZE + SIGNATURE_SIZE;
        unsigned char recent[kRecent];
        uint32_t window = 0;
        uint64_t seen = 0;
        for (;;) {
            if (position_ == end_ && !Fill()) return false;
            while (position_ < end_) {
                const unsigned char byte = buffer_[position_++];
                window = (window << 8) | byte;
                recent[seen % kRecent] = byte;
                ++seen;
                if (seen >= SIGNATURE_SIZE && IsSignature(window)) {
                    *start = offset_ + position_ - SIGNATURE_SIZE;
                    *enveloped = false;
                    if (seen >= kRecent) {
                        unsigned char preamble[PREAMBLE_SIZE];
                        for (size_t i = 0; i < PREAMBLE_SIZE; ++i)
                            preamble[i] = recent[(seen + i) % kRecent];
                        *enveloped = IsPreamble(preamble);
                    }
                    return true;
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
            position_ += n;
            done += n;
        }
        return done;
    }

    uint64_t Skip(uint64_t count) {
        uint64_t buffered = std::min<uint64_t>(count, end_ - position_);
        position_ += (size_t)buffered;
        if (buffered == count || failed_) return buffered;
        int64_t skipped = source_.Skip(count - buffered);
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
        ssize_t got = source_.Read(buffer_.data(), buffer_.size());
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

    ByteSource& source_;
    std::vector<unsigned char> buffer_;
    size_t position_ = 0;
    size_t end_ = 0;
    uint64_t offset_ = 0;  // stream offset of buffer_[0]
    bool ended_ = false;
    bool failed_ = false;
    std::string head_;
};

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
    const bool found = reader.FindSignature(&result.signature_offset, &result.enveloped);
    result.head = reader.head();
    if (!found) {
        result.read_error = reader.failed();
        return result;
    }
    ListedEntry entry;
    for (;;) {
        unsigned char header[ENTRY_HEADER_SIZE];
        size_t got = reader.ReadExact(header, sizeof header);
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
        entry.name.resize(DecodeNameLength(header + 1));
        if (reader.ReadExact(entry.name.data(), entry.name.size()) < entry.name.size()) {
            result.read_error = reader.failed();
            result.cut_in = "name";
            return result;
        }
        entry.size = 0;
        if (entry.type == ENTRY_FILE) {
            unsigned char field[ENTRY_SIZE_FIELD];
            if (reader.ReadExact(field, sizeof field) < sizeof field) {
                result.read_error = reader.failed();
                result.cut_in = "size field";
                return result;
            }
            entry.size = DecodeSize(field);
        }
        on_entry(entry);
        if (entry.type == ENTRY_FILE) {
            ++result.files;
            result.data_bytes += entry.size;
            if (reader.Skip(entry.size) < entry.size) {
                result.read_error = reader.failed();
                result.cut_in = "data";
                return result;
            }
        } else {
            ++result.directories;
        }
    }
}

}  // namespace tinysfx
