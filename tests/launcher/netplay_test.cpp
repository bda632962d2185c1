// The launcher's netplay plumbing that needs no window: the UDP port checks and endpoint texts, the
// network settings file, and the netplay defaults and lobby rejoin of a new model, against the
// in-process fake lobby.
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_udp.h"

#include "common/fake_lobby.h"
#include "common/test_util.h"
#include "common/udp_ports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using tessaly_test::FakeLobby;
using tessaly_test::UdpHolder;
using tessaly_test::free_udp_run;

// Out-of-range numbers (0 and 65536) get the same answer as a taken port: 0. The same port is then
// asked about while free, while held and after release, so the result has to follow the socket's
// state at the time of each call.
TEST(LauncherUdp, PortAvailabilityFollowsWhatIsBound) {
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);
    const unsigned port = free_udp_run(1);
    EXPECT_EQ(launcher_udp_port_available(port), 1);
    {
        // The holder lives only inside this block. Its release at the closing brace is what makes
        // the last availability check meaningful.
        UdpHolder held(port);
        ASSERT_TRUE(held.bound());
        EXPECT_EQ(launcher_udp_port_available(port), 0);
    }
    EXPECT_EQ(launcher_udp_port_available(port), 1) << "the check itself must not keep the port";
    // Network startup is requested after the checks have already run, and must still report
    // success with 0.
    EXPECT_EQ(lng_net_startup(), 0);
}

// The first two ports of a free run of four are held. From base the search passes both and returns
// base + 2. With a count of 2 it may look only at base and base + 1, so it returns -1. A count of
// 1 still tries the start port itself.
TEST(LauncherUdp, FreePortSearchSkipsTakenPortsAndStopsAtItsCount) {
    const unsigned base = free_udp_run(4);
    UdpHolder a(base), b(base + 1);
    ASSERT_TRUE(a.bound() && b.bound());
    EXPECT_EQ(launcher_udp_find_free_port(base, 32), static_cast<int>(base + 2));
    EXPECT_EQ(launcher_udp_find_free_port(base, 2), -1);
    EXPECT_EQ(launcher_udp_find_free_port(base + 3, 1), static_cast<int>(base + 3));
    // Never past 65535, and a start outside the port range begins at 7777.
    EXPECT_LE(launcher_udp_find_free_port(65535, 32), 65535);
    // A start of 0 with a count of 0 still searches: the result must lie in 7777 to 7808, so the
    // zero count behaves like 32 tries. This needs at least one port of that range to be free on
    // the machine, since -1 would fail the lower bound.
    const int from_default = launcher_udp_find_free_port(0, 0);
    EXPECT_GE(from_default, 7777);
    EXPECT_LT(from_default, 7777 + 32);
}

TEST(LauncherUdp, GuestBindTakesTheFirstFreePortFrom7778) {
    char small[15];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
    // The array is filled to its last byte and has no terminator, so the string must be built with
    // an explicit length.
    EXPECT_EQ(std::string(small, sizeof small), std::string(15, 'x')) << "a short buffer is left untouched";
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);

    char bind[64] = "before";
    ASSERT_EQ(launcher_udp_prepare_guest_bind(bind, sizeof bind), 0);
    // Eight characters are compared because the port digits start at offset 8, which is where the
    // number is parsed from below.
    ASSERT_EQ(std::strncmp(bind, "0.0.0.0:", 8), 0) << bind;
    const int port = std::atoi(bind + 8);
    EXPECT_GE(port, 7778);
    EXPECT_LE(port, 7809);

    // With the chosen port taken the next call moves on; with all 32 taken it fails and writes nothing.
    std::vector<std::unique_ptr<UdpHolder>> held;
    // Holders are kept through pointers in the vector, so each socket stays bound until the test
    // ends.
    held.push_back(std::make_unique<UdpHolder>(static_cast<unsigned>(port)));
    char next[64];
    // The second call may fail if the chosen port was the last free one in the range, so the ports
    // are compared only on success.
    if (launcher_udp_prepare_guest_bind(next, sizeof next) == 0) {
        EXPECT_NE(std::atoi(next + 8), port);
    }
    // The loop also covers the port already held and ports used by other processes. Those holders
    // cannot bind, and bound() is not asserted for that reason: a port taken by someone else
    // serves just as well.
    for (unsigned p = 7778; p <= 7809; ++p) held.push_back(std::make_unique<UdpHolder>(p));
    std::strcpy(next, "unchanged");
    EXPECT_EQ(launcher_udp_prepare_guest_bind(next, sizeof next), -1);
    EXPECT_STREQ(next, "unchanged");
}

