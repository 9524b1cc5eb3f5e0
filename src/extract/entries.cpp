#include "extract/entries.h"

#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/records.h"
#include "archive/walk.h"
#include "extract/entry_lines.h"
#include "extract/made.h"
#include "extract/paths.h"
#include "text/decimal.h"
#include "text/display.h"
#include "text/table.h"

using namespace entries;

// The current entry's name: every name_length fits, with a terminator.
char EntryName[MAX_NAME_LENGTH + 1];
namespace entries {
size_t EntryNameLength;
ExtractMode Mode;
uint64_t SeenFiles, DataDone;
}  // namespace entries

CopyResult CopyFileData(ArchiveReader* reader, FileHandle output, uint64_t size) {
    CopyResult result = {false, output != NO_HANDLE};
    uint64_t remaining = size;
    while (remaining != 0) {
        // Large data the buffer does not hold yet moves inside the system,
        // in pieces a line of progress can follow.
        if (result.written && remaining >= COPY_CHUNK_SIZE) {
            int64_t moved = ReaderMoveTo(reader, output, remaining < 1 << 24 ? remaining : 1 << 24);
            if (moved > 0) {
                remaining -= static_cast<uint64_t>(moved);
                DataDone += static_cast<uint64_t>(moved);
                if (reader->waiting) reader->waiting();
                continue;
            }
            if (moved == 0) {
                result.stream_ended = true;
                return result;
            }
        }
        const unsigned char* data;
        size_t piece = ReaderPeek(reader, &data);
        if (piece == 0) {
            result.stream_ended = true;
            return result;
        }
        if (piece > COPY_CHUNK_SIZE) piece = COPY_CHUNK_SIZE;
        if (piece > remaining) piece = static_cast<size_t>(remaining);
        if (result.written && !WriteAll(output, data, piece)) result.written = false;
        ReaderConsume(reader, piece);
        remaining -= piece;
        DataDone += piece;
    }
    return result;
}

RunReport Report;
// Zero at start (no data in the stub): the driver sets `held` to NO_HANDLE.
SetupFile Setup;

namespace entries {

// The slot of the attribute record of `kind` for the `length` bytes of a
// name, by two hashes of them (FNV-1a, two ways); noted with `note`.
// A noted record's second word: its permission bits (the low 9), its
// nanoseconds (from bit 16), and whether they were applied as its file was
// closed (the top bit).
const uint64_t STAMPED = uint64_t{1} << 63;

TableSlot* RecordSlot(const char* name, size_t length, unsigned kind, bool note) {
    uint64_t a = 0xCBF29CE484222325ull, b = kind;
    for (size_t i = 0; i < length; ++i) {
        a = (a ^ static_cast<unsigned char>(name[i])) * 0x100000001B3ull;
        b = (b ^ static_cast<unsigned char>(name[i])) * 0x9E3779B97F4A7C15ull;
    }
    return note ? NoteSlot(a, b | 1) : FindSlot(a, b | 1);
}

}  // namespace entries

// Keeps `name` (cut to fit) in `out`, which has `room` bytes.
static void KeepName(char* out, size_t room, const char* name) {
    size_t i = 0;
    for (; name[i] && i + 1 < room; ++i) out[i] = name[i];
    out[i] = 0;
}

// Counts a failed entry (its name in EntryName), keeping the first one's
// name and why: `why`, or the system's error of the moment.
static void NoteFailure(Reason why) {
    if (Report.failed++ != 0) return;
    KeepName(Report.first_name, sizeof Report.first_name, EntryName);
    Report.first_why = why;
    Report.first_error = why ? 0 : LastSystemError();
}

// The same for an attribute record that could not be applied. One whose
// entry failed is counted with the entry already; what this run did not
// make (the entry failed, or it was never one) is never changed.
static void NoteUnset(Reason why) {
    if (Report.unset++ != 0) return;
    KeepName(Report.unset_name, sizeof Report.unset_name, EntryName);
    Report.unset_why = why;
    Report.unset_error = why ? 0 : LastSystemError();
}

