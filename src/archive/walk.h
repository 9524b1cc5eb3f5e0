// Walking an archive's entries, after its signature, for both programs: the
// extractor as it makes them, mksfx --list and --verify as they show and
// check them. The one place that says where an archive ends, what is damage
// in it (a cut, a lost envelope, a trailer that does not hold, counts that
// are not what it holds), and where the trailer takes over. Pure: the
// caller's stream and callbacks do all reading of data and everything else.
#ifndef TINYSFX_ARCHIVE_WALK_H
#define TINYSFX_ARCHIVE_WALK_H

#include <stddef.h>
#include <stdint.h>

#include "archive/reasons.h"
#include "archive/records.h"

// An entry whose header, name and size field came whole.
struct WalkedEntry {
    unsigned char type;  // ENTRY_FILE or ENTRY_DIRECTORY
    const char* name;    // its name_length bytes, then a zero byte
    size_t name_length;
    uint64_t size;  // 0 for a directory
};

struct EntryWalk {
    RecordRead read;
    void* stream;
    // Passes over `count` bytes of a trailer record this reader does not
    // know; false when the stream ended first.
    bool (*skip)(void* stream, uint32_t count);
    // The CRC-32C of every byte after the signature so far (TrailerWalk);
    // null: the checksum is not checked.
    uint32_t (*checksum)(void* stream);
    // Each entry, which consumes its `size` bytes of data through the
    // stream (made into a file, or passed over); false when the stream ended
    // inside them.
    bool (*on_entry)(void* context, const WalkedEntry& entry);
    // Each 'A' and 'L' record of the trailer (TrailerWalk); may be null.
    void (*on_record)(void* context, unsigned char type, const DecodedRecord& record);
    void* context;
    char* name;             // MAX_NAME_LENGTH + 1 bytes
    unsigned char* buffer;  // MAX_KNOWN_PAYLOAD + 1 bytes
    // A preamble stood before the signature: a trailer must follow the
    // entries, and any other end is damage.
    bool enveloped;
    // What the program block says the archive holds, compared once the
    // trailer is whole; null where there is no program block.
    const ProgramInfo* program;
};

// How a walk ended.
enum WalkEnd {
    WALK_END_STREAM,        // right after an entry (or none): a plain archive's end
    WALK_END_SHORT_HEADER,  // 1 or 2 bytes after an entry
    WALK_END_MARK,          // a type byte 0
    WALK_END_OTHER_TYPE,    // any other type byte than 'F' or 'D'
    WALK_END_TRAILER,       // an envelope's trailer, read to its end mark
    WALK_END_CUT,           // the stream ended inside an entry
};

// Where a cut fell.
enum WalkPart { WALK_IN_NOTHING, WALK_IN_HEADER, WALK_IN_NAME, WALK_IN_SIZE, WALK_IN_DATA };

// The verdict of a walk: REASON_NONE when the archive is whole (a plain
// archive's end is any of the ends above but a cut), or why it is not.
struct WalkVerdict {
    Reason reason;
    WalkEnd end;
    WalkPart cut_in;
    // What was read: entries whose header came whole, links in the trailer,
    // the files' sizes and those sizes rounded up to 4096 bytes each, where
    // none of the sums can wrap.
    uint64_t files, directories, links, bytes, blocks;
};

WalkVerdict WalkEntries(const EntryWalk& walk);

// The size of `size` in whole blocks of 4096 bytes, or the largest value
// where that does not fit.
uint64_t RoundUpToBlocks(uint64_t size);

// a + b, or the largest value where that does not fit.
static inline uint64_t AddSaturating(uint64_t a, uint64_t b) {
    return a + b < a ? ~uint64_t{0} : a + b;
}

#endif
