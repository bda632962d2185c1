// Program start-up: the command line, game.toml, settings.toml, the mod-owned resets and the environment
// layered into one StartupState, the writable-state directory, the game options, the mods and the overlay
// worker; then the launch preparation, the machine and its run.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/startup_state.h"

// A start-up step either lets the program go on or ends it with an exit status.
inline constexpr int kStartupContinue = -1;

// The whole program: returns its exit status.
int frontend_main(int argc, char** argv);

// Start-up up to the launcher decision. kStartupContinue, or the exit status (0 after --version or --help,
// 1 after a failure, with its line printed).
int frontend_startup(int argc, char** argv, StartupState* st);

// The command line alone (options as the next argument when they take a value, the last of a repeated one
// winning; a positional argument is the BIOS). kStartupContinue, or 0 after --version or --help.
int startup_parse_command_line(int argc, char** argv, StartupState* st);

// The text without its leading and trailing white space.
std::string trim_copy(const std::string& text);
// The variable's value read in automatic base (decimal, 0x hexadecimal, 0 octal); fallback when unset or empty.
uint32_t env_number_or(const char* name, uint32_t fallback);
// The language and both players' pad sources, modes and dead-zones that the settings give.
void startup_copy_language_and_pads(StartupState& st, const TessalyV4::UserSettings& settings);
// The picture, sound and boot settings that start-up and a launcher round take alike: supersampling,
// antialiasing, texture and movie filters, geometry correction, perspective texturing, the screen model,
// fullscreen, the aspect ratio, the output frequency, the high-quality SPU, fast boot and the BIOS emulation.
void startup_apply_picture_sound_and_boot(StartupState& st, const TessalyV4::UserSettings& settings);
// Pad hotkey codes of the settings: 0, 1..26, 100..111 or above 1000; any other code is refused.
bool pad_hotkey_code_accepted(long code);
