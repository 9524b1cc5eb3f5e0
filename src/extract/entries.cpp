#include "extract/entries.h"

#include "archive/format.h"
#include "extract/names.h"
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

ExtractStatus ExtractEntries(ArchiveReader* reader, size_t base_length) {
    ExtractStatus status = STATUS_OK;
    PathChar* name_area = PathBuffer + base_length;
    EntryHeader header;
    // Fewer than three bytes, or a type that is neither 'F' nor 'D', end
    // the archive: that is how bytes appended after it are passed over.
    while (ReadExact(reader, &header, sizeof header) == sizeof header &&
           (header.type == ENTRY_FILE || header.type == ENTRY_DIRECTORY)) {
        size_t name_length = DecodeNameLength(header);
        if (ReadExact(reader, NameBuffer, name_length) != name_length) return STATUS_DAMAGED;
        NameBuffer[name_length] = 0;

        uint64_t size = 0;
        if (header.type == ENTRY_FILE) {
            unsigned char size_field[ENTRY_SIZE_FIELD];
            if (ReadExact(reader, size_field, sizeof size_field) != sizeof size_field)
                return STATUS_DAMAGED;
            size = DecodeSize(size_field);
        }

        // A refused name is still consumed whole, data included, so the
        // next entry is read from the right place.
        bool usable = IsSafeEntryName(NameBuffer, ENTRY_NAME_STYLE) &&
                      DecodeEntryName(NameBuffer, name_area, NAME_AREA_UNITS);
        bool done;
        if (header.type == ENTRY_DIRECTORY) {
            done = usable && MakeEntryDirectory(PathBuffer);
        } else {
            FileHandle output = usable ? CreateOutputFile(PathBuffer) : NO_HANDLE;
            CopyResult copy = CopyFileData(reader, output, size);
            done = copy.written;
            if (output != NO_HANDLE && !CloseFile(output)) done = false;
            // What was written of a file cut short stays; it gets no line.
            if (copy.stream_ended) return STATUS_DAMAGED;
        }
        if (!done) status = STATUS_INCOMPLETE;

        ShowNameForListing(NameBuffer);
        WriteListingLine(static_cast<char>(header.type), NameBuffer, size);
    }
    return status;
}
