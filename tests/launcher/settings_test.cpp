// The settings rows' steps and labels, the players and the multitap, and memory cards made by the
// launcher as the machine's card code and the host's card check see them.
#include "launcher/launcher_settings.h"

#include "common/test_util.h"
#include "devices/memcard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Values not set here stay zero, so each offer missing below is off. Tests that need another offer
// set it on their own copy before calling build.
RirazaLauncherCGameInfo psx_game() {
    RirazaLauncherCGameInfo g{};
    g.title = "Test Game";
    g.players = 2;
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    g.offers_pad_mode = g.pad_mode_selectable = 1;
    g.offers_rewind = g.offers_vsync = g.offers_fmv_filter = 1;
    return g;
}

// Starts a model with neither saved settings nor media. The caller's game info is passed by
// address, and in build(psx_game()) that object is gone once the statement ends.
std::unique_ptr<LauncherModel> build(const RirazaLauncherCGameInfo& g) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    return m;
}

// A host card check over real card files, as the front end's adapter does it.
int inspect_card(const char* path, RirazaLauncherCMemcard* out) {
    // The summary starts zeroed, and a missing file returns 0 before anything is written to out.
    // The tests below see that 0 as a cleared summary_valid flag.
    MemcardSummary s{};
    memcard_summary_path(path, &s);
    if (!s.exists) return 0;
    out->formatted = s.formatted;
    out->used_blocks = s.used_blocks;
    // The size comes from the destination array, so the summary's block table has to be at least
    // as large.
    std::memcpy(out->block_used, s.block_used, sizeof out->block_used);
    return 1;
}

