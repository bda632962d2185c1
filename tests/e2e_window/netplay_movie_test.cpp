// Two installed programs play the movie program (interpreted: no translation of it is linked) in rollback
// mode, each in a window of its own. Through each movie both keep in lockstep, and after it both release the
// lockstep once their digests agree again; both machines show the same state on every tick that both logs
// report. On a clean line with nothing pressed (a late input, predicted, is then never wrong) no episode opens
// however the two runs are scheduled; through a lossy, delayed line with both pads busy episodes open around
// the movies and every one of them is repaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "common/udp_impair_proxy.h"
#include "common/udp_ports.h"
#include "install.h"
#include "match_log.h"

namespace {

using namespace e2e_window;

constexpr uint32_t kFrames = 1500;  // three movies: the program shows 120 movie frames after every 400 others
constexpr uint32_t kMovieEveryTicks = 520;
constexpr uint32_t kRollbackFrames = 5000;
// Run limits for a loaded machine: interpreted and windowed, the rollback run took 220 s on a quiet one and
// 540 s under a load of 70 on 15 cores.
constexpr int kLockstepRunSeconds = 600, kRollbackRunSeconds = 1000;

constexpr const char* kMovieToml = R"([game]
name = "Movie"
exe = "MOVIE.EXE"
disc = "MOVIE.cue"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x2000"
stack_base = "0x801FFF00"

[recompiler]
seeds = "seeds.toml"
)";

// One side of a match of the movie program: seat, its port, the port it sends to, its gamepad script.
std::unique_ptr<Launch> movie_side(const Install& in, int seat, unsigned self, unsigned other, const std::string& script) {
    const Environment env{{"TESSALY_SCRIPT", script},        {"SDL_AUDIODRIVER", "dummy"},
                          {"PATH", "/nonexistent"},           {"PSX_NET_STUN_HOST", "127.0.0.1"},
                          {"PSX_NET_MODE", "rb"}};
    return std::make_unique<Launch>(in,
                                    std::vector<std::string>{"--renderer", "software", "--interpret", "--netplay",
                                                             "--net-slot", std::to_string(seat), "--net-bind",
                                                             "127.0.0.1:" + std::to_string(self), "--net-peer",
                                                             "127.0.0.1:" + std::to_string(other), "--net-delay", "5"},
                                    env, seat ? "guest.log" : "host.log");
}

TEST(NetplayMovie, TwoMachinesInRollbackModeKeepInLockstepThroughEachMovieAndReleaseAfterIt) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    const fs::path program = tessaly_test::binary_dir() / "tessaly";
    Install host_in(program, "MOVIE", kMovieToml), guest_in(program, "MOVIE", kMovieToml);
    const unsigned port = tessaly_test::free_udp_run(2);
    auto host = movie_side(host_in, 0, port, port + 1, "10 gamepad attach; " + std::to_string(kFrames) + " quit");
    auto guest = movie_side(guest_in, 1, port + 1, port, "10 gamepad attach; " + std::to_string(kFrames + 300) + " quit");
    ASSERT_EQ(host->wait(kLockstepRunSeconds), 0) << host->output();
    ASSERT_EQ(guest->wait(kLockstepRunSeconds), 0) << guest->output();
    const std::string &h = host->output(), &g = guest->output();

    for (const std::string* log : {&h, &g}) {
        EXPECT_GE(count_of(*log, "tessaly: rb FMV rewind-defer ON"), 3u) << *log;
        EXPECT_GE(count_of(*log, "tessaly: rb FMV settle until sim="), 2u) << *log;
        // Every finished movie's lockstep ends on matching cores; the last one may still be settling.
        EXPECT_GE(count_of(*log, "; cores matched; invent off through unlock_grace"), 2u) << *log;
        EXPECT_EQ(count_of(*log, "DESYNC"), 0u) << *log;
        EXPECT_EQ(count_of(*log, "FIRST CORE DIVERGE"), 0u) << *log;
        EXPECT_EQ(count_of(*log, "tessaly: rb begin epoch="), 0u) << *log;
    }
    const auto hd = live_digests(h), gd = live_digests(g);
    size_t compared = 0;
    for (const auto& [tick, parts] : hd) {
        const auto other = gd.find(tick);
        if (other == gd.end()) continue;
        ++compared;
        EXPECT_EQ(parts, other->second) << "tick " << tick;
    }
    EXPECT_GE(compared, size_t{kFrames / 64}) << "a digest line every 64 ticks in both runs";
}

