// A lobby match over ICE, relay-only through coturn: two installed programs, each on a machine of its own
// (or both on this one, with the servers on loopback), meet in the test lobby server through the launcher's
// Netplay view; the lobby hands out coturn's credentials and the host forces TURN in the match options and
// starts once the guest's latency is measured. Both seats press buttons and move the sticks (seeded holds of a
// few frames) for 1,000 frames of the scene disc; the digest traces of both agree for every frame both
// finished and the memories at the state tick, the diagnostics show the relayed path, and no candidate of
// the lab's machines names an address outside the lab.
#include "netplay_lab.h"

#include "common/service_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace scenario;

constexpr int kFrames = 1000;
constexpr int kStateTick = 990;  // the memories' digests are traced here, before the guest quits
constexpr const char* kTrace = "trace.txt";
constexpr int kProgramSeconds = 180;
constexpr int kLabSeconds = 280;

// The seat's pad: attached at once, then buttons and a stick changed every 6 to 21 frames from a seeded
// xorshift, each button released before the next is pressed.
std::string pad_script(uint32_t seed, int frames) {
    static const char* const kButtons[] = {"a", "b", "x", "y", "dpup", "dpdown", "dpleft", "dpright", "leftshoulder"};
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    std::string s = "1 gamepad attach";
    const char* held = nullptr;
    for (int f = 10; f < frames - 30; f += 6 + static_cast<int>(next() % 16)) {
        const std::string at = ";" + std::to_string(f) + " gamepad ";
        if (held) s += at + "release " + held;
        held = kButtons[next() % (sizeof kButtons / sizeof *kButtons)];
        s += at + "press " + held + at + "axis leftx " + std::to_string(static_cast<int>(next() % 65536) - 32768);
    }
    return s;
}

// A digest trace: the core digest of each tick, and the state line of the state tick.
struct Trace {
    std::map<long, std::string> core;
    std::string state;
};

Trace read_trace(const std::string& text) {
    Trace t;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("state ", 0) == 0) {
            t.state = line;
            continue;
        }
        std::istringstream words(line);
        long tick = -1;
        std::string digest;
        if (words >> tick >> digest) t.core[tick] = digest;
    }
    return t;
}

// Empty when both traces agree on every tick both finished (at least `ticks` of them) and on the state line.
std::string compare_traces(const Trace& a, const Trace& b, long ticks) {
    long both = 0;
    for (const auto& [tick, digest] : a.core) {
        const auto other = b.core.find(tick);
        if (other == b.core.end()) continue;
        if (other->second != digest) return "tick " + std::to_string(tick) + ": " + digest + " and " + other->second;
        ++both;
    }
    if (both < ticks) return "only " + std::to_string(both) + " ticks in both traces";
    if (a.state.empty() || a.state != b.state) return "the memories: \"" + a.state + "\" and \"" + b.state + "\"";
    return "";
}

// Every dotted address in the text is one of the lab's or loopback.
std::string foreign_address(const std::string& text) {
    static const std::regex quad(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))");
    for (std::sregex_iterator it(text.begin(), text.end(), quad), end; it != end; ++it) {
        const std::string a = it->str();
        if (a.rfind("10.77.0.", 0) != 0 && a.rfind("127.", 0) != 0 && a != "0.0.0.0") return a;
    }
    return "";
}

