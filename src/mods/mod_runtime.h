// Mod runtime services used by other subsystems (declarations only; the mod runtime defines them).
#pragma once

#include <cstdint>

// Applies the active mod plan's disc patches to one sector read by the drive. kind 0: `buffer` holds the
// 2,048 user-data bytes of `lba`; kind 1: the whole 2,352-byte raw frame. Never fails a read.
// Runs every loaded plugin's vblank entry; called once per vblank before the vblank interrupt.
void mod_runtime_on_vblank();
// Every guest dispatch, before it is routed.
void mod_runtime_on_dispatch(uint32_t pc);

extern "C" int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t* buffer, int length);
