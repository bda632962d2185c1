#include "e2e_fixture.h"

#include <cstdlib>

namespace e2e {

ResultBlock read_result_block() {
    ResultBlock r;
    if (headless::guest_word(kResultAddr) != kResultMagic) return r;
    const uint32_t n = headless::guest_word(kResultAddr + 4);
    if (n > 256 || headless::guest_word(kResultAddr + 8 + 4 * n) != kResultDone) return r;
    r.valid = true;
    for (uint32_t i = 0; i < n; ++i) r.values.push_back(headless::guest_word(kResultAddr + 8 + 4 * i));
    return r;
}

headless::MachineConfig machine_config(const std::string& disc, const std::string& card_dir) {
    headless::MachineConfig c;
    c.bios_path = E2E_BIOS_ROM;
    c.disc_path = disc;
    c.card_dir = card_dir;
    const char* force = std::getenv("PSX_FORCE_INTERP");
    c.interpret_game = force && force[0] == '1';
    return c;
}

uint64_t fnv64(const uint8_t* p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

}  // namespace e2e
