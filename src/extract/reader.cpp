#include "extract/reader.h"

#include "archive/container.h"
#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/records.h"
#include "archive/scan.h"

static unsigned char InputBuffer[INPUT_BUFFER_SIZE];

// The largest window a compressed archive's data may ask for here: every
// frame mksfx makes for this system fits it (its target's row,
// cmake/targets.txt).
static const unsigned WINDOW_LOG = TINYSFX_WINDOW_LOG;
static_assert(WINDOW_LOG <=
                  (sizeof(void*) < 8 ? COMPRESSED_WINDOW_LOG_32BIT : COMPRESSED_WINDOW_LOG_MAX),
              "a window this system's address space holds");

// The memory the window the program block says asks for, once taken (0:
// none), and whether a frame asked for more.
static size_t PlannedNeed;
static bool WindowBeyondPlan;

void ReaderInit(ArchiveReader* reader, FileHandle handle) {
    *reader = ArchiveReader();
    PlannedNeed = 0;
    WindowBeyondPlan = false;
    reader->handle = handle;
    reader->data = InputBuffer;
    reader->ended = handle == NO_HANDLE;
    reader->crc = CRC32C_START;
}

// The checksum takes the consumed bytes of the buffer in one piece, when the
// buffer is about to be refilled or the value is asked for: the processor
// then runs its CRC over long runs, which is several times as fast as over
// the small pieces entries are read in.
static void CheckConsumed(ArchiveReader* reader) {
    if (reader->enveloped && !reader->verified)
        reader->crc = Crc32cUpdate(reader->crc, reader->data + reader->checked,
                                   reader->position - reader->checked);
    reader->checked = reader->position;
}

uint32_t ReaderChecksum(ArchiveReader* reader) {
    CheckConsumed(reader);
    return Crc32cFinish(reader->crc);
}

static bool Damage(ArchiveReader* reader, Reason why) {
    if (!reader->damage) reader->damage = why;
    reader->ended = true;
    return false;
}

// A read from the source, of which nothing counts when a file read again
// has changed since it was first opened.
static size_t ReadSource(ArchiveReader* reader, unsigned char* to, size_t count) {
    size_t n = ReadSome(reader->handle, to, count);
    if (reader->guarded && !SourceUnchanged(reader->handle)) {
        Damage(reader, REASON_SOURCE_CHANGED);
        return 0;
    }
    reader->source_read += n;
    return n;
}

// ---- the compressed archive's container -----------------------------------

// An extractor for stored archives only decodes nothing: it carries none of
// the container's code, and calls a compressed archive damaged.
#define DECODES (TINYSFX_WITH_ZSTD || TINYSFX_WITH_LZMA)

#if DECODES
static Container Packed;

// The container's raw bytes: first what the scan read past the compressed
// signature, then from the source. Into `to`, inside the buffer and never
// ahead of what it has not taken yet.
static size_t RawRead(void* stream, unsigned char* to, size_t count) {
    ArchiveReader* reader = static_cast<ArchiveReader*>(stream);
    if (reader->raw_position == reader->raw_end)
        return reader->ended ? 0 : ReadSource(reader, to, count);
    size_t n = reader->raw_end - reader->raw_position;
    if (n > count) n = count;
    const unsigned char* from = InputBuffer + reader->raw_position;
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    reader->raw_position += n;
    return n;
}

// The decoder's window: one mapping as large as the data asks for, kept
// for a later frame that asks for no more, else replaced (no history
// crosses frames). A program block that says how large a window its data
// asks for has it taken before anything is written; a frame that asks for
// more is damage.
static void* WindowMemory;
static size_t WindowSize;

static unsigned char* TakeWindow(void*, size_t need) {
    if (PlannedNeed != 0 && need > PlannedNeed) {
        WindowBeyondPlan = true;
        return nullptr;
    }
    if (need <= WindowSize) return static_cast<unsigned char*>(WindowMemory);
    ReleaseMemory(WindowMemory, WindowSize);
    WindowMemory = TakeMemory(need);
    WindowSize = WindowMemory ? need : 0;
    return static_cast<unsigned char*>(WindowMemory);
}

