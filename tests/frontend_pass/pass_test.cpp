// Whole passes of the program on the scene disc: construction, the run and its end; a match started from
// the command line; and a match from a lobby, which returns to the launcher and plays again. The launcher
// window, the lobby client and the netplay session are fakes here.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime_paths.h"
#include "common/headless_run.h"
#include "common/test_util.h"
#include "common/udp_ports.h"
#include "core/host_hooks.h"
#include "devices/pad.h"
#include "frontend/frontend_settings.h"
#include "frontend/machine_pass.h"
#include "frontend/presentation_state.h"
#include "frontend/rematch.h"
#include "frontend/script.h"
#include "frontend/vblank_present.h"
#include "frontend/window_setup.h"
#include "gpu/gpu_render.h"
#include "launcher/riraza_launcher.h"
#include "mods/mod_runtime.h"
#include "net/lan_lobby_state.h"
#include "net/lobby_front.h"
#include "netplay/netplay_front.h"

namespace fs = std::filesystem;

// ---- fakes of the launcher, the lobby and the netplay session ----

namespace {
// Runs whole passes of the program with its outside partners replaced by fakes that one global, g,
// steers. A test fills in what the launcher and the peer will do, calls run(), and then reads the
// counters and ordered call lists back from g. In a match, control goes through psx_netplay_start
// and then psx_netplay_match_end, once per admission, until the peer leaves. A lobby match goes on
// to fake_launcher_window, whose next listed answer leads to another pass or ends the run. SetUp
// replaces g, so a test has to make its choices in its own body.
struct Fakes {
    std::vector<int> launcher_results;  // what each launcher run returns, in order
    int launcher_runs = 0;
    bool rematch_as_match = true;       // a launcher play asks for another match
    int heartbeat_starts = 0;
    int plugin_activations = 0;
    std::vector<std::string> lobby_calls;
    bool session = false;
    int admissions = 0;
    int leave_at_admission = 0;         // the peer leaves at this admission of every pass (0: never)
    std::vector<int> windows_per_pass;  // whether a window existed when the session started
    // Starts zeroed, so psx_lobby_match_caps answers null until a test sets valid.
    PsxLobbyMatchCaps caps{};
};
Fakes g;
}  // namespace

int fake_launcher_window(const char*, RirazaLauncherCSettings* settings, const RirazaLauncherCGameInfo*, const char*,
                         const char*, char*, size_t) {
    // Past the end of the list the answer is CLOSED, so a run that asks once too often ends
    // instead of looping, and launcher_runs shows the extra call.
    const int r = g.launcher_runs < static_cast<int>(g.launcher_results.size()) ? g.launcher_results[g.launcher_runs]
                                                                               : RIRAZA_LAUNCHER_RESULT_CLOSED;
    ++g.launcher_runs;
    if (r == RIRAZA_LAUNCHER_RESULT_PLAY && g.rematch_as_match) {
        // The request for a match travels back in the settings record; the return value says only
        // that play was chosen.
        settings->netplay_launch.valid = 1;
        std::strcpy(settings->netplay_launch.bind, "127.0.0.1:7777");
        settings->netplay_launch.input_player = -1;
    }
    return r;
}

void freeze_heartbeat_start(const char*) { ++g.heartbeat_starts; }
void mod_runtime_activate_plugins() { ++g.plugin_activations; }
// The rest of the mod runtime's start-up calls, answered as a runtime without mods answers them.
namespace TessalyV4 {
bool mod_runtime_initialize(const fs::path&, const std::string&, uint32_t, const fs::path&, std::string*) {
    return true;
}
bool mod_runtime_commit(const fs::path&, std::string*) { return true; }
bool mod_runtime_clear_for_netplay(std::string*) { return true; }
fs::path mod_runtime_effective_disc_path() { return {}; }
}  // namespace TessalyV4
void psx_lobby_leave() { g.lobby_calls.push_back("leave"); }
void psx_lobby_disconnect() { g.lobby_calls.push_back("disconnect"); }
const PsxLobbyMatchCaps* psx_lobby_match_caps() { return g.caps.valid ? &g.caps : nullptr; }

// Does the parts of a session start that the passes depend on: it arms the netplay hook, notes
// whether a window exists and settles the software GPU. A missing or disabled configuration is
// refused before any of this state changes.
int psx_netplay_start(const PsxNetplayConfig* c) {
    if (!c || !c->enabled) return -1;
    g.session = true;
    host_arm(kHostArmedNetplay, true);
    // Counting starts afresh, so that the peer leaves at the same admission of each pass and not
    // just of the first.
    g.admissions = 0;
    g.windows_per_pass.push_back(sdl_window != nullptr);
    psx_frontend_netplay_force_sw_gpu();
    return 0;
}
int psx_netplay_active() { return g.session ? 1 : 0; }
void psx_netplay_shutdown() {
    g.session = false;
    host_arm(kHostArmedNetplay, false);
}
const char* psx_netplay_transport_name() { return "udp"; }
// The barrier asks once per admission (this session admits at once): the peer leaves at the chosen one.
int psx_netplay_match_end(u32, char* words, size_t words_size, char*, size_t) {
    // The count is raised before it is compared: with 15, the first 14 calls report no end and the
    // fifteenth ends the match. A setting of 0 does not match, as the count is already 1 at the
    // first call.
    if (++g.admissions != g.leave_at_admission) return kNpEndNone;
    std::snprintf(words, words_size, "the other player left");
    return kNpEndPeerLeft;
}

