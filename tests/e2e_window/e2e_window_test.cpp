// The installed program plays the scene disc in a game window under the suite's X display, once per renderer:
// the maintainers' script attaches a virtual game controller and holds right on it, saves a state into a slot
// through the save-state menu, holds right again, loads the slot back and saves a second slot right after,
// takes pictures and quits. What the slots hold is read with the program's own snapshot reader; the hardware
// renderers' pictures and read-back VRAM are compared with the software renderer's; the sound goes through
// SDL's disk and dummy drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/render_compare.h"
#include "core/interrupts.h"
#include "devices/machine.h"
#include "frontend/audio_out.h"
#include "install.h"
#include "scene_report.h"

namespace {

using namespace e2e_window;

// ---- The scenario, in vblanks of the run ----

// The scene's loop reads the pad from about vblank 61, after the card check and streaming DATA.BIN.
constexpr uint32_t kAttach = 10;
constexpr uint32_t kRightFrom = 70, kRightTo = 110;  // right held: the scene moves its quad 2 pixels a frame
constexpr uint32_t kP = 115;                         // the picture the renderers are compared on
constexpr uint32_t kS = 125;                         // the menu, then S: a save into the selected slot (slot 0)
constexpr uint32_t kRightAgainFrom = 135, kRightAgainTo = 155;
constexpr uint32_t kL = 175;  // the menu, then L: slot 0 loaded; at L + 1 the menu, slot 1 chosen, S again
constexpr uint32_t kQ = 200;
// A run takes a few seconds; this only stops a hung one. On a loaded machine the software Vulkan device's
// full-screen frames take long enough that a run of 480 vblanks passed two minutes.
constexpr int kRunSeconds = 300;

constexpr uint32_t kQuadStartX = 140, kQuadStartY = 100, kQuadStep = 2;
constexpr uint32_t kPadRight = 0x0020;
constexpr uint32_t kCardSector = SCENE_CARD_SECTOR;

// The steps as text. "V.N" runs in the N-th pass of the pause the save-state menu makes after vblank V: the
// menu opened by F7 at S takes the S key in its first pass, the one at L the L key; the one at L + 1 chooses
// slot 2 on screen (slot 1) with the 2 key and saves with S. Without the load the second slot is saved at
// S + 1 instead: the machine the load should give back, one vblank on.
enum class Second { AfterTheLoad, WithoutALoad };
std::string scenario(Second second = Second::AfterTheLoad) {
    std::string s;
    auto step = [&](uint32_t vblank, const std::string& pass, const std::string& what) {
        s += std::to_string(vblank) + pass + " " + what + "; ";
    };
    step(kAttach, "", "gamepad attach");
    step(kRightFrom, "", "gamepad press dpright");
    step(kRightTo, "", "gamepad release dpright");
    step(kP, "", "png p.png");
    step(kS, "", "key F7");
    step(kS, ".1", "key s");
    step(kS + 3, "", "png s3.png");
    step(kRightAgainFrom, "", "gamepad press dpright");
    step(kRightAgainTo, "", "gamepad release dpright");
    const uint32_t second_save = second == Second::AfterTheLoad ? kL + 1 : kS + 1;
    if (second == Second::AfterTheLoad) {
        step(kL, "", "key F7");
        step(kL, ".1", "key l");
        step(kL + 3, "", "png l3.png");
    }
    step(second_save, "", "key F7");
    step(second_save, ".1", "key 2");
    step(second_save, ".2", "key s");
    step(kQ, "", "quit");
    return s;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The Vulkan loader pointed at lavapipe and the validation layer, its errors and warnings, at a log file in the
// installation.
Environment vulkan_with_validation(const Install& in) {
    tessaly_test::write_text(in / "vk_layer_settings.txt",
                             "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                             "khronos_validation.report_flags = error,warn\n"
                             "khronos_validation.log_filename = " +
                                 (in / "validation.log").string() + "\n");
    return {{"VK_LAYER_SETTINGS_PATH", (in / "vk_layer_settings.txt").string()},
            {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
            {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}};
}

// The scenario run of the program with a renderer; env adds to the run's environment.
std::unique_ptr<Launch> start_scenario(const Install& in, const std::string& renderer, Environment env = {},
                                       Second second = Second::AfterTheLoad) {
    env.push_back({"TESSALY_SCRIPT", scenario(second)});
    env.push_back({"SDL_AUDIODRIVER", "dummy"});
    // No dialog program: a warning goes to standard error instead of waiting for a click.
    env.push_back({"PATH", "/nonexistent"});
    return std::make_unique<Launch>(in, std::vector<std::string>{"--renderer", renderer}, env, renderer + ".log");
}

// ---- Pictures ----

// The notice of the on-screen display: 8 pixels from the top-left corner, 24 pixels high, in the 320 x 240
// software picture and in the 640 x 480 window alike.
constexpr int kNoticeTop = 8, kNoticeBottom = 32;

struct Agreement {
    size_t compared = 0, equal = 0, within8 = 0;
    double mean_abs = 0;
    double share_within8() const { return compared ? double(within8) / double(compared) : 0; }
    double share_equal() const { return compared ? double(equal) / double(compared) : 0; }
};

// Every pixel of `shown` per channel against the reference scaled to its size by whole pixels (the window
// shows each display pixel as a 2 x 2 block); rows [skip_top, skip_bottom) of `shown` are left out.
Agreement compare_pictures(const Picture& shown, const Picture& reference, int skip_top = 0, int skip_bottom = 0) {
    Agreement a;
    uint64_t sum = 0;
    for (int y = 0; y < shown.h; ++y) {
        if (y >= skip_top && y < skip_bottom) continue;
        for (int x = 0; x < shown.w; ++x) {
            const uint8_t *p = shown.at(x, y), *q = reference.at(x * reference.w / shown.w, y * reference.h / shown.h);
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(p[c]) - int(q[c]));
                worst = std::max(worst, d);
                sum += uint64_t(d);
            }
            ++a.compared;
            a.equal += worst == 0;
            a.within8 += worst <= 8;
        }
    }
    a.mean_abs = a.compared ? double(sum) / double(a.compared * 3) : 0;
    return a;
}

// The scene as a picture shows it (the 320 x 240 display, or the window's 640 x 480 showing each display pixel
// as a 2 x 2 block): the dark blue background, the yellow flat quad and the textured quad at (qx, qy), half of
// its texels magenta. Pictures compared with each other are first held to this, so that two blank or
// half-drawn pictures cannot pass for equal ones.
void expect_scene_shown(const Picture& p, uint32_t qx, uint32_t qy, const char* what) {
    ASSERT_TRUE(p.w == 320 || p.w == 640) << what << ": " << p.w << " x " << p.h;
    const int k = p.w / 320;
    auto near = [&](int x, int y, int r, int g, int b) {
        const uint8_t* c = p.at(x * k, y * k);
        return std::abs(c[0] - r) <= 12 && std::abs(c[1] - g) <= 12 && std::abs(c[2] - b) <= 12;
    };
    EXPECT_TRUE(near(8, 230, 8, 16, 32)) << what << ": the background";
    EXPECT_TRUE(near(264, 192, 192, 192, 0)) << what << ": the flat quad";
    int magenta = 0;
    for (uint32_t y = qy; y < qy + 32; ++y)
        for (uint32_t x = qx; x < qx + 32; ++x) magenta += near(int(x), int(y), 255, 0, 255);
    EXPECT_GE(magenta, 400) << what << ": the textured quad at " << qx << ", " << qy;
}

// The end-to-end tolerance of a hardware renderer's picture against the software renderer's. The two
// rasterise one frame from the same commands: pixels next to a primitive's edge may land on the other side of
// it, and interpolated colours may round a step apart (5-bit steps are 8 apart in the picture). Anything
// else, a frame out of step, a wrong colour or a misplaced primitive, shows as far more pixels off by more.
constexpr double kMinWithin8 = 0.99;
constexpr double kMaxMeanAbs = 2.0;

void expect_within_tolerance(const Agreement& a, const char* what) {
    std::printf("%s: %.3f%% equal, %.3f%% within 8, mean %.3f\n", what, 100 * a.share_equal(), 100 * a.share_within8(),
                a.mean_abs);
    EXPECT_GE(a.share_within8(), kMinWithin8) << what << ": " << a.within8 << " of " << a.compared;
    EXPECT_LE(a.mean_abs, kMaxMeanAbs) << what;
}

// ---- Slots ----

struct SlotState {
    std::vector<uint32_t> result;  // the scene's result block
    std::vector<uint16_t> vram;    // 1024 x 512
    std::vector<uint8_t> ram, spu_ram;
};

SlotState read_slot(const Install& in, int slot) {
    SlotState s;
    s.ram = slot_section(in.slot_file(slot), kSectionRam);
    s.spu_ram = slot_section(in.slot_file(slot), kSectionSpuRam);
    s.result = result_block(s.ram);
    const std::vector<uint8_t> v = slot_section(in.slot_file(slot), kSectionVram);
    s.vram.resize(v.size() / 2);
    for (size_t i = 0; i < s.vram.size(); ++i) s.vram[i] = uint16_t(v[2 * i] | v[2 * i + 1] << 8);
    return s;
}

// What the scene reported by the first save: everything the headless end-to-end run expects of it, with the
// quad moved right by the scripted stretch.
void expect_first_slot(const std::vector<uint32_t>& v) {
    ASSERT_EQ(v.size(), size_t(R_COUNT)) << "the scene's result block in slot 0";
    EXPECT_EQ(v[R_MAGIC], SCENE_MAGIC);
    EXPECT_EQ(v[R_CARD_WRITE], 0u);
    EXPECT_EQ(v[R_CARD_READ], 0u);
    EXPECT_EQ(v[R_CARD_EQUAL], 1u) << "the card sector read back equal";
    EXPECT_GT(v[R_DATA_LBA], 16u);
    EXPECT_EQ(v[R_DATA_SIZE], 163840u);
    EXPECT_EQ(v[R_DATA_SUM], data_file_checksum()) << "DATA.BIN streamed from the disc";
    EXPECT_EQ(v[R_DATA_RC], 0u);
    // The program counts its frames from its start, some vblanks after the run's: more than the stretch of
    // held buttons, fewer than the vblanks up to the save.
    EXPECT_GT(v[R_FRAMES], kRightTo - kRightFrom);
    EXPECT_LT(v[R_FRAMES], kS);
    EXPECT_EQ(v[R_WORKER_RUNS], v[R_FRAMES]);
    EXPECT_GT(v[R_TIMER_EVENTS], v[R_FRAMES] * 4);
    EXPECT_EQ(v[R_PAD_LAST], 0xFFFFu) << "nothing held at the save";
    EXPECT_EQ(v[R_PAD_SEEN], kPadRight) << "the pad was seen, with right only";
    EXPECT_EQ(v[R_QUAD_X], kQuadStartX + kQuadStep * (kRightTo - kRightFrom)) << "right held for 40 frames";
    EXPECT_EQ(v[R_QUAD_Y], kQuadStartY);
}

// Everything a scenario run must show, whatever its renderer: its end, both slots with their thumbnails, what
// the slots hold, and the same frame shown after the save and after the load.
void expect_scenario(const Install& in, const Launch& run, const std::string& requested, bool exact_after_load) {
    EXPECT_EQ(run.status(), 0) << run.output();
    EXPECT_TRUE(has(run.output(), "tessaly: renderer backend requested: " + requested + "\n")) << run.output();
    for (int slot : {0, 1}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_TRUE(fs::exists(in.slot_file(slot))) << run.output();
        const std::vector<uint8_t> thumb = tessaly_test::read_file(in.thumb_file(slot));
        ASSERT_EQ(thumb.size(), 49172u) << "a 128 x 96 thumbnail stamped with its state";
        EXPECT_EQ(std::string(thumb.begin(), thumb.begin() + 4), "PSTH");
    }
    const SlotState first = read_slot(in, 0), second = read_slot(in, 1);
    expect_first_slot(first.result);
    ASSERT_EQ(second.result.size(), size_t(R_COUNT)) << "the scene's result block in slot 1";
    if (first.result.size() == size_t(R_COUNT)) {
        // Saved right after the load: the quad where the first save left it, not where the second stretch of
        // right moved it before the load.
        EXPECT_EQ(second.result[R_QUAD_X], first.result[R_QUAD_X]);
        EXPECT_EQ(second.result[R_QUAD_Y], first.result[R_QUAD_Y]);
        EXPECT_NE(second.result[R_QUAD_X], first.result[R_QUAD_X] + kQuadStep * (kRightAgainTo - kRightAgainFrom));
        EXPECT_EQ(second.result[R_FRAMES], first.result[R_FRAMES] + 1) << "one guest frame after the loaded one";
    }
    // Three vblanks after the save and after the load the same guest frame is shown. The on-screen notices
    // differ there and only there ("Saved slot 1" after the first save, "Saved slot 2" after the second): their
    // rows are left out.
    const Picture after_save = load_png(in / "s3.png"), after_load = load_png(in / "l3.png");
    ASSERT_FALSE(after_save.empty());
    if (first.result.size() == size_t(R_COUNT))
        expect_scene_shown(after_save, first.result[R_QUAD_X], first.result[R_QUAD_Y], "three vblanks after the save");
    ASSERT_EQ(after_load.w, after_save.w);
    ASSERT_EQ(after_load.h, after_save.h);
    const Agreement a = compare_pictures(after_load, after_save, kNoticeTop, kNoticeBottom);
    if (exact_after_load) {
        EXPECT_EQ(a.equal, a.compared) << "the pictures after the save and after the load";
    } else {
        expect_within_tolerance(a, "after the load against after the save");
    }
}

// The display area of VRAM in a slot taken through a hardware renderer (which reads its VRAM back for the save)
// against the software renderer's at the same guest point: at least 99.5% equal and every other pixel on an
// edge of what the scene draws. Both renderers walk the shaded triangle as the software rasteriser does and
// the textured quad is drawn texel for texel, so the rule holds without colour steps or sampling ties.
void expect_display_area_like_software(const SlotState& shown, const SlotState& reference) {
    ASSERT_EQ(shown.vram.size(), size_t(1024 * 512));
    ASSERT_EQ(reference.vram.size(), size_t(1024 * 512));
    ASSERT_EQ(reference.result.size(), size_t(R_COUNT));
    // The scene shows VRAM (0, 0) to (319, 239).
    render_compare::Scene scene = render_compare::scene_program(
        0, 0, 320, 240, float(reference.result[R_QUAD_X]), float(reference.result[R_QUAD_Y]));
    scene.channel_tolerance = 0;
    const render_compare::Comparison c = render_compare::compare(scene, reference.vram, shown.vram);
    std::printf("display area read back: %s", render_compare::describe(scene, c).c_str());
    EXPECT_TRUE(c.passed) << render_compare::describe(scene, c);
    EXPECT_EQ(c.ties, 0u) << render_compare::describe(scene, c);
}

// The lines a run printed that start with prefix.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || text[at - 1] == '\n') out.push_back(text.substr(at, text.find('\n', at) - at));
    return out;
}

