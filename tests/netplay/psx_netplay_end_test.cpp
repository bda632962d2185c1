// What a match waits for and why it ends, as the front tells it: the wait names the peer, the seat and what
// is awaited, and a peer on the same seat or at another address is told once; machines whose digests differ and stop confirming end the match
// as gone apart (and say so in their goodbye), a handshake with another disc is refused on both machines
// before any frame, and the other machine's goodbye is told by its reason. Against a real peer session of the
// test's own on loopback (match_fixture.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "common/test_util.h"
#include "gpu/gpu.h"
#include "match_fixture.h"
#include "netplay/netplay_front.h"
#include "netplay/psx_netplay_internal.h"

namespace {

using match_test::MatchFixture;

struct End {
    int kind = kNpEndNone;
    char words[320] = {};
    char notice[64] = {};
};

End match_end(u32 silence_limit_ms = 0) {
    End e;
    e.kind = psx_netplay_match_end(silence_limit_ms, e.words, sizeof e.words, e.notice, sizeof e.notice);
    return e;
}

bool has(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// The goodbyes the peer received (reason, tick).
std::vector<RNetDatagram> goodbyes(MatchFixture& m) {
    std::vector<RNetDatagram> out;
    // The peer's own receive path keeps only the flag: read what arrives at its socket by pumping it once more.
    for (int i = 0; i < 20; ++i) {
        rnet_session_wait_recv(m.peer, 2);
        rnet_session_pump(m.peer);
    }
    RNetSessionStats st{};
    rnet_session_get_stats(m.peer, &st);
    if (st.bye_seen) {
        RNetDatagram d{};
        d.bye.reason = static_cast<uint8_t>(rnet_session_bye_reason(m.peer, &d.bye.tick));
        out.push_back(d);
    }
    return out;
}

// The peer's digests differ from tick 20 on, for good: in lockstep and on a rollback guest (which starts no
// repair of its own) both machines' states are apart, nothing confirms, and after the limit the match ends with
// the tick, told to the peer as well.
TEST(NetplayEnd, DigestsThatDifferAndStopConfirmingEndTheMatchAsApart) {
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "lockstep");
        MatchFixture m;
        m.peer_commit = [](uint32_t tick, uint32_t d) { return tick >= 20 ? d ^ 0x100 : d; };
        tessaly_test::CapturedOutput out;
        out.capture();
        ASSERT_TRUE(m.start(rollback ? m.rollback_config(1) : m.config(0)));
        End e;
        const bool ended = m.run_until([&] { return (e = match_end()).kind != kNpEndNone; }, 15);
        out.collect();
        ASSERT_TRUE(ended) << out.err;
        EXPECT_EQ(e.kind, kNpEndApart);
        EXPECT_TRUE(has(e.words, "the two machines went apart at tick 20: their states differ")) << e.words;
        EXPECT_STREQ(e.notice, "The two machines went apart at tick 20");
        EXPECT_GE(psx_netplay_sim_tick(), 20u);
        psx_netplay_shutdown();
        const auto byes = goodbyes(m);
        ASSERT_EQ(byes.size(), 1u);
        EXPECT_EQ(byes[0].bye.reason, RNET_BYE_APART);
        EXPECT_EQ(byes[0].bye.tick, 20u);
    }
}

// In rollback mode a misprediction inside a movie is not rolled back but healed once the movie is over: the
// digests that differ while the movie plays do not end the match, however long it lasts on a slow machine.
TEST(NetplayEnd, InRollbackModeDigestsThatDifferWhileAMoviePlaysDoNotEndTheMatch) {
    struct MovieOff {
        ~MovieOff() { gpu_write_gp1(0x08000000u); }
    } off;
    MatchFixture m;
    m.peer_commit = [](uint32_t tick, uint32_t d) { return tick >= 20 ? d ^ 0x100 : d; };
    tessaly_test::CapturedOutput out;
    out.capture();
    ASSERT_TRUE(m.start(m.rollback_config(1)));
    ASSERT_TRUE(m.run_ticks(10));
    gpu_write_gp1(0x08000010u);  // a 24-bit display: a movie plays
    ASSERT_EQ(psx_netplay_rb_fmv_media_active(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNpApartLimitMs + 1500);
    ASSERT_TRUE(m.run_until([&] { return std::chrono::steady_clock::now() > until || match_end().kind != kNpEndNone; }, 10));
    out.collect();
    EXPECT_EQ(match_end().kind, kNpEndNone) << out.err;
    EXPECT_GT(psx_netplay_sim_tick(), 20u);
}

// A lost digest is no difference: the match whose every commit of some ticks is lost plays on.
TEST(NetplayEnd, LostDigestsAloneNeverEndTheMatch) {
    MatchFixture m;
    m.echo_lost = [](uint32_t tick) { return tick % 50 == 7; };
    ASSERT_TRUE(m.start(m.config(0)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3600);
    ASSERT_TRUE(m.run_until([&] { return std::chrono::steady_clock::now() > until || match_end().kind != kNpEndNone; }, 10));
    EXPECT_EQ(match_end().kind, kNpEndNone);
    EXPECT_GT(psx_netplay_resolved_through(), 100u) << "the confirmation moved on past the lost ticks";
}

// The other machine's goodbye is told by its reason; silence by its limit.
TEST(NetplayEnd, TheOtherMachinesGoodbyeAndSilenceAreToldInWords) {
    struct Case {
        uint8_t reason;
        int kind;
        const char* words;
        const char* notice;
    };
    const Case cases[] = {
        {RNET_BYE_QUIT, kNpEndPeerLeft, "the other player left", "The other player left"},
        {RNET_BYE_APART, kNpEndApart, "the two machines went apart at tick 99 (the other machine saw it first)",
         "The two machines went apart at tick 99"},
        {RNET_BYE_REFUSED, kNpEndRefused, "the other machine refused the match: it plays another disc or build",
         "Match refused: the other machine plays another disc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        MatchFixture m;
        ASSERT_TRUE(m.start(m.config(0)));
        ASSERT_TRUE(m.run_ticks(10));
        EXPECT_EQ(match_end(1500).kind, kNpEndNone);
        rnet_session_send_bye_reason(m.peer, c.reason, 99);
        m.settle();
        const End e = match_end(1500);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_STREQ(e.words, c.words);
        EXPECT_STREQ(e.notice, c.notice);
    }
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(0)));
    ASSERT_TRUE(m.run_ticks(10));
    const auto silent_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < silent_until) psx_netplay_pump();
    const End e = match_end(200);
    EXPECT_EQ(e.kind, kNpEndPeerLost);
    EXPECT_STREQ(e.words, "the connection to the other player was lost (nothing heard for 0.2 s)");
}

