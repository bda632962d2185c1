// The launcher's netplay table over the real lobby client and LAN lobby in this process: which games get
// it, the lobby list with its LAN rows, members of both kinds of lobby, the launch record, the match
// options and the player's identity. The lobby client's state is set the way its server messages set it;
// where a request must go out, the client's socket is one end of a stream pair the test reads.
#include "net/lnch_netplay_internal.h"
#include "net/psx_lobby.h"
#include "net/psx_lobby_internal.h"

#include "common/test_util.h"
#include "config/config_loader.h"
#include "frontend/frontend_settings.h"
#include "frontend/launcher_adapter.h"
#include "net/lan_lobby_browse.h"
#include "net/lan_lobby_pump.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The tests pass nullptr as the first argument of every entry they call, so the results rest on
// the globals g_lc and g_lnch_*, the files and the environment, not on a context object.
RirazaLauncherCNetplayCallbacks* table() { return ae_np_launcher_callbacks(); }

// The fake clock that the LAN rows are aged against. It starts far above 8001 because the ages are
// made by subtracting from this unsigned value, which must not wrap below zero.
uint64_t g_now = 1000000;
uint64_t test_now() { return g_now; }

// The fixed numbers (one of two seats taken, 3 ms) are what the list test expects back, and no
// game is set. Names and endpoints longer than their arrays would be cut by snprintf.
AeLanDiscoveredLobby lan_row(const char* endpoint, const char* name, uint64_t seen) {
    AeLanDiscoveredLobby r{};
    std::snprintf(r.endpoint, sizeof r.endpoint, "%s", endpoint);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.occupied = 1;
    r.seat_count = 2;
    r.latency_ms = 3;
    r.last_seen_ms = seen;
    return r;
}

// A hosted lobby in the working directory's state file.
AeLanLobbyState hosted_lobby(const std::string& endpoint) {
    // Only seat 0 is filled and no seat count or password is set; tests that need more seats or a
    // lock add them before writing the state.
    AeLanLobbyState st;
    st.name = "Den";
    st.game = "Scene";
    st.host_endpoint = endpoint;
    st.seat_names[0] = "Ann";
    st.seat_ids[0] = "id-ann";
    return st;
}

// The lobby client connected and upgraded over a stream pair; texts() reads the requests it sent.
class ConnectedClient {
public:
    // If the pair can't be made, peer_ stays -1, every read fails and texts() finds no frames.
    ConnectedClient() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        // This end is handed to the lobby client, and the destructor closes only the other one.
        // Setting open and upgraded by hand takes the place of connecting and the WebSocket
        // handshake.
        g_lc.socket = sv[0];
        g_lc.open = 1;
        g_lc.upgraded = 1;
        // The reading end is made non-blocking because texts() reads until nothing is left; on a
        // blocking socket it would hang as soon as the client falls silent.
        peer_ = sv[1];
        ::fcntl(peer_, F_SETFL, O_NONBLOCK);
    }
    ~ConnectedClient() {
        if (peer_ >= 0) ::close(peer_);
    }
    // Every masked text frame that arrived so far.
    std::vector<std::string> texts() {
        uint8_t buf[8192];
        ssize_t n;
        while ((n = ::read(peer_, buf, sizeof buf)) > 0) stream_.append(reinterpret_cast<char*>(buf), n);
        // Bytes are collected in stream_ across calls, so a frame that arrived only in part is
        // completed by a later call.
        std::vector<std::string> out;
        size_t at = 0;
        // Six bytes are the smallest masked frame: two of header, four of mask and an empty
        // payload.
        while (stream_.size() - at >= 6) {
            const auto* b = reinterpret_cast<const uint8_t*>(stream_.data() + at);
            // The low seven bits hold the length; the top bit is the mask flag and must be
            // dropped.
            size_t len = b[1] & 0x7F, head = 2;
            // A length of 126 means that the real one follows in two bytes, high byte first: 0x01
            // 0x2C gives 300, and the mask then starts at byte 4 instead of 2.
            if (len == 126) len = (size_t(b[2]) << 8) | b[3], head = 4;
            // The frame counts only when its header, mask and payload are all there: a 10-byte
            // text with the short header needs 2 + 4 + 10 = 16 bytes.
            if (stream_.size() - at < head + 4 + len) break;
            const uint8_t* mask = b + head;
            std::string text(len, '\0');
            // WebSocket clients mask what they send, so each payload byte is XORed with one of the
            // four mask bytes in turn to get the text back.
            for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>(b[head + 4 + i] ^ mask[i % 4]);
            out.push_back(text);
            at += head + 4 + len;
        }
        // Only whole frames are dropped; the tail stays for the next call.
        stream_.erase(0, at);
        return out;
    }

