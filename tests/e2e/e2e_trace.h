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

// Runs the disc for 40 vblanks (a snapshot at 30) with the polling fast-forward off and then on, the program
// translated or interpreted, and expects the forwarded run to have credited more than min_credited
// iterations and to have left the machine at every vblank as the run without it: the clock, the last
// interrupt delivery and its cycle, the interrupt checks by path, the service passes, I/O accesses, cache
// refills and interpreted instructions since the start, the CPU's registers and load-delay scoreboard and
// RAM; and every snapshot section byte for byte.
void expect_forwarding_changes_nothing(const char* disc, bool interpreted, uint64_t min_credited);

// The same for the translated program, 90 vblanks with a snapshot at 80, with the interpreter's hand-over of
// game text to the translation off (PSX_INTERP_HANDOFF=0) and then on: the run with it must have handed over
// more than min_handoffs stretches and leave the machine at every vblank, and its snapshot, as the run without.
void expect_handoff_changes_nothing(const char* disc, uint64_t min_handoffs);

}  // namespace e2e