namespace {

class Pass : public tessaly_test::HeadlessRun {
protected:
    void SetUp() override {
        g = Fakes{};
        // plan and argv0 are inherited from HeadlessRun, so its SetUp runs before they are used
        // below.
        HeadlessRun::SetUp();
        plan.bios_path = resolve_existing_runtime_path("bios/openbios.bin", argv0.c_str());
        plan.disc_path = plan.effective_disc_path = E2E_DISC_CUE;
        script_reset();
        rematch_set_launcher_for_testing(fake_launcher_window);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, with the base class last.
        rematch_set_launcher_for_testing(nullptr);
        script_reset();
        HeadlessRun::TearDown();
    }
    // Counts hits that do not overlap, in the standard output followed by the error output. The
    // text must not be empty, or the position would not advance and the loop would not end.
    size_t count(const std::string& text) const {
        size_t n = 0;
        const std::string all = out + err;
        for (size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size()) ++n;
        return n;
    }
};

TEST_F(Pass, TheScriptedQuitEndsTheRunLikeClosingTheWindow) {
    ASSERT_FALSE(plan.bios_path.empty());
    std::string error;
    ASSERT_TRUE(script_parse("20 quit", &error)) << error;
    st->disc_speed = "8x";
    EXPECT_EQ(run(), 0) << err;
    EXPECT_TRUE(said("tessaly runtime: loading BIOS from " + plan.bios_path.string() + "\n"));
    EXPECT_TRUE(said("tessaly: headless frontend enabled\n"));
    EXPECT_TRUE(said("tessaly runtime: executing from PC=0xBFC00000\n"));
    EXPECT_FALSE(said("disc speed divisor")) << "8x is the normal speed";
    EXPECT_FALSE(fs::exists(dir / "psx_cps_exit_trace.json")) << "the guest did not return";

    // The second run gets a script of its own, and this one has to end by it as well.
    ASSERT_TRUE(script_parse("5 quit", &error));
    st->disc_speed = "instant";
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(said("tessaly: disc speed divisor=0 (applied post-BIOS, instant budget "));
    EXPECT_TRUE(said("tessaly runtime: loading BIOS from " + plan.bios_path.string() + " (rematch)"))
        << "every pass of a process counts";
}

TEST_F(Pass, ADiscTheDriveCannotMountEndsWithStatusOne) {
    // The sheet is well formed; what is missing is the track file it names. The failure therefore
    // appears when the disc is mounted, and the message has to point to the cue sheet the player
    // selected.
    tessaly_test::write_text(dir / "broken.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    plan.disc_path = plan.effective_disc_path = dir / "broken.cue";
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(said("Disc Could Not Be Mounted: The CD-ROM drive could not mount the disc image, so the game would "
                     "boot with an empty drive.\n\nSelected:\n" +
                     (dir / "broken.cue").string() + "\n\nthe disc image " + (dir / "broken.cue").string() +
                     " cannot be read. The cue sheet"))
        << err;
    EXPECT_FALSE(said("found and verified")) << err;
}

TEST_F(Pass, ACommandLineMatchWithVulkanRunsSoftwareWithCanonicalPadsAndEndsWithStatusZero) {
    g_video_renderer = kVideoRendererVulkan;
    // g_netplay_from_lobby is not set here, and that is what separates this match from the lobby
    // tests below: its end finishes the run.
    st->netplay.enabled = 1;
    // No script quits this run, so the peer's departure is what ends it.
    g.leave_at_admission = 15;
    EXPECT_EQ(run(), 0) << err;
    EXPECT_TRUE(said("tessaly: renderer backend requested: software (netplay sim)"));
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(g_video_renderer, kVideoRendererSoftware);
    EXPECT_TRUE(said("tessaly: netplay transport=udp slot=0 input_player=0 delay=2"));
    EXPECT_TRUE(said("tessaly: netplay lockstep armed"));
    // Player 2 has no source, yet the session connects both pads in their canonical state.
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(g.launcher_runs, 0) << "a match from the command line does not return to a lobby";
    EXPECT_FALSE(said("returning to lobby"));
}

// Two passes are expected. The first match ends at admission 10 and the launcher answers PLAY; the
// second match ends the same way and the launcher answers CLOSED, which finishes the run with
// status 0. Lines printed once per match are therefore counted twice.
TEST_F(Pass, ALobbyMatchReturnsToTheLauncherAndPlaysAgainOnANewWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the game window";
    g_headless = 0;
    g_video_renderer = kVideoRendererSoftware;
    st->netplay.enabled = 1;
    g_netplay_from_lobby = 1;
    g.leave_at_admission = 10;
    g.launcher_results = {RIRAZA_LAUNCHER_RESULT_PLAY, RIRAZA_LAUNCHER_RESULT_CLOSED};
    // The pass and installation counts belong to the process, and earlier tests may have raised
    // them, so the checks compare differences.
    const int installs_before = machine_pass_exit_handler_installs();
    const int heartbeats_before = g.heartbeat_starts;
    const int passes_before = machine_pass_count();
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(machine_pass_count(), passes_before + 2);
    EXPECT_EQ(count("tessaly: netplay ended (netplay_peer_disconnect) \xE2\x80\x94 returning to lobby"), 2u);
    EXPECT_TRUE(said(" (rematch)\n"));
    EXPECT_TRUE(said("tessaly: rematch BIOS activated id=OPENBIOS bundled=1 deliver_event_ret=0x"));
    EXPECT_TRUE(said("tessaly: rematch from lobby (netplay=1)"));
    EXPECT_TRUE(said("tessaly: rematch enter-guest sim=0 stall=- lead=0"));
    EXPECT_EQ(count("tessaly: present cadence: "), 2u) << "the window is built again";
    // A 1 for each pass: the window was already open when the session started, the second time
    // too.
    EXPECT_EQ(g.windows_per_pass, (std::vector<int>{1, 1}));
    EXPECT_EQ(g.launcher_runs, 2);
    EXPECT_EQ(g.lobby_calls, (std::vector<std::string>{"leave", "disconnect"})) << "the lobby is left before disconnecting";
    // The exit handler is installed once per process: the difference is 1 if this test makes the
    // first pass, and 0 if another test made it earlier.
    EXPECT_EQ(machine_pass_exit_handler_installs() - installs_before, passes_before == 0 ? 1 : 0);
    EXPECT_LE(g.heartbeat_starts - heartbeats_before, 1);
    EXPECT_EQ(g.plugin_activations, 0) << "the plugins are not activated again";
    EXPECT_FALSE(fs::exists(dir / "psx_cps_exit_trace.json")) << "no exit trace on a lobby return";
    EXPECT_EQ(sdl_window, nullptr);
}

// The launcher closed on the lobby after a LAN match leaves the LAN lobby too: the host's file goes, which
// is how guests on this machine learn of it (the lobby client's leave alone keeps it).
TEST_F(Pass, ClosingTheLauncherAfterALanMatchLeavesTheHostedLanLobby) {
    st->netplay.enabled = 1;
    g_netplay_from_lobby = 1;
    g.leave_at_admission = 10;
    g.launcher_results = {RIRAZA_LAUNCHER_RESULT_CLOSED};
    AeLanLobbyState lobby;
    lobby.name = "Den";
    // Asking for a free port keeps the test clear of other programs on the same machine.
    lobby.host_endpoint = "0.0.0.0:" + std::to_string(tessaly_test::free_udp_run(1));
    lobby.seat_names[0] = "Ann";
    // The first seat carries this machine's own player id, and the two g_lnch_ values set below
    // agree with it: the lobby is hosted here.
    lobby.seat_ids[0] = ae_np_lan_local_player_id();
    lobby.started = 1;
    ASSERT_TRUE(ae_np_write_lan_state(lobby));
    g_lnch_hosting_lan = true;
    g_lnch_lan_endpoint = lobby.host_endpoint;
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(g.launcher_runs, 1);
    EXPECT_FALSE(fs::exists(ae_np_lan_file())) << "the hosted lobby is still in the file";
    EXPECT_FALSE(g_lnch_hosting_lan);
    EXPECT_TRUE(g_lnch_lan_endpoint.empty());
    EXPECT_EQ(g.lobby_calls, (std::vector<std::string>{"leave", "disconnect"}));
}

TEST_F(Pass, ARematchNeedingTheRetailBiosWithoutADumpEndsWithStatusOne) {
    st->netplay.enabled = 1;
    g_netplay_from_lobby = 1;
    g.leave_at_admission = 10;
    // One PLAY is enough, because the second pass ends at its BIOS check and does not come back to
    // the launcher.
    g.launcher_results = {RIRAZA_LAUNCHER_RESULT_PLAY};
    // With valid set, the lobby hands out this record, and session_bios names a BIOS that the
    // rematch has to find.
    g.caps.valid = 1;
    g.caps.aspect_num = 4;
    g.caps.aspect_den = 3;
    std::strcpy(g.caps.session_bios, "scph1001");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(said("tessaly: rematch session BIOS scph1001 required but no validated dump \xE2\x80\x94 aborting"))
        << err;
}

}  // namespace
