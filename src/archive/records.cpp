#include "archive/records.h"

RecordRole ClassifyRecord(const unsigned char header[RECORD_HEADER_SIZE], unsigned char* type,
                          uint32_t* length) {
    *type = header[0];
    *length = static_cast<uint32_t>(DecodeLe(header + 1, 4));
    switch (*type) {
        case ENTRY_FILE:
        case ENTRY_DIRECTORY:
            return RECORD_IS_ENTRY;
        case RECORD_CHECKSUM:
            return *length == CHECKSUM_PAYLOAD_SIZE ? RECORD_IS_CHECKSUM : RECORD_IS_BAD;
        case RECORD_ATTRIBUTES:
            return *length <= ATTRIBUTES_FIXED_SIZE + MAX_NAME_LENGTH ? RECORD_IS_KNOWN
                                                                      : RECORD_IS_BAD;
        case RECORD_LINK:
            return *length <= MAX_KNOWN_PAYLOAD ? RECORD_IS_KNOWN : RECORD_IS_BAD;
        default:
            return RECORD_IS_OTHER;
    }
}

bool DecodeRecord(unsigned char type, const unsigned char* payload, uint32_t length,
                  DecodedRecord* out) {
    if (type == RECORD_ATTRIBUTES) {
        if (length < ATTRIBUTES_FIXED_SIZE || length - ATTRIBUTES_FIXED_SIZE > MAX_NAME_LENGTH)
            return false;
        const uint32_t mode = static_cast<uint32_t>(DecodeLe(payload, 4));
        const uint32_t kind = mode & MODE_KIND_MASK;
        out->kind = kind == MODE_DIRECTORY ? KIND_DIRECTORY
                    : kind == MODE_LINK    ? KIND_LINK
                                           : KIND_FILE;
        out->permissions = mode & PERMISSION_BITS;
        out->seconds = static_cast<int64_t>(DecodeLe(payload + 4, 8));
        out->nanoseconds = static_cast<uint32_t>(DecodeLe(payload + 12, 4));
        out->name = payload + ATTRIBUTES_FIXED_SIZE;
        out->name_length = length - ATTRIBUTES_FIXED_SIZE;
        out->target = 0;
        out->target_length = 0;
        return (kind == MODE_DIRECTORY || kind == MODE_FILE || kind == MODE_LINK) &&
               out->nanoseconds < 1000000000u;
    }
    if (type == RECORD_LINK) {
        if (length < LINK_FIXED_SIZE) return false;
        const size_t name_length = static_cast<size_t>(DecodeLe(payload, 2));
        if (name_length > length - LINK_FIXED_SIZE) return false;
        out->name = payload + LINK_FIXED_SIZE;
        out->name_length = name_length;
        out->target = out->name + name_length;
        out->target_length = length - LINK_FIXED_SIZE - name_length;
        out->kind = KIND_LINK;
        out->permissions = 0;
        out->seconds = 0;
        out->nanoseconds = 0;
        return out->target_length <= MAX_NAME_LENGTH;
    }
    return false;
}

