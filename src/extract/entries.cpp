#include "extract/entries.h"

#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/records.h"
#include "extract/decimal.h"
#include "extract/made.h"
#include "extract/paths.h"

// The current entry's name: every name_length fits, with a terminator.
static char NameBuffer[MAX_NAME_LENGTH + 1];

// What this run does: makes what it reads or not, lists it or not, shows
// names for a person at a terminal or exactly as stored.
static ExtractMode Mode;

// A person watching a large file come out sees how far it has come, every
// PROGRESS_STEP bytes, on a line the next one writes over.
static const uint64_t PROGRESS_STEP = uint64_t{64} << 20;
static const char CLEAR_PROGRESS[] = "\r                                        \r";

static void ShowProgress(uint64_t done, uint64_t size) {
    char text[8 + 2 * DECIMAL_ROOM];
    size_t n = 0;
    auto put = [&](const char* part) {
        while (*part) text[n++] = *part++;
    };
    char number[DECIMAL_ROOM + 1];
    number[DECIMAL_ROOM] = 0;
    put("\r  ");
    put(FormatDecimal(done >> 20, number + DECIMAL_ROOM));
    put(" of ");
    put(FormatDecimal(size >> 20, number + DECIMAL_ROOM));
    put(" MiB");
    text[n] = 0;
    WriteProgress(text);
}

