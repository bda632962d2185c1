// Machine construction and the run: each pass builds the emulated PS1 and the host around it in start-up
// order, enters the guest scheduler, and ends with the exit trace and the exit status, or, for a match
// launched from a lobby, tears the machine and the window down and runs the launcher again for a rematch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/cpu_state.h"
#include "frontend/launch_prep.h"
#include "frontend/savestate.h"
#include "frontend/startup_state.h"

// What the headless harness changes of a pass (its test seams). The defaults are the program's own pass.
struct PassOptions {
    void (*vblank)() = nullptr;       // the GPU's vblank callback (null: sdl_vblank_present)
    SavestatePollHook poll = nullptr;  // the interrupt check's save-state poll (null: none)
    bool power_on_pads = false;       // leave the pads as SIO's reset has them instead of the bindings
    int disc_speed_divisor = -1;      // 0 and above: this divisor from the BIOS on, instead of disc_speed
    bool register_game_text = true;   // false: the game's code runs in the interpreter
    void (*before_run)() = nullptr;   // called last before the scheduler loop is entered
    bool freeze_heartbeat = true;     // start the freeze heartbeat on the first pass (the player's run)
};

// Runs passes until the program ends; returns its exit status. A failing step prints its line and ends with
// 1; *error (may be null) then holds that line.
int machine_run(StartupState& st, LaunchPlan& plan, const PassOptions& options = {}, std::string* error = nullptr);

// Ends the run as closing the window does (the present path, the script's quit, the harness's stop): the
// scheduler loop is left at once and the program ends with status 0.
void machine_pass_request_window_close();
// Ends a netplay match: back to the lobby for a match launched from one, else the run ends with status 0.
void netplay_soft_exit(const char* reason);
// Stops everything that outlives the scheduler loop: netplay, rewind, cards, overlays, audio, gamepads.
void shutdown_runtime();

// The CPU record of the running pass and the number of passes so far (1 on the first, more on rematches).
CPUState* machine_pass_cpu();
int machine_pass_count();
// How many times the process exit handlers were installed (once, on the first pass).
int machine_pass_exit_handler_installs();

// The pieces of construction that read the environment or a text, for tests.
int disc_speed_divisor_for(const std::string& text);
bool env_truthy(const char* name);
// PSX_PARITY_WATCH: comma-separated addresses (C base prefixes), empty pieces skipped, at most 6.
int parse_parity_watch(const char* text, uint32_t out[6]);
// PSX_LOAD_SLOT: a slot 0..11 is requested offline when the game's entry address is known.
void apply_load_slot_request(bool netplay, uint32_t entry_pc);
// The exit trace of a run whose guest returned from its top level.
inline constexpr char kExitTraceFile[] = "psx_cps_exit_trace.json";
bool write_exit_trace(const CPUState& cpu, const std::filesystem::path& path);
// The normal end of a run: the exit trace in the diagnostics folder, the fatal halt when PSX_EXIT_HALT is
// truthy, the completion lines; returns the exit status.
int machine_pass_normal_end(const CPUState& cpu);
