#include "extract/entries.h"

#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/names.h"
#include "extract/paths.h"

// The current entry's name: every name_length fits, with a terminator.
static char NameBuffer[MAX_NAME_LENGTH + 1];

CopyResult CopyFileData(ArchiveReader* reader, FileHandle output, uint64_t size) {
    CopyResult result = {false, output != NO_HANDLE};
    uint64_t remaining = size;
    while (remaining != 0) {
        // Large data the buffer does not hold yet moves inside the system.
        if (result.written && remaining >= COPY_CHUNK_SIZE) {
            int64_t moved = ReaderMoveTo(reader, output, remaining);
            if (moved > 0) {
                remaining -= static_cast<uint64_t>(moved);
                continue;
            }
            if (moved == 0) {
                result.stream_ended = true;
                return result;
            }
        }
        const unsigned char* data;
        size_t piece = ReaderPeek(reader, &data);
        if (piece == 0) {
            result.stream_ended = true;
            return result;
        }
        if (piece > COPY_CHUNK_SIZE) piece = COPY_CHUNK_SIZE;
        if (piece > remaining) piece = static_cast<size_t>(remaining);
        if (result.written && !WriteAll(output, data, piece)) result.written = false;
        ReaderConsume(reader, piece);
        remaining -= piece;
    }
    return result;
}

RunReport Report;

static const char UNSAFE_NAME[] = "its name is refused as unsafe";

// Counts a failed entry (its name in NameBuffer), keeping the first one's
// name and why: `why`, or the system's error of the moment.
static void NoteFailure(const char* why) {
    if (Report.failed++ != 0) return;
    size_t i = 0;
    for (; NameBuffer[i] && i + 1 < sizeof Report.first_name; ++i)
        Report.first_name[i] = NameBuffer[i];
    Report.first_name[i] = 0;
    ShowNameForListing(Report.first_name);
    Report.first_why = why;
    Report.first_error = why ? 0 : LastSystemError();
}

static ExtractStatus Damaged(const ArchiveReader* reader, const char* why) {
    Report.damage = why;
    Report.damage_at = reader->consumed;
    return STATUS_DAMAGED;
}

static const char CUT_IN_ENTRY[] = "it ends inside an entry";

// A link's target, with its terminator.
static char TargetBuffer[MAX_NAME_LENGTH + 1];

// Reads a name of `length` bytes into NameBuffer, terminated, and makes the
// full path of it in PathBuffer when it is safe. False when the stream
// ended first; `*usable` tells whether the path may be used.
static bool ReadName(ArchiveReader* reader, size_t length, PathChar* name_area, bool* usable) {
    if (ReadExact(reader, NameBuffer, length) != length) return false;
    NameBuffer[length] = 0;
    *usable = IsSafeEntryName(NameBuffer, ENTRY_NAME_STYLE) &&
              DecodeEntryName(NameBuffer, name_area, NAME_AREA_UNITS);
    return true;
}

// Passes over `count` bytes of the stream; false when it ended first.
static bool Skip(ArchiveReader* reader, uint64_t count) {
    return !CopyFileData(reader, NO_HANDLE, count).stream_ended;
}

// One trailer record of `length` payload bytes after its header. Returns
// STATUS_OK when it was applied or skipped, STATUS_INCOMPLETE when what it
// asks could not be done, STATUS_DAMAGED when it does not parse.
static const char BAD_RECORD[] = "a record of its trailer does not parse";

static ExtractStatus ReadRecord(ArchiveReader* reader, unsigned char type, uint64_t length,
                                PathChar* name_area) {
    bool usable;
    if (type == RECORD_ATTRIBUTES) {
        unsigned char fixed[ATTRIBUTES_FIXED_SIZE];
        if (length < sizeof fixed || length - sizeof fixed > MAX_NAME_LENGTH ||
            ReadExact(reader, fixed, sizeof fixed) != sizeof fixed ||
            !ReadName(reader, static_cast<size_t>(length - sizeof fixed), name_area, &usable))
            return Damaged(reader, BAD_RECORD);
        uint32_t mode =
            static_cast<uint32_t>(DecodeLe(fixed, 4)) & (MODE_KIND_MASK | PERMISSION_BITS);
        int64_t seconds = static_cast<int64_t>(DecodeLe(fixed + 4, 8));
        uint32_t nanoseconds = static_cast<uint32_t>(DecodeLe(fixed + 12, 4));
        if (nanoseconds >= 1000000000u) return Damaged(reader, BAD_RECORD);
        // A refused entry has made the status already.
        if (!usable) return STATUS_OK;
        if (ApplyAttributes(PathBuffer, mode, seconds, nanoseconds)) return STATUS_OK;
        NoteFailure(0);
        return STATUS_INCOMPLETE;
    }
    if (type == RECORD_LINK) {
        unsigned char field[2];
        if (length < sizeof field || ReadExact(reader, field, sizeof field) != sizeof field)
            return Damaged(reader, BAD_RECORD);
        uint64_t name_length = DecodeLe(field, 2);
        if (name_length > length - sizeof field) return Damaged(reader, BAD_RECORD);
        uint64_t target_length = length - sizeof field - name_length;
        if (target_length > MAX_NAME_LENGTH ||
            !ReadName(reader, static_cast<size_t>(name_length), name_area, &usable) ||
            ReadExact(reader, TargetBuffer, static_cast<size_t>(target_length)) != target_length)
            return Damaged(reader, BAD_RECORD);
        TargetBuffer[target_length] = 0;
        bool safe = usable && SYSTEM_MAKES_LINKS && IsSafeLinkTarget(NameBuffer, TargetBuffer);
        bool done = safe && MakeSymbolicLink(TargetBuffer, PathBuffer);
        if (!done)
            NoteFailure(!usable               ? UNSAFE_NAME
                        : !SYSTEM_MAKES_LINKS ? "this system makes no symbolic links"
                        : !safe               ? "its target leads outside"
                                              : 0);
        ShowNameForListing(NameBuffer);
        WriteListingLine(static_cast<char>(RECORD_LINK), NameBuffer, 0);
        return done ? STATUS_OK : STATUS_INCOMPLETE;
    }
    return Skip(reader, length) ? STATUS_OK : Damaged(reader, BAD_RECORD);
}

