// Records of hooks: structs of nothing but function pointers, through which a lower layer calls a higher one
// that fills the record at start-up.
#pragma once

#include <cstddef>

// Each slot of `from` that is set replaces the same slot of `to`; the record is walked as an array of
// function pointers.
template <class Record>
void hook_record_merge(Record& to, const Record& from) {
    using Slot = void (*)();
    static_assert(sizeof(Record) % sizeof(Slot) == 0, "the record holds function pointers only");
    constexpr size_t kSlots = sizeof(Record) / sizeof(Slot);
    Slot* dst = reinterpret_cast<Slot*>(&to);
    const Slot* src = reinterpret_cast<const Slot*>(&from);
    for (size_t i = 0; i < kSlots; ++i)
        if (src[i]) dst[i] = src[i];
}
