// The netplay front's configuration record, the start and end of a match, and the pads: against a real peer
// session of the test's own on loopback (match_fixture.h). Every test runs in a process of its own, so the
// environment a test sets and the switches the front caches stay its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/test_util.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "frontend/savestate.h"
#include "match_fixture.h"
#include "netplay/netplay_front.h"
#include "net/psx_lobby_internal.h"
#include "netplay/psx_netplay_internal.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

using match_test::MatchFixture;
namespace fs = std::filesystem;

// Any of these left set in the shell would show up in from_environment and make a test of the
// defaults fail, so tests that read the environment call this first. Unsetting a name that is not
// set does nothing. The starvation and catch-up variables are not in the list.
void clear_netplay_environment() {
    for (const char* name : {"PSX_NETPLAY", "PSX_NET_SLOT", "PSX_NET_SLOTS", "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",
                             "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND", "PSX_NET_PEER",
                             "PSX_NET_TRANSPORT", "PSX_NET_FORCE_TURN", "PSX_NET_MODE", "PSX_NET_STUN_HOST",
                             "PSX_NET_TURN_HOST", "PSX_NET_TURN_USER", "PSX_NET_TURN_PASS", "PSX_NET_ALLOW_STUN_ONLY"})
        unsetenv(name);
}

// The defaults go in first and the environment is laid over them, so a field whose variable is
// unset keeps its default. The other order would wipe out the overrides.
PsxNetplayConfig from_environment() {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- Configuration ----

TEST(NetplayConfig, WithoutTheEnvironmentTheRecordHoldsItsDefaults) {
    clear_netplay_environment();
    const PsxNetplayConfig c = from_environment();
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.local_slot, 0);
    EXPECT_EQ(c.slot_count, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.input_prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_EQ(c.transport, 0);
    EXPECT_EQ(c.rollback, 0);
}

TEST(NetplayConfig, TheEnvironmentOverridesSingleFieldsByItsExactRules) {
    struct Case {
        const char* name;
        const char* value;
        // A predicate instead of an expected value, because the rows check fields of different
        // types. The rows fix the matching rules: "ICE" selects transport 1 while "Ice" leaves 0,
        // and "0" and "" both leave netplay off while "yes" turns it on. The session id 4000000000
        // is above the largest signed 32-bit number, so it only comes through if it is read as
        // unsigned.
        std::function<bool(const PsxNetplayConfig&)> holds;
    } cases[] = {
        {"PSX_NET_BIND", nullptr, [](const PsxNetplayConfig& c) { return std::string(c.bind) == std::string(63, 'b'); }},
        {"PSX_NET_TRANSPORT", "Ice", [](const PsxNetplayConfig& c) { return c.transport == 0; }},
        {"PSX_NET_TRANSPORT", "ICE", [](const PsxNetplayConfig& c) { return c.transport == 1; }},
        {"PSX_NET_TRANSPORT", "lan", [](const PsxNetplayConfig& c) { return c.transport == 2; }},
        {"PSX_NET_MODE", "Rollback", [](const PsxNetplayConfig& c) { return c.rollback == 0; }},
        {"PSX_NET_MODE", "rb", [](const PsxNetplayConfig& c) { return c.rollback == 1; }},
        {"PSX_NETPLAY", "0", [](const PsxNetplayConfig& c) { return c.enabled == 0; }},
        {"PSX_NETPLAY", "", [](const PsxNetplayConfig& c) { return c.enabled == 0; }},
        {"PSX_NETPLAY", "yes", [](const PsxNetplayConfig& c) { return c.enabled == 1; }},
        {"PSX_NET_SLOT", "abc", [](const PsxNetplayConfig& c) { return c.local_slot == 0; }},
        {"PSX_NET_SESSION_ID", "4000000000", [](const PsxNetplayConfig& c) { return c.session_id == 4000000000u; }},
    };
    // Stands in for the row whose value is null. The field must end up with the first 63 of these
    // 100 characters, so an overlong endpoint is cut short and not refused.
    const std::string long_bind(100, 'b');
    for (const Case& k : cases) {
        // Cleared for each row, so a result comes from that row's variable alone and not from one
        // an earlier row set.
        clear_netplay_environment();
        setenv(k.name, k.value ? k.value : long_bind.c_str(), 1);
        EXPECT_TRUE(k.holds(from_environment())) << k.name << "=" << (k.value ? k.value : "(100 characters)");
    }
}

// Both ends of the range are accepted (0 and 64) and 65 is refused. The whole text has to be
// digits: a trailing letter, a sign, a leading space or an empty text fails, while leading zeros
// pass, so "007" gives 7.
TEST_ALONE(NetplayConfig, StarvationSwitchesTakeOnlyWholeNumbersInTheirRange) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0}, {"64", true, 64}, {"65", false, 0}, {"7x", false, 0},
                 {"-1", false, 0}, {"", false, 0}, {" 3", false, 0}, {"007", true, 7}};
    for (const Case& k : cases) {
        // A start value outside 0 to 64, so a parse that reports success without storing its
        // number is caught. After a refusal the value is not looked at.
        int n = -5;
        EXPECT_EQ(np_parse_small_decimal(k.text, 0, 64, &n), k.ok) << '"' << k.text << '"';
        if (k.ok) {
            EXPECT_EQ(n, k.value) << k.text;
        }
    }
    // Set before this test's first call of np_tunables, because the front caches its switches and
    // a later change might not be seen.
    setenv("PSX_NET_STARVATION_ENTER_FRAMES", "7x", 1);
    setenv("PSX_NET_STARVATION_EXIT_FRAMES", "0", 1);
    setenv("PSX_NET_CATCHUP_CAP", "0", 1);
    EXPECT_EQ(np_tunables().starvation_enter, 4) << "the default for a value that is no number";
    EXPECT_EQ(np_tunables().starvation_exit, 0);
    EXPECT_EQ(np_tunables().catchup_cap, 0) << "the cap starts at 1";
}

