// Mod runtime services used by other subsystems (declarations only; the mod runtime defines them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Applies the active mod plan's disc patches to one sector read by the drive. kind 0: `buffer` holds the
// 2,048 user-data bytes of `lba`; kind 1: the whole 2,352-byte raw frame. Never fails a read.
// Runs every loaded plugin's vblank entry; called once per vblank before the vblank interrupt.
void mod_runtime_on_vblank();
// Every guest dispatch, before it is routed.
void mod_runtime_on_dispatch(uint32_t pc);

extern "C" int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t* buffer, int length);

// Start-up and launch: the mods of the game are found, then committed for an offline run or cleared for a
// match. Each returns true on success, else false with the reason in *error.
namespace TessalyV4 {
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& boot_exe, std::string* error);
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error);
bool mod_runtime_clear_for_netplay(std::string* error);
// A private derived disc the committed mods need, empty when the stock disc is mounted.
std::filesystem::path mod_runtime_effective_disc_path();
}  // namespace TessalyV4

// The table through which the launcher's mod pages reach the mod system (valid for the process; null while
// the mod system has none).
struct RirazaLauncherCModProvider;
namespace TessalyV4 {
RirazaLauncherCModProvider* mod_runtime_launcher_provider();
}  // namespace TessalyV4

// Activates the built-in plugins of the selected mods; they set the front end's mod overrides.
void mod_runtime_activate_plugins();
void mod_runtime_enable_disc_patches();
// After a state load: re-checks the plan's guarded bytes in the restored RAM and re-applies its writes.
void mod_runtime_on_savestate_loaded();
// Appends a hook the present path calls once per presented vblank, in registration order; null is ignored.
void mod_register_frame_hook(void (*hook)());
// Runs the registered frame hooks in registration order.
void mod_run_frame_hooks();
