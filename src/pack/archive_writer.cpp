#include "pack/archive_writer.h"

namespace tinysfx {

bool StringSink::Write(const void* data, size_t size) {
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
    EncodeNameLength((unsigned)name.size(), header + 1);
    return sink_.Write(header, sizeof header) && sink_.Write(name.data(), name.size());
}

bool ArchiveWriter::WriteFileHeader(std::string_view name, uint64_t size) {
    if (!WriteHeader(ENTRY_FILE, name)) return false;
    unsigned char field[ENTRY_SIZE_FIELD];
    EncodeSize(size, field);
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
