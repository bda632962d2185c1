// The netplay screens in a running launcher window with the in-process fake lobby: the lobby list,
// Host Lobby, the room with its buttons and swap dialog, the hand-off of a started match, the rematch
// that opens in the room, and reference shots of the lobby list and the room.
#include "reference_shots.h"
#include "screens_fixture.h"

#include "common/fake_lobby.h"
#include "common/fake_mod_provider.h"
#include "launcher/launcher_udp.h"
#include "launcher/ui/launcher_lobby.h"
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace screens_test;
using tessaly_test::FakeLobby;

// The disc check answers a verified disc with a table-of-contents fingerprint: fit for netplay.
int netplay_disc_verify(const char* path, RirazaLauncherCDiscVerify* out) {
    // The usual check fills in the result first and the fingerprint is written over it; the other
    // way round it could be lost. "%064d" with 7 gives 64 digits, 63 zeros and a 7. The return
    // value is 1 whatever the usual check answered.
    test_disc_verify(path, out);
    std::snprintf(out->fingerprint, sizeof out->fingerprint, "%064d", 7);
    return 1;
}

RirazaLauncherCGameInfo netplay_game(RirazaLauncherCNetplayCallbacks* table) {
    // The table is kept by pointer, so the lobby that owns it must live until the run is over.
    // Tests that need a different disc check or mods change the returned struct before passing it
    // on.
    RirazaLauncherCGameInfo g = screens_game();
    g.disc_verify = netplay_disc_verify;
    g.netplay_available = 1;
    g.netplay = table;
    return g;
}

RirazaLauncherCSettings named(const char* name = "Ann") {
    // The other settings stay zero. A name is needed because the Netplay view asks for one when it
    // is missing, and that prompt would stand in the way of the clicks.
    RirazaLauncherCSettings s{};
    std::snprintf(s.player_name, sizeof s.player_name, "%s", name);
    return s;
}

// Clicks the button labelled `button` in the table row that shows `row` (buttons of one column share x).
bool click_in_row(const Ctx& c, const std::string& row, const std::string& button) {
    // The row gives the height and the first button of the column the horizontal position, since
    // searching for the label alone would find the button of whichever row comes first. The small
    // offsets move from the text's corner into the button. False means not drawn yet, and the step
    // is tried again.
    const auto at = find_drawn(row);
    const auto column = find_drawn(button, true);
    if (!at || !column) return false;
    c.click(column->pos.x + 4, at->pos.y + 6);
    return true;
}

Step to_netplay() { return once([](Ctx& c) { launcher_model_set_view(&c.model, kViewNetplay); }); }

void seat_two(FakeLobby& lobby, bool host) {
    // The launcher finds itself in a room from the start, so tests using this need no hosting or
    // joining steps. The host flag decides whether Ann in seat 0 or Ben in seat 1 is the host.
    lobby.in_lobby = true;
    lobby.is_host = host;
    // The other player's latency is measured; the local player's own is never shown.
    RirazaLauncherCNetplayMember ann = FakeLobby::member(0, "Ann", true, host, host ? -1 : 48);
    RirazaLauncherCNetplayMember ben = FakeLobby::member(1, "Ben", false, !host, host ? 48 : 31);
    // Ben is ready from the beginning, so the host's Play does not have to wait for him.
    ben.ready = 1;
    lobby.members = {ann, ben};
}