// Sets one field by hand, takes one step and compares the result. Start values off a row's list
// are included because a settings field can hold any int32_t, and a step must still end on a
// listed value.
TEST(LauncherSettings, RowSteps) {
    struct Case {
        const char* what;
        // A pointer to member lets one table drive many rows: it names the field, and the model is
        // supplied in the loop.
        int32_t RirazaLauncherCSettings::*field;
        int32_t from;
        void (*step)(LauncherModel*);
        int32_t to;
    };
    // Off-list values do not all act alike. A scale of 0 or 9 goes to 1, a width of 1000 goes up
    // to 1280, and 100 fps goes down to 90. A rewind interval of 30 lands on 15, while 15 itself
    // wraps to 1.
    const Case cases[] = {
        {"scale 6", &RirazaLauncherCSettings::window_scale, 6, launcher_model_cycle_scale, 1},
        {"scale 0", &RirazaLauncherCSettings::window_scale, 0, launcher_model_cycle_scale, 1},
        {"scale 9", &RirazaLauncherCSettings::window_scale, 9, launcher_model_cycle_scale, 1},
        {"scale 3", &RirazaLauncherCSettings::window_scale, 3, launcher_model_cycle_scale, 4},
        {"rate 22050", &RirazaLauncherCSettings::audio_frequency, 22050, launcher_model_cycle_freq, 32000},
        {"rate 48000", &RirazaLauncherCSettings::audio_frequency, 48000, launcher_model_cycle_freq, 32040},
        {"rate 32040", &RirazaLauncherCSettings::audio_frequency, 32040, launcher_model_cycle_freq, 32000},
        {"width 1000", &RirazaLauncherCSettings::window_width, 1000, launcher_model_cycle_window_size, 1280},
        {"width 1920", &RirazaLauncherCSettings::window_width, 1920, launcher_model_cycle_window_size, 960},
        {"ss 0", &RirazaLauncherCSettings::supersampling, 0, launcher_model_cycle_supersampling, 2},
        {"ss 4", &RirazaLauncherCSettings::supersampling, 4, launcher_model_cycle_supersampling, 1},
        {"ss 9", &RirazaLauncherCSettings::supersampling, 9, launcher_model_cycle_supersampling, 1},
        {"aa 1", &RirazaLauncherCSettings::antialiasing, 1, launcher_model_cycle_aa, 0},
        {"aa 4", &RirazaLauncherCSettings::antialiasing, 4, launcher_model_cycle_aa, 8},
        {"vsync 0", &RirazaLauncherCSettings::vsync, 0, launcher_model_cycle_vsync, 2},
        {"vsync 3", &RirazaLauncherCSettings::vsync, 3, launcher_model_cycle_vsync, 1},
        {"fps 100", &RirazaLauncherCSettings::frame_interpolation_fps, 100, launcher_model_cycle_interp_fps, 90},
        {"fps 240", &RirazaLauncherCSettings::frame_interpolation_fps, 240, launcher_model_cycle_interp_fps, 0},
        {"interval 15", &RirazaLauncherCSettings::rewind_interval, 15, launcher_model_cycle_rewind_interval, 1},
        {"interval 30", &RirazaLauncherCSettings::rewind_interval, 30, launcher_model_cycle_rewind_interval, 15},
        {"depth 75", &RirazaLauncherCSettings::rewind_depth, 75, launcher_model_cycle_rewind_depth, 100},
        {"fmv 0", &RirazaLauncherCSettings::fmv_filter, 0, launcher_model_cycle_fmv_filter, 1},
        {"fmv 4", &RirazaLauncherCSettings::fmv_filter, 4, launcher_model_cycle_fmv_filter, 1},
        {"fullscreen 7", &RirazaLauncherCSettings::fullscreen, 7, launcher_model_cycle_fullscreen, 0},
    };
    // One model serves the whole table, so whatever a step changes besides its own field is still
    // there for later cases. Each case sets only the field it checks.
    auto m = build(psx_game());
    for (const Case& c : cases) {
        // The outer parentheses are needed: & binds tighter than .*, so without them the address
        // of settings would be taken first.
        int32_t* field = &(m->settings.*(c.field));
        *field = c.from;
        c.step(m.get());
        EXPECT_EQ(*field, c.to) << c.what;
    }
    // This step returns the new percentage, so the result is checked directly. 47 ends at 50 and
    // not 52, 50 wraps to 0, and -3 gives 5 and not 2.
    for (const auto& [from, to] : {std::pair{47, 50}, std::pair{50, 0}, std::pair{-3, 5}}) {
        m->settings.deadzone_pct[0] = from;
        EXPECT_EQ(launcher_model_cycle_deadzone_pct(m.get()), to) << "deadzone " << from;
    }
    // The dead zone row sets both players.
    m->settings.deadzone_pct[0] = 20;
    // The two players start apart to show whose value counts: 20 + 5 gives 25 for both, where
    // stepping from player 2's 45 would have given 50.
    m->settings.deadzone_pct[1] = 45;
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(m.get()), 25);
    EXPECT_EQ(m->settings.deadzone_pct[1], 25);
}

// Labels are read straight after a field is written, with no step in between, so they must cope
// with values no step would produce.
TEST(LauncherSettings, Labels) {
    auto m = build(psx_game());
    RirazaLauncherCSettings& s = m->settings;
    // The height in the label is worked out from the width and the aspect mode. 1280 * 9 / 16 is
    // 720, 1280 * 9 / 21 is 548.57 cut to 548, and 1280 * 3 / 4 is 960.
    s.window_width = 1280;
    s.aspect_mode = 1;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \u00d7 720");
    s.aspect_mode = 2;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \u00d7 548");
    // A negative mode is shown with the 4:3 height.
    s.aspect_mode = -1;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \u00d7 960");
    s.antialiasing = 1;
    EXPECT_STREQ(launcher_model_aa_label(m.get()), "On");
    s.antialiasing = 0;
    EXPECT_STREQ(launcher_model_aa_label(m.get()), "Off");
    s.supersampling = 0;
    EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "1x");
    // 9 is shown as the top value, 4x. That agrees with RowSteps, where a step from 9 wraps to 1
    // just as a step from 4 does.
    s.supersampling = 9;
    EXPECT_STREQ(launcher_model_supersampling_label(m.get()), "4x");
    s.rewind_interval = 30;
    EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "15");
    // An invalid depth shows 50 instead of the stored number.
    s.rewind_depth = -1;
    EXPECT_STREQ(launcher_model_rewind_depth_label(m.get()), "50");
    s.vsync = 0;
    EXPECT_STREQ(launcher_model_vsync_label(m.get()), "On");
    // A null model gives the same text as the unset value above, so a caller may ask for this
    // label before it has a model.
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    s.frame_interpolation_fps = 0;
    EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "Display refresh");
    s.frame_interpolation_fps = 144;
    EXPECT_STREQ(launcher_model_interp_fps_label(m.get()), "144 fps");
    s.window_scale = 0;
    EXPECT_STREQ(launcher_model_scale_label(m.get()), "1x");
    // The label stops at 50%, the same top value from which the row wraps to 0.
    s.deadzone_pct[0] = 80;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(m.get()), "50%");
    EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    s.renderer = 5;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL") << "no labels: 0 Software, else OpenGL";
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    s.screen_kind = 9;
    EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), "Trinitron");
    EXPECT_STREQ(launcher_model_display_layout_label(m.get()), "Default");
    // The game info names no languages, so the label is an empty string. It must not be a null
    // pointer, because EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(launcher_model_language_label(m.get()), "");
}