bool ReaderTakePlannedWindow(ArchiveReader* reader) {
    const uint64_t planned = ArchiveProgram.window;
    if (!reader->compressed || planned == 0) return true;
    // More than this system holds, no frame may ask for: nor is it planned.
    if (planned > (uint64_t{1} << WINDOW_LOG)) return Damage(reader, REASON_WINDOW_BEYOND_PLAN);
    const size_t need = ContainerWindowNeed(static_cast<ContainerCodec>(reader->codec),
                                            static_cast<size_t>(planned));
    if (!TakeWindow(nullptr, need)) return Damage(reader, REASON_NO_MEMORY);
    PlannedNeed = need;
    return true;
}

// Why the container stopped, as the reader says it.
static Reason DecoderDamage() {
    return WindowBeyondPlan ? REASON_WINDOW_BEYOND_PLAN : Packed.damage;
}

// ---- decoding beside the writer ---------------------------------------------
//
// Where the machine has more than one processor, a compressed archive is
// decoded on a thread of its own while the run's thread checks and writes
// what came before it. The decoder copies what it makes into a ring of
// slots, the run's thread takes them in turn: each slot says how many bytes
// it holds (none: the decoder has ended) and where in the container the
// decoder had got, which is where damage found in those bytes lies, as
// without the thread. The decoder reads the source through a reader of its
// own (its reads, their count and their damage), which the run's thread
// takes over once it has taken the last slot.
static const unsigned SLOTS = 8;
static const size_t SLOT_BYTES = 1 << 18;
static unsigned char SlotData[SLOTS][SLOT_BYTES];
struct Slot {
    size_t size;
    uint64_t position;
};
static Slot Slots[SLOTS];
static ThreadCount Filled, Free;
static unsigned Produced, Consumed;  // the next slot each side fills or takes
static bool Threaded;                // this pass decodes on its own thread
static bool Holding;                 // the reader's data is slot Consumed
static bool DecoderDone;             // the last slot has been taken
static bool StopDecoding;            // the run's thread needs the decoder no more
static bool DecodedWhole;            // the container ended whole
static uint64_t TakenAt;             // the position of the slot taken last
static ArchiveReader Decoding;       // the decoder's own reader of the source

static void DecodeBeside(void*) {
    for (;;) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        const bool more = !Decoding.ended && ContainerNext(&Packed, &data, &size);
        const uint64_t position = ContainerPosition(&Packed);
        if (!more) {
            if (DecoderDamage()) Damage(&Decoding, DecoderDamage());
            DecodedWhole = !Packed.damage && Packed.chunks_ended;
        }
        do {
            LowerCount(&Free);
            const bool stop = __atomic_load_n(&StopDecoding, __ATOMIC_ACQUIRE);
            const size_t n = stop ? 0 : size < SLOT_BYTES ? size : SLOT_BYTES;
            for (size_t i = 0; i < n; ++i) SlotData[Produced][i] = data[i];
            Slots[Produced] = Slot{n, position};
            Produced = (Produced + 1) % SLOTS;
            RaiseCount(&Filled);
            if (n == 0) return;
            data += n;
            size -= n;
        } while (size != 0);
    }
}

// Gives back the slot the reader holds.
static void LetSlotGo() {
    if (!Holding) return;
    Holding = false;
    Consumed = (Consumed + 1) % SLOTS;
    RaiseCount(&Free);
}

// The next slot, or false once the decoder has ended: then what its
// reader found is the run's.
static bool TakeSlot(ArchiveReader* reader) {
    LetSlotGo();
    if (DecoderDone) return false;
    FlushText();
    LowerCount(&Filled);
    const Slot& slot = Slots[Consumed];
    TakenAt = slot.position;
    if (slot.size == 0) {
        DecoderDone = true;
        AwaitThread();
        Consumed = (Consumed + 1) % SLOTS;
        reader->source_read = Decoding.source_read;
        if (Decoding.damage) Damage(reader, Decoding.damage);
        return false;
    }
    Holding = true;
    reader->data = SlotData[Consumed];
    reader->position = reader->checked = 0;
    reader->end = slot.size;
    return true;
}

