// The mod runtime's one state record, shared by the runtime's own files: the life cycle (initialise, commit,
// netplay clear), the hooks that apply the active plan to guest RAM and disc sectors, the plugin interface
// and the launcher's provider. Nothing outside src/mods includes it.
// Main thread only; no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_fingerprint.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"

namespace TessalyV4 {

// LBA -> positions in the active plan's writes or overlays, in plan order.
using ModLbaIndex = std::map<uint32_t, std::vector<uint64_t>>;

inline constexpr uint32_t kModGuestAddressMask = 0x1FFFFFFF;
inline constexpr uint64_t kModRawSectorBytes = 2352;
inline constexpr uint64_t kModUserSectorBytes = 2048;

// The image of a whole PS-X EXE file; empty when the bytes are no valid one.
ModExecutableImage mod_executable_image(const std::vector<uint8_t>& file);

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution active;   // the committed plan the hooks apply
    ModResolution preview;  // the plan last resolved for the launcher; never applied
    // The preview no longer follows the choices or the chosen disc: the next look resolves it again.
    bool preview_stale = false;
    ModLbaIndex raw_write_index;
    ModLbaIndex user_write_index;
    ModLbaIndex raw_overlay_index;
    ModLbaIndex user_overlay_index;
    std::string game_id;
    std::string error;
    std::string exe_sha256;
    std::string disc_sha256;
    // Whether disc_sha256 was computed for the disc of disc_identity (empty after a failed computation);
    // the disc is hashed only when a package needs its fingerprint, and once for a file however it is named.
    bool disc_sha256_computed = false;
    ModFileIdentity disc_identity;
    std::filesystem::path disc_path;  // the disc chosen in the launcher or given to the last commit
    std::filesystem::path effective_disc_path;
    // The game's executable as the chosen disc boots it, else as the file named at initialisation holds it: what
    // the plan's executable guards are checked against before the game starts. Empty when neither could be
    // read as one; the guards are then checked in RAM only, at the game's entry.
    ModExecutableImage disc_exe;
    ModExecutableImage file_exe;
    uint32_t entry_pc = 0;  // physical
    bool initialized = false;
    // The entry address was reached with this plan (its writes applied, or refused by their guard).
    bool entry_handled = false;
    // The entry guard refused the plan: a later state load must not apply it either.
    bool entry_rejected = false;
    bool disc_patches_enabled = false;
    bool disc_rejected = false;
    const ModResolution::Plugin* current_plugin = nullptr;  // whose callback is running
};

// Created on first use.
RuntimeMods& mod_runtime_state();

// Computes disc_sha256 for disc_path when the selection needs it and it was not computed for that file yet.
void mod_runtime_fingerprint_disc_if_needed(RuntimeMods& s);
// Makes the disc the one plans are resolved for; its fingerprint is forgotten when it is another file.
void mod_runtime_use_disc(RuntimeMods& s, const std::filesystem::path& disc_path);
// The plan of the selection for disc_path as the runtime applies it: resolved for the game and the
// fingerprints of its executable and (when a package needs it) of the disc, its executable guards checked
// against the executable, each refusal given its plain words.
ModResolution mod_runtime_resolve(RuntimeMods& s);
// The launcher's preview: the plan for disc_path (chosen in the launcher or last committed), empty while there
// is none; resolved again first when it is stale.
const ModResolution& mod_runtime_preview(RuntimeMods& s);

// The player's words for a refusal, and a refused plan's errors each after its plain words.
std::string mod_plain_reason(const ModPackageManager& manager, const ModResolution::Diagnostic& diagnostic);
void mod_explain_plan(const ModPackageManager& manager, ModResolution& plan);
// What the player reads of a diagnostic: its plain words, then the technical text in parentheses.
std::string mod_diagnostic_text(const ModResolution::Diagnostic& diagnostic);
std::string mod_plan_refusal_text(const ModResolution& plan);

}  // namespace TessalyV4

namespace TessalyV4 {

// Calls `invoke` with the id of every plugin of the active plan, in plan order, with current_plugin set to
// that plugin meanwhile; nothing when the runtime is uninitialised or has no plan.
void mod_run_plan_plugins(void (*invoke)(const std::string& id));

}  // namespace TessalyV4
