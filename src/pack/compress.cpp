#include "pack/compress.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/envelope.h"
#include "lzma/lzma.h"

namespace tinysfx {

uint64_t LiblzmaBranchFilter(unsigned branch) {
    return branch == LZMA_BRANCH_X86     ? LZMA_FILTER_X86
           : branch == LZMA_BRANCH_ARM64 ? LZMA_FILTER_ARM64
                                         : LZMA_FILTER_ARMTHUMB;
}
namespace {

ZSTD_CCtx* Context(void* p) { return static_cast<ZSTD_CCtx*>(p); }
lzma_stream* LzmaEncoder(void* p) { return static_cast<lzma_stream*>(p); }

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
    if (lzma_) {
        lzma_end(LzmaEncoder(lzma_));
        delete LzmaEncoder(lzma_);
    }
}

namespace {

// liblzma's settings for a run: its strongest preset, with the run's
// properties.
bool LzmaSettings(uint32_t dictionary, unsigned properties, lzma_options_lzma* options) {
    if (lzma_lzma_preset(options, 9 | LZMA_PRESET_EXTREME)) return false;
    options->dict_size = dictionary;
    options->lc = properties % 9;
    options->lp = properties / 9 % 5;
    options->pb = properties / 45;
    return true;
}

}  // namespace

// The dictionary of the stream that run `first` of `runs` begins: it holds
// the stream whole (its runs up to the next filter), within the window.
uint32_t StreamDictionary(const std::vector<LzmaRun>& runs, size_t first, unsigned window_log_max) {
    uint64_t bytes = 0;
    for (size_t i = first; i < runs.size() && runs[i].branch == runs[first].branch; ++i)
        bytes += runs[i].bytes;
    const uint64_t cap = uint64_t{1} << window_log_max;
    return (uint32_t)std::max<uint64_t>(LZMA_DICTIONARY_MIN, std::min<uint64_t>(cap, bytes));
}

// Starts the stream that the current run begins: its header, then
// liblzma's LZMA2 data with its filter.
bool CompressingSink::StartLzmaStream() {
    lzma_stream* encoder = LzmaEncoder(lzma_);
    const LzmaRun& run = runs_[run_];
    const uint32_t dictionary = StreamDictionary(runs_, run_, window_log_max_);
    lzma_options_lzma options;
    if (!LzmaSettings(dictionary, run.properties, &options)) {
        error_ = "cannot compress: liblzma has no such preset";
        return false;
    }
    lzma_filter filters[3];
    int n = 0;
    if (run.branch != LZMA_BRANCH_NONE) filters[n++] = {LiblzmaBranchFilter(run.branch), nullptr};
    filters[n++] = {LZMA_FILTER_LZMA2, &options};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    const lzma_ret r = lzma_raw_encoder(encoder, filters);
    if (r != LZMA_OK) {
        error_ = r == LZMA_MEM_ERROR ? "cannot compress: out of memory"
                                     : "cannot compress: liblzma refuses the settings";
        return false;
    }
    unsigned char header[LZMA_HEADER_SIZE] = {(unsigned char)run.branch};
    EncodeLe(dictionary, header + 1, 4);
    return Emit(header, sizeof header);
}

// Goes on to the next run: in a stream of its own when its filter differs,
// or in this one with its own properties.
bool CompressingSink::NextLzmaRun() {
    const LzmaRun& before = runs_[run_];
    const LzmaRun& run = runs_[++run_];
    run_left_ = run_ + 1 == runs_.size() ? ~uint64_t{0} : run.bytes;
    if (run.branch != before.branch) return Lzma(nullptr, 0, LZMA_FINISH) && StartLzmaStream();
    if (run.properties == before.properties) return true;
    // The chunk made so far ends; the next starts with the new properties.
    lzma_options_lzma options;
    if (!Lzma(nullptr, 0, LZMA_SYNC_FLUSH) ||
        !LzmaSettings(LZMA_DICTIONARY_MIN, run.properties, &options))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_filters_update(LzmaEncoder(lzma_), filters) != LZMA_OK) {
        error_ = "cannot compress: liblzma cannot change the properties";
        return false;
    }
    return true;
}

// Encodes `size` bytes into the stream being made, or (LZMA_SYNC_FLUSH)
// ends its chunk, or (LZMA_FINISH) ends it.
bool CompressingSink::Lzma(const void* data, size_t size, int action) {
    lzma_stream* encoder = LzmaEncoder(lzma_);
    encoder->next_in = static_cast<const uint8_t*>(data);
    encoder->avail_in = size;
    for (;;) {
        encoder->next_out = produced_.data();
        encoder->avail_out = produced_.size();
        const lzma_ret r = lzma_code(encoder, (lzma_action)action);
        if (r != LZMA_OK && r != LZMA_STREAM_END) {
            error_ = r == LZMA_MEM_ERROR ? "cannot compress: out of memory"
                                         : "cannot compress: liblzma failed";
            return false;
        }
        if (!Emit(produced_.data(), produced_.size() - encoder->avail_out)) return false;
        if (action == LZMA_RUN ? encoder->avail_in == 0 : r == LZMA_STREAM_END) return true;
    }
}

uint64_t LargestWindow(const CompressOptions& options) {
    if (options.lzma) {
        // The streams as Start and NextLzmaRun make them.
        std::vector<LzmaRun> runs = options.runs;
        if (runs.empty()) runs.push_back(LzmaRun());
        uint64_t largest = 0;
        for (size_t i = 0; i < runs.size(); ++i)
            if (i == 0 || runs[i].branch != runs[i - 1].branch)
                largest =
                    std::max<uint64_t>(largest, StreamDictionary(runs, i, options.window_log_max));
        return largest;
    }
    const int window =
        WindowLogFor(options.content_size == 0 ? uint64_t{1} << 40 : options.content_size,
                     options.window_log_max);
    // Stored frames have a window of their own (kStoredFrameHeader).
    return std::max<uint64_t>(uint64_t{1} << window, 128 * 1024);
}

bool CompressingSink::Start(const CompressOptions& options) {
    if (options.lzma) {
        // LZMA streams: no info frame; the preamble says the codec.
        runs_ = options.runs;
        if (runs_.empty()) runs_.push_back(LzmaRun());
        run_left_ = runs_.size() == 1 ? ~uint64_t{0} : runs_[0].bytes;
        window_log_max_ = options.window_log_max;
        lzma_ = new lzma_stream();  // as LZMA_STREAM_INIT: all zero
        produced_.resize(1 << 16);
        return StartLzmaStream();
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
        // Each run takes its planned bytes; the next starts where it ends.
        const unsigned char* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            if (run_left_ == 0 && !NextLzmaRun()) return false;
            const size_t n = (size_t)std::min<uint64_t>(size, run_left_);
            if (!Lzma(p, n, LZMA_RUN)) return false;
            p += n;
            size -= n;
            run_left_ -= n;
        }
        return true;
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

bool CompressingSink::Finish() {
    if (lzma_ ? !Lzma(nullptr, 0, LZMA_FINISH) : !EndFrame()) return false;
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
