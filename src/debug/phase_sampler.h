// The phase sampler: once a millisecond, for the life of the process once the debug server starts, notes
// which kind of code the emulation thread runs (interpreter, native overlay, translated, GPU work, inside
// exception handling) in 64 one-second buckets, and which guest functions are hot in native and in
// translated code. It reads the emulation's globals without locks and writes only its own tables.
#pragma once

#include "core/cpu_state.h"

inline constexpr int kPhaseBuckets = 64;
inline constexpr int kPhaseHotSlots = 4096;

struct PhaseBucket {
    u64 second;  // the second since system start this bucket holds
    u32 total, interp, native, statics, gpu, exc;
};

struct PhaseHotTable {
    u32 addr[kPhaseHotSlots];  // 0: empty
    u64 count[kPhaseHotSlots];
    u64 drops;                 // samples that found no slot
};

struct PhaseSamplerTables {
    PhaseBucket bucket[kPhaseBuckets];
    u64 samples_all, interp_all;
    u64 native_total, static_total;
    PhaseHotTable native_hot, static_hot;
};

// Starts the sampler thread once; later calls do nothing.
void phase_sampler_start();
// The tables as the sampler leaves them (read while it writes).
const PhaseSamplerTables& phase_sampler_tables();
// The sampler's clock: milliseconds since system start (its buckets hold these seconds).
u64 phase_sampler_now_ms();
// One sample taken at millisecond now_ms (the sampler's step, also for tests).
void phase_sampler_sample(u64 now_ms);
