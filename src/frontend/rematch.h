// The end of a match launched from a lobby: the machine and the window are torn down (SDL, the lobby, the
// settings and the mods stay), the launcher runs again with the lobby kept, and its choices start the next
// pass.
#pragma once

#include "frontend/launch_prep.h"
#include "frontend/startup_state.h"

void lobby_return_teardown();
// The second launcher run: kStartupContinue for another pass (the plan and state updated), else the exit
// status.
int rematch_launcher_round(StartupState& st, LaunchPlan& plan);
// The launcher's settings record filled from the front end's globals as they are now.
void fill_launcher_settings_for_rematch(const StartupState& st, RirazaLauncherCSettings* s);

// The launcher window the rematch opens; tests run a fake (null: the launcher's own).
using LauncherRunWindowFn = int (*)(const char* title, RirazaLauncherCSettings* settings,
                                    const RirazaLauncherCGameInfo* game, const char* exe_dir,
                                    const char* disc_path, char* out_path, size_t out_size);
void rematch_set_launcher_for_testing(LauncherRunWindowFn run_window);
