// Writing the archive layout of archive/format.h.
//
// The writer checks nothing but what the layout itself cannot carry (a name
// over 65535 bytes), so tests and fuzzers can build any archive with it,
// including ones unsfx must refuse: any type byte, any name bytes.
#ifndef TINYSFX_PACK_ARCHIVE_WRITER_H
#define TINYSFX_PACK_ARCHIVE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "base/crc32c.h"

namespace tinysfx {

// Where archive bytes go. From StartChecksum on, every byte the sink takes
// goes into a CRC-32C, for the envelope's checksum record.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes all `size` bytes, or returns false.
    virtual bool Write(const void* data, size_t size) = 0;

    void StartChecksum() {
        checksumming_ = true;
        crc_ = CRC32C_START;
    }
    bool checksumming() const { return checksumming_; }
    uint32_t Checksum() const { return Crc32cFinish(crc_); }

  protected:
    // Each sink passes what it takes through here.
    void Account(const void* data, size_t size) {
        if (checksumming_) crc_ = Crc32cUpdate(crc_, data, size);
    }

  private:
    bool checksumming_ = false;
    uint32_t crc_ = CRC32C_START;
};

// Collects the bytes in memory.
class StringSink : public ByteSink {
  public:
    bool Write(const void* data, size_t size) override;
    std::string bytes;
};

class ArchiveWriter {
  public:
    explicit ArchiveWriter(ByteSink& sink) : sink_(sink) {}

    bool WriteSignature();
    // One whole entry. An 'F' entry gets its size field and `data`; any
    // other type byte is written as a bare header and name.
    bool WriteEntry(unsigned char type, std::string_view name, std::string_view data = {});
    bool WriteDirectory(std::string_view name) { return WriteEntry(ENTRY_DIRECTORY, name); }
    bool WriteFile(std::string_view name, std::string_view data) {
        return WriteEntry(ENTRY_FILE, name, data);
    }
    // The header of an 'F' entry whose `size` data bytes the caller writes
    // to the sink next.
    bool WriteFileHeader(std::string_view name, uint64_t size);
    // One zero byte after the last entry: every reader stops at it, so bytes
    // appended later (a code signature) never read as an entry.
    bool WriteEndMark();

    // The envelope (docs/FORMAT.md): the preamble and the signature, after
    // which the sink checksums every byte; the trailer's records; and the
    // checksum record with the end mark, which close the archive. For a
    // compressed archive (`compression`: PREAMBLE_FLAG_COMPRESSED, with
    // PREAMBLE_FLAG_LZMA for LZMA streams), the preamble that says so and the
    // compressed signature: what follows goes through a CompressingSink
    // (pack/encode/compress.h), which checksums it.
    // With `block`, the program block (docs/FORMAT.md) stands between
    // the preamble and the signature.
    struct ProgramBlock {
        uint64_t files = 0, directories = 0, links = 0, data_bytes = 0;
        std::string destination;         // empty: none
        std::vector<std::string> setup;  // empty: no setup command
        unsigned options = 0;            // PROGRAM_OPTION_ bits; 0: no options field
        // The files' sizes, each rounded up to 4096 bytes: the room they
        // take, which the extractor checks before it writes.
        uint64_t blocks = 0;
        // The largest window (or dictionary) the compressed data asks for,
        // which the extractor takes before it writes; 0: not compressed.
        uint64_t window = 0;
        std::string licence;  // UTF-8 text; empty: none
    };
    bool WriteEnvelopeStart(unsigned compression = 0, const ProgramBlock* block = nullptr);
    bool WriteAttributes(std::string_view name, uint32_t mode, int64_t seconds,
                         uint32_t nanoseconds);
    bool WriteLink(std::string_view name, std::string_view target);
    bool WriteRecord(unsigned char type, std::string_view payload);
    bool WriteEnvelopeEnd();

    // The attribute records of `entries` (in archive order), in the order
    // readers apply them: every file's first, then each directory's after
    // those of everything inside it, so that a directory's time, or a mode
    // without write permission, is set when nothing more changes in it.
    struct Attributes {
        unsigned char type;  // 'F' or 'D'
        std::string name;
        uint32_t permissions;  // 0777 and below
        int64_t seconds;
        uint32_t nanoseconds;
    };
    // The link records of `links` go between the files' records and the
    // directories', where docs/FORMAT.md puts them.
    struct Link {
        std::string name;
        std::string target;
        // The link's own time, when known: an attribute record after it.
        bool has_time = false;
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
    };
    bool WriteAttributeRecords(const std::vector<Attributes>& entries,
                               const std::vector<Link>& links = {});

  private:
    bool WriteHeader(unsigned char type, std::string_view name);
    ByteSink& sink_;
};

// The bytes of a program block as they stand in the archive: its length
// and its content, each byte in two.
std::string EncodeProgramBlock(const ArchiveWriter::ProgramBlock& block);

}  // namespace tinysfx

#endif
