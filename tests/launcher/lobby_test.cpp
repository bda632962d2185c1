// What the netplay screens do through the netplay table, without a window: connecting and listing,
// error codes, joining, hosting with its port checks, the room's seats, BIOS note and start, the seat
// drop handler, and the hand-off of a started match. The table is the in-process fake lobby.
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_udp.h"
#include "launcher/ui/launcher_lobby.h"

#include "common/fake_lobby.h"
#include "common/fake_mod_provider.h"
#include "common/test_util.h"
#include "common/udp_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessaly_test::FakeLobby;
using tessaly_test::UdpHolder;
using tessaly_test::free_udp_run;

// Drives the netplay screens frame by frame against a fake lobby table that logs its calls as text
// and answers from plain fields. A test sets those fields, wraps the table in a Launcher, calls
// the np_ functions and then checks the model's fields, the status text and the order of the log.
// The fake has to outlive the Launcher, because the game info points at its table. A field changed
// on the fake counts from the next call on, so many tests walk through several states with one
// model. Tests that touch the saved network settings run in a temporary work directory.
constexpr const char* kUnreachable =
    "Could not reach lobby server. Check its address in Network Settings, or play on your own network: tick "
    "LAN/Direct IP Only to host, or use Join Direct.";

// A model of the PS1 host with netplay offered through the lobby (null: a table with every slot null),
// a disc fit for netplay unless told otherwise.
struct Launcher {
    // Value-initialised, so each slot is null. It is a member and not a local because game.netplay
    // may point at it, which also means a Launcher has to stay where it was built: a moved one
    // would still point into the old object.
    RirazaLauncherCNetplayCallbacks empty{};
    RirazaLauncherCGameInfo game{};
    // Declared last, so it is destroyed first, while the game info and the table that were passed
    // to it still exist.
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();

    explicit Launcher(FakeLobby* lobby, bool disc_ok = true, int players = 2) {
        game.title = "Test Game";
        game.players = players;
        game.console_name = "PLAYSTATION";
        game.platform_id = "psx";
        game.netplay_available = 1;
        game.netplay = lobby ? &lobby->table : &empty;
        RirazaLauncherCSettings s{};
        std::strcpy(s.player_name, "Ann");
        launcher_model_init(model.get(), &s, &game, nullptr);
        // These fields stand in for a finished disc check. They are set after launcher_model_init,
        // so nothing it writes can undo them. With disc_ok false they are left as they were, and
        // joining is refused.
        if (disc_ok) {
            model->media_selected = 1;
            model->disc_result.verdict = 1;
            model->disc_result.fingerprint_valid = 1;
            std::strcpy(model->disc_result.fingerprint, "00ff");
        }
    }
    LauncherModel& operator*() { return *model; }
    LauncherModel* operator->() { return model.get(); }
    LauncherModel* get() { return model.get(); }
};

TEST(LobbyList, EverySlotNullCannotReachTheServerAndCreatesNothing) {
    tessaly_test::TempWorkDir work;
    Launcher l(nullptr);
    ASSERT_TRUE(l->netplay_enabled);
    // The frame still draws with no slot to call. It marks the list as requested and puts the
    // unreachable text in the status, so a table without functions looks to the player like a
    // server that does not answer.
    EXPECT_TRUE(np_list_frame(l.get()));
    EXPECT_STREQ(l->netplay_status, kUnreachable);
    EXPECT_EQ(l->list_requested, 1);
    EXPECT_STREQ(l->host_ip_text, "Unavailable");
    EXPECT_FALSE(np_room_frame(l.get())) << "the room never opens";
    // A usable address replaces "Unavailable" here, so the refusal below cannot be blamed on the
    // address field. np_host_create returns false and leaves its status text empty.
    std::strcpy(l->host_ip_text, "10.0.0.1");
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_STREQ(np_host_status(), "");
    np_try_launch(l.get());
    EXPECT_EQ(l->result, kLauncherRunning);
}

TEST(LobbyList, NetplayOffOrNoTableDrawsNothing) {
    FakeLobby lobby;
    Launcher l(&lobby);
    l->netplay_enabled = 0;
    // Building the model may already have called the table. Emptying the log first makes the final
    // check speak only about the two frame calls.
    lobby.clear_calls();
    EXPECT_FALSE(np_list_frame(l.get()));
    EXPECT_FALSE(np_room_frame(l.get()));
    EXPECT_TRUE(lobby.calls().empty());
}

TEST(LobbyList, ConnectsOnceAndTheStatusFollowsTheAttempt) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    Launcher l(&lobby);
    // The first frame does the whole opening sequence: it passes on the player name, starts the
    // connection and asks for the list. Later frames only follow the state that the table reports.
    ASSERT_TRUE(np_list_frame(l.get()));
    EXPECT_EQ(lobby.count("connect"), 1);
    EXPECT_EQ(lobby.count("request_list"), 1);
    EXPECT_EQ(lobby.count("set_player_name"), 1);
    EXPECT_STREQ(l->netplay_status, "Connecting to lobby server\u2026") << "the attempt is still running";
    EXPECT_EQ(l->name_prompt_open, 0) << "a named player is not asked for a name";

    np_list_frame(l.get());
    EXPECT_EQ(lobby.count("connect"), 1) << "one list request per visit";
    // Neither connected nor connecting now holds, which is how a failed attempt looks from the
    // table. The next frame turns that into the unreachable text without starting another attempt.
    lobby.connecting = false;
    np_list_frame(l.get());
    EXPECT_STREQ(l->netplay_status, kUnreachable);

    // Refresh while connected only asks for the list; reaching the server clears a "Connecting" line.
    lobby.connected = true;
    np_connect_and_list(l.get());
    EXPECT_EQ(lobby.count("connect"), 1);
    EXPECT_EQ(lobby.count("request_list"), 2);
    // The text is put back by hand because the frame recognises its own "Connecting" line. Once
    // the table reports a connection, that line is replaced by an empty status.
    std::strcpy(l->netplay_status, "Connecting to lobby server\u2026");
    np_list_frame(l.get());
    EXPECT_STREQ(l->netplay_status, "");

    // A second attempt is not started while one runs.
    lobby.connected = false;
    lobby.connecting = true;
    np_connect_and_list(l.get());
    EXPECT_EQ(lobby.count("connect"), 1);
}