// ---- Start and shutdown ----

TEST(NetplayStart, TheDelayIsClampedAndRollbackHasAFloor) {
    // The first two rows show the clamp to 0 and 20 without rollback. With rollback a delay of 3
    // is raised to 5 and 7 stays, but 0 also stays 0: the floor does not touch a delay of zero.
    struct Case {
        int delay, rollback, expected;
        bool floor_line;
    } cases[] = {{25, 0, 20, false}, {-3, 0, 0, false}, {3, 1, 5, true}, {0, 1, 0, false}, {7, 1, 7, false}};
    for (const Case& k : cases) {
        MatchFixture m;
        PsxNetplayConfig c = m.config(0, k.delay);
        c.rollback = k.rollback;
        tessaly_test::CapturedOutput out;
        out.capture();
        ASSERT_EQ(psx_netplay_start(&c), 0);
        out.collect();
        EXPECT_EQ(g_np.input_delay, k.expected) << k.delay;
        // The front keeps its own copy of the delay beside the session's, and the two have to
        // agree from the start.
        EXPECT_EQ(rnet_session_committed_delay(g_np.session), k.expected) << k.delay;
        // The space after the last hex escape of the arrow matters: a hex digit directly behind it
        // would be read as part of the escape.
        EXPECT_EQ(has(out.err, "tessaly: rb session delay floor 3 \xE2\x86\x92 5 (rollback min)\n"), k.floor_line) << k.delay;
        EXPECT_EQ(psx_netplay_rollback_mode(), k.rollback);
    }
}

TEST(NetplayStart, AnOccupiedMaskKeepsTheLocalSeatAndLeavesOutTheRest) {
    // Bit n of the mask stands for seat n, and the local seat here is 0. Mask 2 names only the
    // peer, yet seat 0 is added, so both are occupied and nothing is printed. Mask 4 names neither
    // of the two, so only the local bit remains, printed as 0x1. Mask 0 leaves nobody out.
    struct Case {
        uint32_t mask;
        bool peer_occupied;
        bool line;
    } cases[] = {{2, true, false}, {4, false, true}, {0, true, false}};
    for (const Case& k : cases) {
        MatchFixture m;
        PsxNetplayConfig c = m.config(0);
        c.occupied_mask = k.mask;
        tessaly_test::CapturedOutput out;
        out.capture();
        ASSERT_EQ(psx_netplay_start(&c), 0);
        out.collect();
        EXPECT_EQ(has(out.out, "psx_netplay: occupied_mask=0x1 (sparse seats get local neutral inputs)\n"), k.line) << k.mask;
        // An unoccupied seat reads as the neutral input without anything having arrived.
        RNetInputRecord r{};
        EXPECT_EQ(rnet_session_peek_remote_input(g_np.session, 1, 0, &r) == 1, !k.peer_occupied) << k.mask;
    }
}