private:
    int peer_ = -1;
    std::string stream_;
};

// index is the place in the client's array and seat the number stored in it. The slot is cleared
// first, so a second call for the same index also wipes its BIOS offer and preference.
void put_slot(int index, int seat, const char* id, const char* name, int ready) {
    PsxLobbySlot& s = g_lc.slots[index];
    s = PsxLobbySlot{};
    s.slot = seat;
    std::snprintf(s.player_id, sizeof s.player_id, "%s", id);
    std::snprintf(s.display_name, sizeof s.display_name, "%s", name);
    s.ready = ready;
    // The count only grows: refilling slot 0 while two are in use leaves it at 2.
    g_lc.slot_count = std::max(g_lc.slot_count, index + 1);
}

TEST(LauncherTable, OnlyATwoPlayerGameGetsTheTable) {
    for (int players : {1, 2, 3}) {
        RirazaLauncherCGameInfo g{};
        ae_fill_psx_launcher_game_info(&g, "Scene", nullptr, players, 0, 0, 0, 1, nullptr, 0, 0);
        EXPECT_EQ(g.netplay != nullptr, players == 2) << players << " players";
        EXPECT_EQ(g.netplay_available, players == 2 ? 1 : 0) << players << " players";
    }
    // One entry that must be filled and one that must be null: having the table does not mean
    // having every entry, so a caller has to test for null.
    ASSERT_NE(table()->connecting, nullptr);
    EXPECT_EQ(table()->request_seat, nullptr) << "slots past the 45th are absent";
}

TEST(LauncherTable, TheListShowsOnlineLobbiesThenLanRowsUntilTheyAgeOut) {
    // The LAN state file lives in the working directory, so an empty one keeps a lobby left
    // elsewhere out of the list.
    tessaly_test::TempWorkDir dir;
    // With the clock in the test's hands the age limit can be checked to the millisecond.
    ae_np_lan_set_clock_for_test(test_now);
    g_lc.list_count = 2;
    std::snprintf(g_lc.list[0].lobby_id, sizeof g_lc.list[0].lobby_id, "L1");
    std::snprintf(g_lc.list[1].lobby_id, sizeof g_lc.list[1].lobby_id, "L2");
    // Only the second online lobby gets a round trip time, so the 40 below shows that the row was
    // built from the right entry.
    g_lc.list[1].rtt_ms = 40;
    ae_np_lan_store_discovered(lan_row("10.0.0.5:7777", "Den", g_now));
    // The empty name is deliberate: the row falls back to "Lobby" after the LAN prefix.
    ae_np_lan_store_discovered(lan_row("10.0.0.6:7777", "", g_now));
    ae_np_lan_store_discovered(lan_row("10.0.0.7:7780", "Attic", g_now));

    EXPECT_EQ(table()->list_count(nullptr), 5);
    RirazaLauncherCNetplayLobby row{};
    ASSERT_EQ(table()->list_get(nullptr, 1, &row), 1);
    EXPECT_STREQ(row.id, "L2");
    EXPECT_EQ(row.latency_ms, 40);
    // Indexes run on from the online lobbies: with two of them, index 2 is the first discovered
    // LAN row. Its id is the endpoint behind "lan:".
    ASSERT_EQ(table()->list_get(nullptr, 2, &row), 1);
    EXPECT_STREQ(row.id, "lan:10.0.0.5:7777");
    EXPECT_STREQ(row.name, "LAN - Den");
    // A discovered row carries no game here, and the list shows "PSX" for it.
    EXPECT_STREQ(row.game, "PSX");
    EXPECT_EQ(row.latency_ms, 3);
    ASSERT_EQ(table()->list_get(nullptr, 3, &row), 1);
    EXPECT_STREQ(row.name, "LAN - Lobby");
    // Five rows end at index 4, so 5 is refused, and so is a null target even for a valid index.
    EXPECT_EQ(table()->list_get(nullptr, 5, &row), 0);
    EXPECT_EQ(table()->list_get(nullptr, 0, nullptr), 0);

    // The two sides of the age limit: 8000 ms is still shown, 8001 is not. The count becomes 2
    // online + 2 LAN = 4, and the second LAN row moves up to index 2.
    g_lnch_lan_discovered[0].last_seen_ms = g_now - 8001;
    g_lnch_lan_discovered[1].last_seen_ms = g_now - 8000;
    EXPECT_EQ(table()->list_count(nullptr), 4) << "the row seen 8001 ms ago is gone, the one of 8000 ms stays";
    ASSERT_EQ(table()->list_get(nullptr, 2, &row), 1);
    EXPECT_STREQ(row.id, "lan:10.0.0.6:7777") << "the rows keep their order";
}