TEST(NetplayMovie, TwoMachinesInRollbackModePlayTheMovieProgramAlikeThroughALossyDelayedLine) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    const fs::path program = tessaly_test::binary_dir() / "tessaly";
    Install host_in(program, "MOVIE", kMovieToml), guest_in(program, "MOVIE", kMovieToml);
    const unsigned base = tessaly_test::free_udp_run(4);
    tessaly_test::ImpairSettings line;
    // Jitter makes inputs late now and then even for a scheduler that knows the round trip: predictions are
    // made and some prove wrong.
    line.seed = 62;
    line.delay_ms = 40;
    line.jitter_ms = 40;
    line.loss = 0.03;
    tessaly_test::UdpImpairProxy proxy;
    ASSERT_TRUE(proxy.start(uint16_t(base), uint16_t(base + 1), line, uint16_t(base + 2), uint16_t(base + 3)));
    // Slowed by a loaded machine, the five frames of delay can cover all the jitter, and no input comes late:
    // the line also goes dead for 800 ms every 6 s, after which inputs are late at any pace.
    const auto line_up = std::chrono::steady_clock::now();
    proxy.set_filter([line_up](tessaly_test::ImpairDirection, const std::vector<uint8_t>&) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - line_up);
        return ms.count() > 6000 && ms.count() % 6000 < 800;
    });
    // Both quads move all the time, movies included: late inputs prove predictions wrong and episodes open.
    const std::string host_script = busy_host_pads(kRollbackFrames);
    const std::string guest_script = busy_guest_pads(kRollbackFrames);
    auto host = movie_side(host_in, 0, base, base + 2, host_script);
    auto guest = movie_side(guest_in, 1, base + 1, base + 3, guest_script);
    const int host_status = host->wait(kRollbackRunSeconds), guest_status = guest->wait(kRollbackRunSeconds);
    proxy.stop();
    const std::string &h = host->output(), &g = guest->output();
    // A machine that ends the match ends it for both, and the first to see a fault may be either: show both.
    ASSERT_EQ(host_status, 0) << "host:\n" << h << "\nguest:\n" << g;
    ASSERT_EQ(guest_status, 0) << "guest:\n" << g << "\nhost:\n" << h;
    auto both = [&](const std::string& part) { return count_of(h, part) + count_of(g, part); };
    std::printf("rollback movie match: host %.1f s, guest %.1f s; %zu episodes opened, %zu commits, %zu aborts, "
                "%zu realigns, %zu media key-frame episodes, %zu key frames sent, %zu matched by probe, %zu heals; "
                "proxy dropped %llu of %llu datagrams\n",
                host->seconds(), guest->seconds(), both("tessaly: rb begin epoch="),
                both("tessaly: rb episode commit through="), both("tessaly: rb episode ABORT"),
                both("tessaly: rb realign applied"), both("media_kf=1"), both("tessaly: rb MEDIA-KF transfer start"),
                both("tessaly: rb MEDIA-KF hash match"), both("tessaly: rb begin post-FMV heal KF"),
                static_cast<unsigned long long>(proxy.counts().dropped),
                static_cast<unsigned long long>(proxy.counts().received));
    EXPECT_GT(both("tessaly: rb begin epoch="), 0u);
    // Replayed frames and the frames a window presents while the match waits count as vblanks of the script
    // too: the match ends at the tick the logs say, the earlier the busier the machine.
    const MatchEnd host_end = match_end(h), guest_end = match_end(g);
    ASSERT_TRUE(host_end.found) << h;
    ASSERT_TRUE(guest_end.found) << g;
    const uint32_t end = std::min(host_end.sim, guest_end.sim);
    for (const std::string* log : {&h, &g}) {
        EXPECT_GE(count_of(*log, "tessaly: rb FMV settle until sim="), std::max(end / kMovieEveryTicks, 1u) - 1)
            << "the movies were played, one every " << kMovieEveryTicks << " ticks, through tick " << end;
        EXPECT_EQ(count_of(*log, "FIRST CORE DIVERGE"), 0u) << *log;
    }
    const auto hd = live_digests(h), gd = live_digests(g);
    uint32_t last = 0;
    size_t compared = 0;
    for (const auto& [tick, parts] : hd) {
        const auto other = gd.find(tick);
        if (other == gd.end()) continue;
        last = tick;
        ++compared;
        EXPECT_EQ(parts, other->second) << "tick " << tick;
    }
    std::printf("rollback movie match ended at tick %u; %zu ticks' digests compared, the last at %u\n", end, compared,
                last);
    // Three movies at least, however busy the machine (a load of 87 on 15 cores reached tick 1,979 of 5,000).
    EXPECT_GT(end, 3 * kMovieEveryTicks);
    EXPECT_GE(last + 64, end) << "the digests reach the end of the match";
    if (HasFailure()) std::printf("host:\n%s\nguest:\n%s\n", h.c_str(), g.c_str());
}

}  // namespace
