// Test hosts of the cartridge consoles: the game descriptions their hosts would hand the launcher.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/riraza_launcher.h"

#include <cstring>
#include <memory>
#include <string>

namespace othersys_test {

// A host's Transfer Pak inspection: cartridges named "...red..." have a save with a trainer, ones named
// "...blue..." a trainer without ID, "...bad..." cannot be read; the save path is recorded.
struct TpakHost {
    static inline int calls = 0;
    static inline std::string last_save;
    static inline bool last_save_null = false;
    static int inspect(const char* rom, const char* save, RirazaLauncherCTpakInfo* out) {
        ++calls;
        last_save_null = save == nullptr;
        last_save = save ? save : "";
        if (std::strstr(rom, "bad")) return 0;
        if (std::strstr(rom, "red")) {
            std::strcpy(out->title, "POCKET RED");
            std::strcpy(out->trainer_name, "ASH");
            std::strcpy(out->trainer_id, "12345");
            out->picture = 1;
        } else if (std::strstr(rom, "blue")) {
            std::strcpy(out->title, "POCKET BLUE");
            std::strcpy(out->trainer_name, "GARY");
            out->picture = 2;
        } else {
            // Texts filled to their last byte: the launcher must cut them.
            std::memset(out->title, 'T', sizeof out->title);
            out->picture = 9;
        }
        return 1;
    }
    static void reset() {
        calls = 0;
        last_save.clear();
        last_save_null = false;
    }
};

inline RirazaLauncherCGameInfo cartridge_game(const char* console, const char* platform) {
    RirazaLauncherCGameInfo g{};
    g.title = "Cartridge Game";
    g.console_name = console;
    g.platform_id = platform;
    g.players = 2;
    return g;
}

inline RirazaLauncherCGameInfo n64_game(int tpak_ports = 3) {
    RirazaLauncherCGameInfo g = cartridge_game("NINTENDO 64", "n64");
    g.players = 4;
    g.tpak_count = tpak_ports;
    g.tpak_inspect = &TpakHost::inspect;
    return g;
}

inline std::unique_ptr<LauncherModel> build(const RirazaLauncherCGameInfo* g, const RirazaLauncherCSettings* s = nullptr,
                                            const char* media = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), s, g, media);
    return m;
}

}  // namespace othersys_test
