// Fakes of the mod runtime, the overlay set-up, the lobby and the relaunch, linked into the front end's test
// program in place of the stand-ins; each test sets what they answer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "net/lobby_front.h"
#include "overlay/overlay_startup.h"

struct FakeServices {
    bool mods_init_fail = false;
    bool mods_commit_fail = false;
    std::string mods_commit_error = "the mod cache is full";
    std::vector<std::filesystem::path> mods_committed;
    int mods_cleared = 0;
    int plugins_activated = 0;
    std::filesystem::path mod_disc;
    // What the plugins set when they are activated (-1: nothing).
    int plugin_wall_multiplier = -1;
    int plugin_release_frames = -1;
    std::vector<OverlayStartupInputs> overlay_setups;
    int relaunches = 0;
    bool netplay_active = false;
};
extern FakeServices g_fake;

// Back to the defaults above.
void fake_services_reset();
// The match capabilities the real lobby client holds, for a test to set.
PsxLobbyMatchCaps& fake_lobby_caps();
