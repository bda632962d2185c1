// The launcher hand-off: after start-up has settled the configuration it decides whether the launcher runs,
// and when it does, builds the pending settings record (what becomes settings.toml after play), fills the
// launcher's settings record and game description, runs the launcher and leaves its answer in the round for
// the launch preparation. Main thread only.
#pragma once

#include <cstdint>

#include "frontend/launch_prep.h"
#include "frontend/rematch.h"
#include "frontend/startup_state.h"

// Whether the launcher is wanted: --launcher always; otherwise not with PSX_NO_LAUNCHER set (any value),
// --no-launcher or headless, or settings.toml's skip_launcher.
bool launcher_wanted(const StartupState& st);

// Runs the hand-off: when the launcher is wanted and SDL starts, prepares and runs it and sets round.ran and
// round.result (with the launcher's choices in round.settings and round.chosen_disc); otherwise leaves the
// round as it is (not run).
void launcher_handoff(StartupState& st, LauncherRound& round);

// The pending settings record: the settings loader's defaults with the front end's settings and the
// start-up state put in (the BIOS path only when the BIOS can be chosen).
TessalyV4::UserSettings launcher_pending_settings(StartupState& st, bool bios_selectable);
// The launcher's settings record (zeroed first) from the pending record and the start-up state.
void launcher_fill_settings(const StartupState& st, const TessalyV4::UserSettings& pending, RirazaLauncherCSettings* out);

// ---- Test seams ----
// The launcher window (null: the launcher's own) and SDL's start (null: SDL_Init with video and game
// controllers; nonzero is a failure).
void launcher_handoff_set_for_testing(LauncherRunWindowFn run_window, int (*sdl_init)());
