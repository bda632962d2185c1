// The barrier of synchronised memory cards, saves and loads, against a real peer session of the test's own
// (match_fixture.h). As guest, the front faces a scripted host that sends what a hostile or broken peer
// might: nothing it refuses may be written, and its match goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "devices/memcard.h"
#include "frontend/savestate.h"
#include "match_fixture.h"
#include "netplay/netplay_front.h"
#include "netplay/psx_netplay_internal.h"

namespace {

using match_test::MatchFixture;
namespace fs = std::filesystem;

constexpr uint32_t kCardBlob = 0x40004;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Cards and slots of their own in a temporary folder, as the program has them.
struct Storage {
    tessaly_test::TempDir dir;
    Storage() {
        memcard_init(dir.path().string().c_str());
        savestate_configure(dir.path() / "states", 0x1234, 0x80010000, nullptr, 0);
    }
    fs::path card(int n) const {
        char path[kMemcardPathChars] = {};
        memcard_debug_info(n, path, nullptr, nullptr, nullptr);
        return path;
    }
};

// The host's side of a scripted exchange, driving the front as guest between its steps.
struct ScriptedHost {
    MatchFixture& m;
    // Sends a probe and waits for the guest's answer.
    int probe(uint8_t op, uint8_t slot, uint32_t size, uint32_t value) {
        EXPECT_EQ(rnet_session_state_probe(m.peer, op, slot, size, value), 0);
        int answer = -1;
        EXPECT_TRUE(m.run_until([&] { return rnet_session_state_probe_take_reply(m.peer, &answer) == 1; }));
        rnet_session_state_probe_finish(m.peer);
        return answer;
    }
    // Sends a blob and waits until the guest has it.
    void transfer(uint8_t op, uint8_t slot, const std::vector<uint8_t>& blob) {
        ASSERT_EQ(rnet_session_state_begin(m.peer, op, slot, blob.data(), uint32_t(blob.size())), 0);
        EXPECT_TRUE(m.run_until([&] { return rnet_session_state_take_ready(m.peer, nullptr, nullptr, nullptr, nullptr) == 1; }));
        rnet_session_state_finish(m.peer, 0);
        m.settle();
    }
};

std::vector<uint8_t> card_blob(uint8_t present1, uint8_t present2, uint8_t fill) {
    std::vector<uint8_t> b(kCardBlob, 0);
    b[0] = present1;
    b[1] = present2;
    for (size_t i = 4; i < 4 + 0x20000; ++i) b[i] = uint8_t(fill + i);
    return b;
}

// ---- Memory cards ----

TEST(NetplayBarrier, TheHostProbesTheCardsOnceAndTransfersThemOnlyWhenTheGuestsDiffer) {
    for (const int guest_has_them : {1, 0}) {
        SCOPED_TRACE(guest_has_them ? "same cards" : "different cards");
        Storage storage;
        MatchFixture m;
        // No frame runs before the guest has answered.
        bool hold = true;
        m.peer_answer = [&](const MatchFixture::Probe&) { return hold ? -1 : guest_has_them; };
        ASSERT_TRUE(m.start(m.config(0)));
        ASSERT_TRUE(m.run_until([&] { return g_np.barrier_state == kNpBarrierMcProbe; }));
        m.run_until([] { return false; }, 0.3);
        EXPECT_EQ(g_np.frames_finished, 0u);
        hold = false;
        ASSERT_TRUE(m.run_ticks(40));
        std::vector<uint8_t> cards;
        ASSERT_TRUE(np_build_card_blob(&cards));
        ASSERT_GE(m.front_probes.size(), 1u);
        EXPECT_EQ(m.front_probes[0].op, 2);
        EXPECT_EQ(m.front_probes[0].size, kCardBlob);
        EXPECT_EQ(m.front_probes[0].value, rnet_checksum(cards.data(), cards.size()));
        if (guest_has_them) {
            EXPECT_TRUE(m.front_transfers.empty());
        } else {
            ASSERT_EQ(m.front_transfers.size(), 1u);
            EXPECT_EQ(m.front_transfers[0].first.op, 2);
            EXPECT_EQ(m.front_transfers[0].second, cards) << "262,148 bytes: both cards as the host has them";
        }
        EXPECT_EQ(g_np.mc_synced, 1);
        psx_netplay_shutdown();
    }
}

TEST(NetplayBarrier, AGuestRefusesWhatItCannotTakeAndStaysInTheMatch) {
    Storage storage;
    MatchFixture m;
    m.peer_probes_cards = false;
    ASSERT_TRUE(m.start(m.config(1)));
    ASSERT_TRUE(m.run_until([&] { return rnet_session_is_running(m.peer) && np_running(); }));
    const std::vector<uint8_t> card1_before = tessaly_test::read_file(storage.card(0));
    ScriptedHost host{m};
    tessaly_test::CapturedOutput out;
    out.capture();

    // A slot the slot service would refuse: a miss, and nothing arms.
    EXPECT_EQ(host.probe(0, 200, 0, 1005), 0);
    EXPECT_EQ(host.probe(1, 200, 64, 0xABCD), 0);
    EXPECT_EQ(g_np.barrier_state, kNpBarrierIdle);

    // Card blobs of the wrong size or with a presence byte that is neither 0 nor 1.
    std::vector<uint8_t> long_blob = card_blob(1, 0, 7);
    long_blob.push_back(0);
    for (const std::vector<uint8_t>& bad : {long_blob, card_blob(7, 0, 7)}) {
        EXPECT_EQ(host.probe(2, 0, uint32_t(bad.size()), rnet_checksum(bad.data(), bad.size())), 0);
        host.transfer(2, 0, bad);
        EXPECT_EQ(g_np.mc_synced, 0);
        EXPECT_EQ(g_np.frames_finished, 0u) << "no frame runs on cards the guest could not take";
        EXPECT_EQ(tessaly_test::read_file(storage.card(0)), card1_before);
    }

    // A save blob cut short of its header, after the guest's own file missed.
    EXPECT_EQ(host.probe(0, 3, 30, 0x1111), 0);
    EXPECT_EQ(g_np.barrier_state, kNpBarrierSaveXfer);
    host.transfer(0, 3, std::vector<uint8_t>(30, 0x42));
    EXPECT_EQ(g_np.barrier_state, kNpBarrierIdle);
    EXPECT_FALSE(savestate_slot_exists(3));
    out.collect();
    EXPECT_TRUE(has(out.out, "memory cards refused (wrong size, 262149 bytes)")) << out.out;
    EXPECT_TRUE(has(out.out, "memory cards refused (bad presence byte")) << out.out;
    EXPECT_TRUE(has(out.out, "tessaly: netplay guest save slot=3 — blob refused (missing_or_truncated")) << out.out;

    // The host's real cards are taken, and the match runs.
    const std::vector<uint8_t> good = card_blob(1, 0, 3);
    EXPECT_EQ(host.probe(2, 0, kCardBlob, rnet_checksum(good.data(), good.size())), 0);
    host.transfer(2, 0, good);
    EXPECT_EQ(g_np.mc_synced, 1);
    EXPECT_EQ(tessaly_test::read_file(storage.card(0)), std::vector<uint8_t>(good.begin() + 4, good.begin() + 4 + 0x20000));
    EXPECT_TRUE(rnet_session_is_running(m.peer));
    EXPECT_TRUE(m.run_ticks(30));
}

// A guest whose cards cannot be moved into the match's own folder (here its card paths would not fit) keeps
// them on the player's files: it must take nothing from the host there.
TEST(NetplayBarrier, AGuestWhoseCardsStayOnThePlayersFilesRefusesTheHostsCards) {
    Storage storage;
    fs::path root = storage.dir.path();
    while (root.string().size() < 500) root /= std::string(std::min<size_t>(100, 500 - root.string().size()), 'r');
    savestate_configure(root, 0x1234, 0x80010000, nullptr, 0);
    const fs::path card1 = storage.card(0);
    MatchFixture m;
    m.peer_probes_cards = false;
    ASSERT_TRUE(m.start(m.config(1)));
    tessaly_test::CapturedOutput out;
    out.capture();
    psx_netplay_bind_guest_saves();
    ASSERT_TRUE(m.run_until([&] { return rnet_session_is_running(m.peer) && np_running(); }));
    EXPECT_EQ(storage.card(0), card1);
    const std::vector<uint8_t> card1_before = tessaly_test::read_file(card1);

    ScriptedHost host{m};
    const std::vector<uint8_t> good = card_blob(1, 0, 3);
    EXPECT_EQ(host.probe(2, 0, kCardBlob, rnet_checksum(good.data(), good.size())), 0);
    host.transfer(2, 0, good);
    out.collect();
    EXPECT_EQ(g_np.mc_synced, 0);
    EXPECT_EQ(g_np.frames_finished, 0u);
    EXPECT_EQ(tessaly_test::read_file(card1), card1_before) << "the player's own card";
    EXPECT_TRUE(has(out.out, "but its memory cards cannot go there: the host's cards are refused and your own are kept"))
        << out.out;
    EXPECT_TRUE(has(out.out, "memory cards refused (the netplay card folder could not be used")) << out.out;
    psx_netplay_shutdown();
}

// ---- Saves and loads ----

TEST(NetplayBarrier, ASaveArmsBothMachinesForTheSameTick) {
    Storage storage;
    {
        MatchFixture m;
        ASSERT_TRUE(m.start(m.config(0, 3)));
        ASSERT_TRUE(m.run_ticks(1000));
        m.front_probes.clear();
        tessaly_test::CapturedOutput out;
        out.capture();
        EXPECT_EQ(psx_netplay_request_save(2), 1);
        out.collect();
        EXPECT_TRUE(has(out.out, "tessaly: netplay save slot=2 — coordinating local writes (target sim=1005, now=1000)…"))
            << out.out;
        EXPECT_EQ(g_np.barrier_state, kNpBarrierSaveCoord);
        m.settle();
        ASSERT_EQ(m.front_probes.size(), 1u);
        EXPECT_EQ(m.front_probes[0].op, 0);
        EXPECT_EQ(m.front_probes[0].slot, 2);
        EXPECT_EQ(m.front_probes[0].size, 0u);
        EXPECT_EQ(m.front_probes[0].value, 1005u);
        EXPECT_EQ(psx_netplay_request_load(2), 1) << "while a barrier runs: ignored";
        EXPECT_EQ(g_np.barrier_state, kNpBarrierSaveCoord);
    }
    {
        MatchFixture m;
        ASSERT_TRUE(m.start(m.config(1, 3)));
        ASSERT_TRUE(m.run_ticks(20));
        EXPECT_EQ(psx_netplay_request_save(2), 1) << "on the guest: ignored";
        EXPECT_EQ(g_np.barrier_state, kNpBarrierIdle);
        tessaly_test::CapturedOutput out;
        out.capture();
        EXPECT_EQ(rnet_session_state_probe(m.peer, 0, 2, 0, 1005), 0);
        m.settle();
        out.collect();
        EXPECT_TRUE(has(out.out, "tessaly: netplay guest save slot=2 — armed target sim=1005\n")) << out.out;
        EXPECT_EQ(g_np.barrier_state, kNpBarrierSaveCoord);
        EXPECT_EQ(g_np.save_target_tick, 1005u);
    }
    EXPECT_EQ(psx_netplay_request_save(2), 0) << "without a match";
}

double s_save_clock = 0;

// A synchronised save whose local write fails (no PC the save could resume the guest at) ends that machine's
// barrier with its line, writes nothing and lets the match go on: on the host, and on a guest the host's
// probe armed, which answers that probe with a miss.
TEST(NetplayBarrier, AFailedLocalSaveAbortsWithItsLineAndTheMatchGoesOn) {
    savestate_set_clock_for_testing([] { return s_save_clock; });
    for (const int seat : {0, 1}) {
        SCOPED_TRACE(seat ? "guest" : "host");
        Storage storage;
        MatchFixture m;
        ASSERT_TRUE(m.start(m.config(seat, 3)));
        ASSERT_TRUE(m.run_ticks(100));
        tessaly_test::CapturedOutput out;
        out.capture();
        if (seat == 0)
            EXPECT_EQ(psx_netplay_request_save(2), 1);
        else
            EXPECT_EQ(rnet_session_state_probe(m.peer, 0, 2, 0, 105), 0);
        // At the target tick the front asks for the save; the context holds no PC it could resume at.
        ASSERT_TRUE(m.run_until([] { return savestate_pending() != 0; }));
        m.cpu.pc = 0;
        savestate_poll(&m.cpu, 0);
        s_save_clock += kSaveDeferLimitMs;
        savestate_poll(&m.cpu, 0);
        ASSERT_TRUE(m.run_until([] { return g_np.barrier_state == kNpBarrierIdle; }));
        int answer = -1;
        if (seat == 1) {
            ASSERT_TRUE(m.run_until([&] { return rnet_session_state_probe_take_reply(m.peer, &answer) == 1; }));
        }
        out.collect();
        const std::string line = std::string("tessaly: netplay ") + (seat ? "guest " : "") +
                                 "save slot=2 \u2014 local write failed (no safe resume PC) \u2014 aborting\n";
        EXPECT_TRUE(has(out.out, line)) << out.out;
        if (seat == 1) { EXPECT_EQ(answer, 0) << "the host hears of the failure"; }
        EXPECT_FALSE(savestate_slot_exists(2));
        EXPECT_TRUE(m.run_ticks(200)) << "the match goes on";
    }
    savestate_set_clock_for_testing(nullptr);
}

TEST(NetplayBarrier, ALoadOfAnotherBuildsSlotIsRefusedWithItsResaveKey) {
    Storage storage;
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(0)));
    ASSERT_TRUE(m.run_ticks(20));
    ASSERT_EQ(savestate_write_slot(4, std::vector<uint8_t>(100, 0x5A).data(), 100), 1);
    m.front_probes.clear();
    tessaly_test::CapturedOutput out;
    out.capture();
    EXPECT_EQ(psx_netplay_request_load(4), 1);
    out.collect();
    EXPECT_TRUE(has(out.out, "tessaly: netplay load slot=4 refused — ")) << out.out;
    EXPECT_TRUE(has(out.out, " (resave with this build: Shift+F5)\n")) << out.out;
    m.settle();
    EXPECT_TRUE(m.front_probes.empty());
    EXPECT_EQ(g_np.barrier_state, kNpBarrierIdle);
}

}  // namespace