// A hardware renderer's scenario run beside the software renderer's, each in its own installation: what
// every scenario run shows, then the hardware run's picture at P and its read-back display area against the
// software run's.
struct BesideSoftware {
    Install hw_in, sw_in;
    std::unique_ptr<Launch> hw, sw;

    BesideSoftware(const std::string& renderer, Environment (*environment)(const Install&) = nullptr) {
        hw = start_scenario(hw_in, renderer, environment ? environment(hw_in) : Environment{});
        sw = start_scenario(sw_in, "software");
        hw->wait(kRunSeconds);
        sw->wait(kRunSeconds);
        std::printf("%s run %.1f s, software run %.1f s\n", renderer.c_str(), hw->seconds(), sw->seconds());
    }

    void expect_like_software(const std::string& renderer) const {
        ASSERT_EQ(sw->status(), 0) << sw->output();
        {
            SCOPED_TRACE(renderer);
            expect_scenario(hw_in, *hw, renderer, false);
        }
        // The picture at P: every window pixel against the software picture's pixel it shows.
        const Picture shown = load_png(hw_in / "p.png"), reference = load_png(sw_in / "p.png");
        ASSERT_EQ(shown.w, 640) << "the window's picture";
        ASSERT_EQ(shown.h, 480);
        ASSERT_EQ(reference.w, 320) << "the software picture at factor 1";
        ASSERT_EQ(reference.h, 240);
        const SlotState reference_slot = read_slot(sw_in, 0);
        ASSERT_EQ(reference_slot.result.size(), size_t(R_COUNT));
        expect_scene_shown(reference, reference_slot.result[R_QUAD_X], reference_slot.result[R_QUAD_Y],
                           "the software picture");
        expect_within_tolerance(compare_pictures(shown, reference), ("vblank " + std::to_string(kP)).c_str());
        expect_display_area_like_software(read_slot(hw_in, 0), reference_slot);
    }
};

