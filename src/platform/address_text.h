// The program's one reading of an IPv4 address and of a port number written as text: what a player types,
// the environment, settings, lobby and LAN messages, an echo service's answer and ICE candidates all pass
// through these two, so no reader takes a form the others refuse.
#pragma once

#include <cstdint>
#include <string_view>

// A dotted quad as inet_pton reads one: exactly four decimal numbers 0-255 joined by dots, none with a
// leading zero ("0" itself is one), and nothing else. The forms some readers also take ("03.0.112.7" read
// as octal, "1.2.3", "0x7f.0.0.1", signs, blanks) are refused. *address gets the address in host order.
bool platform_parse_ipv4(std::string_view text, uint32_t* address);

// Whether a host text may be handed to a name lookup: a dotted quad as above, or a name, which never ends in
// a label that begins with a digit. Text that is an address in another form ("010.0.0.1", "1.2.3") is
// neither, so the lookup's own lenient reading of addresses is never reached.
bool platform_host_text_valid(std::string_view text);

// A port number: decimal 1-65535, digits only, without a leading zero.
bool platform_parse_port(std::string_view text, uint16_t* port);
