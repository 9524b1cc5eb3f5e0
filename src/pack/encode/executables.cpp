#include "pack/encode/executables.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "archive/format.h"
#include "lzma/lzma.h"

namespace tinysfx {
namespace {

// Files smaller than this do not count: too little code to matter.
const uint64_t kProgramMinimum = 16 * 1024;
const uint64_t kKindMinimum = 4096;
const size_t kHeadSize = 4096;

// ELF's e_machine, and PE's Machine.
const unsigned kElfI386 = 3, kElfArm = 40, kElfX86_64 = 62, kElfAarch64 = 183;
const unsigned kPeI386 = 0x14C, kPeAmd64 = 0x8664, kPeArm64 = 0xAA64;

std::string ReadHead(const std::string& path) {
    std::string head(kHeadSize, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::string();
    ssize_t n = pread(fd, &head[0], head.size(), 0);
    close(fd);
    head.resize(n > 0 ? (size_t)n : 0);
    return head;
}

// The file's bytes, as many as `size` says; empty when it cannot be read.
std::string ReadWhole(const std::string& path, uint64_t size) {
    std::string data((size_t)size, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::string();
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pread(fd, &data[done], data.size() - done, (off_t)done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    data.resize(done);
    return data;
}

// What the group takes packed fast (preset 1, which tells the two ways
// apart as the strongest does, measured on both trees) through the filter
// or not.
uint64_t PackedSize(const std::string& data, unsigned branch, uint32_t dictionary) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 1)) return UINT64_MAX;
    options.dict_size = dictionary;
    lzma_filter filters[3];
    int n = 0;
    if (branch != LZMA_BRANCH_NONE) filters[n++] = {LiblzmaBranchFilter(branch), nullptr};
    filters[n++] = {LZMA_FILTER_LZMA2, &options};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    std::string out(data.size() + data.size() / 8 + 4096, '\0');
    size_t written = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                               data.size(), reinterpret_cast<uint8_t*>(&out[0]), &written,
                               out.size()) != LZMA_OK)
        return UINT64_MAX;
    return written;
}

}  // namespace

unsigned DataKindOf(const std::string& head) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(head.data());
    if (head.compare(0, 8, "!<arch>\n") == 0) return DATA_OBJECT;
    if (head.size() >= 20 && head.compare(0, 4,
                                          "\x7F"
                                          "ELF") == 0) {
        // e_type, in the file's byte order: 1 a relocatable object.
        const unsigned type = p[5] == 2 ? p[16] << 8 | p[17] : p[16] | p[17] << 8;
        return type == 1 ? DATA_OBJECT : DATA_PROGRAM;
    }
    if (BranchOfProgram(head) != LZMA_BRANCH_NONE) return DATA_PROGRAM;
    return DATA_OTHER;
}

unsigned BranchOfProgram(const std::string& head) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(head.data());
    if (head.size() >= 20 &&
        head.compare(0, 4,
                     "\x7F"
                     "ELF") == 0 &&
        p[5] == 1) {
        // Little-endian ELF, 32 or 64-bit.
        const unsigned machine = (unsigned)DecodeLe(p + 18, 2);
        if (machine == kElfI386 || machine == kElfX86_64) return LZMA_BRANCH_X86;
        if (machine == kElfAarch64) return LZMA_BRANCH_ARM64;
        // 32-bit ARM as Debian's armhf builds it: Thumb-2 code, whose
        // calls the ARM-Thumb filter takes (-3.8 % for its libc.so.6, where
        // the ARM filter, for ARM-state calls, makes it 0.6 % larger).
        if (machine == kElfArm) return LZMA_BRANCH_ARM_THUMB;
        return LZMA_BRANCH_NONE;
    }
    if (head.size() >= 64 && p[0] == 'M' && p[1] == 'Z') {
        const uint64_t pe = DecodeLe(p + 0x3C, 4);
        if (pe + 6 > head.size() || head.compare((size_t)pe, 4, std::string("PE\0\0", 4)) != 0)
            return LZMA_BRANCH_NONE;
        const unsigned machine = (unsigned)DecodeLe(p + pe + 4, 2);
        if (machine == kPeI386 || machine == kPeAmd64) return LZMA_BRANCH_X86;
        if (machine == kPeArm64) return LZMA_BRANCH_ARM64;
    }
    return LZMA_BRANCH_NONE;
}

