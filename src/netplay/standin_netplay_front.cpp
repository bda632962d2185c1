// Stand-in for the synchronised saves and loads, the netplay diagnostics and the determinism self-check
// until they land: no save or load is ever coordinated, the traces stay silent and nothing is checked.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_front.h"

// A weak definition yields to an ordinary one of the same name at link time, so a real
// implementation can be linked in without a duplicate symbol error.
#define STANDIN __attribute__((weak))

namespace {

// Only the exact text "1" switches a variable on; "01" or "yes" count as off. The cache starts at
// -1, and the first call fixes the answer for the rest of the process.
int env_exactly_one(const char* name, int* cache) {
    if (*cache < 0) {
        const char* v = std::getenv(name);
        *cache = v && std::strcmp(v, "1") == 0;
    }
    return *cache;
}

}  // namespace

STANDIN int psx_netplay_in_load_barrier() { return 0; }
STANDIN int psx_netplay_consume_load_apply_failed() { return 0; }
STANDIN int psx_netplay_request_save(int) { return 0; }
STANDIN int psx_netplay_request_load(int) { return 0; }
STANDIN void psx_netplay_pad_trace_dev(int, int, int, u32) {}

STANDIN int psx_netplay_on_rb_snap_loaded() { return 0; }

STANDIN int psx_start_bisect_enabled() {
    // Each switch has its own cache, because a shared one would give the first variable's answer
    // for them all.
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT", &s_on);
}
STANDIN void psx_start_bisect_log(const char* stream, int tick, int device_start_held, u32 sample_start_pressed,
                                  int a, int b, int c, int tip_holding, int resimulating) {
    // The log carries its own switch, so callers need not test it first, and a null stream prints
    // as "?".
    if (!psx_start_bisect_enabled()) return;
    std::fprintf(stderr, "start_bisect %s tick=%d dev=%d sample=%u %d %d %d tip=%d resim=%d\n", stream ? stream : "?",
                 tick, device_start_held, sample_start_pressed, a, b, c, tip_holding, resimulating);
}
STANDIN int psx_start_bisect_spin_log() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT_SPIN", &s_on);
}
STANDIN int psx_start_bisect_no_tiphold_capture() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT_NO_TIPHOLD_CAPTURE", &s_on);
}
STANDIN int psx_start_bisect_no_gc_update_in_admit() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", &s_on);
}
STANDIN int psx_start_consumer_enabled() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_CONSUMER", &s_on);
}
STANDIN void psx_start_consumer_note(int, int, u32) {}
STANDIN int psx_start_consumer_offline_frame() { return 0; }
