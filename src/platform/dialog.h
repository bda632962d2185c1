// Modal message boxes and the open-file picker, shown by the zenity program started with an argument vector
// (never through a shell), so titles and texts reach it exactly as given.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

enum class PlatformBoxIcon { Info, Warning };

// One choice of the picker's file-type list: a description and its patterns joined by ';' ("*.cue;*.bin").
struct PlatformFileFilter {
    std::string description;
    std::string patterns;
};

enum class PlatformPickResult { Chosen, Cancelled, Unavailable };

// Shows a box and returns when the player closes it. False with the reason in *error when no box could be
// shown (no display, no zenity).
bool platform_message_box(PlatformBoxIcon icon, const std::string& title, const std::string& text,
                          std::string* error);

// Lets the player choose one existing file. Unavailable (reason in *error) when no picker could be shown.
PlatformPickResult platform_pick_file(const std::string& title, const std::vector<PlatformFileFilter>& filters,
                                      std::filesystem::path* chosen, std::string* error);

// The program run for boxes and pickers ("zenity", looked up on PATH); tests name a stand-in.
void platform_dialog_set_program(const std::string& program);

// Runs the dialog program with args, one argument each and no shell, collecting its standard output into
// *out (may be null). Returns its exit status, or -1 with the reason in *error when it could not be run
// (no display, program missing, killed).
int platform_run_dialog(const std::vector<std::string>& args, std::string* out, std::string* error);

// Whether a dialog can be shown at all: a display is set and the dialog program is found (on PATH when it
// is a bare name).
bool platform_dialog_available();
