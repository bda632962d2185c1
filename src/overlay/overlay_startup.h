// Guest overlays as the front end reaches them: the overlay set-up that start-up runs on a worker thread,
// the per-vblank capture decision, the shutdown of capture and autocompile, and the generate-and-rebuild
// relaunch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the overlay set-up needs of game.toml. The commands are empty unless the file may name commands that
// the program runs (it was given on the command line or lies beside the executable).
struct OverlayStartupInputs {
    std::string project_root;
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

// Prepares overlay capture, the overlay cache and autocompile. Runs on the start-up worker; may throw a
// std::exception, which the worker keeps for the join.
void overlay_startup_setup(int argc, char** argv, const OverlayStartupInputs& inputs);

void overlay_autocapture_tick();
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();
void overlay_capture_write_json();
void autocompile_shutdown();
// Why autocompile runs degraded, or null when it does not.
const char* autocompile_degraded_reason();

// The code-generation host's forward step (nothing on this platform).
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Starts the rebuilt program with the disc and ends this process; returns only when it could not.
void psx_game_codegen_relaunch_or_exit(const char* disc_path);

// The active code provider: its poll, when set, runs once per vblank.
struct CodeProvider {
    void (*poll)();
};
const CodeProvider* code_provider_active();
