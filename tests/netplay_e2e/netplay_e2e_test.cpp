// Two installed programs play the scene disc headless against each other, each seat with a pseudo-random pad
// script of its own, over loopback UDP through the impairment proxy (75 ms +- 25 ms each way, 2 % loss): in
// delay-based lockstep and in rollback. Each writes the digest of every frame it commits; after the run the
// traces are compared line by line, beside the programs' own end-of-match lines. Misbehaviour: a killed
// program and a goodbye end the other's match at once, and nothing is left hung or half written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "common/tcp_client.h"
#include "common/udp_impair_proxy.h"
#include "common/udp_ports.h"
#include "debug/crash_trace.h"
#include "debug/freeze_heartbeat.h"
#include "devices/memcard.h"
#include "install.h"
#include "net/rnet_protocol.h"
#include "net/rnet_session.h"
#include "match_log.h"
#include "platform/user_file.h"

namespace {

using namespace e2e_window;

constexpr uint32_t kFrames = 10000;
// Only stops a hung run: an idle machine plays a match in well under a minute.
constexpr int kRunSeconds = 560;
constexpr char kTraceFile[] = "trace.txt";
constexpr char kPictureFile[] = "early.png";
// Early, while pad 2's quad is still on the screen: its walk by the pad script (both seeds of a match, from
// whatever tick the scene starts reading pads, at any input delay up to 20) takes it off later.
constexpr uint32_t kPictureAt = 200;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string loopback(unsigned port) { return "127.0.0.1:" + std::to_string(port); }

// 75 ms +- 25 ms each way and 2 % loss.
tessaly_test::ImpairSettings impaired_line(uint64_t seed) {
    tessaly_test::ImpairSettings line;
    line.seed = seed;
    line.delay_ms = 50;
    line.jitter_ms = 50;
    line.loss = 0.02;
    return line;
}

// A digest trace as the machine left it: the last line of every tick (a re-simulation's replaces the live
// one) and the memory digests of the tick asked for.
struct Trace {
    std::map<uint32_t, std::string> core;
    std::string state;
    uint32_t state_tick = 0;
    size_t replayed = 0;  // lines a re-simulation wrote (" r"; " h" is a frame finished while the tip was held)
};
Trace read_trace(const fs::path& p) {
    Trace t;
    std::ifstream in(p);
    std::string line;
    const std::regex frame("(\\d+) ([0-9a-f]{8})( [rh])?"), state("state (\\d+) (ram=\\S+ vram=\\S+ spuram=\\S+)( [rh])?");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, frame)) {
            t.core[uint32_t(std::stoul(m[1]))] = m[2];
            t.replayed += m[3] == " r";
        } else if (std::regex_match(line, m, state)) {
            t.state_tick = uint32_t(std::stoul(m[1]));
            t.state = m[2];
        } else {
            ADD_FAILURE() << p << ": a line that is no trace line: \"" << line << "\"";
        }
    }
    return t;
}

// The mean time a frame waited in the present barrier for the peer's inputs, from the timing readouts
// (each window's figure weighted by its frames).
double stall_ms_per_frame(const std::string& log) {
    const std::regex line("\\[FPS\\][^\\n]*\\| frames: (\\d+) \\| guest=[0-9.]+ ms/f admit=([0-9.]+) ms/f");
    double weighted = 0, frames = 0, last = 0;
    for (std::sregex_iterator l(log.begin(), log.end(), line), end; l != end; ++l) {
        const double at = std::stod((*l)[1]), admit = std::stod((*l)[2]);
        weighted += admit * (at - last);
        frames += at - last;
        last = at;
    }
    return frames > 0 ? weighted / frames : 0;
}

// Any temporary file the writer of the player's files left behind: a write cut short.
std::vector<fs::path> half_written_files(const Install& in) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(in.dir.path(), ec), end; it != end; it.increment(ec))
        if (it->path().string().find(kUserFileTempSuffix) != std::string::npos) out.push_back(it->path());
    return out;
}

// The memory cards of a run: each either not written or a whole card.
void expect_whole_cards(const Install& in) {
    for (const fs::path& card : {in / "card1.mcd", in / "card2.mcd", in / "netplay" / "card1.mcd", in / "netplay" / "card2.mcd"})
        if (fs::exists(card)) { EXPECT_EQ(fs::file_size(card), 131072u) << card; }
    EXPECT_TRUE(half_written_files(in).empty()) << in.dir.path();
}

enum class Mode { kDelay, kRollback };

