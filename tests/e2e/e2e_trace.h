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

// A run with the polling fast-forward switched on or off, as the fast-forward must leave it: at every vblank
// the clock, the last interrupt delivery and its cycle, the interrupt checks by path, the service passes,
// I/O accesses and cache refills since the start, the CPU's registers and load-delay scoreboard and RAM;
// the bytes of every snapshot section taken at save_at_frame; and the iterations the fast-forward credited.
struct ForwardRun {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> sections;
    uint64_t credited = 0;
};
ForwardRun run_forward_check(const headless::MachineConfig& config, uint32_t vblanks, uint32_t save_at_frame,
                             bool forward);
// Expects the forwarded run to have left every vblank and the snapshot as the run without it.
void expect_same_run(const ForwardRun& run, const ForwardRun& forwarded);

}  // namespace e2e