TEST(LauncherSettings, WidescreenCellsAndViewModes) {
    // Cells are offered by no PS1 profile; the rule is checked on a model whose profile offers them.
    LauncherSystemProfile cells = kSystemProfilePsx;
    // The flag is set on a local copy, which leaves the shared profile unchanged for the other
    // tests.
    cells.offers_ws_cells = 1;
    auto m = build(psx_game());
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 1), 0) << "not offered";
    // The model now points at a local variable. That holds because cells is declared before m and
    // so outlives it.
    m->profile = &cells;
    m->settings.ws_cells = 0;
    // The call returns the new count. A stored 0 counts as 8, so a delta of 1 gives 9; the label
    // below shows the same 8 for 0.
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 1), 9);
    m->settings.ws_cells = 16;
    // 16 is the upper limit: 16 + 5 stays at 16.
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 5), 16);
    m->settings.ws_cells = 0;
    EXPECT_STREQ(launcher_model_ws_cells_label(m.get()), "8 cells");

    // Neither host list nor mask: Native, 16:9 fixed, Adaptive, Native.
    RirazaLauncherCGameInfo g = psx_game();
    g.offers_widescreen = g.offers_adaptive_view = 1;
    m = build(g);
    // The last label is the one the model started with, so three steps also prove that the cycle
    // closes.
    const char* expected[] = {"16:9 fixed", "Adaptive", "Native"};
    for (const char* label : expected) {
        launcher_model_cycle_view_mode(m.get());
        EXPECT_STREQ(launcher_model_view_mode_label(m.get()), label);
    }
    // A mask with 21:9 only: 4:3, 21:9, Adaptive, 4:3; aspect steps skip 16:9.
    g.view_mode_mask = 0x4;
    m = build(g);
    const char* masked[] = {"21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"};
    for (const char* label : masked) {
        launcher_model_cycle_view_mode(m.get());
        EXPECT_STREQ(launcher_model_view_mode_label(m.get()), label);
    }
    // The loop above ended on 4:3, so the aspect starts at 0 here. It goes to 2 without stopping
    // at 1, then back to 0.
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect_mode, 2);
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect_mode, 0);
    // A host list of view modes.
    const char* modes[] = {"Classic", "Wide"};
    g.view_modes = modes;
    g.view_mode_count = 2;
    // g still carries the adaptive offer from the earlier parts. Turned off, it leaves just the
    // two host entries to step through.
    g.offers_adaptive_view = 0;
    m = build(g);
    launcher_model_cycle_view_mode(m.get());
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "Wide");
    launcher_model_cycle_view_mode(m.get());
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "Classic");
    // With a host list, the aspect label takes its text from that list too.
    EXPECT_STREQ(launcher_model_aspect_label(m.get()), "Classic");
}

