// Two installed programs play the movie program (interpreted: no translation of it is linked) in rollback
// mode, each in a window of its own. Through each movie both keep in lockstep, and after it both release the
// lockstep once their digests agree again; both machines show the same state on every tick that both logs
// report. Nothing is pressed, so that a late input, predicted, is never wrong: no episode opens however the
// two runs are scheduled.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "common/udp_ports.h"
#include "install.h"

namespace {

using namespace e2e_window;

constexpr uint32_t kFrames = 1500;  // four movies: the program shows 120 movie frames after every 240 others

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

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Tick -> the machine's part digests, from the log's digest lines.
std::map<uint32_t, std::string> digests_by_tick(const std::string& log) {
    std::map<uint32_t, std::string> by_tick;
    static const std::regex dig("rb live dig local sim=(\\d+) ([^\\n]*)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), dig); it != std::sregex_iterator(); ++it)
        by_tick.emplace(uint32_t(std::stoul((*it)[1].str())), (*it)[2].str());
    return by_tick;
}

TEST(NetplayMovie, TwoMachinesInRollbackModeKeepInLockstepThroughEachMovieAndReleaseAfterIt) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    const fs::path program = tessaly_test::binary_dir() / "tessaly";
    Install host_in(program, "MOVIE", kMovieToml), guest_in(program, "MOVIE", kMovieToml);
    const unsigned port = tessaly_test::free_udp_run(2);
    auto side = [&](const Install& in, int seat) {
        const std::string script = "10 gamepad attach; " + std::to_string(kFrames + 300 * seat) + " quit";
        const Environment env{{"TESSALY_SCRIPT", script},        {"SDL_AUDIODRIVER", "dummy"},
                              {"PATH", "/nonexistent"},           {"PSX_NET_STUN_HOST", "127.0.0.1"},
                              {"PSX_NET_MODE", "rb"}};
        const std::string self = "127.0.0.1:" + std::to_string(port + seat), other = "127.0.0.1:" + std::to_string(port + 1 - seat);
        return std::make_unique<Launch>(in,
                                        std::vector<std::string>{"--renderer", "software", "--interpret", "--netplay",
                                                                 "--net-slot", std::to_string(seat), "--net-bind", self,
                                                                 "--net-peer", other, "--net-delay", "5"},
                                        env, seat ? "guest.log" : "host.log");
    };
    auto host = side(host_in, 0);
    auto guest = side(guest_in, 1);
    ASSERT_EQ(host->wait(420), 0) << host->output();
    ASSERT_EQ(guest->wait(420), 0) << guest->output();
    const std::string &h = host->output(), &g = guest->output();

    for (const std::string* log : {&h, &g}) {
        EXPECT_GE(occurrences(*log, "tessaly: rb FMV rewind-defer ON"), 4u) << *log;
        EXPECT_GE(occurrences(*log, "tessaly: rb FMV settle until sim="), 4u) << *log;
        // Every finished movie's lockstep ends on matching cores; the last one may still be settling.
        EXPECT_GE(occurrences(*log, "; cores matched; invent off through unlock_grace"), 3u) << *log;
        EXPECT_EQ(occurrences(*log, "DESYNC"), 0u) << *log;
        EXPECT_EQ(occurrences(*log, "FIRST CORE DIVERGE"), 0u) << *log;
        EXPECT_EQ(occurrences(*log, "tessaly: rb begin epoch="), 0u) << *log;
    }
    const auto hd = digests_by_tick(h), gd = digests_by_tick(g);
    size_t compared = 0;
    for (const auto& [tick, parts] : hd) {
        const auto other = gd.find(tick);
        if (other == gd.end()) continue;
        ++compared;
        EXPECT_EQ(parts, other->second) << "tick " << tick;
    }
    EXPECT_GE(compared, size_t{kFrames / 64}) << "a digest line every 64 ticks in both runs";
}

}  // namespace