Reason WalkTrailer(const TrailerWalk& walk, const unsigned char* first, size_t have) {
    unsigned char header[RECORD_HEADER_SIZE];
    for (size_t i = 0; i < have; ++i) header[i] = first[i];
    for (;; have = 0) {
        if (walk.read(walk.stream, header + have, RECORD_HEADER_SIZE - have) !=
            RECORD_HEADER_SIZE - have)
            return REASON_CUT;
        unsigned char type;
        uint32_t length;
        switch (ClassifyRecord(header, &type, &length)) {
            case RECORD_IS_ENTRY:
                return REASON_END_DAMAGED;
            case RECORD_IS_BAD:
                return REASON_END_DAMAGED;
            case RECORD_IS_CHECKSUM: {
                // It covers every byte up to here.
                const uint32_t expected = walk.checksum ? walk.checksum(walk.stream) : 0;
                unsigned char* tail = walk.buffer;
                if (walk.read(walk.stream, tail, CHECKSUM_PAYLOAD_SIZE + 1) !=
                    CHECKSUM_PAYLOAD_SIZE + 1)
                    return REASON_CUT;
                if (walk.checksum && DecodeLe(tail, CHECKSUM_PAYLOAD_SIZE) != expected)
                    return REASON_CHECKSUM;
                if (tail[CHECKSUM_PAYLOAD_SIZE] != END_MARK) return REASON_END_DAMAGED;
                return REASON_NONE;
            }
            case RECORD_IS_OTHER:
                if (!walk.skip) return REASON_END_DAMAGED;
                if (!walk.skip(walk.stream, length)) return REASON_CUT;
                continue;
            case RECORD_IS_KNOWN:
                break;
        }
        DecodedRecord record;
        if (walk.read(walk.stream, walk.buffer, length) != length) return REASON_CUT;
        if (!DecodeRecord(type, walk.buffer, length, &record)) return REASON_END_DAMAGED;
        if (record.target) walk.buffer[record.target - walk.buffer + record.target_length] = 0;
        if (walk.on_record) walk.on_record(walk.context, type, record);
    }
}

bool FollowedByTrailer(const unsigned char* first, size_t have, RecordRead read, void* stream,
                       unsigned char* buffer) {
    if (first[0] != RECORD_ATTRIBUTES && first[0] != RECORD_LINK && first[0] != RECORD_CHECKSUM)
        return false;
    const TrailerWalk walk = {read, stream, nullptr, nullptr, nullptr, nullptr, buffer};
    return WalkTrailer(walk, first, have) == REASON_NONE;
}

bool DecodeProgramBlock(const unsigned char* content, size_t length, ProgramInfo* out) {
    *out = ProgramInfo();
    for (size_t at = 0; at + PROGRAM_FIELD_HEADER_SIZE <= length;) {
        const unsigned char type = content[at];
        const size_t size = static_cast<size_t>(DecodeLe(content + at + 1, 2));
        const unsigned char* value = content + at + PROGRAM_FIELD_HEADER_SIZE;
        if (size > length - at - PROGRAM_FIELD_HEADER_SIZE) return false;
        if (type == PROGRAM_CHECK) {
            // The last field, and the content before it as it was written.
            return size == 4 && value + size == content + length &&
                   DecodeLe(value, 4) == Crc32c(content, at);
        }
        if (type == PROGRAM_COUNTS) {
            if (size != 32) return false;
            out->has_counts = true;
            out->files = DecodeLe(value, 8);
            out->directories = DecodeLe(value + 8, 8);
            out->links = DecodeLe(value + 16, 8);
            out->data_bytes = DecodeLe(value + 24, 8);
        } else if (type == PROGRAM_BLOCKS || type == PROGRAM_WINDOW) {
            if (size != 8) return false;
            const bool blocks = type == PROGRAM_BLOCKS;
            (blocks ? out->blocks : out->window) = DecodeLe(value, 8);
            if (blocks) out->has_blocks = true;
        } else if (type == PROGRAM_OPTIONS) {
            if (size != 1) return false;
            out->options = value[0];
        } else if (type == PROGRAM_DESTINATION || type == PROGRAM_SETUP ||
                   type == PROGRAM_LICENCE) {
            // Words that are not empty, each ending in a zero byte (the
            // destination and the licence are one such word, without its
            // zero byte).
            const bool words = type == PROGRAM_SETUP;
            if (size == 0 || (words && value[size - 1] != 0)) return false;
            for (size_t i = 0; i < size; ++i) {
                const bool ends = value[i] == 0;
                if (ends && (!words || i == 0 || value[i - 1] == 0)) return false;
            }
            const unsigned char** at = words                     ? &out->setup
                                       : type == PROGRAM_LICENCE ? &out->licence
                                                                 : &out->destination;
            size_t* length = words                     ? &out->setup_length
                             : type == PROGRAM_LICENCE ? &out->licence_length
                                                       : &out->destination_length;
            *at = value;
            *length = size;
        }
        at += PROGRAM_FIELD_HEADER_SIZE + size;
    }
    return false;
}
