// LAN beacons: a lobby host announces its lobby id and LAN endpoint by UDP broadcast once a second, and
// listeners keep a table of what they heard. Only private IPv4 endpoints are announced or accepted.
// Never blocks; time is rnet_os_monotonic_ms.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kRNetLanBeaconPort = 48777;
constexpr int kRNetLanBeaconTableSize = 32;
constexpr int64_t kRNetLanBeaconIntervalMs = 1000;
constexpr int64_t kRNetLanBeaconFreshMs = 5000;

struct RNetLanBeacon;

// A publisher on an ephemeral port that announces to port (0: 48777): 0, or -1 with *out null.
int rnet_lan_beacon_publish_open(RNetLanBeacon** out, uint16_t port);
// Sets the announcement (the endpoint must be a LAN endpoint: a private "a.b.c.d:port"); the first one
// goes out at the next tick. -1 (announcement cleared) for a missing value, a bad endpoint or a listener.
int rnet_lan_beacon_publish_set(RNetLanBeacon* b, const char* lobby_id, const char* endpoint, const char* game);
// Sends the announcement when it is due: 0, or -1 on a send error, a bad socket or a listener.
int rnet_lan_beacon_publish_tick(RNetLanBeacon* b);
int rnet_lan_beacon_publish_tick_at(RNetLanBeacon* b, int64_t now_ms);
// A listener on port (0: 48777) with address reuse: 0, or -1 with *out null.
int rnet_lan_beacon_listen_open(RNetLanBeacon** out, uint16_t port);
// Reads every waiting datagram: the number of announcements accepted.
int rnet_lan_beacon_listen_pump(RNetLanBeacon* b);
int rnet_lan_beacon_listen_pump_at(RNetLanBeacon* b, int64_t now_ms);
// The endpoint heard for lobby_id within the last 5000 ms (cut to cap - 1): 1, else 0 with out empty.
int rnet_lan_beacon_lookup(const RNetLanBeacon* b, const char* lobby_id, char* out, size_t cap);
int rnet_lan_beacon_lookup_at(const RNetLanBeacon* b, const char* lobby_id, char* out, size_t cap, int64_t now_ms);
void rnet_lan_beacon_close(RNetLanBeacon** b);

// 1 for "a.b.c.d:port" with nothing after the port, octets <= 255, port 1..65535 and a private address
// (10/8, 172.16/12, 192.168/16).
int rnet_lan_endpoint_valid(const char* endpoint);
