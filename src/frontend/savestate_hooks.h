// What the rest of the front end does once a state was saved or loaded: the player's message, the menu's
// picture, and after a load everything that keeps state between frames outside the snapshot (smoothing,
// pacing, the audio clock, the 24-bit cut-over, the hardware renderers' VRAM, the mods' byte guards). Beside
// them what the present path calls every vblank: the post-load probe and the rewind interface.
// Emulation thread only.
#pragma once

#include <cstdint>

// A finished request: is_load 1 for a load, slot 0..11, ok 1 when it succeeded.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// A refused load: the notice names the check that failed ("Load failed slot 4: state of another BIOS").
void psx_frontend_on_savestate_refused(int slot, const char* why);
// Right after a save-state load, before the guest resumes.
void psx_frontend_on_savestate_loaded();
// After a netplay rollback snapshot was loaded: the reduced fix-ups, then netplay's own; returns netplay's
// result.
int psx_frontend_on_rb_snap_loaded();

// One probe step while the probe runs after a load: turbo and reached are the present path's flags of this
// vblank (loads accelerated; a frame reached a presenter). PSX_POST_LOAD_PROBE=1 arms it for 300 vblanks at
// every load; its lines go to standard error.
void post_load_probe_on_vblank(int turbo, int reached);
inline constexpr int kPostLoadProbeVblanks = 300;

// The rewind interface. Rewind is not part of this program: nothing is recorded, it never opens, every
// query answers "off" and every action does nothing.
int psx_rewind_enabled();
int psx_rewind_toggle();
int psx_rewind_is_open();
int psx_rewind_cancel();
int psx_rewind_accept();
void psx_rewind_move();
void psx_rewind_note_frame();
void psx_rewind_nav_held(int left, int right, int confirm, int back);

// ---- Test seams ----
// What the hooks reach outside their own state. Defaults: the mod runtime, smoothing, the GPU, the drive,
// the MDEC, both hardware renderers, netplay, SDL's ticks, the present stage and the present path.
struct SavestateHookOps {
    void (*mods_on_loaded)();
    void (*smoothing_reset)();
    void (*depth24_cancel_hold)();
    int (*display_is_depth24)();
    int (*mdec_recently_active)(uint32_t n);
    int (*fmv_stream_pending)();
    int (*xa_stream_active)();
    void (*gl_restage_vram)();
    void (*vk_restage_vram)();
    void (*gl_invalidate_present)();
    int (*netplay_on_rb_snap_loaded)();
    uint64_t (*ticks_ms)();  // the input guard's clock
    void (*present_after_load)(bool full, bool movie_now);  // present_after_state_load
    void (*restart_fps_window)();
};
SavestateHookOps savestate_hook_default_ops();
void savestate_hooks_set_ops(const SavestateHookOps& ops);
// Doubles for the present path's own tests: observers of every probe step and of every rewind toggle.
void savestate_hooks_set_observers(void (*on_probe_vblank)(int turbo, int reached), void (*on_rewind_toggle)());
// Forgets the probe (its environment switch is read again at the next load).
void savestate_hooks_reset_for_testing();