// Notes what an entry (named in EntryName) made; where that cannot be kept,
// its attributes cannot be applied, nor can it be taken back, and the entry
// counts as failed.
static bool Made(const FileIdentity& identity, RecordKind kind) {
    if (NoteMade(identity) &&
        (!Mode.undoable || LogMade(kind, EntryName, EntryNameLength, identity)))
        return true;
    NoteFailure(REASON_NOT_NOTED);
    return false;
}

static size_t UndoBase;

static void UndoOne(RecordKind kind, const char* name, const FileIdentity& identity) {
    if (DecodeEntryName(name, PathBuffer + UndoBase, NAME_AREA_UNITS))
        RemoveMadeEntry(PathBuffer + UndoBase, kind, identity);
}

void UndoExtraction(size_t base_length) {
    UndoBase = base_length;
    UndoMade(UndoOne);
}

// The setup command's file is let go: another entry or a link took its
// place.
static void LetSetupGo(Reason why) {
    if (Setup.held != NO_HANDLE) CloseFile(Setup.held);
    Setup.held = NO_HANDLE;
    Setup.why = why;
}

// The archive is damaged: `why`, unless its reader said first why its
// stream ended.
ExtractStatus NoteDamage(const ArchiveReader* reader, Reason why) {
    Report.damage = reader->damage ? reader->damage : why;
    // Cut short: what a download stopped too early leaves; not data that
    // is there but wrong (such as compressed data, whole, that holds less
    // than it should), which is damage where it was found.
    Report.cut =
        reader->damage ? reader->damage == REASON_CUT : why == REASON_CUT && !reader->compressed;
    Report.damage_at = Report.cut ? reader->source_read : ReaderPosition(reader);
    return IsDamage(Report.damage) ? STATUS_DAMAGED : STATUS_INCOMPLETE;
}

// How a name may be used: as a path, or why not.
enum NameUse { NAME_USABLE, NAME_UNSAFE, NAME_TOO_LONG_HERE };

// Takes the name in EntryName (`length` bytes, terminated), and puts it in
// the system's form in `name_area` when it is safe.
static NameUse TakeName(size_t length, PathChar* name_area) {
    EntryNameLength = length;
    if (!IsSafeEntryName(EntryName, ENTRY_NAME_STYLE)) return NAME_UNSAFE;
    return DecodeEntryName(EntryName, name_area, NAME_AREA_UNITS) ? NAME_USABLE
                                                                  : NAME_TOO_LONG_HERE;
}

static Reason WhyUnusable(NameUse use) {
    return use == NAME_UNSAFE ? REASON_NAME_UNSAFE : REASON_NAME_TOO_LONG;
}

// A known record's payload: the longest there is, and a terminator behind
// a link's target, which ends it.
static unsigned char RecordBuffer[MAX_KNOWN_PAYLOAD + 1];

