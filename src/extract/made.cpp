#include "extract/made.h"

// Open addressing, doubled when half full; a slot whose key is two zero
// words is empty.
static TableSlot* Slots;
static size_t Capacity;  // a power of two, or 0 before the first note
static size_t Used;
static const size_t FIRST_CAPACITY = 1024;

static bool IsEmpty(const TableSlot& slot) { return (slot.key[0] | slot.key[1]) == 0; }

// The slot that holds the key, or the empty one where it would go.
static TableSlot* Find(TableSlot* slots, size_t capacity, uint64_t a, uint64_t b) {
    uint64_t h = b * 0x9E3779B97F4A7C15ull ^ a * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    for (size_t i = static_cast<size_t>(h);; ++i) {
        TableSlot* slot = slots + (i & (capacity - 1));
        if (IsEmpty(*slot) || (slot->key[0] == a && slot->key[1] == b)) return slot;
    }
}

void ForgetMade() {
    ReleaseMemory(Slots, Capacity * sizeof *Slots);
    Slots = nullptr;
    Capacity = Used = 0;
}

TableSlot* FindSlot(uint64_t a, uint64_t b) {
    if (Capacity == 0 || (a | b) == 0) return nullptr;
    TableSlot* slot = Find(Slots, Capacity, a, b);
    return IsEmpty(*slot) ? nullptr : slot;
}

TableSlot* NoteSlot(uint64_t a, uint64_t b) {
    if ((a | b) == 0) return nullptr;
    if (2 * (Used + 1) > Capacity) {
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
