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

namespace tinysfx {

// Where archive bytes go.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes all `size` bytes, or returns false.
    virtual bool Write(const void* data, size_t size) = 0;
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

  private:
    bool WriteHeader(unsigned char type, std::string_view name);
    ByteSink& sink_;
};

struct ArchiveEntry {
    unsigned char type;
    std::string name;
    std::string data;  // 'F' only
};

// A bare archive: the signature, the entries, and the end mark if asked for.
std::string BuildArchiveBytes(const std::vector<ArchiveEntry>& entries, bool end_mark = true);

}  // namespace tinysfx

#endif