void ClassifyForLzma(std::vector<PackEntry>* entries, unsigned dictionary_log_max) {
    std::vector<std::pair<PackEntry*, unsigned>> programs;
    for (PackEntry& entry : *entries) {
        if (entry.type != ENTRY_FILE || entry.size < kKindMinimum || entry.incompressible) continue;
        const std::string head = ReadHead(entry.source);
        entry.data_kind = (unsigned char)DataKindOf(head);
        if (entry.data_kind == DATA_PROGRAM && entry.size >= kProgramMinimum)
            programs.push_back({&entry, BranchOfProgram(head)});
    }
    for (unsigned branch = LZMA_BRANCH_NONE + 1; branch <= LZMA_BRANCH_LAST; ++branch) {
        std::vector<PackEntry*> group;
        for (const auto& [entry, of] : programs)
            if (of == branch) group.push_back(entry);
        if (group.empty()) continue;
        // In the order they will be packed in; as much as a dictionary holds.
        const uint64_t cap = uint64_t{1} << dictionary_log_max;
        std::string data;
        for (const PackEntry* entry : group)
            if (data.size() < cap) data += ReadWhole(entry->source, entry->size);
        const uint32_t dictionary =
            (uint32_t)std::max<uint64_t>(LZMA_DICTIONARY_MIN, std::min<uint64_t>(data.size(), cap));
        // Both ways at once, on two cores where there are.
        uint64_t plain = 0;
        std::thread other([&] { plain = PackedSize(data, LZMA_BRANCH_NONE, dictionary); });
        const uint64_t filtered = PackedSize(data, branch, dictionary);
        other.join();
        if (filtered >= plain) continue;
        for (PackEntry* entry : group) entry->branch = branch;
    }
}

unsigned PropertiesFor(unsigned data_kind) {
    // Measured on the trees of bench/README.md ("--smallest"): programs
    // (x86-64 code aligned to 16 bytes) pack smallest with the literals'
    // context their position's low 4 bits, object code with 2, the rest
    // (text, Python's byte code) with the previous byte's 4 high bits.
    switch (data_kind) {
        case DATA_PROGRAM:
            return LzmaProperties(0, 4, 2);
        case DATA_OBJECT:
            return LzmaProperties(1, 2, 2);
        default:
            return LzmaProperties(4, 0, 0);
    }
}

std::vector<LzmaRun> PlanLzmaRuns(const std::vector<PackEntry>& entries) {
    std::vector<LzmaRun> runs;
    uint64_t before_files = 0, written = 0;
    for (const PackEntry& entry : entries) {
        if (entry.type == RECORD_LINK) continue;
        const uint64_t bytes = EntryPrefixSize(entry.type, entry.name.size()) + entry.size;
        written += bytes;
        if (entry.type != ENTRY_FILE) {
            (runs.empty() ? before_files : runs.back().bytes) += bytes;
            continue;
        }
        LzmaRun run = {entry.branch, PropertiesFor(entry.data_kind), bytes,
                       !entry.incompressible ? Packing::kCompressed
                       : entry.stored        ? Packing::kStored
                                             : Packing::kFast};
        // A filtered stream cannot change its properties; data that does
        // not compress has none.
        if (!runs.empty() && run.branch == runs.back().branch &&
            (run.branch != LZMA_BRANCH_NONE || run.packing != Packing::kCompressed))
            run.properties = runs.back().properties;
        if (!runs.empty() && run.branch == runs.back().branch &&
            run.properties == runs.back().properties && run.packing == runs.back().packing) {
            runs.back().bytes += bytes;
            continue;
        }
        run.bytes += before_files;
        before_files = 0;
        runs.push_back(run);
    }
    if (runs.empty()) runs.push_back({LZMA_BRANCH_NONE, PropertiesFor(DATA_OTHER), before_files});
    // The trailer (about what it takes) goes in the last run; after data
    // that does not compress, in one of its own.
    const uint64_t total = ArchiveSize(entries);
    if (runs.back().packing != Packing::kCompressed)
        runs.push_back({LZMA_BRANCH_NONE, PropertiesFor(DATA_OTHER), 0});
    if (total > written) runs.back().bytes += total - written;
    return runs;
}

}  // namespace tinysfx
