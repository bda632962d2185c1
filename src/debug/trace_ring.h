// A trace ring the debug server allocates when it starts: fixed capacity, records indexed by their
// sequence number modulo the capacity, a 64-bit total of records ever written and the next slot. Before
// set-up the slots are null and the ring's commands answer that it is not initialised. The storage comes
// zeroed from the allocator, so a ring nothing writes costs address space only.
#pragma once

#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"

template <typename Record, u32 Capacity>
struct TraceRing {
    static constexpr u32 kCapacity = Capacity;
    Record* slots = nullptr;
    u64 total = 0;
    u32 head = 0;

    // Allocates the zeroed slots when missing; empties the ring either way.
    void setup() {
        if (!slots) slots = static_cast<Record*>(std::calloc(Capacity, sizeof(Record)));
        total = 0;
        head = 0;
    }
    // Empties the ring and zero-fills its slots (fresh zeroed storage when the allocator has it).
    void reset() {
        total = 0;
        head = 0;
        if (!slots) return;
        if (Record* fresh = static_cast<Record*>(std::calloc(Capacity, sizeof(Record)))) {
            std::free(slots);
            slots = fresh;
        } else {
            std::memset(static_cast<void*>(slots), 0, sizeof(Record) * Capacity);
        }
    }
    bool ready() const { return slots != nullptr; }
    Record& at(u64 seq) { return slots[seq % Capacity]; }
    const Record& at(u64 seq) const { return slots[seq % Capacity]; }
    u64 available() const { return total < Capacity ? total : Capacity; }
    u64 oldest() const { return total - available(); }
    // Appends a record (its sequence number is the total before) and answers it.
    Record& append() {
        Record& r = slots[head];
        head = (head + 1) % Capacity;
        ++total;
        return r;
    }
};
