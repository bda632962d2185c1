// The ICE round-trip probe of the lobby's waiting room: PING/PONG text messages ("RNETIR1") over an ICE
// connection of its own, which also tells which path ICE found. Once, after 3.5 s without a connection,
// an agent with TURN restarts relay-only. Runs on the caller's thread; time is rnet_os_monotonic_ms.
#pragma once

#include "net/rnet_ice_agent.h"

#include <cstddef>
#include <cstdint>

constexpr int64_t kRNetIceRttPingIntervalMs = 2000;
constexpr int64_t kRNetIceRttFallbackMs = 3500;

struct RNetIceRtt;

// Creates the agent from config, its signals going to emit, and starts gathering: 0, or -1 (*out null).
int rnet_ice_rtt_open(RNetIceRtt** out, const RNetIceConfig* config, RNetIceSignalFn emit, void* user);
void rnet_ice_rtt_push_signal(RNetIceRtt* p, const RNetIceSignal* signal);
void rnet_ice_rtt_pump(RNetIceRtt* p);
void rnet_ice_rtt_pump_at(RNetIceRtt* p, int64_t now_ms);
int rnet_ice_rtt_state(const RNetIceRtt* p);
// The last round trip in ms, -1 for none.
int rnet_ice_rtt_ms(const RNetIceRtt* p);
int rnet_ice_rtt_relay_fallback_done(const RNetIceRtt* p);
// "pending", "failed" or the selected candidate type; "none" for a null probe.
void rnet_ice_rtt_selected_path(const RNetIceRtt* p, char* out, size_t cap);
void rnet_ice_rtt_close(RNetIceRtt** p);
