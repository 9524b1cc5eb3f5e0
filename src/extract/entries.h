// The entry loop: recreates each directory and file of the archive below
// the destination base and writes one listing line per 'F' or 'D' entry.
#ifndef TINYSFX_EXTRACT_ENTRIES_H
#define TINYSFX_EXTRACT_ENTRIES_H

#include <stddef.h>
#include <stdint.h>

#include "extract/reader.h"

// Exit statuses of the extractor that reading entries can end in; the
// program's words have one more (driver.h).
enum ExtractStatus {
    STATUS_OK = 0,          // read to its end, everything extracted
    STATUS_NO_ARCHIVE = 1,  // no signature; nothing created
    STATUS_DAMAGED = 2,     // the archive is damaged: cut short, or its envelope's checks fail
    STATUS_INCOMPLETE = 3,  // read to its end, but something was refused or failed
};

// What went wrong in a run, for the one line a person at a terminal gets.
struct RunReport {
    Reason damage;  // why the archive is damaged (status 2), or REASON_NONE
    // Where in the source: the bytes it holds, when it is cut short, else
    // where the reading core found the damage (ReaderPosition).
    uint64_t damage_at;
    bool cut;         // the damage: it ends too early
    uint64_t failed;  // entries refused or not made (status 3)
    // The first of them: its name (cut to fit), and why: `first_why`, or
    // the system's error `first_error` when that is REASON_NONE.
    char first_name[160];
    Reason first_why;
    int first_error;
    // Attribute records that could not be applied to an entry that was
    // made, and the first of them, told the same way (status 3 too).
    uint64_t unset;
    char unset_name[160];
    Reason unset_why;
    int unset_error;
    // The file being written when the archive turned out to be cut short,
    // which stays incomplete; empty when none was.
    char cut_file[160];
    // What was made (or, where nothing is made, read whole), and the bytes
    // its files take in blocks of ROOM_BLOCK.
    uint64_t files, directories, links, bytes, blocks;
};

// The block a room count rounds each file's size up to: the most common
// block of the file systems files are unpacked on.
static const uint64_t ROOM_BLOCK = 4096;

// What a run does with the entries it reads.
struct ExtractMode {
    bool write;     // make the directories, files, links and attributes
    bool list;      // write a listing line for each entry
    bool terminal;  // names in the lines for a person at a terminal; with
                    // `write`, a line of progress below them
    // Where nothing is written: note the attribute records (made.h), and
    // list each entry as a line of a table on standard output (type and
    // mode, size, time, name) with what they say of it.
    bool table;
    // With `write`: note what is made, in order, so that it can be taken
    // back (UndoExtraction).
    bool undoable;
    // With `write`: the attribute records were noted by a check before
    // writing (`table`): a file whose record is known gets its mode and
    // time as it is closed, and its record is then passed over.
    bool known_records;
};
extern RunReport Report;

// The name of the entry being read, terminated.
extern char EntryName[];

// The setup command's file: its name in the archive (the program block's
// first setup word), or null; once an entry of that name has been written
// whole, the handle HoldMadeFile keeps on it (else NO_HANDLE), and why it
// cannot be started when something after it stood in its way.
struct SetupFile {
    const char* name;
    FileHandle held;
    Reason why;
};
extern SetupFile Setup;

// Notes in the report that the archive is damaged: why its reader stopped,
// or else `why`, and where. Returns STATUS_DAMAGED, or STATUS_INCOMPLETE
// where it could not be read for want of memory.
ExtractStatus NoteDamage(const ArchiveReader* reader, Reason why);

// Ends the line of progress on the terminal, if one is shown: it stays,
// as far as it came, when `keep`, and is cleared otherwise.
void EndProgress(bool keep);

// Reads entries from `reader` (positioned after the signature) until the
// archive ends, the report begun anew; the destination base is in PathBuffer, `base_length` units
// long. Returns STATUS_OK, STATUS_DAMAGED or STATUS_INCOMPLETE. Without
// `mode.write` nothing is made and `base_length` may be 0: the archive is
// read whole and checked, and listed with `mode.list`.
ExtractStatus ExtractEntries(ArchiveReader* reader, size_t base_length, const ExtractMode& mode);

// Takes back everything an undoable extraction made below the destination
// base in PathBuffer (`base_length` units), newest first: its files and
// links while their names still hold them, its directories while they are
// empty. A file it replaced is gone.
void UndoExtraction(size_t base_length);

// The largest piece of file data written at once: a tuning value of the
// extractor, not part of the format.
static const unsigned COPY_CHUNK_SIZE = 1 << 20;

struct CopyResult {
    bool stream_ended;  // the stream ended before `size` bytes came
    bool written;       // every byte consumed went to `output`
};

// Consumes `size` bytes of file data, writing them to `output` (NO_HANDLE:
// consumed only) in pieces of at most COPY_CHUNK_SIZE bytes. After a failed
// write the rest is still consumed so the stream stays aligned.
CopyResult CopyFileData(ArchiveReader* reader, FileHandle output, uint64_t size);

#endif
