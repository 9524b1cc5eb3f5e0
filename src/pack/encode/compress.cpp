#include "pack/encode/compress.h"

#include <lzma.h>
#include <sched.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "archive/envelope.h"
#include "lzma/lzma.h"
#include "pack/encode/lzma_payload.h"

namespace tinysfx {

uint64_t LiblzmaBranchFilter(unsigned branch) {
    return branch == LZMA_BRANCH_X86     ? LZMA_FILTER_X86
           : branch == LZMA_BRANCH_ARM64 ? LZMA_FILTER_ARM64
                                         : LZMA_FILTER_ARMTHUMB;
}

namespace {

ZSTD_CCtx* Context(void* p) { return static_cast<ZSTD_CCtx*>(p); }

// The smallest window log that holds `size` bytes, within what the format
// and the extractor allow.
int WindowLogFor(uint64_t size, unsigned largest) {
    int log = 10;
    while (log < (int)largest && (uint64_t{1} << log) < size) ++log;
    return log;
}

bool Set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, std::string* error) {
    size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
    if (!ZSTD_isError(result)) return true;
    *error = std::string("cannot compress: ") + ZSTD_getErrorName(result);
    return false;
}

}  // namespace

unsigned UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (unsigned)online : 1;
}

namespace {

// The first number in `path`'s content, after `key` when one is given;
// false when there is none ("max", no file).
bool ReadNumber(const char* path, const char* key, uint64_t* value) {
    FILE* file = fopen(path, "re");
    if (!file) return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, file)) {
        const char* p = line;
        if (key) {
            if (strncmp(line, key, strlen(key)) != 0) continue;
            p += strlen(key);
        }
        char* end;
        const unsigned long long n = strtoull(p, &end, 10);
        found = end != p;
        *value = n;
        if (!key) break;
    }
    fclose(file);
    return found;
}

}  // namespace

uint64_t MemoryForEncoders() {
    uint64_t available = 0;
    if (ReadNumber("/proc/meminfo", "MemAvailable:", &available)) available <<= 10;
    // cgroup v2: the group's limit less what it uses.
    FILE* file = fopen("/proc/self/cgroup", "re");
    char line[4096];
    if (file && fgets(line, sizeof line, file) && strncmp(line, "0::", 3) == 0) {
        std::string group(line + 3);
        while (!group.empty() && group.back() == '\n') group.pop_back();
        const std::string dir = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
        uint64_t limit = 0, used = 0;
        if (ReadNumber((dir + "/memory.max").c_str(), nullptr, &limit) &&
            ReadNumber((dir + "/memory.current").c_str(), nullptr, &used)) {
            const uint64_t left = limit > used ? limit - used : 0;
            if (available == 0 || left < available) available = left;
        }
    }
    if (file) fclose(file);
    return available / 4 * 3;
}

std::vector<unsigned char> InfoFrame(int level) {
    std::vector<unsigned char> frame(16);
    EncodeLe(kInfoFrameMagic, frame.data(), 4);
    EncodeLe(8, frame.data() + 4, 4);
    const char tag[4] = {'T', 'S', 'F', 'X'};
    std::copy(tag, tag + 4, frame.begin() + 8);
    frame[12] = (unsigned char)level;
    return frame;
}

int LevelOfInfoFrame(const unsigned char* frame, size_t size) {
    if (size < 16 || DecodeLe(frame, 4) != kInfoFrameMagic || DecodeLe(frame + 4, 4) != 8 ||
        frame[8] != 'T' || frame[9] != 'S' || frame[10] != 'F' || frame[11] != 'X')
        return -1;
    return frame[12];
}

CompressingSink::CompressingSink(ByteSink& out) : out_(out), container_crc_(CRC32C_START) {}

CompressingSink::~CompressingSink() {
    ZSTD_freeCCtx(Context(main_));
    ZSTD_freeCCtx(Context(fast_));
}

uint64_t LargestWindow(const CompressOptions& options) {
    // The streams as LzmaPayload plans them.
    if (options.lzma) return LzmaPayload::LargestDictionary(options.runs, options.window_log_max);
    const int window =
        WindowLogFor(options.content_size == 0 ? uint64_t{1} << 40 : options.content_size,
                     options.window_log_max);
    // Stored frames have a window of their own (kStoredFrameHeader).
    return std::max<uint64_t>(uint64_t{1} << window, 128 * 1024);
}