TEST(NetplayView, EverySlotNullShowsTheUnreachableServerAndNoLobbies) {
    // The launcher saves files under relative paths such as saves/netplay, so the test runs in a
    // temporary working directory and leaves nothing in the source tree or for the next test.
    tessaly_test::TempWorkDir work;
    // Value initialisation leaves each callback null. The view has to check a callback before
    // calling it, and pressing Create Lobby must leave the dialog open instead of crashing or
    // entering a room.
    RirazaLauncherCNetplayCallbacks empty{};
    const RirazaLauncherCGameInfo game = netplay_game(&empty);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    const StepsRun run = run_steps({to_netplay(), texts([](const std::string& t) {
                                        EXPECT_TRUE(drawn(t, "LOBBIES"));
                                        EXPECT_TRUE(drawn(t, "Could not reach lobby server."));
                                        EXPECT_TRUE(drawn(t, "No lobbies yet - host one."));
                                        EXPECT_FALSE(dialog_open("LOBBY"));
                                    }),
                                    [](Ctx& c) { return click_text(c, "Host Lobby"); }, wait_frames(3),
                                    [](Ctx& c) { return click_text(c, "Create Lobby"); }, wait_frames(3),
                                    once([](Ctx& c) {
                                        EXPECT_TRUE(dialog_open("Host Lobby")) << "Create Lobby does nothing";
                                        EXPECT_FALSE(dialog_open("LOBBY"));
                                        EXPECT_EQ(c.model.result, kLauncherRunning);
                                    })},
                                   &settings, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(NetplayView, RowsShowNamesTagsPlayersAndLatency) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    lobby.connect_connects = true;
    // After the id and name come the players present, the places, the lock and the latency. "1 /
    // 2" and "35 ms" belong to the first row; the second has a latency of -1, which stands for
    // unknown and is drawn as a dash.
    lobby.lobbies = {FakeLobby::lobby("srv-1", "", 1, 2, false, 35), FakeLobby::lobby("srv-2", "Den", 2, 2, true, -1),
                     FakeLobby::lobby("srv-3", "Link", 1, 4, true, 12)};
    // The kind adds a tag to the row, placed between the name and the lock mark.
    lobby.lobbies[2].lobby_kind = 1;
    // A code without a message of its own gives the general "Could not join lobby."; compare -2 in
    // the Join Direct test, which gives "Incorrect password."
    lobby.join_result = -7;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    const StepsRun run = run_steps(
        {to_netplay(), texts([](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Unnamed lobby"));
             EXPECT_TRUE(drawn(t, "35 ms"));
             EXPECT_TRUE(drawn(t, "1 / 2"));
             EXPECT_TRUE(drawn(t, "Den  [locked]"));
             EXPECT_TRUE(drawn(t, "Link  [ZUV-Orov] [locked]"));
             EXPECT_TRUE(drawn(t, "\u2014")) << "unknown latency";
             EXPECT_FALSE(drawn(t, "Connecting")) << "a connected server clears the line";
         }),
         // An open row is joined at once; a locked one asks for the password first.
         [](Ctx& c) { return click_in_row(c, "Unnamed lobby", "Join"); }, wait_frames(3),
         once([&](Ctx& c) {
             EXPECT_EQ(lobby.count("join"), 1);
             EXPECT_STREQ(c.model.netplay_status, "Could not join lobby.");
         }),
         [](Ctx& c) { return click_in_row(c, "Den", "Join"); }, wait_frames(3), once([&](Ctx& c) {
             EXPECT_TRUE(dialog_open("Join Lobby"));
             // The dialog remembers which row it belongs to by its index in the list: 1 is Den.
             // The join count stays at 1, the earlier attempt on the open row.
             EXPECT_EQ(c.model.selected_lobby, 1);
             EXPECT_EQ(lobby.count("join"), 1) << "the locked row is not joined without its password";
         })},
        &settings, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(NetplayView, JoinWaitsForADiscFitForNetplay) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    lobby.lobbies = {FakeLobby::lobby("srv-1", "Den")};
    RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    game.disc_verify = test_disc_verify;  // no fingerprint
    // The note of the disc check becomes the explanation shown to the player when Join is pressed
    // and nothing is sent to the lobby.
    disc_answer().note = "Disc TOC fingerprint missing.";
    RirazaLauncherCSettings settings = named();
    Disc disc;
    const StepsRun run = run_steps({to_netplay(), wait_frames(3), [](Ctx& c) { return click_text(c, "Join"); },
                                    texts([&](const std::string& t) {
                                        EXPECT_TRUE(drawn(t, "Disc TOC fingerprint missing."));
                                        EXPECT_EQ(lobby.count("join"), 0);
                                    })},
                                   &settings, &game, disc.path.c_str());
    // The answer is shared by the tests of this program, so the note must not stay behind for the
    // next one.
    disc_answer() = DiscAnswer{};
    EXPECT_TRUE(run.finished);
}

TEST(HostLobby, CreateOpensTheRoomWithItsSeats) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    lobby.connect_connects = true;
    RirazaLauncherCNetplayLocalAddress address{};
    // The first local address fills in the host's IP field, as the dialog check below expects.
    std::strcpy(address.address, "192.168.1.4");
    lobby.addresses = {address};
    // The members are set before the lobby exists; the room shows them once the create call has
    // succeeded. With one member out of two, the second seat is drawn as "Open slot".
    lobby.members = {FakeLobby::member(0, "Ann", true, true)};
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    const StepsRun run = run_steps(
        {to_netplay(), wait_frames(2), [](Ctx& c) { return click_text(c, "Host Lobby"); }, wait_frames(3),
         once([](Ctx& c) {
             EXPECT_TRUE(dialog_open("Host Lobby"));
             EXPECT_STREQ(c.model.host_ip_text, "192.168.1.4");
             // A port nothing else uses here, so that the test does not depend on 7777 being free.
             std::snprintf(c.model.host_port, sizeof c.model.host_port, "%d", launcher_udp_find_free_port(41000, 500));
         }),
         [](Ctx& c) { return click_text(c, "Create Lobby"); }, wait_frames(4),
         texts([&](const std::string& t) {
             EXPECT_EQ(lobby.count("create"), 1);
             EXPECT_FALSE(dialog_open("Host Lobby"));
             EXPECT_TRUE(dialog_open("LOBBY"));
             EXPECT_TRUE(drawn(t, "Lobby Server"));
             EXPECT_TRUE(drawn(t, "P1"));
             EXPECT_TRUE(drawn(t, "Ann"));
             EXPECT_TRUE(drawn(t, "Open slot"));
             EXPECT_TRUE(drawn(t, "Waiting"));
             EXPECT_TRUE(drawn(t, "Host has selected OpenBIOS for this session."));
         }),
         // Play waits for a second player.
         [](Ctx& c) {
             const auto play = find_drawn("Play", true);
             // Hovering, not clicking, brings up the reason why Play is not available. The step is
             // tried again until the button is drawn.
             if (!play) return false;
             c.hover(play->pos.x + 4, play->pos.y + 6);
             return true;
         },
         texts([&](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Waiting for another player to join"));
             EXPECT_EQ(lobby.count("request_start"), 0);
         })},
        &settings, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LobbyRoom, PlayHandsTheStartedMatchToTheProgram) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    seat_two(lobby, true);
    // The fake makes the launch data below available when the start is requested, as a server
    // would once the match is set up. The launcher has to notice it in a later frame and end by
    // itself, hence the 30 frames of waiting.
    lobby.start_arms_launch = true;
    lobby.launch.valid = 1;
    lobby.launch.local_slot = 0;
    std::strcpy(lobby.launch.peer, "10.0.0.2:7778");
    lobby.launch.session_id = 77;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    char out[512] = {};
    const StepsRun run = run_steps({wait_frames(3), once([](Ctx&) { EXPECT_TRUE(dialog_open("LOBBY")); }),
                                    [](Ctx& c) { return click_text(c, "Play"); }, wait_frames(30)},
                                   &settings, &game, disc.path.c_str(), out, sizeof out);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    // The launch data must arrive in the settings unchanged, so the whole struct is compared byte
    // by byte, and a field added later is covered without touching this line.
    EXPECT_EQ(std::memcmp(&settings.netplay_launch, &lobby.launch, sizeof lobby.launch), 0);
    EXPECT_STREQ(out, disc.path.c_str());
    // The host is marked ready before the start is requested; the order of the two calls is part
    // of what is tested.
    EXPECT_LT(lobby.index_of("set_ready(1)"), lobby.index_of("request_start()"));
}

// No step switches the view: a launcher that starts while the lobby is still joined has to open on
// the Netplay view by itself. The later steps answer a swap request and leave the room.
TEST(LobbyRoom, ARematchOpensOnTheNetplayViewInTheRoom) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    seat_two(lobby, false);
    // The lookup of the external address fails, and the room shows "Unavailable" in its place.
    lobby.external_ip_result = 0;
    RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    game.has_lan_endpoint = 1;
    // Address and port arrive as one string and are drawn as two values, split at the colon.
    game.lan_endpoint = "192.168.1.9:7790";
    RirazaLauncherCSettings settings = named("Ben");
    Disc disc;
    const StepsRun run = run_steps({texts([&](const std::string& t) {
                                        EXPECT_TRUE(dialog_open("LOBBY"));
                                        EXPECT_TRUE(drawn(t, "LAN IP Address"));
                                        EXPECT_TRUE(drawn(t, "192.168.1.9"));
                                        EXPECT_TRUE(drawn(t, "7790"));
                                        EXPECT_TRUE(drawn(t, "Unavailable"));
                                        EXPECT_TRUE(drawn(t, "48 ms"));
                                        EXPECT_FALSE(drawn(t, "\u25B6 Play")) << "only the host starts";
                                        EXPECT_TRUE(drawn(t, "Leave Lobby"));
                                    }),
                                    once([&](Ctx& c) {
                                        EXPECT_EQ(c.model.view, kViewNetplay);
                                        EXPECT_EQ(lobby.count("external_ip"), 1);
                                        // The request appears between two frames, as one from the
                                        // network would, and the launcher picks it up when it next
                                        // asks the lobby.
                                        lobby.swap_pending = true;
                                        lobby.swap_name = "Cid";
                                        // Seats are counted from 0 and shown from 1, so seat 2 is
                                        // "P3" in the question.
                                        lobby.swap_seat = 2;
                                    }),
                                    texts([](const std::string& t) {
                                        EXPECT_TRUE(dialog_open("Swap seats?"));
                                        EXPECT_TRUE(drawn(t, "Cid wants to swap seats with you."));
                                        EXPECT_TRUE(drawn(t, "They are in P3; you would move there."));
                                    }),
                                    [](Ctx& c) { return click_text(c, "Keep my seat"); }, wait_frames(3),
                                    once([&](Ctx&) {
                                        EXPECT_EQ(lobby.count("swap_request_answer"), 1);
                                        // index_of finds a call by the beginning of its text, so
                                        // the full entry is fetched to check the argument too: 0
                                        // means the swap was declined.
                                        EXPECT_EQ(lobby.calls()[static_cast<size_t>(lobby.index_of("swap_request_answer"))],
                                                  "swap_request_answer(0)");
                                        EXPECT_FALSE(dialog_open("Swap seats?"));
                                    }),
                                    [](Ctx& c) { return click_text(c, "Leave Lobby"); }, wait_frames(3),
                                    once([&](Ctx& c) {
                                        EXPECT_EQ(lobby.count("leave"), 1);
                                        EXPECT_FALSE(dialog_open("LOBBY"));
                                        EXPECT_EQ(c.model.direct_lobby, 0);
                                        EXPECT_EQ(lobby.count("external_ip"), 1) << "once per launcher run";
                                    })},
                                   &settings, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LobbyRoom, KickAndTheStatesOfTheLocalPlayersSwapRequest) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    seat_two(lobby, true);
    // The status values used here: 1 waits for the other player, -1 was declined and stays until
    // OK is pressed, 2 was accepted and is cleared without a click, 0 is no request. Each check
    // sets the value for the next one.
    lobby.swap_status = 1;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    const StepsRun run = run_steps(
        {texts([&](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Waiting for the other player to accept the seat swap\u2026"));
             lobby.swap_status = -1;
         }),
         texts([](const std::string& t) { EXPECT_TRUE(drawn(t, "That player kept their seat.")); }),
         [](Ctx& c) { return click_text(c, "OK"); }, wait_frames(3),
         once([&](Ctx&) {
             EXPECT_EQ(lobby.count("swap_status_clear"), 1);
             lobby.swap_status = 2;
         }),
         wait_frames(2),
         once([&](Ctx&) {
             // One clear came from the OK button and the second from the accepted swap, which
             // makes 2.
             EXPECT_EQ(lobby.count("swap_status_clear"), 2) << "an accepted swap is forgotten at once";
             EXPECT_EQ(lobby.swap_status, 0);
         }),
         // The kick button of the guest's row (the host's own row has none to press).
         [](Ctx& c) {
             const auto row = find_drawn("Ben");
             const auto column = find_drawn("Kick");
             if (!row || !column) return false;
             // The button is found by its column and the guest's row, as in click_in_row, with
             // offsets that suit this table. Ben sits in seat 1, the number the call must carry.
             c.click(column->pos.x + 20, row->pos.y + 8);
             return true;
         },
         wait_frames(3), once([&](Ctx&) {
             EXPECT_EQ(lobby.count("kick_member"), 1);
             EXPECT_GE(lobby.index_of("kick_member(1)"), 0);
         })},
        &settings, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LobbyRoom, TheHostsSettingsDialog) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    seat_two(lobby, true);
    // The dialog has to show the lobby's value, so a value set here must turn up in the model once
    // it opens.
    lobby.input_delay = 5;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    const StepsRun run = run_steps({wait_frames(3), [](Ctx& c) { return click_text(c, "Settings"); }, wait_frames(3),
                                    once([&](Ctx& c) {
                                        EXPECT_TRUE(dialog_open("Lobby Settings"));
                                        EXPECT_EQ(c.model.input_delay, 5);
                                    }),
                                    [](Ctx& c) { return click_text(c, "Disable Rollback"); }, wait_frames(3),
                                    once([&](Ctx& c) {
                                        // The lobby and the model are both checked, because the
                                        // button has to change the shared setting and what the
                                        // dialog shows.
                                        EXPECT_EQ(lobby.rollback, 0);
                                        EXPECT_EQ(c.model.rollback, 0);
                                    }),
                                    [](Ctx& c) { return click_text(c, "Close"); }, wait_frames(3),
                                    once([](Ctx& c) {
                                        // Close ends the inner dialog only; the room beneath it
                                        // must still be open.
                                        EXPECT_FALSE(dialog_open("Lobby Settings"));
                                        EXPECT_EQ(c.model.lobby_settings_open, 0);
                                        EXPECT_TRUE(dialog_open("LOBBY"));
                                    })},
                                   &settings, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LauncherDialogs, NetworkSettingsAndJoinDirectReachTheTable) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    lobby.join_result = -2;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    int url_sets = 0;
    const StepsRun run = run_steps(
        {to_netplay(), wait_frames(2), [](Ctx& c) { return click_text(c, "Network Settings"); }, wait_frames(3),
         once([&](Ctx& c) {
             EXPECT_TRUE(dialog_open("Network Settings"));
             EXPECT_STREQ(c.model.lobby_url, "wss://lobby.test/ws");
             // The launcher may have set the address while starting, so the count at this moment
             // is the base, and saving an unchanged address must not raise it.
             url_sets = lobby.count("set_lobby_url");
         }),
         // The address shown (perhaps the environment's, for this run only) saved again keeps nothing.
         [](Ctx& c) { return click_text(c, "Save"); }, wait_frames(3),
         once([&](Ctx&) {
             EXPECT_FALSE(dialog_open("Network Settings"));
             EXPECT_EQ(lobby.count("set_lobby_url"), url_sets);
             // The path is relative to the temporary working directory. An address the player did
             // not change must not be written to the file, or one meant for this run would become
             // permanent.
             EXPECT_EQ(tessaly_test::read_text("saves/netplay/network settings").find("lobby_url=wss"), std::string::npos);
         }),
         [](Ctx& c) { return click_text(c, "Network Settings"); }, wait_frames(3),
         once([](Ctx& c) {
             EXPECT_TRUE(dialog_open("Network Settings"));
             std::strcpy(c.model.lobby_url, "wss://other.test/ws");
         }),
         [](Ctx& c) { return click_text(c, "Save"); }, wait_frames(3),
         once([&](Ctx&) {
             EXPECT_FALSE(dialog_open("Network Settings"));
             EXPECT_GE(lobby.index_of("set_lobby_url(wss://other.test/ws)"), 0);
             EXPECT_EQ(lobby.url, "wss://other.test/ws");
             // The line break at the end of the searched text makes sure the complete address was
             // written and nothing follows it.
             EXPECT_NE(tessaly_test::read_text("saves/netplay/network settings").find("lobby_url=wss://other.test/ws\n"),
                       std::string::npos);
         }),
         [](Ctx& c) { return click_text(c, "Join Direct"); }, wait_frames(3),
         once([](Ctx& c) {
             EXPECT_TRUE(dialog_open("Join Direct"));
             EXPECT_STREQ(c.model.direct_ip, "127.0.0.1");
             EXPECT_STREQ(c.model.direct_port, "7777");
         }),
         [](Ctx& c) { return click_text(c, "Join Direct"); },
         texts([&](const std::string& t) {
             EXPECT_TRUE(drawn(t, "Incorrect password."));
             const std::string call = lobby.calls()[static_cast<size_t>(lobby.index_of("join("))];
             // The call carries the lobby id built from address and port, the password and the
             // local endpoint. The port of the local endpoint is not fixed, so just the beginning
             // is compared; rfind with position 0 tests whether the string starts that way.
             EXPECT_EQ(call.rfind("join(lan:127.0.0.1:7777,,0.0.0.0:", 0), 0u) << call;
             // The same dialog is tried again: after a wrong password it must still be open, and
             // the second attempt, now accepted, leads into the room.
             lobby.join_result = 0;
         }),
         [](Ctx& c) { return click_text(c, "Join Direct"); }, wait_frames(4),
         once([](Ctx& c) {
             EXPECT_FALSE(dialog_open("Join Direct"));
             EXPECT_TRUE(dialog_open("LOBBY"));
             EXPECT_EQ(c.model.direct_lobby, 1);
             EXPECT_STREQ(c.model.direct_endpoint, "127.0.0.1:7777");
             EXPECT_EQ(c.model.seat_count, 2);
         })},
        &settings, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LauncherReference, NetplayLobbyList) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    lobby.connect_connects = true;
    lobby.lobbies = {FakeLobby::lobby("srv-1", "Ann's Lobby", 1, 2, false, 35),
                     FakeLobby::lobby("srv-2", "Late night", 2, 2, true, -1),
                     FakeLobby::lobby("lan:192.168.1.7:7777", "LAN - Den", 1, 2, false, 3)};
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    // The callback runs once a frame and prepares the screen before the shot is compared. The view
    // is switched in frame 1 alone, so the launcher is free to act on it afterwards.
    check_reference("netplay_lobby_list", "wait:1", game, &settings, disc.path.c_str(),
                    [](LauncherPlatform&, LauncherModel& m, int frame) {
                        if (frame == 1) launcher_model_set_view(&m, kViewNetplay);
                    });
}

