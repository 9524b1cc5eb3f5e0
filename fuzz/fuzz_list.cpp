// mksfx's archive reader, as `mksfx --list` uses it: held against the plain
// reading of tests/support/extraction_model.h, over memory in pieces and over a file that it
// seeks in; then the entries it listed are written out again with the
// archive writer and must list the same.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/envelope.h"
#include "archive_model.h"
#include "fuzz_check.h"
#include "pack/read/archive_reader.h"
#include "pack/write/archive_writer.h"

namespace {

// The stream in pieces; with `error_at_end`, a read past its end fails.
class FuzzSource : public tinysfx::ByteSource {
  public:
    FuzzSource(std::string_view bytes, const fuzz_model::Delivery& delivery)
        : memory_(bytes, delivery.piece), error_at_end_(delivery.error_at_end) {}
    ssize_t Read(void* buffer, size_t size) override {
        ssize_t got = memory_.Read(buffer, size);
        if (got == 0 && size != 0 && error_at_end_) {
            errno = EIO;
            return -1;
        }
        return got;
    }

  private:
    tinysfx::MemorySource memory_;
    bool error_at_end_;
};

tinysfx::ListResult List(tinysfx::ByteSource& source, std::vector<tinysfx::ListedEntry>* out) {
    return tinysfx::ReadArchive(source,
                                [out](const tinysfx::ListedEntry& e) { out->push_back(e); });
}

tinysfx::ListStatus Expected(fuzz_model::Outcome outcome) {
    switch (outcome) {
        case fuzz_model::Outcome::kNoArchive:
            return tinysfx::ListStatus::kNoArchive;
        case fuzz_model::Outcome::kComplete:
            return tinysfx::ListStatus::kComplete;
        case fuzz_model::Outcome::kDamaged:
            return tinysfx::ListStatus::kDamaged;
        case fuzz_model::Outcome::kCutShort:
        case fuzz_model::Outcome::kCompressed:
            break;
    }
    return tinysfx::ListStatus::kCutShort;
}

tinysfx::ArchiveEnd Expected(fuzz_model::End end) {
    switch (end) {
        case fuzz_model::End::kEndOfStream:
            return tinysfx::ArchiveEnd::kEndOfStream;
        case fuzz_model::End::kEndMark:
            return tinysfx::ArchiveEnd::kEndMark;
        case fuzz_model::End::kOtherType:
            return tinysfx::ArchiveEnd::kOtherType;
        case fuzz_model::End::kShortHeader:
            break;
    }
    return tinysfx::ArchiveEnd::kShortHeader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view stream;
    fuzz_model::Delivery delivery = fuzz_model::SplitInput(data, size, &stream);
    fuzz_model::Reading model = fuzz_model::ReadModel(stream, delivery.error_at_end);

    FuzzSource source(stream, delivery);
    std::vector<tinysfx::ListedEntry> listed;
    tinysfx::ListResult result = List(source, &listed);

    if (model.damaged_start) {
        FUZZ_CHECK(result.status == tinysfx::ListStatus::kDamaged && listed.empty(),
                   "a damaged start is not damage");
        return 0;
    }
    // A compressed archive: where it starts and that it is one are the
    // model's to say; what it holds, the reader's (and libzstd's) alone,
    // which fuzz_extract holds the extractor against. A seekable file
    // lists it the same.
    if (model.outcome == fuzz_model::Outcome::kCompressed) {
        FUZZ_CHECK(result.compressed && result.enveloped &&
                       result.signature_offset == model.signature_offset &&
                       (result.status == tinysfx::ListStatus::kDamaged ||
                        (result.status == tinysfx::ListStatus::kComplete && result.checksum_ok)),
                   "a compressed archive read as status %d", static_cast<int>(result.status));
        FUZZ_CHECK(result.setup == model.setup, "the setup command differs");
        return 0;
    }
    if (!model.damaged_start) {
        FUZZ_CHECK(!result.compressed, "a compressed archive where the model sees none");
        if (model.outcome != fuzz_model::Outcome::kNoArchive)
            FUZZ_CHECK(result.setup == model.setup, "the setup command differs");
    }
    // With an envelope the plain reading still gives the entries, but the
    // end is the trailer's to decide: whole with a matching checksum, or
    // damaged (a cut inside an entry always).
    const bool enveloped = result.enveloped;
    if (enveloped) {
        FUZZ_CHECK(model.outcome != fuzz_model::Outcome::kNoArchive && model.enveloped,
                   "an envelope where there is no preamble");
        FUZZ_CHECK(result.status == (result.checksum_ok ? tinysfx::ListStatus::kComplete
                                                        : tinysfx::ListStatus::kDamaged),
                   "status %d with checksum_ok %d", static_cast<int>(result.status),
                   result.checksum_ok);
        if (model.outcome == fuzz_model::Outcome::kCutShort)
            FUZZ_CHECK(result.status == tinysfx::ListStatus::kDamaged, "a cut entry is not damage");
        if (result.status == tinysfx::ListStatus::kDamaged)
            FUZZ_CHECK(!result.damage.empty() && result.damage_offset <= stream.size(),
                       "damage without what or where");
    } else {
        FUZZ_CHECK(result.status == Expected(model.outcome), "status %d, expected %d",
                   static_cast<int>(result.status), static_cast<int>(model.outcome));
    }
    if (!enveloped)
        FUZZ_CHECK(result.read_error == model.read_error, "read_error %d", result.read_error);
    if (model.outcome != fuzz_model::Outcome::kNoArchive) {
        FUZZ_CHECK(result.signature_offset == model.signature_offset, "signature at %llu",
                   static_cast<unsigned long long>(result.signature_offset));
        FUZZ_CHECK(tinysfx::FindSignatureBytes(stream) == model.signature_offset,
                   "FindSignatureBytes disagrees");
    } else {
        FUZZ_CHECK(tinysfx::FindSignatureBytes(stream) == std::string_view::npos,
                   "FindSignatureBytes finds a signature the reader did not");
    }
    if (model.outcome == fuzz_model::Outcome::kComplete && !enveloped)
        FUZZ_CHECK(result.end == Expected(model.end), "end %d", static_cast<int>(result.end));
    if (model.outcome == fuzz_model::Outcome::kCutShort && !enveloped)
        FUZZ_CHECK(result.cut_in == model.cut_in, "cut in '%s', expected '%s'",
                   result.cut_in.c_str(), model.cut_in.c_str());

    FUZZ_CHECK(listed.size() == model.entries.size(), "%zu entries, expected %zu", listed.size(),
               model.entries.size());
    uint64_t files = 0, directories = 0, data_bytes = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const fuzz_model::Entry& want = model.entries[i];
        FUZZ_CHECK(listed[i].type == want.type && listed[i].name == want.name &&
                       listed[i].size == want.size,
                   "entry %zu differs", i);
        if (want.type == 'F') {
            ++files;
            // The total stops at the largest number: a cut entry's size may
            // be anything.
            data_bytes = data_bytes + want.size < data_bytes ? UINT64_MAX : data_bytes + want.size;
        } else {
            ++directories;
        }
    }
    FUZZ_CHECK(result.files == files && result.directories == directories &&
                   result.data_bytes == data_bytes,
               "counts differ");

