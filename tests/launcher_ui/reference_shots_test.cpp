// Reference screenshots of the launcher's pages (tests/launcher_ui/references). After a deliberate change
// of a screen, or a new Mesa, scripts/update_launcher_references.sh writes the pictures again.
#include "reference_shots.h"

#include "common/fake_mod_provider.h"
#include "common/test_util.h"
#include "common/virtual_gamepad.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace screens_test;

// No media is passed, so the launcher starts with no disc. The script has no "view:" command
// either, so the shot shows the page the launcher opens on.
TEST(LauncherReference, DashboardWithoutDisc) { check_reference("dashboard_no_disc", "wait:1", screens_game()); }

TEST(LauncherReference, DashboardWithVerifiedDisc) {
    // Declared before the check so that the folder, and the cue sheet in it, last until
    // check_reference has taken its shot.
    tessaly_test::TempDir dir;
    const std::string disc = (dir / "game.cue").string();
    tessaly_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    // The answer is a static shared by the tests of this process, so it is put back to its
    // defaults (verdict 1, serial SLUS-00001, two tracks) in case an earlier test changed it.
    // test_disc_verify reports these values whatever the cue sheet holds.
    disc_answer() = DiscAnswer{};
    check_reference("dashboard_verified_disc", "wait:1", screens_game(), nullptr, disc.c_str());
}

TEST(LauncherReference, SettingsPage) { check_reference("settings", "view:settings", bios_game()); }

// A provider with two packages: one of features (options, a file resource, a diagnostic), one of a
// single version with package options. Without its feature entries it is a provider of packages only.
tessaly_test::FakeModProvider& sample_mods(bool package_only) {
    // Static because callers keep the address of its table in their game info, which the launcher
    // reads after this function has returned.
    static tessaly_test::FakeModProvider p;
    using tessaly_test::FakeModOption;
    FakeModOption fog = tessaly_test::fake_option("fog", "Distance fog", RIRAZA_MOD_OPTION_BOOLEAN, "true");
    fog.description = "Hides the far plane";
    FakeModOption palette =
        tessaly_test::fake_choice_option("palette", "Palette", "warm", {{"cold", "Cold blue"}, {"warm", "Warm amber"}});
    palette.group = "Colours";
    FakeModOption distance = tessaly_test::fake_integer_option("distance", "Draw distance", "40", 0, 100, 5);
    distance.group = "Colours";
    tessaly_test::FakeModFeature voxels = tessaly_test::fake_feature("voxels", "Voxel stages", "Visual", true);
    voxels.description = "Rebuilds every stage out of voxels and keeps the original camera paths.";
    // The options go in by value, so their descriptions and groups have to be set before this
    // line.
    voxels.options = {fog, palette, distance};
    tessaly_test::FakeModResource dump;
    dump.id = "dump";
    dump.label = "Arcade dump";
    dump.description = "The arcade board's program ROM.";
    dump.file_patterns = "*.bin";
    voxels.resources = {dump};
    tessaly_test::FakeModDiagnostic clash;
    clash.message = "Voxel stages replaces the sky that Night sky recolours.";
    clash.other_package = "sky";
    clash.other_feature = "night";
    voxels.diagnostics = {clash};
    const tessaly_test::FakeModFeature hud = tessaly_test::fake_feature("hud", "Bigger HUD");
    const tessaly_test::FakeModFeature night = tessaly_test::fake_feature("night", "Night sky", "Visual");
    tessaly_test::FakeModVersion world = tessaly_test::fake_version("1.10.0", "Voxel World");
    world.author = "Ana Lund";
    world.author_links = {{"Ana Lund", "https://example.org/ana"}};
    world.license = "MIT";
    world.source_url = "https://example.org/voxel-world";
    world.description = "Stages, sky and HUD remade for wide screens.";
    world.features = {voxels, hud, night};
    world.options = {fog, palette};
    // Copied once world is complete, so the two versions differ only in their number.
    tessaly_test::FakeModVersion older = world;
    older.version = "1.9.0";
    tessaly_test::FakeModVersion lights = tessaly_test::fake_version("0.3.0", "Coloured lights");
    lights.warning = "Made for another dump of the disc.";
    // The whole list is assigned anew on each call, replacing what an earlier call left in the
    // static. The current version, 1.10.0, stands after 1.9.0 although it sorts before it as text.
    p.packages = {{"voxel-world", "1.10.0", {older, world}}, {"world-lights", "0.3.0", {lights}}};
    if (package_only) p.make_package_only();
    return p;
}

TEST(LauncherReference, ModFeaturesPage) {
    RirazaLauncherCGameInfo game = screens_game();
    game.mods = &sample_mods(false).table;
    check_reference("mods_features", "view:mods", game);
}

TEST(LauncherReference, ModPackagesPage) {
    RirazaLauncherCGameInfo game = screens_game();
    game.mods = &sample_mods(true).table;
    check_reference("mods_packages", "view:mods", game);
}

TEST(LauncherReference, ControllerPageWithAVirtualPad) {
    RirazaLauncherCSettings s{};
    s.player_source[0] = 2;
    // Lives outside the hook so that the pad stays open for the whole run, including the frame of
    // the shot. It stays null if the hook never reaches frame 1 or the open fails.
    SDL_Joystick* joystick = nullptr;
    check_reference("controller_page", "wait:2;view:controller", screens_game(), &s, nullptr,
                    [&](LauncherPlatform&, LauncherModel&, int frame) {
                        // The hook runs every frame, and without this check each one would attach
                        // another pad. Frame 1 falls within the script's "wait:2", so the pad is
                        // there before the controller page is shown.
                        if (frame != 1) return;
                        joystick = SDL_JoystickOpen(tessaly_test::attach_virtual_gamepad("Reference Pad"));
                    });
    if (joystick) SDL_JoystickClose(joystick);
}

}  // namespace