// Reading a port falls back to 7777 for anything that is not a whole number from 1 to 65535 after
// a colon. Writing one reports 0 or -1, and a refused write leaves the text alone.
TEST(LauncherUdp, EndpointPortAndRewrite) {
    struct PortCase {
        const char* text;
        int port;
    };
    for (const PortCase& c : {PortCase{"10.0.0.2:9000", 9000}, PortCase{"10.0.0.2:65535", 65535},
                              PortCase{"10.0.0.2:0", 7777}, PortCase{"10.0.0.2:65536", 7777},
                              PortCase{"10.0.0.2:80a", 7777}, PortCase{"10.0.0.2", 7777}, PortCase{"", 7777},
                              PortCase{"a:b:7001", 7001}}) {
        EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
    }
    EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);

    struct SetCase {
        const char* before;
        unsigned port;
        int result;
        const char* after;
    };
    for (const SetCase& c : {SetCase{"192.168.1.4:7777", 7780, 0, "192.168.1.4:7780"},
                             SetCase{"192.168.1.4", 7780, 0, "192.168.1.4:7780"},
                             SetCase{":7777", 7001, 0, "0.0.0.0:7001"}, SetCase{"", 7001, 0, "0.0.0.0:7001"},
                             SetCase{"host:1", 0, -1, "host:1"}, SetCase{"host:1", 65536, -1, "host:1"}}) {
        char text[96];
        std::strcpy(text, c.before);
        EXPECT_EQ(launcher_endpoint_set_port(text, sizeof text, c.port), c.result) << c.before;
        EXPECT_STREQ(text, c.after) << c.before;
    }
    // The host part keeps 63 characters; a result that does not fit leaves the text as it was.
    char text[96];
    // The input is 82 characters and fits the 96-byte field, so the cut to 63 comes from the limit
    // on the host part and not from the field size.
    std::string host(80, 'h');
    std::strcpy(text, (host + ":1").c_str());
    ASSERT_EQ(launcher_endpoint_set_port(text, sizeof text, 2), 0);
    EXPECT_EQ(std::string(text), std::string(63, 'h') + ":2");
    // "abc:7777" has 8 characters and needs 9 bytes with its terminator, one more than this field
    // has.
    char tight[8] = "abc:1";
    EXPECT_EQ(launcher_endpoint_set_port(tight, sizeof tight, 7777), -1);
    EXPECT_STREQ(tight, "abc:1");
    // The size passed in counts, not the real size of the array: with 3 bytes the result cannot
    // fit.
    EXPECT_EQ(launcher_endpoint_set_port(tight, 3, 7777), -1);
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7777), -1);
}

