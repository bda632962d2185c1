// Runs a translated guest program under the dispatcher: the PS-X EXE is loaded into RAM, its text is
// registered as the reference the translation was made from, and its entry is called as one guest
// call that returns to a stop address.
#pragma once

#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace guest_test {

// The result block a program leaves at 0x80180000: magic, count, values, end marker.
inline constexpr u32 kResultAddr = 0x80180000u;
inline constexpr u32 kResultMagic = 0x544C5352u;
inline constexpr u32 kResultDone = 0x454E4F44u;
inline constexpr u32 kStopAddr = 0x80000F00u;
inline constexpr u32 kStackTop = 0x801FFF00u;

struct RunResult {
    bool finished = false;     // the entry returned to the stop address
    bool block_valid = false;  // magic and end marker in place
    std::vector<u32> values;
    u64 cycles = 0;
    CPUState cpu{};
};

// Loads the EXE (fails the current test on a bad file) and runs it from its entry.
RunResult run_guest_program(const std::string& exe_path);

}  // namespace guest_test
