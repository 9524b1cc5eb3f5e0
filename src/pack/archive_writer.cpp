#include "pack/archive_writer.h"

namespace tinysfx {

bool StringSink::Write(const void* data, size_t size) {
    bytes.append(static_cast<const char*>(data), size);
    return true;
}

void EncodeSignature(unsigned char out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(ARCHIVE_SIGNATURE >> (24 - 8 * i));
}

bool ArchiveWriter::WriteSignature() {
    unsigned char signature[4];
    EncodeSignature(signature);
    return sink_.Write(signature, sizeof signature);
}

bool ArchiveWriter::WriteHeader(unsigned char type, std::string_view name) {
    if (name.size() > MAX_NAME_LENGTH) return false;
    const unsigned char header[ENTRY_HEADER_SIZE] = {type, (unsigned char)(name.size() & 0xFF),
                                                     (unsigned char)(name.size() >> 8)};
    return sink_.Write(header, sizeof header) && sink_.Write(name.data(), name.size());
}

bool ArchiveWriter::WriteFileHeader(std::string_view name, uint64_t size) {
    if (!WriteHeader(ENTRY_FILE, name)) return false;
    unsigned char field[ENTRY_SIZE_FIELD];
    for (unsigned i = 0; i < ENTRY_SIZE_FIELD; ++i) field[i] = (unsigned char)(size >> (8 * i));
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

std::string BuildArchiveBytes(const std::vector<ArchiveEntry>& entries, bool end_mark) {
    StringSink sink;
    ArchiveWriter writer(sink);
    writer.WriteSignature();
    for (const ArchiveEntry& entry : entries) writer.WriteEntry(entry.type, entry.name, entry.data);
    if (end_mark) writer.WriteEndMark();
    return sink.bytes;
}

}  // namespace tinysfx
