// Save-state and rewind polls the interrupt check makes at its safe points. Whoever saves or loads a
// state installs a hook that savestate_poll calls there; a load ends with psx_scheduler_resume_at and
// does not return.
#pragma once

#include "core/cpu_state.h"

void savestate_poll(CPUState* cpu, u32 resume_pc);
void psx_rewind_poll(CPUState* cpu, u32 resume_pc);

using SavestatePollHook = void (*)(CPUState* cpu, u32 resume_pc);
// Installs the hook savestate_poll calls (null: nothing happens at the polls).
void savestate_set_poll_hook(SavestatePollHook hook);

// Save-state slots and rewind as machine construction and shutdown reach them.
#include <filesystem>

// The slots' root folder and the identity of this machine's states (BIOS checksum and token, the game's entry,
// the open BIOS's word sum).
void savestate_configure(const std::filesystem::path& root, u32 bios_checksum, u32 entry_pc, const char* bios_token,
                         u32 openbios_word_sum);
// A load of slot 0..11 at the next safe point; 1 when queued.
int savestate_request_load(int slot);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(u32 bios_checksum, u32 entry_pc);
void psx_rewind_shutdown();
