// The ICE agent's reading of session descriptions and candidate lines: the relay-only form of a
// description, a candidate's type and whether its connection address is a public IPv4 address.
#pragma once

#include <cstddef>

constexpr size_t kRNetIceDescriptionBytes = 4096;

// Copies description line by line (line ends made "\n", empty lines kept) without the candidate lines
// ("a=candidate:" or "candidate:" after leading blanks) that are not relay candidates: 0, or -1 when the
// result would not fit in cap bytes (at most 4096) with its NUL.
int rnet_ice_relay_only_description(const char* description, char* out, size_t cap);
// 1 when the candidate line is a relay candidate (" typ relay").
int rnet_ice_candidate_is_relay(const char* line);
// "relay", "srflx", "prflx" or "host" as the line says, else null.
const char* rnet_ice_candidate_type(const char* line);
// The connection address (fifth field after an optional "a=" and "candidate:"): 1 for a dotted-quad IPv4
// address outside 10/8, 127/8, 169.254/16, 172.16/12 and 192.168/16; 0 for one inside them; -1 when the
// field is no dotted quad (a host name, an IPv6 address, a missing field).
int rnet_ice_candidate_public_ipv4(const char* line);
// The value of the first line of the description that begins (after leading blanks) with the attribute
// prefix, such as "a=ice-ufrag:", cut to cap - 1; empty when there is none. 1 when found and not empty.
int rnet_ice_description_value(const char* description, const char* prefix, char* out, size_t cap);
// The "ufrag" extension of a candidate line (a name and value pair after the candidate type), cut to
// cap - 1; empty when the line has none. 1 when found and not empty.
int rnet_ice_candidate_ufrag(const char* line, char* out, size_t cap);