TEST(LauncherTable, WithoutLanRowsTheSameMachineLobbyIsOneRow) {
    tessaly_test::TempWorkDir dir;
    AeLanLobbyState st = hosted_lobby("127.0.0.1:7790");
    st.password = "pw";
    ASSERT_TRUE(ae_np_write_lan_state(st));
    // No row was discovered here, so the one entry comes from the state file alone.
    EXPECT_EQ(table()->list_count(nullptr), 1);
    RirazaLauncherCNetplayLobby row{};
    // -1 stands for a latency nobody measured, and the row passes it on unchanged.
    g_lnch_lan_latency_ms = -1;
    ASSERT_EQ(table()->list_get(nullptr, 0, &row), 1);
    EXPECT_STREQ(row.id, "lan:127.0.0.1:7790");
    EXPECT_STREQ(row.name, "LAN - Den");
    EXPECT_STREQ(row.game, "Scene");
    EXPECT_EQ(row.players, 1);
    // hosted_lobby sets no seat count, and the row then reports two seats; the lock below comes
    // from the password being non-empty.
    EXPECT_EQ(row.max_players, 2);
    EXPECT_EQ(row.locked, 1);
    EXPECT_EQ(row.latency_ms, -1) << "another instance's lobby that no browse measured";
    // The same file now counts as this instance's own lobby, so the latency is 0 without any
    // measurement.
    g_lnch_hosting_lan = true;
    ASSERT_EQ(table()->list_get(nullptr, 0, &row), 1);
    EXPECT_EQ(row.latency_ms, 0) << "the own lobby";
    EXPECT_EQ(table()->list_get(nullptr, 1, &row), 0);
}