TEST(LauncherReference, LobbyRoom) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    seat_two(lobby, true);
    // The flags are set for both members, after seat_two has filled the list, since that function
    // replaces it.
    for (RirazaLauncherCNetplayMember& m : lobby.members) {
        m.has_bios_offer = m.can_scph1001 = 1;
    }
    lobby.external_ip_result = 0;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    check_reference("lobby_room", "wait:1", game, &settings, disc.path.c_str(),
                    [](LauncherPlatform&, LauncherModel& m, int frame) {
                        // Setting these two fields turns the fake's room into a direct one with
                        // this endpoint, without going through the Host Lobby dialog.
                        if (frame == 1) {
                            launcher_model_set_view(&m, kViewNetplay);
                            m.direct_lobby = 1;
                            std::strcpy(m.direct_endpoint, "192.168.1.4:7777");
                        }
                    });
}

// Hosting online without a lobby server: the Host Lobby dialog says what failed and what to do (where the
// server's address is set, or hosting on the player's own network).
TEST(LauncherReference, HostingOnlineWithoutAServer) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    // Creating fails while a local address is still known, which is the case the dialog's advice
    // about the player's own network is meant for.
    lobby.create_result = -1;
    lobby.local_ip_result = 1;
    lobby.local_ip = "192.168.1.4";
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    check_reference("netplay_host_without_server", "wait:1", game, &settings, disc.path.c_str(),
                    [&](LauncherPlatform&, LauncherModel& m, int frame) {
                        if (frame == 1) launcher_model_set_view(&m, kViewNetplay);
                        // The stages are some frames apart because each needs the result of the
                        // one before: the view is opened in frame 1, the dialog in frame 3 and the
                        // attempt to host made in frame 6, when the dialog has been drawn and the
                        // failed connection noticed.
                        if (frame == 3) {
                            lobby.connecting = false;  // the attempt to reach the server is over
                            std::strcpy(m.lobby_name, "Ann's Lobby");
                            m.host_modal_open = 1;
                        }
                        if (frame == 6) np_host_create(&m);
                    });
}

