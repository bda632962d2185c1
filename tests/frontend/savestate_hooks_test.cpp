// The front end after a save or a load: the player's messages, the fix-ups a load needs outside the snapshot
// (and the smaller set after a rollback snapshot), the post-load probe's lines, and the inert rewind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/audio_out.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/pad_input.h"
#include "frontend/present_cadence.h"
#include "frontend/savestate_hooks.h"
#include "frontend/savestate_menu.h"
#include "gpu/gpu.h"
#include "osd_notice.h"
#include "test_machine.h"

namespace {

// A clock that stands still, so a message cannot age between being posted and being checked.
uint32_t osd_clock() { return 5000; }

// The hooks that act append their names here. The tests compare the whole list, so an extra,
// missing or reordered call fails them.
std::vector<std::string> g_calls;
bool g_movie = false;
// The lambdas capture nothing and work on the globals above. The queries give fixed answers,
// except that g_movie decides whether the movie decoder counts as recently active.
SavestateHookOps fake_ops() {
    SavestateHookOps o{};
    o.mods_on_loaded = [] { g_calls.push_back("mods"); };
    o.smoothing_reset = [] { g_calls.push_back("smoothing"); };
    o.depth24_cancel_hold = [] { g_calls.push_back("depth24"); };
    o.display_is_depth24 = [] { return 0; };
    o.mdec_recently_active = [](uint32_t) { return g_movie ? 1 : 0; };
    o.fmv_stream_pending = [] { return 0; };
    o.xa_stream_active = [] { return 0; };
    o.gl_restage_vram = [] { g_calls.push_back("gl_restage"); };
    o.vk_restage_vram = [] { g_calls.push_back("vk_restage"); };
    o.gl_invalidate_present = [] { g_calls.push_back("gl_invalidate"); };
    o.netplay_on_rb_snap_loaded = [] {
        g_calls.push_back("netplay");
        // An arbitrary value that lets the rollback test see this result passed through to the
        // caller.
        return 7;
    };
    o.ticks_ms = []() -> uint64_t { return 10000; };
    o.present_after_load = [](bool full, bool movie) {
        g_calls.push_back(std::string("present ") + (full ? "full" : "reduced") + (movie ? " movie" : ""));
    };
    o.restart_fps_window = [] { g_calls.push_back("fps"); };
    return o;
}


class Hooks : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_set_clock(osd_clock);
        savestate_hooks_set_ops(fake_ops());
        savestate_hooks_reset_for_testing();
        // Cleared after the reset, so the list starts empty for the test whatever the setup
        // called.
        g_calls.clear();
        g_movie = false;
    }
    // The ops table outlives the fixture, so the default one goes back in for later tests.
    void TearDown() override { savestate_hooks_set_ops(savestate_hook_default_ops()); }
};

TEST_F(Hooks, TheMessagesCountSlotsFromOne) {
    struct Case {
        int is_load, slot, ok;
        const char* text;
    } cases[] = {{0, 0, 1, "Saved slot 1"}, {0, 4, 0, "Save failed slot 5"}, {1, 2, 1, "Loaded slot 3"},
                 {1, 11, 0, "Load failed slot 12"}};
    for (const Case& c : cases) {
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_TRUE(notice_is(c.text));
    }
    // The successful load held the pads back for 90 to 700 ms.
    EXPECT_EQ(g_savestate_input_guard_min_until, 10090u);
    // Both limits count from the fake tick value 10000: 10000 + 90 and 10000 + 700.
    EXPECT_EQ(g_savestate_input_guard_max_until, 10700u);
}

TEST_F(Hooks, ALoadBringsEverythingOutsideTheSnapshotInLine) {
    // Any value but zero will do; it makes the clearing by the load visible.
    s_frame_pacer.deadline = 12345;
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(s_frame_pacer.deadline, 0u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mods", "smoothing", "fps", "depth24", "present full", "gl_restage",
                                                 "vk_restage", "gl_invalidate"}));
}

TEST_F(Hooks, ARollbackLoadTouchesThePresentFlagsOnlyWhenAMovieIsOnItsWay) {
    // Compared with a full load, the mods, smoothing and frame rate hooks are left out, and
    // netplay is told last, after the picture has been restaged.
    EXPECT_EQ(psx_frontend_on_rb_snap_loaded(), 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"depth24", "present reduced", "gl_restage", "vk_restage",
                                                 "gl_invalidate", "netplay"}));
    g_calls.clear();
    g_movie = true;
    psx_frontend_on_rb_snap_loaded();
    // Index 1 is the present call, since cancelling the 24-bit hold comes first. The movie turns
    // it from reduced to full.
    EXPECT_EQ(g_calls[1], "present full movie");
}

TEST_F(Hooks, TheProbePrintsTheFirstLinesEveryFifteenthAndEveryStall) {
    tessaly_test::TempDir dir;
    CPUState cpu{};
    ASSERT_NO_FATAL_FAILURE(start_test_machine(dir, &cpu));
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();  // the switch is off
    post_load_probe_on_vblank(0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    savestate_hooks_reset_for_testing();
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    // GP0 words in every vblank but 40: no stall except there.
    for (int i = 1; i <= 50; ++i) {
        // Leaving out the GP0 word at 40 makes that vblank a stall; the word at 41 ends it, hence
        // the STALL_END line after 1 vblank.
        if (i != 40) gpu_write_gp0(0);
        post_load_probe_on_vblank(0, 1);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)"),
              std::string::npos);
    // 1 and 32 belong to the opening run of lines, 45 is 3 x 15, and 40 appears only because it
    // stalled. 33, 39, 44 and 46 meet none of these conditions and stay silent.
    for (int i : {1, 32, 40, 45}) EXPECT_NE(err.find("post_load_probe #" + std::to_string(i) + ":"), std::string::npos) << i;
    for (int i : {33, 39, 44, 46}) EXPECT_EQ(err.find("post_load_probe #" + std::to_string(i) + ":"), std::string::npos) << i;
    EXPECT_NE(err.find("post_load_probe STALL_END at #41 after 1 vblanks"), std::string::npos) << err.substr(0, 400);

    // A second load arms it again for 300 vblanks; the last one prints the summary.
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    // The five calls past the limit show that the probe has disarmed itself: no line #301 may
    // follow.
    for (int i = 1; i <= kPostLoadProbeVblanks + 5; ++i) {
        gpu_write_gp0(0);
        post_load_probe_on_vblank(1, 0);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("post_load_probe #300:"), std::string::npos);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 "), std::string::npos);
    EXPECT_EQ(err.find("post_load_probe #301"), std::string::npos);
    // The two arguments of the vblank call, 1 and 0 in this loop, come out under these names.
    EXPECT_NE(err.find("turbo=1 reached=0"), std::string::npos);
    // The environment belongs to the process, so the switch would otherwise stay on for later
    // tests.
    unsetenv("PSX_POST_LOAD_PROBE");
}

TEST(Rewind, IsInert) {
    EXPECT_EQ(psx_rewind_toggle(), 0);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    // A pointer that is not null and is never read through. Together with the sizes of 5 it shows
    // that the outputs are overwritten even when there is no image.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 5, h = 5;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
}

}  // namespace