TEST(LauncherTable, LanMembersAreTheOccupiedSeatsInSeatOrder) {
    tessaly_test::TempWorkDir dir;
    AeLanLobbyState st = hosted_lobby("127.0.0.1:7790");
    // Seat 1 stays empty so that member index and seat number differ: index 1 must give seat 2,
    // and the count is 2 of 3 seats.
    st.seat_count = 3;
    st.seat_names[2] = "Cy";
    st.seat_ids[2] = "id-cy";
    ASSERT_TRUE(ae_np_write_lan_state(st));
    g_lnch_hosting_lan = true;
    // The seat compared with each member to find the local one; here it is also the host's seat 0.
    g_lnch_lan_my_slot = 0;

    EXPECT_EQ(table()->member_count(nullptr), 2);
    EXPECT_EQ(table()->lobby_max_slots(nullptr), 3);
    RirazaLauncherCNetplayMember m{};
    ASSERT_EQ(table()->member_get(nullptr, 0, &m), 1);
    EXPECT_EQ(m.seat, 0);
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 1);
    EXPECT_EQ(m.has_bios_offer, 1) << "the local seat's entry is refreshed first";
    ASSERT_EQ(table()->member_get(nullptr, 1, &m), 1);
    EXPECT_EQ(m.seat, 2);
    EXPECT_STREQ(m.name, "Cy");
    EXPECT_EQ(m.is_host, 0);
    // Nothing above marks Cy as ready or measures a latency: an occupied LAN seat counts as ready,
    // and the unknown latency is -1.
    EXPECT_EQ(m.ready, 1);
    EXPECT_EQ(m.latency_ms, -1);
    EXPECT_EQ(table()->member_get(nullptr, 2, &m), 0);
    EXPECT_EQ(table()->member_get(nullptr, 0, nullptr), 0);

    // The hosting flag is still set while the file is gone. The count falls back to 1, but
    // in_lobby needs a state that can be read and says 0.
    std::filesystem::remove(ae_np_lan_file());
    EXPECT_EQ(table()->member_count(nullptr), 1) << "a lobby whose state does not read";
    EXPECT_EQ(table()->in_lobby(nullptr), 0);
}

TEST(LauncherTable, OnlineMembersAndTheLaunchComeFromTheClient) {
    EXPECT_EQ(table()->member_count(nullptr), 0) << "outside a lobby: the client's count";
    g_lc.in_lobby = 1;
    EXPECT_EQ(table()->member_count(nullptr), 1) << "inside: at least the player";
    // The player is P2 and the host P1, so is_local and is_host must come from different id
    // comparisons.
    std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "P2");
    std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "P1");
    put_slot(0, 0, "P1", "Ann", 1);
    put_slot(1, 1, "P2", "Bo", 0);
    g_lc.slots[1].has_bios_offer = 1;
    g_lc.slots[1].prefer_openbios = 1;
    RirazaLauncherCNetplayMember m{};
    ASSERT_EQ(table()->member_get(nullptr, 0, &m), 1);
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 0);
    ASSERT_EQ(table()->member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Bo");
    EXPECT_EQ(m.is_local, 1);
    EXPECT_EQ(m.latency_ms, -1) << "the own seat";
    EXPECT_EQ(m.has_bios_offer, 1);
    EXPECT_EQ(m.prefers_openbios, 1);
    put_slot(1, 1, "", "Bo", 0);
    // With no host id to compare, the seat number decides, although slot 0 still carries the id
    // P1.
    g_lc.host_player_id[0] = '\0';
    ASSERT_EQ(table()->member_get(nullptr, 0, &m), 1);
    EXPECT_EQ(m.is_host, 1) << "without ids seat 0 is the host's";

    RirazaLauncherCNetplayLaunch l{};
    EXPECT_EQ(table()->fill_launch(nullptr, &l), 0) << "no join information yet";
    // A reference, so later assignments to j change the client's own join record for the second
    // launch too.
    PsxLobbyJoinInfo& j = g_lc.join;
    j.set = 1;
    j.local_slot = 1;
    j.player_count = 2;
    j.session_id = 42;
    std::snprintf(j.bind, sizeof j.bind, "0.0.0.0:7778");
    std::snprintf(j.peer, sizeof j.peer, "198.51.100.2:7777");
    // The values go in by position, so adding or moving a field in PsxLobbyMatchCaps shifts them.
    // The 40 is the input prediction, above the limit of 16, to show that the launch cuts it.
    g_lc.caps = PsxLobbyMatchCaps{1, 4, 3, 0, 0, 0, 0, 1, 40, 0, 1, 1, 0, "en", "scph1001"};
    ASSERT_EQ(table()->fill_launch(nullptr, &l), 1);
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.local_slot, 1);
    EXPECT_EQ(l.input_player, -1);
    EXPECT_STREQ(l.bind, "0.0.0.0:7778");
    EXPECT_STREQ(l.peer, "198.51.100.2:7777");
    EXPECT_EQ(l.session_id, 42u);
    // The launch keeps the lobby's 1, while input_delay_get would raise the same value to 2.
    EXPECT_EQ(l.input_delay, 1) << "as the lobby sent it";
    EXPECT_EQ(l.input_prediction, 16);
    EXPECT_EQ(l.slot_capacity, 2);
    EXPECT_EQ(l.slot_count, 2);
    // One bit for each occupied seat: seats 0 and 1 give 1 | 2 = 3.
    EXPECT_EQ(l.player_mask, 3u);
    EXPECT_EQ(l.force_turn, 1);
    EXPECT_EQ(l.rollback, 1);
    EXPECT_EQ(l.force_input_relay, 0);
    // Filling the launch also stores the lobby's BIOS token for the session, a side effect outside
    // the record.
    EXPECT_EQ(g_lnch_session_bios, "scph1001");

    // Without slots the mask can't be built from the members, so it comes from the local seat: 1
    // << 0 = 1.
    g_lc.slot_count = 0;
    j.local_slot = 0;
    // Equal host and guest endpoints switch the input relay on. In the first launch neither was
    // set, and the relay stayed off.
    std::snprintf(j.host_endpoint, sizeof j.host_endpoint, "203.0.113.9:7777");
    std::snprintf(j.guest_endpoint, sizeof j.guest_endpoint, "203.0.113.9:7777");
    tessaly_test::CapturedOutput out;
    out.capture();
    ASSERT_EQ(table()->fill_launch(nullptr, &l), 1);
    out.collect();
    EXPECT_EQ(l.player_mask, 1u) << "only the local seat";
    EXPECT_EQ(l.force_input_relay, 1) << "both endpoints are one address";
    EXPECT_TRUE(out.said("tessaly: launch force_input_relay inferred (host_endpoint==guest_endpoint=203.0.113.9:7777)"));
}