// A LAN lobby uses no lobby server: its room leaves out what the list said of the server, the host's list
// behind it says there is no other lobby, and with mods switched on the room says the match plays the stock
// game.
TEST(LauncherReference, ALanRoomWithModsOnSaysTheMatchPlaysTheUnmodifiedGame) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    seat_two(lobby, true);
    lobby.external_ip_result = 0;
    tessaly_test::FakeModProvider mods;
    mods.packages = {{"quads", "1.0.0", {tessaly_test::fake_version("1.0.0", "Scene quads")}}};
    // The last argument switches the feature on. The notice about the unmodified game depends on
    // an enabled feature, not on a package merely being installed.
    mods.packages[0].versions[0].features = {tessaly_test::fake_feature("red", "Red flat quad", "", true)};
    RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    game.mods = &mods.table;
    RirazaLauncherCSettings settings = named();
    Disc disc;
    check_reference("lobby_room_lan_mods_on", "wait:1", game, &settings, disc.path.c_str(),
                    [&](LauncherPlatform&, LauncherModel& m, int frame) {
                        if (frame == 1) {
                            launcher_model_set_view(&m, kViewNetplay);
                            m.direct_lobby = 1;
                            std::strcpy(m.direct_endpoint, "192.168.1.4:7777");
                        }
                        // Ending the connection attempt makes the list's line about the
                        // unreachable server appear in the model. Frame 6 confirms it is really
                        // there, so its absence from the room's picture is not just because it was
                        // never set.
                        if (frame == 3) lobby.connecting = false;
                        if (frame == 6) {
                            EXPECT_EQ(std::string(m.netplay_status).rfind("Could not reach lobby server.", 0), 0u)
                                << "the list's line, which the room leaves out: " << m.netplay_status;
                        }
                    });
}

