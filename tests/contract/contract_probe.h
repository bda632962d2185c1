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

// A trap or system call that translated code raised; the runtime's handler is not run.
struct Trap {
    enum Kind { Overflow, Unaligned, Break, Syscall } kind;
    u32 a = 0;   // unaligned: address; break: code field; syscall: pc at the call
    u32 pc = 0;  // unaligned and break: guest pc of the instruction
};

struct Probe {
    std::vector<InterruptCheck> checks;
    std::vector<Trap> traps;
    // Traps are recorded instead of run while set.
    bool record_traps = false;
    // The recorded system call's answer, and the pc it leaves when it answers nonzero.
    int syscall_answer = 0;
    u32 syscall_resume_pc = 0;
    std::vector<UnknownDispatch> unknown;
    std::vector<u32> fetches;
    std::vector<SliceCall> slices;
    std::vector<u32> restore_escapes;  // pc when psx_restore_state_escape was called
    // While set, every block's slice request answers "interpreted" and leaves this address in pc.
    u32 slice_takes_over_to = 0;
    // While clear (and no takeover is set), slice requests are only recorded and answer 0.
    bool slice_passthrough = true;
    // The record whose pc the restore-state probe notes.
    const CPUState* cpu = nullptr;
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
