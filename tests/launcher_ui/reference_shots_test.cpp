// Reference screenshots of the launcher's pages (tests/launcher_ui/references). After a deliberate change
// of a screen, or a new Mesa, scripts/update_launcher_references.sh writes the pictures again.
#include "reference_shots.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace screens_test;

TEST(LauncherReference, DashboardWithoutDisc) { check_reference("dashboard_no_disc", "wait:1", screens_game()); }

TEST(LauncherReference, DashboardWithVerifiedDisc) {
    tessaly_test::TempDir dir;
    const std::string disc = (dir / "game.cue").string();
    tessaly_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
    disc_answer() = DiscAnswer{};
    check_reference("dashboard_verified_disc", "wait:1", screens_game(), nullptr, disc.c_str());
}

TEST(LauncherReference, SettingsPage) { check_reference("settings", "view:settings", bios_game()); }

}  // namespace