CopyResult CopyFileData(ArchiveReader* reader, FileHandle output, uint64_t size) {
    CopyResult result = {false, output != NO_HANDLE};
    uint64_t remaining = size;
    const bool watched = Mode.terminal && Mode.write && size >= 2 * PROGRESS_STEP;
    uint64_t next_step = PROGRESS_STEP;
    while (remaining != 0) {
        if (watched && size - remaining >= next_step) {
            ShowProgress(size - remaining, size);
            next_step += PROGRESS_STEP;
        }
        // Large data the buffer does not hold yet moves inside the system.
        if (result.written && remaining >= COPY_CHUNK_SIZE) {
            int64_t moved = ReaderMoveTo(reader, output, remaining);
            if (moved > 0) {
                remaining -= static_cast<uint64_t>(moved);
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
    }
    if (watched) WriteProgress(CLEAR_PROGRESS);
    return result;
}

RunReport Report;
// What the archive holds, as read: every entry and link, made or not,
// which must be what its program block says.
static uint64_t SeenFiles, SeenDirectories, SeenLinks, SeenBytes;
// Zero at start (no data in the stub): the driver sets `held` to NO_HANDLE.
SetupFile Setup;

static const char UNSAFE_NAME[] = "its name is refused as unsafe";
static const char NAME_TOO_LONG[] = "its name is too long for this system";

// The listing line of an entry: "T:<name>:size" and a line end, the size
// as a signed decimal, the name as it is shown.
static char Line[3 + MAX_NAME_LENGTH + 2 + DECIMAL_ROOM + 1];

static void WriteLine(char type, char* name, uint64_t size) {
    if (!Mode.list) return;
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
    WriteListing(Line, static_cast<size_t>(end - Line));
}

// Keeps `name` (cut to fit) in `out`, which has `room` bytes.
static void KeepName(char* out, size_t room, const char* name) {
    size_t i = 0;
    for (; name[i] && i + 1 < room; ++i) out[i] = name[i];
    out[i] = 0;
}

// Counts a failed entry (its name in NameBuffer), keeping the first one's
// name and why: `why`, or the system's error of the moment.
static void NoteFailure(const char* why) {
    if (Report.failed++ != 0) return;
    KeepName(Report.first_name, sizeof Report.first_name, NameBuffer);
    Report.first_why = why;
    Report.first_error = why ? 0 : LastSystemError();
}

// The same for an attribute record that could not be applied. One whose
// entry failed is counted with the entry already; what this run did not
// make (the entry failed, or it was never one) is never changed.
static void NoteUnset(const char* why) {
    if (Report.unset++ != 0) return;
    KeepName(Report.unset_name, sizeof Report.unset_name, NameBuffer);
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

// The archive is damaged: `why`, unless its compressed data said first why
// its stream ended.
static const char CUT_IN_ENTRY[] = "it ends inside an entry";

ExtractStatus NoteDamage(const ArchiveReader* reader, const char* why) {
    Report.damage = reader->damage ? reader->damage : why;
    Report.damage_at = reader->consumed;
    // Cut short: what a download stopped too early leaves; not data that
    // is there but wrong.
    Report.cut =
        reader->damage ? reader->damage == CUT_SHORT : why == CUT_IN_ENTRY || why == TRAILER_CUT;
    return STATUS_DAMAGED;
}

static ExtractStatus Damaged(const ArchiveReader* reader, const char* why) {
    return NoteDamage(reader, why);
}

// How a name may be used: as a path, or why not.
enum NameUse { NAME_USABLE, NAME_UNSAFE, NAME_TOO_LONG_HERE };

// Takes the `length` bytes at `name` into NameBuffer, terminated, and makes
// the full path of it in PathBuffer when it is safe.
static NameUse TakeName(const unsigned char* name, size_t length, PathChar* name_area) {
    for (size_t i = 0; i < length; ++i) NameBuffer[i] = static_cast<char>(name[i]);
    NameBuffer[length] = 0;
    if (!IsSafeEntryName(NameBuffer, ENTRY_NAME_STYLE)) return NAME_UNSAFE;
    return DecodeEntryName(NameBuffer, name_area, NAME_AREA_UNITS) ? NAME_USABLE
                                                                   : NAME_TOO_LONG_HERE;
}

// Reads an entry's name of `length` bytes and takes it. False when the
// stream ended first.
static bool ReadName(ArchiveReader* reader, size_t length, PathChar* name_area, NameUse* use) {
    if (ReadExact(reader, NameBuffer, length) != length) return false;
    *use = TakeName(reinterpret_cast<const unsigned char*>(NameBuffer), length, name_area);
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
            WriteLine(static_cast<char>(RECORD_LINK), NameBuffer, 0);
        }
        return STATUS_OK;
    }
    if (type == RECORD_ATTRIBUTES) {
        // A refused entry has made the status already, and so has a link
        // where the system makes none.
        if (use != NAME_USABLE || (record.kind == KIND_LINK && !SYSTEM_MAKES_LINKS))
            return STATUS_OK;
        // Only what stands below the destination, never the destination.
        if (IsDestinationName(NameBuffer)) {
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
        use == NAME_USABLE && SYSTEM_MAKES_LINKS && IsSafeLinkTarget(NameBuffer, target);
    if (safe && Setup.name && IsSamePlace(NameBuffer, Setup.name))
        LetSetupGo("a symbolic link took its place");
    FileIdentity made;
    const bool done = safe && MakeSymbolicLink(target, PathBuffer, &made) && Made(made);
    if (done) ++Report.links;
    if (!done)
        NoteFailure(use != NAME_USABLE    ? WhyUnusable(use)
                    : !SYSTEM_MAKES_LINKS ? "this system makes no symbolic links"
                    : !safe               ? "its target leads outside"
                                          : 0);
    WriteLine(static_cast<char>(RECORD_LINK), NameBuffer, 0);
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
    const TrailerWalk walk = {ReadFromArchive, reader,    SkipInArchive, ArchiveChecksum,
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
    SeenFiles = SeenDirectories = SeenLinks = SeenBytes = 0;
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
        if (!ReadName(reader, name_length, name_area, &use)) return Damaged(reader, CUT_IN_ENTRY);
        const bool usable = use == NAME_USABLE;

        uint64_t size = 0;
        if (header.type == ENTRY_FILE) {
            unsigned char size_field[ENTRY_SIZE_FIELD];
            if (ReadExact(reader, size_field, sizeof size_field) != sizeof size_field)
                return Damaged(reader, CUT_IN_ENTRY);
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
            const bool setup = make && Setup.name && IsSamePlace(NameBuffer, Setup.name);
            if (setup) LetSetupGo(nullptr);
            FileHandle output = make ? CreateOutputFile(PathBuffer, setup) : NO_HANDLE;
            FileIdentity made = {};
            if (make && output == NO_HANDLE) NoteFailure(0);
            if (output != NO_HANDLE) IdentifyHandle(output, &made);
            CopyResult copy = CopyFileData(reader, output, size);
            done = copy.written || (!mode.write && usable);
            if (output != NO_HANDLE) {
                // A write, or the close, failed.
                if (!CloseFile(output)) done = false;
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
                    KeepName(Report.cut_file, sizeof Report.cut_file, NameBuffer);
                return Damaged(reader, CUT_IN_ENTRY);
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

        WriteLine(static_cast<char>(header.type), NameBuffer, size);
    }
}
