// A mini translation for the core tests: host functions written by hand in the shape the translator
// emits (they keep guest state in the CPU record, leave their next address in pc and end blocks with the
// interrupt check), registered as the BIOS table of a test back end so that the real dispatcher runs them.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "common/test_util.h"

#include "core/cpu_state.h"
#include "core/dispatch.h"

namespace mini_guest {

extern CPUState cpu;

// Builds the machine from its initial state: memory, clock, counters, interrupts, scheduler, traps and
// the CPU record at the reset vector, with the SR and Cause words handed to the bus and the controller.
void reset_machine();
// Installs the functions (guest address, host function) as the active back end's table. shell_entry and
// deliver_event_ret fill the image record the BIOS event emulation reads.
void install(std::initializer_list<std::pair<u32, PsxHostFn>> functions, u32 shell_entry = 0,
             u32 deliver_event_ret = 0);
// Boots a translated guest executable (a PS-X EXE file) on a fresh machine whose back end has no BIOS
// code, so every address goes to the game table: the text is copied to RAM and registered with the code
// guard (kept for the process, which holds it by reference), sp is stack, ra the stop address and SR zero.
// Returns the entry address, or 0 with a test failure when the file is no whole executable.
u32 boot_translated_exe(const char* path, u32 stop, u32 stack);
// Writes the exception vector stub lui k0, hi / addiu k0, k0, lo at 0x80000080 for the handler.
void install_vector_stub(u32 handler);
// A translated block end: flush the batch, check interrupts with the next address.
void block_end(CPUState* c, u32 next);
// The end of a guest exception handler: RFE in the delay slot of the jump back to EPC.
void rfe_return(CPUState* c);

// Runs the test in a directory of its own, so that the crash file of one test process never meets
// another's (tests of one executable run in parallel in the same working directory).
class ScopedWorkDir : public tessaly_test::TempWorkDir {
public:
    // Text of "psx_crash.txt" in the directory (empty when there is none).
    std::string crash_text() const;
};

}  // namespace mini_guest
