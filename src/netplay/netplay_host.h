// What netplay asks of the front end and the overlay loader above it: the front end fills the record at
// start-up, as it does the machine's hooks. A null entry does nothing and answers 0.
#pragma once

struct NetplayHost {
    void (*force_software_gpu)();  // a match runs on the software GPU
    int (*savestate_pending)();    // a save or load of the player's slots waits to run
    int (*on_rb_snap_loaded)();    // after a rollback snapshot was loaded: the front end's fix-ups, then netplay's
    // The overlay loader: a loaded state forgets its lazy misses; the self-check freezes its loads.
    void (*overlay_clear_lazy_miss)();
    void (*overlay_set_load_freeze)(int flag);
    int (*overlay_load_frozen)();
    int (*overlay_registered_count)();
};
void netplay_set_host(const NetplayHost& host);

void netplay_host_force_software_gpu();
int netplay_host_savestate_pending();
int netplay_host_on_rb_snap_loaded();
void netplay_host_overlay_clear_lazy_miss();
void netplay_host_overlay_set_load_freeze(int flag);
int netplay_host_overlay_load_frozen();
int netplay_host_overlay_registered_count();
