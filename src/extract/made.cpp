#include "extract/made.h"

// Open addressing, doubled when half full; a slot whose key is two zero
// words is empty.
static TableSlot* Slots;
static size_t Capacity;  // a power of two, or 0 before the first note
static size_t Used;
static const size_t FIRST_CAPACITY = 1024;

static bool IsEmpty(const TableSlot& slot) { return (slot.key[0] | slot.key[1]) == 0; }

// The keys are mixed with a secret of the run's before they choose a
// slot: names an archive chose to fall on one slot (a listing keys its
// records by their names) cannot make the table slow.
static uint64_t Secret[2];

// The slot that holds the key, or the empty one where it would go.
static TableSlot* Find(TableSlot* slots, size_t capacity, uint64_t a, uint64_t b) {
    uint64_t h = (a ^ Secret[0]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ (h >> 31) ^ b ^ Secret[1]) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    for (size_t i = static_cast<size_t>(h);; ++i) {
        TableSlot* slot = slots + (i & (capacity - 1));
        if (IsEmpty(*slot) || (slot->key[0] == a && slot->key[1] == b)) return slot;
    }
}

// The log: pieces of memory, each beginning with a link to the one before;
// each note is its identity, its kind, its name and a terminator, and its
// length at its end, so that it is read back from the end.
struct LogPiece {
    LogPiece* before;
    size_t size;  // bytes of the piece, this header included
    size_t used;
};
static LogPiece* Log;
static const size_t LOG_PIECE = 1 << 20;

struct LogNote {
    FileIdentity identity;
    uint32_t kind;
    uint32_t length;  // of the name
};

void ForgetMade() {
    ReleaseMemory(Slots, Capacity * sizeof *Slots);
    Slots = nullptr;
    Capacity = Used = 0;
    while (Log) {
        LogPiece* before = Log->before;
        ReleaseMemory(Log, Log->size);
        Log = before;
    }
}

static size_t Aligned(size_t n) { return (n + 7) & ~size_t{7}; }

bool LogMade(RecordKind kind, const char* name, size_t length, const FileIdentity& identity) {
    const size_t need = sizeof(LogNote) + Aligned(length + 1) + sizeof(size_t);
    if (!Log || Log->size - Log->used < need) {
        const size_t size =
            need + sizeof(LogPiece) > LOG_PIECE ? need + sizeof(LogPiece) : LOG_PIECE;
        LogPiece* piece = static_cast<LogPiece*>(TakeMemory(size));
        if (!piece) return false;
        piece->before = Log;
        piece->size = size;
        piece->used = sizeof(LogPiece);
        Log = piece;
    }
    unsigned char* at = reinterpret_cast<unsigned char*>(Log) + Log->used;
    LogNote* note = reinterpret_cast<LogNote*>(at);
    note->identity = identity;
    note->kind = kind;
    note->length = static_cast<uint32_t>(length);
    char* text = reinterpret_cast<char*>(note + 1);
    for (size_t i = 0; i < length; ++i) text[i] = name[i];
    text[length] = 0;
    *reinterpret_cast<size_t*>(at + need - sizeof(size_t)) = need;
    Log->used += need;
    return true;
}

void UndoMade(void (*undo)(RecordKind kind, const char* name, const FileIdentity& identity)) {
    for (LogPiece* piece = Log; piece; piece = piece->before) {
        unsigned char* base = reinterpret_cast<unsigned char*>(piece);
        for (size_t end = piece->used; end > sizeof(LogPiece);) {
            const size_t need = *reinterpret_cast<size_t*>(base + end - sizeof(size_t));
            end -= need;
            const LogNote* note = reinterpret_cast<const LogNote*>(base + end);
            undo(static_cast<RecordKind>(note->kind), reinterpret_cast<const char*>(note + 1),
                 note->identity);
        }
    }
}

TableSlot* FindSlot(uint64_t a, uint64_t b) {
    if (Capacity == 0 || (a | b) == 0) return nullptr;
    TableSlot* slot = Find(Slots, Capacity, a, b);
    return IsEmpty(*slot) ? nullptr : slot;
}

TableSlot* NoteSlot(uint64_t a, uint64_t b) {
    if ((a | b) == 0) return nullptr;
    if (2 * (Used + 1) > Capacity) {
        // Where the system has no random source, the keys stay as they are.
        if (Capacity == 0 && !RandomBytes(Secret, sizeof Secret)) Secret[0] = Secret[1] = 0;
        const size_t capacity = Capacity ? 2 * Capacity : FIRST_CAPACITY;
        TableSlot* slots = static_cast<TableSlot*>(TakeMemory(capacity * sizeof *slots));
        if (!slots) return nullptr;
        for (size_t i = 0; i < Capacity; ++i)
            if (!IsEmpty(Slots[i]))
                *Find(slots, capacity, Slots[i].key[0], Slots[i].key[1]) = Slots[i];
        ReleaseMemory(Slots, Capacity * sizeof *Slots);
        Slots = slots;
        Capacity = capacity;
    }
    TableSlot* slot = Find(Slots, Capacity, a, b);
    if (IsEmpty(*slot)) {
        ++Used;
        slot->key[0] = a;
        slot->key[1] = b;
    }
    return slot;
}
