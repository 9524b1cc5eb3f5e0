#include "extract/made.h"

// An open-addressing table of identities in memory taken from the system
// (no heap), doubled when half full. An all-zero slot is empty; no system
// gives a file that identity.
static FileIdentity* Slots;
static size_t Capacity;  // a power of two, or 0 before the first note
static size_t Used;
static const size_t FIRST_CAPACITY = 1024;

static bool IsEmpty(const FileIdentity& slot) { return slot.volume == 0 && slot.index == 0; }

static size_t SlotOf(const FileIdentity& identity, size_t capacity) {
    uint64_t h = identity.index * 0x9E3779B97F4A7C15ull ^ identity.volume * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<size_t>(h) & (capacity - 1);
}

// The slot that holds `identity`, or the empty one where it would go.
static FileIdentity* Find(FileIdentity* slots, size_t capacity, const FileIdentity& identity) {
    for (size_t i = SlotOf(identity, capacity);; i = (i + 1) & (capacity - 1)) {
        FileIdentity* slot = slots + i;
        if (IsEmpty(*slot) || (slot->volume == identity.volume && slot->index == identity.index))
            return slot;
    }
}

void ForgetMade() {
    ReleaseMemory(Slots, Capacity * sizeof *Slots);
    Slots = nullptr;
    Capacity = Used = 0;
}

bool NoteMade(const FileIdentity& identity) {
    if (IsEmpty(identity)) return false;
    if (2 * (Used + 1) > Capacity) {
        const size_t capacity = Capacity ? 2 * Capacity : FIRST_CAPACITY;
        FileIdentity* slots = static_cast<FileIdentity*>(TakeMemory(capacity * sizeof *slots));
        if (!slots) return false;
        for (size_t i = 0; i < Capacity; ++i)
            if (!IsEmpty(Slots[i])) *Find(slots, capacity, Slots[i]) = Slots[i];
        ReleaseMemory(Slots, Capacity * sizeof *Slots);
        Slots = slots;
        Capacity = capacity;
    }
    FileIdentity* slot = Find(Slots, Capacity, identity);
    if (IsEmpty(*slot)) ++Used;
    *slot = identity;
    return true;
}

bool WasMade(const FileIdentity& identity) {
    return Capacity != 0 && !IsEmpty(identity) && !IsEmpty(*Find(Slots, Capacity, identity));
}