// Join Direct says what the online lobbies it does not join are.
TEST(LauncherReference, JoinDirectExplainsOnlineLobbies) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    lobby.connect_connects = true;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    check_reference("netplay_join_direct", "wait:1", game, &settings, disc.path.c_str(),
                    [](LauncherPlatform&, LauncherModel& m, int frame) {
                        if (frame == 1) launcher_model_set_view(&m, kViewNetplay);
                        // The dialog is opened through its flag two frames after the view, when
                        // the view has been drawn.
                        if (frame == 3) m.join_direct_open = 1;
                    });
}

// A player name typed by the script's "text:" into the name prompt the Netplay view opens, and saved with
// Return.
TEST(NetplayView, TheScriptTypesAPlayerNameIntoThePrompt) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    // Without a player name the Netplay view opens its name prompt, which the script then fills
    // in.
    RirazaLauncherCSettings settings{};
    Disc disc;
    // The waits matter: the prompt must be open before the text is typed, and the text must have
    // reached the field before Return saves it.
    setenv("LNG_SCRIPT", "wait:4;text:Ana Lund;wait:2;key:return;wait:4;quit", 1);
    std::string name;
    bool prompted = false;
    launcher_test::run_launcher(
        [&](LauncherPlatform&, LauncherModel& m, int frame) {
            if (frame == 1) launcher_model_set_view(&m, kViewNetplay);
            // The prompt is closed again by the end of the run, so having seen it in any frame is
            // remembered. The name is copied each frame for a similar reason: the model belongs to
            // the run, and the last copy is what was saved.
            prompted = prompted || dialog_open("Player Name");
            name = m.settings.player_name;
        },
        &settings, &game, "Test", disc.path.c_str());
    EXPECT_TRUE(prompted);
    EXPECT_EQ(name, "Ana Lund");
    EXPECT_EQ(lobby.player_name, "Ana Lund") << "the lobby is told the name";
}

}  // namespace

