// Stand-in for the per-vblank present path and the netplay barrier until they land: each vblank drains the
// window's events (closing it ends the run), samples the pads, feeds the sound, paces the frame, hands it to
// the present stage and then runs the maintainers' script; the runtime cadence lines are kept.
#include <SDL.h>

#include "frontend/audio_out.h"
#include "frontend/diag_rings.h"
#include "frontend/frame_counter.h"
#include "frontend/frontend_settings.h"
#include "frontend/machine_pass.h"
#include "frontend/pad_input.h"
#include "frontend/present_cadence.h"
#include "frontend/present.h"
#include "frontend/presentation_state.h"
#include "frontend/script.h"
#include "frontend/vblank_present.h"
#include "netplay/netplay_front.h"

#define STANDIN __attribute__((weak))

namespace {

void drain_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) machine_pass_request_window_close();
        else if (e.type == SDL_CONTROLLERDEVICEADDED) refresh_player_devices();
        else if (e.type == SDL_CONTROLLERDEVICEREMOVED) player_devices_on_removed(e.cdevice.which);
    }
}

}  // namespace

STANDIN void sdl_vblank_present() {
    runtime_perf_body_enter();
    psx_frame_count_advance();
    const uint32_t frame = psx_frame_number();
    runtime_perf_diag_tick();
    if (!g_headless) {
        drain_events();
        sample_pad_into_sio();
        sdl_audio_update(false, false);
        if (present_should_wall_pace()) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
        present_stage();
    }
    // After the present, so that a picture step writes what this vblank showed (headless: the display area
    // as this vblank would show it).
    script_run_vblank(frame);
    if (script_quit_requested()) machine_pass_request_window_close();
    runtime_perf_body_exit();
    if (psx_netplay_active()) netplay_barrier_admit(-1);
}

STANDIN void netplay_barrier_admit(int) {}