TEST(LobbyList, AnUnnamedPlayerIsAskedOnce) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    Launcher l(&lobby);
    // The Launcher starts with the name "Ann", so the name has to be emptied before the first
    // frame, which is when the prompt is decided.
    l->settings.player_name[0] = '\0';
    np_list_frame(l.get());
    EXPECT_EQ(l->name_prompt_open, 1);
    EXPECT_EQ(l->name_prompt_seen, 1);
    // The name is still empty at this point. Only name_prompt_seen, set when the prompt first
    // opened, keeps the next frame from opening it again, so a cancelled prompt stays closed.
    l->name_prompt_open = 0;  // cancelled
    np_list_frame(l.get());
    EXPECT_EQ(l->name_prompt_open, 0);
}

// Two rows show rules and not fixed texts. A code without its own message, such as lobby_full, is
// shown after "Lobby error: ", and member_left:Bo carries the player's name after the colon, which
// is moved into the sentence.
TEST(LobbyErrors, EveryCodeHasItsMessage) {
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \u2014 have guests rejoin, then retry Play."},
        {"relay_unavailable", "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy davuzo-rav-ididud main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan", "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"lobby_full", "Lobby error: lobby_full"},
        {"member_left:Bo", "Bo left the lobby before the match started."},
    };
    FakeLobby lobby;
    Launcher l(&lobby);
    for (const auto& c : cases) {
        // The fake holds the code until it is taken. Taking it writes the status and clears the
        // code at the table, so the same error is not shown again on a later frame.
        lobby.last_error = c.code;
        np_ingest_last_error(l.get());
        EXPECT_STREQ(l->netplay_status, c.message) << c.code;
        EXPECT_FALSE(lobby.last_error.has_value()) << "cleared at the table once taken";
    }
}

TEST(LobbyErrors, NoTextOrAnEmptyTextIsNoError) {
    FakeLobby lobby;
    Launcher l(&lobby);
    std::strcpy(l->netplay_status, "kept");
    lobby.last_error.reset();
    np_ingest_last_error(l.get());
    // A slot that returns an empty text is treated like one that returns nothing: the status stays
    // and the table is not asked to clear. The empty value is therefore still there at the end.
    lobby.last_error = "";
    np_ingest_last_error(l.get());
    EXPECT_STREQ(l->netplay_status, "kept");
    EXPECT_EQ(lobby.count("clear_last_error"), 0);
    EXPECT_TRUE(lobby.last_error.has_value());
}

TEST(LobbyJoin, TheSelectedRowIsJoinedOrTheReasonShown) {
    FakeLobby lobby;
    // The rows cover the cases that matter for joining: an online id with four seats, an id with
    // the lan: prefix that carries the endpoint itself, a locked lobby, and one that reports a
    // single seat. The game is given three players so that its count differs from each row's.
    lobby.lobbies = {FakeLobby::lobby("srv-1", "Online", 1, 4), FakeLobby::lobby("lan:192.168.1.7:7777", "LAN - Den"),
                     FakeLobby::lobby("srv-2", "Locked", 1, 2, true), FakeLobby::lobby("srv-3", "One seat", 1, 1)};
    Launcher l(&lobby, true, 3);

    l->selected_lobby = -1;
    np_join_selected(l.get());
    EXPECT_STREQ(l->netplay_status, "Select a lobby from the server list.");
    // Four rows have the indexes 0 to 3, so 9 is past the end, as happens when the list shrinks
    // after a row was picked. It gets a different text from -1, which means that no row was
    // picked.
    l->selected_lobby = 9;
    np_join_selected(l.get());
    EXPECT_STREQ(l->netplay_status, "Selected lobby is no longer available.");

    // A locked row asks for the password instead of joining.
    std::strcpy(l->join_password, "old");
    // Opening the prompt wipes the password typed earlier, so an entry meant for one lobby is not
    // sent to another. No join call is made until the prompt has been answered.
    l->selected_lobby = 2;
    np_join_selected(l.get());
    EXPECT_EQ(l->password_prompt_open, 1);
    EXPECT_STREQ(l->join_password, "");
    EXPECT_EQ(lobby.count("join"), 0);

    // Only -3 has a text of its own. The codes -2 and -7 share the general one, so a new negative
    // result from the table still gives the player a message.
    for (const auto& [result, text] : {std::pair{-3, "No LAN/Direct IP lobby at that address. If the host is online, join "
                                                     "from the server list."},
                                       std::pair{-2, "Could not join lobby."}, std::pair{-7, "Could not join lobby."}}) {
        lobby.join_result = result;
        np_join_row(l.get(), 0);
        EXPECT_STREQ(l->netplay_status, text) << result;
    }
    lobby.join_result = 0;
    np_join_row(l.get(), 1);
    EXPECT_STREQ(l->netplay_status, "");
    EXPECT_EQ(l->direct_lobby, 1);
    EXPECT_STREQ(l->direct_endpoint, "192.168.1.7:7777");
    EXPECT_EQ(l->seat_count, 2);
    const std::string call = lobby.calls().back();
    EXPECT_EQ(call.rfind("join(lan:192.168.1.7:7777,,0.0.0.0:", 0), 0u) << call;

    // Joining an online row after a direct one has to undo the direct state. A leftover flag or
    // endpoint would make the room treat the online lobby as a direct one.
    np_join_row(l.get(), 0);
    EXPECT_EQ(l->direct_lobby, 0);
    EXPECT_STREQ(l->direct_endpoint, "");
    EXPECT_EQ(l->seat_count, 4) << "the row's seat count";
    np_join_row(l.get(), 3);
    EXPECT_EQ(l->seat_count, 3) << "a row of one seat takes the game's player count";
}