    // A file read through FdSource, which seeks over file data, lists the same.
    if (!delivery.error_at_end) {
        int fd = memfd_create("fuzz_list", MFD_CLOEXEC);
        FUZZ_CHECK(fd >= 0, "memfd_create: %d", errno);
        FUZZ_CHECK(write(fd, stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()) &&
                       lseek(fd, 0, SEEK_SET) == 0,
                   "could not fill the memfd");
        tinysfx::FdSource file(fd);
        std::vector<tinysfx::ListedEntry> from_file;
        tinysfx::ListResult by_file = List(file, &from_file);
        close(fd);
        FUZZ_CHECK(by_file.status == result.status && by_file.end == result.end &&
                       by_file.damage == result.damage &&
                       by_file.damage_offset == result.damage_offset &&
                       by_file.cut_in == result.cut_in && !by_file.read_error &&
                       by_file.signature_offset == result.signature_offset &&
                       from_file.size() == listed.size(),
                   "a seekable file lists differently");
        for (size_t i = 0; i < listed.size(); ++i)
            FUZZ_CHECK(from_file[i].type == listed[i].type && from_file[i].name == listed[i].name &&
                           from_file[i].size == listed[i].size,
                       "a seekable file lists entry %zu differently", i);
    }

    // The entries whose data is whole, written out again, list the same.
    tinysfx::StringSink sink;
    tinysfx::ArchiveWriter writer(sink);
    writer.WriteSignature();
    std::vector<const fuzz_model::Entry*> again;
    for (const fuzz_model::Entry& e : model.entries) {
        if (!e.data_whole) break;
        std::string bytes;
        if (e.type == 'F') bytes = std::string(stream.substr(e.data_offset, e.size));
        writer.WriteEntry(e.type, e.name, bytes);
        again.push_back(&e);
    }
    writer.WriteEndMark();
    const std::string& rebuilt = sink.bytes;
    if (model.outcome == fuzz_model::Outcome::kComplete &&
        stream.compare(model.signature_offset, 4, rebuilt, 0, 4) == 0) {
        // Same signature: the entries are written back byte for byte.
        FUZZ_CHECK(
            stream.substr(model.signature_offset, model.entries_end - model.signature_offset) ==
                std::string_view(rebuilt).substr(0, rebuilt.size() - 1),
            "the writer does not reproduce the entries' bytes");
    }
    fuzz_model::Delivery clean = delivery;
    clean.error_at_end = false;
    FuzzSource clean_source(rebuilt, clean);
    std::vector<tinysfx::ListedEntry> relisted;
    tinysfx::ListResult second = List(clean_source, &relisted);
    FUZZ_CHECK(second.status == tinysfx::ListStatus::kComplete &&
                   second.end == tinysfx::ArchiveEnd::kEndMark && second.signature_offset == 0 &&
                   !second.read_error,
               "the rewritten archive does not list whole");
    FUZZ_CHECK(relisted.size() == again.size(), "rewritten: %zu entries, expected %zu",
               relisted.size(), again.size());
    for (size_t i = 0; i < relisted.size(); ++i)
        FUZZ_CHECK(relisted[i].type == again[i]->type && relisted[i].name == again[i]->name &&
                       relisted[i].size == again[i]->size,
                   "rewritten entry %zu differs", i);
    return 0;
}
