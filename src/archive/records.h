// The trailer's records, decoded one way for both programs: the extractor
// as it applies them, and mksfx --list and --verify as they show and check
// them. Pure functions over bytes; no system calls.
#ifndef TINYSFX_ARCHIVE_RECORDS_H
#define TINYSFX_ARCHIVE_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "archive/envelope.h"
#include "archive/reasons.h"

// The longest payload of a record this reader knows: a link's, whose name
// and target may each take MAX_NAME_LENGTH bytes.
static const uint32_t MAX_KNOWN_PAYLOAD = LINK_FIXED_SIZE + 2 * MAX_NAME_LENGTH;

// What a record header asks of its reader.
enum RecordRole {
    RECORD_IS_ENTRY,     // an 'F' or 'D' entry after a record: damage
    RECORD_IS_CHECKSUM,  // the checksum record: its 4 bytes and the end mark follow
    RECORD_IS_KNOWN,     // 'A' or 'L': its payload is read whole and decoded
    RECORD_IS_OTHER,     // a type this reader does not know: passed over by its length
    RECORD_IS_BAD,       // a known type with a length it cannot have: damage
};

// Reads a record header. Sets `*type` and `*length`.
RecordRole ClassifyRecord(const unsigned char header[RECORD_HEADER_SIZE], unsigned char* type,
                          uint32_t* length);

struct DecodedRecord {
    // 'A' and 'L': the entry's (or the link's) name, as stored.
    const unsigned char* name;
    size_t name_length;
    // 'A'
    RecordKind kind;       // what it applies to
    uint32_t permissions;  // 0777 and below
    int64_t seconds;       // since 1970-01-01 UTC
    uint32_t nanoseconds;  // below 1000000000
    // 'L': the rest of the payload.
    const unsigned char* target;
    size_t target_length;
};

// Decodes the payload of an 'A' or 'L' record (RECORD_IS_KNOWN). False when
// it does not parse: too short for its fields, a name or target longer than
// a name may be, a kind that is neither file, directory nor link, nanoseconds of a
// whole second or more.
bool DecodeRecord(unsigned char type, const unsigned char* payload, uint32_t length,
                  DecodedRecord* out);

// The program block's content (docs/FORMAT.md, "The program block"), decoded.
struct ProgramInfo {
    bool has_counts;
    uint64_t files, directories, links, data_bytes;
    // The bytes its files take, each rounded up to 4096 bytes ('B'), when
    // it says.
    bool has_blocks;
    uint64_t blocks;
    // The largest window its compressed data asks for, in bytes ('W'); 0
    // when it does not say.
    uint64_t window;
    const unsigned char* destination;  // the default destination, or null
    size_t destination_length;
    const unsigned char* setup;  // the setup command's words, each ending in a zero byte, or null
    size_t setup_length;
    unsigned options;              // PROGRAM_OPTION_ bits
    const unsigned char* licence;  // the licence's UTF-8 text, or null
    size_t licence_length;
};

// Decodes the content of a program block; false when it does not parse:
// a field past its end, no check last, a check that does not match, a
// setup command whose last word does not end, a destination, a licence or
// a word that is empty or holds a zero byte.
bool DecodeProgramBlock(const unsigned char* content, size_t length, ProgramInfo* out);

// Reads up to `count` bytes of the caller's stream into `out`; fewer only
// where the stream ended.
typedef size_t (*RecordRead)(void* stream, void* out, size_t count);

// Walking a trailer, for both programs: its records from the first one's
// header to the checksum and the end mark, through the caller's stream.
struct TrailerWalk {
    RecordRead read;
    void* stream;
    // Passes over `count` bytes of a record this reader does not know;
    // false when the stream ended first. Null: such a record is no part of
    // a trailer as mksfx writes them, which ends the walk.
    bool (*skip)(void* stream, uint32_t count);
    // The CRC-32C of every byte after the signature so far, asked for
    // right before the checksum's own bytes are read. Null: the checksum
    // is not checked.
    uint32_t (*checksum)(void* stream);
    // Each 'A' and 'L' record as it comes (the payload stays in `buffer`,
    // a link's target terminated behind it); may be null.
    void (*on_record)(void* context, unsigned char type, const DecodedRecord& record);
    void* context;
    unsigned char* buffer;  // MAX_KNOWN_PAYLOAD + 1 bytes
};

// Why a trailer is not whole, or REASON_NONE when it is; the first header's
// first `have` bytes (1 to RECORD_HEADER_SIZE) are at `first`: the stream
// ended (REASON_CUT), the checksum does not match (REASON_CHECKSUM), or
// anything else (an entry after a record, a record that does not parse or
// of a kind a trailer as mksfx writes it has not, no end mark) damaged its
// end (REASON_END_DAMAGED).
Reason WalkTrailer(const TrailerWalk& walk, const unsigned char* first, size_t have);

// Whether what follows the entries of an archive read as plain is an
// envelope's trailer: records as mksfx writes them ('A' and 'L' that parse)
// up to a checksum record and the end mark. Then the archive had an
// envelope whose preamble was lost, which is damage. The header's first
// `have` bytes (1 to RECORD_HEADER_SIZE) are at `first`; the rest comes
// through `read`, into `buffer`, which holds MAX_KNOWN_PAYLOAD + 1 bytes.
bool FollowedByTrailer(const unsigned char* first, size_t have, RecordRead read, void* stream,
                       unsigned char* buffer);

#endif
