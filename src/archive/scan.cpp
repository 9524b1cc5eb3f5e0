#include "archive/scan.h"

#include "archive/envelope.h"

static ScanStep Damaged(ArchiveScan* scan, Reason why) {
    scan->why = why;
    return SCAN_DAMAGED;
}

void ScanInit(ArchiveScan* scan, unsigned char* content) {
    *scan = ArchiveScan();
    scan->flags = -1;
    scan->content = content;
}

// A well-formed preamble, signature of its kind and program block: the
// block's content is decoded, and the default destination terminated.
static ScanStep Found(ArchiveScan* scan, bool right_after) {
    scan->enveloped = right_after;
    scan->found_flags = right_after ? static_cast<unsigned>(scan->flags) : 0;
    if (right_after && (scan->flags & PREAMBLE_FLAG_PROGRAM_BLOCK)) {
        if (!DecodeProgramBlock(scan->content, scan->length, &scan->program))
            return Damaged(scan, REASON_START_DAMAGED);
        // The destination ends where the next field began: a text from now
        // on.
        ProgramInfo& program = scan->program;
        if (program.destination)
            scan->content[program.destination - scan->content + program.destination_length] = 0;
    }
    return SCAN_FOUND;
}

ScanStep ScanBytes(ArchiveScan* scan, const unsigned char* data, size_t size, size_t* used) {
    for (size_t i = 0; i < size;) {
        const unsigned char byte = data[i++];
        *used = i;
        scan->before = ShiftIn(scan->before, FirstHeld(scan->last_four));
        scan->last_four = ShiftIn(scan->last_four, byte);
        if (scan->length_left != 0) {
            if (!(byte & 0x80)) return Damaged(scan, REASON_START_DAMAGED);
            scan->length |= static_cast<uint32_t>(byte & 0x7F)
                            << (7 * (PROGRAM_LENGTH_SIZE - scan->length_left));
            if (--scan->length_left == 0) {
                if (scan->length > PROGRAM_CONTENT_MAX) return Damaged(scan, REASON_START_DAMAGED);
                scan->content_left = 2 * scan->length;
                if (scan->content_left == 0) scan->to_signature = SIGNATURE_SIZE;
            }
            continue;
        }
        if (scan->content_left != 0) {
            if ((byte & 0xF0) != 0x80) return Damaged(scan, REASON_START_DAMAGED);
            if (scan->content_left-- % 2 == 0)
                scan->content[scan->content_at] = static_cast<unsigned char>(byte << 4);
            else
                scan->content[scan->content_at++] |= byte & 0x0F;
            if (scan->content_left == 0) scan->to_signature = SIGNATURE_SIZE;
            continue;
        }
        // Right after a preamble (and its block), the signature of its
        // kind; a compressed signature counts nowhere else.
        const uint32_t window = scan->last_four;
        const bool right_after = scan->to_signature == 1;
        const bool compressed = right_after && (scan->flags & PREAMBLE_FLAG_COMPRESSED);
        if (IsCompressedSignature(window)) scan->compressed_seen = true;
        if (IsSignature(window) || (compressed && IsCompressedSignature(window))) {
            if (compressed != IsCompressedSignature(window))
                return Damaged(scan, REASON_START_DAMAGED);
            return Found(scan, right_after);
        }
        if (scan->to_signature != 0 && --scan->to_signature == 0)
            return Damaged(scan, REASON_START_DAMAGED);
        const int kind = PreambleWindowFlags(scan->before, window);
        if (kind >= 0) {
            scan->flags = kind;
            if (kind & PREAMBLE_FLAG_PROGRAM_BLOCK) {
                scan->length_left = PROGRAM_LENGTH_SIZE;
                scan->length = scan->content_at = 0;
            } else {
                scan->to_signature = SIGNATURE_SIZE;
            }
        }
    }
    *used = size;
    return SCAN_MORE;
}

bool ScanEndedInEnvelope(ArchiveScan* scan) {
    scan->why = REASON_START_DAMAGED;
    return scan->to_signature != 0 || scan->length_left != 0 || scan->content_left != 0 ||
           scan->compressed_seen;
}

uint64_t ScanEnvelopeSize(const ArchiveScan* scan) {
    if (!scan->enveloped) return 0;
    return PREAMBLE_SIZE + ((scan->found_flags & PREAMBLE_FLAG_PROGRAM_BLOCK)
                                ? PROGRAM_LENGTH_SIZE + 2 * uint64_t{scan->length}
                                : 0);
}
