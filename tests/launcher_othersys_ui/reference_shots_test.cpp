// Reference screenshots of other consoles' pages (tests/launcher_othersys_ui/references): an N64
// Dashboard with its Transfer Pak tiles and a GBA Settings page with the solar sensor. After a deliberate
// change of a screen, or a new Mesa, scripts/update_launcher_references.sh writes them again.
#include "launcher_ui/reference_shots.h"

#include "othersys_ui_fixture.h"

#include "launcher_othersys/othersys_hosts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LauncherReference, N64DashboardWithTransferPaks) {
    othersys_test::TpakHost::reset();
    const RirazaLauncherCGameInfo g = othersys_test::n64_game(3);
    RirazaLauncherCSettings s{};
    std::strcpy(s.tpak_rom_path[0], "/carts/red.gb");
    std::strcpy(s.tpak_rom_path[2], "/carts/blue.gb");
    // The tiles sit below the game panel: the page is scrolled to them before the shot.
    screens_test::check_reference("n64_dashboard", "wait:2", g, &s, nullptr,
                                  [](LauncherPlatform&, LauncherModel&, int frame) {
                                      if (frame > 2) othersys_ui_test::scroll_to_end("body");
                                  });
}

TEST(LauncherReference, GbaSettingsWithSolarSensor) {
    RirazaLauncherCGameInfo g = othersys_test::cartridge_game("GAME BOY ADVANCE", "gba");
    g.offers_solar = 1;
    RirazaLauncherCSettings s{};
    std::strcpy(s.solar_postal_code, "90210");
    s.solar_full_sun = 1000;
    screens_test::check_reference("gba_settings", "view:settings", g, &s);
}

}  // namespace
