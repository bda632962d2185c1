// The front end's vblank callback: once per emulated vblank the host world meets the machine (events and
// hotkeys, input, rumble, load acceleration and movie skipping, sound, pacing and the picture), and, under
// netplay, the barrier that admits the next guest frame.
//
// Everything runs on the emulation thread inside the guest's execution, between two guest instructions.
#pragma once

#include <cstdint>

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

// What the body did, for the tail.
struct PresentResult {
    int32_t netplay_active = 0;  // a netplay session was active when the body sampled it
    int32_t skip_pacing = 0;     // the tail must not pace this vblank (headless, or a skipped present)
    int32_t admit_flags = -1;    // the barrier's argument: -1 samples the local pad
};

// The GPU's vblank callback, installed by machine construction: the body, then the netplay tail.
void sdl_vblank_present();
// Everything that happens once per vblank.
PresentResult sdl_vblank_present_body();
// Waits until the netplay core admits the next guest frame (flags -1: sample the local pad), or a return to
// the lobby was requested. Also run once by machine construction before the first guest instruction.
void netplay_barrier_admit(int flags);

// Leaving the run from inside the present path (window close, Escape under netplay, the barrier's exits):
// the request is only recorded and the present path unwinds to its outermost frame, where no object with a
// destructor is alive; only there the run is ended, which long-jumps to the scheduler loop.
//   quit: the run ends as closing the window does (the exit origin "sdl_window_close" is recorded)
//   soft exit: netplay_soft_exit(reason) (reason must outlive the call: a literal)
void present_path_request_quit();
void present_path_request_soft_exit(const char* reason);
bool present_path_leave_pending();
// The FPS readout starts a new window (after a state load the guest's frames jumped).
void vblank_present_restart_fps_window();
// Carries out a recorded leave; does not return while the scheduler loop runs.
void present_path_take_leave();

// ---- Test seams ----
// What the present path asks of the host and of the machine's drive, MDEC and pads. Defaults: SDL's keyboard
// and modifier state and tick count, SDL's delay, the frame pacer on the host clock, the present stage, the
// held-frame present, the host counter, the devices themselves and SDL's rumble command.
struct VblankHost {
    const uint8_t* (*keyboard_state)();
    uint32_t (*mod_state)();
    uint64_t (*ticks_ms)();
    void (*delay_ms)(uint32_t ms);
    void (*pace)(double period_ms);  // one wait on the frame pacer
    bool (*present)();               // the present stage; true when a frame reached a presenter
    bool (*hold_present)();          // the netplay barrier's present of the held frame
    uint64_t (*counter)();
    uint64_t (*counter_frequency)();
    bool (*disc_loading)();          // a data read or load runs, or a post-load command wait
    bool (*disc_data_read)();
    bool (*xa_streaming)();
    uint64_t (*movie_decodes)();     // MDEC decode commands so far
    void (*pad_rumble)(int port, uint8_t* small_motor, uint8_t* large_motor);
    int (*gamepad_rumble)(SDL_GameController* pad, uint16_t low, uint16_t high, uint32_t ms);  // 0: sent
};
VblankHost vblank_default_host();
void vblank_set_host(const VblankHost& host);
const VblankHost& vblank_host();
// Forgets every per-run record of the present path (tests; a new process starts from it).
void vblank_present_reset();
// The wait between two passes of a pause (the save-state menu, the rewind browser): paced to the display as
// the game's vblanks are (a vsynced present waits by itself, else the wall-clock pacer at the guest's
// rate), a short sleep when the run is unpaced.
void vblank_pause_pass_wait();
