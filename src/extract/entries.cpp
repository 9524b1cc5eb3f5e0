#include "extract/entries.h"

#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/records.h"
#include "extract/decimal.h"
#include "extract/made.h"
#include "extract/paths.h"

// The current entry's name: every name_length fits, with a terminator.
char EntryName[MAX_NAME_LENGTH + 1];
static size_t EntryNameLength;

// What this run does: makes what it reads or not, lists it or not, shows
// names for a person at a terminal or exactly as stored.
static ExtractMode Mode;

// What the archive holds, as read: every entry and link, made or not,
// which must be what its program block says; and the bytes of file data
// gone through.
static uint64_t SeenFiles, SeenDirectories, SeenLinks, SeenBytes, DataDone;

// ---- the line of progress ----------------------------------------------------

// A person watching an extraction sees one line below the listing lines:
// how far it has come (per cent of the bytes where the program block says
// how many, files, bytes). It is drawn when the reader next waits after
// PROGRESS_STEP more bytes, from the first such step on (an archive that
// small is done before anyone reads it), or after listing lines took its
// place: each is written after clearing it, and it goes below them again.
static const uint64_t PROGRESS_STEP = 1 << 16;
static bool ProgressShown;
static uint64_t ProgressAt;  // the bytes done when it was last drawn, or 0
static const size_t PROGRESS_ROOM = 64;

static void ShowProgress() {
    NoteProgress(DataDone, EntryName);
    if ((ProgressShown || ProgressAt == 0) && DataDone - ProgressAt < PROGRESS_STEP) return;
    ProgressAt = DataDone;
    const ProgramInfo& program = ArchiveProgram;
    char text[PROGRESS_ROOM];
    size_t n = 0;
    auto put = [&](const char* part) {
        while (*part) text[n++] = *part++;
    };
    char number[DECIMAL_ROOM + 1];
    number[DECIMAL_ROOM] = 0;
    auto put_number = [&](uint64_t value) { put(FormatDecimal(value, number + DECIMAL_ROOM)); };
    put("\r");
    // In MiB from 10 MiB on, in KiB below.
    const uint64_t most = program.has_counts ? program.data_bytes : DataDone;
    const unsigned shift = most >> 20 >= 10 ? 20 : 10;
    if (program.has_counts) {
        // Both brought below 2^25, so that no 64-bit division is needed.
        uint64_t done = DataDone, total = program.data_bytes;
        while (total >> 24) total >>= 1, done >>= 1;
        put_number(total ? static_cast<uint32_t>(done) * 100 / static_cast<uint32_t>(total) : 100);
        put("% ");
    }
    put_number(SeenFiles);
    if (program.has_counts) put(" of "), put_number(program.files);
    put(" files, ");
    put_number(DataDone >> shift);
    if (program.has_counts) put(" of "), put_number(program.data_bytes >> shift);
    put(shift == 20 ? " MiB" : " KiB");
    WriteText(STANDARD_ERROR, text, n);
    ProgressShown = true;
}

// Clears the line of progress (and the line end it does not have, with
// `keep`, which leaves it).
void EndProgress(bool keep) {
    if (!ProgressShown) return;
    ProgressShown = false;
    char text[PROGRESS_ROOM + 2];
    size_t n = 0;
    text[n++] = keep ? '\n' : '\r';
    while (!keep && n <= PROGRESS_ROOM) text[n++] = ' ';
    if (!keep) text[n++] = '\r';
    WriteText(STANDARD_ERROR, text, n);
}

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

static const char UNSAFE_NAME[] ELEMENT_ALIGNED = "its name is refused as unsafe";
static const char NAME_TOO_LONG[] ELEMENT_ALIGNED = "its name is too long for this system";

// A line of a listing: "T:<name>:size" and a line end, the size as a signed
// decimal, the name as it is shown; or of a table, a name escaped.
static char Line[4 * MAX_NAME_LENGTH + 64];

// The slot of the attribute record of `kind` for the `length` bytes of a
// name, by two hashes of them (FNV-1a, two ways); noted with `note`.
static TableSlot* RecordSlot(const char* name, size_t length, unsigned kind, bool note) {
    uint64_t a = 0xCBF29CE484222325ull, b = kind;
    for (size_t i = 0; i < length; ++i) {
        a = (a ^ static_cast<unsigned char>(name[i])) * 0x100000001B3ull;
        b = (b ^ static_cast<unsigned char>(name[i])) * 0x9E3779B97F4A7C15ull;
    }
    return note ? NoteSlot(a, b | 1) : FindSlot(a, b | 1);
}