// Two programs, seat 0 (the host) and seat 1, each on its own port, their datagrams through the proxy.
struct Match {
    Install host_in, guest_in;
    tessaly_test::UdpImpairProxy proxy;
    std::unique_ptr<Launch> host, guest;
    std::vector<std::string> host_args, guest_args;  // more of each one's command line
    unsigned base = 0;
    bool started = false;

    // The guest plays `guest_disc` of the built discs (the scene disc by default).
    explicit Match(const tessaly_test::ImpairSettings& line, const std::string& guest_disc = "SCENE")
        : guest_in(tessaly_test::binary_dir() / "tessaly", guest_disc) {
        base = tessaly_test::free_udp_run(4);
        started = proxy.start(uint16_t(base), uint16_t(base + 1), line, uint16_t(base + 2), uint16_t(base + 3));
    }
    // A failed match keeps its logs and traces in the working directory, named after the test.
    ~Match() {
        if (!::testing::Test::HasFailure()) return;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        for (const auto& [in, seat] : {std::pair<const Install*, const char*>{&host_in, "host"}, {&guest_in, "guest"}}) {
            fs::copy_file(*in / (std::string(seat) + ".log"), name + "." + seat + ".log", fs::copy_options::overwrite_existing, ec);
            fs::copy_file(*in / kTraceFile, name + "." + seat + ".trace", fs::copy_options::overwrite_existing, ec);
        }
    }

    std::unique_ptr<Launch> launch(const Install& in, int seat, Mode mode, int delay, const std::string& script) {
        Environment env{{"TESSALY_SCRIPT", script},
                     {"SDL_AUDIODRIVER", "dummy"},
                     {"PATH", "/nonexistent"},
                     {"PSX_NET_STUN_HOST", "127.0.0.1"},
                     {"PSX_NETPLAY_TIMING", "1"},
                     {"PSX_FPS_TELEMETRY", "1"},
                     {"PSX_NET_MODE", mode == Mode::kRollback ? "rollback" : "delay"}};
        const unsigned bind = base + unsigned(seat), peer = base + 2 + unsigned(seat);
        std::vector<std::string> args{"--headless", "--netplay", "--net-slot", std::to_string(seat), "--net-bind",
                                      loopback(bind), "--net-peer", loopback(peer), "--net-delay", std::to_string(delay),
                                      "--net-session-id", "67"};
        const std::vector<std::string>& more = seat ? guest_args : host_args;
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Launch>(in, args, env, seat ? "guest.log" : "host.log");
    }
    void start(Mode mode, int delay, const std::string& host_script, const std::string& guest_script) {
        host = launch(host_in, 0, mode, delay, host_script);
        guest = launch(guest_in, 1, mode, delay, guest_script);
    }

    // Kills one end and waits for the other: the seconds the other took to end (negative when the kill failed).
    double kill_and_time(Launch& victim, Launch& survivor) {
        if (!victim.send_signal(SIGKILL)) return -1;
        const auto killed = std::chrono::steady_clock::now();
        survivor.wait(kRunSeconds);
        const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        victim.wait(5);
        proxy.stop();
        return after;
    }

