// Asks the system whether a local UDP port is free: a socket is bound on every local address at that
// port and closed again at once. Nothing is sent, and the port stays free for whoever binds it next
// (another program may take it between the answer and that bind).
#pragma once

#include <cstdint>

// True when a UDP socket could be bound on 0.0.0.0:port just now. Port 0 (any port) is never "free".
bool platform_udp_port_bindable(uint16_t port);
