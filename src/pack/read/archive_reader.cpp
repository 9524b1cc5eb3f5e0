#include "pack/read/archive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "archive/container.h"
#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/program.h"
#include "archive/reasons.h"
#include "archive/records.h"
#include "archive/scan.h"
#include "archive/walk.h"
#include "base/crc32c.h"
#include "pack/encode/compress.h"
#include "pack/input/names.h"
#include "pack/program_file.h"
#include "pack/targets.h"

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
    if (seekable_) start_ = std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0);
}

bool FdSource::Rewind(uint64_t offset) {
    return seekable_ && lseek(fd_, start_ + (off_t)offset, SEEK_SET) == start_ + (off_t)offset;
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

// The content of a compressed archive (docs/FORMAT.md), decoded from its
// container by the extractor's own reading core (archive/container.h), so
// that --list and --verify read exactly what unsfx reads, within the window
// `window_log_max` allows (the extractor's in front, or the largest any
// takes).
class ContainerSource : public ByteSource {
  public:
    // A frame that asks for more memory than `planned_window` (the window the
    // program block says, 0: none) gives is damage.
    ContainerSource(ByteSource& raw, std::string rest, ContainerCodec codec,
                    unsigned window_log_max, uint64_t planned_window = 0)
        : raw_(raw),
          rest_(std::move(rest)),
          input_(1 << 20),
          zstd_(codec == CODEC_ZSTD),
          planned_need_(planned_window ? ContainerWindowNeed(codec, (size_t)planned_window) : 0) {
        ContainerInit(&container_, codec, window_log_max, RawRead, this, TakeWindow, this,
                      input_.data(), input_.size());
    }

    ssize_t Read(void* buffer, size_t size) override {
        while (left_ == 0) {
            if (!ContainerNext(&container_, &next_, &left_)) return damage().empty() ? 0 : -1;
        }
        const size_t n = std::min(size, left_);
        memcpy(buffer, next_, n);
        next_ += n;
        left_ -= n;
        return (ssize_t)n;
    }

    // After the archive's end mark: nothing more may be decoded (of which
    // the reader in front holds `unread` bytes already), and the container
    // must end with a check that matches.
    bool Finish(size_t unread) {
        if (left_ != 0 || unread != 0) {
            container_.damage = REASON_GOES_ON;
            return false;
        }
        return ContainerFinish(&container_);
    }

    std::string damage() const {
        if (!read_error_.empty()) return read_error_;
        return container_.damage ? ReasonText(container_.damage) : "";
    }
    // Reads every remaining chunk through the container's check, without
    // decoding: false, with damage, when it does not end whole and match.
    bool CheckWhole() { return ContainerCheckWhole(&container_); }
    uint64_t packed() const { return container_.raw; }
    // Where its decoder has got in the raw bytes.
    uint64_t position() const { return ContainerPosition(&container_); }
    uint64_t decoded() const { return container_.decoded - left_; }
    int level() const { return level_; }
    // The largest window the data asked for.
    size_t window() const { return window_.size(); }

  private:
    static size_t RawRead(void* stream, unsigned char* to, size_t count) {
        ContainerSource* self = static_cast<ContainerSource*>(stream);
        size_t n;
        if (!self->rest_.empty()) {
            n = std::min(count, self->rest_.size());
            memcpy(to, self->rest_.data(), n);
            self->rest_.erase(0, n);
        } else {
            ssize_t got = self->raw_.Read(to, count);
            if (got < 0) self->read_error_ = std::string("it cannot be read: ") + strerror(errno);
            n = got < 0 ? 0 : (size_t)got;
        }
        // The first frame tells the level it was made at: its bytes follow
        // the first chunk's header.
        if (self->head_.size() < 64) self->head_.append((const char*)to, n);
        if (self->zstd_ && self->level_ < 0 && self->head_.size() >= 64)
            self->level_ = LevelOfInfoFrame(
                reinterpret_cast<const unsigned char*>(self->head_.data()) + CHUNK_HEADER_SIZE,
                self->head_.size() - CHUNK_HEADER_SIZE);
        return n;
    }

    // A window as large as the data asks for, zeroed: nothing of the last
    // one is kept (no history crosses frames).
    static unsigned char* TakeWindow(void* context, size_t need) {
        ContainerSource* self = static_cast<ContainerSource*>(context);
        if (self->planned_need_ != 0 && need > self->planned_need_) {
            self->read_error_ = "its compressed data asks for a larger window than it says";
            return nullptr;
        }
        self->window_.assign(std::max(need, self->window_.size()), 0);
        return self->window_.data();
    }

    ByteSource& raw_;
    std::string rest_;
    std::vector<unsigned char> input_;
    std::vector<unsigned char> window_;
    Container container_;
    const unsigned char* next_ = nullptr;
    size_t left_ = 0;
    std::string head_;
    std::string read_error_;
    bool zstd_;
    size_t planned_need_;
    int level_ = -1;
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
    // Bytes read ahead of what was consumed.
    size_t unread() const { return end_ - position_; }
    // The stream offset of the next byte.
    uint64_t offset() const { return offset_ + position_; }
    void StartChecksum() {
        checksumming_ = true;
        crc_ = CRC32C_START;
    }
    uint32_t Checksum() const { return Crc32cFinish(crc_); }
    const std::string& head() const { return head_; }

    // Consumes up to and including the first signature of either kind,
    // with the extractor's own scan (archive/scan.h), which `scan` holds
    // afterwards. Sets `*start` to the offset of its first byte. A preamble
    // that no signature of its kind follows stops the scan: kPreambleAlone,
    // or kStartCut where the stream ended inside the envelope's start.
    enum Found { kFound, kNone, kPreambleAlone, kStartCut };
    Found FindSignature(ArchiveScan* scan, uint64_t* start) {
        for (;;) {
            if (position_ == end_ && !Fill()) {
                *start = offset_ + position_;
                return ScanEndedInEnvelope(scan) ? kStartCut : kNone;
            }
            size_t used;
            const ScanStep step =
                ScanBytes(scan, buffer_.data() + position_, end_ - position_, &used);
            position_ += used;
            if (step == SCAN_MORE) continue;
            *start = offset_ + position_ - (step == SCAN_FOUND ? SIGNATURE_SIZE : 0);
            return step == SCAN_FOUND ? kFound : kPreambleAlone;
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

size_t ReadFromReader(void* reader, void* out, size_t count) {
    return static_cast<Reader*>(reader)->ReadExact(out, count);
}

bool SkipInReader(void* reader, uint32_t count) {
    return static_cast<Reader*>(reader)->Skip(count) == count;
}

uint32_t ReaderChecksum(void* reader) { return static_cast<Reader*>(reader)->Checksum(); }

// Each record of the trailer, kept in the result.
void KeepRecord(void* context, unsigned char type, const DecodedRecord& record) {
    ListResult* result = static_cast<ListResult*>(context);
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

// What the walk over the entries works with, for its callbacks.
struct Walking {
    Reader* reader;
    ListResult* result;
    const std::function<void(const ListedEntry&)>* on_entry;
    // With an envelope, what each place below the destination is, as its
    // entries make it ('F' or 'D'), for the records that name them.
    std::map<std::string, unsigned char> places;
    ListedEntry entry;
};

bool OnWalkedEntry(void* context, const WalkedEntry& walked) {
    Walking* walking = static_cast<Walking*>(context);
    ListedEntry& entry = walking->entry;
    entry.type = walked.type;
    entry.name.assign(walked.name, walked.name_length);
    entry.size = walked.size;
    (*walking->on_entry)(entry);
    if (walking->result->enveloped) walking->places[PlacePath(entry.name)] = entry.type;
    return walked.type != ENTRY_FILE || walking->reader->Skip(walked.size) == walked.size;
}

void OnWalkedRecord(void* context, unsigned char type, const DecodedRecord& record) {
    KeepRecord(static_cast<Walking*>(context)->result, type, record);
}

// The entries and the trailer, after the signature, walked as the extractor
// walks them (archive/walk.h); what the program block `program` (or null)
// says is compared as it compares it.
ListResult ReadEntries(Reader& reader, ListResult result, const ProgramInfo* program,
                       const std::function<void(const ListedEntry&)>& on_entry) {
    if (result.enveloped) reader.StartChecksum();
    Walking walking = {&reader, &result, &on_entry, {}, {}};
    std::vector<char> name(MAX_NAME_LENGTH + 1);
    std::vector<unsigned char> buffer(MAX_KNOWN_PAYLOAD + 1);
    const EntryWalk walk = {ReadFromReader, &reader,          SkipInReader, ReaderChecksum,
                            OnWalkedEntry,  OnWalkedRecord,   &walking,     name.data(),
                            buffer.data(),  result.enveloped, program};
    const WalkVerdict verdict = WalkEntries(walk);
    result.files = verdict.files;
    result.directories = verdict.directories;
    result.data_bytes = verdict.bytes;
    result.blocks = verdict.blocks;
    result.read_error = reader.failed();
    result.damage_offset = reader.offset();
    static const char* const kParts[] = {"", "header", "name", "size field", "data"};
    result.cut_in = kParts[verdict.cut_in];
    if (verdict.reason == REASON_CUT || reader.failed()) {
        // Without an envelope, an archive cut inside an entry; with one,
        // cut anywhere before its end mark: damage.
        result.cut = true;
        result.status = result.enveloped ? ListStatus::kDamaged : ListStatus::kCutShort;
        if (result.enveloped) result.damage = ReasonText(REASON_CUT);
        if (result.cut_in.empty() && !result.enveloped) result.cut_in = "header";
        return result;
    }
    if (verdict.reason != REASON_NONE) {
        result.status = ListStatus::kDamaged;
        result.damage = ReasonText(verdict.reason);
        return result;
    }
    result.status = ListStatus::kComplete;
    switch (verdict.end) {
        case WALK_END_MARK:
            result.end = ArchiveEnd::kEndMark;
            break;
        case WALK_END_SHORT_HEADER:
            result.end = ArchiveEnd::kShortHeader;
            break;
        case WALK_END_OTHER_TYPE:
            result.end = ArchiveEnd::kOtherType;
            break;
        default:
            result.end = ArchiveEnd::kEndOfStream;
            break;
    }
    if (verdict.end == WALK_END_TRAILER) {
        result.checksum_ok = true;
        CheckRecordNames(walking.places, reader.offset(), &result);
    }
    return result;
}

// Why the extractor of `target` (any, for a bare archive) refuses the
// default destination or the setup command the program block holds, as it
// judges them before it writes anything (archive/program.h): REASON_NONE
// when it takes them. A program mksfx knows follows its target's rule; any
// other may follow either.
Reason JudgeProgram(const ArchiveScan& scan, const std::string& target) {
    const TargetInfo* row = FindTarget(target);
    std::vector<NameStyle> styles;
    if (row) {
        styles.push_back(row->names);
    } else {
        styles = {NAME_STYLE_WINDOWS, NAME_STYLE_POSIX};
    }
    Reason why = REASON_NONE;
    for (NameStyle style : styles) {
        SetupWords words;
        why = JudgeProgramBlock(scan.program, style, &words);
        if (why == REASON_NONE) break;
    }
    return why;
}

}  // namespace

size_t FindSignatureBytes(std::string_view bytes) {
    uint32_t window = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        window = ShiftIn(window, (unsigned char)bytes[i]);
        if (i + 1 >= SIGNATURE_SIZE && IsSignature(window)) return i + 1 - SIGNATURE_SIZE;
    }
    return std::string_view::npos;
}

size_t FindPreambleBytes(std::string_view bytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = bytes.find(static_cast<char>(PREAMBLE_MAGIC[0])); at != std::string_view::npos;
         at = bytes.find(static_cast<char>(PREAMBLE_MAGIC[0]), at + 1)) {
        if (bytes.size() - at >= PREAMBLE_SIZE && IsPreamble(p + at)) return at;
    }
    return std::string_view::npos;
}

ListResult ReadArchive(ByteSource& source, const std::function<void(const ListedEntry&)>& on_entry,
                       unsigned window_log_max) {
    ListResult result;
    Reader reader(source);
    static_assert(PROGRAM_CONTENT_MAX < 65536, "a program block's content fits");
    std::vector<unsigned char> content(PROGRAM_CONTENT_MAX);
    ArchiveScan scan;
    ScanInit(&scan, content.data());
    const Reader::Found found = reader.FindSignature(&scan, &result.signature_offset);
    result.head = reader.head();
    result.envelope_offset = result.signature_offset - ScanEnvelopeSize(&scan);
    if (found == Reader::kPreambleAlone || found == Reader::kStartCut) {
        // Where the stream ended after it, a start cut short; where its
        // bytes are wrong, damage there, as the extractor tells them apart.
        result.status = ListStatus::kDamaged;
        result.damage = ReasonText(scan.why);
        result.cut = found == Reader::kStartCut && !reader.failed();
        if (result.cut) result.damage = ReasonText(REASON_CUT);
        result.damage_offset = result.signature_offset;
        return result;
    }
    if (found == Reader::kNone) {
        result.read_error = reader.failed();
        return result;
    }
    result.enveloped = scan.enveloped;
    result.compressed = (scan.found_flags & PREAMBLE_FLAG_COMPRESSED) != 0;
    result.codec = (scan.found_flags & PREAMBLE_FLAG_LZMA) ? CODEC_LZMA : CODEC_ZSTD;
    if (scan.found_flags & PREAMBLE_FLAG_PROGRAM_BLOCK) {
        const ProgramInfo& info = scan.program;
        result.has_program = true;
        result.program_counts = {info.files, info.directories, info.links, info.data_bytes};
        result.program_options = info.options;
        result.program_blocks = info.has_blocks ? (int64_t)info.blocks : -1;
        result.program_window = info.window;
        if (info.destination)
            result.destination.assign(reinterpret_cast<const char*>(info.destination),
                                      info.destination_length);
        if (info.licence)
            result.licence.assign(reinterpret_cast<const char*>(info.licence), info.licence_length);
        for (size_t at = 0; info.setup && at < info.setup_length;) {
            const char* word = reinterpret_cast<const char*>(info.setup) + at;
            result.setup.emplace_back(word);
            at += result.setup.back().size() + 1;
        }
    }
    // The extractor in front, if any: the window it holds, and the names it
    // takes. A bare archive may be read by any extractor.
    const std::string target =
        ProgramTarget(std::string_view(result.head).substr(0, result.envelope_offset));
    if (window_log_max == 0)
        window_log_max = target.empty() ? COMPRESSED_WINDOW_LOG_MAX : TargetWindowLog(target);
    // What the program block says the extractor is to do, it must be able
    // to: it refuses the archive otherwise.
    const Reason refused = result.has_program ? JudgeProgram(scan, target) : REASON_NONE;
    if (refused != REASON_NONE) {
        result.status = ListStatus::kDamaged;
        result.damage = ReasonText(refused);
        result.damage_offset = result.signature_offset + SIGNATURE_SIZE;
        return result;
    }
    // A compressed archive's content is read on from its container: from a
    // file, once the container has been read whole through its check.
    std::unique_ptr<ContainerSource> container;
    const uint64_t start = result.signature_offset + SIGNATURE_SIZE;
    if (result.compressed) {
        std::string rest = reader.TakeRest();
        // (Going back to where it is tells that it can.)
        if (source.Rewind(start + rest.size())) {
            ContainerSource whole(source, rest, result.codec, window_log_max);
            if (!whole.CheckWhole()) {
                result.status = ListStatus::kDamaged;
                result.damage = whole.damage().empty() ? ReasonText(REASON_CUT) : whole.damage();
                result.cut = result.damage == ReasonText(REASON_CUT);
                result.damage_offset = start + whole.packed();
                return result;
            }
            if (!source.Rewind(start)) {
                result.status = ListStatus::kDamaged;
                result.read_error = true;
                result.damage = std::string("it cannot be read again: ") + strerror(errno);
                result.damage_offset = start;
                return result;
            }
            rest.clear();
        }
        // A window planned larger than the extractor holds, it refuses
        // before it decodes anything.
        if (result.program_window > (uint64_t{1} << window_log_max)) {
            result.status = ListStatus::kDamaged;
            result.damage = ReasonText(REASON_WINDOW_BEYOND_PLAN);
            result.damage_offset = start;
            return result;
        }
        container = std::make_unique<ContainerSource>(source, rest, result.codec, window_log_max,
                                                      result.program_window);
        reader.ReadFrom(*container);
    }
    const ProgramInfo* program = result.has_program ? &scan.program : nullptr;
    result = ReadEntries(reader, std::move(result), program, on_entry);
    if (container) {
        // Its damage is what ended the stream, and its end must be whole.
        if (result.status == ListStatus::kComplete && !container->Finish(reader.unread()) &&
            container->damage().empty())
            result.status = ListStatus::kDamaged, result.damage = ReasonText(REASON_GOES_ON);
        if (!container->damage().empty()) {
            result.status = ListStatus::kDamaged;
            result.checksum_ok = false;
            result.damage = container->damage();
            result.read_error = false;
        }
        // Where the extractor says it is: the bytes there are, when the
        // container is cut short, else where its decoder had got (content
        // that ends early inside a whole container is damage, not a cut).
        if (result.status == ListStatus::kDamaged) {
            result.cut = container->damage() == ReasonText(REASON_CUT);
            result.damage_offset =
                start + (result.cut ? container->packed() : container->position());
        }
        result.level = container->level();
        result.window = container->window();
        result.packed_bytes = container->packed();
        result.unpacked_bytes = container->decoded();
    }
    return result;
}

}  // namespace tinysfx
