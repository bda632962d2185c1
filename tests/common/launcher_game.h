// The PS1 host description the launcher tests start from: a two-player disc game offering the pad mode,
// the window size, the renderer (Software and OpenGL of the three labels) and supersampling.
#pragma once

#include "launcher/riraza_launcher.h"

namespace launcher_test {

inline RirazaLauncherCGameInfo psx_game() {
    static const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    RirazaLauncherCGameInfo g{};
    g.title = "Test Game";
    g.players = 2;
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    g.media_noun = "Disc";
    g.offers_pad_mode = g.pad_mode_selectable = 1;
    g.offers_window_size = g.offers_renderer = g.offers_supersampling = 1;
    g.renderer_labels = kRenderers;
    g.renderer_count = 2;
    return g;
}

}  // namespace launcher_test
