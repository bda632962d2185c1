// A peer's ICE signals as the lobby relays them: the relay-only form of a description and the reading
// of a candidate line, and the agent names they carry. The relay-only form keeps no non-relay candidate line
// and fits its buffer; a name read fits its buffer and has no line end.
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/rnet_ice_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static char out[kRNetIceDescriptionBytes];
    if (rnet_ice_relay_only_description(text.c_str(), out, sizeof out) == 0) {
        if (std::strlen(out) >= sizeof out) std::abort();
    }
    rnet_ice_candidate_public_ipv4(text.c_str());
    rnet_ice_candidate_type(text.c_str());
    char name[16];
    if (rnet_ice_candidate_ufrag(text.c_str(), name, sizeof name) && std::strchr(name, '\n')) std::abort();
    if (rnet_ice_description_value(text.c_str(), "a=ice-ufrag:", name, sizeof name) && std::strchr(name, '\n'))
        std::abort();
    return 0;
}