bool CompressingSink::Start(const CompressOptions& options) {
    if (options.lzma) {
        // LZMA streams: no info frame; the preamble says the codec.
        LzmaPayload::Settings settings;
        settings.runs = options.runs;
        settings.dictionary_log_max = options.window_log_max;
        settings.threads = std::max(1u, options.workers);
        settings.memory = options.memory;
        lzma_ = std::make_unique<LzmaPayload>(
            settings, [this](const unsigned char* data, size_t size) { return Emit(data, size); });
        return true;
    }
    main_ = ZSTD_createCCtx();
    fast_ = ZSTD_createCCtx();
    if (!main_ || !fast_) {
        error_ = "cannot compress: out of memory";
        return false;
    }
    const int window =
        WindowLogFor(options.content_size == 0 ? uint64_t{1} << 40 : options.content_size,
                     options.window_log_max);
    // The window is capped at what the extractor holds, whatever the level
    // would take; the frames carry no checksum of their own (the archive's
    // CRC-32C covers every byte) and no content size. The fast frames differ
    // only in their level: they keep the whole window and long-distance
    // matching, since what they are for is a packed file that stands in the
    // tree more than once.
    const std::pair<void*, int> settings[2] = {{main_, options.level}, {fast_, 1}};
    for (const auto& [context, level] : settings) {
        ZSTD_CCtx* c = Context(context);
        if (!Set(c, ZSTD_c_compressionLevel, level, &error_) ||
            !Set(c, ZSTD_c_windowLog, window, &error_) ||
            !Set(c, ZSTD_c_enableLongDistanceMatching, window > 23 ? 1 : 0, &error_) ||
            !Set(c, ZSTD_c_checksumFlag, 0, &error_) || !Set(c, ZSTD_c_contentSizeFlag, 0, &error_))
            return false;
        // More threads where libzstd was built with them; one otherwise.
        if (options.workers > 1) ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, (int)options.workers);
        // libzstd's own jobs at the strong levels are four windows, or 64
        // MiB with long-distance matching: an archive that fits one window
        // would be one job, on one core. It is cut into one job per worker;
        // each job reads a part of the data before it again (overlapLog 8:
        // half of what libzstd reads by default at level 19, 8 MiB there),
        // which costs less time than the whole window and keeps copies of a
        // file that stand close found: within 0.1 % of one job's size on
        // every tree measured (bench/README.md, "Both cores"); overlapLog 7
        // lost 1 % on /usr/lib/git-core.
        const uint64_t window_bytes = uint64_t{1} << window;
        const bool fits = options.content_size != 0 && options.content_size <= window_bytes;
        if (options.workers > 1 && context == main_ && fits) {
            const uint64_t job = (options.content_size + options.workers - 1) / options.workers;
            ZSTD_CCtx_setParameter(c, ZSTD_c_jobSize, (int)std::min<uint64_t>(job, 1u << 30));
            ZSTD_CCtx_setParameter(c, ZSTD_c_overlapLog, 8);
        }
    }
    produced_.resize(ZSTD_CStreamOutSize());
    std::vector<unsigned char> info = InfoFrame(options.level);
    return Emit(info.data(), info.size());
}

bool CompressingSink::SetPacking(Packing packing) {
    if (lzma_ || packing == packing_) return true;
    // The frame made so far ends; the next starts with the other settings.
    if (!EndFrame()) return false;
    packing_ = packing;
    return true;
}

bool CompressingSink::Write(const void* data, size_t size) {
    Account(data, size);
    taken_ += size;
    if (size == 0) return true;
    if (lzma_) {
        if (lzma_->Write(static_cast<const unsigned char*>(data), size)) return true;
        error_ = lzma_->error();
        return false;
    }
    return packing_ == Packing::kStored ? Store(data, size) : Compress(data, size, ZSTD_e_continue);
}

bool CompressingSink::Compress(const void* data, size_t size, int directive) {
    ZSTD_CCtx* context = Context(packing_ == Packing::kFast ? fast_ : main_);
    ZSTD_inBuffer in = {data, size, 0};
    for (;;) {
        ZSTD_outBuffer out = {produced_.data(), produced_.size(), 0};
        size_t left = ZSTD_compressStream2(context, &out, &in, (ZSTD_EndDirective)directive);
        if (ZSTD_isError(left)) {
            error_ = std::string("cannot compress: ") + ZSTD_getErrorName(left);
            return false;
        }
        if (!Emit(produced_.data(), out.pos)) return false;
        const bool done = directive == ZSTD_e_continue ? in.pos == in.size : left == 0;
        if (done) break;
    }
    in_frame_ = directive == ZSTD_e_continue;
    return true;
}

namespace {

// A stored frame: a window of 128 KiB (so the extractor's blocks are at
// most that), no content size, no checksum, no dictionary; then raw blocks.
const size_t kStoredBlock = 128 * 1024;
const unsigned char kStoredFrameHeader[6] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (17 - 10) << 3};

}  // namespace