TEST(LauncherBios, ALanLobbyTakesTheRetailBiosOnlyWhenEverySeatCanRunIt) {
    AeLanLobbyState st;
    st.seat_names[0] = "Ann";
    st.seat_names[1] = "Bo";
    // The second number is the preference for the built-in BIOS and the last tells whether the
    // seat has the dump; none is all zeros, a seat without an offer.
    const AeLanSeatBios retail_first{1, 0, 1, 1}, open_first{1, 1, 1, 1}, open_only{1, 1, 1, 0}, none{};
    struct Case {
        AeLanSeatBios host, guest;
        const char* settled;
    } cases[] = {
        {retail_first, open_first, "scph1001"},  // the host's preference wins when everybody can
        {open_first, retail_first, "openbios"},  // a vote for the built-in one, and the host does not prefer retail
        {retail_first, retail_first, "scph1001"},
        {retail_first, none, "openbios"},        // a seat without an offer
        {retail_first, open_only, "openbios"},   // a seat without the dump
    };
    for (const Case& c : cases) {
        // The remaining seats are zero, the same as none, yet "scph1001" can still be settled:
        // only seats with a name in st have a say.
        AeLanSeatBios bios[kAeLanSeatsMax] = {c.host, c.guest};
        EXPECT_STREQ(ae_np_lan_settle_session_bios(st, bios), c.settled);
    }
    // "retail" is not kept as a token; it leaves the session's token empty.
    ae_np_set_session_bios_token("retail");
    EXPECT_EQ(g_lnch_session_bios, "");
}