TEST(E2eWindow, SoftwarePlaysSavesAndLoadsTheSceneAndTwoRunsAreAlike) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install first_in, second_in, without_load_in;
    auto first = start_scenario(first_in, "software");
    auto second = start_scenario(second_in, "software");
    auto without_load = start_scenario(without_load_in, "software", {}, Second::WithoutALoad);
    first->wait(kRunSeconds);
    second->wait(kRunSeconds);
    without_load->wait(kRunSeconds);
    std::printf("software runs %.1f s, %.1f s and %.1f s\n", first->seconds(), second->seconds(),
                without_load->seconds());
    expect_scenario(first_in, *first, "software", true);
    EXPECT_FALSE(has(first->output(), "Tessaly: vulkan: ")) << first->output();
    EXPECT_FALSE(has(first->output(), "GL context")) << first->output();

    // Determinism: one script, byte for byte the same machine in the second slot and the same pictures.
    ASSERT_EQ(second->status(), 0) << second->output();
    const SlotState a = read_slot(first_in, 1), b = read_slot(second_in, 1);
    ASSERT_EQ(a.ram.size(), size_t(2 << 20));
    EXPECT_TRUE(a.ram == b.ram) << "RAM";
    ASSERT_EQ(a.vram.size(), size_t(1024 * 512));
    EXPECT_TRUE(a.vram == b.vram) << "VRAM";
    ASSERT_EQ(a.spu_ram.size(), size_t(512 << 10));
    EXPECT_TRUE(a.spu_ram == b.spu_ram) << "SPU RAM";
    for (const char* png : {"p.png", "s3.png", "l3.png"}) {
        const std::vector<uint8_t> x = tessaly_test::read_file(first_in / png), y = tessaly_test::read_file(second_in / png);
        EXPECT_FALSE(x.empty()) << png;
        EXPECT_TRUE(x == y) << png;
    }

    // The load gives back the machine the first save found: the second slot, one vblank after the load, holds
    // what a run that never loads holds one vblank after that save, its memories and its schedule (the clock,
    // the root counters, the interrupt controller) alike. The SPU is left out: the sound output steps it by
    // the cycles between its pumps and starts counting afresh at a load. So are the GTE registers, which a
    // load brings into their canonical form, and the MDEC's age of its last decode, kept for the front end.
    ASSERT_EQ(without_load->status(), 0) << without_load->output();
    for (uint32_t section : {kSectionRam, kSectionScratchpad, kSectionVram, kSectionSpuRam, kSectionClock,
                             kSectionTimers, kSectionInterrupts, kSectionGpu, kSectionDma, kSectionCdrom, kSectionSio}) {
        const std::vector<uint8_t> x = slot_section(first_in.slot_file(1), section),
                                   y = slot_section(without_load_in.slot_file(1), section);
        EXPECT_FALSE(x.empty()) << "section " << section;
        EXPECT_TRUE(x == y) << "section " << section << " after the load and without it";
    }
    const std::vector<uint8_t> x = slot_section(first_in.slot_file(1), kSectionCpu),
                               y = slot_section(without_load_in.slot_file(1), kSectionCpu);
    constexpr size_t kCpuBytesBeforeGte = offsetof(CPUState, gte_data);
    ASSERT_GE(x.size(), kCpuBytesBeforeGte);
    ASSERT_EQ(x.size(), y.size());
    EXPECT_TRUE(std::equal(x.begin(), x.begin() + kCpuBytesBeforeGte, y.begin()))
        << "the CPU's registers after the load and without it";
}