// A peer on another disc: the handshake goes no further, no frame runs, and the words name both discs.
TEST(NetplayEnd, AMachineOnAnotherDiscIsRefusedBeforeTheFirstFrame) {
    PsxNetplayIdentity mine{"SCES-00344", {}, {0x11, 0x22, 0x33, 0x44}, 0x1234ABCD};
    std::memset(mine.toc_fingerprint, 'a', 64);
    psx_netplay_set_identity(&mine);
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(1)));
    uint8_t theirs[kRNetIdentityBytes] = {0xBE, 0xEF, 0x01, 0x02};
    theirs[32] = 0x55;  // the program
    theirs[64] = 0xCD;  // the translation
    theirs[65] = 0xAB;
    theirs[66] = 0x34;
    theirs[67] = 0x12;
    std::memcpy(theirs + 68, "TEXTURED", 8);
    rnet_session_set_identity(m.peer, theirs);
    End e;
    ASSERT_TRUE(m.run_until([&] { return (e = match_end()).kind != kNpEndNone; }, 10));
    EXPECT_EQ(e.kind, kNpEndRefused);
    EXPECT_STREQ(e.words,
                 "the match is refused: this machine plays disc \"SCES-00344\" (TOC aaaaaaaa, program 11223344, "
                 "translation 1234abcd), the other machine disc \"TEXTURED\" (TOC beef0102, program 55000000, "
                 "translation 1234abcd)");
    EXPECT_STREQ(e.notice, "Match refused: the other machine plays another disc");
    EXPECT_EQ(psx_netplay_is_running(), 0);
    EXPECT_EQ(g_np.frames_finished, 0u);
    uint8_t seen[kRNetIdentityBytes];
    EXPECT_EQ(rnet_session_refused(m.peer, seen, nullptr), 1) << "the other machine refuses too";
    psx_netplay_shutdown();
    const auto byes = goodbyes(m);
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].bye.reason, RNET_BYE_REFUSED);
    psx_netplay_set_identity(nullptr);
}

// A session of the test's own on the given seat, bound to its own port and sending to the front.
struct OtherMachine {
    RNetSession* s = nullptr;
    OtherMachine(uint8_t seat, unsigned port, unsigned front_port) {
        const RNetSessionConfig c{2, seat, 2, 3, 77, kRNetMagic, 0};
        const RNetSessionCallbacks cb{[](uint32_t, RNetInputRecord* out, void*) { out->payload_len = 0; },
                                      [](uint32_t, const RNetInputRecord*, uint8_t, void*) {}, nullptr, nullptr, nullptr};
        s = rnet_session_create(&c, &cb);
        rnet_session_start_lan(s, match_test::loopback(port).c_str(), match_test::loopback(front_port).c_str());
    }
    ~OtherMachine() { rnet_session_destroy(s); }
    // Both ends pump until the front has a note to tell (false after a while).
    bool until_note(char* note, size_t size) {
        for (int i = 0; i < 500; ++i) {
            rnet_session_pump(s);
            psx_netplay_pump();
            if (psx_netplay_take_link_note(note, size)) return true;
            rnet_session_wait_recv(s, 1);
        }
        return false;
    }
};

TEST(NetplayEnd, TheWaitNamesThePeerTheSeatAndWhatKeepsTheMatchFromStarting) {
    MatchFixture m;
    const PsxNetplayConfig config = m.config(0);
    ASSERT_EQ(psx_netplay_start(&config), 0);
    char words[256], note[160];
    psx_netplay_wait_words(words, sizeof words);
    EXPECT_EQ(std::string(words), "the other player at " + match_test::loopback(m.peer_port) +
                                      " (this machine is seat 0, the host): nothing heard from it yet");
    {
        // Another host, at the address the front expects: both chose seat 0.
        OtherMachine clash(0, m.peer_port, m.front_port);
        ASSERT_TRUE(clash.until_note(note, sizeof note));
        EXPECT_STREQ(note, "both machines chose seat 0");
        psx_netplay_wait_words(words, sizeof words);
        EXPECT_TRUE(has(words, "): its handshake")) << words;
    }
    {
        // The guest at another port than the one the front was given.
        const unsigned elsewhere = tessaly_test::free_udp_run(1);
        OtherMachine astray(1, elsewhere, m.front_port);
        ASSERT_TRUE(astray.until_note(note, sizeof note));
        EXPECT_EQ(std::string(note), "datagrams arrive from " + match_test::loopback(elsewhere) + ", expected " +
                                         match_test::loopback(m.peer_port));
        EXPECT_FALSE(astray.until_note(note, sizeof note)) << "each note is told once";
    }
    psx_netplay_shutdown();
    psx_netplay_wait_words(words, sizeof words);
    EXPECT_STREQ(words, "");
}

}  // namespace
