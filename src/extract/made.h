// A table in memory taken from the system (no heap), whose slots are found
// by a key of two words. An extraction notes in it what this run made: the
// identities of the files, directories and links it created or replaced
// below the destination. Attribute records change only those, never what
// stood there before, nor what another process put in the place of something
// made. A listing, which makes nothing, notes the attribute records in it
// instead, by their names' hashes, to show them beside the entries they
// follow.
#ifndef TINYSFX_EXTRACT_MADE_H
#define TINYSFX_EXTRACT_MADE_H

#include "platform/platform.h"

struct TableSlot {
    uint64_t key[2];
    uint64_t value[2];
};

// The slot of the key `a`, `b`, or null when it has none.
TableSlot* FindSlot(uint64_t a, uint64_t b);

// The slot of the key, made (its value zero) when it has none; null for
// the key of two zero words, which no slot has, and when the memory to hold
// it could not be had.
TableSlot* NoteSlot(uint64_t a, uint64_t b);

// Forgets every slot and gives their memory back.
void ForgetMade();

// Notes that this run made `identity`; false when the memory to hold it
// could not be had (an attribute record for it is then refused). No system
// gives a file the identity of two zero words.
inline bool NoteMade(const FileIdentity& identity) {
    return NoteSlot(identity.volume, identity.index) != nullptr;
}

// Whether `identity` was noted.
inline bool WasMade(const FileIdentity& identity) {
    return FindSlot(identity.volume, identity.index) != nullptr;
}

// ---- what a run made, in order --------------------------------------------
//
// An extraction from a file also keeps the names of what it made, in the
// order it made them, so that a run whose archive turns out damaged while
// it is written (what only decoding shows) can take it all back, newest
// first. Memory taken from the system, in pieces, given back by ForgetMade.

// Notes that the entry `name` (`length` bytes, as stored) of `kind` was made
// as `identity`; false when the memory could not be had.
bool LogMade(RecordKind kind, const char* name, size_t length, const FileIdentity& identity);

// Calls `undo` for each noted entry, newest first, its name terminated.
void UndoMade(void (*undo)(RecordKind kind, const char* name, const FileIdentity& identity));

#endif
