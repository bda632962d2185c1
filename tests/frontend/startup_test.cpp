// Start-up: the command line, game.toml, settings.toml, the mod-owned resets and the environment layered into
// one start-up state; the writable-state directory, the game options, the mods and the overlay worker.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/diagnostics_dir.h"
#include "base/runtime_paths.h"
#include "common/test_util.h"
#include "devices/pad.h"
#include "frontend/frontend_settings.h"
#include "frontend/launch_prep.h"
#include "frontend/startup.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_startup.h"
#include "platform/dialog.h"

#include "fake_services.h"

namespace fs = std::filesystem;
using tessaly_test::TempDir;
using tessaly_test::write_text;

namespace {

// The smallest [game] table the tests load. It ends inside [game], so further keys of that table
// can be appended directly. The load address and text size also fix the 0x90000 overlay floor
// checked below.
constexpr const char* kGame =
    "[game]\nname = \"Scene\"\nid = \"SLUS-00001\"\nexe = \"main.exe\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"80000\"\nstack_base = \"801FFF00\"\n";

// Gives each test its own installation folder and runs the real start-up against it with
// substitute services. A test writes its files with game() and settings(), calls start(), then
// looks at st(), the settings globals and the captured out and err. Settings globals and
// environment variables outlive a start, so a test that starts repeatedly must reset whatever it
// compares.
class Startup : public testing::Test, protected tessaly_test::CapturedOutput {
protected:
    TempDir dir;
    // Declared after dir because members are initialised in order and this path is built from it.
    fs::path install = dir / "install";
    // Owns the characters that argv points into, so it must stay unchanged for as long as argv is
    // used.
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::unique_ptr<StartupState> state = std::make_unique<StartupState>();
    StartupState& st() { return *state; }

