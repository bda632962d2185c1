// The UDP round-trip probe: PING/PONG text datagrams ("RNETDJ1") carrying a millisecond stamp. A probe
// answers pings so that two members can measure each other; once it knows its peer it answers only that
// peer, and before that only a few pings a second, so its port cannot be used to reflect traffic at
// someone else. Never blocks; time is rnet_os_monotonic_ms.
#pragma once

#include <cstdint>

constexpr int kRNetRttMaxMs = 60000;
// Pings answered per second while no peer is known.
constexpr int kRNetRttUnknownAnswersPerSecond = 8;

struct RNetRttProbe;

// Bound to bind ("host:port", port 0 refused) or, without one, to an ephemeral port: 0, or -1.
int rnet_rtt_probe_open(RNetRttProbe** out, const char* bind);
// Forgets the peer; an empty or null text leaves it unknown (0); else it must resolve with a port (0), or -1.
int rnet_rtt_probe_set_peer(RNetRttProbe* p, const char* peer);
int rnet_rtt_probe_peer_known(const RNetRttProbe* p);
int rnet_rtt_probe_ping_ts(RNetRttProbe* p, uint64_t* stamp_out);
int rnet_rtt_probe_ping(RNetRttProbe* p);
// Reads waiting datagrams: 1 as soon as a pong gave a round trip (only with rtt_out; later datagrams wait
// for the next call), 0 when none is left, -1 on a receive error or a bad probe. stamp_out gets the pong's
// stamp.
int rnet_rtt_probe_pump_ex(RNetRttProbe* p, int* rtt_out, uint64_t* stamp_out);
int rnet_rtt_probe_pump(RNetRttProbe* p, int* rtt_out);
// One measurement on a fresh probe: 1 with the round trip within timeout_ms, else 0.
int rnet_rtt_probe_once(const char* peer, int timeout_ms, int* rtt_out);
void rnet_rtt_probe_close(RNetRttProbe** p);