TEST(E2eWindow, OpenGlPlaysSavesAndLoadsTheSceneLikeSoftware) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    BesideSoftware runs("opengl");
    runs.expect_like_software("opengl");
    const std::string& out = runs.hw->output();
    EXPECT_TRUE(has(out, "tessaly: GL GPU pipeline ready (internal scale 1x")) << out;
    EXPECT_FALSE(has(out, "falling back to software")) << out;
    EXPECT_FALSE(has(out, "tessaly: GL context creation failed")) << out;
}

TEST(E2eWindow, VulkanPlaysSavesAndLoadsTheSceneLikeSoftwareWithTheValidationLayerSilent) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    BesideSoftware runs("vulkan", vulkan_with_validation);
    runs.expect_like_software("vulkan");
    const std::string& out = runs.hw->output();
    EXPECT_TRUE(has(out, "Tessaly: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n")) << out;
    for (const std::string& line : lines_with(out, "Tessaly: vulkan: "))
        EXPECT_EQ(line.find("fail"), std::string::npos) << "no fall-back to software: " << line;
    // The layer makes its log file when it loads: there, and empty.
    EXPECT_TRUE(fs::exists(runs.hw_in / "validation.log")) << "the validation layer was loaded";
    EXPECT_EQ(tessaly_test::read_text(runs.hw_in / "validation.log"), "") << "the validation layer";
}

