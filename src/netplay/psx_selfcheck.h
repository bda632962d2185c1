// The determinism self-check: in an ordinary single-player run it snapshots the machine at a safe point every
// so often, records the pads and the part digests of a span of frames, then reloads the snapshot and replays
// the recorded pads several times, comparing every replayed frame with the pass before. A difference names
// the slice of the machine that a reload does not give back or that does not run alike twice.
//
// Switched on by PSX_RB_SELFCHECK; needs the HLE guest scheduler, since a reload resumes the guest by a long
// jump into the scheduler loop: the functions that reach a reload (finish_frame, flush_load, poll) may not
// return. Turns itself off for the rest of the run as soon as netplay is active. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

// Settings, read once by psx_selfcheck_init from the environment.
struct PsxSelfcheckSettings {
    bool enabled = false;
    uint32_t interval = 600;  // frames from the end of one window to the start of the next
    uint32_t span = 32;       // frames recorded and replayed per window
    bool fault = false;       // flip one digest per window, to show that a difference is found
    uint32_t prime = 1;       // uncounted replay passes before the counted ones
    bool mash = false;        // drive pad 1 with pseudo-random presses
    uint32_t mash_rate = 75;  // percent of draws that press buttons
    uint32_t mash_seed = 12648430;
};
inline constexpr uint32_t kSelfcheckMaxSpan = 120;
PsxSelfcheckSettings psx_selfcheck_settings_from_env();

// The pad masher's generator and hold: one step per frame boundary gives the word pad 1 holds.
struct PsxSelfcheckMash {
    uint16_t word = 0xFFFF;  // active low
    uint32_t hold = 0;       // frames the word is kept before the next draw
    uint32_t state = 1;      // xorshift32 state, never 0
    uint32_t edges = 0;      // times the word changed
};
PsxSelfcheckMash psx_selfcheck_mash_start(uint32_t seed);
void psx_selfcheck_mash_step(PsxSelfcheckMash& mash, uint32_t rate);

// Start-up, with the CPU context the run uses and the identity its snapshots are stamped with.
void psx_selfcheck_init(CPUState* cpu, u32 bios_checksum, u32 entry_pc);
// Once per presented frame after input; skip is set on a frame where the multitap was just switched on.
void psx_selfcheck_finish_frame(int skip);
// After each present: the reload a finished pass asked for.
void psx_selfcheck_flush_load();
// At a block-boundary safe point: the window's snapshot, or a reload no present could make.
void psx_selfcheck_poll(CPUState* cpu, u32 resume_pc);
// The pad that the input mapping applied to a port.
void psx_selfcheck_note_pad(int port, int buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog);
// 1 when the masher supplies pad 1's word (written to buttons).
int psx_selfcheck_mash_override(u16* buttons);

// What the front end asks: the check runs at all; a window is open (presents may be deferred); a pass records
// or replays (no wall-clock pacing, no late input sample); a pass replays (no input sampled at all).
int psx_selfcheck_enabled();
int psx_selfcheck_defer_present();
int psx_selfcheck_resim_active();
int psx_selfcheck_input_locked();
int psx_selfcheck_replay_input();

// Tests stand in for the netplay front's "a match is running" (null: the netplay front).
void psx_selfcheck_set_netplay_probe_for_testing(int (*netplay_active)());
