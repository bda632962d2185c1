#include "netplay/netplay_host.h"

namespace {
NetplayHost s_host{};
}  // namespace

void netplay_set_host(const NetplayHost& host) { s_host = host; }

void netplay_host_force_software_gpu() {
    if (s_host.force_software_gpu) s_host.force_software_gpu();
}

int netplay_host_savestate_pending() { return s_host.savestate_pending ? s_host.savestate_pending() : 0; }

int netplay_host_on_rb_snap_loaded() { return s_host.on_rb_snap_loaded ? s_host.on_rb_snap_loaded() : 0; }

void netplay_host_overlay_clear_lazy_miss() {
    if (s_host.overlay_clear_lazy_miss) s_host.overlay_clear_lazy_miss();
}

void netplay_host_overlay_set_load_freeze(int flag) {
    if (s_host.overlay_set_load_freeze) s_host.overlay_set_load_freeze(flag);
}

int netplay_host_overlay_load_frozen() { return s_host.overlay_load_frozen ? s_host.overlay_load_frozen() : 0; }

int netplay_host_overlay_registered_count() {
    return s_host.overlay_registered_count ? s_host.overlay_registered_count() : 0;
}