// With the loader pointed at no driver the Vulkan renderer cannot start: the renderer says why in its one
// line and the run goes on in software, the scenario as a software run plays it.
TEST(E2eWindow, VulkanWithoutADriverFallsBackToSoftware) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install in;
    auto run = start_scenario(in, "vulkan", {{"VK_ICD_FILENAMES", (in / "no_driver.json").string()}});
    run->wait(kRunSeconds);
    expect_scenario(in, *run, "vulkan", true);
    const std::vector<std::string> lines = lines_with(run->output(), "Tessaly: vulkan: ");
    ASSERT_EQ(lines.size(), 1u) << run->output();
    EXPECT_NE(lines[0].find("failed"), std::string::npos) << lines[0];
    const Picture p = load_png(in / "p.png");
    EXPECT_EQ(p.w, 320) << "the software picture";
    EXPECT_EQ(p.h, 240);
}

// The scene's looping sample through SDL's own drivers, side by side: the disk driver's file carries it, and
// under the dummy driver the runtime cadence lines show the SPU producing at its rate into a ring that does
// not run dry once the game runs.
TEST(E2eWindow, TheScenesSoundReachesSdlsDriversAtTheSpuRate) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    constexpr uint32_t kSoundQuit = 480;  // 8 s at the guest's pace
    constexpr int kLineMs = 1000;         // a cadence line a second
    const std::string script = std::to_string(kSoundQuit) + " quit";
    Install disk_in, dummy_in;
    Launch disk(disk_in, {"--renderer", "software"},
                {{"TESSALY_SCRIPT", script},
                 {"SDL_AUDIODRIVER", "disk"},
                 {"SDL_DISKAUDIOFILE", (disk_in / "sound.raw").string()},
                 {"PATH", "/nonexistent"}},
                "disk.log");
    Launch dummy(dummy_in, {"--renderer", "software"},
                 {{"TESSALY_SCRIPT", script},
                  {"SDL_AUDIODRIVER", "dummy"},
                  {"PSX_RUNTIME_PERF_DIAG", "1"},
                  {"PSX_RUNTIME_PERF_DIAG_MS", std::to_string(kLineMs)},
                  {"PATH", "/nonexistent"}},
                 "dummy.log");
    ASSERT_EQ(disk.wait(kRunSeconds), 0) << disk.output();
    ASSERT_EQ(dummy.wait(kRunSeconds), 0) << dummy.output();

    // The device's 16-bit stereo frames: from the second half of the run the sample plays all the time. The
    // device takes them in real time: where a busy machine held the guest back it plays silence in between,
    // which lowers the RMS but leaves it far above the threshold.
    const std::vector<uint8_t> raw = tessaly_test::read_file(disk_in / "sound.raw");
    ASSERT_GT(raw.size(), 4u * 48000) << disk.output();
    double sum = 0;
    size_t n = 0;
    for (size_t i = raw.size() / 2 & ~size_t(1); i + 1 < raw.size(); i += 2, ++n) {
        const int16_t v = int16_t(raw[i] | raw[i + 1] << 8);
        sum += double(v) * double(v);
    }
    const double rms = std::sqrt(sum / double(n));
    std::printf("disk driver: %zu bytes, RMS of the second half %.0f\n", raw.size(), rms);
    EXPECT_GT(rms, 1000.0) << "silence: a square wave at voice 0 plays in the scene";

    // The cadence lines: per stretch of wall time the guest's vblanks, the SPU's frames, the ring's fill and
    // its new underruns, each as a rate.
    struct Stretch {
        double guest = 0, spu = 0, fill = 0;
        unsigned long long underruns = 0, overflows = 0;
    };
    const std::vector<std::string> lines = lines_with(dummy.output(), "tessaly: runtime cadence: ");
    std::vector<Stretch> stretches;
    for (const std::string& line : lines) {
        Stretch c;
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "tessaly: runtime cadence: guest=%lf Hz, spu=%lf Hz, audio_fill=%lf ms, underruns=+%llu, "
                              "overflows=+%llu",
                              &c.guest, &c.spu, &c.fill, &c.underruns, &c.overflows),
                  5)
            << line;
        stretches.push_back(c);
    }
    // After the first seconds, in which the BIOS boots and the ring first fills.
    constexpr size_t kSettled = 2;
    ASSERT_GE(stretches.size(), kSettled + 3) << dummy.output();
    std::printf("dummy driver, last line: %s\n", lines.back().substr(0, lines.back().find(';')).c_str());

    // The SPU's rate in emulated time: its frames per vblank times the guest's vblanks per emulated second.
    // Both counts are taken at the same vblank, so however far a busy machine held the guest below real time,
    // the rate is the same. The line gives the rates to 0.01 Hz and 0.1 Hz: where the machine held the guest
    // to a few vblanks a second, that rounding alone moves the ratio by more than 0.2 %, so it widens the margin.
    constexpr double kVblanksPerEmulatedSecond = double(kAudioSpuRate) * kAudioCyclesPerFrame / kVblankPeriodCycles;
    for (size_t i = kSettled; i < stretches.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_GT(stretches[i].guest, 0.0) << "a line is printed at a vblank";
        ASSERT_GT(stretches[i].spu, 0.0) << "the SPU runs with the guest";
        const double rounding = 0.005 / stretches[i].guest + 0.05 / stretches[i].spu;
        EXPECT_NEAR(stretches[i].spu / stretches[i].guest * kVblanksPerEmulatedSecond, double(kAudioSpuRate),
                    kAudioSpuRate * (0.002 + rounding));
    }

    // The device drains the ring in real time, while only the program fills it: the ring is judged when the
    // guest kept its pace in every second after the first seconds. A stall of the program long enough to
    // drain the ring leaves its mark there: beyond the 12 vblanks (200 ms) the pacer catches up, it starts
    // its schedule over and that second lacks 12 vblanks or more. A shorter stall drains the ring only when it
    // holds less than 200 ms (its fill is printed; on a quiet machine about 250 ms), and a machine busy enough
    // to stall the program that long once stalls it longer at other times.
    constexpr double kGuestPaceHz = 59.0;
    std::vector<size_t> behind;
    for (size_t i = kSettled; i < stretches.size(); ++i)
        if (stretches[i].guest < kGuestPaceHz) behind.push_back(i);
    if (!behind.empty()) {
        const std::string& first = lines[behind[0]];
        std::printf("dummy driver: the ring not judged, the guest fell behind its pace in %zu of %zu seconds after "
                    "the first (a busy machine), first: %s\n",
                    behind.size(), stretches.size() - kSettled, first.substr(0, first.find(';')).c_str());
        return;
    }
    for (size_t i = kSettled; i < stretches.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_GT(stretches[i].fill, 0.0);
        EXPECT_EQ(stretches[i].underruns, 0u);
    }
    std::printf("dummy driver: the ring judged in the %zu seconds after the first\n", stretches.size() - kSettled);
}

