// Stand-in for the present cadence until it lands: driver vsync only on a panel of about 60 Hz, offline,
// with vsync on and nothing that turned it off.
#include "frontend/frontend_settings.h"
#include "frontend/present_cadence.h"
#include "netplay/netplay.h"

__attribute__((weak)) int present_effective_swap_interval() {
    if (g_netplay_vsync_forced_off || g_frame_period_ms <= 0.0 || g_video_vsync == 0 || g_frame_interpolation ||
        g_present_vsync_disabled || psx_netplay_active())
        return 0;
    return g_host_refresh_hz >= 58.8 && g_host_refresh_hz <= 61.2 ? g_video_vsync : 0;
}
