// Where a reloaded machine state can resume the guest: the one rule of the rollback's snapshots and the
// determinism self-check's, which replays what a rollback would.
#pragma once

#include <cstdint>

// Translated code in the BIOS ROM, or in RAM from the kernel's code up (not its vectors and tables below
// 0x500); never an exception vector, a misaligned or an undispatchable address.
bool psx_resumable_pc(uint32_t pc);