// ---- The whole window ----

// The 4:3 box of the picture centred in a window of w x h, bars beside or above and below it.
struct CentredBox {
    int x, y, w, h;
};
CentredBox centred_4_3(int w, int h) {
    if (int64_t(w) * 3 >= int64_t(h) * 4) return {(w - h * 4 / 3) / 2, 0, h * 4 / 3, h};
    return {0, (h - w * 3 / 4) / 2, w, w * 3 / 4};
}

// A window's whole picture shows the untouched scene (the quad at its start) scaled into the centred 4:3 box,
// out to its edges, and black everywhere else.
void expect_scene_fills_the_centred_box(const Picture& p, const std::string& what) {
    SCOPED_TRACE(what + ": " + std::to_string(p.w) + " x " + std::to_string(p.h));
    ASSERT_FALSE(p.empty());
    const CentredBox b = centred_4_3(p.w, p.h);
    auto scene_pixel = [&](int sx, int sy) {
        return p.at(b.x + int((sx + 0.5) * b.w / 320), b.y + int((sy + 0.5) * b.h / 240));
    };
    auto near = [](const uint8_t* c, int r, int g, int bl) {
        return std::abs(c[0] - r) <= 12 && std::abs(c[1] - g) <= 12 && std::abs(c[2] - bl) <= 12;
    };
    // The scene's background in three corners of the box (the fourth holds the notices) and at its bottom.
    for (auto [sx, sy] : {std::pair{318, 1}, {1, 238}, {318, 238}, {160, 237}})
        EXPECT_TRUE(near(scene_pixel(sx, sy), 8, 16, 32)) << "the background at " << sx << ", " << sy;
    EXPECT_TRUE(near(scene_pixel(264, 192), 192, 192, 0)) << "the flat quad";
    int magenta = 0;
    for (int y = int(kQuadStartY); y < int(kQuadStartY) + 32; ++y)
        for (int x = int(kQuadStartX); x < int(kQuadStartX) + 32; ++x) magenta += near(scene_pixel(x, y), 255, 0, 255);
    EXPECT_GE(magenta, 400) << "the textured quad";
    // The bars, two pixels clear of the box's edge (where filtering may blend).
    size_t lit = 0, bar = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            if (x >= b.x - 2 && x < b.x + b.w + 2 && y >= b.y - 2 && y < b.y + b.h + 2) continue;
            ++bar;
            const uint8_t* c = p.at(x, y);
            lit += c[0] > 8 || c[1] > 8 || c[2] > 8;
        }
    EXPECT_EQ(lit, 0u) << "of " << bar << " pixels of the bars";
}