// Raw blocks of 128 KiB each, the last one (which may be empty) marked so
// when the frame ends.
bool CompressingSink::Store(const void* data, size_t size) {
    if (!in_frame_) {
        if (!Emit(kStoredFrameHeader, sizeof kStoredFrameHeader)) return false;
        raw_.clear();
        raw_.reserve(3 + kStoredBlock);
        in_frame_ = true;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (raw_.size() == 3 + kStoredBlock) {
            EncodeLe(kStoredBlock << 3, raw_.data(), 3);  // raw, not the last
            if (!Emit(raw_.data(), raw_.size())) return false;
            raw_.clear();
        }
        if (raw_.empty()) raw_.resize(3);
        const size_t take = std::min(size, 3 + kStoredBlock - raw_.size());
        raw_.insert(raw_.end(), p, p + take);
        p += take;
        size -= take;
    }
    return true;
}

bool CompressingSink::EndFrame() {
    if (!in_frame_) return true;
    if (packing_ != Packing::kStored) return Compress(nullptr, 0, ZSTD_e_end);
    if (raw_.empty()) raw_.resize(3);
    EncodeLe((raw_.size() - 3) << 3 | 1, raw_.data(), 3);  // raw, the last
    in_frame_ = false;
    return Emit(raw_.data(), raw_.size());
}

// Compressed bytes gather into the chunk being made; a chunk ends when it
// is full, and right in the middle of any signature its bytes would spell,
// so that the header written there breaks it. Signatures are looked for at
// their last bytes, which memchr finds fast.
bool CompressingSink::Emit(const unsigned char* data, size_t size) {
    while (size > 0) {
        const size_t take = std::min(size, (size_t)CHUNK_PAYLOAD_MAX - staged_.size());
        size_t next = std::max<size_t>(staged_.size(), SIGNATURE_SIZE - 1);
        staged_.insert(staged_.end(), data, data + take);
        data += take;
        size -= take;
        for (;;) {
            const unsigned char* begin = staged_.data();
            const size_t n = staged_.size();
            if (next >= n) break;
            const void* r = memchr(begin + next, 0x72, n - next);  // "ShAr" ends in 'r'
            const void* e = memchr(begin + next, 0x65, n - next);  // "RiZe" in 'e'
            if (!r && !e) break;
            const unsigned char* last = static_cast<const unsigned char*>(!r   ? e
                                                                          : !e ? r
                                                                               : std::min(r, e));
            const size_t at = (size_t)(last - begin);
            uint32_t window = 0;
            for (size_t k = 4; k-- > 0;) window = ShiftIn(window, begin[at - k]);
            if (!IsSignature(window)) {
                next = at + 1;
                continue;
            }
            // The chunk ends after the signature's first two bytes.
            if (!CutChunk(at - 1)) return false;
            next = SIGNATURE_SIZE - 1;
        }
        if (staged_.size() == CHUNK_PAYLOAD_MAX && !CutChunk(staged_.size())) return false;
    }
    return true;
}

// Writes the first `length` staged bytes as one chunk.
bool CompressingSink::CutChunk(size_t length) {
    unsigned char header[CHUNK_HEADER_SIZE];
    EncodeHighBitGroups((uint32_t)length, header, CHUNK_HEADER_SIZE);
    container_crc_ = Crc32cUpdate(container_crc_, header, sizeof header);
    container_crc_ = Crc32cUpdate(container_crc_, staged_.data(), length);
    // The output says why it could not take them.
    if (!out_.Write(header, sizeof header) || !out_.Write(staged_.data(), length)) return false;
    written_ += sizeof header + length;
    staged_.erase(staged_.begin(), staged_.begin() + (long)length);
    return true;
}

void CompressingSink::SetProgress(std::function<void(uint64_t)> progress) {
    if (lzma_) lzma_->SetProgress(std::move(progress));
}

bool CompressingSink::Finish() {
    if (lzma_ && !lzma_->Finish()) {
        error_ = lzma_->error();
        return false;
    }
    if (!lzma_ && !EndFrame()) return false;
    if (!staged_.empty() && !CutChunk(staged_.size())) return false;
    unsigned char end[CHUNK_HEADER_SIZE + CONTAINER_CHECK_SIZE];
    EncodeHighBitGroups(0, end, CHUNK_HEADER_SIZE);
    container_crc_ = Crc32cUpdate(container_crc_, end, CHUNK_HEADER_SIZE);
    EncodeHighBitGroups(Crc32cFinish(container_crc_), end + CHUNK_HEADER_SIZE,
                        CONTAINER_CHECK_SIZE);
    if (!out_.Write(end, sizeof end)) return false;
    written_ += sizeof end;
    return true;
}

}  // namespace tinysfx