// The lobby client connected (to a stream nobody answers on) and in a lobby: where an ICE match meets.
struct InALobby {
    // Stays -1 when the socket pair could not be made, and the destructor then has nothing to
    // close.
    int peer = -1;
    // Sets the client's flags directly instead of going through a handshake. One end of the pair
    // becomes the client's socket; the other is kept open here, because closing it would look to
    // the client like the server hanging up. Both ends are non-blocking, so a read with no data
    // returns at once.
    InALobby() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return;
        g_lc.socket = sv[0];
        g_lc.open = g_lc.upgraded = g_lc.in_lobby = 1;
        peer = sv[1];
    }
    // The match ends before the lobby connection its signals travel through, and the far end of
    // the stream closes last.
    ~InALobby() {
        psx_netplay_shutdown();
        psx_lobby_disconnect();
        if (peer >= 0) ::close(peer);
    }
};

// ICE's descriptions travel through a lobby's signals: without a lobby an ICE start is refused, saying why;
// in a lobby, without TURN unless the override allows it.
TEST(NetplayStart, AnIceMatchNeedsALobbyAndTurnOrItsOverride) {
    clear_netplay_environment();
    setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
    MatchFixture m;
    PsxNetplayConfig c = m.config(0);
    c.transport = 1;
    tessaly_test::CapturedOutput out;
    out.capture();
    EXPECT_EQ(psx_netplay_start(&c), -4);
    out.collect();
    EXPECT_TRUE(has(out.out, "psx_netplay: ICE refused \xE2\x80\x94 the machines exchange their ICE descriptions through a "
                             "lobby, and this machine is in none"))
        << out.out;
    EXPECT_EQ(g_np.session, nullptr);

    // From here the same configuration gets past the lobby check, so the next refusal, with the
    // same code -4, comes from the missing TURN server. The printed line tells the two apart.
    InALobby lobby;
    out.capture();
    EXPECT_EQ(psx_netplay_start(&c), -4);
    out.collect();
    // The STUN host was set without a port and is shown with 19302. The expected text stops at
    // "bind=", so the chosen address is left open.
    EXPECT_TRUE(has(out.out, "psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302 bind=")) << out.out;
    EXPECT_EQ(psx_netplay_active(), 0) << "no session remains";
    EXPECT_FALSE(host_armed(kHostArmedNetplay)) << "the machine's quiet interrupt check asks no more";
    EXPECT_EQ(g_np.session, nullptr);

    // Relay-only without TURN refuses too, unless PSX_NET_FORCE_TURN=0 turns it off.
    setenv("PSX_NET_ALLOW_STUN_ONLY", "1", 1);
    // The STUN-only override is already set here, and it does not lift a relay-only demand.
    c.force_turn = 1;
    out.capture();
    EXPECT_EQ(psx_netplay_start(&c), -4);
    out.collect();
    EXPECT_TRUE(has(out.out, "psx_netplay: FORCE_TURN requires Coturn credentials")) << out.out;
    // The record still says force_turn = 1 and is not passed through psx_netplay_apply_env again,
    // so this succeeds only because the start itself consults the variable.
    setenv("PSX_NET_FORCE_TURN", "0", 1);
    out.capture();
    EXPECT_EQ(psx_netplay_start(&c), 0);
    out.collect();
    EXPECT_FALSE(has(out.out, "FORCE_TURN")) << out.out;
    EXPECT_STREQ(psx_netplay_transport_name(), "ice");
    EXPECT_STREQ(g_np.peer, "(ice)");
}

// In a lobby with the TURN server on loopback the agent binds loopback, whether the bind names it or the
// any-address (the choice itself is the address layer's, tested there); the credential is never printed.
TEST(NetplayStart, AnIceAgentBindsLoopbackForATurnServerThereAndNeverPrintsTheCredential) {
    clear_netplay_environment();
    setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
    setenv("PSX_NET_TURN_HOST", "127.0.0.1", 1);
    setenv("PSX_NET_TURN_USER", "player-one", 1);
    setenv("PSX_NET_TURN_PASS", "s3cret-credential", 1);
    InALobby lobby;
    MatchFixture m;
    for (const char* bind : {"127.0.0.1:7790", "0.0.0.0:7790"}) {
        SCOPED_TRACE(bind);
        PsxNetplayConfig c = m.config(0);
        c.transport = 1;
        psx_netplay_copy_endpoint(c.bind, bind);
        tessaly_test::CapturedOutput out;
        out.capture();
        const int started = psx_netplay_start(&c);
        // Shut down while the output is still captured, so the search for the credential also
        // covers what the shutdown prints. It also runs before the assertion on the start, which
        // would leave the test early.
        psx_netplay_shutdown();
        out.collect();
        ASSERT_EQ(started, 0) << out.out;
        EXPECT_TRUE(has(out.out, "psx_netplay: ICE stun=127.0.0.1:19302 turn=127.0.0.1:3478 user=player-one bind=127.0.0.1\n"))
            << out.out;
        EXPECT_FALSE(out.said("s3cret-credential"));
    }
}

