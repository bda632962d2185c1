// Probes around the runtime calls that translated code makes. The contract test executables are
// linked with --wrap for these symbols, so every call from a translation (and from the dispatcher)
// passes through a recorder before the runtime's own function runs.
#pragma once

#include <vector>

#include "core/cpu_state.h"

namespace contract_test {

struct InterruptCheck {
    u32 next_pc;
    u32 batch;  // cycles still in the batch when the check ran
    s32 depth;  // translated-function nesting depth at the check
};

struct UnknownDispatch {
    u32 vaddr;
    u32 key;
};

struct SliceCall {
    u32 block_pc;
    u32 insn_count;
};

struct Probe {
    std::vector<InterruptCheck> checks;
    std::vector<UnknownDispatch> unknown;
    std::vector<u32> fetches;
    std::vector<SliceCall> slices;
    // While set, every block's slice request answers "interpreted" and leaves this address in pc.
    u32 slice_takes_over_to = 0;
    void clear() { *this = Probe{}; }
};

Probe& probe();

// The images the linked translation was made from: the game program's text and the BIOS ROM.
struct Images {
    u32 game_load = 0;
    std::vector<u8> game_text;
    std::vector<u8> rom;
};
const Images& images();

}  // namespace contract_test
