// Until the ICE agent is built there is no agent to create: an ICE session start fails cleanly. Every
// definition is weak so that the real agent's replace them.
#include "net/rnet_ice_agent.h"

// The linker prefers an ordinary definition over a weak one of the same name without reporting a
// duplicate.
#define WEAK __attribute__((weak))

// No agent ever exists here, so the functions below ignore their agent pointer and accept null.
WEAK RNetIceAgent* rnet_ice_agent_create(const RNetIceConfig*, RNetIceSignalFn, void*) { return nullptr; }
WEAK void rnet_ice_agent_destroy(RNetIceAgent*) {}
WEAK int rnet_ice_agent_start_gathering(RNetIceAgent*) { return -1; }
WEAK void rnet_ice_agent_poll(RNetIceAgent*) {}
WEAK void rnet_ice_agent_push_signal(RNetIceAgent*, const RNetIceSignal*) {}
WEAK int rnet_ice_agent_send(RNetIceAgent*, const uint8_t*, size_t) { return -1; }
WEAK int rnet_ice_agent_recv(RNetIceAgent*, uint8_t*, size_t, size_t* out_len) {
    // The length is cleared despite the failure, so a caller that looks at it finds no bytes.
    if (out_len) *out_len = 0;
    return -1;
}
WEAK int rnet_ice_agent_state(const RNetIceAgent*) { return RNET_ICE_IDLE; }
WEAK void rnet_ice_agent_selected_info(RNetIceAgent*, char* path, size_t path_cap, char* local, size_t local_cap,
                                       char* remote, size_t remote_cap) {
    // Each buffer is handled on its own and becomes an empty string if it has room for the NUL.
    if (path && path_cap) path[0] = '\0';
    if (local && local_cap) local[0] = '\0';
    if (remote && remote_cap) remote[0] = '\0';
}
WEAK int rnet_ice_agent_has_turn(const RNetIceAgent*) { return 0; }
WEAK int rnet_ice_agent_is_force_relay(const RNetIceAgent*) { return 0; }
WEAK int rnet_ice_agent_relay_fallback_done(const RNetIceAgent*) { return 0; }
WEAK void rnet_ice_agent_mark_relay_fallback_done(RNetIceAgent*) {}
WEAK int rnet_ice_agent_remote_only_private(const RNetIceAgent*) { return 0; }
WEAK int rnet_ice_agent_restart_force_relay(RNetIceAgent*) { return -1; }
WEAK const char* rnet_ice_state_name(int state) {
    // The position is the state number: 3 gives "connected", while -1 and 6 give "unknown". A
    // longer table needs the bound below raised with it.
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state <= 5 ? kNames[state] : "unknown";
}
