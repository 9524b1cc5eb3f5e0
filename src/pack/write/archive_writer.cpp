#include "pack/write/archive_writer.h"

#include "archive/envelope.h"

namespace tinysfx {

bool StringSink::Write(const void* data, size_t size) {
    Account(data, size);
    bytes.append(static_cast<const char*>(data), size);
    return true;
}

bool ArchiveWriter::WriteSignature() {
    unsigned char signature[SIGNATURE_SIZE];
    EncodeSignature(signature);
    return sink_.Write(signature, sizeof signature);
}

bool ArchiveWriter::WriteHeader(unsigned char type, std::string_view name) {
    if (name.size() > MAX_NAME_LENGTH) return false;
    unsigned char header[ENTRY_HEADER_SIZE] = {type};
    EncodeLe(name.size(), header + 1, 2);
    return sink_.Write(header, sizeof header) && sink_.Write(name.data(), name.size());
}

bool ArchiveWriter::WriteFileHeader(std::string_view name, uint64_t size) {
    if (!WriteHeader(ENTRY_FILE, name)) return false;
    unsigned char field[ENTRY_SIZE_FIELD];
    EncodeLe(size, field, ENTRY_SIZE_FIELD);
    return sink_.Write(field, sizeof field);
}

bool ArchiveWriter::WriteEntry(unsigned char type, std::string_view name, std::string_view data) {
    if (type != ENTRY_FILE) return WriteHeader(type, name);
    return WriteFileHeader(name, data.size()) && sink_.Write(data.data(), data.size());
}

bool ArchiveWriter::WriteEndMark() {
    const unsigned char mark = 0;
    return sink_.Write(&mark, 1);
}

std::string EncodeProgramBlock(const ArchiveWriter::ProgramBlock& block) {
    std::string content;
    auto field = [&content](unsigned char type, const std::string& value) {
        unsigned char header[PROGRAM_FIELD_HEADER_SIZE] = {type};
        EncodeLe(value.size(), header + 1, 2);
        content.append(reinterpret_cast<const char*>(header), sizeof header);
        content += value;
    };
    unsigned char counts[32];
    EncodeLe(block.files, counts, 8);
    EncodeLe(block.directories, counts + 8, 8);
    EncodeLe(block.links, counts + 16, 8);
    EncodeLe(block.data_bytes, counts + 24, 8);
    field(PROGRAM_COUNTS, std::string(reinterpret_cast<const char*>(counts), sizeof counts));
    unsigned char number[8];
    EncodeLe(block.blocks, number, 8);
    field(PROGRAM_BLOCKS, std::string(reinterpret_cast<const char*>(number), sizeof number));
    if (block.window != 0) {
        EncodeLe(block.window, number, 8);
        field(PROGRAM_WINDOW, std::string(reinterpret_cast<const char*>(number), sizeof number));
    }
    if (!block.destination.empty()) field(PROGRAM_DESTINATION, block.destination);
    if (!block.setup.empty()) {
        std::string words;
        for (const std::string& word : block.setup) words += word + '\0';
        field(PROGRAM_SETUP, words);
    }
    if (block.options != 0) field(PROGRAM_OPTIONS, std::string(1, (char)block.options));
    if (!block.licence.empty()) field(PROGRAM_LICENCE, block.licence);
    unsigned char check[4];
    EncodeLe(Crc32c(content.data(), content.size()), check, 4);
    field(PROGRAM_CHECK, std::string(reinterpret_cast<const char*>(check), sizeof check));
    unsigned char length[PROGRAM_LENGTH_SIZE];
    EncodeHighBitGroups((uint32_t)content.size(), length, PROGRAM_LENGTH_SIZE);
    std::string out(reinterpret_cast<const char*>(length), sizeof length);
    for (unsigned char c : content) {
        out += (char)(0x80 | (c >> 4));
        out += (char)(0x80 | (c & 0x0F));
    }
    return out;
}

bool ArchiveWriter::WriteEnvelopeStart(unsigned compression, const ProgramBlock* block) {
    const bool compressed = compression != 0;
    unsigned char preamble[PREAMBLE_SIZE];
    EncodePreamble(compression | (block ? PREAMBLE_FLAG_PROGRAM_BLOCK : 0), preamble);
    if (!sink_.Write(preamble, sizeof preamble)) return false;
    if (block) {
        const std::string bytes = EncodeProgramBlock(*block);
        if (!sink_.Write(bytes.data(), bytes.size())) return false;
    }
    if (compressed) {
        unsigned char signature[SIGNATURE_SIZE];
        EncodeCompressedSignature(signature);
        return sink_.Write(signature, sizeof signature);
    }
    if (!WriteSignature()) return false;
    sink_.StartChecksum();
    return true;
}

bool ArchiveWriter::WriteRecord(unsigned char type, std::string_view payload) {
    unsigned char header[RECORD_HEADER_SIZE];
    EncodeRecordHeader(type, (uint32_t)payload.size(), header);
    return sink_.Write(header, sizeof header) && sink_.Write(payload.data(), payload.size());
}

bool ArchiveWriter::WriteAttributes(std::string_view name, uint32_t mode, int64_t seconds,
                                    uint32_t nanoseconds) {
    unsigned char fixed[ATTRIBUTES_FIXED_SIZE];
    EncodeLe(mode, fixed, 4);
    EncodeLe((uint64_t)seconds, fixed + 4, 8);
    EncodeLe(nanoseconds, fixed + 12, 4);
    std::string payload(reinterpret_cast<const char*>(fixed), sizeof fixed);
    payload.append(name);
    return WriteRecord(RECORD_ATTRIBUTES, payload);
}

bool ArchiveWriter::WriteLink(std::string_view name, std::string_view target) {
    if (name.size() > MAX_NAME_LENGTH) return false;
    unsigned char field[2];
    EncodeLe(name.size(), field, 2);
    std::string payload(reinterpret_cast<const char*>(field), sizeof field);
    payload.append(name);
    payload.append(target);
    return WriteRecord(RECORD_LINK, payload);
}

bool ArchiveWriter::WriteEnvelopeEnd() {
    unsigned char header[RECORD_HEADER_SIZE];
    EncodeRecordHeader(RECORD_CHECKSUM, CHECKSUM_PAYLOAD_SIZE, header);
    if (!sink_.Write(header, sizeof header)) return false;
    unsigned char tail[CHECKSUM_PAYLOAD_SIZE + 1];
    EncodeLe(sink_.Checksum(), tail, 4);
    tail[4] = END_MARK;
    return sink_.Write(tail, sizeof tail);
}

bool ArchiveWriter::WriteAttributeRecords(const std::vector<Attributes>& entries,
                                          const std::vector<Link>& links) {
    auto write = [this](const Attributes& entry) {
        uint32_t kind = entry.type == ENTRY_DIRECTORY ? MODE_DIRECTORY : MODE_FILE;
        return WriteAttributes(entry.name, kind | (entry.permissions & PERMISSION_BITS),
                               entry.seconds, entry.nanoseconds);
    };
    for (const Attributes& entry : entries) {
        if (entry.type != ENTRY_DIRECTORY && !write(entry)) return false;
    }
    for (const Link& link : links) {
        if (!WriteLink(link.name, link.target)) return false;
        if (link.has_time && !WriteAttributes(link.name, MODE_LINK, link.seconds, link.nanoseconds))
            return false;
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->type == ENTRY_DIRECTORY && !write(*entry)) return false;
    }
    return true;
}

}  // namespace tinysfx