    // Waits for both ends; the seconds between the first end and the second.
    double wait_both(int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::chrono::steady_clock::time_point first{}, second{};
        while (std::chrono::steady_clock::now() < deadline) {
            const bool h = host->done(), g = guest->done();
            if ((h || g) && first == std::chrono::steady_clock::time_point{}) first = std::chrono::steady_clock::now();
            if (h && g) {
                second = std::chrono::steady_clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        host->wait(1);
        guest->wait(1);
        proxy.stop();
        if (second == std::chrono::steady_clock::time_point{}) return 1e9;
        return std::chrono::duration<double>(second - first).count();
    }
};

// The seat's script: its pad from the first vblank, the trace with the memory digests at the last tick of
// the match, the picture of an early tick (at a tick, not a vblank: a rollback machine counts the frames it
// re-simulates as vblanks too).
std::string seat_script(uint32_t seed, uint32_t quit_vblank, uint32_t frames = kFrames) {
    return "1 netpad " + std::to_string(seed) + "; 1 nettrace " + kTraceFile + " " + std::to_string(frames) +
           "; 1 netpng " + kPictureFile + " " + std::to_string(kPictureAt) + "; " + std::to_string(quit_vblank) +
           " quit";
}

// Everything a finished match must show: same digests for every tick both committed, through the last tick,
// with no desync or divergence, the memory digests alike at the last tick, the guest's confirmation through
// its end, the guest ended by the host's goodbye.
// The most ticks a rollback guest finishes ahead of the inputs it has: its input delay and its predictions.
constexpr uint32_t kPredictedAtTheEnd = 20;

void expect_same_match(Match& m, Mode mode, uint32_t frames = kFrames) {
    const std::string& h = m.host->output();
    const std::string& g = m.guest->output();
    for (const std::string* log : {&h, &g}) {
        EXPECT_FALSE(has(*log, "FIRST CORE DIVERGE")) << *log;
        EXPECT_FALSE(has(*log, "INPUT desync")) << *log;
    }
    const MatchEnd he = match_end(h), ge = match_end(g);
    ASSERT_TRUE(he.found) << h;
    ASSERT_TRUE(ge.found) << g;
    // A rollback machine may have rewound below frames it had finished just before the match ended: those
    // frames, past the tick it ended at, belong to a timeline neither machine kept. And the guest may have
    // finished its last few frames on predictions the host's goodbye left no time to repair: it never
    // confirmed them, and they are no state both kept either.
    const uint32_t ended = std::min(he.sim, ge.sim);
    const uint32_t kept = mode == Mode::kRollback ? std::min(ended, ge.confirmed + 1) : ended;
    const Trace ht = read_trace(m.host_in / kTraceFile), gt = read_trace(m.guest_in / kTraceFile);
    uint32_t common = 0, last = 0, differ = 0;
    for (const auto& [tick, digest] : ht.core) {
        const auto other = gt.core.find(tick);
        if (other == gt.core.end() || tick >= kept) continue;
        ++common;
        last = std::max(last, tick);
        if (digest != other->second && ++differ <= 5)
            ADD_FAILURE() << "tick " << tick << ": host " << digest << ", guest " << other->second;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GE(last, frames) << "the traces reach the end of the match";
    EXPECT_GE(common, frames * 9 / 10) << "committed ticks both traces hold";
    EXPECT_EQ(ht.state_tick, frames);
    EXPECT_EQ(gt.state_tick, frames);
    EXPECT_FALSE(ht.state.empty());
    EXPECT_EQ(ht.state, gt.state) << "main RAM, VRAM and SPU RAM at tick " << frames;

    EXPECT_EQ(ge.peer_bye, 1);
    EXPECT_EQ(count_of(g, "tessaly: netplay: the other player left\n"), 1u) << "the host's quit, told once in words";
    EXPECT_GE(kept, frames);
    if (mode == Mode::kRollback) {
        EXPECT_GE(ge.confirmed + kPredictedAtTheEnd, ended - 1) << "host ended at " << he.sim << ", guest at " << ge.sim;
    } else {
        EXPECT_EQ(ge.confirmed, ended - 1) << "host ended at " << he.sim << ", guest at " << ge.sim;
    }
    const nlohmann::json report = read_json(m.guest_in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "netplay_peer_disconnect");
    // The same picture on both, with pad 2's quad, which the scene draws once pad 2 was pressed: the guest's
    // pad reached the host's game.
    const Picture hp = load_png(m.host_in / kPictureFile), gp = load_png(m.guest_in / kPictureFile);
    ASSERT_FALSE(hp.empty());
    EXPECT_TRUE(hp.w == gp.w && hp.h == gp.h && hp.rgb == gp.rgb) << "the pictures of tick " << kPictureAt;
    EXPECT_GT(pad2_quad_pixels(hp), 100u) << "pad 2's quad is drawn";
    expect_whole_cards(m.host_in);
    expect_whole_cards(m.guest_in);
    std::printf("traces: %u ticks compared, host replayed %zu lines, guest %zu\n", common, ht.replayed, gt.replayed);
}

// Far enough past the last tick that the guest has finished it before the host's goodbye: the host runs a
// tick only with the guest's inputs for it, which the guest sends `delay` ticks ahead.
constexpr uint32_t kQuitVblank = kFrames + 300;

TEST(NetplayE2e, DelayModePlaysTenThousandFramesAlikeThroughALossyDelayedLine) {
    Match m(impaired_line(67));
    ASSERT_TRUE(m.started);
    // The machines run unpaced and a row runs once both confirmed it, so lockstep moves about `delay` frames
    // per round trip: the longest delay keeps the match near 130 frames a second on this line.
    constexpr int kDelay = 20;
    m.start(Mode::kDelay, kDelay, seat_script(1001, kQuitVblank), seat_script(2002, kQuitVblank + 100000));
    const double apart = m.wait_both(kRunSeconds);
    ASSERT_EQ(m.host->status(), 0) << m.host->output();
    ASSERT_EQ(m.guest->status(), 0) << m.guest->output();
    std::printf("delay match: host %.1f s, guest %.1f s, guest left %.2f s after the host; stall host %.2f ms/frame, "
                "guest %.2f ms/frame; proxy dropped %llu of %llu datagrams\n",
                m.host->seconds(), m.guest->seconds(), apart, stall_ms_per_frame(m.host->output()),
                stall_ms_per_frame(m.guest->output()), static_cast<unsigned long long>(m.proxy.counts().dropped),
                static_cast<unsigned long long>(m.proxy.counts().received));
    EXPECT_GT(m.proxy.counts().dropped, 0u) << "the line lost datagrams";
    EXPECT_LT(apart, 10.0) << "the goodbye ended the guest's match at once";
    expect_same_match(m, Mode::kDelay);
}

TEST(NetplayE2e, RollbackModePlaysTenThousandFramesAlikeThroughALossyDelayedLine) {
    Match m(impaired_line(68));
    ASSERT_TRUE(m.started);
    constexpr int kDelay = 5;  // the least rollback mode takes
    // Re-simulated frames count as vblanks too (a third more than the ticks in a run seen), so the host's
    // quit lies well past the last tick.
    constexpr uint32_t kRollbackQuitVblank = 2 * kFrames;
    m.start(Mode::kRollback, kDelay, seat_script(3003, kRollbackQuitVblank),
            seat_script(4004, kRollbackQuitVblank + 100000));
    const double apart = m.wait_both(kRunSeconds);
    ASSERT_EQ(m.host->status(), 0) << m.host->output();
    ASSERT_EQ(m.guest->status(), 0) << m.guest->output();
    const std::string& h = m.host->output();
    const std::string& g = m.guest->output();
    const size_t opened = count_of(h, "tessaly: rb begin epoch=") + count_of(g, "tessaly: rb begin epoch=");
    const size_t committed =
        count_of(h, "tessaly: rb episode commit through=") + count_of(g, "tessaly: rb episode commit through=");
    std::printf("rollback match: host %.1f s, guest %.1f s, guest left %.2f s after the host; %zu episodes opened, "
                "%zu committed; proxy dropped %llu of %llu datagrams\n",
                m.host->seconds(), m.guest->seconds(), apart, opened, committed,
                static_cast<unsigned long long>(m.proxy.counts().dropped),
                static_cast<unsigned long long>(m.proxy.counts().received));
    EXPECT_GT(opened, 0u);
    EXPECT_GT(committed, 0u);
    // The round trip the scheduler works with is the line's: 75 ms each way, +- 25, so every echo takes 100 to
    // 200 ms, about 150, plus what the two machines take to answer. The session's estimate is the median of
    // its last 31 echoes: never below the line's least round trip, and spread some ms either side of 150
    // (readings of 134 and 139 were seen). A fraction of the line's, what the verify exchanges alone showed,
    // lies below the least.
    for (const std::string* log : {&h, &g}) {
        const std::regex runway("rbe: runway [^\\n]* rtt_raw=(\\d+)");
        uint32_t rtt = 0;
        for (std::sregex_iterator l(log->begin(), log->end(), runway), end; l != end; ++l) rtt = uint32_t(std::stoul((*l)[1]));
        std::printf("the scheduler's last round trip: %u ms\n", rtt);
        EXPECT_GE(rtt, 100u);
        EXPECT_LE(rtt, 170u);
    }
    expect_same_match(m, Mode::kRollback);
}

// Waits until the run has presented this many frames; false once it ended before, or after `seconds`.
bool reached(Launch& run, const Install& in, uint64_t frames, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until && !run.done())
        if (presented(in, frames, 1)) return true;
    return false;
}

// A line that loses every copy of tick 0's frame commit, both ways: the confirmation starts at the first tick
// both machines report, soon after it, and the match plays on to its end confirmed through its last tick.
TEST(NetplayE2e, InRollbackModeAMatchWhoseTickZeroCommitsAreAllLostConfirmsAndPlaysOn) {
    Match m(impaired_line(70));
    ASSERT_TRUE(m.started);
    m.proxy.set_filter([](tessaly_test::ImpairDirection, const std::vector<uint8_t>& d) {
        auto u32 = [&d](size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24; };
        return d.size() >= 20 && (d[4] | d[5] << 8) == RNET_MSG_RB_FRAME_COMMIT && u32(12) == 0;
    });
    constexpr uint32_t kShortFrames = 1500;
    m.start(Mode::kRollback, 5, seat_script(7007, 2 * kShortFrames, kShortFrames),
            seat_script(8008, 2 * kShortFrames + 100000, kShortFrames));
    m.wait_both(kRunSeconds);
    ASSERT_EQ(m.host->status(), 0) << m.host->output();
    ASSERT_EQ(m.guest->status(), 0) << m.guest->output();
    EXPECT_GE(m.proxy.counts().filtered, 6u) << "every machine's commit of tick 0, and its copies";
    // The first frame waited a while for the digest, then went on without it.
    for (const std::string* log : {&m.host->output(), &m.guest->output()})
        EXPECT_TRUE(has(*log, "tessaly: rb boot dig0 unconfirmed")) << *log;
    expect_same_match(m, Mode::kRollback, kShortFrames);
}

// A host whose memory cards the guest cannot take (a blob one byte too long, which no host of this program
// sends), played by a session of the test's own: the guest refuses them, runs no frame, and ends its match
// once it has run 20 s without a frame, saying so.
TEST(NetplayE2e, AGuestThatCannotTakeTheHostsCardsEndsAfterTwentySecondsWithoutAFrame) {
    Install guest_in;
    const unsigned host_port = tessaly_test::free_udp_run(2), guest_port = host_port + 1;
    const RNetSessionConfig config{2, 0, 2, 3, 67, kRNetMagic, 0};
    const RNetSessionCallbacks callbacks{[](uint32_t, RNetInputRecord* out, void*) { out->payload_len = 0; },
                                         [](uint32_t, const RNetInputRecord*, uint8_t, void*) {}, nullptr, nullptr,
                                         nullptr};
    Environment env{{"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}, {"PSX_NET_MODE", "delay"}};
    const std::vector<std::string> guest_args{"--headless",  "--netplay", "--net-slot", "1", "--net-bind",
                                              loopback(guest_port), "--net-peer", loopback(host_port), "--net-delay",
                                              "2", "--net-session-id", "67"};
    auto open_host = [&](const uint8_t* identity) {
        RNetSession* s = rnet_session_create(&config, &callbacks);
        if (s && identity) rnet_session_set_identity(s, identity);
        if (s && rnet_session_start_lan(s, loopback(host_port).c_str(), loopback(guest_port).c_str()) != 0) {
            rnet_session_destroy(s);
            s = nullptr;
        }
        return s;
    };
    // The handshake names the disc and the build: a first run of the guest against a host naming nothing
    // tells the host the guest's identity, which the scripted host then names as its own.
    uint8_t identity[kRNetIdentityBytes] = {};
    {
        const uint8_t nobody[kRNetIdentityBytes] = {};
        RNetSession* probe = open_host(nobody);
        ASSERT_NE(probe, nullptr);
        Launch first(guest_in, guest_args, env, "guest-identity.log");
        int has_identity = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
        while (!rnet_session_refused(probe, identity, &has_identity) && !first.done() &&
               std::chrono::steady_clock::now() < until) {
            rnet_session_pump(probe);
            rnet_session_wait_recv(probe, 5);
        }
        rnet_session_destroy(probe);
        ASSERT_EQ(has_identity, 1) << first.output();
        first.wait(kRunSeconds);
    }
    RNetSession* host = open_host(identity);
    ASSERT_NE(host, nullptr);
    Launch guest(guest_in, guest_args, env, "guest.log");

    std::vector<uint8_t> cards(0x40005, 0);
    cards[0] = 1;
    enum { kProbe, kAnswer, kSend, kSent } step = kProbe;
    const auto start = std::chrono::steady_clock::now();
    while (!guest.done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(kRunSeconds)) {
        rnet_session_pump(host);
        if (step == kProbe && rnet_session_is_running(host) && !rnet_session_state_busy(host) &&
            rnet_session_state_probe(host, 2, 0, uint32_t(cards.size()), rnet_checksum(cards.data(), cards.size())) == 0)
            step = kAnswer;
        if (step == kAnswer && rnet_session_state_probe_take_reply(host, nullptr) == 1) {
            rnet_session_state_probe_finish(host);
            step = kSend;
        }
        if (step == kSend && rnet_session_state_begin(host, 2, 0, cards.data(), uint32_t(cards.size())) == 0) step = kSent;
        if (step == kSent && rnet_session_state_take_ready(host, nullptr, nullptr, nullptr, nullptr) == 1)
            rnet_session_state_finish(host, 0);
        rnet_session_wait_recv(host, 5);
    }
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rnet_session_destroy(host);
    ASSERT_TRUE(guest.done()) << guest.output();
    const std::string& out = guest.output();
    EXPECT_TRUE(has(out, "tessaly: netplay guest memory cards refused (wrong size, 262149 bytes)")) << out;
    EXPECT_TRUE(has(out, "tessaly: netplay admit stall timeout sim=0 ")) << out;
    const MatchEnd end = match_end(out);
    ASSERT_TRUE(end.found) << out;
    EXPECT_EQ(end.sim, 0u) << "no frame ran";
    EXPECT_GE(ran, 19.0);
    EXPECT_LT(ran, 60.0) << "the 20 s, and a loaded machine's margin";
    const nlohmann::json report = read_json(guest_in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "netplay_admit_stall");
    expect_whole_cards(guest_in);
}

// The host on the scene disc, the guest on its textured variant: the handshake refuses the match on both
// machines before the first frame, each naming both discs, and both runs fail with nothing written.
TEST(NetplayE2e, TwoMachinesOnDifferentDiscsRefuseTheMatchBeforeTheFirstFrame) {
    Match m(impaired_line(71), "SCENETEX");
    ASSERT_TRUE(m.started);
    // Each machine's cards hold saves of their own, which a refused match leaves as they were.
    std::map<fs::path, std::vector<uint8_t>> cards;
    for (const Install* in : {&m.host_in, &m.guest_in})
        for (const char* name : {"card1.mcd", "card2.mcd"}) {
            std::vector<uint8_t> card(kMemcardBytes);
            memcard_format(card.data());
            card[kMemcardBytes - 1] = uint8_t(cards.size() + 1);
            tessaly_test::write_file(*in / name, card);
            cards[*in / name] = card;
        }
    m.start(Mode::kDelay, 4, seat_script(9009, 100000), seat_script(9010, 100000));
    m.wait_both(kRunSeconds);
    EXPECT_EQ(m.host->status(), 1) << m.host->output();
    EXPECT_EQ(m.guest->status(), 1) << m.guest->output();
    for (const auto& [log, mine, theirs] : {std::tuple{&m.host->output(), "\"SCENE\"", "\"SCENETEX\""},
                                            std::tuple{&m.guest->output(), "\"SCENETEX\"", "\"SCENE\""}}) {
        const std::regex refused(std::string("tessaly: netplay: the match is refused: this machine plays disc ") + mine +
                                 " \\(TOC [0-9a-f]{8}, program [0-9a-f]{8}, translation [0-9a-f]{8}\\), the other machine disc " + theirs);
        EXPECT_TRUE(std::regex_search(*log, refused)) << *log;
        EXPECT_EQ(count_of(*log, "the match is refused"), 1u) << "told once";
        EXPECT_FALSE(has(*log, "netplay lockstep armed")) << "no frame ran";
        EXPECT_TRUE(has(*log, "tessaly: netplay ended (netplay_refused) \xE2\x80\x94 the run ends")) << *log;
    }
    const nlohmann::json report = read_json(m.guest_in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "netplay_refused");
    for (const auto& [path, card] : cards) EXPECT_EQ(tessaly_test::read_file(path), card) << path;
    expect_whole_cards(m.guest_in);
}

// Rollback machines forced apart where no repair reaches: a byte of the guest's memory changes (through its
// debug server) while the line loses both machines' frame commits for 6 s, so the difference shows only at
// ticks past the input history and every snapshot. Both end within 5 s of the first commits that show it,
// each saying so once, and both runs fail.
TEST(NetplayE2e, InRollbackModeMachinesForcedApartBothEndSayingAtWhichTick) {
    using Clock = std::chrono::steady_clock;
    Match m(impaired_line(72));
    ASSERT_TRUE(m.started);
    const int debug_port = tessaly_test::free_tcp_port();
    m.guest_args = {"--debug-port", std::to_string(debug_port)};
    auto hidden = std::make_shared<std::atomic<bool>>(false);
    m.proxy.set_filter([hidden](tessaly_test::ImpairDirection, const std::vector<uint8_t>& d) {
        return hidden->load() && d.size() >= 6 && (d[4] | d[5] << 8) == RNET_MSG_RB_FRAME_COMMIT;
    });
    // Pads that never change: no prediction is ever wrong, so no rollback loads a snapshot from before the
    // write and undoes it.
    const std::string still = std::string("1 nettrace ") + kTraceFile + "; 100000 quit";
    m.start(Mode::kRollback, 5, still, still);
    const auto launched = Clock::now();
    ASSERT_TRUE(reached(*m.guest, m.guest_in, 600, kRunSeconds)) << "the match never got going\n" << m.guest->output();
    hidden->store(true);
    const std::string reply =
        tessaly_test::send_raw(debug_port, R"({"id":1,"cmd":"write_ram","addr":"0x80100000","val":"0x5A"})" "\n");
    ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    hidden->store(false);
    const auto shown = Clock::now();
    m.wait_both(kRunSeconds);
    EXPECT_EQ(m.host->status(), 1) << m.host->output();
    EXPECT_EQ(m.guest->status(), 1) << m.guest->output();
    const std::regex apart("tessaly: netplay: the two machines went apart at tick (\\d+)");
    for (const Launch* run : {m.host.get(), m.guest.get()}) {
        std::smatch at;
        ASSERT_TRUE(std::regex_search(run->output(), at, apart)) << run->output();
        EXPECT_EQ(count_of(run->output(), "tessaly: netplay: the two machines went apart"), 1u) << "told once";
        const double after = std::chrono::duration<double>(launched + std::chrono::duration_cast<Clock::duration>(
                                                                          std::chrono::duration<double>(run->seconds())) -
                                                           shown)
                                 .count();
        std::printf("ended %.2f s after the commits showed the difference, apart at tick %s\n", after, at[1].str().c_str());
        EXPECT_LT(after, 5.0);
    }
    const nlohmann::json report = read_json(m.guest_in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "netplay_apart");
    expect_whole_cards(m.host_in);
    expect_whole_cards(m.guest_in);
}

// One program killed mid-run: the other leaves its match within the liveness limit, saying so, with its
// files whole.
void expect_a_kill_ends_the_match(Mode mode) {
    Match m(impaired_line(69));
    ASSERT_TRUE(m.started);
    m.start(mode, mode == Mode::kDelay ? 8 : 5, seat_script(5005, 100000), seat_script(6006, 100000));
    ASSERT_TRUE(reached(*m.guest, m.guest_in, 600, kRunSeconds)) << "the match never got going\n" << m.guest->output();
    const double after = m.kill_and_time(*m.host, *m.guest);
    ASSERT_GE(after, 0);
    ASSERT_EQ(m.guest->status(), 0) << m.guest->output();
    std::printf("the guest left %.2f s after the host was killed\n", after);
    // The limit is 1.5 s of silence; the rest is a loaded machine's margin.
    EXPECT_LT(after, 10.0);
    const MatchEnd ge = match_end(m.guest->output());
    ASSERT_TRUE(ge.found) << m.guest->output();
    EXPECT_EQ(ge.peer_bye, 0) << "no goodbye came";
    const nlohmann::json report = read_json(m.guest_in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "netplay_peer_disconnect");
    expect_whole_cards(m.guest_in);
    expect_whole_cards(m.host_in);
}

TEST(NetplayE2e, AKilledProgramEndsTheOthersMatchWithinTheLivenessLimit) { expect_a_kill_ends_the_match(Mode::kDelay); }

TEST(NetplayE2e, InRollbackModeAKilledProgramEndsTheOthersMatchWithinTheLivenessLimit) {
    expect_a_kill_ends_the_match(Mode::kRollback);
}

// Waits until the run's log holds the text; false once it ended before, or after `seconds`.
bool logged(Launch& run, const Install& in, const std::string& log_name, const std::string& text, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until && !run.done()) {
        std::ifstream log(in / log_name);
        const std::string seen((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (seen.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Two machines that cannot meet say why within 5 s: both chose seat 0, or the host was given the wrong port
// for the guest (the guest's datagrams arrive from the proxy's port, not the one the host expects).
TEST(NetplayE2e, ASeatClashAndAWrongPortAreToldWithinFiveSeconds) {
    struct Case {
        const char* what;
        int guest_seat;
        unsigned host_peer_offset;  // from the match's base port: 2 is the right one
    };
    for (const Case& c : {Case{"seat clash", 0, 2}, Case{"wrong port", 1, 7}}) {
        SCOPED_TRACE(c.what);
        Match m(impaired_line(74));
        ASSERT_TRUE(m.started);
        const Environment env{{"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}, {"PSX_NET_MODE", "delay"}};
        auto side = [&](const Install& in, int seat, unsigned bind, unsigned peer, const char* log) {
            return std::make_unique<Launch>(in,
                                            std::vector<std::string>{"--headless", "--netplay", "--net-slot", std::to_string(seat),
                                                                     "--net-bind", loopback(bind), "--net-peer", loopback(peer),
                                                                     "--net-session-id", "67"},
                                            env, log);
        };
        m.host = side(m.host_in, 0, m.base, m.base + c.host_peer_offset, "host.log");
        m.guest = side(m.guest_in, c.guest_seat, m.base + 1, m.base + 3, "guest.log");
        if (c.guest_seat == 0) {
            for (const auto& [run, in, log] : {std::tuple{m.host.get(), &m.host_in, "host.log"},
                                               std::tuple{m.guest.get(), &m.guest_in, "guest.log"}})
                EXPECT_TRUE(logged(*run, *in, log, "tessaly: netplay: both machines chose seat 0\n", 5)) << log;
        } else {
            EXPECT_TRUE(logged(*m.host, m.host_in, "host.log",
                               "tessaly: netplay: datagrams arrive from " + loopback(m.base + 2) + ", expected " +
                                   loopback(m.base + 7) + "\n",
                               5));
            EXPECT_TRUE(logged(*m.guest, m.guest_in, "guest.log",
                               "waiting for the other player at " + loopback(m.base + 3) +
                                   " (this machine is seat 1, the guest): nothing heard from it yet; ",
                               5));
        }
        m.host->send_signal(SIGKILL);
        m.guest->send_signal(SIGKILL);
        m.wait_both(10);
    }
}

// The guest killed while the host coordinates a save with it, and while the host sends it a slot to load:
// the host's match ends within 3 s each time, saying so, with its files whole.
TEST(NetplayE2e, APeerKilledDuringACoordinatedSaveOrLoadEndsTheOthersMatchWithinThreeSeconds) {
    struct Case {
        const char* what;
        const char* request;  // to the host's debug server
        const char* kill_at;  // the host's line after which the guest is killed
    };
    const Case cases[] = {
        {"save", R"({"id":1,"cmd":"savestate","op":"save","slot":1})", "tessaly: netplay save slot=1 \xE2\x80\x94 coordinating"},
        {"load", R"({"id":1,"cmd":"savestate","op":"load","slot":2})", "tessaly: netplay load slot=2 \xE2\x80\x94 transferring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Match m(impaired_line(73));
        ASSERT_TRUE(m.started);
        const int debug_port = tessaly_test::free_tcp_port();
        // The host has a slot 2 of its own, which the guest lacks: the load sends it over the line.
        {
            Launch solo(m.host_in, {"--headless", "--debug-port", std::to_string(debug_port)},
                        {{"TESSALY_SCRIPT", "100000 quit"}, {"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}},
                        "solo.log");
            ASSERT_TRUE(reached(solo, m.host_in, 120, kRunSeconds)) << solo.output();
            const std::string saved =
                tessaly_test::send_raw(debug_port, R"({"id":1,"cmd":"savestate","op":"save","slot":2})" "\n");
            ASSERT_NE(saved.find("\"ok\":true"), std::string::npos) << saved;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
            while (!fs::exists(m.host_in.slot_file(2)) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            tessaly_test::send_raw(debug_port, R"({"id":2,"cmd":"quit"})" "\n");
            ASSERT_EQ(solo.wait(kRunSeconds), 0) << solo.output();
        }
        ASSERT_TRUE(fs::exists(m.host_in.slot_file(2)));
        const std::vector<uint8_t> slot2 = tessaly_test::read_file(m.host_in.slot_file(2));
        fs::remove(m.host_in.diagnostic(kHeartbeatFile));  // the frames the match presents count from 0
        m.host_args = {"--debug-port", std::to_string(debug_port)};
        m.start(Mode::kDelay, 8, seat_script(9013, 100000), seat_script(9014, 100000));
        ASSERT_TRUE(reached(*m.host, m.host_in, 300, kRunSeconds)) << "the match never got going\n" << m.host->output();
        const std::string reply = tessaly_test::send_raw(debug_port, std::string(c.request) + "\n");
        ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
        ASSERT_TRUE(logged(*m.host, m.host_in, "host.log", c.kill_at, kRunSeconds));
        const double after = m.kill_and_time(*m.guest, *m.host);
        ASSERT_GE(after, 0);
        EXPECT_EQ(m.host->status(), 0) << m.host->output();
        std::printf("%s: the host left %.2f s after the guest was killed\n", c.what, after);
        EXPECT_LT(after, 3.0);
        EXPECT_TRUE(has(m.host->output(), "tessaly: netplay: the connection to the other player was lost (nothing heard "
                                          "for 1.5 s)\n"))
            << m.host->output();
        expect_whole_cards(m.host_in);
        EXPECT_EQ(tessaly_test::read_file(m.host_in.slot_file(2)), slot2) << "the host's own slot is untouched";
        if (fs::exists(m.host_in.slot_file(1))) {
            EXPECT_GT(fs::file_size(m.host_in.slot_file(1)), 0u);
        }
    }
}

}  // namespace
