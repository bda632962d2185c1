// Two opt-in traces that follow a guest-thread fault across a long run. The parity trace records, at
// every guest function dispatch and thread switch, the current BIOS thread control block, the code
// position and up to six watched guest words with their last writers, until a trigger address is
// dispatched; it then freezes so the lead-up stays in the ring. The device trace records every interrupt
// request the devices raise. Both cost one flag test while disarmed; emulation thread only.
#pragma once

#include "core/host_hooks.h"  // ParityWordReader

inline constexpr u32 kParityRingSize = 131072;
inline constexpr int kParityWatchSlots = 6;
inline constexpr u32 kDeviceTraceRingSize = 1048576;

enum ParityTraceKind : u32 {
    kParityDispatch = 0,
    kParityChangeThread = 1,
    kParityRfe = 2,
    kParityYield = 3,
    kParitySave = 4,
    kParityRestore = 5,
    kParityTrigger = 6,
};

struct ParityRecord {
    u64 seq;
    u32 frame;
    u32 kind;  // ParityTraceKind
    u64 cycle;
    u32 cur_tcb;
    u32 pc;
    u32 ra;
    u32 sp;
    u32 epc;     // word at filter TCB + EPC offset (0 without a filter)
    u32 state;   // word at filter TCB + state offset (0 without a filter)
    u32 target;
    u32 w[kParityWatchSlots];     // the watched words now
    u32 wwpc[kParityWatchSlots];  // PC of each word's last writer
    u32 zero;
    u64 wwcy[kParityWatchSlots];  // cycle of each word's last write
    u32 vorn[kParityWatchSlots];  // frame of each word's last write
    u32 wwt[kParityWatchSlots];   // current TCB at each word's last write
};
static_assert(sizeof(ParityRecord) == 200);

struct DeviceTraceRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 source;  // interrupt line
    u32 value;   // the raiser's detail word
    u32 zero;
};
static_assert(sizeof(DeviceTraceRecord) == 32);

// Thread filter (0: any) and trigger (0: none) addresses, the EPC and state offsets in the thread record
// and up to six watched addresses; clears the last-write state, keeps the ring and the flags.
void parity_trace_config(u32 thread_filter, u32 trigger, u32 field_offset_a, u32 field_offset_b, const u32* watch,
                         int watch_count);
void parity_trace_arm(int on);
// Empties the ring and unfreezes; the configuration and the armed flag stay.
void parity_trace_reset();
int parity_trace_is_armed();
int parity_trace_is_frozen();
u64 parity_trace_total();
const char* parity_kind_str(u32 kind);
void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 target, ParityWordReader reader, CPUState* cpu);
// A raw guest store of size bytes at a physical address, by the writer PC.
void parity_trace_note_write(u32 ram_offset, u32 width, u32 pc);
// The newest min(count, total, ring size) records, oldest first; the number copied.
u32 parity_trace_get(ParityRecord* out, u32 count);
u32 parity_host_frame();
u64 parity_host_cycle();

void device_trace_arm(int on);
void device_trace_reset();
int device_trace_is_armed();
u64 device_trace_total();
void device_trace_note(u32 line, u32 detail);
u32 device_trace_get(DeviceTraceRecord* out, u32 count);
const char* device_source_str(u32 source);
