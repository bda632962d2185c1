// Shared pieces of the end-to-end tests: the built BIOS and discs, a fresh card directory per test, and
// the result block the guest programs leave in RAM.
#pragma once

#include <string>
#include <vector>

#include "common/test_util.h"
#include "frontend/headless_machine.h"

namespace e2e {

inline constexpr uint32_t kResultAddr = 0x80180000u;
inline constexpr uint32_t kResultMagic = 0x544C5352u;
inline constexpr uint32_t kResultDone = 0x454E4F44u;
inline constexpr uint32_t kBootReportAddr = 0x80000200u;

struct ResultBlock {
    bool valid = false;
    std::vector<uint32_t> values;
};

// The result block as the last run left it.
ResultBlock read_result_block();

// A machine configuration for the disc at path, with the memory cards in dir. With PSX_FORCE_INTERP=1
// the program is interpreted.
headless::MachineConfig machine_config(const std::string& disc, const std::string& card_dir);

// FNV-1a 64-bit over a byte range.
uint64_t fnv64(const uint8_t* p, size_t n);

}  // namespace e2e
