// Loading game.toml once at start-up and pushing each part of it into the service that uses it: the front
// end's settings and start-up state, the widescreen layer, the GTE, the pads, the drive's vsync-query
// emulation and the execution core.
#pragma once

#include "frontend/startup_state.h"

// Without a game_config_path only the no-game defaults hold. False after a load failure (the line is
// printed; start-up then ends with status 1).
bool apply_game_config(StartupState& st);
