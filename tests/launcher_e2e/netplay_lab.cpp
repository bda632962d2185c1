/*
 * Runs the seats of a netplay match at the same time and judges the match from the text they
 * print. Play first makes an installation and a callable for each seat, then runs the callables in
 * threads, so no program starts before all of them are set up. A seat's result travels as one
 * string, the exit status on its first line, whether it ran here or on a lab machine. The checks
 * pick numbers out of those outputs with line_value and collect failures in a Verdict, whose
 * report is empty on success.
 */
#include "netplay_lab.h"

#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace scenario {

namespace {

constexpr size_t kOutputShown = 12000;  // the end of each run's output in a report

std::string settings_for(const LabSeat& seat) {
    std::string s = settings_toml("\n[netplay]\nplayer_name = \"" + seat.name + "\"\n\n[disc]\npath = \"discs/SCENE.cue\"\n");
    const std::string keyboard = "p1_device = \"keyboard\"";
    // The search is repeated as a guard because replacing at npos would throw; settings without
    // exactly this text stay as they are.
    if (seat.gamepad && s.find(keyboard) != std::string::npos)
        s.replace(s.find(keyboard), keyboard.size(), "p1_device = \"gamepad\"");
    return s;
}

}  // namespace

NetplayLab::NetplayLab(Where where) {
    if (where == Where::kThisMachine) return;
    lab_ = std::make_unique<tessaly_test::LanLab>();
    // The address is joined only when the lab is ready, since || stops at the first failure.
    if (!lab_->ready() || !lab_->join(std::string(kLabServerAddress) + "/24")) setup_error = "the lab segment could not be made";
}

std::vector<LabRun> NetplayLab::play(const std::vector<LabSeat>& seats, int seconds) {
    std::vector<LabRun> runs(seats.size());
    // Every early return still gives one entry per seat, with status -1 and no output.
    if (!ready()) return runs;
    std::vector<std::function<std::string()>> plays;
    for (size_t i = 0; i < seats.size(); ++i) {
        Game game;
        game.players = 2;
        installs_.push_back(std::make_unique<Install>(settings_for(seats[i]), game));
        // The reference stays valid while installs_ grows, because the vector moves only the
        // pointers; the closure below relies on that after this pass of the loop ends.
        const Install& in = *installs_.back();
        if (!in.setup_error.empty()) {
            setup_error = in.setup_error;
            return runs;
        }
        std::vector<std::pair<std::string, std::string>> env = {{"LNG_SCRIPT", seats[i].launcher_script}};
        if (!seats[i].game_script.empty()) env.emplace_back("TESSALY_SCRIPT", seats[i].game_script);
        env.insert(env.end(), seats[i].env.begin(), seats[i].env.end());
        auto run = [&in, env, seconds] {
            const tessaly_test::ProgramRun r = in.run({"--launcher"}, env, seconds);
            return std::to_string(r.status) + "\n" + r.output;
        };
        if (!lab_) {
            plays.push_back(run);
            continue;
        }
        // The machine is forked from here: it runs the program with what it was given when asked.
        const int m = lab_->add_machine("10.77.0." + std::to_string(i + 2) + "/24", in.root,
                                        [run](const std::string&) { return run(); }, nullptr);
        if (m < 0) {
            setup_error = "a lab machine could not be made";
            return runs;
        }
        // The wait is in milliseconds and outlasts the program's own limit by 30 seconds: 150
        // seconds give 180000.
        plays.push_back([this, m, seconds] { return lab_->ask(m, "run", (seconds + 30) * 1000); });
    }
    // Each thread writes only its own element of runs, which is never resized here, so no lock is
    // needed.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < plays.size(); ++i) {
        threads.emplace_back([&, i] {
            const std::string answer = plays[i]();
            const size_t eol = answer.find('\n');
            // "0\nhello" gives status 0 and output "hello"; an answer without a line break counts
            // as status -1 and is kept whole as output.
            runs[i].status = eol == std::string::npos ? -1 : std::atoi(answer.substr(0, eol).c_str());
            runs[i].output = eol == std::string::npos ? answer : answer.substr(eol + 1);
        });
    }
    for (std::thread& t : threads) t.join();
    return runs;
}

