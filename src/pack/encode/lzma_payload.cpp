#include "pack/encode/lzma_payload.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "archive/envelope.h"
#include "lzma/lzma.h"

namespace tinysfx {
namespace {

const uint64_t kRest = ~uint64_t{0};
// Bytes ready to go out that may wait behind a piece still in work; more
// wait for it.
const uint64_t kQueuedMax = 64 << 20;

const uint64_t kStoredChunk = 65536;

bool Incompressible(const LzmaRun& run) { return run.packing != Packing::kCompressed; }

}  // namespace

uint64_t LzmaPayload::PieceSize(uint64_t bytes, uint32_t dictionary_max) {
    if (bytes <= dictionary_max) return 0;
    // As few pieces as hold the stream at a dictionary each, of about equal
    // size.
    const uint64_t pieces = (bytes + dictionary_max - 1) / dictionary_max;
    return (bytes + pieces - 1) / pieces;
}

std::vector<LzmaPayload::Stream> LzmaPayload::PlanStreams(const std::vector<LzmaRun>& runs,
                                                          unsigned dictionary_log_max,
                                                          std::vector<size_t>* stream_of) {
    const uint32_t cap = dictionary_log_max >= 32 ? 0xFFFFFFF0u : uint32_t{1} << dictionary_log_max;
    // A stream wherever the filter changes, or data that compresses gives
    // way to data that does not, or the other way.
    std::vector<Stream> streams;
    uint64_t copied = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const LzmaRun& run = runs[i];
        if (i == 0 || run.branch != runs[i - 1].branch ||
            Incompressible(run) != Incompressible(runs[i - 1])) {
            Stream stream;
            stream.incompressible = Incompressible(run);
            stream.branch = stream.incompressible ? unsigned{LZMA_BRANCH_NONE} : run.branch;
            streams.push_back(stream);
            copied = 0;
        }
        Stream& stream = streams.back();
        stream.bytes += run.bytes;
        if (run.packing == Packing::kFast) copied += run.bytes;
        if (stream_of) stream_of->push_back(streams.size() - 1);
        // A stream's dictionary holds it whole, within the cap; that of
        // data that does not compress, what copies are looked for in, and
        // at least a stored chunk (which the extractor then hands out
        // whole).
        const uint64_t reach = stream.incompressible ? (copied + 15) & ~uint64_t{15} : stream.bytes;
        const uint64_t least = stream.incompressible ? kStoredChunk : LZMA_DICTIONARY_MIN;
        stream.dictionary = (uint32_t)std::max(least, std::min<uint64_t>(cap, reach));
        stream.piece = stream.incompressible ? 0 : PieceSize(stream.bytes, cap);
    }
    return streams;
}

uint32_t LzmaPayload::LargestDictionary(std::vector<LzmaRun> runs, unsigned dictionary_log_max) {
    if (runs.empty()) runs.push_back(LzmaRun());
    uint32_t largest = 0;
    for (const Stream& stream : PlanStreams(runs, dictionary_log_max, nullptr))
        largest = std::max(largest, stream.dictionary);
    return largest;
}

LzmaPayload::LzmaPayload(const Settings& settings, Emit emit)
    : settings_(settings), emit_(std::move(emit)) {
    if (settings_.runs.empty()) settings_.runs.push_back(LzmaRun());
    if (settings_.threads == 0) settings_.threads = 1;
    streams_ = PlanStreams(settings_.runs, settings_.dictionary_log_max, &stream_of_);
    // No more threads than pieces.
    uint64_t pieces = 0;
    for (const Stream& stream : streams_) {
        if (!stream.incompressible)
            pieces += stream.piece == 0 ? 1 : (stream.bytes + stream.piece - 1) / stream.piece;
    }
    settings_.threads =
        (unsigned)std::max<uint64_t>(1, std::min<uint64_t>(settings_.threads, pieces));
    run_ = 0;
    run_left_ = settings_.runs.size() == 1 ? kRest : settings_.runs[0].bytes;
    stream_ = 0;
    StartStream();
}

