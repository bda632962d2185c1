// STUN answers: the Binding response parser on the bytes as they come, and again with the header made a
// success response of our transaction with the right length, so that the attribute walk is reached. An
// accepted answer must name a usable unicast endpoint.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/rnet_stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t tid[kRNetStunTransactionBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint32_t address = 0;
    uint16_t port = 0;
    rnet_stun_parse_binding_response_ex(data, size, tid, &address, &port);
    std::vector<uint8_t> d(20 + size);
    d[0] = 0x01;
    d[1] = 0x01;
    d[2] = static_cast<uint8_t>(size >> 8);
    d[3] = static_cast<uint8_t>(size);
    const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    std::memcpy(d.data() + 4, cookie, 4);
    std::memcpy(d.data() + 8, tid, sizeof tid);
    if (size) std::memcpy(d.data() + 20, data, size);
    if (rnet_stun_parse_binding_response_ex(d.data(), d.size(), tid, &address, &port) == 0) {
        if (port == 0 || (address >> 24) == 0 || (address >> 24) > 223) std::abort();
    }
    return 0;
}
