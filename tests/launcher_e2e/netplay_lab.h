// Two installations of the program, each on a machine of its own in a lab segment (network namespaces
// joined by a bridge, tests/common/lan_lab.h), started at once with the launcher and played through its
// Netplay view by LNG_SCRIPT; the test's own process is a host of the segment too (10.77.0.1), where it
// runs the servers the match needs. Use it inside run_with_private_network.
#pragma once

#include "scenario.h"

#include "common/lan_lab.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scenario {

inline constexpr const char* kLabServerAddress = "10.77.0.1";

// One player: the name the settings give, the launcher's script, the game's script (TESSALY_SCRIPT, empty
// for none), further environment, and whether player 1 plays on a game controller (the script's virtual
// one) rather than the keyboard.
struct LabSeat {
    std::string name;
    std::string launcher_script;
    std::string game_script;
    std::vector<std::pair<std::string, std::string>> env;
    bool gamepad = false;
};

struct LabRun {
    int status = -1;
    std::string output;
};

// Installs each seat's program (a two-player scene game) and runs them at once, seat n on 10.77.0.(n + 2)
// (or all on this machine, beside the test), each for at most `seconds`. setup_error is set when the lab or
// an installation could not be made.
class NetplayLab {
public:
    enum class Where { kLabMachines, kThisMachine };
    explicit NetplayLab(Where where = Where::kLabMachines);
    bool ready() const { return setup_error.empty(); }
    std::vector<LabRun> play(const std::vector<LabSeat>& seats, int seconds);
    // A file the seat's run left in its installation, or empty.
    std::string read(size_t seat, const std::string& relative) const;

    std::string setup_error;

private:
    std::unique_ptr<tessaly_test::LanLab> lab_;  // none on this machine
    std::vector<std::unique_ptr<Install>> installs_;
};

// The numbers of the first line that starts with `prefix`, read as "key=value" words ("sim=12 frames=9"
// gives {sim:12, frames:9}); a key without a line or a number is -1.
long long line_value(const std::string& output, const std::string& prefix, const std::string& key);

// What the runs printed: failures collected as lines, each run's output appended when there is one.
struct Verdict {
    std::string failures;
    void expect(bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    }
    std::string report(const std::vector<LabRun>& runs) const;
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline constexpr const char* kMatchEnded = "psx_netplay: match ended ";
inline constexpr const char* kMatchStarted = "psx_netplay: started ";

// What both sides (seat 0 the host, seat 1 the guest) of a match that the guest's script quit after
// `quit_frame` must show: the session BIOS the host settled (its line that starts with `settled`) and both
// started the match on, OpenBIOS here, that many frames played and confirmed by the peer's digests almost to the end,
// no divergence of inputs or machines, the guest's goodbye and the host back in its lobby.
void expect_played(Verdict& v, const std::vector<LabRun>& runs, int quit_frame, const std::string& settled);

}  // namespace scenario
