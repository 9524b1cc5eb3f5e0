// Why a reading of an archive found it damaged, why an entry or a step of
// the run was refused, in one list for both programs and one table of
// texts: the extractor says them to a person, mksfx --list and --verify
// with a place in the file. Each text reads after "the archive is damaged:"
// or "... was not extracted:".
#ifndef TINYSFX_ARCHIVE_REASONS_H
#define TINYSFX_ARCHIVE_REASONS_H

enum Reason : unsigned char {
    REASON_NONE,
    // The archive is damaged (status 2).
    REASON_CUT,                 // the stream ended before the archive did
    REASON_START_DAMAGED,       // a preamble or program block that does not parse
    REASON_END_DAMAGED,         // a trailer that does not parse
    REASON_CHECKSUM,            // the archive's checksum does not match
    REASON_LOST_ENVELOPE,       // an envelope's trailer after entries read as plain
    REASON_NOT_WHAT_IT_SAYS,    // the program block's counts are not what was read
    REASON_CONTAINER_DAMAGED,   // a chunk header or the container's check
    REASON_DOES_NOT_DECODE,     // a frame or stream that does not decode
    REASON_GOES_ON,             // bytes decoded or packed after the end mark
    REASON_WINDOW_BEYOND_PLAN,  // a frame asks for more than the program block said
    REASON_SETUP_UNSAFE,        // a setup command the extractor refuses
    REASON_DESTINATION_UNSAFE,  // a default destination the extractor refuses
    REASON_SOURCE_CHANGED,      // the file changed between its readings
    REASON_CANNOT_DECODE,       // this extractor has no decoder for its codec
    // The archive cannot be read here (status 3).
    REASON_NO_MEMORY,  // the decoder's window could not be had
    // An entry, a record or the setup command refused or not done (status 3).
    REASON_NAME_UNSAFE,
    REASON_NAME_TOO_LONG,
    REASON_LINK_OUTSIDE,
    REASON_NO_LINKS,
    REASON_RECORD_NAMES_DESTINATION,
    REASON_NOT_NOTED,
    REASON_SETUP_REPLACED_BY_LINK,
    REASON_SETUP_NOT_HELD,
    REASON_SETUP_NOT_EXTRACTED,
    // The destination (status 3).
    REASON_VARIABLE_NOT_SET,
    REASON_PATH_TOO_LONG,
    REASON_TOO_LONG_FOR_SETUP,
    REASON_COUNT
};

// The words for `reason`; empty for REASON_NONE.
const char* ReasonText(Reason reason);

// Whether `reason` is damage (status 2), rather than something this system
// or this extractor cannot do (status 3).
static inline bool IsDamage(Reason reason) {
    return reason != REASON_NONE && reason < REASON_NO_MEMORY;
}

#endif
