// The SIO family's rings the debug server keeps: the card-manager trace, the SIO control-register trace
// and the event-control-block walk ring.
#pragma once

// Ring set-up run by debug_server_init: all three empty.
void sio_rings_setup();
