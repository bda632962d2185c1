// The determinism self-check over whole runs of the program on the scene disc: windows that pass, the fault it
// must find, and the windows it does not open, gives up or ends for good.
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime_paths.h"
#include "common/headless_run.h"
#include "common/test_util.h"
#include "frontend/frontend_settings.h"
#include "frontend/launch_prep.h"
#include "frontend/machine_pass.h"
#include "frontend/savestate.h"
#include "frontend/script.h"
#include "frontend/startup_state.h"
#include "frontend/vblank_present.h"
#include "gpu/gpu.h"
#include "netplay/netplay_front.h"


namespace {

bool g_netplay_on = false;
int netplay_probe() { return g_netplay_on ? 1 : 0; }

bool any_argument(const std::string&, std::string*) { return true; }

// GP1(08h) with bit 4: the display shows 24-bit colour, as while a movie plays.
constexpr uint32_t kDisplayMode15 = 0x08000001u, kDisplayMode24 = 0x08000011u;

void register_verbs() {
    script_register_verb({"depth24", any_argument, [](const ScriptStep& s) {
                              gpu_write_gp1(s.argument == "on" ? kDisplayMode24 : kDisplayMode15);
                          }});
    // Asked for before the vblank's input, as the player's save key is.
    script_register_verb(
        {"savestate", any_argument, [](const ScriptStep&) { savestate_request_save(0); }, kScriptBeforeEvents});
    script_register_verb({"netplay", any_argument, [](const ScriptStep&) { g_netplay_on = true; }});
}

class SelfcheckScene : public tessaly_test::HeadlessRun {
protected:
    void SetUp() override {
        HeadlessRun::SetUp();
        st->disc_speed = "instant";
        plan.bios_path = E2E_BIOS_ROM;
        plan.disc_path = plan.effective_disc_path = E2E_DISC_CUE;
        script_reset();
        register_verbs();
        g_netplay_on = false;
        psx_selfcheck_set_netplay_probe_for_testing(netplay_probe);
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
        unsetenv("PSX_RB_SELFCHECK_FAULT");
    }
    void TearDown() override {
        psx_selfcheck_set_netplay_probe_for_testing(nullptr);
        script_reset();
        HeadlessRun::TearDown();
    }
    // The run with the script; its end status.
    int run(const std::string& script) {
        std::string error;
        EXPECT_TRUE(script_parse(script, &error)) << error;
        return HeadlessRun::run();
    }
    std::vector<std::smatch> lines(const std::string& pattern) const {
        std::vector<std::smatch> found;
        const std::regex re(pattern);
        for (auto it = std::sregex_iterator(err.begin(), err.end(), re); it != std::sregex_iterator(); ++it)
            found.push_back(*it);
        return found;
    }
};

// A machine that reloads and replays alike passes every window; the fault it injects into the first pass's
// record is the one cold mismatch it reports, at the middle of the span, in "ram", and the warm comparison
// still passes.
TEST_F(SelfcheckScene, WindowsPassAndTheInjectedFaultIsTheOneColdMismatch) {
    setenv("PSX_RB_SELFCHECK_FAULT", "1", 1);
    ASSERT_EQ(run("1250 quit"), 0) << err;
    EXPECT_TRUE(said("tessaly: selfcheck enabled interval=120 span=8 fault=1 prime=1 mash=0 rate=75 seed=12648430\n"));
    const auto snaps = lines(R"(selfcheck win#(\d+) snap boundary=(\d+) )");
    ASSERT_GE(snaps.size(), 2u) << err;
    EXPECT_EQ(snaps[0][2], "900") << "the first window opens at frame boundary 900";
    const auto ends = lines(R"(selfcheck win#(\d+) (PASS|FAIL|aborted)[^\n]*)");
    ASSERT_GE(ends.size(), 2u) << err;
    for (size_t w = 0; w < ends.size(); ++w) {
        EXPECT_EQ(ends[w][2], "PASS") << ends[w][0];
        EXPECT_NE(ends[w][0].str().find("warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8;"), std::string::npos)
            << ends[w][0];
        // A reloaded snapshot goes on exactly as the machine that took it: not one part of one frame drifts.
        EXPECT_NE(ends[w][0].str().find("restore-drift 0/8"), std::string::npos) << ends[w][0];
    }
    const auto cold = lines(R"(selfcheck win#\d+ COLD idx=(\d+) parts=(\S+) )");
    ASSERT_EQ(cold.size(), ends.size()) << err;
    for (const auto& c : cold) {
        EXPECT_EQ(c[1], "4");
        EXPECT_EQ(c[2], "ram");
    }
    EXPECT_TRUE(lines("DIVERGE").empty()) << err;
    EXPECT_EQ(lines(R"(ambient-prime begin)").size(), ends.size()) << "one warm-up pass per window";
}

// No window opens while a movie shows 24-bit colour; a save state asked for in a window ends that window and
// the game runs on into the next; netplay ends the check for the rest of the run.
TEST_F(SelfcheckScene, MoviesSaveStatesAndNetplayKeepWindowsShut) {
    ASSERT_EQ(run("850 depth24 on; 950 depth24 off; 955 savestate; 1180 netplay; 1400 quit"), 0) << err;
    const auto snaps = lines(R"(selfcheck win#(\d+) snap boundary=(\d+) )");
    ASSERT_GE(snaps.size(), 2u) << err;
    EXPECT_GT(std::stoul(snaps[0][2]), 950u) << "not while the movie played";
    EXPECT_EQ(lines(R"(selfcheck win#1 aborted \(user savestate during record\))").size(), 1u) << err;
    EXPECT_TRUE(said("savestate: SAVED slot 1")) << "the save the player asked for is made";
    EXPECT_EQ(lines(R"(selfcheck win#2 PASS )").size(), 1u) << err;
    EXPECT_EQ(lines(R"(selfcheck off \(netplay active\))").size(), 1u) << err;
    EXPECT_TRUE(lines(R"(selfcheck win#3 )").empty()) << err;
}

}  // namespace