// Applies a decoded 'A' or 'L' record. Returns STATUS_OK when it was
// applied, STATUS_INCOMPLETE when it could not be.
static ExtractStatus ApplyRecord(unsigned char type, const DecodedRecord& record,
                                 PathChar* name_area) {
    // The record's name is in the record buffer: it takes the place of an
    // entry's name.
    for (size_t i = 0; i < record.name_length; ++i)
        EntryName[i] = static_cast<char>(record.name[i]);
    EntryName[record.name_length] = 0;
    const NameUse use = TakeName(record.name_length, name_area);
    if (!Mode.write) {
        if (type == RECORD_LINK) {
            ++Report.links;
            WriteEntryLine(static_cast<char>(RECORD_LINK), 0, &record);
        } else if (Mode.table) {
            // For a table, by the name as stored; when there is no memory
            // for it, it shows as not known.
            TableSlot* slot = RecordSlot(EntryName, EntryNameLength, record.kind, true);
            if (slot) {
                slot->value[0] = static_cast<uint64_t>(record.seconds);
                slot->value[1] = record.permissions | uint64_t{record.nanoseconds} << 16;
            }
        }
        return STATUS_OK;
    }
    if (type == RECORD_ATTRIBUTES) {
        // A refused entry has made the status already, and so has a link
        // where the system makes none.
        if (use != NAME_USABLE || (record.kind == KIND_LINK && !SYSTEM_MAKES_LINKS))
            return STATUS_OK;
        // Only what stands below the destination, never the destination.
        if (IsDestinationName(EntryName)) {
            NoteUnset(REASON_RECORD_NAMES_DESTINATION);
            return STATUS_INCOMPLETE;
        }
        // What was applied as the file was closed is not applied again.
        if (Mode.known_records && record.kind == KIND_FILE) {
            const TableSlot* slot = RecordSlot(EntryName, EntryNameLength, KIND_FILE, false);
            if (slot && (slot->value[1] & STAMPED)) return STATUS_OK;
        }
        if (ApplyAttributes(name_area, record.kind, record.permissions, record.seconds,
                            record.nanoseconds, WasMade))
            return STATUS_OK;
        // A folder that stood there before keeps its own attributes (it may
        // be the receiver's): a second install is no failure.
        if (record.kind == KIND_DIRECTORY && LastSystemError() == ERROR_NOT_MADE) return STATUS_OK;
        NoteUnset(REASON_NONE);
        return STATUS_INCOMPLETE;
    }
    // A link: its target is terminated behind it.
    const char* target = reinterpret_cast<const char*>(record.target);
    const bool safe =
        use == NAME_USABLE && SYSTEM_MAKES_LINKS && IsSafeLinkTarget(EntryName, target);
    if (safe && Setup.name && IsSamePlace(EntryName, Setup.name))
        LetSetupGo(REASON_SETUP_REPLACED_BY_LINK);
    FileIdentity made;
    const bool done = safe && MakeSymbolicLink(target, name_area, &made) && Made(made, KIND_LINK);
    if (done) ++Report.links;
    if (!done)
        NoteFailure(use != NAME_USABLE    ? WhyUnusable(use)
                    : !SYSTEM_MAKES_LINKS ? REASON_NO_LINKS
                    : !safe               ? REASON_LINK_OUTSIDE
                                          : REASON_NONE);
    WriteEntryLine(static_cast<char>(RECORD_LINK), 0, &record);
    return done ? STATUS_OK : STATUS_INCOMPLETE;
}

static size_t ReadFromArchive(void* reader, void* out, size_t count) {
    return ReadExact(static_cast<ArchiveReader*>(reader), out, count);
}

static bool SkipInArchive(void* reader, uint32_t count) {
    return !CopyFileData(static_cast<ArchiveReader*>(reader), NO_HANDLE, count).stream_ended;
}

static uint32_t ArchiveChecksum(void* reader) {
    return ReaderChecksum(static_cast<ArchiveReader*>(reader));
}

// What one run of the walk works on: the reader, the destination's name
// area, and its status so far.
struct Extraction {
    ArchiveReader* reader;
    PathChar* name_area;
    ExtractStatus status;
};

static void OnRecord(void* context, unsigned char type, const DecodedRecord& record) {
    Extraction* x = static_cast<Extraction*>(context);
    if (ApplyRecord(type, record, x->name_area) != STATUS_OK) x->status = STATUS_INCOMPLETE;
}