// The game info starts at zero with no offer set, and two players do not make the multitap
// available. Each operation must therefore leave the settings alone.
TEST(LauncherSettings, GatedOperationsDoNothingWithTheirOfferOff) {
    RirazaLauncherCGameInfo g{};
    g.console_name = "PLAYSTATION";
    g.players = 2;
    auto m = build(g);
    const RirazaLauncherCSettings before = m->settings;
    // std::function<void> holds plain functions and lambdas alike and drops any return value. The
    // lambdas supply the second argument that two of the operations need.
    const std::function<void(LauncherModel*)> gated[] = {
        launcher_model_cycle_scaling_filter,   launcher_model_toggle_affine_filter,
        launcher_model_toggle_widescreen,      launcher_model_toggle_adaptive_view,
        launcher_model_cycle_display_layout,   launcher_model_cycle_fmv_filter,
        launcher_model_cycle_rewind_depth,     launcher_model_cycle_rewind_interval,
        launcher_model_cycle_vsync,            launcher_model_toggle_integer_scale,
        launcher_model_clear_shader_path,      launcher_model_cycle_language,
        [](LauncherModel* m) { launcher_model_set_shader_path(m, "/shaders/crt.slangp"); },
        [](LauncherModel* m) { launcher_model_ws_cells_delta(m, 3); },
        launcher_model_toggle_multitap,        launcher_model_toggle_multitap_analog,
    };
    for (const auto& op : gated) {
        op(m.get());
        op(nullptr);
    }
    // The whole struct is compared, so a change to a field unrelated to the operation is caught as
    // well.
    EXPECT_EQ(std::memcmp(&before, &m->settings, sizeof before), 0);

    g.offers_shader = 1;
    m = build(g);
    // With the offer on, setting a path does more than store it: renderer becomes 1 and
    // output_mode becomes 2.
    launcher_model_set_shader_path(m.get(), "/shaders/crt.slangp");
    EXPECT_STREQ(m->settings.shader_path, "/shaders/crt.slangp");
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_EQ(m->settings.output_mode, 2);
}

TEST(LauncherSettings, PlayersAndTheMultitap) {
    RirazaLauncherCGameInfo g = psx_game();
    g.players = 8;
    auto m = build(g);
    EXPECT_EQ(launcher_model_multitap_available(m.get()), 1);
    // Eight supported players are not shown until the multitap is on; before that the count is 2.
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 8);
    // Player numbers here count from 0. Turning the multitap off leaves players 0 and 1, so a
    // selection of 4 has to move to 1 or it would point at a hidden player.
    m->selected_player = 4;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->selected_player, 1) << "player 5 selected: player 2 is the last one left";
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);

    EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), 1);
    g.pad_mode_selectable = 0;
    g.fixed_pad_mode = 2;
    m = build(g);
    EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), 0) << "locked digital pads";
    // The toggle checks availability itself, so calling it with locked pads changes nothing.
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_EQ(m->settings.multitap_analog, 0);

    g = psx_game();
    m = build(g);
    EXPECT_EQ(launcher_model_multitap_available(m.get()), 0) << "two players need no multitap";
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);

    // The source label of a player.
    m->settings.player_source[1] = 2;
    // The plain name "Gamepad" tells no two pads apart, so the label falls back to the GUID. A
    // more specific name, as set below, is shown instead of the GUID.
    std::strcpy(m->pad_name[1], "Gamepad");
    std::strcpy(m->settings.pad_guid[1], "0300abcd");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "0300abcd");
    std::strcpy(m->pad_name[1], "Wireless Pad");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Wireless Pad");
    m->settings.player_source[0] = 1;
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
    // A player number out of range gets "None".
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 12), "None");
}