// The writer stores lobby_url_kept, never lobby_url, and takes the address from preferred_ip, or
// from host_ip_text while preferred_ip is empty. The error pointer is optional, so both forms are
// used.
TEST(NetworkSettingsFile, WrittenUnderSavesNetplayAndReadBack) {
    tessaly_test::TempWorkDir work;
    // make_unique value-initialises the model, so the kept address is empty for the first write.
    // Its key is still written, with nothing after the equals sign.
    auto m = std::make_unique<LauncherModel>();
    // The address shown is the run's (an override of the environment, say): only the player's own is kept.
    std::strcpy(m->lobby_url, "ws://127.0.0.1:40001");
    std::strcpy(m->host_ip_text, "192.168.1.20");
    std::strcpy(m->host_port, "7790");
    ASSERT_TRUE(launcher_network_settings_write(m.get(), nullptr));
    EXPECT_EQ(tessaly_test::read_text(work / "saves/netplay/network settings"),
              "lobby_url=\npreferred_ip=192.168.1.20\npreferred_port=7790\n");
    std::strcpy(m->lobby_url_kept, "wss://lobby.example/ws");
    std::string error;
    ASSERT_TRUE(launcher_network_settings_write(m.get(), &error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(work / "saves" / "netplay"));
    // Where a backslash is an ordinary character in file names, a path joined with one would
    // create a single folder called "saves\netplay" instead of two nested ones.
    EXPECT_FALSE(std::filesystem::exists(work / "saves\\netplay")) << "one folder per name part";
    EXPECT_EQ(tessaly_test::read_text(work / "saves/netplay/network settings"),
              "lobby_url=wss://lobby.example/ws\npreferred_ip=192.168.1.20\npreferred_port=7790\n");

    // A chosen address wins over the advertised one.
    std::strcpy(m->preferred_ip, "10.0.0.5");
    ASSERT_TRUE(launcher_network_settings_write(m.get(), nullptr));
    // Reading into a fresh model proves the values come from the file. One stored address fills
    // both lobby_url and lobby_url_kept, and one stored IP fills both preferred_ip and
    // host_ip_text.
    auto back = std::make_unique<LauncherModel>();
    ASSERT_TRUE(launcher_network_settings_read(back.get()));
    EXPECT_STREQ(back->lobby_url, "wss://lobby.example/ws");
    EXPECT_STREQ(back->lobby_url_kept, "wss://lobby.example/ws");
    EXPECT_STREQ(back->preferred_ip, "10.0.0.5");
    EXPECT_STREQ(back->host_ip_text, "10.0.0.5");
    EXPECT_STREQ(back->host_port, "7790");
}

TEST(NetworkSettingsFile, ReaderTakesKnownKeysWithValuesOnly) {
    tessaly_test::TempWorkDir work;
    auto m = std::make_unique<LauncherModel>();
    EXPECT_FALSE(launcher_network_settings_read(m.get())) << "no file yet";
    std::filesystem::create_directories(work / "saves" / "netplay");
    // With its key this line is 416 characters long. It comes after a good lobby_url line, so if
    // it were accepted, even cut short, it would replace the first value and the check would
    // notice.
    const std::string long_url = "wss://" + std::string(400, 'a');
    // The first two lines end in CR LF, and the address is expected back without the CR. The
    // unknown key and the line without an equals sign are passed over without failing the read.
    tessaly_test::write_text(work / "saves/netplay/network settings",
                             "no equals sign\r\n"
                             "lobby_url=wss://first/ws\r\n"
                             "colour=blue\n"
                             "preferred_port=\n"
                             "lobby_url=" + long_url + "\n"
                             "preferred_ip=10.1.2.3=odd\n");
    // The field is filled beforehand so that the empty preferred_port line has something it could
    // wrongly erase.
    std::strcpy(m->host_port, "7777");
    std::strcpy(m->host_ip_text, "Detecting...");
    ASSERT_TRUE(launcher_network_settings_read(m.get()));
    EXPECT_STREQ(m->lobby_url, "wss://first/ws") << "a line longer than 319 characters is not taken";
    EXPECT_STREQ(m->host_port, "7777") << "an empty value keeps the field";
    EXPECT_STREQ(m->preferred_ip, "10.1.2.3=odd") << "split at the first '='";
    EXPECT_STREQ(m->host_ip_text, "10.1.2.3=odd");
}

// The kept address is cut at its line break. Written whole, its second half would become a
// preferred_port line of its own next to the real one.
TEST(NetworkSettingsFile, LineBreaksInAValueCannotAddKeys) {
    tessaly_test::TempWorkDir work;
    auto m = std::make_unique<LauncherModel>();
    std::strcpy(m->lobby_url_kept, "wss://a/ws\npreferred_port=1");
    std::strcpy(m->host_ip_text, "10.0.0.1");
    std::strcpy(m->host_port, "7777");
    ASSERT_TRUE(launcher_network_settings_write(m.get(), nullptr));
    EXPECT_EQ(tessaly_test::read_text(work / "saves/netplay/network settings"),
              "lobby_url=wss://a/ws\npreferred_ip=10.0.0.1\npreferred_port=7777\n");
}

// A regular file named "saves" makes it impossible to create saves/netplay. The write must return
// false with a message and must not replace the file to make room.
TEST(NetworkSettingsFile, AFolderInTheWayIsReportedAndNothingElseChanges) {
    tessaly_test::TempWorkDir work;
    tessaly_test::write_text(work / "saves", "not a folder");
    auto m = std::make_unique<LauncherModel>();
    std::string error;
    EXPECT_FALSE(launcher_network_settings_write(m.get(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(tessaly_test::read_text(work / "saves"), "not a folder");
}

// The result points into the lobby's own table, so the lobby must outlive the returned info. A
// null lobby gives a game that offers netplay but has no table. No LAN endpoint is set, so tests
// that need one add it themselves.
RirazaLauncherCGameInfo netplay_game(FakeLobby* lobby, int players = 2) {
    RirazaLauncherCGameInfo g{};
    g.title = "Test Game";
    g.players = players;
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    g.netplay_available = 1;
    g.netplay = lobby ? &lobby->table : nullptr;
    return g;
}

TEST(NetplayModelInit, NameAddressAndHostDefaultsComeFromTheTable) {
    FakeLobby lobby;
    lobby.player_name = "Rin";
    lobby.url = "wss://lobby.test/ws";
    const RirazaLauncherCGameInfo g = netplay_game(&lobby);
    auto m = std::make_unique<LauncherModel>();
    // Null settings mean there is no saved player name, so the name is asked from the table. The
    // lobby name is then built from it: "Rin" becomes "Rin's Lobby".
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_TRUE(m->netplay_enabled);
    EXPECT_STREQ(m->settings.player_name, "Rin");
    EXPECT_STREQ(m->lobby_url, "wss://lobby.test/ws");
    EXPECT_STREQ(m->lobby_name, "Rin's Lobby");
    EXPECT_STREQ(m->host_port, "7777");
    EXPECT_STREQ(m->host_ip_text, "Detecting...");
    EXPECT_STREQ(m->public_ip, "Unavailable");
    EXPECT_EQ(m->selected_lobby, -1);
    EXPECT_EQ(m->input_delay, 2);
    EXPECT_EQ(m->input_prediction, 6);
    EXPECT_EQ(m->rollback, 1);
    EXPECT_EQ(m->max_slots, 2);
    EXPECT_EQ(m->view, kViewDashboard);

    // A saved name is kept and the table is not asked.
    FakeLobby second;
    second.player_name = "Table";
    const RirazaLauncherCGameInfo g2 = netplay_game(&second, 4);
    RirazaLauncherCSettings s{};
    std::strcpy(s.player_name, "Saved");
    // The same model is initialised again, so texts left from the first run must be replaced too.
    launcher_model_init(m.get(), &s, &g2, nullptr);
    EXPECT_STREQ(m->settings.player_name, "Saved");
    EXPECT_EQ(second.count("player_name"), 0);
    EXPECT_STREQ(m->lobby_name, "Saved's Lobby");
    EXPECT_EQ(m->max_slots, 4);
}

// Seats follow the game's player count but never drop below two: 0 and 1 both give 2, while 3 and
// 8 are kept.
TEST(NetplayModelInit, OneAndManyPlayerGamesGiveTheHostDialogTwoToEightSeats) {
    for (const auto& [players, seats] : {std::pair{1, 2}, std::pair{0, 2}, std::pair{3, 3}, std::pair{8, 8}}) {
        const RirazaLauncherCGameInfo g = netplay_game(nullptr, players);
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_EQ(m->max_slots, seats) << players;
    }
}

// Each callback in the table may be null, so initialisation has to test a slot before calling
// through it. Without a player name the lobby name stays empty instead of becoming a bare "'s
// Lobby".
TEST(NetplayModelInit, ATableWithEverySlotNullGivesEmptyTexts) {
    RirazaLauncherCNetplayCallbacks empty{};
    RirazaLauncherCGameInfo g = netplay_game(nullptr);
    g.netplay = &empty;
    // The LAN endpoint is supplied so that the missing in_lobby callback is the only thing that
    // keeps the rejoin from happening.
    g.has_lan_endpoint = 1;
    g.lan_endpoint = "192.168.1.9:7777";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_TRUE(m->netplay_enabled);
    EXPECT_STREQ(m->settings.player_name, "");
    EXPECT_STREQ(m->lobby_url, "");
    EXPECT_STREQ(m->lobby_name, "");
    EXPECT_EQ(m->view, kViewDashboard) << "without in_lobby there is no lobby to rejoin";
    EXPECT_EQ(m->direct_lobby, 0);
}

// The rejoin needs three things together: netplay offered, a LAN endpoint and a lobby that says it
// is still joined. The later steps take away one at a time and put the previous one back.
TEST(NetplayModelInit, ALanRematchOpensTheNetplayViewInTheLobby) {
    FakeLobby lobby;
    lobby.in_lobby = true;
    lobby.input_delay = 1;  // a host's out-of-range answer
    // Zero is a valid answer for rollback and must survive, unlike the input delay of 1, which is
    // raised to 2.
    lobby.rollback = 0;
    RirazaLauncherCGameInfo g = netplay_game(&lobby);
    g.has_lan_endpoint = 1;
    g.lan_endpoint = "192.168.1.9:7777";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->view, kViewNetplay);
    EXPECT_EQ(m->direct_lobby, 1);
    EXPECT_STREQ(m->direct_endpoint, "192.168.1.9:7777");
    EXPECT_EQ(m->input_delay, 2);
    EXPECT_EQ(m->rollback, 0);

    // No lobby left, no LAN endpoint, or netplay not offered: the Dashboard as usual.
    lobby.in_lobby = false;
    // The model still shows the netplay view from the run before, so this also proves that
    // initialisation resets the view.
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->view, kViewDashboard);
    lobby.in_lobby = true;
    g.has_lan_endpoint = 0;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->view, kViewDashboard);
    g.has_lan_endpoint = 1;
    g.netplay_available = 0;
    // Earlier runs did call the table. Their records are dropped so that the empty list checked
    // below speaks for the next run alone.
    lobby.clear_calls();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->view, kViewDashboard);
    EXPECT_FALSE(m->netplay_enabled);
    EXPECT_TRUE(lobby.calls().empty()) << "a table that is not offered is never called";
}

// Settings handed in may still carry the launch of an earlier session. Were it kept, the new model
// would start with a valid launch and an old peer.
TEST(NetplayModelInit, EveryRunStartsWithoutALaunch) {
    FakeLobby lobby;
    const RirazaLauncherCGameInfo g = netplay_game(&lobby);
    RirazaLauncherCSettings s{};
    s.netplay_launch.valid = 1;
    std::strcpy(s.netplay_launch.peer, "10.0.0.2:7777");
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    const RirazaLauncherCNetplayLaunch zero{};
    // All bytes are compared, so a peer text left behind fails the test even when the valid flag
    // has been cleared.
    EXPECT_EQ(std::memcmp(&m->settings.netplay_launch, &zero, sizeof zero), 0);
}

}  // namespace
