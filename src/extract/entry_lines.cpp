// The lines an extraction writes beside its entries: each entry's listing
// line, a table's line (--list), and the line of progress below them.
#include "extract/entry_lines.h"

#include "archive/envelope.h"
#include "archive/format.h"
#include "archive/names.h"
#include "extract/entries.h"
#include "extract/made.h"
#include "text/decimal.h"
#include "text/display.h"
#include "text/table.h"

namespace entries {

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

void ShowProgress() {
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

void StartProgress() { ProgressAt = 0; }

}  // namespace entries

using namespace entries;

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

namespace entries {

// A line of a listing: "T:<name>:size" and a line end, the size as a signed
// decimal, the name as it is shown; or of a table, a name escaped.
static char Line[4 * MAX_NAME_LENGTH + 64];

// The line of a table for the entry whose name is in EntryName, like
// tar -tv's: type and mode, size, time, name, and a link's target.
static void WriteTableLine(char type, uint64_t size, const DecodedRecord* link) {
    const unsigned kind = type == ENTRY_DIRECTORY ? KIND_DIRECTORY : link ? KIND_LINK : KIND_FILE;
    const TableSlot* slot = RecordSlot(EntryName, EntryNameLength, kind, false);
    const TableFacts facts = {type == ENTRY_DIRECTORY ? 'd'
                              : link                  ? 'l'
                                                      : '-',
                              slot != nullptr,
                              slot ? static_cast<uint32_t>(slot->value[1] & 0777) : 0,
                              size,
                              slot != nullptr,
                              slot ? static_cast<int64_t>(slot->value[0]) : 0};
    char* end = Line + TableLineStart(facts, Line);
    end += EscapeName(EntryName, EntryNameLength, end);
    if (link) {
        for (const char* p = TABLE_LINK_ARROW; *p;) *end++ = *p++;
        WriteText(STANDARD_OUTPUT, Line, static_cast<size_t>(end - Line));
        end = Line +
              EscapeName(reinterpret_cast<const char*>(link->target), link->target_length, Line);
    }
    *end++ = '\n';
    WriteText(STANDARD_OUTPUT, Line, static_cast<size_t>(end - Line));
}

// The line of the entry whose name is in EntryName (which a terminal's
// form of it may replace).
void WriteEntryLine(char type, uint64_t size, const DecodedRecord* link) {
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

}  // namespace entries