// An entry, its name in EntryName: made (or only read) and listed. A
// refused name is still consumed whole, data included, so the next entry is
// read from the right place. Where nothing is made, the data is only read
// (and checked). False when the stream ended inside its data.
static bool OnEntry(void* context, const WalkedEntry& entry) {
    Extraction* x = static_cast<Extraction*>(context);
    ArchiveReader* reader = x->reader;
    const NameUse use = TakeName(entry.name_length, x->name_area);
    const bool usable = use == NAME_USABLE;
    bool done = true;
    const bool make = usable && Mode.write;
    if (entry.type == ENTRY_DIRECTORY) {
        FileIdentity made;
        done = usable;
        if (make && !MakeEntryDirectory(x->name_area, reader->enveloped, &made)) {
            NoteFailure(REASON_NONE);
            done = false;
        } else if (make && made.index != 0 && !Made(made, KIND_DIRECTORY)) {
            done = false;
        }
        if (done) ++Report.directories;
    } else {
        ++SeenFiles;
        // The setup command's file is made private, and held once
        // written; an archive that carries modes keeps every file private
        // until they are applied.
        const bool setup = make && Setup.name && IsSamePlace(EntryName, Setup.name);
        if (setup) LetSetupGo(REASON_NONE);
        if (make) NoteProgress(DataDone, EntryName);
        FileHandle output =
            make ? CreateOutputFile(x->name_area, reader->enveloped, setup) : NO_HANDLE;
        // Its record, where the check before writing noted it: applied as
        // the file is closed, through its own handle. Its identity is then
        // needed only where it may have to be taken back, or started.
        TableSlot* known = output != NO_HANDLE && Mode.known_records
                               ? RecordSlot(EntryName, EntryNameLength, KIND_FILE, false)
                               : nullptr;
        const bool identify = !known || setup || Mode.undoable;
        FileIdentity made = {};
        if (make && output == NO_HANDLE) NoteFailure(REASON_NONE);
        if (output != NO_HANDLE && identify) IdentifyHandle(output, &made);
        CopyResult copy = CopyFileData(reader, output, entry.size);
        done = copy.written || (!Mode.write && usable);
        if (output != NO_HANDLE) {
            // A file whose write or close failed goes; what was written of
            // one cut short by the end of the stream stays, and is named
            // (below).
            FileStamp stamp = {};
            if (known)
                stamp = {static_cast<uint32_t>(known->value[1] & 0777),
                         static_cast<int64_t>(known->value[0]),
                         static_cast<uint32_t>(known->value[1] >> 16 & 0x3FFFFFFF)};
            bool stamped;
            if (!CloseOutputFile(output, done, known ? &stamp : nullptr, &stamped)) done = false;
            if (!done) NoteFailure(REASON_NONE);
            if (done && known && !stamped) {
                NoteUnset(REASON_NONE);
                x->status = STATUS_INCOMPLETE;
            }
            if (stamped) known->value[1] |= STAMPED;
            if (done && identify && !Made(made, KIND_FILE)) done = false;
            if (done && setup) {
                Setup.held = HoldMadeFile(x->name_area, made);
                if (Setup.held == NO_HANDLE) Setup.why = REASON_SETUP_NOT_HELD;
            }
        }
        // What was written of a file cut short stays, and is named; it
        // gets no line.
        if (copy.stream_ended) {
            if (output != NO_HANDLE) KeepName(Report.cut_file, sizeof Report.cut_file, EntryName);
            return false;
        }
        if (done) {
            ++Report.files;
            Report.bytes += entry.size;
            Report.blocks = AddSaturating(Report.blocks, RoundUpToBlocks(entry.size));
        }
    }
    if (!done) {
        if (!usable) NoteFailure(WhyUnusable(use));
        x->status = STATUS_INCOMPLETE;
    }
    WriteEntryLine(static_cast<char>(entry.type), entry.size);
    return true;
}

ExtractStatus ExtractEntries(ArchiveReader* reader, size_t base_length, const ExtractMode& mode) {
    Mode = mode;
    Report = RunReport();
    SeenFiles = DataDone = 0;
    StartProgress();
    reader->waiting = mode.write && mode.terminal ? ShowProgress : nullptr;
    Extraction x = {reader, PathBuffer + base_length, STATUS_OK};
    // A checksum the check before writing matched is not taken again.
    const EntryWalk walk = {ReadFromArchive,
                            reader,
                            SkipInArchive,
                            reader->verified ? nullptr : ArchiveChecksum,
                            OnEntry,
                            OnRecord,
                            &x,
                            EntryName,
                            RecordBuffer,
                            reader->enveloped,
                            &ArchiveProgram};
    const WalkVerdict verdict = WalkEntries(walk);
    // Why the reader stopped comes first: what ended its stream.
    if (reader->damage || verdict.reason) return NoteDamage(reader, verdict.reason);
    return x.status;
}
