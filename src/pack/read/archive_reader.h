// Reading an archive forward, for `mksfx --list` and for tests.
//
// The reader goes front to back only, so it works on a pipe; a source that
// can seek may pass over file data instead of reading it. It finds the first
// place where either signature stands and stops where unsfx stops: at the
// end of the stream, at a trailing header of fewer than 3 bytes, or at a type
// byte that is neither 'F' nor 'D' (the end mark among them). It takes a lost
// envelope for damage as unsfx does: a preamble with no signature after it,
// or plain entries followed by an envelope's trailer. The trailer's records
// are decoded by archive/records.h, the extractor's own decoder.
#ifndef TINYSFX_PACK_ARCHIVE_READER_H
#define TINYSFX_PACK_ARCHIVE_READER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/container.h"
#include "archive/envelope.h"

namespace tinysfx {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes; 0 at the end of the stream, -1 on a read error.
    virtual ssize_t Read(void* buffer, size_t size) = 0;
    // Passes over up to `count` bytes and returns how many it passed over
    // (fewer only at the end of the stream), or -1 on a read error. This one
    // reads and discards.
    virtual int64_t Skip(uint64_t count);
    // Goes back to `offset` bytes after where the source began, where it
    // can be read again (a file, not a pipe); false when it cannot.
    virtual bool Rewind(uint64_t) { return false; }
};

// Bytes in memory, handed out at most `piece` at a time, so tests can cut
// the stream at every buffer edge.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes, size_t piece = SIZE_MAX)
        : bytes_(bytes), piece_(piece == 0 ? 1 : piece) {}
    ssize_t Read(void* buffer, size_t size) override;

  private:
    std::string_view bytes_;
    size_t piece_;
    size_t position_ = 0;
};

// A file descriptor; on a regular file, Skip seeks.
class FdSource : public ByteSource {
  public:
    explicit FdSource(int fd);
    ssize_t Read(void* buffer, size_t size) override;
    int64_t Skip(uint64_t count) override;
    bool Rewind(uint64_t offset) override;

  private:
    int fd_;
    bool seekable_;
    off_t start_ = 0;  // where the descriptor stood at first
};

struct ListedEntry {
    unsigned char type;
    std::string name;  // as stored: UTF-8 (or not), backslash separators
    uint64_t size;     // 0 for 'D'
};

enum class ListStatus {
    kComplete = 0,   // the archive was read to its end
    kNoArchive = 1,  // no signature before the end of the stream
    kCutShort = 2,   // the stream ended (or failed) inside an entry
    // An archive with an envelope that is not whole and sound: `damage`
    // says what, `damage_offset` where.
    kDamaged = 3,
};

// The envelope's trailer records, as read (docs/FORMAT.md).
struct ListedAttributes {
    std::string name;
    uint32_t mode;  // kind and permission bits, as stored
    int64_t seconds;
    uint32_t nanoseconds;
};

struct ListedLink {
    std::string name;
    std::string target;
};

enum class ArchiveEnd {
    kEndOfStream,  // right after an entry
    kEndMark,      // a zero type byte
    kOtherType,    // any other type byte but 'F' or 'D'
    kShortHeader,  // 1 or 2 trailing bytes
};

struct ListResult {
    ListStatus status = ListStatus::kNoArchive;
    ArchiveEnd end = ArchiveEnd::kEndOfStream;  // when complete
    bool read_error = false;                    // a read failed (the status says where)
    uint64_t signature_offset = 0;              // where the signature begins
    uint64_t envelope_offset = 0;  // where the archive begins: its envelope's preamble, if any
    bool enveloped = false;        // an envelope's preamble stands right before the signature
    // A compressed archive: the level its first frame says (-1 when it says
    // none), the bytes of its container, and those of its content.
    bool compressed = false;
    ContainerCodec codec = CODEC_ZSTD;
    int level = -1;
    size_t window = 0;  // the largest window its data asked for
    // The program block, when the archive has one: the counts it says, the
    // default destination (empty: none), the setup command's words.
    bool has_program = false;
    std::vector<uint64_t> program_counts;  // files, directories, links, data bytes
    // What it says its files take in 4096-byte blocks (-1: it does not
    // say), and the largest window its compressed data asks for (0: no
    // word of it).
    int64_t program_blocks = -1;
    uint64_t program_window = 0;
    unsigned program_options = 0;  // PROGRAM_OPTION_ bits
    std::string destination;
    std::vector<std::string> setup;
    std::string licence;  // UTF-8 text; empty: none
    uint64_t packed_bytes = 0;
    uint64_t unpacked_bytes = 0;
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t data_bytes = 0;  // declared sizes of the files listed
    uint64_t blocks = 0;      // the same, each rounded up to 4096 bytes
    std::string cut_in;       // when cut short: "name", "size field" or "data"
    std::string damage;       // when damaged: what was wrong
    // Cut short or damaged: where, in the stream, as the extractor says it:
    // when `cut`, the bytes there are; otherwise where the reading core
    // found the damage (in a compressed archive, the byte after the last its
    // decoder took).
    uint64_t damage_offset = 0;
    bool cut = false;  // the stream ended too early (status kCutShort, or kDamaged)
    // With an envelope, when complete: the trailer's records, in order, and
    // that its checksum matched (damage otherwise).
    std::vector<ListedAttributes> attributes;
    std::vector<ListedLink> links;
    bool checksum_ok = false;
    // The first bytes of the stream (up to kHeadSize), so that a caller can
    // tell what program stands before the signature.
    std::string head;
};

// Enough for the largest extractor with the resources mksfx writes into a
// Windows one (an icon file of up to 4 MiB) and the padding behind it.
const size_t kHeadSize = 8 << 20;

// Where the first signature of either kind begins in `bytes`, or npos.
size_t FindSignatureBytes(std::string_view bytes);

// Where the first preamble a reader knows (docs/FORMAT.md, "The preamble")
// begins in `bytes`, or npos. A reader that meets one takes what follows
// for the archive's start: in front of an archive, it makes the archive
// damaged.
size_t FindPreambleBytes(std::string_view bytes);

// Reads the archive in `source`. With an envelope every byte after the
// signature is read (never sought over) for the checksum, and the trailer is
// read and checked to its end mark. A compressed archive in a source that
// rewinds (a file) is checked whole first, by its container's check, as the
// extractor checks a file before it writes. `on_entry` is called for each entry whose
// name (and size field) arrived whole, before its data is passed over; an
// entry whose data is then cut short has been reported already.
// A compressed archive is decoded within windows of up to 2^window_log_max
// bytes, the most the extractor that is to read it holds; 0: the window of
// the extractor in front, and for a bare archive the most any holds. As
// unsfx does, it takes for damage a program block whose default
// destination or setup command the extractor would refuse, and one whose
// counts are not what the archive holds.
ListResult ReadArchive(ByteSource& source, const std::function<void(const ListedEntry&)>& on_entry,
                       unsigned window_log_max = 0);

}  // namespace tinysfx

#endif
