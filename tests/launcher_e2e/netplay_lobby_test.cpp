// Lobby matches through the launcher: two installed programs of a two-player game, each on a machine of its
// own, meet in the Netplay view (an online lobby on the test lobby server, or a LAN lobby found by its
// beacon), the host chooses the match's options and starts, and both play the scene disc until the guest's
// script quits; the host then returns to its lobby, where its script ends.
#include "netplay_lab.h"

#include "common/service_process.h"

#include <gtest/gtest.h>

namespace {

using namespace scenario;

constexpr int kProgramSeconds = 150;
constexpr int kLabSeconds = 240;
constexpr int kQuitFrame = 300;  // the guest's last frame

// What a seat prints when its match runs in rollback mode.
constexpr const char* kRollbackMode = "tessaly: netplay mode=rollback";

// Both seats' launcher scripts: the host creates, sets a manual input delay of 6 and Disable Rollback, and
// starts once the guest sits ready; the guest joins the first listed lobby; each waits for the launch.
std::vector<LabSeat> seats(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string size = std::string(kWindowSize) + ";view:netplay;";
    LabSeat host{"Ann", size + "np_host:" + kind + ";np_delay:6;np_rollback:0;np_start", "", env};
    LabSeat guest{"Ben", size + "np_join:0", std::to_string(kQuitFrame) + " quit", env};
    return {host, guest};
}

TEST(LauncherNetplay, TwoLaunchersMeetOnlineChooseOptionsAndPlayOverTheServerRelay) {
    const auto result = tessaly_test::run_with_private_network(
        [] {
            NetplayLab lab;
            tessaly_test::TempDir logs;
            tessaly_test::LobbyServer server;
            if (!lab.ready() || !server.start(logs.path(), {"--host", kLabServerAddress, "--relay"}))
                return "setup: " + lab.setup_error + " (or the lobby server did not start)";
            const std::vector<LabRun> runs = lab.play(seats("online", {{"PSX_NET_LOBBY_URL", server.url()}}), kProgramSeconds);
            if (!lab.ready()) return "setup: " + lab.setup_error;
            Verdict v;
            expect_played(v, runs, kQuitFrame, "tessaly: lobby settled session BIOS = ");
            for (size_t i = 0; i < 2; ++i) {
                const std::string& out = runs[i].output;
                v.expect(has(out, "psx_netplay: server input relay") && line_value(out, kMatchStarted, "force_input_relay") == 1,
                         "seat " + std::to_string(i) + ": inputs did not go through the server's relay");
                v.expect(line_value(out, kMatchStarted, "delay") == 6, "seat " + std::to_string(i) + ": not the host's delay 6");
                v.expect(!has(out, kRollbackMode), "seat " + std::to_string(i) + ": rollback, which the host disabled");
            }
            return v.report(runs);
        },
        kLabSeconds);
    if (!result) GTEST_SKIP() << "no network namespace here";
    EXPECT_EQ(*result, "");
}

TEST(LauncherNetplay, TwoLaunchersMeetInALanLobbyAcrossMachinesAndPlay) {
    const auto result = tessaly_test::run_with_private_network(
        [] {
            NetplayLab lab;
            if (!lab.ready()) return "setup: " + lab.setup_error;
            const std::vector<LabRun> runs = lab.play(seats("lan", {}), kProgramSeconds);
            if (!lab.ready()) return "setup: " + lab.setup_error;
            Verdict v;
            expect_played(v, runs, kQuitFrame, "tessaly: LAN settled session BIOS = ");
            // The guest reaches the host's own address on the segment (the host learns the guest's from its
            // first datagram), without a relay.
            v.expect(has(runs[1].output, "peer=10.77.0.2:7777"), "the guest did not play with the host's machine");
            for (const LabRun& r : runs) {
                v.expect(line_value(r.output, kMatchStarted, "force_input_relay") == 0, "a relay was used");
                // The host's choices reach the guest in the START datagram.
                v.expect(line_value(r.output, kMatchStarted, "delay") == 6, "not the host's delay 6");
                v.expect(!has(r.output, kRollbackMode), "rollback, which the host disabled");
            }
            return v.report(runs);
        },
        kLabSeconds);
    if (!result) GTEST_SKIP() << "no network namespace here";
    EXPECT_EQ(*result, "");
}

}  // namespace
