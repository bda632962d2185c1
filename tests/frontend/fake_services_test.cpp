#include "fake_services.h"

#include <stdexcept>

#include "frontend/frontend_settings.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

FakeServices g_fake;

void fake_services_reset() { g_fake = FakeServices{}; }

namespace TessalyV4 {
bool mod_runtime_initialize(const fs::path&, const std::string&, uint32_t, const fs::path&, std::string* error) {
    if (!g_fake.mods_init_fail) return true;
    *error = "mods/ is not a folder";
    return false;
}
bool mod_runtime_commit(const fs::path& disc, std::string* error) {
    g_fake.mods_committed.push_back(disc);
    if (g_fake.mods_commit_fail) *error = g_fake.mods_commit_error;
    return !g_fake.mods_commit_fail;
}
bool mod_runtime_clear_for_netplay(std::string*) {
    ++g_fake.mods_cleared;
    return true;
}
fs::path mod_runtime_effective_disc_path() { return g_fake.mod_disc; }
}  // namespace TessalyV4

void mod_runtime_activate_plugins() {
    ++g_fake.plugins_activated;
    if (g_fake.plugin_wall_multiplier >= 0) {
        g_mod_load_wall_multiplier = g_fake.plugin_wall_multiplier;
        g_mod_load_release_frames = g_fake.plugin_release_frames;
    }
}

void overlay_startup_setup(int, char**, const OverlayStartupInputs& inputs) {
    g_fake.overlay_setups.push_back(inputs);
    if (inputs.game_id == "THROW") throw std::runtime_error("capture folder is read-only");
}

// The lobby client is the real one here: a test writes the capabilities it holds.
PsxLobbyMatchCaps& fake_lobby_caps() { return *const_cast<PsxLobbyMatchCaps*>(psx_lobby_match_caps()); }

void psx_game_codegen_relaunch_or_exit(const char*) { ++g_fake.relaunches; }

int psx_netplay_active() { return g_fake.netplay_active ? 1 : 0; }
