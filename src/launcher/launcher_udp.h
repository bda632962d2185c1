// UDP ports and endpoint texts for hosting and joining lobbies. The lobby screens check a port before
// they hand an endpoint to the netplay table, so create and join only ever see ports that were free a
// moment ago. Hosts use 7777 and up, guests 7778 to 7809. Endpoints are "ip:port" texts.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LAUNCHER_UDP_HOST_PORT = 7777,
    LAUNCHER_UDP_GUEST_FIRST_PORT = 7778,
    LAUNCHER_UDP_GUEST_PORT_COUNT = 32,
    LAUNCHER_UDP_SEARCH_COUNT = 32,
};

// Readies the socket layer; nothing needs it on this system. Callers ignore the result (0).
int lng_net_startup(void);

// 1 when a UDP socket binds on 0.0.0.0:port just now; 0 for ports outside 1..65535 or a taken port.
int launcher_udp_port_available(unsigned port);

// The first bindable port of start, start + 1, ... (count ports, never past 65535), or -1. A start
// outside 1..65535 becomes 7777, a count of 0 or less 32.
int launcher_udp_find_free_port(unsigned start, int count);

// Reserves a guest's local endpoint: at the first bindable port of 7778..7809 writes "0.0.0.0:<port>"
// into buf and returns 0. Returns -1, leaving buf as it was, when buf is null, size is 15 or less, or no
// port binds.
int launcher_udp_prepare_guest_bind(char* buf, size_t size);

// The port a text names (platform_parse_port: decimal 1..65535 without a leading zero); -1 for anything
// else (empty, a sign, spaces, letters, a leading zero, 0, 65536 or more).
int launcher_port_text_value(const char* text);

// The port after the last ':' when it is 1..65535, else 7777 (also for null or empty text).
int launcher_endpoint_port(const char* text);

// Rewrites text as "<host>:<port>": host = the text before the last ':' (the whole text without one),
// at most 63 characters, "0.0.0.0" when empty. Returns 0, or -1 (text unchanged) when text is null,
// size is 3 or less, the port is outside 1..65535 or the result would not fit.
int launcher_endpoint_set_port(char* text, size_t size, unsigned port);

#ifdef __cplusplus
}
#endif
