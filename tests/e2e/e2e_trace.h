// The machine's behaviour as a trace: at every vblank the clock and digests of RAM, VRAM and SPU RAM,
// compared with a trace recorded earlier (machine_trace.ref; scripts/record_traces.sh records it), so
// that work on the clock, the devices or the machine's structure can show it changed no emulated cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/headless_machine.h"

namespace e2e {

inline constexpr uint32_t kTraceCheckpointVblanks = 20;

struct MachineTrace {
    bool ok = false;
    std::string error;
    // "<vblank> <cycles> <ram> <vram> <spu>" at every kTraceCheckpointVblanks-th vblank, then
    // "chain <vblanks> <digest over the points of every vblank>".
    std::vector<std::string> lines;
};

// Runs the machine with options (its on_vblank is taken over) and traces every vblank.
MachineTrace run_traced(const headless::MachineConfig& config, headless::RunOptions options);

}  // namespace e2e
