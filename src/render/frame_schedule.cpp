/*
 * Paces the extra presents that fall between two game frames. Each begin call fixes one game-frame
 * interval and carries the present clock over from the last; next is then called until it returns
 * 0, giving a time and a blend weight per call. All state lives in the caller's record, where a
 * zero present_interval makes next return 0.
 */
#include "render/frame_schedule.h"

#include <algorithm>
#include <cmath>

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now_ticks, uint64_t frequency,
                                       double game_hz, double display_hz) {
    if (!s) return 0;
    const double f = static_cast<double>(frequency);
    const bool bad = frequency == 0 || !std::isfinite(game_hz) || !std::isfinite(display_hz) || game_hz < 1.0 ||
                     game_hz > display_hz || game_hz > 1000.0 || display_hz > 1000.0 || f / game_hz < 1.0 ||
                     f / display_hz < 1.0;
    if (bad) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double now = static_cast<double>(now_ticks);
    const double frame_ticks = f / game_hz, present_ticks = f / display_hz;
    // At 1,200,000 ticks a second, 60 Hz on 120 Hz and a restart at 100,000, the interval ends at
    // 120,000 with presents at 110,000 (weight 0.5) and 120,000 (weight 1).
    if (s->anchor <= 0.0 || s->anchor > now + frame_ticks || now > s->anchor + 4.0 * frame_ticks) {
        // Restart (first frame, clock jumped, or more than four game frames late).
        s->start = now;
        s->end = now + frame_ticks;
        s->next_present = now + present_ticks;
    } else {
        s->start = s->anchor;
        s->end = s->anchor + frame_ticks;
    }
    s->anchor = s->end;
    s->present_interval = present_ticks;
    // Whole missed presents are skipped, so a late frame does not burst.
    if (s->next_present + present_ticks <= now)
        s->next_present += std::floor((now - s->next_present) / present_ticks) * present_ticks;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now_ticks, uint64_t* present_time,
                                      float* weight) {
    // Half a tick absorbs rounding in the repeated additions, keeping a present due exactly at the
    // end.
    if (!s || s->present_interval <= 0.0 || s->next_present > s->end + 0.5) return 0;
    double t = s->next_present;
    s->next_present += s->present_interval;
    t = std::min(std::max(t, static_cast<double>(now_ticks)), s->end);
    const double span = s->end - s->start;
    const double w = span <= 0.0 ? 1.0 : std::clamp((t - s->start) / span, 0.0, 1.0);
    if (present_time) *present_time = static_cast<uint64_t>(t + 0.5);
    if (weight) *weight = static_cast<float>(w);
    return 1;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->end <= 0.0) return 0;
    return static_cast<uint64_t>(s->end + 0.5);
}