namespace {

// The script's Play waits for the match it starts, which ends the launcher run at once here; the rematch's
// launcher run goes on after it instead of waiting for a second match.
TEST(LobbyRoomScript, PlayWaitsForTheMatchAndTheRematchRunGoesOnAfterIt) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    seat_two(lobby, true);
    lobby.start_arms_launch = true;
    lobby.launch.valid = 1;
    const RirazaLauncherCGameInfo game = netplay_game(&lobby.table);
    RirazaLauncherCSettings settings = named();
    Disc disc;
    // np_start is followed by a change of view that the first run must not reach, as the match
    // ends it there. The second run shows that the script then continues with that change.
    setenv("LNG_SCRIPT", "view:netplay;np_delay:7;np_start;view:credits", 1);
    int view = -1;
    // This step is never done and just records the view of the latest frame, so the script alone
    // decides how far a run gets.
    const Step watch = [&](Ctx& c) {
        view = c.model.view;
        return false;
    };
    const StepsRun first = run_steps({watch}, &settings, &game, disc.path.c_str());
    EXPECT_EQ(first.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    EXPECT_LT(lobby.index_of("input_delay_set(7)"), lobby.index_of("request_start()"));
    EXPECT_EQ(lobby.count("request_start"), 1);
    // The variable is still set with the same text. This run must pass np_start without another
    // request, end on the Credits view and close because the script is over; the request count of
    // 1 covers both runs.
    const StepsRun rematch = run_steps({watch}, &settings, &game, disc.path.c_str());
    // The environment belongs to the whole process, so the script is removed before later tests
    // start a launcher of their own.
    unsetenv("LNG_SCRIPT");
    EXPECT_EQ(rematch.result, RIRAZA_LAUNCHER_RESULT_CLOSED) << "the script ended";
    EXPECT_EQ(view, kViewCredits);
    EXPECT_EQ(lobby.count("request_start"), 1);
}

}  // namespace