TEST(LobbyJoin, ADiscUnfitForNetplayJoinsNothing) {
    FakeLobby lobby;
    lobby.lobbies = {FakeLobby::lobby("srv-1", "Online")};
    Launcher l(&lobby, false);
    np_join_row(l.get(), 0);
    EXPECT_STREQ(l->netplay_status, "Mount the supported .cue dump before joining.");
    // A note from the disc check says exactly what is wrong, so it takes the place of the general
    // advice. The row is still marked as selected although the join was refused.
    std::strcpy(l->disc_result.note, "Track 2 is missing.");
    np_join_row(l.get(), 0);
    EXPECT_STREQ(l->netplay_status, "Track 2 is missing.");
    EXPECT_EQ(l->selected_lobby, 0);
    EXPECT_EQ(lobby.count("join"), 0);
}

TEST(LobbyHost, CreateNeedsAPortAnAddressAndTheDisc) {
    FakeLobby lobby;
    Launcher l(&lobby);
    std::strcpy(l->host_ip_text, "10.0.0.1");
    // 65535 is the highest UDP port and passes, while 65536 and 0 are refused. Letters, a sign, a
    // leading space and leading zeros are refused as well, so the field has to hold a plain port
    // number.
    for (const auto& [port, ok] : {std::pair{"0", false}, std::pair{"65536", false}, std::pair{"77a7", false},
                                   std::pair{"", false}, std::pair{"65535", true}, std::pair{"7777", true},
                                   std::pair{"00080", false}, std::pair{"-1", false}, std::pair{" 80", false}}) {
        std::strcpy(l->host_port, port);
        EXPECT_EQ(np_host_can_create(l.get()), ok) << port;
    }
    // The address field doubles as a status display. These two words and the empty text have to be
    // recognised as no address, or the lobby would be advertised under a word.
    for (const char* address : {"Detecting...", "Unavailable", ""}) {
        std::strcpy(l->host_ip_text, address);
        EXPECT_FALSE(np_host_can_create(l.get())) << address;
    }
    std::strcpy(l->host_ip_text, "10.0.0.1");
    l->disc_result.fingerprint_valid = 0;
    EXPECT_FALSE(np_host_can_create(l.get()));
    // np_host_can_create only answers yes or no, which suits a button. np_host_create also puts
    // the reason into the status text, and it stops before the table is called.
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_STREQ(np_host_status(), "Disc TOC not valid for netplay.");
    EXPECT_EQ(lobby.count("create"), 0);
}

TEST(LobbyHost, AnOnlineLobbyMovesOffATakenPortAndPushesTheMatchSettingsFirst) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    lobby.connected = true;
    Launcher l(&lobby);
    const unsigned base = free_udp_run(3);
    // The first two ports of the free run are occupied. The search starts at the wanted port and
    // goes upwards, so base and base + 1 fail and base + 2 is the one that has to be chosen.
    UdpHolder a(base), b(base + 1);
    ASSERT_TRUE(a.bound() && b.bound());
    std::strcpy(l->host_ip_text, "10.0.0.1");
    std::snprintf(l->host_port, sizeof l->host_port, "%u", base);
    l->host_modal_open = 1;
    // Five seats are asked for, but the game takes two players, so the table is given max=2 and
    // the model's seat count becomes 2 as well.
    l->max_slots = 5;
    l->input_delay = 5;
    l->input_prediction = 9;
    l->rollback = 0;
    lobby.clear_calls();
    ASSERT_TRUE(np_host_create(l.get())) << np_host_status();

    const std::string moved = "10.0.0.1:" + std::to_string(base + 2);
    EXPECT_EQ(l->host_port, std::to_string(base + 2)) << "the new port is written back";
    EXPECT_STREQ(l->direct_endpoint, moved.c_str());
    EXPECT_STREQ(l->preferred_ip, "10.0.0.1");
    EXPECT_EQ(l->seat_count, 2) << "a two-player game hosts two seats";
    EXPECT_EQ(l->direct_lobby, 0) << "online with the server connected";
    EXPECT_EQ(l->host_modal_open, 0);
    EXPECT_STREQ(np_host_status(), "");
    // The position of the create call in the log is the reference for the checks below. The match
    // settings and the list request have to come before it, so that the lobby is created with the
    // settings already in place.
    const int create = lobby.index_of("create(");
    EXPECT_EQ(lobby.calls()[static_cast<size_t>(create)], "create(Ann's Lobby," + moved + ",,lan=0,max=2)");
    EXPECT_LT(lobby.index_of("rollback_set(0)"), create);
    EXPECT_LT(lobby.index_of("input_prediction_set(9)"), create);
    EXPECT_LT(lobby.index_of("input_delay_set(5)"), create);
    EXPECT_LT(lobby.index_of("request_list("), create) << "an online lobby connects and lists first";
    // Hosting also saves the settings. The saved port is the one that was found, not the one first
    // typed, so the next run starts from a port that worked.
    EXPECT_NE(tessaly_test::read_text(work / "saves/netplay/network settings").find("preferred_port=" +
                                                                                     std::to_string(base + 2)),
              std::string::npos);
}

TEST(LobbyHost, AllThirtyTwoPortsTakenCreatesNothing) {
    FakeLobby lobby;
    Launcher l(&lobby);
    // The search tries the wanted port and the 31 after it. With all of base to base + 31 held, it
    // gives up, names the port that was typed and never calls the table.
    const unsigned base = free_udp_run(32);
    std::vector<std::unique_ptr<UdpHolder>> held;
    for (unsigned p = base; p < base + 32; ++p) held.push_back(std::make_unique<UdpHolder>(p));
    std::strcpy(l->host_ip_text, "10.0.0.1");
    std::snprintf(l->host_port, sizeof l->host_port, "%u", base);
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_EQ(std::string(np_host_status()), "No free UDP port near " + std::to_string(base) + ". Try again.");
    EXPECT_EQ(lobby.count("create"), 0);
}

