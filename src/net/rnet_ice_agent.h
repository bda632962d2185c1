// One ICE connection to one peer as the peer session uses it: a datagram pipe, text signals to be carried
// to the peer through the lobby, a relay-only mode and a restart in that mode.
//
// Several agents of one machine can follow each other on the same lobby signals (the waiting room's probe,
// its restarts, the match's agent), so every signal names the library agent it comes from by its ICE user
// name fragment: a description carries it ("a=ice-ufrag:") and, when it answers one of the peer's, the
// peer's as "a=rnet-answer-ufrag:"; a trickled candidate carries it as its "ufrag" extension and the
// gathering-done signal as its text. An agent takes only what its peer's current agent sent for it: a
// description it has had already, one of an agent the peer replaced, or an answer to an earlier agent of
// its own is dropped, and so are candidates of any other agent.
#pragma once

#include <cstddef>
#include <cstdint>

struct RNetIceConfig {
    const char* stun_host;  // null or empty: no STUN server
    uint16_t stun_port;     // 0 = 3478
    const char* turn_host;  // TURN only when host, user name and password are all non-empty
    uint16_t turn_port;     // 0 = 3478
    const char* turn_user;
    const char* turn_password;
    const char* bind_address;  // null or empty: the library's choice
    uint16_t local_port;       // 0 = any
    uint8_t controlling;       // 1 on the host
    uint8_t force_relay;
};

enum RNetIceSignalType : int32_t {
    RNET_ICE_SIGNAL_LOCAL_DESCRIPTION = 1,
    RNET_ICE_SIGNAL_REMOTE_DESCRIPTION = 2,
    RNET_ICE_SIGNAL_LOCAL_CANDIDATE = 3,
    RNET_ICE_SIGNAL_REMOTE_CANDIDATE = 4,
    RNET_ICE_SIGNAL_GATHERING_DONE = 5,
    RNET_ICE_SIGNAL_SET_CONTROLLING = 6,
    // Both ways: an agent that waits for its peer's description (a guest's, fresh or restarted) asks for one;
    // the text is its ICE user name fragment, the flag its relay-only mode.
    RNET_ICE_SIGNAL_DESCRIPTION_REQUEST = 7,
};

struct RNetIceSignal {
    int32_t type;
    uint8_t flag;
    char text[2048];
};

// 0 idle, 1 gathering, 2 connecting, 3 connected, 4 completed, 5 failed.
enum RNetIceState : int32_t {
    RNET_ICE_IDLE = 0,
    RNET_ICE_GATHERING = 1,
    RNET_ICE_CONNECTING = 2,
    RNET_ICE_CONNECTED = 3,
    RNET_ICE_COMPLETED = 4,
    RNET_ICE_FAILED = 5,
};

struct RNetIceAgent;
using RNetIceSignalFn = void (*)(const RNetIceSignal* signal, void* user);

RNetIceAgent* rnet_ice_agent_create(const RNetIceConfig* config, RNetIceSignalFn on_signal, void* user);
void rnet_ice_agent_destroy(RNetIceAgent* agent);
int rnet_ice_agent_start_gathering(RNetIceAgent* agent);
void rnet_ice_agent_poll(RNetIceAgent* agent);
void rnet_ice_agent_push_signal(RNetIceAgent* agent, const RNetIceSignal* signal);
int rnet_ice_agent_send(RNetIceAgent* agent, const uint8_t* data, size_t len);
int rnet_ice_agent_recv(RNetIceAgent* agent, uint8_t* buf, size_t cap, size_t* out_len);
int rnet_ice_agent_state(const RNetIceAgent* agent);
void rnet_ice_agent_selected_info(RNetIceAgent* agent, char* path, size_t path_cap, char* local, size_t local_cap,
                                  char* remote, size_t remote_cap);
int rnet_ice_agent_has_turn(const RNetIceAgent* agent);
int rnet_ice_agent_is_force_relay(const RNetIceAgent* agent);
int rnet_ice_agent_relay_fallback_done(const RNetIceAgent* agent);
void rnet_ice_agent_mark_relay_fallback_done(RNetIceAgent* agent);
int rnet_ice_agent_remote_only_private(const RNetIceAgent* agent);
int rnet_ice_agent_restart_force_relay(RNetIceAgent* agent);
const char* rnet_ice_state_name(int state);
