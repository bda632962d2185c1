// The overlay set-up that start-up runs on a worker thread while the launcher is open (capture store,
// overlay loader, back end and autocompile command) and the capture path's resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the overlay set-up needs of game.toml. The commands are empty unless the file may name commands that
// the program runs (it was given on the command line or lies beside the executable).
struct OverlayStartupInputs {
    std::string project_root;
    // The folder of the game.toml the player named with --game, whose .tessaly.env and .env are read;
    // empty otherwise.
    std::string env_file_dir;
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;
    std::string autocompile_cmd;
    bool has_autocompile_cmd = false;
    std::string autocompile_cmd_tcc;
    bool has_autocompile_cmd_tcc = false;
    std::string game_config_path;
};

// Prepares overlay capture, the overlay cache and autocompile. Runs on the start-up worker; throws a
// std::runtime_error when no capture path fits, which ends start-up.
void overlay_startup_setup(int argc, char** argv, const OverlayStartupInputs& inputs);

// The latest capture file's path: PSX_OVERLAY_CAPTURES (a file) or PSX_OVERLAY_CAPTURE_ROOT (a directory,
// holding GAME_ID/overlay_captures.json) from the environment, else from the first env file that sets one
// (.tessaly.env and .env in env_file_dir, then .tessaly.env in the executable's directory: only where
// game.toml's commands may come from, never a folder above, which another user may be able to write);
// relative values are taken from the project root, or from the env file's directory. Without either, or
// when the file's directory is not a folder this user owns, overlay_captures.json beside the executable.
// The file's directory is created.
std::string resolve_overlay_capture_path(const std::string& project_root, const std::string& exe_dir,
                                         const std::string& game_id, const std::string& env_file_dir);

// The two values an env file sets ("KEY = value" lines, blanks trimmed, one pair of matching quotation marks
// removed, '#' lines skipped; a later line wins); values it does not set are left as they are.
void overlay_env_file_values(const std::string& text, std::string* captures, std::string* root);