TEST(NetplayStart, ASecondStartEndsTheFirstMatch) {
    MatchFixture m;
    const PsxNetplayConfig c = m.config(0);
    ASSERT_EQ(psx_netplay_start(&c), 0);
    // The machine's quiet interrupt check asks whether a match is live only while this bit says so.
    EXPECT_TRUE(host_armed(kHostArmedNetplay));
    // The same port again: only free when the first match let it go.
    tessaly_test::CapturedOutput out;
    out.capture();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    out.collect();
    // No tick was run, hence sim=0.
    EXPECT_TRUE(out.said("psx_netplay: match ended sim=0 ")) << out.out;
    EXPECT_NE(g_np.session, nullptr);
    // Ending the first match clears the bit, so the second start has to set it after that and not
    // before.
    EXPECT_TRUE(host_armed(kHostArmedNetplay));
    psx_netplay_shutdown();
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_FALSE(host_armed(kHostArmedNetplay));
    psx_netplay_shutdown();  // a second shutdown finds nothing to do
}

TEST(NetplayStart, AGuestsSandboxIsUndoneByTheShutdown) {
    tessaly_test::TempDir dir;
    const fs::path root = dir.path() / "states";
    memcard_init(dir.path().string().c_str());
    // The card paths of before the match, compared with those after the shutdown at the end.
    char before[2][kMemcardPathChars] = {};
    for (int card = 0; card < 2; ++card) memcard_debug_info(card, before[card], nullptr, nullptr, nullptr);
    // The checksum and entry are arbitrary but distinct from zero, so the check after the shutdown
    // can tell restored values from cleared ones.
    savestate_configure(root, 0x1234, 0x80010000, "openbios", 0);
    ASSERT_EQ(std::string(savestate_dir()), (root / "openbios").string());

    MatchFixture m;
    // Seat 1 makes this machine the guest.
    const PsxNetplayConfig c = m.config(1);
    tessaly_test::CapturedOutput out;
    out.capture();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    psx_netplay_bind_guest_saves();
    out.collect();
    const fs::path sandbox = root / "netplay";
    EXPECT_TRUE(has(out.out, "tessaly: netplay guest sandbox -> " + sandbox.string() + "\n")) << out.out;
    EXPECT_EQ(std::string(savestate_dir()), sandbox.string());
    char during[kMemcardPathChars] = {};
    memcard_debug_info(0, during, nullptr, nullptr, nullptr);
    // Cards count from 0 in the calls and from 1 in the file names, so card 0 is card1.mcd.
    EXPECT_EQ(std::string(during), (sandbox / "card1.mcd").string());

    psx_netplay_shutdown();
    // The root and the directory in use are checked separately: the sandbox lies beside "openbios"
    // under the same root, so a correct root alone would not show that the old slots are back.
    EXPECT_EQ(std::string(savestate_root_dir()), root.string());
    EXPECT_EQ(std::string(savestate_dir()), (root / "openbios").string()) << "the slots of before the match";
    u32 checksum = 0, entry = 0;
    savestate_get_integrity(&checksum, &entry);
    EXPECT_EQ(checksum, 0x1234u);
    EXPECT_EQ(entry, 0x80010000u);
    for (int card = 0; card < 2; ++card) {
        char after[kMemcardPathChars] = {};
        memcard_debug_info(card, after, nullptr, nullptr, nullptr);
        EXPECT_STREQ(after, before[card]) << card;
    }
}

// ---- Pads ----

