// What netplay asks of the front end around it: the front end fills the record at start-up, as it does the
// machine's hooks. A null entry does nothing and answers 0.
#pragma once

struct NetplayHost {
    void (*force_software_gpu)();  // a match runs on the software GPU
    int (*savestate_pending)();    // a save or load of the player's slots waits to run
    int (*on_rb_snap_loaded)();    // after a rollback snapshot was loaded: the front end's fix-ups, then netplay's
};
void netplay_set_host(const NetplayHost& host);

void netplay_host_force_software_gpu();
int netplay_host_savestate_pending();
int netplay_host_on_rb_snap_loaded();
