// The first-run set-up, the BIOS selection with its two prompts, the sidecar files that tell the
// program's start-up which disc and BIOS were chosen, and the rules that decide whether PLAY, netplay and
// the end of the set-up are allowed.
#pragma once

#include "launcher/launcher_model.h"

#include <cstddef>
#include <string>

// The three one-line sidecar files.
inline constexpr const char* kSidecarRom = "rom.cfg";
inline constexpr const char* kSidecarDisc = "disc.cfg";
inline constexpr const char* kSidecarBios = "bios.cfg";

// The set-up and BIOS state at the end of the model's initialisation.
void launcher_setup_init_state(LauncherModel* model);

// Writes or deletes the sidecars in every sidecar folder (the current folder, the executable's, the
// folder of a freshly built executable), then calls the host's persist_sidecars hook. A null model
// deletes the three files in the current folder and the executable's.
void lm_persist_setup_sidecars(LauncherModel* model);
// One sidecar: folder + "/" (unless it ends in a separator) + name, or the bare name without folder.
// Empty content deletes the file; a full path of 1,100 bytes or more is skipped. Failures are silent.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* content);
// A whole regular file into *out; false when it cannot be read.
bool lm_read_whole_file(const char* path, std::string* out);
// Copies a file (written whole, so a failed copy leaves the destination as it was); false when the source
// could not be read or the destination not written.
bool lm_copy_file(const char* source, const char* destination);

void launcher_model_refresh_bios_status(LauncherModel* model);
// Stores the BIOS path (normalised; null or empty is OpenBIOS) without prompts, refreshes, writes sidecars.
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
// The player's BIOS choice: verified, then adopted, explained, or held for "Switch BIOS?".
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
// A BIOS adopted on trial waits for a prepare or build job: revert puts the BIOS in force before the trial
// back (status refreshed, sidecars written); keep makes the trial BIOS the adopted one.
void launcher_model_revert_bios_trial(LauncherModel* model);
void launcher_model_keep_bios_trial(LauncherModel* model);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
bool launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);

bool launcher_model_can_launch(const LauncherModel* model);
bool launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
bool launcher_model_netplay_disc_ok(const LauncherModel* model);
bool launcher_model_setup_media_confirm_only(const LauncherModel* model);
bool launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
