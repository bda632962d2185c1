// The netplay diagnostics: the file's rules, the pad continuity after a rollback snapshot load and the trace
// switches. Every test runs in a process of its own, so the switches the front caches stay its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "devices/pad.h"
#include "match_fixture.h"
#include "netplay/netplay.h"
#include "netplay/netplay_front.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"

namespace {

using match_test::MatchFixture;
namespace fs = std::filesystem;
using nlohmann::json;

// The search resumes one character after each hit, so overlapping matches count too.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Parsing runs with exceptions off: a malformed line becomes a discarded value that the caller can
// test for, and a file that cannot be opened gives an empty vector.
std::vector<json> lines(const fs::path& p) {
    std::vector<json> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(json::parse(l, nullptr, false));
    return out;
}

TEST(NetplayDiag, TheRulesOfTheFile) {
    // The interval is 1000 divided by the rate, held between 1 and 30 Hz: "100" gives 33 ms just
    // as "30" does, and "0" gives 1000 ms like "1". Unset, empty or non-numeric text falls back to
    // 500 ms.
    const struct {
        const char* hz;
        uint32_t ms;
    } rates[] = {{"100", 33}, {"0", 1000}, {nullptr, 500}, {"", 500}, {"30", 33}, {"1", 1000}, {"4", 250}, {"x", 500}};
    for (const auto& r : rates) EXPECT_EQ(np_diag_interval_ms(r.hz), r.ms) << (r.hz ? r.hz : "unset");

    std::string s;
    // With room to spare, quote and backslash each gain a backslash while the newline is dropped.
    np_diag_escape("ab\"c\nd\\e", 100, &s);
    EXPECT_EQ(s, "ab\\\"cd\\\\e");
    s.clear();
    // After "abc" one character of the limit is left, but the escaped quote needs two. Output ends
    // there: the d behind it is left out as well, although it is a single character.
    np_diag_escape("abc\"d", 4, &s);
    EXPECT_EQ(s, "abc") << "never half an escape";

    g_np.started = 1;
    g_np.is_ice = 1;
    const struct {
        const char* path;
        const char* nat;
    } nats[] = {{"prflx", "stun"}, {"srflx", "stun"}, {"relay", "turn"}, {"host", "host"}, {"", "pending"},
                {"pending", "pending"}, {"failed", "failed"}, {"odd", "unknown"}};
    for (const auto& n : nats) EXPECT_STREQ(np_diag_ice_nat(n.path), n.nat) << n.path;
    g_np.is_ice = 0;
    EXPECT_STREQ(np_diag_ice_nat("relay"), "lan") << "a match over direct UDP";
    g_np.started = 0;

    // Both bounds start at recognisable values, so the refused texts (a reversed range, a single
    // number) can be seen to leave them untouched.
    uint32_t low = 150, high = 250;
    EXPECT_FALSE(np_cd_bisect_parse_range("300-200", &low, &high));
    EXPECT_FALSE(np_cd_bisect_parse_range("1", &low, &high));
    EXPECT_EQ(low, 150u);
    EXPECT_EQ(high, 250u);
    EXPECT_TRUE(np_cd_bisect_parse_range("200-300", &low, &high));
    EXPECT_EQ(low, 200u);
    EXPECT_EQ(high, 300u);
}

// Both matches write to the same path. The second must therefore replace what the first left, or
// its lobby would not be in the first line and a second summary would follow.
TEST_ALONE(NetplayDiag, EachMatchWritesAFileOfItsOwnWithOneSummaryFirst) {
    tessaly_test::TempWorkDir dir;
    setenv("PSX_NET_DIAG", "1", 1);
    setenv("PSX_NET_DIAG_HZ", "30", 1);
    const fs::path file = dir.path() / "saves" / "netplay" / "net_diag.jsonl";
    for (const char* lobby : {"lobby \"one\"\nx", "two"}) {
        SCOPED_TRACE(lobby);
        MatchFixture m;
        ASSERT_TRUE(m.start(m.config(0)));
        std::snprintf(g_np.lobby_id, sizeof g_np.lobby_id, "%s", lobby);
        // Long enough for lines at the 30 Hz interval, however fast the frames run.
        const auto started = std::chrono::steady_clock::now();
        // At 33 ms a line, 150 ms leaves room for about four, where the checks below need two. The
        // tick count alone could be reached sooner than that.
        ASSERT_TRUE(m.run_until([&] {
            return rnet_session_sim_tick(g_np.session) >= 60 &&
                   std::chrono::steady_clock::now() - started > std::chrono::milliseconds(150);
        }));
        // The match is still alive here, so its lines have to reach the file whole without waiting
        // for a shutdown.
        const std::vector<json> l = lines(file);
        ASSERT_GE(l.size(), 2u);
        for (const json& j : l) ASSERT_FALSE(j.is_discarded());
        EXPECT_EQ(l[0]["type"], "summary");
        EXPECT_EQ(l[0]["lobby_id"], std::string(lobby) == "two" ? "two" : "lobby \"one\"x");
        EXPECT_EQ(l[0]["transport"], "lan");
        EXPECT_EQ(l[0]["ice_nat"], "lan");
        EXPECT_EQ(l[0]["input_delay"], 2);
        for (size_t i = 1; i < l.size(); ++i) EXPECT_FALSE(l[i].contains("type")) << "one summary a file";
        EXPECT_EQ(l.back()["transport"], "lan");
        EXPECT_EQ(l.back()["running"], 1);
        EXPECT_GT(l.back()["sim_tick"].get<unsigned>(), 0u);
    }
}

// Button words are active low: a cleared bit is a held button, and 0xFFF7 holds Start (bit 3).
TEST(NetplayDiag, ARollbackLoadKeepsAStartTheLocalPlayerHolds) {
    g_np.local_slot = 0;
    g_np.staged_valid = 1;
    g_np.staged_pad = np_neutral_pad(0);
    g_np.staged_pad.buttons = 0xFFF7;
    sio_set_pad_state_slot(0, 0xFFFF);
    EXPECT_EQ(psx_netplay_on_rb_snap_loaded(), 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    // Now the staged pad holds nothing while the restored word has bit 6 down. Simply copying the
    // staged word over it would release that button.
    g_np.staged_pad.buttons = 0xFFFF;
    sio_set_pad_state_slot(0, 0xFFBF);
    EXPECT_EQ(psx_netplay_on_rb_snap_loaded(), 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBF) << "a button held in the restored word stays held";
    g_np.local_slot = 2;
    EXPECT_EQ(psx_netplay_on_rb_snap_loaded(), 0);
}

TEST_ALONE(NetplayDiag, EachTraceSwitchAnnouncesItselfOnce) {
    for (const char* name : {"PSX_RB_PAD_LOG", "PSX_RB_PAD_TRACE", "PSX_START_BISECT", "PSX_START_CONSUMER"})
        setenv(name, "1", 1);
    // The reversed range is refused, so the announcement below must show the default 150..250. The
    // switches are set before the first call because the front caches them.
    setenv("PSX_RB_CD_BISECT", "300-200", 1);
    tessaly_test::CapturedOutput out;
    out.capture();
    // Start is up, down, then up again over the three rounds, which makes exactly one press edge
    // and one release edge. Repeating the calls also shows that no announcement comes twice.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(psx_start_bisect_enabled(), 1);
        EXPECT_EQ(psx_start_consumer_enabled(), 1);
        psx_start_consumer_note(0, i, i == 1 ? 0xFFF7 : 0xFFFF);
        np_trace_local_sample(uint32_t(i), i == 1 ? 0xFFF7 : 0xFFFF, true);
        EXPECT_EQ(psx_netplay_cd_bisect_active(), 0) << "the default range starts at 150";
    }
    out.collect();
    for (const char* a : {"tessaly: rb pad-log ON", "tessaly: rb pad-trace ON", "tessaly: start-bisect ON",
                          "tessaly: start-consumer ON", "tessaly: rb CD bisect ON sim=150..250 +arm=48"})
        EXPECT_EQ(count(out.err, a), 1u) << a << "\n" << out.err;
    EXPECT_EQ(count(out.err, "tessaly: rb pad-edge local slot=0 sim=1 buttons=ffff→fff7 press=0008 release=0000 START↓"), 1u)
        << out.err;
    EXPECT_EQ(count(out.err, "edge=↓"), 1u) << out.err;
    EXPECT_EQ(count(out.err, "edge=↑"), 1u) << out.err;
    // Tick 10 lies below the default range, so only the arm window can turn the answer to 1.
    psx_netplay_cd_bisect_arm(10, 0);
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 1) << "an arm window without a match";
}

}  // namespace