// Stops a decoder that still runs, and waits for its end: the container is
// the run's thread's again.
static void StopDecoder() {
    if (!Threaded || DecoderDone) return;
    __atomic_store_n(&StopDecoding, true, __ATOMIC_RELEASE);
    ArchiveReader scratch = ArchiveReader();
    while (TakeSlot(&scratch)) {
    }
}

static void StartContainer(ArchiveReader* reader) {
    StopDecoder();
    Threaded = Holding = DecoderDone = StopDecoding = false;
    ContainerInit(&Packed, static_cast<ContainerCodec>(reader->codec), WINDOW_LOG, RawRead, reader,
                  TakeWindow, nullptr, InputBuffer, INPUT_BUFFER_SIZE);
}

// The next decoded bytes; false when the archive's bytes have ended (with
// `damage` set when they ended wrongly). The first call of a pass starts
// the decoder's thread, where there is a processor for it.
static bool Decode(ArchiveReader* reader) {
    if (!Threaded && !reader->ended && Packed.decoded == 0 && ProcessorCount() > 1) {
        Decoding = *reader;
        Packed.stream = &Decoding;
        Produced = Consumed = 0;
        SetCount(&Filled, 0);
        SetCount(&Free, SLOTS);
        Threaded = StartThread(DecodeBeside, nullptr);
        if (!Threaded) Packed.stream = reader;
    }
    if (Threaded) return TakeSlot(reader);
    const unsigned char* data;
    size_t size;
    if (!reader->ended && ContainerNext(&Packed, &data, &size)) {
        reader->data = data;
        reader->position = reader->checked = 0;
        reader->end = size;
        return true;
    }
    if (DecoderDamage()) Damage(reader, DecoderDamage());
    reader->ended = true;
    return false;
}

bool ReaderCheckContainer(ArchiveReader* reader) {
    if (ContainerCheckWhole(&Packed)) return true;
    return Damage(reader, Packed.damage ? Packed.damage : REASON_CUT);
}

#else
static void StartContainer(ArchiveReader* reader) { Damage(reader, REASON_CANNOT_DECODE); }
bool ReaderTakePlannedWindow(ArchiveReader*) { return true; }
static bool Decode(ArchiveReader*) { return false; }
bool ReaderCheckContainer(ArchiveReader* reader) { return Damage(reader, REASON_CANNOT_DECODE); }
#endif

bool ReaderRewind(ArchiveReader* reader, bool verified) {
#if DECODES
    StopDecoder();
#endif
    if (!RewindSource(reader->handle, reader->archive_offset)) return false;
    ArchiveReader again = *reader;
    ReaderInit(reader, reader->handle);
    reader->guarded = again.guarded;
    reader->verified = verified;
    reader->enveloped = again.enveloped;
    reader->compressed = again.compressed;
    reader->codec = again.codec;
    reader->source_read = reader->archive_offset = again.archive_offset;
    if (reader->compressed) StartContainer(reader);
    return true;
}

bool ReaderFinish(ArchiveReader* reader) {
    if (!reader->compressed) return true;
#if DECODES
    if (Threaded) {
        // Nothing more may come but the decoder's end.
        if (reader->position < reader->end || TakeSlot(reader))
            return Damage(reader, REASON_GOES_ON);
        if (!reader->damage && !DecodedWhole) Damage(reader, REASON_GOES_ON);
        return reader->damage == REASON_NONE;
    }
    if (reader->position < reader->end || !ContainerFinish(&Packed))
        return Damage(reader, Packed.damage ? Packed.damage : REASON_GOES_ON);
#endif
    return reader->damage == REASON_NONE;
}