TEST(LauncherOptions, SettersClampAndTheLobbysCapsRuleInsideIt) {
    // Setter and getter are taken from the table as plain function pointers, so one loop covers
    // all the options. The cases run outside a lobby, where the getter returns the player's own
    // value: delay is held to 2..20, prediction to 2..16 and the relay to 0 or 1.
    struct Case {
        void (*set)(void*, int);
        int (*get)(void*);
        int value, stored;
    } cases[] = {
        {table()->input_delay_set, table()->input_delay_get, 1, 2},
        {table()->input_delay_set, table()->input_delay_get, 25, 20},
        {table()->input_prediction_set, table()->input_prediction_get, 17, 16},
        {table()->input_prediction_set, table()->input_prediction_get, 0, 2},
        {table()->force_input_relay_set, table()->force_input_relay_get, 5, 1},
        {table()->rollback_set, table()->rollback_get, 0, 0},
    };
    for (const Case& c : cases) {
        c.set(nullptr, c.value);
        EXPECT_EQ(c.get(nullptr), c.stored) << "set " << c.value;
    }
    // The player's own delay differs from the lobby's, so the getter shows which one rules before
    // and after leaving.
    table()->input_delay_set(nullptr, 6);
    g_lc.in_lobby = 1;
    g_lc.caps = PsxLobbyMatchCaps{1, 4, 3, 0, 0, 0, 0, 1, 4, 0, 0, 1, 1, "en", ""};
    EXPECT_EQ(table()->input_delay_get(nullptr), 2) << "the lobby's delay of 1, clamped";
    EXPECT_EQ(table()->rollback_get(nullptr), 1);
    table()->leave(nullptr);
    EXPECT_EQ(table()->input_delay_get(nullptr), 6) << "the player's own value after leaving";

    // Forced digital pads win twice: the setter stores 0, and the getter ignores a lobby that asks
    // for analog.
    g_force_digital_pads = 1;
    table()->multitap_analog_set(nullptr, 1);
    EXPECT_EQ(g_lnch_multitap_analog, 0);
    g_lc.caps.valid = 1;
    g_lc.caps.multitap_analog = 1;
    EXPECT_EQ(table()->multitap_analog_get(nullptr), 0) << "forced digital pads, whatever the lobby says";

    g_lnch_hosting_lan = true;
    table()->force_turn_set(nullptr, 1);
    EXPECT_EQ(g_lnch_force_turn, 0) << "a LAN lobby has no TURN relay";
}

TEST(LauncherOptions, AHostsChangeSendsOneSetMatchCapsOverTheLobbysCaps) {
    ConnectedClient client;
    g_lc.in_lobby = 1;
    g_lc.is_host = 1;
    // Aspect, language and turbo loads are given distinct values here, so their return in the
    // request proves that it starts from the lobby's caps and changes only the rollback.
    g_lc.caps = PsxLobbyMatchCaps{1, 16, 9, 1, 0, 0, 0, 2, 4, 0, 0, 1, 1, "fr", ""};
    table()->rollback_set(nullptr, 0);
    const std::vector<std::string> sent = client.texts();
    ASSERT_EQ(sent.size(), 1u);
    const nlohmann::json m = nlohmann::json::parse(sent[0]);
    EXPECT_EQ(m["op"], "set_match_caps");
    const nlohmann::json& caps = m["match_caps"];
    EXPECT_EQ(caps["aspect_num"], 16);
    EXPECT_EQ(caps["aspect_den"], 9);
    EXPECT_EQ(caps["language"], "fr");
    EXPECT_EQ(caps["turbo_loads"], true);
    EXPECT_EQ(caps["rollback"], false);

    // The earlier frame was already taken out by texts(), so anything found now would be the
    // guest's.
    g_lc.is_host = 0;
    table()->rollback_set(nullptr, 1);
    EXPECT_TRUE(client.texts().empty()) << "a guest sends nothing";
}

