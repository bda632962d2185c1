// Selection of the widescreen mode from the front end's settings: display aspect, the engaged and
// native-wide switches and the netplay local-viewport option.
#include "devices/gte.h"
#include "gpu/widescreen.h"
#include "core/host_hooks.h"

namespace {

// The setters store their values here, and refresh_widescreen_projection passes them on to the GTE
// and the GPU; of the setters, psx_ws_set_native_wide alone calls it.
struct WsSelection {
    int num = 4, den = 3;
    int engaged = 0;
    int native_wide = 1;
    int local_viewport_option = 0;
    uint32_t anchor_addr = 0;
    int hud_sprt = 0;
    // Last applied mode and aspect; mode -1 forces the next refresh to apply.
    int applied_mode = -1, applied_num = 0, applied_den = 0;
};
WsSelection s_sel;

int select_mode() {
    // Cross-multiplied, so any multiple of 4:3 also turns widescreen off: 640:480 gives 1920 on
    // both sides.
    if (s_sel.num * 3 == s_sel.den * 4) return WS_OFF;
    // With this option on, native_wide is not consulted: the split screen in netplay decides.
    if (s_sel.local_viewport_option)
        return g_host.psx_netplay_active() && gpu_last_frame_vertical_split_screen() ? WS_NATIVE_WIDE : WS_SQUASH;
    return s_sel.native_wide ? WS_NATIVE_WIDE : WS_SQUASH;
}

}  // namespace

void refresh_widescreen_projection() {
    if (!s_sel.engaged) return;
    const int mode = select_mode();
    if (mode == s_sel.applied_mode && s_sel.num == s_sel.applied_num && s_sel.den == s_sel.applied_den) return;
    // Squash alone hands the GTE the display aspect; the other modes put 4:3 back, which undoes an
    // earlier squash.
    if (mode == WS_SQUASH) gte_set_display_aspect(s_sel.num, s_sel.den);
    else gte_set_display_aspect(4, 3);
    gpu_ws_configure(s_sel.num, s_sel.den, s_sel.anchor_addr, s_sel.hud_sprt, mode);
    s_sel.applied_mode = mode;
    s_sel.applied_num = s_sel.num;
    s_sel.applied_den = s_sel.den;
}

void psx_ws_set_native_wide(int flag) {
    s_sel.native_wide = flag != 0;
    // While not engaged, the refresh returns early and the -1 waits for the first engaged one.
    s_sel.applied_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return s_sel.native_wide; }

void psx_ws_set_display_aspect(int num, int den) {
    // Each part falls back by itself, so 0:0 becomes 4:3 and the denominator stays positive.
    s_sel.num = num > 0 ? num : 4;
    s_sel.den = den > 0 ? den : 3;
}

void psx_ws_set_engaged(int engaged) { s_sel.engaged = engaged != 0; }
void psx_ws_set_local_viewport_option(int on) { s_sel.local_viewport_option = on != 0; }

void psx_ws_set_sprite_settings(uint32_t anchor_addr, int hud_sprt) {
    s_sel.anchor_addr = anchor_addr;
    s_sel.hud_sprt = hud_sprt != 0;
}
