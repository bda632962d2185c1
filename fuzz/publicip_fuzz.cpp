// The public-address echo service's answer: whatever it sends, an accepted answer is a dotted IPv4
// address of four numbers up to 255 that fits the launcher's 64-byte field.
#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "net/lnch_netplay_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string address;
    if (!lnch_parse_public_ip_answer(std::string_view(reinterpret_cast<const char*>(data), size), &address)) return 0;
    in_addr a{};
    if (address.size() >= 64 || inet_pton(AF_INET, address.c_str(), &a) != 1) std::abort();
    return 0;
}
