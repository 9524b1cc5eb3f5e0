// Finding where an archive starts, for both programs: the bytes of a
// stream are fed in as they come, in pieces of any size, until the first
// signature (docs/FORMAT.md, "Finding the archive"). A preamble right before
// it says the archive has an envelope, and whether a program block stands
// between them and the archive is compressed; a preamble with no signature
// of its kind after it is damage. Pure: no system calls, no heap; the
// program block's content goes into the caller's buffer.
#ifndef TINYSFX_ARCHIVE_SCAN_H
#define TINYSFX_ARCHIVE_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include "archive/records.h"

enum ScanStep {
    SCAN_MORE,     // every byte given was taken; the start is still to come
    SCAN_FOUND,    // the signature ended at the last byte taken
    SCAN_DAMAGED,  // an envelope's start with no signature of its kind after it
};

struct ArchiveScan {
    // The last four bytes seen, and the eight before them, held as they
    // were shifted in (ShiftIn).
    uint32_t last_four;
    uint64_t before;
    // After a preamble: its flags, and how many bytes of its signature are
    // still to come once its program block (if any) has been read.
    int flags;
    unsigned to_signature;
    // A program block being read: its length's bytes still to come, then
    // its content's, two for each of its bytes.
    unsigned length_left;
    uint32_t length, content_left, content_at;
    // A compressed signature anywhere but after its preamble counts for
    // nothing, unless no archive turns up: then its preamble was damaged.
    bool compressed_seen;
    unsigned char* content;  // PROGRAM_CONTENT_MAX bytes, the caller's
    // Once found: the preamble's flags (0 without an envelope), and what
    // its program block says (all empty without one). A default
    // destination, checked, is terminated in the content buffer.
    bool enveloped;
    unsigned found_flags;
    ProgramInfo program;
    // Why the start is damaged, once it is.
    Reason why;
};

// The `why` of a start that is damaged (a preamble with no signature of
// its kind after it, or a program block that does not parse) is
// REASON_START_DAMAGED.

void ScanInit(ArchiveScan* scan, unsigned char* content);

// Takes bytes from `data` (`size` of them) up to the end of the first
// signature; `*used` says how many it took.
ScanStep ScanBytes(ArchiveScan* scan, const unsigned char* data, size_t size, size_t* used);

// Where the stream ended without a signature: whether the start of an
// envelope was seen (damage, `why` says so) rather than nothing at all (no
// archive).
bool ScanEndedInEnvelope(ArchiveScan* scan);

// The bytes of the envelope before the signature, preamble included, once
// found: what stands in front of the archive's first byte of its own.
uint64_t ScanEnvelopeSize(const ArchiveScan* scan);

#endif