// Two seats meet in the test lobby server and play an ICE match relayed through coturn, both on `server`
// (an address of the lab or loopback): empty when the match kept both machines in step, else what went
// wrong. The lab's machines must name no address outside it.
std::string play_relayed(NetplayLab::Where where, const std::string& server_address) {
    NetplayLab lab(where);
    tessaly_test::TempDir logs;
    tessaly_test::TurnServer turn;
    tessaly_test::LobbyServer server;
    if (!lab.ready() || !turn.start(logs.path(), server_address)) return "setup: " + lab.setup_error + " (or no coturn)";
    if (!server.start(logs.path(), {"--host", server_address, "--turn-host", turn.host(), "--turn-port",
                                    std::to_string(turn.port()), "--turn-user", turn.user(), "--turn-password",
                                    turn.password()}))
        return std::string("setup: the lobby server did not start");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"PSX_NET_LOBBY_URL", server.url()}, {"PSX_NET_TRANSPORT", "ice"}, {"PSX_NET_DIAG", "1"}};
    const std::string size = std::string(kWindowSize) + ";view:netplay;";
    const std::string trace_step = "1 nettrace " + std::string(kTrace) + " " + std::to_string(kStateTick) + ";";
    const LabSeat host{"Ann", size + "np_host:online;np_rollback:0;np_force_turn:1;np_start:measured",
                       trace_step + pad_script(0x1234567u, kFrames), env, true};
    const LabSeat guest{"Ben", size + "np_join:0",
                        trace_step + pad_script(0x89abcdefu, kFrames) + ";" + std::to_string(kFrames) + " quit", env, true};
    const std::vector<LabRun> runs = lab.play({host, guest}, kProgramSeconds);
    if (!lab.ready()) return "setup: " + lab.setup_error;

    Verdict v;
    expect_played(v, runs, kFrames, "tessaly: lobby settled session BIOS = ");
    for (size_t i = 0; i < 2; ++i) {
        const std::string seat = i == 0 ? "host: " : "guest: ";
        const std::string& out = runs[i].output;
        v.expect(has(out, "psx_netplay: FORCE_TURN") && line_value(out, kMatchStarted, "force_turn") == 1,
                 seat + "TURN was not forced");
        v.expect(has(out, "transport=ice"), seat + "not an ICE match");
        const std::string diag = lab.read(i, "saves/netplay/net_diag.jsonl");
        v.expect(has(diag, "\"ice_path\":\"relay\"") && has(diag, "\"turn\":1"),
                 seat + "net_diag.jsonl shows no relayed path with the TURN flag");
        v.expect(!has(diag, "\"ice_path\":\"host\"") && !has(diag, "\"ice_path\":\"srflx\""),
                 seat + "a path that was not relayed");
        // PSX_NET_LOBBY_URL names this run's server only: neither file the launcher keeps learns it (the host
        // wrote its network settings when it created the lobby).
        for (const char* file : {"settings.toml", "saves/netplay/network settings"})
            v.expect(!has(lab.read(i, file), server.url()), seat + file + " kept the run's lobby address");
        if (i == 0)
            v.expect(has(lab.read(i, "saves/netplay/network settings"), "\npreferred_port="), seat + "no network settings kept");
        if (where == NetplayLab::Where::kLabMachines) {
            const std::string foreign = foreign_address(diag + out);
            v.expect(foreign.empty(), seat + "an address outside the lab: " + foreign);
        }
    }
    const std::string traces = compare_traces(read_trace(lab.read(0, kTrace)), read_trace(lab.read(1, kTrace)),
                                              kStateTick);
    v.expect(traces.empty(), "the digest traces differ: " + traces);
    return v.report(runs);
}

// The waiting room's probe restarts (its own TURN fallback, then the relay-only mode of the match options) and
// the match's agents follow it on the same lobby signals: each agent takes only what its peer's current agent
// sent for it.
TEST(LauncherNetplayIce, ALobbyMatchRelayedThroughTurnKeepsBothMachinesInStep) {
    const auto result = tessaly_test::run_with_private_network(
        [] { return play_relayed(NetplayLab::Where::kLabMachines, kLabServerAddress); }, kLabSeconds);
    if (!result) GTEST_SKIP() << "no network namespace here";
    EXPECT_EQ(*result, "");
}

// Both programs on this machine with coturn and the lobby on 127.0.0.1: the agents bind loopback to reach a
// TURN server there, though the machine has other addresses.
TEST(LauncherNetplayIce, ALobbyMatchRelayedThroughTurnOnLoopbackOnOneMachineKeepsBothInStep) {
    EXPECT_EQ(play_relayed(NetplayLab::Where::kThisMachine, "127.0.0.1"), "");
}

}  // namespace