TEST(LauncherSettings, NewMemoryCardIsAFormattedEmptyCard) {
    tessaly_test::TempDir dir;
    RirazaLauncherCGameInfo g = psx_game();
    g.memcard_inspect = inspect_card;
    auto m = build(g);
    const std::string path = (dir / "new.mcd").string();
    // One call makes the file, stores its path in the slot and refreshes the slot's summary. The
    // checks below cover all three.
    launcher_model_new_memcard(m.get(), 1, path.c_str());
    EXPECT_STREQ(m->settings.memcard_path[1], path.c_str());

    MemcardSummary summary{};
    memcard_summary_path(path.c_str(), &summary);
    EXPECT_EQ(summary.formatted, 1);
    EXPECT_EQ(summary.used_blocks, 0);
    EXPECT_EQ(summary.total_blocks - summary.used_blocks, 15u);
    EXPECT_EQ(m->memcard_summary_valid[1], 1);
    EXPECT_EQ(m->memcard_formatted[1], 1);
    EXPECT_EQ(m->memcard_used_mask[1], 0);
    const auto bytes = tessaly_test::read_file(path);
    // This one is an ASSERT because the lines below index into the bytes. 131072 is 16 blocks of
    // 8192 bytes, or 1024 frames of 128; one block is not counted as usable, hence the 15 above.
    ASSERT_EQ(bytes.size(), 131072u);
    EXPECT_EQ(bytes[0], 0x4D);
    EXPECT_EQ(bytes[127], 0x0E);
    // Frame 63 starts at byte 8064 and is the last one of the first block. It must repeat frame 0
    // byte for byte.
    EXPECT_EQ(std::memcmp(&bytes[0], &bytes[63 * 128], 128), 0);
    EXPECT_EQ(bytes[128], 0xA0);
    EXPECT_EQ(bytes[255], 0xA0);
    // Frame 16 starts at byte 2048. Its first and last bytes differ, unlike those of frame 1
    // above.
    EXPECT_EQ(bytes[16 * 128], 0xFF);
    EXPECT_EQ(bytes[16 * 128 + 127], 0x00);
    // 8192 is the first byte after the 64 frames of the first block.
    EXPECT_EQ(bytes[8192], 0xFF);

    // An unwritable path leaves the slot as it was.
    launcher_model_new_memcard(m.get(), 1, (dir / "no-folder" / "x.mcd").c_str());
    EXPECT_STREQ(m->settings.memcard_path[1], path.c_str());
    launcher_model_new_memcard(m.get(), 1, "");
    launcher_model_new_memcard(m.get(), 2, path.c_str());
    EXPECT_EQ(recompui_memcard_format_file(nullptr), -1);

    // Every path change refreshes the summary; a card the check cannot read clears it.
    launcher_model_set_memcard_path(m.get(), 1, (dir / "missing.mcd").c_str());
    EXPECT_EQ(m->memcard_summary_valid[1], 0);
    launcher_model_set_memcard_path(m.get(), 1, path.c_str());
    EXPECT_EQ(m->memcard_summary_valid[1], 1);
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_inserted[1], 0);

    // A path the slot cannot hold whole is refused, and no card is made for it.
    const fs::path deep = dir / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(deep);
    // The separator and ".mcd" take 5 characters, so the whole path comes to 600. Splitting the
    // length over two folders and a file keeps each name within the usual 255-byte limit.
    const std::string too_long = (deep / (std::string(600 - deep.string().size() - 5, 'f') + ".mcd")).string();
    // Capturing has to start before the two calls, since the refusal is reported on stderr. Both
    // ways of setting a path are tried, each on its own slot.
    testing::internal::CaptureStderr();
    launcher_model_new_memcard(m.get(), 1, too_long.c_str());
    launcher_model_set_memcard_path(m.get(), 0, too_long.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(m->settings.memcard_path[1], path.c_str());
    // A path cut to 511 characters would still look valid but name another file, so the slot must
    // not hold that prefix.
    EXPECT_STRNE(m->settings.memcard_path[0], too_long.substr(0, 511).c_str());
    EXPECT_TRUE(std::filesystem::is_empty(deep)) << "neither the path nor its first 511 characters made";
    EXPECT_NE(said.find("[launcher] The path is too long (600 characters; at most 511)\n"), std::string::npos) << said;
}

}  // namespace