// ---- reading ----------------------------------------------------------------

// Refills an exhausted buffer; false when the stream has ended.
static bool Refill(ArchiveReader* reader) {
    if (reader->position < reader->end) return true;
    if (reader->ended) return false;
    if (reader->waiting) reader->waiting();
    CheckConsumed(reader);
    // What text gathered goes out before the run may wait for input.
    FlushText();
    if (reader->compressed) return Decode(reader);
    reader->position = reader->checked = 0;
    reader->end = ReadSource(reader, InputBuffer, INPUT_BUFFER_SIZE);
    if (reader->end == 0) reader->ended = true;
    return reader->end != 0;
}

ProgramInfo ArchiveProgram;
// A program block's content as it is read.
static unsigned char ProgramContent[PROGRAM_CONTENT_MAX];

ArchiveStart FindArchiveStart(ArchiveReader* reader) {
    static ArchiveScan Scan;
    ScanInit(&Scan, ProgramContent);
    while (Refill(reader)) {
        size_t used;
        const ScanStep step =
            ScanBytes(&Scan, InputBuffer + reader->position, reader->end - reader->position, &used);
        reader->position += used;
        if (step == SCAN_MORE) continue;
        reader->archive_offset = reader->source_read - (reader->end - reader->position);
        if (step == SCAN_DAMAGED) return Damage(reader, Scan.why), ARCHIVE_START_DAMAGED;
        ArchiveProgram = Scan.program;
        reader->enveloped = Scan.enveloped;
        reader->checked = reader->position;
        if (Scan.found_flags & PREAMBLE_FLAG_COMPRESSED) {
            reader->compressed = true;
            reader->codec = (Scan.found_flags & PREAMBLE_FLAG_LZMA) ? CODEC_LZMA : CODEC_ZSTD;
            reader->raw_position = reader->position;
            reader->raw_end = reader->end;
            reader->position = reader->end = reader->checked = 0;
            StartContainer(reader);
        }
        return ARCHIVE_FOUND;
    }
    // A start with no archive after it is one cut short.
    if (!ScanEndedInEnvelope(&Scan)) return NO_ARCHIVE;
    Damage(reader, REASON_CUT);
    return ARCHIVE_START_DAMAGED;
}

uint64_t ReaderPosition(const ArchiveReader* reader) {
#if DECODES
    if (reader->compressed && Threaded) return reader->archive_offset + TakenAt;
    if (reader->compressed) return reader->archive_offset + ContainerPosition(&Packed);
#endif
    return reader->archive_offset + reader->consumed;
}

size_t ReadExact(ArchiveReader* reader, void* buffer, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t obtained = 0;
    while (obtained < count && Refill(reader)) {
        while (obtained < count && reader->position < reader->end)
            out[obtained++] = reader->data[reader->position++];
    }
    reader->consumed += obtained;
    return obtained;
}

int64_t ReaderMoveTo(ArchiveReader* reader, FileHandle output, uint64_t count) {
    // What the system moves, the checksum would not see: only data of an
    // archive without one, or of one the check before writing found whole
    // (in a file that must stay as it was, SourceUnchanged says).
    if (reader->position < reader->end || reader->ended ||
        (reader->enveloped && !reader->verified) || reader->compressed)
        return -1;
    int64_t moved = MoveFileData(reader->handle, output, count, &reader->move_method);
    if (moved > 0 && reader->guarded && !SourceUnchanged(reader->handle)) {
        Damage(reader, REASON_SOURCE_CHANGED);
        moved = 0;
    }
    if (moved == 0) reader->ended = true;
    if (moved > 0) reader->consumed += static_cast<uint64_t>(moved);
    return moved;
}

size_t ReaderPeek(ArchiveReader* reader, const unsigned char** data) {
    if (!Refill(reader)) return 0;
    *data = reader->data + reader->position;
    return reader->end - reader->position;
}

void ReaderConsume(ArchiveReader* reader, size_t count) {
    reader->position += count;
    reader->consumed += count;
}
