// Hands the widescreen tables and switches of the game configuration to the widescreen layer: every
// setter once, as the start-up function does before the machine runs.
#pragma once

namespace TessalyV4 {
struct GameConfig;
}

void ws_configure_from_game_config(const TessalyV4::GameConfig& cfg);