TEST(LobbyHost, ALanLobbyOnATakenPortIsRefusedWithoutMoving) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    Launcher l(&lobby);
    const unsigned base = free_udp_run(2);
    std::strcpy(l->host_ip_text, "192.168.1.4");
    std::snprintf(l->host_port, sizeof l->host_port, "%u", base);
    // A LAN lobby keeps to the port the host typed. A taken port is therefore an error to show,
    // where an online lobby would move to the next free one.
    l->lan_only = 1;
    {
        UdpHolder held(base);
        ASSERT_TRUE(held.bound());
        EXPECT_FALSE(np_host_create(l.get()));
        EXPECT_EQ(std::string(np_host_status()),
                  "Port " + std::to_string(base) + " is already in use. Choose a different port for this LAN lobby.");
        EXPECT_EQ(l->host_port, std::to_string(base));
        EXPECT_EQ(lobby.count("create"), 0);
        EXPECT_EQ(lobby.count("connect"), 0) << "a LAN lobby does not reach for the lobby server";
    }
    // The holder went out of scope at the brace above and released the port. The same model with
    // the same input now succeeds, so the refusal left nothing behind that blocks a second try.
    ASSERT_TRUE(np_host_create(l.get()));
    EXPECT_EQ(l->direct_lobby, 1);
    EXPECT_EQ(lobby.calls().back(), "create(Ann's Lobby,192.168.1.4:" + std::to_string(base) + ",,lan=1,max=2)");
}

TEST(LobbyHost, TheTablesRefusalsGiveTheirTexts) {
    tessaly_test::TempWorkDir work;
    FakeLobby lobby;
    Launcher l(&lobby);
    const unsigned base = free_udp_run(1);
    std::strcpy(l->host_ip_text, "10.0.0.1");
    std::snprintf(l->host_port, sizeof l->host_port, "%u", base);
    // The port is free when the launcher looks, but the table answers -4. That result is shown
    // like a port conflict found by the launcher itself, with the online wording first and the LAN
    // wording after lan_only is set.
    lobby.create_result = -4;
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_EQ(std::string(np_host_status()), "No free UDP port near " + std::to_string(base) + ". Try again.");
    l->lan_only = 1;
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_EQ(std::string(np_host_status()),
              "Port " + std::to_string(base) + " is already in use. Choose a different port for this LAN lobby.");
    // Any other refusal says what failed and what to do: a LAN lobby that could not start, an online lobby
    // without a server, or one the server refused.
    lobby.create_result = -1;
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_STREQ(np_host_status(), "Could not create lobby: the LAN lobby could not start on this address and port. "
                                   "Choose another port, then try again.");
    l->lan_only = 0;
    lobby.connected = false;
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_STREQ(np_host_status(), "Could not create lobby: the lobby server does not answer. Check its address in "
                                   "Network Settings, or tick LAN/Direct IP Only to host on your own network.");
    lobby.connected = true;
    EXPECT_FALSE(np_host_create(l.get()));
    EXPECT_STREQ(np_host_status(), "Could not create lobby: the lobby server refused it. Try again in a moment.");
    lobby.connected = false;
    // The table may rewrite the endpoint; the port it chose is the one shown. Online without a
    // connected server the room shows the direct endpoint.
    lobby.create_result = 0;
    // The port typed was base, but the table reports 9123, so the host field follows the table.
    // Otherwise the host would pass on a port on which nobody listens.
    lobby.create_endpoint = "10.0.0.1:9123";
    l->lan_only = 0;
    // With no lobby name the fixed "Netplay Lobby" is sent, so the list does not show a blank row.
    l->lobby_name[0] = '\0';
    ASSERT_TRUE(np_host_create(l.get()));
    EXPECT_STREQ(l->host_port, "9123");
    EXPECT_EQ(l->direct_lobby, 1);
    EXPECT_EQ(lobby.calls().back().rfind("create(Netplay Lobby,", 0), 0u) << lobby.calls().back();
}

TEST(LobbyRoom, SeatsComeFromTheMemberRecords) {
    FakeLobby lobby;
    lobby.in_lobby = lobby.is_host = true;
    // The records include cases that must not become players. Seats run from 0 to 7, so 8 and -1
    // are dropped, the empty name leaves seat 2 open, and the second record for seat 1 wins. That
    // leaves Ann and Ben, hence a count of 2.
    lobby.members = {FakeLobby::member(0, "Ann", true, true), FakeLobby::member(1, "Early"),
                     FakeLobby::member(1, "Ben", false, false, 30), FakeLobby::member(8, "Nine"),
                     FakeLobby::member(-1, "Minus"), FakeLobby::member(2, "")};
    Launcher l(&lobby, true, 4);
    ASSERT_TRUE(np_room_frame(l.get()));
    NpRoom room;
    np_room_read(l.get(), &room);
    EXPECT_TRUE(room.local_is_host);
    EXPECT_EQ(room.seat_count, 4) << "the game's player count without a seat count";
    EXPECT_STREQ(room.members[1].name, "Ben") << "a later record for a seat replaces an earlier one";
    EXPECT_TRUE(room.occupied[0] && room.occupied[1]);
    EXPECT_FALSE(room.occupied[2]) << "an empty name is an open seat";
    EXPECT_EQ(room.occupied_count, 2);
    // Ben is the only one waited for. The start stays blocked until he is ready, although two
    // seats are already taken.
    EXPECT_EQ(room.waiting_count, 1);
    EXPECT_STREQ(room.waiting, "Ben");
    EXPECT_FALSE(np_room_can_start(room));

    // Index 2 is the place in the record list, not the seat: it is Ben's later record, the one
    // that counts for seat 1.
    lobby.members[2].ready = 1;
    np_room_read(l.get(), &room);
    EXPECT_TRUE(np_room_can_start(room));
    lobby.members.resize(1);
    np_room_read(l.get(), &room);
    EXPECT_FALSE(np_room_can_start(room)) << "one player alone cannot start";

    // A seat count the table reports wins and is kept; 1 or less falls back.
    lobby.max_slots = 6;
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.seat_count, 6);
    EXPECT_EQ(l->seat_count, 6);
    // More seats than the room can hold are cut to 8, so code that walks the members by seat count
    // stays within the array.
    lobby.max_slots = 12;
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.seat_count, 8);
}