    // The globals are reset first so that nothing from an earlier test shows through. Pointing the
    // executable folder at the temporary installation makes start-up look for game.toml and
    // settings.toml there.
    void SetUp() override {
        frontend_settings_reset();
        fs::create_directories(install);
        runtime_paths_set_exe_dir_for_testing(install);
        platform_dialog_set_program("/nonexistent/dialog-that-must-not-run");
        fake_services_reset();
    }
    void TearDown() override {
        runtime_paths_set_exe_dir_for_testing({});
        // The start settled the diagnostics folder in the installation: the report written at exit must not
        // make it again once the installation is gone.
        diagnostics_dir_set(nullptr);
        // Environment variables belong to the process, so one left set would override the settings
        // of later tests.
        for (const char* v : {"PSX_HEADLESS", "PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS", "PSX_IDLE_SKIP"})
            unsetenv(v);
    }
    // game.toml with more keys of [game] and more tables.
    static std::string game_text(const std::string& tables, const std::string& game_keys = "") {
        // The extra keys have to come before the [recompiler] header, since TOML assigns a key to
        // the last table opened.
        return std::string(kGame) + game_keys + "[recompiler]\nseeds = \"seeds.toml\"\n" + tables;
    }
    void game(const std::string& tables, const std::string& game_keys = "") {
        write_text(install / "game.toml", game_text(tables, game_keys));
    }
    void settings(const std::string& text) { write_text(install / "settings.toml", text); }
    int start(std::vector<std::string> a = {}) {
        args = {(install / "tessaly").string()};
        args.insert(args.end(), a.begin(), a.end());
        argv.clear();
        // The pointers are taken once args is complete; adding a string later could move the
        // others and leave argv dangling.
        for (std::string& s : args) argv.push_back(s.data());
        // The closing null follows the C convention for argv and is not counted in the argument
        // count, which comes from args.
        argv.push_back(nullptr);
        state = std::make_unique<StartupState>();
        capture();
        const int r = frontend_startup(static_cast<int>(args.size()), argv.data(), state.get());
        // The worker is joined before the output is collected and before a test reads what the
        // worker recorded, so no check races with it.
        if (st().overlay_worker.joinable()) st().overlay_worker.join();
        collect();
        return r;
    }
};

// Parses without the fixture, so only the parser's own effects are seen. An explicit --bios beats
// a positional name in either order, but the ignored-argument line is expected only when the
// positional comes second. An unknown renderer still uses up its value: "metal" does not become
// the BIOS, while the x.bin after it does. A repeated option takes its last value, and an unknown
// option does not swallow the word after it, so "90" is taken as the BIOS.
TEST(StartupCommandLine, OptionsTheirValuesAndThePositionalBios) {
    struct Case {
        std::vector<std::string> args;
        std::string bios;
        // The value -1 means that no usable renderer was named on the command line.
        int renderer;
        bool positional_line;
    } cases[] = {
        {{"--bios", "a.bin", "b.bin"}, "a.bin", -1, true},
        {{"b.bin", "--bios", "a.bin"}, "a.bin", -1, false},
        {{"--renderer"}, "bios/SCPH1001.BIN", -1, false},
        {{"--renderer", "metal", "x.bin"}, "x.bin", -1, false},
        {{"--renderer", "vulkan", "--renderer", "software"}, "bios/SCPH1001.BIN", 0, false},
        {{"--frames", "90"}, "90", -1, false},
        {{"--unknown", "--disc"}, "bios/SCPH1001.BIN", -1, false},
    };
    for (const Case& c : cases) {
        StartupState st;
        std::vector<std::string> a = {"tessaly"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // No closing null is added here, so the parser has to stop by the count, also when an
        // option that wants a value comes last.
        for (std::string& s : a) argv.push_back(s.data());
        testing::internal::CaptureStderr();
        EXPECT_EQ(startup_parse_command_line(static_cast<int>(argv.size()), argv.data(), &st), kStartupContinue);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(st.bios_text, c.bios) << a[1];
        EXPECT_EQ(st.renderer_arg, c.renderer) << a[1];
        EXPECT_FALSE(st.disc_arg) << a[1];
        EXPECT_EQ(err.find("tessaly: ignoring unexpected positional argument after BIOS selection: b.bin") !=
                      std::string::npos,
                  c.positional_line)
            << err;
    }

    StartupState st;
    // Called by hand because this test goes straight to the parser; the options are then applied
    // over the defaults.
    psx_netplay_config_defaults(&st.netplay);
    std::string bind(100, 'h');
    std::vector<std::string> a = {"tessaly", "--net-bind", bind, "--net-session-id", "77", "--memcard-dir", "saves"};
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    startup_parse_command_line(static_cast<int>(argv.size()), argv.data(), &st);
    EXPECT_EQ(st.netplay.enabled, 1);
    // Of the 100 letters, 63 are kept: an overlong address is cut, not refused.
    EXPECT_EQ(std::string(st.netplay.bind), bind.substr(0, 63));
    EXPECT_EQ(st.netplay.session_id, 77u);
    EXPECT_EQ(st.memcard_dir_arg.value_or(""), "saves");
}

// The whole text must be a plain decimal number from 1 to 65535. Trailing letters, a sign and a
// leading zero are refused, and so is 103635, which would turn into port 38099 if it were cut to
// 16 bits. Refusal leaves the port at 0.
TEST(StartupCommandLine, DebugPortKeepsAPortAndRefusesAnythingElse) {
    const std::pair<const char*, int> cases[] = {{"4371", 4371}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"x", 0},
                                                 {"4371x", 0},   {"04371", 0},      {"+4371", 0}, {"103635", 0}};
    for (const auto& [text, port] : cases) {
        StartupState st;
        std::vector<std::string> a = {"tessaly", "--debug-port", text};
        std::vector<char*> argv;
        for (std::string& s : a) argv.push_back(s.data());
        testing::internal::CaptureStderr();
        startup_parse_command_line(static_cast<int>(argv.size()), argv.data(), &st);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(st.debug_port, port) << text;
        // Ties the message to the result both ways: refused text must be reported, and an accepted
        // port must not be.
        EXPECT_EQ(err.find("--debug-port needs a port") != std::string::npos, port == 0) << text;
    }
}

// Only the first character decides: "0yes" counts as off although it is not a plain zero, and an
// empty value counts as off too. These starts pass no --headless, so the variable alone is
// responsible.
TEST_F(Startup, HeadlessComesFromTheOptionOrAnEnvironmentValueNotStartingWithZero) {
    for (const char* v : {"0", "", "0yes"}) {
        setenv("PSX_HEADLESS", v, 1);
        frontend_settings_reset();
        ASSERT_EQ(start(), kStartupContinue);
        EXPECT_EQ(g_headless, 0) << "PSX_HEADLESS=" << v;
    }
    setenv("PSX_HEADLESS", "yes", 1);
    ASSERT_EQ(start(), kStartupContinue);
    EXPECT_EQ(g_headless, 1);
    // Headless also rules out the launcher, without a separate option asking for that.
    EXPECT_TRUE(st().no_launcher);
}

TEST_F(Startup, NoGameConfigGivesTheNoGameDefaults) {
    ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
    EXPECT_FALSE(st().game_config_path);
    EXPECT_EQ(st().players, 1);
    EXPECT_EQ(g_offline_pad_count, 1);
    EXPECT_EQ(st().writable_dir, install);
    EXPECT_FALSE(st().bios_hle);
}

// One start sends conflicting values through every layer. Supersampling shows plain layering: 2
// from the game, 3 from the settings, 3 in the end. The interpolation switch shows why the order
// matters: the mod-owned reset clears what settings.toml asked for, and the environment, read
// afterwards, can turn it on again. Reading the environment before the reset would lose that
// override.
TEST_F(Startup, SettingsAreLayeredOverGameConfigThenTheModOwnedResetsThenTheEnvironment) {
    game("[video]\nrenderer = \"software\"\nsupersampling = 2\n[controller]\nlock_mode = true\np1_mode = \"digital\"\n"
         "p2_mode = \"digital\"\n");
    settings("[video]\nrenderer = \"vulkan\"\naspect_ratio = \"16:9\"\nframe_interpolation = true\n"
             "frame_interpolation_fps = 120\nsupersampling = 3\n[controller]\np1_mode = \"analog\"\n"
             "multitap_analog = true\n[hotkeys]\nrewind_pad = 1000\nsave_state_menu_pad = 105\n");
    setenv("PSX_FRAME_INTERPOLATION", "1", 1);
    setenv("PSX_FRAME_INTERPOLATION_FPS", "60", 1);
    ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
    EXPECT_TRUE(said("tessaly: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                     "using OpenGL.\n"));
    // The fallback for a Vulkan request is OpenGL, not the software renderer named in game.toml.
    EXPECT_EQ(g_video_renderer, kVideoRendererOpenGl);
    EXPECT_TRUE(st().settings_named_renderer);
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_TRUE(said("tessaly: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"));
    // Packs both numbers into one check: 4 * 10 + 3 = 43.
    EXPECT_EQ(g_video_aspect_num * 10 + g_video_aspect_den, 43);
    EXPECT_TRUE(said("tessaly: Frame interpolation is mod-owned for this title"));
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 0);  // 60 is below what interpolation can show
    // The pad value 1000 is not accepted and gives way to the default, while 105 in the same table
    // is kept; one bad hotkey does not discard the others.
    EXPECT_EQ(g_hotkey_pad_rewind, kDefaultHotkeyPadRewind);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 105);
    // lock_mode keeps the game's two digital pads, which take the sticks off the multitap.
    EXPECT_EQ(st().pad_mode[0], kPadModeDigital);
    EXPECT_EQ(st().pad_mode[1], kPadModeDigital);
    // The lock has to show in the start-up state, in the globals and in the pad device alike,
    // because each is checked on its own.
    EXPECT_EQ(g_force_digital_pads, 1);
    EXPECT_FALSE(st().multitap_analog);
    EXPECT_EQ(g_lnch_multitap_analog, 0);
    EXPECT_EQ(sio_get_multitap_analog(), 0);
}

// The picture, sound and boot settings as the globals and a start-up state hold them.
auto picture_sound_and_boot(const StartupState& s) {
    // Only the last two values come from the state passed in; the others are process-wide, so two
    // readings are independent only with a reset between them.
    return std::make_tuple(g_video_scale, int(g_video_aa), g_video_texfilter, g_video_fmv_filter,
                           g_video_geometry_correction, g_video_perspective_texturing, g_video_screen, g_fullscreen,
                           g_audio_freq, int(g_audio_spu_hq), s.fast_boot, s.bios_hle);
}

// The same settings.toml goes through a full start and then through
// launch_apply_settings_to_globals, and both must give the same twelve values. A setting wired
// into one path only would make the two differ.
TEST_F(Startup, PictureSoundAndBootSettingsReachTheGlobalsAsInALauncherRound) {
    game("");
    settings("[video]\nsupersampling = 3\nantialiasing = false\ntexture_filtering = \"bilinear\"\n"
             "fmv_filter = \"sharp\"\ngeometry_correction = true\nperspective_texturing = true\n"
             "crt_filter = \"trinitron\"\nfullscreen = 2\nfast_boot = true\nbios_hle = false\n"
             "[audio]\nfrequency = 48000\nspu_hq = true\n");
    ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
    // In the order of the tuple above: bilinear is texture filter 1, sharp is movie filter 2 and
    // trinitron is screen 3.
    const auto taken = std::make_tuple(3, 0, 1, 2, 1, 1, 3, 2, 48000, 1, true, false);
    EXPECT_EQ(picture_sound_and_boot(st()), taken);

    // Without this reset the second comparison could pass on values left over from the start.
    frontend_settings_reset();
    StartupState round;
    launch_apply_settings_to_globals(round, TessalyV4::load_user_settings(install / "settings.toml"));
    EXPECT_EQ(picture_sound_and_boot(round), taken);
}

TEST_F(Startup, InterpolationRateFromTheEnvironmentIsTakenAtZeroAndAbove89) {
    for (const char* fps : {"120", "0"}) {
        frontend_settings_reset();
        // Neither case expects 7, so finding the right number proves that start-up wrote it. This
        // matters most for "0", which could otherwise pass for an untouched default.
        g_frame_interpolation_fps = 7;
        setenv("PSX_FRAME_INTERPOLATION_FPS", fps, 1);
        ASSERT_EQ(start({"--headless"}), kStartupContinue);
        EXPECT_EQ(g_frame_interpolation_fps, std::atoi(fps));
    }
}

// The supersampling line is valid and stands before the syntax error, yet the scale must stay 1:
// the file counts as a whole or not at all. A settings.toml.bad from before is replaced by the
// newly broken file.
TEST_F(Startup, ABrokenSettingsFileIsMovedAsideAndNothingOfItApplies) {
    settings("[video]\nsupersampling = 4\nrenderer = \n");
    write_text(install / "settings.toml.bad", "older broken file");
    ASSERT_EQ(start({"--headless"}), kStartupContinue);
    EXPECT_EQ(g_video_scale, 1);
    EXPECT_FALSE(fs::exists(install / "settings.toml"));
    EXPECT_EQ(tessaly_test::read_text(install / "settings.toml.bad"), "[video]\nsupersampling = 4\nrenderer = \n");
    EXPECT_NE(err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos) << err;
    EXPECT_NE(err.find("The broken file was preserved as:\n" + (install / "settings.toml.bad").string()),
              std::string::npos);
    EXPECT_EQ(err.find("cannot show"), std::string::npos) << "no box in a headless run";
}

// The player count is brought into the range of offline pads: 4 gives 2, and both 0 and a missing
// key give 1. A movie-skip total of 0 ends up as 3. The environment wins over idle_skip = false in
// the file.
TEST_F(Startup, GameConfigPlayersIdleSkipAndMovieSkipTotal) {
    struct Case {
        std::string extra;
        int pads;
    } cases[] = {{"players = 4\n", 2}, {"players = 0\n", 1}, {"", 1}};
    for (const Case& c : cases) {
        frontend_settings_reset();
        game("[video]\nfmv_skip_end_total = 0\n[runtime]\nidle_skip = false\n", c.extra);
        setenv("PSX_IDLE_SKIP", "1", 1);
        ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
        EXPECT_EQ(g_offline_pad_count, c.pads) << c.extra;
        EXPECT_EQ(g_fmv_skip_end_total, 3);
        EXPECT_TRUE(said("tessaly: idle_skip enabled (environment override)\n")) << out;
        EXPECT_TRUE(said("tessaly: loaded game config " + (install / "game.toml").string() + " (Scene, SLUS-00001)"));
        // The load address 0x80010000 is reported without its top bit as 0x10000; adding the text
        // size 0x80000 gives the floor 0x90000.
        EXPECT_TRUE(said("tessaly: overlay_region_floor = 0x90000 (game text end), text_image_lo = 0x10000"));
    }
    unsetenv("PSX_IDLE_SKIP");
    // The game.toml of the last round is still in place, so with the variable gone its idle_skip =
    // false takes effect.
    ASSERT_EQ(start({"--headless"}), kStartupContinue);
    EXPECT_TRUE(said("tessaly: idle_skip disabled\n"));
}

TEST_F(Startup, TheNetplayViewportAspectOfGameConfigReachesItsGlobal) {
    struct Case {
        const char* aspect;  // null: no key
        int value;
    } cases[] = {{nullptr, 0}, {"16:9", 1}, {"21:9", 2}, {"Adaptive", 3}};
    for (const Case& c : cases) {
        frontend_settings_reset();
        std::string netplay = "[netplay]\nlocal_viewport = \"vertical_split\"\n";
        if (c.aspect) netplay += std::string("local_viewport_aspect = \"") + c.aspect + "\"\n";
        game(netplay);
        ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
        EXPECT_EQ(g_netplay_local_viewport, 1);
        EXPECT_EQ(g_netplay_local_viewport_aspect, c.value) << (c.aspect ? c.aspect : "no key");
    }
    // The game configuration's reader knows no 4:3 viewport: the file is refused as a whole.
    game("[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n");
    EXPECT_EQ(start({"--headless"}), 1);
    EXPECT_NE(err.find("tessaly: failed to load " + (install / "game.toml").string() + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("local_viewport_aspect must be"), std::string::npos) << err;
}

// Both a syntax error and a file that does not exist are fatal when --game names the file.
// Start-up without any game configuration goes on, as the no-game test shows, so the explicit
// request makes the difference.
TEST_F(Startup, ABrokenGameConfigEndsStartUp) {
    write_text(dir / "broken.toml", "[game\nname = ");
    EXPECT_EQ(start({"--headless", "--game", (dir / "broken.toml").string()}), 1);
    EXPECT_NE(err.find("tessaly: failed to load --game " + (dir / "broken.toml").string() + ": "), std::string::npos)
        << err;
    EXPECT_EQ(start({"--headless", "--game", "missing.toml"}), 1);
    EXPECT_NE(err.find("tessaly: failed to load --game missing.toml: "), std::string::npos) << err;
}

// A relative folder is taken from the installation, not from the current directory, and missing
// parents are made as well.
TEST_F(Startup, MemcardDirBesideTheExecutableIsCreatedAndAFolderThatCannotBeIsFatal) {
    ASSERT_EQ(start({"--headless", "--memcard-dir", "saves/cards"}), kStartupContinue) << err;
    EXPECT_TRUE(fs::is_directory(install / "saves/cards"));
    EXPECT_EQ(st().writable_dir, install / "saves/cards");
    EXPECT_TRUE(said("tessaly: CLI writable-state directory = " + (install / "saves/cards").string()));

    // A regular file where a parent folder is needed makes creation fail. The system's own reason
    // ends the message and is left out of the comparison.
    write_text(install / "file", "");
    EXPECT_EQ(start({"--headless", "--memcard-dir", "file/cards"}), 1);
    EXPECT_NE(err.find("tessaly: the writable-state folder " + (install / "file/cards").string() +
                       " (--memcard-dir) cannot be used: it cannot be made: "),
              std::string::npos)
        << err;
}

// The same folder ends start-up with the same message whichever file or option names it: a file, a device or a
// FIFO in its place, or a path too long for the files kept in it. One at the longest allowed length is made.
TEST_F(Startup, EveryUnusableWritableFolderEndsStartUpWithOneMessageWhoeverNamesIt) {
    write_text(install / "file", "");
    ASSERT_EQ(::mkfifo((install / "fifo").c_str(), 0600), 0);
    // Folders of 200 letters down to where one more name of 20 to 220 letters reaches the limit.
    fs::path deep = install;
    while (kWritableDirMaxChars - deep.string().size() > 221) deep /= std::string(200, 'a');
    const size_t room = kWritableDirMaxChars - deep.string().size() - 1;
    const fs::path longest = deep / std::string(room, 'c'), too_long = deep / std::string(room + 1, 'c');
    const struct {
        fs::path folder;
        std::string why;
    } folders[] = {{install / "file", "it is a regular file, not a folder"},
                   {"/dev/null", "it is a character device, not a folder"},
                   {install / "fifo", "it is a FIFO (named pipe), not a folder"},
                   {too_long, "its path has 502 characters; at most 501 leave room for the files kept in it"}};
    for (const auto& f : folders) {
        const std::string text = f.folder.string();
        const struct {
            std::string source;
            std::vector<std::string> args;
            std::string settings, game_tables;
        } sources[] = {{"--memcard-dir", {"--headless", "--memcard-dir", text}, "", ""},
                       {"settings.toml [memcard] dir", {"--headless"}, "[memcard]\ndir = \"" + text + "\"\n", ""},
                       {"game.toml memcard_dir", {"--headless"}, "", "[runtime]\nmemcard_dir = \"" + text + "\"\n"}};
        for (const auto& src : sources) {
            SCOPED_TRACE(src.source + ": " + text);
            // Both files are removed first, so that the source under test is the only one naming a
            // folder and must be the one in the message.
            fs::remove(install / "settings.toml");
            fs::remove(install / "game.toml");
            if (!src.settings.empty()) settings(src.settings);
            if (!src.game_tables.empty()) game(src.game_tables);
            EXPECT_EQ(start(src.args), 1);
            EXPECT_NE(err.find("tessaly: the writable-state folder " + text + " (" + src.source + ") cannot be used: " +
                               f.why + "\n"),
                      std::string::npos)
                << err;
        }
    }
    fs::remove(install / "settings.toml");
    fs::remove(install / "game.toml");
    ASSERT_EQ(longest.string().size(), kWritableDirMaxChars);
    EXPECT_EQ(start({"--headless", "--memcard-dir", longest.string()}), kStartupContinue) << err;
    EXPECT_TRUE(fs::is_directory(longest));
}

// Neither a syntax error in game_options.toml nor a failed mod start is fatal: each is reported on
// stderr and start-up still returns kStartupContinue.
TEST_F(Startup, BrokenGameOptionsAndUnavailableModsAreReportedAndStartUpGoesOn) {
    game("");
    write_text(install / "game_options.toml", "[[option]\n");
    g_fake.mods_init_fail = true;
    ASSERT_EQ(start({"--headless"}), kStartupContinue);
    EXPECT_NE(err.find("tessaly: game_options.toml ignored: "), std::string::npos) << err;
    EXPECT_NE(err.find("tessaly: mods unavailable: mods/ is not a folder\n"), std::string::npos) << err;
}

TEST_F(Startup, TheOverlayWorkersExceptionIsKeptForTheJoin) {
    std::string text = game_text("[runtime]\noverlay_cache = true\n");
    // The id THROW makes the substitute overlay service throw; 10 is the length of the id it
    // replaces.
    write_text(install / "game.toml", text.replace(text.find("SLUS-00001"), 10, "THROW"));
    ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
    ASSERT_EQ(g_fake.overlay_setups.size(), 1u);
    // An exception that leaves a thread's function ends the process, so the worker has to store it
    // for the thread that joins.
    ASSERT_TRUE(st().overlay_worker_error);
    try {
        std::rethrow_exception(st().overlay_worker_error);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "capture folder is read-only");
    }
}

// A game.toml in the current directory may merely happen to lie there. With both files present,
// the installation's is used. With only the stray one, the game still starts from it, but its
// commands and writable folders are dropped, each with a message.
TEST_F(Startup, OnlyTheInstallationsGameConfigMayNameCommandsToRun) {
    const fs::path cwd = dir / "cwd";
    fs::create_directories(cwd);
    // The current directory belongs to the whole process, so it is remembered here and put back
    // after the second start.
    const fs::path old = fs::current_path();
    fs::current_path(cwd);
    write_text(cwd / "game.toml",
               game_text("[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"touch stray-built\"\n"));
    game("[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"make overlays\"\n");
    ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
    EXPECT_EQ(st().game_config_path.value_or(""), (install / "game.toml").string());
    ASSERT_EQ(g_fake.overlay_setups.size(), 1u);
    EXPECT_EQ(g_fake.overlay_setups[0].autocompile_cmd, "make overlays");
    EXPECT_TRUE(g_fake.overlay_setups[0].has_autocompile_cmd);

    // Nor the folders the program writes into.
    write_text(cwd / "game.toml",
               game_text("[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"touch stray-built\"\n"
                         "memcard_dir = \"stray-cards\"\noverlay_capture_persist_dir = \"stray-captures\"\n"));
    fs::remove(install / "game.toml");
    // Drops the record of the first start, so that entry 0 below belongs to the second.
    g_fake.overlay_setups.clear();
    ASSERT_EQ(start({"--headless"}), kStartupContinue) << err;
    fs::current_path(old);
    EXPECT_EQ(st().game_config_path.value_or(""), (cwd / "game.toml").string());
    ASSERT_EQ(g_fake.overlay_setups.size(), 1u);
    EXPECT_TRUE(g_fake.overlay_setups[0].autocompile_cmd.empty());
    EXPECT_FALSE(g_fake.overlay_setups[0].has_autocompile_cmd);
    EXPECT_TRUE(g_fake.overlay_setups[0].capture_persist_dir.empty());
    EXPECT_NE(err.find("its overlay autocompile commands are not run"), std::string::npos) << err;
    EXPECT_NE(err.find("its memcard_dir is not used"), std::string::npos) << err;
    EXPECT_NE(err.find("its overlay_capture_persist_dir is not used"), std::string::npos) << err;
    EXPECT_EQ(st().writable_dir, install) << "the cards stay beside the program";
    EXPECT_FALSE(fs::exists(cwd / "stray-cards"));
}

}  // namespace