LzmaPayload::~LzmaPayload() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        cancel_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void LzmaPayload::StartStream() {
    const Stream& stream = streams_[stream_];
    if (stream.incompressible) {
        copies_ = std::make_unique<LzmaCopiesEncoder>(stream.dictionary, &copied_);
        Ready(&copied_);
        return;
    }
    std::vector<unsigned char> header(LZMA_HEADER_SIZE);
    header[0] = (unsigned char)stream.branch;
    EncodeLe(stream.dictionary, header.data() + 1, 4);
    Ready(&header);
    filter_.reset(stream.branch != LZMA_BRANCH_NONE ? new BranchEncoder(stream.branch) : nullptr);
    stream_pos_ = 0;
    properties_ = settings_.runs[run_].properties;
    next_cut_ = stream.piece == 0 ? kRest : stream.piece;
    open_ = NewPiece(nullptr);
}

// A piece from the stream's position on; its encoder takes as many of the
// bytes before it (the end of `before`'s input) as the dictionary holds.
// (Its chunks start with all probabilities afresh, so where the position's
// low bits stand does not matter: they pick the same contexts in another
// order.)
std::unique_ptr<LzmaPiece> LzmaPayload::NewPiece(const LzmaPiece* before) {
    const Stream& stream = streams_[stream_];
    auto piece = std::make_unique<LzmaPiece>();
    piece->dictionary = stream.dictionary;
    piece->properties.push_back({0, properties_});
    piece->cancel = &cancel_;
    const uint64_t own =
        stream_pos_ < stream.bytes ? std::min(next_cut_, stream.bytes) - stream_pos_ : 0;
    const size_t primed = before ? (size_t)std::min<uint64_t>(stream.dictionary, stream_pos_) : 0;
    piece->input.reserve(primed + (size_t)std::min<uint64_t>(own, 1u << 30));
    if (before) piece->input.assign(before->input.end() - (long)primed, before->input.end());
    piece->primed = primed;
    open_start_ = stream_pos_;
    return piece;
}

void LzmaPayload::EndStream() {
    if (copies_) {
        copies_->Finish();
        copies_.reset();
        Ready(&copied_);
        return;
    }
    if (filter_) {
        filtered_.clear();
        filter_->Finish(&filtered_);
        filter_.reset();
        Take(filtered_.data(), filtered_.size());
    }
    if (open_->input.size() == open_->primed && stream_pos_ != 0) {
        // The stream ended where a piece did: its end chunk alone is left.
        std::vector<unsigned char> end(1, 0);
        open_.reset();
        Ready(&end);
        return;
    }
    Submit(std::move(open_), true);
}

void LzmaPayload::NextRun() {
    const size_t next = run_ + 1;
    if (stream_of_[next] != stream_) {
        EndStream();
        run_ = next;
        stream_ = stream_of_[next];
        StartStream();
    } else {
        run_ = next;
        const unsigned properties = settings_.runs[next].properties;
        if (!copies_ && properties != properties_) {
            // The piece goes on with other properties from here.
            const uint64_t at = stream_pos_ - open_start_;
            if (at == 0) {
                open_->properties.back().second = properties;
            } else {
                open_->properties.push_back({at, properties});
            }
            properties_ = properties;
        }
    }
    run_left_ = next + 1 == settings_.runs.size() ? kRest : settings_.runs[next].bytes;
}

// The stream's next bytes (filtered, if it has a filter) into the piece
// being filled; a piece that is full goes to the workers.
void LzmaPayload::Take(const unsigned char* data, size_t size) {
    while (size > 0 && !failed_) {
        const size_t n = (size_t)std::min<uint64_t>(size, next_cut_ - stream_pos_);
        open_->input.insert(open_->input.end(), data, data + n);
        stream_pos_ += n;
        data += n;
        size -= n;
        if (stream_pos_ != next_cut_) continue;
        std::unique_ptr<LzmaPiece> full = std::move(open_);
        next_cut_ += streams_[stream_].piece;
        open_ = NewPiece(full.get());
        Submit(std::move(full), false);
    }
}

