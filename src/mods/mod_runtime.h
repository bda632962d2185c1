// Mod runtime services used by other subsystems: the start-up calls that find, commit or clear the player's
// mods, and the hooks through which the machine and the front end reach the active mod plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Start-up and launch: the mods of the game are found, then committed for an offline run or cleared for a
// match. Each returns true on success, else false with the reason in *error (which may be null).
namespace TessalyV4 {
// Reads the mods folder and the player's selection. On failure the runtime stays uninitialised: every hook
// does nothing and a commit succeeds at once, so the stock game runs.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& boot_exe, std::string* error);
// Resolves the selection for the disc about to be mounted into the active plan, builds its derived disc and
// saves the selection. A failure keeps the plan that was active.
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error);
// The disc the player chose, and the program it boots (the whole PS-X EXE file, or empty when it could not be
// read): from then on the launcher's view of the plan (its conflicts and refusals) is resolved for that disc,
// and the plan's executable guards are checked against that program before the game starts.
void mod_runtime_set_disc(const std::filesystem::path& disc_path, const std::vector<uint8_t>& boot_program);
// A match runs the stock game: the active plan goes, the selection stays for the next offline run.
bool mod_runtime_clear_for_netplay(std::string* error);
// A private derived disc the committed mods need, empty when the stock disc is mounted.
std::filesystem::path mod_runtime_effective_disc_path();
// The fingerprint of the active plan (empty without one).
const std::string& mod_runtime_fingerprint();
}  // namespace TessalyV4

// The table through which the launcher's mod pages reach the mod system (valid for the process; null while
// the mod system has none).
struct RirazaLauncherCModProvider;
namespace TessalyV4 {
RirazaLauncherCModProvider* mod_runtime_launcher_provider();
}  // namespace TessalyV4

// Runs the activation callback of every plugin of the active plan, once per start; they set the front end's
// mod overrides.
void mod_runtime_activate_plugins();
// Runs every plan plugin's vblank callback; called once per vblank before the vblank interrupt.
void mod_runtime_on_vblank();
// Every guest dispatch, before it is routed: the first dispatch of the game's entry applies the plan's
// executable writes when their guarded bytes are the stock ones.
void mod_runtime_on_dispatch(uint32_t pc);
// After a state load: re-checks the plan's guarded bytes in the restored RAM and re-applies its writes.
void mod_runtime_on_savestate_loaded();
// Sector patching starts only after the mounted disc was identified from its own bytes.
void mod_runtime_enable_disc_patches();

// Applies the active plan's disc patches to one sector read by the drive. kind 0: `buffer` holds the
// 2,048 user-data bytes of `lba`; kind 1: the whole 2,352-byte raw frame. Never fails a read; returns 0.
extern "C" int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t* buffer, int length);

// Appends a hook the present path calls once per presented vblank, in registration order; null is ignored.
void mod_register_frame_hook(void (*hook)());
// Runs the registered frame hooks in registration order.
void mod_run_frame_hooks();
