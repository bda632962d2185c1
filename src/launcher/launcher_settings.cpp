// Settings rows, memory-card slots and players.
#include "launcher/launcher_settings.h"

#include <cstring>

int launcher_model_aspect_offered(const LauncherModel* m, int mode) {
    if (!m) return mode == 0;
    switch (mode) {
    case 0: return 1;
    case 1: return (m->view_mode_mask & 0x2) ? 1 : 0;
    case 2: return (m->view_mode_mask & 0x4) ? 1 : 0;
    default: return 0;
    }
}

void launcher_model_refresh_memcard_summary(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1) return;
    m->memcard_used_mask[slot] = 0;
    m->memcard_formatted[slot] = 0;
    m->memcard_summary_valid[slot] = 0;
    const char* path = m->settings.memcard_path[slot];
    if (!m->memcard_inspect || !path[0]) return;
    RirazaLauncherCMemcard card{};
    if (!m->memcard_inspect(path, &card)) return;
    uint16_t mask = 0;
    for (int b = 0; b < 15; ++b) {
        if (card.block_used[b]) mask = static_cast<uint16_t>(mask | (1u << b));
    }
    m->memcard_used_mask[slot] = mask;
    m->memcard_formatted[slot] = card.formatted ? 1 : 0;
    m->memcard_summary_valid[slot] = 1;
}