// The rest of an enveloped archive, from the first record's header on:
// records, the checksum and the end mark. Any entry now is damage.
static ExtractStatus ReadTrailer(ArchiveReader* reader, const EntryHeader& first,
                                 PathChar* name_area, ExtractStatus status) {
    unsigned char header[RECORD_HEADER_SIZE] = {first.type, first.name_length[0],
                                                first.name_length[1]};
    for (bool have_header = true;; have_header = false) {
        if ((!have_header && ReadExact(reader, header, 3) != 3) ||
            ReadExact(reader, header + 3, 2) != 2)
            return Damaged(reader, "it ends before its end mark");
        unsigned char type = header[0];
        uint64_t length = DecodeLe(header + 1, 4);
        if (type == ENTRY_FILE || type == ENTRY_DIRECTORY)
            return Damaged(reader, "an entry follows its trailer");
        if (type == RECORD_CHECKSUM) {
            // It covers every byte up to here.
            uint32_t expected = ReaderChecksum(reader);
            unsigned char tail[CHECKSUM_PAYLOAD_SIZE + 1];
            if (length != CHECKSUM_PAYLOAD_SIZE ||
                ReadExact(reader, tail, sizeof tail) != sizeof tail ||
                DecodeLe(tail, 4) != expected || tail[4] != END_MARK)
                return Damaged(reader, "its checksum does not match");
            return status;
        }
        ExtractStatus record = ReadRecord(reader, type, length, name_area);
        if (record == STATUS_DAMAGED) return record;
        if (record != STATUS_OK) status = record;
    }
}

ExtractStatus ExtractEntries(ArchiveReader* reader, size_t base_length) {
    ExtractStatus status = STATUS_OK;
    PathChar* name_area = PathBuffer + base_length;
    EntryHeader header;
    for (;;) {
        if (ReadExact(reader, &header, sizeof header) != sizeof header)
            return reader->enveloped ? Damaged(reader, "it ends before its end mark") : status;
        // Without an envelope, a type that is neither 'F' nor 'D' ends the
        // archive: that is how bytes appended after it are passed over.
        if (header.type != ENTRY_FILE && header.type != ENTRY_DIRECTORY)
            return reader->enveloped ? ReadTrailer(reader, header, name_area, status) : status;
        size_t name_length = DecodeNameLength(header);
        bool usable;
        if (!ReadName(reader, name_length, name_area, &usable))
            return Damaged(reader, CUT_IN_ENTRY);

        uint64_t size = 0;
        if (header.type == ENTRY_FILE) {
            unsigned char size_field[ENTRY_SIZE_FIELD];
            if (ReadExact(reader, size_field, sizeof size_field) != sizeof size_field)
                return Damaged(reader, CUT_IN_ENTRY);
            size = DecodeSize(size_field);
        }

        // A refused name is still consumed whole, data included, so the
        // next entry is read from the right place.
        bool done;
        if (header.type == ENTRY_DIRECTORY) {
            done = usable && MakeEntryDirectory(PathBuffer);
        } else {
            FileHandle output = usable ? CreateOutputFile(PathBuffer) : NO_HANDLE;
            if (usable && output == NO_HANDLE) NoteFailure(0);
            CopyResult copy = CopyFileData(reader, output, size);
            done = copy.written;
            if (output != NO_HANDLE) {
                // A write, or the close, failed.
                if (!CloseFile(output)) done = false;
                if (!done) NoteFailure(0);
            }
            // What was written of a file cut short stays; it gets no line.
            if (copy.stream_ended) return Damaged(reader, CUT_IN_ENTRY);
        }
        if (!done) {
            if (!usable)
                NoteFailure(UNSAFE_NAME);
            else if (header.type == ENTRY_DIRECTORY)
                NoteFailure(0);
            status = STATUS_INCOMPLETE;
        }

        ShowNameForListing(NameBuffer);
        WriteListingLine(static_cast<char>(header.type), NameBuffer, size);
    }
}