TEST(LobbyRoom, TheSessionBiosNote) {
    FakeLobby lobby;
    lobby.in_lobby = true;
    Launcher l(&lobby);
    NpRoom room;
    // The member is taken by value, changed and returned, so each offer starts from a fresh record
    // and the calls can be nested in the list below.
    auto offer = [](RirazaLauncherCNetplayMember m, bool scph, bool prefers_openbios) {
        m.has_bios_offer = 1;
        m.can_scph1001 = scph ? 1 : 0;
        m.prefers_openbios = prefers_openbios ? 1 : 0;
        return m;
    };
    lobby.members = {FakeLobby::member(0, "Ann", true), FakeLobby::member(1, "Ben")};
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.bios_note, kNpBiosNoteOpenBiosChosen) << "no offers at all";
    lobby.members = {offer(FakeLobby::member(0, "Ann", true), true, false), offer(FakeLobby::member(1, "Ben"), true, false)};
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.bios_note, kNpBiosNoteAllScph);
    lobby.members[1].can_scph1001 = 0;
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.bios_note, kNpBiosNoteSomeLack);
    // The capability flag is set but the offer is withdrawn. Without an offer the flag does not
    // count, so the guest is treated as lacking the BIOS.
    lobby.members[1].has_bios_offer = 0;
    lobby.members[1].can_scph1001 = 1;
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.bios_note, kNpBiosNoteSomeLack) << "a guest without an offer";
    // The guest is unchanged from the case before. Only the host's preference differs, and it
    // outranks what the guests can do.
    lobby.members[0].prefers_openbios = 1;
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.bios_note, kNpBiosNoteOpenBiosChosen) << "the host's preference decides";
    lobby.members = {FakeLobby::member(1, "Ben")};
    np_room_read(l.get(), &room);
    EXPECT_EQ(room.bios_note, kNpBiosNoteNone) << "no host seat";
}

