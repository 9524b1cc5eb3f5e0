#include "archive/walk.h"

#include "archive/format.h"

uint64_t RoundUpToBlocks(uint64_t size) { return AddSaturating(size, 4095) & ~uint64_t{4095}; }

// The trailer's records pass through here on their way to the caller, so
// that the walk counts the links.
struct Counting {
    const EntryWalk* walk;
    uint64_t links;
};

static void CountRecord(void* context, unsigned char type, const DecodedRecord& record) {
    Counting* counting = static_cast<Counting*>(context);
    if (type == RECORD_LINK) ++counting->links;
    const EntryWalk& walk = *counting->walk;
    if (walk.on_record) walk.on_record(walk.context, type, record);
}

static WalkVerdict Ended(WalkVerdict verdict, WalkEnd end, Reason reason = REASON_NONE,
                         WalkPart part = WALK_IN_NOTHING) {
    verdict.end = end;
    verdict.reason = reason;
    verdict.cut_in = part;
    return verdict;
}

static WalkVerdict Cut(WalkVerdict verdict, WalkPart part) {
    return Ended(verdict, WALK_END_CUT, REASON_CUT, part);
}

// The rest of an enveloped archive, from its first record's header on:
// records, the checksum and the end mark. Then what the program block says
// the archive holds must be what it held.
static WalkVerdict WalkTheTrailer(const EntryWalk& walk, WalkVerdict verdict,
                                  const unsigned char* first, size_t have) {
    Counting counting = {&walk, 0};
    const TrailerWalk trailer = {walk.read,   walk.stream, walk.skip,  walk.checksum,
                                 CountRecord, &counting,   walk.buffer};
    const Reason why = WalkTrailer(trailer, first, have);
    verdict.links = counting.links;
    if (why == REASON_CUT) return Cut(verdict, WALK_IN_NOTHING);
    if (why != REASON_NONE) return Ended(verdict, WALK_END_TRAILER, why);
    const ProgramInfo* program = walk.program;
    if (program &&
        ((program->has_counts &&
          (program->files != verdict.files || program->directories != verdict.directories ||
           program->links != verdict.links || program->data_bytes != verdict.bytes)) ||
         (program->has_blocks && program->blocks != verdict.blocks)))
        return Ended(verdict, WALK_END_TRAILER, REASON_NOT_WHAT_IT_SAYS);
    return Ended(verdict, WALK_END_TRAILER);
}

WalkVerdict WalkEntries(const EntryWalk& walk) {
    WalkVerdict verdict = {};
    for (;;) {
        unsigned char header[ENTRY_HEADER_SIZE];
        const size_t got = walk.read(walk.stream, header, sizeof header);
        const bool entry = got != 0 && (header[0] == ENTRY_FILE || header[0] == ENTRY_DIRECTORY);
        if (walk.enveloped && !entry) {
            // With an envelope, nothing but its trailer ends the archive.
            if (got == 0) return Cut(verdict, WALK_IN_NOTHING);
            return WalkTheTrailer(walk, verdict, header, got);
        }
        if (got < sizeof header) {
            if (walk.enveloped) return Cut(verdict, WALK_IN_HEADER);
            // Without one, the stream's end, or bytes after the archive.
            if (got == 0) return Ended(verdict, WALK_END_STREAM);
            return Ended(verdict, header[0] == 0 ? WALK_END_MARK : WALK_END_SHORT_HEADER);
        }
        if (!entry) {
            // A type that is neither 'F' nor 'D' ends a plain archive: that is
            // how bytes appended after it are passed over. An envelope's
            // trailer there means its preamble was lost.
            if (FollowedByTrailer(header, got, walk.read, walk.stream, walk.buffer))
                return Ended(verdict, WALK_END_OTHER_TYPE, REASON_LOST_ENVELOPE);
            return Ended(verdict, header[0] == 0 ? WALK_END_MARK : WALK_END_OTHER_TYPE);
        }
        WalkedEntry walked;
        walked.type = header[0];
        walked.name = walk.name;
        walked.name_length = static_cast<size_t>(DecodeLe(header + 1, 2));
        if (walk.read(walk.stream, walk.name, walked.name_length) != walked.name_length)
            return Cut(verdict, WALK_IN_NAME);
        walk.name[walked.name_length] = 0;
        walked.size = 0;
        if (walked.type == ENTRY_FILE) {
            unsigned char field[ENTRY_SIZE_FIELD];
            if (walk.read(walk.stream, field, sizeof field) != sizeof field)
                return Cut(verdict, WALK_IN_SIZE);
            walked.size = DecodeLe(field, ENTRY_SIZE_FIELD);
            ++verdict.files;
            verdict.bytes = AddSaturating(verdict.bytes, walked.size);
            verdict.blocks = AddSaturating(verdict.blocks, RoundUpToBlocks(walked.size));
        } else {
            ++verdict.directories;
        }
        if (!walk.on_entry(walk.context, walked)) return Cut(verdict, WALK_IN_DATA);
    }
}