void LzmaPayload::Submit(std::unique_ptr<LzmaPiece> piece, bool ends_stream) {
    piece->ends_stream = ends_stream;
    auto unit = std::make_shared<Unit>();
    unit->own = piece->input.size() - piece->primed;
    unit->memory = LzmaPieceMemory(piece->dictionary) + piece->input.size() + unit->own / 2;
    unit->piece = std::move(piece);
    if (workers_.empty()) {
        for (unsigned i = 0; i < settings_.threads; ++i) workers_.emplace_back([this] { Work(); });
    }
    // Into work when a thread is free and the memory holds it (or nothing
    // else is in work); until then, what is done goes out.
    for (;;) {
        if (!Drain()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ == 0 ||
            (running_ < settings_.threads &&
             (settings_.memory == 0 || memory_ + unit->memory <= settings_.memory))) {
            ++running_;
            memory_ += unit->memory;
            jobs_.push_back(unit);
            break;
        }
        finished_.wait_for(lock, std::chrono::milliseconds(200));
        lock.unlock();
        Tick();
    }
    queue_.push_back(unit);
    work_.notify_one();
}

// Bytes made here go out now, or after the pieces still in work before
// them.
void LzmaPayload::Ready(std::vector<unsigned char>* bytes) {
    if (bytes->empty() || failed_) return;
    if (queue_.empty()) {
        if (!emit_(bytes->data(), bytes->size())) failed_ = true;
        bytes->clear();
        return;
    }
    if (queue_.back()->piece) {
        auto unit = std::make_shared<Unit>();
        unit->done = true;
        queue_.push_back(unit);
    }
    std::vector<unsigned char>& into = queue_.back()->bytes;
    into.insert(into.end(), bytes->begin(), bytes->end());
    queued_ready_ += bytes->size();
    bytes->clear();
    while (queued_ready_ > kQueuedMax && !queue_.empty() && WaitFront()) {
    }
}

// Hands out what is done at the front, in order.
bool LzmaPayload::Drain() {
    while (!failed_ && !queue_.empty() && queue_.front()->done.load(std::memory_order_acquire)) {
        Unit& unit = *queue_.front();
        if (unit.piece && !unit.piece->error.empty()) {
            error_ = unit.piece->error;
            failed_ = true;
            break;
        }
        const std::vector<unsigned char>& out = unit.piece ? unit.piece->output : unit.bytes;
        if (!unit.piece) queued_ready_ -= out.size();
        if (!out.empty() && !emit_(out.data(), out.size())) failed_ = true;
        queue_.pop_front();
    }
    return !failed_;
}

// Waits a while for the front piece, then hands out what is done.
bool LzmaPayload::WaitFront() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Unit* front = queue_.front().get();
        finished_.wait_for(lock, std::chrono::milliseconds(200),
                           [front] { return front->done.load(std::memory_order_acquire); });
    }
    Tick();
    return Drain();
}

void LzmaPayload::Work() {
    for (;;) {
        std::shared_ptr<Unit> unit;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            unit = jobs_.front();
            jobs_.pop_front();
        }
        try {
            EncodeLzmaPiece(unit->piece.get());
        } catch (const std::bad_alloc&) {
            unit->piece->error = "cannot compress: out of memory";
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unit->done.store(true, std::memory_order_release);
            --running_;
            memory_ -= unit->memory;
        }
        finished_.notify_all();
    }
}

// Tells how far the packing is: the bytes written, but those still to be
// encoded.
void LzmaPayload::Tick() {
    if (!progress_) return;
    uint64_t pending = open_ ? open_->input.size() - open_->primed : 0;
    for (const std::shared_ptr<Unit>& unit : queue_) {
        if (!unit->piece || unit->done.load(std::memory_order_acquire)) continue;
        pending += unit->own - std::min(unit->own, unit->piece->taken.load());
    }
    progress_(taken_ > pending ? taken_ - pending : 0);
}

bool LzmaPayload::Write(const unsigned char* data, size_t size) {
    taken_ += size;
    while (size > 0 && !failed_) {
        if (run_left_ == 0) NextRun();
        const size_t n = (size_t)std::min<uint64_t>(size, run_left_);
        if (copies_) {
            copies_->Write(data, n, settings_.runs[run_].packing == Packing::kFast);
            Ready(&copied_);
        } else if (filter_) {
            filtered_.clear();
            filter_->Write(data, n, &filtered_);
            Take(filtered_.data(), filtered_.size());
        } else {
            Take(data, n);
        }
        if (run_left_ != kRest) run_left_ -= n;
        data += n;
        size -= n;
    }
    if (!failed_) Drain();
    Tick();
    return !failed_;
}

bool LzmaPayload::Finish() {
    if (failed_) return false;
    EndStream();
    while (!failed_ && !queue_.empty()) WaitFront();
    return !failed_;
}

}  // namespace tinysfx
