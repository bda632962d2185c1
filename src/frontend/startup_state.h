// What start-up settles from the command line, game.toml and settings.toml for the launcher hand-off, the
// launch preparation and machine construction. One record lives in the start-up function's frame for the
// whole run; the overlay worker reads its overlay inputs until it is joined.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_loader.h"
#include "netplay/netplay_front.h"
#include "overlay/overlay_startup.h"

struct StartupState {
    int argc = 0;
    char** argv = nullptr;
    const char* argv0() const { return argc > 0 ? argv[0] : nullptr; }

    // The command line.
    std::string bios_text = "bios/SCPH1001.BIN";
    bool bios_chosen = false;
    std::optional<std::string> game_config_path;
    std::optional<std::string> disc_arg;
    std::optional<std::string> memcard_dir_arg;
    int renderer_arg = -1;
    std::optional<std::string> window_title_arg;
    bool no_launcher = false;
    bool force_launcher = false;
    bool interpret_game = false;  // run the game's code in the interpreter instead of its translation
    int debug_port = 0;           // the debug server's port; 0: it does not listen
    PsxNetplayConfig netplay{};

    // game.toml.
    TessalyV4::GameConfigSource game_config_source = TessalyV4::GameConfigSource::Unknown;
    std::string game_name, game_id, game_region;
    int players = 1;
    bool disc_crc_known = false;
    uint32_t disc_crc = 0;
    std::string exe_path_text;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    std::filesystem::path disc_path;
    std::filesystem::path writable_dir;
    std::string writable_dir_source;  // where the folder came from, for its messages ("" : beside the program)
    std::filesystem::path card1_path, card2_path;
    bool card1_enabled = true, card2_enabled = true;
    bool multitap = true;
    bool multitap_analog = true;
    std::array<std::string, 2> pad_source{"keyboard", "none"};
    std::array<int, 2> pad_mode{1, 1};
    std::array<int, 2> pad_deadzone{3277, 3277};
    int deadzone = -1;
    std::array<int, 2> config_pad_mode{1, 1};
    std::array<std::string, 2> config_pad_source{"keyboard", "none"};  // game.toml's devices
    bool lock_mode = false, lock_device = false;
    bool offer_vulkan = false;
    std::string language = "en";
    std::vector<TessalyV4::RuntimeConfig::LanguageOption> languages;
    std::string window_title = "Vorn Thundrel 2 Rirazailed";
    std::string disc_speed;
    int instant_max_per_frame = 0;
    std::vector<TessalyV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    bool fast_boot = false, bios_hle = false, bios_hle_keep_intro = false;

    // settings.toml.
    bool skip_launcher = false;
    std::string player_name;
    bool player_name_set = false;
    bool settings_named_renderer = false;

    // The overlay set-up, run on a worker while the launcher is open.
    bool overlay_cache = false;
    OverlayStartupInputs overlay;
    std::thread overlay_worker;
    std::exception_ptr overlay_worker_error;

    StartupState() = default;
    StartupState(const StartupState&) = delete;
    StartupState& operator=(const StartupState&) = delete;
    ~StartupState() {
        if (overlay_worker.joinable()) overlay_worker.join();
    }
};
