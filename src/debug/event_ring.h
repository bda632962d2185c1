// The hardware event ring: an always-on record of the last 65,536 interrupt, DMA, timer, SIO and CD-ROM
// events, stamped with the guest cycle, the code position and the interrupt registers, so the order of
// device events around a hang or a desynchronisation can be read afterwards. Written and read on the
// emulation thread only.
#pragma once

#include <string>

#include <cstddef>

#include "core/host_hooks.h"  // EventRingKind

inline constexpr u32 kEventRingSize = 65536;
inline constexpr u32 kEventKindMode = 7;  // named in the output; nothing records it

// Execution mode of a record.
enum EventRingMode : u8 {
    kEventModeStatic = 1,         // translated code
    kEventModeNativeOverlay = 2,  // a native overlay function is in progress
    kEventModeInterp = 3,         // the interpreter is active
};

struct EventRingRecord {
    u64 seq;
    u64 cycle;
    u32 pc;     // guest PC of the last store
    u32 func;   // guest function that runs
    u32 ovl;    // native overlay function in progress, 0 when none
    u32 istat;
    u32 imask;
    u32 aux;
    u16 kind;   // EventRingKind
    u8 mode;    // EventRingMode
    u8 detail;
    u8 zero[4];
};
static_assert(sizeof(EventRingRecord) == 48);

void event_ring_record(u32 kind, u32 detail);
void event_ring_record_aux(u32 kind, u32 detail, u32 aux);
void event_ring_clear();
// Records ever written since start or the last clear.
u64 event_ring_total();
// The record in slot n mod the ring size.
const EventRingRecord& event_ring_slot(u64 n);

// {"total":..,"events":[...]} with the last n records (n <= 0: 256), oldest first; a record is added only
// while the text is shorter than size - 600. Returns the length written.
size_t event_ring_dump_json(char* buffer, size_t size, int n);
// The retained records as a JSON array, one per line (the event_ring_dump command's file); the number of
// records, or -1 when the text cannot be held.
int event_ring_file_text(std::string* text);

const char* event_ring_kind_name(u32 kind);
const char* event_ring_mode_name(u32 mode);

// Replaces where the ring reads the native overlay function in progress (null: the overlay loader).
void event_ring_set_overlay_probe_for_testing(u32 (*probe)());
