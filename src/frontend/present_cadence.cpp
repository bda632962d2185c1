/*
 * Decides for each vblank whether the presenter's vsync or the wall-clock pacer holds the frame.
 * The swap interval and present_should_wall_pace test the same conditions, so a nonzero interval
 * means no pacer wait. Those conditions are globals read on every call, but the interval reaches
 * the presenters only through apply_present_cadence, which must run again after one changes.
 */
#include "frontend/present_cadence.h"

#include <SDL.h>

#include <algorithm>

#include "base/host_clock.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/presentation_state.h"
#include "netplay/netplay.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

FramePacer s_frame_pacer;

namespace {

// A wake-up this many periods late restarts the schedule instead of presenting a burst of frames.
constexpr uint64_t kPacerResetPeriods = 12;
// Under this much remaining time the pacer spins instead of sleeping.
constexpr uint64_t kPacerSpinMs = 2;

const PacerClock kHostPacerClock = {psx_host_counter, psx_host_counter_frequency, psx_host_sleep_ms};
const PacerClock* s_pacer_clock = &kHostPacerClock;

// A 59.94 Hz panel qualifies; 120 or 144 Hz does not and falls to the pacer.
bool refresh_is_one_frame() { return g_host_refresh_hz >= kPanelMinHz && g_host_refresh_hz <= kPanelMaxHz; }

}  // namespace

int present_effective_swap_interval() {
    if (g_netplay_vsync_forced_off || g_frame_period_ms <= 0 || g_video_vsync == 0 || g_frame_interpolation ||
        g_present_vsync_disabled || psx_netplay_active())
        return 0;
    return refresh_is_one_frame() ? g_video_vsync : 0;
}

bool present_should_wall_pace() {
    if (g_frame_period_ms <= 0) return false;
    // Tested before vsync, so interpolation that owns the cadence is not paced a second time even
    // with vsync off.
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return false;
    if (g_video_vsync == 0) return true;
    if (g_present_vsync_disabled || g_frame_interpolation || g_netplay_vsync_forced_off || psx_netplay_active())
        return true;
    return !refresh_is_one_frame();
}

void apply_present_cadence() {
    const int interval = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    if (g_vk_active) vk_renderer_set_present_mode(interval);
    if (sdl_renderer) SDL_RenderSetVSync(sdl_renderer, interval != 0);
    latency_ring_set_present_mode(interval);
}

uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t period_ticks) {
    if (now >= deadline || frequency == 0) return 0;
    // With a 1 MHz counter, 16683 ticks left give 16 ms and a sleep of 15; 1900 ticks give 1 ms,
    // so 0 and a spin.
    const uint64_t remaining = std::min(deadline - now, period_ticks) * 1000 / frequency;
    return remaining < kPacerSpinMs ? 0 : remaining - 1;
}

void frame_pacer_wait(FramePacer* pacer, double period_ms) {
    const PacerClock& c = *s_pacer_clock;
    const uint64_t f = c.frequency();
    const uint64_t period = static_cast<uint64_t>(period_ms / 1000.0 * static_cast<double>(f));
    const uint64_t now = c.counter();
    const uint64_t d = pacer->deadline;
    if (d == 0 || now >= d + kPacerResetPeriods * period) {
        pacer->deadline = now + period;
        return;
    }
    if (d > now) {
        // The counter is read again after each sleep, so oversleeping just ends the loop; a 0 ms
        // answer makes it spin.
        for (uint64_t t = now; t < d; t = c.counter()) {
            const uint64_t ms = frame_pacing_sleep_ms(t, d, f, period);
            if (ms > 0) c.sleep_ms(ms);
        }
    }
    // Counted from the old deadline, not from now, so a late wake-up does not shift the schedule.
    pacer->deadline = d + period;
}

void frame_pacer_set_clock(const PacerClock* clock) { s_pacer_clock = clock ? clock : &kHostPacerClock; }