// PSX_NET_LOBBY_URL is the run's lobby over the player's choice and is never saved as it; a change the player
// makes meanwhile is saved for the next run.
TEST(LauncherIdentity, TheEnvironmentsLobbyAddressIsTheRunsAndNeverSaved) {
    tessaly_test::TempWorkDir dir;
    g_lnch_settings_path = dir / "settings.toml";
    tessaly_test::write_text(g_lnch_settings_path, "[netplay]\nlobby_url = \"ws://mine.test:8765\"\n");
    g_lnch_lobby_url = "ws://mine.test:8765";  // as the start-up read it
    setenv("PSX_NET_LOBBY_URL", "ws://127.0.0.1:40001", 1);
    EXPECT_STREQ(table()->default_url(nullptr), "ws://127.0.0.1:40001");
    // Handing back the address in use is no change, so the environment's address does not reach
    // the file.
    table()->set_lobby_url(nullptr, table()->default_url(nullptr));
    EXPECT_EQ(TessalyV4::load_user_settings(g_lnch_settings_path).lobby_url, "ws://mine.test:8765");
    // A different address is a real choice: it is saved although the variable still rules this
    // run.
    table()->set_lobby_url(nullptr, "ws://other.test:8765");
    EXPECT_EQ(TessalyV4::load_user_settings(g_lnch_settings_path).lobby_url, "ws://other.test:8765");
    EXPECT_STREQ(table()->default_url(nullptr), "ws://127.0.0.1:40001") << "the run's stays";
    // The variable is looked up at each call, so removing it brings out the saved choice at once.
    // It also must not leak into later tests of this process.
    unsetenv("PSX_NET_LOBBY_URL");
    EXPECT_STREQ(table()->default_url(nullptr), "ws://other.test:8765");
}

TEST(LauncherIdentity, TheNameIsRememberedUnderNetplayAndADamagedFileIsKept) {
    tessaly_test::TempWorkDir dir;
    g_lnch_settings_path = dir / "settings.toml";
    table()->set_player_name(nullptr, "");
    EXPECT_STREQ(table()->player_name(nullptr), "Player");
    EXPECT_FALSE(fs::exists(g_lnch_settings_path)) << "an empty name writes nothing";

    table()->set_player_name(nullptr, "Ann");
    EXPECT_STREQ(table()->player_name(nullptr), "Ann");
    TessalyV4::UserSettings s = TessalyV4::load_user_settings(g_lnch_settings_path);
    EXPECT_TRUE(s.has_player_name);
    EXPECT_EQ(s.player_name, "Ann");
    EXPECT_NE(tessaly_test::read_text(g_lnch_settings_path).find("[netplay]"), std::string::npos);

    // The lobby address is written only when the player changes it: passing on the one in use writes nothing,
    // another is saved, and clearing the field saves the built-in one again.
    table()->set_lobby_url(nullptr, table()->default_url(nullptr));
    table()->set_lobby_url(nullptr, nullptr);
    EXPECT_FALSE(TessalyV4::load_user_settings(g_lnch_settings_path).has_lobby_url) << "nothing changed";
    table()->set_lobby_url(nullptr, "ws://lobby.test:9000/");
    EXPECT_STREQ(table()->default_url(nullptr), "ws://lobby.test:9000/");
    EXPECT_EQ(TessalyV4::load_user_settings(g_lnch_settings_path).lobby_url, "ws://lobby.test:9000/");
    table()->set_lobby_url(nullptr, nullptr);
    EXPECT_STREQ(table()->default_url(nullptr), kPsxLobbyDefaultUrl);
    s = TessalyV4::load_user_settings(g_lnch_settings_path);
    // Clearing the field writes the built-in address out; the key is not removed from the file.
    EXPECT_EQ(s.lobby_url, kPsxLobbyDefaultUrl);
    EXPECT_EQ(s.player_name, "Ann") << "the name stays";

    // The table header lacks its closing bracket, so the text is not valid TOML.
    const std::string damaged = "[netplay\nplayer_name = \"Ann\"\n";
    tessaly_test::write_text(g_lnch_settings_path, damaged);
    // The new name holds in memory, while the file stays byte for byte as it was, so nothing the
    // player could still repair is lost.
    table()->set_player_name(nullptr, "Bo");
    EXPECT_EQ(tessaly_test::read_text(g_lnch_settings_path), damaged);
    EXPECT_STREQ(table()->player_name(nullptr), "Bo");
}

}  // namespace