// Writes two digits of `value` (below 100) at `out`.
static void PutTwo(char* out, uint32_t value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// `seconds` since 1970 as "YYYY-MM-DD HH:MM" in UTC at `out`, its digits
// '?' for a time before the year 0 or after 9999; unknown without `known`.
static void PutTime(char* out, int64_t seconds, bool known) {
    for (size_t i = 0; i < 16; ++i)
        out[i] = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 ? ':' : '?';
    // Days from 0000-03-01, in 32-bit steps (a 64-bit division would bring
    // the compiler's helper into the 32-bit Windows stub).
    const uint64_t BEFORE_1970 = 719468ull * 86400;
    uint64_t t = static_cast<uint64_t>(seconds) + BEFORE_1970;
    if (!known || t >= 146097ull * 25 * 86400) return;
    const uint32_t in_day = DivideBy(&t, 400);
    const uint32_t minutes = (DivideBy(&t, 216) * 400 + in_day) / 60;
    // The civil date of a day count, by the 400-year cycle of 146097 days.
    const uint32_t days = static_cast<uint32_t>(t);
    const uint32_t era = days / 146097, of_era = days % 146097;
    const uint32_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const uint32_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const uint32_t shifted_month = (5 * day_of_year + 2) / 153;
    const uint32_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const uint32_t year = era * 400 + year_of_era + (month <= 2);
    if (year > 9999) return;
    PutTwo(out, year / 100);
    PutTwo(out + 2, year % 100);
    PutTwo(out + 5, month);
    PutTwo(out + 8, day_of_year - (153 * shifted_month + 2) / 5 + 1);
    PutTwo(out + 11, minutes / 60);
    PutTwo(out + 14, minutes % 60);
}

// The line of a table for the entry whose name is in EntryName, like
// tar -tv's: type and mode, size, time, name, and a link's target.
static void WriteTableLine(char type, uint64_t size, const DecodedRecord* link) {
    const unsigned kind = type == ENTRY_DIRECTORY ? KIND_DIRECTORY : link ? KIND_LINK : KIND_FILE;
    const TableSlot* slot = RecordSlot(EntryName, EntryNameLength, kind, false);
    char* end = Line;
    *end++ = type == ENTRY_DIRECTORY ? 'd' : link ? 'l' : '-';
    for (unsigned bit = 9; bit-- > 0;)
        *end++ = link || (slot && (slot->value[1] >> bit & 1)) ? "xwr"[bit % 3] : slot ? '-' : '?';
    char number[DECIMAL_ROOM];
    const char* digits = FormatDecimal(size, number + DECIMAL_ROOM);
    *end++ = ' ';
    for (const char* p = number + DECIMAL_ROOM - 10; p < digits; ++p) *end++ = ' ';
    while (digits < number + DECIMAL_ROOM) *end++ = *digits++;
    *end++ = ' ';
    PutTime(end, slot ? static_cast<int64_t>(slot->value[0]) : 0, slot != nullptr);
    end += 16;
    *end++ = ' ';
    end += EscapeName(EntryName, EntryNameLength, end);
    if (link) {
        for (const char* p = " -> "; *p;) *end++ = *p++;
        WriteText(STANDARD_OUTPUT, Line, static_cast<size_t>(end - Line));
        end = Line +
              EscapeName(reinterpret_cast<const char*>(link->target), link->target_length, Line);
    }
    *end++ = '\n';
    WriteText(STANDARD_OUTPUT, Line, static_cast<size_t>(end - Line));
}

// The line of the entry whose name is in EntryName (which a terminal's
// form of it may replace).
static void WriteLine(char type, uint64_t size, const DecodedRecord* link = nullptr) {
    if (!Mode.list) return;
    EndProgress(false);
    if (Mode.table) return WriteTableLine(type, size, link);
    char* name = EntryName;
    const size_t shown = Mode.terminal ? ShowTextForTerminal(name) : ShowNameForListing(name);
    Line[0] = type;
    Line[1] = ':';
    Line[2] = '<';
    for (size_t i = 0; i < shown; ++i) Line[3 + i] = name[i];
    char* end = Line + 3 + shown;
    *end++ = '>';
    *end++ = ':';
    char number[DECIMAL_ROOM];
    for (const char* p = FormatDecimal(size, number + DECIMAL_ROOM, true);
         p < number + DECIMAL_ROOM;)
        *end++ = *p++;
    *end++ = '\n';
    WriteText(STANDARD_ERROR, Line, static_cast<size_t>(end - Line));
}

// Keeps `name` (cut to fit) in `out`, which has `room` bytes.
static void KeepName(char* out, size_t room, const char* name) {
    size_t i = 0;
    for (; name[i] && i + 1 < room; ++i) out[i] = name[i];
    out[i] = 0;
}

// Counts a failed entry (its name in EntryName), keeping the first one's
// name and why: `why`, or the system's error of the moment.
static void NoteFailure(const char* why) {
    if (Report.failed++ != 0) return;
    KeepName(Report.first_name, sizeof Report.first_name, EntryName);
    Report.first_why = why;
    Report.first_error = why ? 0 : LastSystemError();
}

// The same for an attribute record that could not be applied. One whose
// entry failed is counted with the entry already; what this run did not
// make (the entry failed, or it was never one) is never changed.
static void NoteUnset(const char* why) {
    if (Report.unset++ != 0) return;
    KeepName(Report.unset_name, sizeof Report.unset_name, EntryName);
    Report.unset_why = why;
    Report.unset_error = why ? 0 : LastSystemError();
}

// Notes what an entry made; where that cannot be kept, its attributes
// cannot be applied, and the entry counts as failed.
static bool Made(const FileIdentity& identity) {
    if (NoteMade(identity)) return true;
    NoteFailure("there was not enough memory to note it");
    return false;
}

// The setup command's file is let go: another entry or a link took its
// place.
static void LetSetupGo(const char* why) {
    if (Setup.held != NO_HANDLE) CloseFile(Setup.held);
    Setup.held = NO_HANDLE;
    Setup.why = why;
}

// The archive is damaged: `why`, unless its reader said first why its
// stream ended.
ExtractStatus NoteDamage(const ArchiveReader* reader, const char* why) {
    Report.damage = reader->damage ? reader->damage : why;
    // Cut short: what a download stopped too early leaves; not data that
    // is there but wrong (such as compressed data, whole, that holds less
    // than it should), which is damage where it was found.
    Report.cut =
        reader->damage ? reader->damage == CUT_SHORT : why == TRAILER_CUT && !reader->compressed;
    Report.damage_at = Report.cut ? reader->source_read : ReaderPosition(reader);
    return Report.damage == CONTAINER_NO_WINDOW ? STATUS_INCOMPLETE : STATUS_DAMAGED;
}

static ExtractStatus Damaged(const ArchiveReader* reader, const char* why) {
    return NoteDamage(reader, why);
}

// How a name may be used: as a path, or why not.
enum NameUse { NAME_USABLE, NAME_UNSAFE, NAME_TOO_LONG_HERE };

// Takes the `length` bytes at `name` into EntryName, terminated, and makes
// the full path of it in PathBuffer when it is safe.
static NameUse TakeName(const unsigned char* name, size_t length, PathChar* name_area) {
    for (size_t i = 0; i < length; ++i) EntryName[i] = static_cast<char>(name[i]);
    EntryName[length] = 0;
    EntryNameLength = length;
    if (!IsSafeEntryName(EntryName, ENTRY_NAME_STYLE)) return NAME_UNSAFE;
    return DecodeEntryName(EntryName, name_area, NAME_AREA_UNITS) ? NAME_USABLE
                                                                  : NAME_TOO_LONG_HERE;
}

// Reads an entry's name of `length` bytes and takes it. False when the
// stream ended first.
static bool ReadName(ArchiveReader* reader, size_t length, PathChar* name_area, NameUse* use) {
    if (ReadExact(reader, EntryName, length) != length) return false;
    *use = TakeName(reinterpret_cast<const unsigned char*>(EntryName), length, name_area);
    return true;
}

static const char* WhyUnusable(NameUse use) {
    return use == NAME_UNSAFE ? UNSAFE_NAME : NAME_TOO_LONG;
}

// Passes over `count` bytes of the stream; false when it ended first.
static bool Skip(ArchiveReader* reader, uint64_t count) {
    return !CopyFileData(reader, NO_HANDLE, count).stream_ended;
}

// A known record's payload: the longest there is, and a terminator behind
// a link's target, which ends it.
static unsigned char RecordBuffer[MAX_KNOWN_PAYLOAD + 1];

// Applies a decoded 'A' or 'L' record. Returns STATUS_OK when it was
// applied, STATUS_INCOMPLETE when it could not be.
static ExtractStatus ApplyRecord(unsigned char type, const DecodedRecord& record,
                                 PathChar* name_area) {
    const NameUse use = TakeName(record.name, record.name_length, name_area);
    if (type == RECORD_LINK) ++SeenLinks;
    if (!Mode.write) {
        if (type == RECORD_LINK) {
            ++Report.links;
            WriteLine(static_cast<char>(RECORD_LINK), 0, &record);
        } else if (Mode.table) {
            // For a table, by the name as stored; when there is no memory
            // for it, it shows as not known.
            TableSlot* slot = RecordSlot(EntryName, EntryNameLength, record.kind, true);
            if (slot) {
                slot->value[0] = static_cast<uint64_t>(record.seconds);
                slot->value[1] = record.permissions;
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
            NoteUnset("an attribute record names the destination itself");
            return STATUS_INCOMPLETE;
        }
        if (ApplyAttributes(PathBuffer, record.kind, record.permissions, record.seconds,
                            record.nanoseconds, WasMade))
            return STATUS_OK;
        NoteUnset(0);
        return STATUS_INCOMPLETE;
    }
    // A link: its target ends the payload, and is terminated there.
    const char* target = reinterpret_cast<const char*>(record.target);
    RecordBuffer[record.target - RecordBuffer + record.target_length] = 0;
    const bool safe =
        use == NAME_USABLE && SYSTEM_MAKES_LINKS && IsSafeLinkTarget(EntryName, target);
    if (safe && Setup.name && IsSamePlace(EntryName, Setup.name))
        LetSetupGo("a symbolic link took its place");
    FileIdentity made;
    const bool done = safe && MakeSymbolicLink(target, PathBuffer, &made) && Made(made);
    if (done) ++Report.links;
    if (!done)
        NoteFailure(use != NAME_USABLE    ? WhyUnusable(use)
                    : !SYSTEM_MAKES_LINKS ? "this system makes no symbolic links"
                    : !safe               ? "its target leads outside"
                                          : 0);
    WriteLine(static_cast<char>(RECORD_LINK), 0, &record);
    return done ? STATUS_OK : STATUS_INCOMPLETE;
}

static size_t ReadFromArchive(void* reader, void* out, size_t count) {
    return ReadExact(static_cast<ArchiveReader*>(reader), out, count);
}

static bool SkipInArchive(void* reader, uint32_t count) {
    return Skip(static_cast<ArchiveReader*>(reader), count);
}

static uint32_t ArchiveChecksum(void* reader) {
    return ReaderChecksum(static_cast<ArchiveReader*>(reader));
}

// Where the trailer's records are applied: below the destination's name
// area, and whether one of them could not be.
struct Applying {
    PathChar* name_area;
    bool incomplete;
};

static void OnRecord(void* context, unsigned char type, const DecodedRecord& record) {
    Applying* applying = static_cast<Applying*>(context);
    if (ApplyRecord(type, record, applying->name_area) != STATUS_OK) applying->incomplete = true;
}

// The rest of an enveloped archive, from the first record's header on:
// records, the checksum and the end mark. Any entry now is damage, and so
// is a program block whose counts are not what was read.
static ExtractStatus ReadTrailer(ArchiveReader* reader, const EntryHeader& first,
                                 PathChar* name_area, ExtractStatus status) {
    Applying applying = {name_area, false};
    // A checksum the check before writing matched is not taken again.
    const TrailerWalk walk = {
        ReadFromArchive, reader,    SkipInArchive, reader->verified ? nullptr : ArchiveChecksum,
        OnRecord,        &applying, RecordBuffer};
    const char* why = WalkTrailer(walk, reinterpret_cast<const unsigned char*>(&first), 3);
    if (why) return Damaged(reader, why);
    const ProgramInfo& program = ArchiveProgram;
    if (program.has_counts &&
        (program.files != SeenFiles || program.directories != SeenDirectories ||
         program.links != SeenLinks || program.data_bytes != SeenBytes))
        return Damaged(reader, "what it holds is not what it says it holds");
    return applying.incomplete ? STATUS_INCOMPLETE : status;
}

ExtractStatus ExtractEntries(ArchiveReader* reader, size_t base_length, const ExtractMode& mode) {
    Mode = mode;
    Report = RunReport();
    SeenFiles = SeenDirectories = SeenLinks = SeenBytes = DataDone = ProgressAt = 0;
    reader->waiting = mode.write && mode.terminal ? ShowProgress : nullptr;
    ExtractStatus status = STATUS_OK;
    PathChar* name_area = PathBuffer + base_length;
    EntryHeader header;
    for (;;) {
        if (ReadExact(reader, &header, sizeof header) != sizeof header)
            return reader->enveloped || reader->damage ? Damaged(reader, TRAILER_CUT) : status;
        // Without an envelope, a type that is neither 'F' nor 'D' ends the
        // archive: that is how bytes appended after it are passed over. An
        // envelope's trailer there means its preamble was lost.
        if (header.type != ENTRY_FILE && header.type != ENTRY_DIRECTORY) {
            if (reader->enveloped) return ReadTrailer(reader, header, name_area, status);
            if (FollowedByTrailer(reinterpret_cast<const unsigned char*>(&header), sizeof header,
                                  ReadFromArchive, reader, RecordBuffer))
                return Damaged(reader, "the start of its envelope is damaged");
            return status;
        }
        size_t name_length = DecodeNameLength(header);
        NameUse use;
        if (!ReadName(reader, name_length, name_area, &use)) return Damaged(reader, TRAILER_CUT);
        const bool usable = use == NAME_USABLE;

        uint64_t size = 0;
        if (header.type == ENTRY_FILE) {
            unsigned char size_field[ENTRY_SIZE_FIELD];
            if (ReadExact(reader, size_field, sizeof size_field) != sizeof size_field)
                return Damaged(reader, TRAILER_CUT);
            size = DecodeLe(size_field, ENTRY_SIZE_FIELD);
            ++SeenFiles;
            SeenBytes += size;
        } else {
            ++SeenDirectories;
        }

        // A refused name is still consumed whole, data included, so the
        // next entry is read from the right place. Where nothing is made,
        // the data is only read (and checked).
        bool done = true;
        const bool make = usable && mode.write;
        if (header.type == ENTRY_DIRECTORY) {
            FileIdentity made;
            done = usable;
            if (make && !MakeEntryDirectory(PathBuffer, &made)) {
                NoteFailure(0);
                done = false;
            } else if (make && made.index != 0 && !Made(made)) {
                done = false;
            }
            if (done) ++Report.directories;
        } else {
            // The setup command's file is made private, and held once
            // written.
            const bool setup = make && Setup.name && IsSamePlace(EntryName, Setup.name);
            if (setup) LetSetupGo(nullptr);
            if (make) NoteProgress(DataDone, EntryName);
            FileHandle output = make ? CreateOutputFile(PathBuffer, setup) : NO_HANDLE;
            FileIdentity made = {};
            if (make && output == NO_HANDLE) NoteFailure(0);
            if (output != NO_HANDLE) IdentifyHandle(output, &made);
            CopyResult copy = CopyFileData(reader, output, size);
            done = copy.written || (!mode.write && usable);
            if (output != NO_HANDLE) {
                // A file whose write or close failed goes; what was written
                // of one cut short by the end of the stream stays, and is
                // named (below).
                if (!CloseOutputFile(output, done)) done = false;
                if (!done) NoteFailure(0);
                if (done && !Made(made)) done = false;
                if (done && setup) {
                    Setup.held = HoldMadeFile(PathBuffer, made);
                    if (Setup.held == NO_HANDLE) Setup.why = "it could not be held open";
                }
            }
            // What was written of a file cut short stays, and is named; it
            // gets no line.
            if (copy.stream_ended) {
                if (output != NO_HANDLE)
                    KeepName(Report.cut_file, sizeof Report.cut_file, EntryName);
                return Damaged(reader, TRAILER_CUT);
            }
            if (done) {
                ++Report.files;
                Report.bytes += size;
            }
        }
        if (!done) {
            if (!usable) NoteFailure(WhyUnusable(use));
            status = STATUS_INCOMPLETE;
        }

        WriteLine(static_cast<char>(header.type), size);
    }
}
