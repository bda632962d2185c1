// The per-frame recorder: a history of the machine per frame (registers, interrupts, display, pad and SIO,
// four client-chosen 128-byte RAM windows), a fingerprint ring, the display ring (what the display showed
// and all of VRAM, per frame) and the record of the guest's RAM reads during one chosen frame. The debug
// server sets the rings up; whoever runs the recorder once per frame fills them.
#pragma once

#include "core/cpu_state.h"

inline constexpr u32 kDisplayRingSlots = 64;
inline constexpr u32 kDisplayRingMaxWidth = 640;
inline constexpr u32 kDisplayRingMaxHeight = 256;
inline constexpr u32 kVramWords = 1024 * 512;

struct DisplayRingSlot {
    u32 frame;
    u16 width, height;
    u8 depth24;
    u8 valid;
    u16* pixels;  // width x height, row-major, 15-bit VRAM pixels
    u16* vram;    // the whole 1024 x 512 VRAM
};

// Records the current frame and advances the presented-frame count. Answers the fingerprint ring's next
// slot, the new frame count while movies keep recording quiet, or 0 when nothing could be recorded
// (no history or no CPU).
u32 debug_server_record_frame();
// The core's word reads while its read watch is on: noted when inside the window during the armed frame.
void debug_server_trace_ram_read_watch(u32 addr, u32 value);

// The display ring once its pixel block exists (the first recorded frame), else null.
const DisplayRingSlot* debug_display_ring();

// Ring set-up run by debug_server_init: the history, the read watch from PSX_READ_WATCH and
// PSX_RECORD_FRAME, and empty snapshot slots.
void frame_record_setup();