TEST(NetplayPads, ASampleIsNormalisedOnTheWayIn) {
    // With the analog flag set, an axis from 105 to 151, within 23 of the centre, becomes 128,
    // while 104 and 152 stay as they are. With the flag clear all four axes become 128, however
    // far they were pushed. The last field comes out as 1 in each row, and the buttons are
    // untouched.
    struct Case {
        PsxNetPad in, out;
    } cases[] = {
        {{0xFFF7, 110, 200, 151, 152, 1, 0}, {0xFFF7, 128, 200, 128, 152, 1, 1}},
        {{0xFFFF, 10, 200, 30, 250, 0, 0}, {0xFFFF, 128, 128, 128, 128, 0, 1}},
        {{0x0000, 104, 105, 0, 255, 1, 1}, {0x0000, 104, 128, 0, 255, 1, 1}},
    };
    for (const Case& k : cases) {
        PsxNetPad p = k.in;
        psx_netplay_normalize_pad(&p);
        // Comparing raw bytes works because the pad has no padding: two bytes of buttons and six
        // single bytes make the eight of a record's payload.
        EXPECT_EQ(std::memcmp(&p, &k.out, sizeof p), 0) << int(k.in.lx) << " " << int(k.in.analog);
    }
    // A null pad must be accepted; returning without a crash is the whole check.
    psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayPads, TheFirstSampleOfARunningTickIsTheOneSent) {
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(0)));
    const PsxNetPad early{0xFFFE, 128, 128, 128, 128, 0, 1};
    psx_netplay_stage_local(&early);
    EXPECT_EQ(psx_netplay_needs_local_sample(), 1) << "a session still shaking hands always wants the newest";

    // Finished up to tick 2: nothing has been sampled for tick 3 yet.
    ASSERT_TRUE(m.run_ticks(3));
    const uint32_t tick = psx_netplay_sim_tick();
    ASSERT_EQ(psx_netplay_needs_local_sample(), 1);
    // The two samples hold different buttons (bit 4 and bit 5 low), so the values read later show
    // which one was used.
    const PsxNetPad first{0xFFEF, 128, 128, 128, 128, 0, 1}, second{0xFFDF, 128, 128, 128, 128, 0, 1};
    psx_netplay_stage_local(&first);
    EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
    psx_netplay_stage_local(&second);
    uint16_t live = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&live), 1);
    EXPECT_EQ(live, 0xFFDF) << "the newest sample is the live one";

    // The peer admits the tick the sample plays at, D later, and sees the first sample in seat 0.
    const uint32_t played = tick + rnet_session_committed_delay(g_np.session);
    // Waits until the peer is past the tick and not merely at it, so the row for that tick has
    // been recorded.
    ASSERT_TRUE(m.run_until([&] { return rnet_session_sim_tick(m.peer) > played; }));
    ASSERT_GT(m.peer_rows.size(), size_t(played));
    // Rows are looked up by position, so this makes sure the position matches the tick before the
    // buttons are judged.
    EXPECT_EQ(m.peer_rows[played][0].tick, played);
    EXPECT_EQ(np_pad_from_record(&m.peer_rows[played][0]).buttons, 0xFFEF) << "the first sample of the tick";
}

TEST(NetplayPads, ARecordAskedForBeforeAnySampleIsTheNeutralAnalogPad) {
    // Resets the front without a session, which works because no match is live in this test. Over
    // a live one it would drop the session pointer without ending the session.
    g_np = PsxNetplayState{};
    RNetInputRecord r{};
    host_sample_local(9, &r, &g_np);
    EXPECT_EQ(r.tick, 9u);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.payload_len, 8);
    PsxNetPad p;
    std::memcpy(&p, r.payload, sizeof p);
    const PsxNetPad neutral{0xFFFF, 128, 128, 128, 128, 1, 1};
    EXPECT_EQ(std::memcmp(&p, &neutral, sizeof p), 0);
}

TEST(NetplayPads, APublishedRowWritesSeatsZeroAndOneOnly) {
    g_np = PsxNetplayState{};
    // Two players although three rows are published below: the third row's 0x1234 must not reach
    // either port.
    g_np.players = 2;
    RNetInputRecord row[3] = {};
    for (auto& r : row) r.valid = 1;
    match_test::write_pad(&row[0], 0xFFBF);
    row[0].payload[2] = 0x20;  // lx, ignored by a digital pad
    // Every button held (active low), so reading 0xFFFF afterwards proves that the neutral pad
    // replaced this row.
    match_test::write_pad(&row[1], 0x0000, 1);
    row[1].payload_len = 6;  // too short for a pad: the neutral one
    match_test::write_pad(&row[2], 0x1234);
    // Both ports are unplugged first, so finding them connected afterwards is the work of
    // host_publish.
    sio_set_pad_connected(0, 0);
    sio_set_pad_connected(1, 0);
    host_publish(5, row, 3, &g_np);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    for (int port = 0; port < 2; ++port) {
        EXPECT_EQ(sio_get_pad_connected(port), 1) << port;
        uint8_t sticks[4];
        sio_get_pad_sticks(port, sticks);
        for (uint8_t s : sticks) EXPECT_EQ(s, 0x80) << port;
    }
}

}  // namespace