// One script played side by side under each renderer, each in its own installation.
struct EachRenderer {
    const std::vector<std::string> renderers = {"software", "opengl", "vulkan"};
    std::vector<std::unique_ptr<Install>> ins;
    std::vector<std::unique_ptr<Launch>> runs;
    explicit EachRenderer(const std::string& script, const std::function<void(const Install&)>& prepare = {}) {
        for (const std::string& r : renderers) {
            ins.push_back(std::make_unique<Install>());
            if (prepare) prepare(*ins.back());
            runs.push_back(std::make_unique<Launch>(
                *ins.back(), std::vector<std::string>{"--renderer", r},
                Environment{{"TESSALY_SCRIPT", script}, {"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}},
                r + ".log"));
        }
    }
};

// Full screen and back under each renderer, side by side: each time the window's whole picture shows the
// scene in its centred 4:3 box, at the window's new size. Vulkan rebuilds its swapchain once per change.
TEST(E2eWindow, FullScreenAndBackShowTheWholePictureUnderEachRenderer) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    // The notice of each change lasts 90 vblanks; the pictures are taken after it.
    const std::string script = "100 window w1.png; 110 key Alt+Return; 290 window w2.png; 300 key Alt+Return; "
                               "480 window w3.png; 480 quit";
    const EachRenderer each(script);
    const std::vector<std::string>& renderers = each.renderers;
    const auto& ins = each.ins;
    const auto& runs = each.runs;
    for (size_t i = 0; i < renderers.size(); ++i) {
        const std::string& r = renderers[i];
        SCOPED_TRACE(r);
        ASSERT_EQ(runs[i]->wait(kRunSeconds), 0) << runs[i]->output();
        const std::string& out = runs[i]->output();
        if (r == "opengl") {
            EXPECT_TRUE(has(out, "tessaly: GL GPU pipeline ready")) << out;
        }
        if (r == "vulkan") {
            EXPECT_TRUE(has(out, "Tessaly: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"))
                << out;
        }
        const Picture windowed = load_png(*ins[i] / "w1.png"), full = load_png(*ins[i] / "w2.png"),
                      back = load_png(*ins[i] / "w3.png");
        expect_scene_fills_the_centred_box(windowed, r + " windowed");
        expect_scene_fills_the_centred_box(full, r + " full screen");
        expect_scene_fills_the_centred_box(back, r + " windowed again");
        EXPECT_TRUE(full.w > windowed.w || full.h > windowed.h) << "full screen is larger than the 640-pixel window";
        EXPECT_EQ(back.w, windowed.w);
        EXPECT_EQ(back.h, windowed.h);
        if (r == "vulkan") {
            const std::vector<std::string> rebuilt = lines_with(out, "Tessaly: vulkan: swapchain rebuilt at ");
            EXPECT_EQ(rebuilt, (std::vector<std::string>{
                                   "Tessaly: vulkan: swapchain rebuilt at " + std::to_string(full.w) + "x" +
                                       std::to_string(full.h),
                                   "Tessaly: vulkan: swapchain rebuilt at " + std::to_string(back.w) + "x" +
                                       std::to_string(back.h)}))
                << out;
        }
    }
}

// The notices the save-state menu raises are drawn over the menu: loading an empty slot says so on top of it,
// under each renderer. A folder in the second slot's place is no empty slot: its load is tried and refused
// with that reason, on standard error and on screen.
TEST(E2eWindow, TheSaveStateMenusNoticesShowOverTheMenu) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    const std::string script =
        "60 key F7; 60.1 key l; 60.3 window n.png; 60.4 key 2; 60.5 key l; 66 window f.png; 70 quit";
    const EachRenderer each(script, [](const Install& in) {
        fs::create_directories(in.slot_file(1));
    });
    const std::vector<std::string>& renderers = each.renderers;
    const auto& ins = each.ins;
    const auto& runs = each.runs;
    for (size_t i = 0; i < renderers.size(); ++i) {
        SCOPED_TRACE(renderers[i]);
        ASSERT_EQ(runs[i]->wait(kRunSeconds), 0) << runs[i]->output();
        const Picture p = load_png(*ins[i] / "n.png");
        ASSERT_EQ(p.w, 640) << runs[i]->output();
        ASSERT_EQ(p.h, 480);
        // "Slot 1 is empty": white letters on the notice's dark grey, 248 x 24 pixels 8 from the top-left
        // corner, where the menu has its title band and gold title.
        size_t grey = 0, white = 0;
        for (int y = 8; y < 32; ++y)
            for (int x = 8; x < 256; ++x) {
                const uint8_t* c = p.at(x, y);
                grey += c[0] == 0x20 && c[1] == 0x20 && c[2] == 0x20;
                white += c[0] == 0xFF && c[1] == 0xFF && c[2] == 0xFF;
            }
        EXPECT_GT(grey, 248u * 24 / 2) << "the notice's background";
        EXPECT_GT(white, 300u) << "the notice's letters";
        // The menu itself is shown around it: its title band below the notice.
        const uint8_t* band = p.at(400, 40);
        EXPECT_EQ(band[0] << 16 | band[1] << 8 | band[2], 0x171B25) << "the menu's title band";

        EXPECT_TRUE(has(runs[i]->output(), "savestate: LOAD FAILED slot 2 " + ins[i]->slot_file(1).string() +
                                               ": a folder is in its place\n"))
            << runs[i]->output();
        // "Load failed slot 2: a folder is in its place", 43 letters, over the game.
        const Picture f = load_png(*ins[i] / "f.png");
        ASSERT_EQ(f.w, 640);
        size_t notice = 0;
        for (int y = 8; y < 32; ++y)
            for (int x = 256; x < 8 + (43 * 8 + 4) * 2; ++x) notice += f.at(x, y)[0] == 0x20;
        EXPECT_GT(notice, size_t((43 * 8 + 4) * 2 - 256) * 24 / 2) << "the notice reaches past the empty slot's";
        EXPECT_TRUE(fs::is_directory(ins[i]->slot_file(1))) << "the folder is left as it was";
    }
}

// A quit early in the run, right after the game wrote its card sector: the run ends with status 0 and the card
// file holds the sector.
TEST(E2eWindow, AnEarlyScriptedQuitEndsTheRunWithTheCardFlushed) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    // The scene writes its sector between vblanks 20 and 21; the card would be written at the first vblank
    // without a write, 22, so at 21 the quit's own flush puts it into the file.
    constexpr uint32_t kQuitAt = 21;
    Install in;
    Launch run(in, {"--renderer", "software"},
            {{"TESSALY_SCRIPT", std::to_string(kQuitAt) + " quit"}, {"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}},
            "quit.log");
    ASSERT_EQ(run.wait(kRunSeconds), 0) << run.output();
    const std::vector<uint8_t> card = tessaly_test::read_file(in / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u) << run.output();
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(card[kCardSector * 128 + i], uint8_t(i * 7 + 3))
            << "byte " << i << " of the scene's sector (if the scene now writes it later, quit later)";
    EXPECT_FALSE(fs::exists(in.slot_file(0)));
    EXPECT_FALSE(fs::exists(in.diagnostic("psx_cps_exit_trace.json"))) << "a scripted quit is no normal end of the guest";
}

}  // namespace