// Seats count over all installations made so far, as play only appends to installs_. A missing
// file and an empty one both read as "".
std::string NetplayLab::read(size_t seat, const std::string& relative) const {
    if (seat >= installs_.size()) return "";
    std::error_code ec;
    const fs::path file = *installs_[seat] / relative;
    return fs::exists(file, ec) ? tessaly_test::read_text(file) : "";
}

long long line_value(const std::string& output, const std::string& prefix, const std::string& key) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream words(line.substr(prefix.size()));
        for (std::string word; words >> word;) {
            // The "=" keeps a key from matching a longer one that begins with it.
            if (word.rfind(key + "=", 0) != 0) continue;
            char* end = nullptr;
            const long long v = std::strtoll(word.c_str() + key.size() + 1, &end, 10);
            // If end has not moved there were no digits; text after the digits is ignored, so
            // "frames=300," gives 300.
            return end && end != word.c_str() + key.size() + 1 ? v : -1;
        }
        return -1;
    }
    return -1;
}

void expect_played(Verdict& v, const std::vector<LabRun>& runs, int quit_frame, const std::string& settled) {
    if (runs.size() != 2) {
        v.expect(false, "not two runs");
        return;
    }
    // The host settles the BIOS; both start the match on it.
    const std::string& host = runs[0].output;
    // Without a line break after the token the computed length is huge, and substr cuts it at the
    // end of the output.
    const size_t at = host.find(settled);
    const std::string token =
        at == std::string::npos ? "" : host.substr(at + settled.size(), host.find('\n', at) - at - settled.size());
    v.expect(token == "openbios", "host: the lobby settled \"" + token + "\"");
    for (size_t i = 0; i < 2; ++i) {
        const std::string& out = runs[i].output;
        const std::string seat = i == 0 ? "host: " : "guest: ";
        v.expect(runs[i].status == 0, seat + "the program did not end with status 0");
        v.expect(has(out, "tessaly: netplay session BIOS = OpenBIOS"), seat + "the match did not run on OpenBIOS");
        const long long frames = line_value(out, kMatchEnded, "frames");
        const long long confirmed = line_value(out, kMatchEnded, "confirmed");
        v.expect(frames >= quit_frame - 30, seat + "played " + std::to_string(frames) + " frames");
        // With no match-ended line both values are -1, and -1 >= -31 would pass; confirmed > 0
        // rejects that case.
        v.expect(confirmed >= frames - 30 && confirmed > 0,
                 seat + "digests confirmed through " + std::to_string(confirmed) + " of " + std::to_string(frames));
        v.expect(!has(out, "DIVERGE") && !has(out, "INPUT desync"), seat + "the machines went apart");
    }
    v.expect(line_value(runs[1].output, kMatchEnded, "peer_bye") == 0, "guest: it quit, the host did not");
    v.expect(line_value(runs[0].output, kMatchEnded, "peer_bye") == 1, "host: no goodbye from the guest");
    v.expect(has(runs[0].output, "returning to lobby"), "host: did not return to the lobby");
}

std::string Verdict::report(const std::vector<LabRun>& runs) const {
    if (failures.empty()) return "";
    std::string out = failures;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string o;
        std::istringstream lines(runs[i].output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("[boot-timing]", 0) != 0) o += line + "\n";
        // Boot-timing lines are dropped before the size is measured, so they take no room from the
        // tail that is shown.
        out += "--- seat " + std::to_string(i) + " (status " + std::to_string(runs[i].status) + "), its output" +
               (o.size() > kOutputShown ? " (end)" : "") + ":\n" +
               (o.size() > kOutputShown ? o.substr(o.size() - kOutputShown) : o) + "\n";
    }
    return out;
}

}  // namespace scenario
