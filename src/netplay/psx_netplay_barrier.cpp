// The session pump of the front. Both machines start from the same memory cards; until they are exchanged,
// a match takes the cards each machine has.
#include <cstdio>

#include "frontend/savestate.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"

void np_pump_session() {
    np_pump_lobby_and_signals();
    if (!g_np.session) return;
    rnet_session_pump(g_np.session);
    np_drain_peer_frame_commits();
    if (g_np.rollback_mode) {
        if (rnet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
    }
    if (rnet_session_is_running(g_np.session)) g_np.mc_synced = 1;
}

void np_barrier_stage_save() {
    if (g_np.save_staged || !rnet_session_is_running(g_np.session)) return;
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    if (tick < g_np.save_target_tick || !savestate_request_save_protocol(g_np.barrier_slot)) return;
    g_np.save_staged = 1;
    std::printf("tessaly: netplay %s save slot=%d \xE2\x80\x94 staging @ sim=%u (target=%u)\n", g_np.is_host ? "host" : "guest",
                g_np.barrier_slot, tick, g_np.save_target_tick);
    std::fflush(stdout);
}