TEST(LobbyRoom, AutomaticInputDelayAndPrediction) {
    // The rows sit on both sides of each step. Without rollback, 33 ms gives 4 and 34 ms gives 5,
    // and the result stops at 20. With rollback, 49 ms gives 3 and 50 ms gives 4. TURN raises the
    // floor, so 119 ms gives 7 there and 6 without it. A latency of 0 or -1 gives the lowest
    // delay.
    const struct {
        int latency;
        bool rollback, turn;
        int delay;
    } cases[] = {
        {0, false, false, 4},    {-1, false, false, 4},  {1, false, false, 4},   {33, false, false, 4},
        {34, false, false, 5},   {130, false, false, 7}, {2000, false, false, 20}, {0, true, false, 3},
        {49, true, false, 3},    {50, true, false, 4},   {79, true, false, 4},   {80, true, false, 6},
        {119, true, false, 6},   {159, true, false, 7},  {199, true, false, 8},  {259, true, false, 9},
        {260, true, false, 10},  {0, true, true, 7},     {119, true, true, 7},   {120, true, true, 8},
        {159, true, true, 8},    {219, true, true, 9},   {220, true, true, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(np_auto_input_delay(c.latency, c.rollback, c.turn), c.delay)
            << c.latency << " ms, rollback " << c.rollback << ", TURN " << c.turn;
    }
    // The prediction is the delay plus 4 with a ceiling of 16: 2 gives 6, 7 gives 11, and 20 would
    // give 24 but is cut to 16.
    EXPECT_EQ(np_auto_input_prediction(2), 6);
    EXPECT_EQ(np_auto_input_prediction(7), 11);
    EXPECT_EQ(np_auto_input_prediction(20), 16);
}

TEST(LobbyRoom, PlayComputesTheMatchSettingsThenReadiesAndStarts) {
    FakeLobby lobby;
    lobby.in_lobby = lobby.is_host = true;
    // The delay follows the slowest remote player. Ann's 999 is local and skipped, and Dee's -1
    // cannot win, so Cid's 130 ms decides. With rollback that falls in the step from 120 to 159
    // ms, which gives 7, and the prediction becomes 7 + 4 = 11.
    lobby.members = {FakeLobby::member(0, "Ann", true, true, 999), FakeLobby::member(1, "Ben", false, false, 40),
                     FakeLobby::member(2, "Cid", false, false, 130), FakeLobby::member(3, "Dee", false, false, -1)};
    Launcher l(&lobby, true, 4);
    l->input_prediction = 5;
    np_room_start(l.get());
    EXPECT_EQ(l->input_delay, 7) << "the local player's own latency does not count";
    EXPECT_EQ(l->input_prediction, 11);
    const std::vector<std::string> calls = lobby.calls();
    const std::vector<std::string> expected = {"rollback_set(1)", "input_delay_set(7)", "input_prediction_set(11)",
                                               "set_ready(1)", "request_start()"};
    // Only the last five calls are compared, because building the model and reading the room may
    // log others before them. The settings have to be at the table before the ready flag and the
    // start request go out.
    std::vector<std::string> tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, expected);
    EXPECT_STREQ(l->netplay_status, "Starting match\u2026");

    // Delay-based lockstep leaves the prediction alone; missing mods start unready.
    l->rollback = 0;
    l->input_prediction = 5;
    // Starting with missing mods still sends the request, but the ready flag goes out as 0. It is
    // the second to last call, just before request_start. The delay is again 7 for 130 ms, this
    // time from the table without rollback.
    lobby.lobby_mods_missing = 1;
    np_room_start(l.get());
    EXPECT_EQ(l->input_delay, 7);
    EXPECT_EQ(l->input_prediction, 5);
    EXPECT_EQ(lobby.calls()[lobby.calls().size() - 2], "set_ready(0)");

    // A manual delay is kept and the prediction follows it.
    l->rollback = 1;
    // Once the player has chosen a delay, the latency is ignored and the delay is not sent again.
    // The prediction is still derived from it: 12 + 4 = 16.
    l->manual_input_delay = 1;
    l->input_delay = 12;
    lobby.clear_calls();
    np_room_start(l.get());
    EXPECT_EQ(lobby.count("input_delay_set"), 0);
    EXPECT_EQ(l->input_prediction, 16);

    // A result other than 0 means that the table refused the start, so the hopeful "Starting
    // match" text gives way to the reason.
    lobby.request_start_result = 1;
    np_room_start(l.get());
    EXPECT_STREQ(l->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST(LobbyRoom, ForcedTurnFromTheTableOrTheModel) {
    FakeLobby lobby;
    lobby.in_lobby = lobby.is_host = true;
    lobby.members = {FakeLobby::member(0, "Ann", true, true), FakeLobby::member(1, "Ben", false, false, 20)};
    Launcher l(&lobby);
    // Ben's 20 ms would give a delay of 3 on a direct rollback connection. Forcing TURN lifts it
    // to the floor of 7.
    lobby.force_turn = 1;
    np_room_start(l.get());
    EXPECT_EQ(l->input_delay, 7);
    // With the slot gone, the model's own flag decides. It is 0, so the delay drops back to 3
    // although the fake's field still says 1.
    lobby.table.force_turn_get = nullptr;
    l->force_turn = 0;
    np_room_start(l.get());
    EXPECT_EQ(l->input_delay, 3);
}

TEST(LobbyRoom, AStartThatIsAlreadyLaunchedHandsTheMatchOver) {
    FakeLobby lobby;
    lobby.in_lobby = lobby.is_host = true;
    // The fake marks the launch as pending during request_start. np_room_start has to look for a
    // launch after its request, so the match is handed over in the same call and not a frame
    // later.
    lobby.start_arms_launch = true;
    lobby.launch.valid = 1;
    lobby.launch.local_slot = 0;
    std::strcpy(lobby.launch.peer, "10.0.0.2:7778");
    Launcher l(&lobby);
    np_room_start(l.get());
    EXPECT_EQ(l->result, kLauncherPlay);
    EXPECT_STREQ(l->settings.netplay_launch.peer, "10.0.0.2:7778");
}

TEST(LobbyRoom, TheDropHandlerMovesSwapsOrSaysWhy) {
    FakeLobby lobby;
    lobby.in_lobby = true;
    lobby.members = {FakeLobby::member(0, "Ann", true), FakeLobby::member(1, "Ben", false, true),
                     FakeLobby::member(2, "Cid")};
    Launcher l(&lobby, true, 4);
    NpRoom room;
    // The drop handler works from this snapshot and not from the table, so the room has to be read
    // again whenever the members or the host role change.
    np_room_read(l.get(), &room);

    // The local guest asks: a swap onto a taken seat, a seat request onto an open one.
    np_room_drop(l.get(), room, 1, 1);
    np_room_drop(l.get(), room, 1, 2);
    np_room_drop(l.get(), room, 1, 3);
    EXPECT_EQ(lobby.count("request_swap"), 1);
    EXPECT_EQ(lobby.calls()[lobby.calls().size() - 2], "request_swap(2)");
    EXPECT_EQ(lobby.calls().back(), "request_seat(3)");
    EXPECT_STREQ(l->netplay_status, "");
    lobby.request_swap_result = 1;
    np_room_drop(l.get(), room, 1, 2);
    EXPECT_STREQ(l->netplay_status, "Could not ask Cid to swap seats.");
    lobby.request_seat_result = 1;
    // Seats are counted from 0 in the calls but from 1 in the texts, so seat 3 is named P4.
    np_room_drop(l.get(), room, 1, 3);
    EXPECT_STREQ(l->netplay_status, "Could not move to P4 (seat refused by the host).");
    // A missing slot gives the same text as a refusal. The status is emptied first, so the text
    // found below must come from this drop.
    lobby.table.request_seat = nullptr;
    l->netplay_status[0] = '\0';
    np_room_drop(l.get(), room, 1, 3);
    EXPECT_STREQ(l->netplay_status, "Could not move to P4 (seat refused by the host).");
    EXPECT_TRUE(np_room_can_drag(l.get(), room, 1));
    EXPECT_FALSE(np_room_can_drag(l.get(), room, 2)) << "a guest cannot move others";
    np_room_drop(l.get(), room, 2, 3);
    EXPECT_EQ(lobby.count("move_member"), 0);

    // The host moves other players.
    lobby.is_host = true;
    // The drop onto seat 3 is sent as a move by the host at once, where a guest has to ask. Seat 2
    // is open after this change, so it cannot be dragged.
    lobby.members = {FakeLobby::member(0, "Ann", true, true), FakeLobby::member(1, "Ben")};
    np_room_read(l.get(), &room);
    np_room_drop(l.get(), room, 1, 3);
    EXPECT_EQ(lobby.calls().back(), "move_member(1,3)");
    EXPECT_TRUE(np_room_can_drag(l.get(), room, 1));
    EXPECT_FALSE(np_room_can_drag(l.get(), room, 2)) << "an open seat has nothing to drag";
    // A host whose table has no seat requests moves its own seat too.
    lobby.table.request_swap = nullptr;
    np_room_drop(l.get(), room, 0, 2);
    EXPECT_EQ(lobby.calls().back(), "move_member(0,2)");
}

TEST(LobbyRoom, KickLeaveAndSettings) {
    FakeLobby lobby;
    lobby.in_lobby = lobby.is_host = true;
    lobby.members = {FakeLobby::member(0, "Ann", true, true), FakeLobby::member(1, "Ben")};
    // Both values lie outside what the settings window offers. Opening it copies them into the
    // model within the limits: 40 becomes 20 and a prediction of 1 becomes 2.
    lobby.input_delay = 40;
    lobby.input_prediction = 1;
    lobby.rollback = 0;
    lobby.force_turn = lobby.force_input_relay = 1;
    Launcher l(&lobby, true, 3);
    NpRoom room;
    np_room_read(l.get(), &room);
    EXPECT_FALSE(np_room_can_kick(l.get(), room, 0)) << "the host's own seat";
    EXPECT_TRUE(np_room_can_kick(l.get(), room, 1));
    EXPECT_FALSE(np_room_can_kick(l.get(), room, 2)) << "an open seat";
    lobby.is_host = false;
    np_room_read(l.get(), &room);
    EXPECT_FALSE(np_room_can_kick(l.get(), room, 1)) << "only the host kicks";

    np_room_open_settings(l.get());
    EXPECT_EQ(l->lobby_settings_open, 1);
    EXPECT_EQ(l->input_delay, 20);
    EXPECT_EQ(l->input_prediction, 2);
    EXPECT_EQ(l->rollback, 0);
    EXPECT_EQ(l->force_turn, 1);
    EXPECT_EQ(l->force_input_relay, 1);
    // The table still reports both relay options as on. For a direct lobby they are forced to 0
    // when the window opens, whatever the table says.
    l->direct_lobby = 1;
    np_room_open_settings(l.get());
    EXPECT_EQ(l->force_turn, 0) << "a direct lobby has no relay";
    EXPECT_EQ(l->force_input_relay, 0);

    l->lobby_mods_open = 1;
    l->seat_count = 3;
    np_room_leave(l.get());
    EXPECT_EQ(lobby.count("leave"), 1);
    // One sum checks four fields at once: leaving closes both windows and forgets the direct flag
    // and the seat count, so the next room starts without leftovers.
    EXPECT_EQ(l->direct_lobby + l->lobby_settings_open + l->lobby_mods_open + l->seat_count, 0);
    EXPECT_FALSE(np_room_frame(l.get()));
}

TEST(LobbyRoom, WithoutAnInLobbySlotTheDirectFlagStandsIn) {
    FakeLobby lobby;
    // Without this slot the table cannot say whether a room is open, so the model's direct flag
    // decides alone.
    lobby.table.in_lobby = nullptr;
    Launcher l(&lobby);
    EXPECT_FALSE(np_room_frame(l.get()));
    l->direct_lobby = 1;
    EXPECT_TRUE(np_room_frame(l.get()));
    l->lobby_settings_open = 1;
    // Now the table can answer, and its 0 outranks the flag. The frame then clears the direct flag
    // and closes the settings window, so neither lingers after the room has ended.
    lobby.table.in_lobby = [](void*) { return 0; };
    EXPECT_FALSE(np_room_frame(l.get()));
    EXPECT_EQ(l->direct_lobby, 0);
    EXPECT_EQ(l->lobby_settings_open, 0);
}

TEST(LobbyLaunch, APendingLaunchIsCopiedWholeAndEndsTheLauncher) {
    FakeLobby lobby;
    lobby.launch_pending = true;
    lobby.launch.valid = 1;
    lobby.launch.local_slot = 1;
    lobby.launch.input_player = -1;
    std::strcpy(lobby.launch.bind, "0.0.0.0:7778");
    std::strcpy(lobby.launch.peer, "10.0.0.2:7777");
    lobby.launch.session_id = 0xC0FFEE;
    lobby.launch.input_delay = 4;
    lobby.launch.input_prediction = 8;
    lobby.launch.slot_capacity = 2;
    lobby.launch.slot_count = 2;
    lobby.launch.player_mask = 3;
    lobby.launch.rollback = 1;
    Launcher l(&lobby);

    // A pending launch is taken only when the fill call reports success and the record itself is
    // marked valid. Each condition fails once here, and in both cases the pending mark stays, so a
    // later frame can try again.
    lobby.fill_launch_result = 0;
    np_room_frame(l.get());
    EXPECT_EQ(l->result, kLauncherRunning) << "nothing filled";
    lobby.fill_launch_result = 1;
    lobby.launch.valid = 0;
    np_room_frame(l.get());
    EXPECT_EQ(l->result, kLauncherRunning) << "a record with valid 0 is no launch";
    EXPECT_EQ(lobby.count("clear_launch_pending"), 0);

    lobby.launch.valid = 1;
    np_room_frame(l.get());
    EXPECT_EQ(l->result, kLauncherPlay);
    // The comparison runs over the bytes of the whole record, so a copy that left out a field set
    // above would fail.
    EXPECT_EQ(std::memcmp(&l->settings.netplay_launch, &lobby.launch, sizeof lobby.launch), 0);
    // The pending mark is cleared once, after the record has been accepted. Otherwise the same
    // launch would still be waiting at the table.
    EXPECT_EQ(lobby.count("clear_launch_pending"), 1);
    EXPECT_FALSE(lobby.launch_pending);
}

TEST(LobbyLaunch, ARefusedModCommitKeepsTheLaunchPending) {
    FakeLobby lobby;
    lobby.launch_pending = true;
    lobby.launch.valid = 1;
    tessaly_test::FakeModProvider mods;
    Launcher l(&lobby);
    l->mods = &mods.table;
    std::strcpy(l->rom_path, "/discs/game.cue");
    // The mod commit is set to fail twice. The room frame uses up the first failure and the list
    // frame the second, so the third try goes through. That gives the three calls counted below
    // and shows that both screens try to launch.
    mods.fail("commit_netplay", "decoder missing", 0, 2);
    np_room_frame(l.get());
    EXPECT_STREQ(l->netplay_status, "Cannot start: decoder missing");
    EXPECT_EQ(l->result, kLauncherRunning);
    EXPECT_TRUE(lobby.launch_pending) << "retried next frame";
    np_list_frame(l.get());
    EXPECT_EQ(l->result, kLauncherRunning);
    np_room_frame(l.get());
    EXPECT_EQ(l->result, kLauncherPlay);
    EXPECT_EQ(mods.calls("commit_netplay"), 3);
    EXPECT_FALSE(lobby.launch_pending);
}

TEST(LobbyAddresses, AdvertisedAddressFromTheAdaptersOrTheLocalAddress) {
    FakeLobby lobby;
    Launcher l(&lobby);
    auto address = [](const char* ip, const char* label) {
        RirazaLauncherCNetplayLocalAddress a{};
        std::strcpy(a.address, ip);
        std::strcpy(a.label, label);
        return a;
    };
    // Four entries go in and two come out: the repeated address and the empty one are dropped. VPN
    // therefore moves up to index 1, and the first Ethernet entry keeps its label.
    lobby.addresses = {address("192.168.1.4", "Ethernet"), address("192.168.1.4", "again"), address("", "empty"),
                       address("10.8.0.2", "VPN")};
    std::strcpy(l->preferred_ip, "10.8.0.2");
    np_refresh_host_ip(l.get());
    ASSERT_EQ(l->local_address_count, 2);
    EXPECT_STREQ(l->local_addresses[1].label, "VPN");
    EXPECT_STREQ(l->host_ip_text, "10.8.0.2") << "the chosen address stays";
    // The saved address matches no adapter any more. The first one is used and also becomes the
    // new preference, so the two fields agree again.
    std::strcpy(l->preferred_ip, "172.16.0.1");
    np_refresh_host_ip(l.get());
    EXPECT_STREQ(l->host_ip_text, "192.168.1.4") << "a chosen address that is gone gives the first";
    EXPECT_STREQ(l->preferred_ip, "192.168.1.4");

    // With no adapters listed, the single local address from the table is used instead and gets a
    // made-up label, so the list still has an entry to show.
    lobby.addresses.clear();
    lobby.local_ip = "192.168.7.7";
    lobby.local_ip_result = 1;
    np_refresh_host_ip(l.get());
    ASSERT_EQ(l->local_address_count, 1);
    EXPECT_STREQ(l->local_addresses[0].label, "Local network");
    EXPECT_STREQ(l->host_ip_text, "192.168.7.7");
    EXPECT_EQ(lobby.calls().back(), "local_ip(64)");
    lobby.local_ip_result = 0;
    np_refresh_host_ip(l.get());
    EXPECT_STREQ(l->host_ip_text, "Unavailable");
    lobby.table.local_ip = nullptr;
    // The field already reads "Unavailable" from the step before. The marker makes sure that the
    // call writes the text afresh when the slot is missing.
    std::strcpy(l->host_ip_text, "x");
    np_refresh_host_ip(l.get());
    EXPECT_STREQ(l->host_ip_text, "Unavailable");
}

TEST(LobbyAddresses, TheControllerCardsSeat) {
    FakeLobby lobby;
    lobby.members = {FakeLobby::member(0, "Ann", true), FakeLobby::member(3, "Ben")};
    Launcher l(&lobby);
    // Without a filled launch the seat is found by matching the player's name against the members.
    // Ben sits in slot 3, and the number shown counts from 1, so the answer is 4.
    std::strcpy(l->settings.player_name, "Ben");
    lobby.fill_launch_result = 0;
    EXPECT_EQ(np_local_seat_number(l.get()), 4);
    lobby.fill_launch_result = 1;
    // A valid launch record outranks the name: local_slot 1 gives seat 2, although Ben is still
    // listed in slot 3.
    lobby.launch.valid = 1;
    lobby.launch.local_slot = 1;
    EXPECT_EQ(np_local_seat_number(l.get()), 2);
    lobby.table.user = nullptr;  // the program's own table: no lookup
    EXPECT_EQ(np_local_seat_number(l.get()), 1);
}

TEST(LobbyNetworkSettings, ReadOncePerProcessAndKeptForTheNextRun) {
    tessaly_test::TempWorkDir work;
    std::filesystem::create_directories(work / "saves/netplay");
    tessaly_test::write_text(work / "saves/netplay/network settings",
                             "lobby_url=wss://mine/ws\npreferred_ip=10.0.0.9\npreferred_port=7790\n");
    FakeLobby lobby;
    RirazaLauncherCNetplayLocalAddress a{}, b{};
    std::strcpy(a.address, "10.0.0.1");
    std::strcpy(b.address, "10.0.0.9");
    lobby.addresses = {a, b};
    {
        // The first list frame reads the file and applies all three values. The preferred address
        // is the second adapter, which shows that the saved choice is used and not just the first
        // entry.
        Launcher l(&lobby);
        np_list_frame(l.get());
        EXPECT_STREQ(l->lobby_url, "wss://mine/ws");
        EXPECT_EQ(lobby.count("set_lobby_url"), 1);
        EXPECT_STREQ(l->host_port, "7790");
        EXPECT_STREQ(l->host_ip_text, "10.0.0.9");
        // The new port is both written to the file and remembered in the process. The remembered
        // value is the one the second Launcher gets below.
        std::strcpy(l->host_port, "7801");
        EXPECT_TRUE(np_write_network_settings(l.get()));
    }
    // The file changes behind the program's back: a later launcher run of this process keeps what it
    // read and wrote instead of reading again.
    tessaly_test::write_text(work / "saves/netplay/network settings", "preferred_port=1\n");
    // A new model starts with the default 7777 and takes the kept settings at its first list
    // frame. It gets 7801 and not the 1 now in the file, and the lobby address is not sent to the
    // table a second time.
    Launcher again(&lobby);
    EXPECT_STREQ(again->host_port, "7777");
    np_list_frame(again.get());
    EXPECT_STREQ(again->host_port, "7801");
    EXPECT_STREQ(again->host_ip_text, "10.0.0.9");
    EXPECT_EQ(lobby.count("set_lobby_url"), 1);
}

TEST(LobbyPublicIp, AskedOncePerRunOnAWorkerShowingUnavailableUntilItAnswers) {
    FakeLobby lobby;
    lobby.in_lobby = true;
    lobby.external_ip = "203.0.113.9";
    lobby.external_ip_result = 1;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // The hook holds the worker inside the address request until the test lets it go, so the
    // waiting state can be checked without depending on timing. The wait tests release itself, so
    // a notification sent before the worker gets here is not lost.
    lobby.external_ip_hook = [&](char*, size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return release; });
    };
    Launcher l(&lobby);
    l->direct_lobby = 1;
    // Two frames in a row start only one request. Both return at once while the worker is still
    // held.
    np_room_public_ip(l.get());
    np_room_public_ip(l.get());
    EXPECT_STREQ(l->public_ip, "Unavailable") << "the frame does not wait for the answer";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    // The answer reaches the model through a later np_room_public_ip call, so the loop has to keep
    // calling it. It ends as soon as the text changes, or after 500 rounds of at least 2 ms, about
    // a second.
    for (int i = 0; i < 500 && std::strcmp(l->public_ip, "Unavailable") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        np_room_public_ip(l.get());
    }
    EXPECT_STREQ(l->public_ip, "203.0.113.9");
    np_room_public_ip(l.get());
    EXPECT_EQ(lobby.count("external_ip"), 1);
    EXPECT_EQ(lobby.calls().back(), "external_ip(64)");

    // A failed answer leaves "Unavailable"; a missing slot is never called.
    lobby.external_ip_hook = nullptr;
    lobby.external_ip_result = 0;
    // A new model counts as a new run and asks again, which brings the total to 2.
    Launcher next(&lobby);
    np_room_public_ip(next.get());
    // A failed answer looks the same as one still awaited, so there is no change to wait for. The
    // loop just gives the worker about 200 ms while the frame call goes on collecting answers.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        np_room_public_ip(next.get());
    }
    EXPECT_EQ(lobby.count("external_ip"), 2);
    EXPECT_STREQ(next->public_ip, "Unavailable");
}

}  // namespace
