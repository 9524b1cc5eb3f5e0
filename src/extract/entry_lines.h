// What the entry loop (entries.cpp) shares with the lines it writes
// (entry_lines.cpp). Only those two include this.
#ifndef TINYSFX_EXTRACT_ENTRY_LINES_H
#define TINYSFX_EXTRACT_ENTRY_LINES_H

#include <stddef.h>
#include <stdint.h>

#include "archive/records.h"
#include "extract/entries.h"
#include "extract/made.h"

namespace entries {

// The length of the current entry's name (EntryName).
extern size_t EntryNameLength;
// What this run does: makes what it reads or not, lists it or not, shows
// names for a person at a terminal or exactly as stored.
extern ExtractMode Mode;
// The files read so far, made or not, and the bytes of file data gone
// through: how far a run has come.
extern uint64_t SeenFiles, DataDone;

// The slot of the attribute record of `kind` for the `length` bytes of a
// name; noted with `note`. Its second word holds STAMPED once the record
// was applied as its file was closed.
TableSlot* RecordSlot(const char* name, size_t length, unsigned kind, bool note);
extern const uint64_t STAMPED;

// The line of progress: anew for a run, then drawn as the reader waits.
void StartProgress();
void ShowProgress();

// The line of the entry whose name is in EntryName (which a terminal's
// form of it may replace), or of a table; `link`: a link's record.
void WriteEntryLine(char type, uint64_t size, const DecodedRecord* link = nullptr);

}  // namespace entries

#endif
