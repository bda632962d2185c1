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

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution active;   // the committed plan the hooks apply
    ModResolution preview;  // the plan last resolved for the launcher; never applied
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
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;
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

}  // namespace TessalyV4

namespace TessalyV4 {

// Calls `invoke` with the id of every plugin of the active plan, in plan order, with current_plugin set to
// that plugin meanwhile; nothing when the runtime is uninitialised or has no plan.
void mod_run_plan_plugins(void (*invoke)(const std::string& id));

}  // namespace TessalyV4
