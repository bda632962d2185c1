// settings.toml: defaults, tolerant reading, snapping and range rules, the byte-exact writer; the
// [controller] upsert into game.toml.
#include "config/config_loader.h"

#include "common/test_util.h"
#include "config/psx_keybinds.h"
#include "platform/user_file.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml.hpp>

using namespace TessalyV4;
using tessaly_test::read_text;
using tessaly_test::TempDir;
using tessaly_test::write_text;
namespace fs = std::filesystem;

namespace {

// Replaces the file on each call, so every result starts from the defaults plus the given text
// alone.
UserSettings from(const TempDir& d, const std::string& text) {
    write_text(d / "settings.toml", text);
    return load_user_settings(d / "settings.toml");
}

// The writer's output is compared byte for byte, so this text, with its blank line at the end,
// must change together with the writer.
const char* kHeader =
    "# tessaly user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

}  // namespace

TEST(UserSettings, MissingFileGivesDefaultsAndMinimalFile) {
    TempDir d;
    UserSettings s = load_user_settings(d / "settings.toml");
    EXPECT_FALSE(s.syntax_error);
    EXPECT_FALSE(s.has_renderer);
    // The field holds a usable default even though has_renderer is false; the flag tells only
    // whether the file gave a value.
    EXPECT_EQ(s.renderer, 1u);
    EXPECT_EQ(s.window_width, 1280u);
    EXPECT_EQ(s.rewind_pad, 1272u);
    EXPECT_EQ(s.save_state_menu_pad, 2040u);
    EXPECT_EQ(s.devices[0], "keyboard");
    EXPECT_EQ(s.devices[4], "none");
    EXPECT_EQ(s.deadzones[2], 3277u);
    EXPECT_EQ(s.language, "en");
    // An empty path gives the defaults as well, without an exception.
    EXPECT_EQ(load_user_settings("").renderer, 1u);

    // The folders sub and dir do not exist yet, so the save has to create them.
    ASSERT_TRUE(save_user_settings(d / "sub/dir/settings.toml", s));
    // Only fields whose has_ flag is set are written. Defaults stay out of the file, so here just
    // the two table headers remain.
    EXPECT_EQ(read_text(d / "sub/dir/settings.toml"), std::string(kHeader) + "[video]\n\n[audio]\n");
    // Nothing but the file itself is left behind in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "sub/dir"), fs::directory_iterator()), 1);
}

TEST(UserSettings, SyntaxErrorIsMovedAside) {
    TempDir d;
    // A .bad file from an earlier run is already there; the move must replace it instead of
    // failing.
    write_text(d / "settings.toml.bad", "old");
    // The header is never closed, so the whole file is unreadable and even the valid-looking
    // renderer line is not taken.
    UserSettings s = from(d, "[video\nrenderer = \"opengl\"\n");
    EXPECT_TRUE(s.syntax_error);
    EXPECT_FALSE(s.has_renderer);
    // The return value is the new path, which bad_settings_message needs for its text.
    fs::path moved = move_bad_settings_aside(d / "settings.toml");
    EXPECT_EQ(moved, d / "settings.toml.bad");
    EXPECT_EQ(read_text(moved), "[video\nrenderer = \"opengl\"\n");
    EXPECT_FALSE(fs::exists(d / "settings.toml"));
    EXPECT_EQ(bad_settings_message(moved, d / "settings.toml"),
              "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
              "paths, everything).\n\nThe broken file was preserved as:\n" +
                  moved.string() +
                  "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
                  "settings.toml will be written).");
    // An empty first path means that the file could not be moved, so the message names the place
    // where it still is.
    EXPECT_NE(bad_settings_message({}, "x/settings.toml").find("The broken file was left at:\nx/settings.toml"),
              std::string::npos);
}

TEST(UserSettings, RangesSnappingAndRejectedValues) {
    TempDir d;
    // Most values lie just outside their range or list. The width limit is 3840 here, while
    // game.toml accepts up to 7680. 2098151 is the highest pad value accepted, and 2098152 is
    // refused.
    UserSettings s = from(d, "[video]\nsupersampling = 5\nwindow_width = 3841\nrenderer = \"OpenGL\"\nfullscreen = true\n"
                             "frame_interpolation_fps = 60\nturbo_loads = true\nvsync = 3\n[audio]\nfrequency = 22050\n"
                             "[hotkeys]\nrewind_pad = 2098152\nsave_state_menu_pad = 2098151\n[tovarin_timing]\n"
                             "mode = \"turbo\"\nextra_early = 61\n[netplay]\nplayer_name = \"\"\n");
    EXPECT_FALSE(s.has_supersampling);
    EXPECT_FALSE(s.has_window_width);
    EXPECT_FALSE(s.has_renderer);
    EXPECT_TRUE(s.has_fullscreen);
    // A boolean is accepted for this number: true becomes 1.
    EXPECT_EQ(s.fullscreen, 1u);
    // Only 0 or 90 and more are accepted, so 60 is dropped.
    EXPECT_FALSE(s.has_frame_interpolation_fps);
    EXPECT_TRUE(s.has_turbo_loads);
    // vsync is given by words such as "adaptive", so a number is passed over.
    EXPECT_FALSE(s.has_vsync);  // wrong type
    EXPECT_FALSE(s.has_frequency);
    EXPECT_FALSE(s.has_rewind_pad);
    EXPECT_TRUE(s.has_save_state_menu_pad);
    EXPECT_FALSE(s.has_tovarin_mode);
    EXPECT_FALSE(s.has_tovarin_extra_early);
    // Unlike the other values passed over, the empty name leaves no line in the problems list
    // below.
    EXPECT_FALSE(s.has_player_name);
    // Each value passed over is told, in the reader's order; an empty name is no value.
    EXPECT_EQ(s.problems, (std::vector<std::string>{
                              "[video] renderer = \"OpenGL\" is not one of \"software\", \"opengl\", \"vulkan\"",
                              "[video] supersampling = 5 is out of range (1 to 4)",
                              "[video] window_width = 3841 is out of range (640 to 3840)",
                              "[video] vsync = 3 has the wrong type",
                              "[video] frame_interpolation_fps = 60 is neither 0 (the display's rate) nor 90 or more",
                              "[audio] frequency = 22050 is not one of 32000, 32040, 44100, 48000",
                              "[hotkeys] rewind_pad = 2098152 is out of range (0 to 2098151)",
                              "[tovarin_timing] mode = \"turbo\" is not one of \"stock\", \"off\", \"medium\", "
                              "\"permissive\", \"easy\", \"custom\"",
                              "[tovarin_timing] extra_early = 61 is out of range (0 to 60)",
                          }));

    s = from(d, "[video]\nwindow_width = 3840\nfullscreen = 7\nframe_interpolation_fps = 0\n[audio]\nfrequency = 32040\n"
                "[tovarin_timing]\nmode = \"Permissive\"\n");
    EXPECT_EQ(s.window_width, 3840u);
    EXPECT_TRUE(s.has_fullscreen);
    // 7 is outside the modes, but the key still counts as given and falls back to 0, where other
    // bad numbers leave their flag false.
    EXPECT_EQ(s.fullscreen, 0u);
    EXPECT_TRUE(s.has_frame_interpolation_fps);
    EXPECT_EQ(s.frequency, 32040u);
    EXPECT_EQ(s.tovarin_mode, "permissive");
    EXPECT_EQ(from(d, "[video]\nfullscreen = -1\n").fullscreen, 0u);
    EXPECT_EQ(from(d, "[video]\nframe_interpolation_fps = 120\n").frame_interpolation_fps, 120);

    // Both settings snap to the nearest step, and a tie goes to the lower one. Depth 75 is halfway
    // between 50 and 100 and gives 50, while 76 gives 100. Interval 6 is halfway between 4 and 8
    // and gives 4; 14 is one from 15 and two from 12, so it gives 15. Values beyond the ends take
    // the end step: 1000 gives 200 and -5 gives 1.
    struct Snap {
        int in, depth, interval;
    } snaps[] = {{75, 50, 15}, {76, 100, 15}, {1000, 200, 15}, {-5, 50, 1}, {6, 50, 4},
                 {10, 50, 8},  {13, 50, 12},  {14, 50, 15},    {0, 50, 1},  {2, 50, 1}};
    for (const auto& c : snaps) {
        // The one number fills both keys, as {0} is used twice, so each row tests depth and
        // interval together.
        UserSettings r = from(d, fmt::format("[video]\nrewind_depth = {0}\nrewind_interval = {0}\n", c.in));
        EXPECT_EQ(r.rewind_depth, c.depth) << c.in;
        EXPECT_EQ(r.rewind_interval, c.interval) << c.in;
    }
    // A table that is not a table is ignored like a bad key.
    s = from(d, "video = 5\n[audio]\nspu_hq = true\n");
    EXPECT_FALSE(s.syntax_error);
    EXPECT_TRUE(s.has_spu_hq);
}

TEST(UserSettings, ControllerKeys) {
    TempDir d;
    UserSettings s = from(d, "[controller]\np2_analog = false\np2_mode = \"analog\"\np3_mode = \"hybrid\"\n"
                             "p4_analog = false\ndeadzone = 5000\np2_deadzone = 100\np1_device = \"pad0\"\n");
    // The second player has p2_analog = false and p2_mode = "analog", and the mode text wins.
    EXPECT_EQ(s.modes[1], 1);
    // "hybrid" is read as analog here, where game.toml refuses it as a default mode.
    EXPECT_EQ(s.modes[2], 1);
    // With no mode text the boolean decides: false gives 2, digital.
    EXPECT_EQ(s.modes[3], 2);
    // The shared deadzone fills all five players, then the second player's own key replaces its
    // value.
    EXPECT_EQ(s.deadzones, (std::array<uint32_t, 5>{5000, 100, 5000, 5000, 5000}));
    ASSERT_TRUE(save_user_settings(d / "out.toml", s));
    // The output is normalized: p4_analog comes back as p4_mode, "hybrid" as "analog", and the
    // shared deadzone is also written out for each player. The first player gave no mode, so none
    // is written.
    EXPECT_EQ(read_text(d / "out.toml"), std::string(kHeader) +
                                             "[video]\n\n[audio]\n\n[controller]\n"
                                             "p1_device = \"pad0\"\np1_deadzone = 5000\n"
                                             "p2_mode   = \"analog\"\np2_deadzone = 100\n"
                                             "p3_mode   = \"analog\"\np3_deadzone = 5000\n"
                                             "p4_mode   = \"digital\"\np4_deadzone = 5000\n"
                                             "p5_deadzone = 5000\n"
                                             "deadzone  = 5000\n");
}

TEST(UserSettings, FullRoundTripIsCanonical) {
    TempDir d;
    // Flags set without a value write the field's default, so the expected text also pins
    // defaults: has_rewind_pad alone gives rewind_pad = 1272, and has_low_latency_input alone
    // gives true.
    UserSettings s;
    s.has_renderer = true, s.renderer = 2;
    s.has_supersampling = true, s.supersampling = 3;
    s.has_window_width = true, s.window_width = 1920;
    s.has_antialiasing = true, s.antialiasing = false;
    s.has_texture_filtering = true, s.texture_filtering = 1;
    s.has_fmv_filter = true, s.fmv_filter = 2;
    s.has_geometry_correction = true, s.geometry_correction = true;
    s.has_perspective_texturing = true;
    s.has_crt_filter = true, s.crt_filter = 3;
    s.has_auto_skip_fmv = true;
    // Set on purpose although the writer leaves it out: the expected text has no turbo_loads line.
    s.has_turbo_loads = true, s.turbo_loads = true;
    s.has_fast_boot = true;
    s.has_bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_low_latency_input = true;
    s.has_vsync = true, s.vsync = -1;
    s.has_frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
    s.has_adaptive_view = true;
    s.has_rewind_depth = true, s.rewind_depth = 100;
    s.has_rewind_interval = true, s.rewind_interval = 4;
    s.has_frequency = true, s.frequency = 48000;
    s.has_spu_hq = true;
    s.has_rewind_pad = true;
    s.has_skip_launcher = true, s.skip_launcher = true;
    // Quotes and backslashes have to be escaped in the file and come back unchanged when it is
    // read.
    s.has_player_name = true, s.player_name = "Ann \"A\\B\"";
    s.has_bios_path = true, s.bios_path = "bios/scph1001.bin";
    s.has_disc_path = true, s.disc_path = "/games/disc.cue";
    s.has_card1 = true, s.card1 = "cards/1.mcd";
    s.has_enable2 = true, s.enable2 = false;
    s.has_multitap = true, s.multitap = false;
    s.has_language = true, s.language = "fr";
    s.has_tovarin_mode = true, s.tovarin_mode = "easy";
    s.has_tovarin_extra_late = true, s.tovarin_extra_late = 7;
    ASSERT_TRUE(save_user_settings(d / "settings.toml", s));
    // The order of tables and keys and the padding before each equals sign are part of what is
    // checked.
    const std::string expected = std::string(kHeader) +
                                 "[video]\n"
                                 "renderer          = \"vulkan\"\n"
                                 "supersampling     = 3\n"
                                 "window_width      = 1920\n"
                                 "antialiasing      = false\n"
                                 "texture_filtering = \"bilinear\"\n"
                                 "fmv_filter        = \"sharp\"\n"
                                 "geometry_correction   = true\n"
                                 "perspective_texturing = false\n"
                                 "crt_filter        = \"trinitron\"\n"
                                 "auto_skip_fmv     = false\n"
                                 "fast_boot         = false\n"
                                 "bios_hle          = false\n"
                                 "fullscreen        = 2\n"
                                 "low_latency_input = true\n"
                                 "vsync             = \"adaptive\"\n"
                                 "frame_interpolation = false\n"
                                 "frame_interpolation_fps = 120\n"
                                 "aspect_ratio      = \"16:9\"\n"
                                 "adaptive_view     = false\n"
                                 "rewind_depth      = 100\n"
                                 "rewind_interval   = 4\n"
                                 "\n[audio]\nfrequency = 48000\nspu_hq = false\n"
                                 "\n[hotkeys]\nrewind_pad = 1272\n"
                                 "\n[launcher]\nskip_launcher = true\n"
                                 "\n[netplay]\nplayer_name = \"Ann \\\"A\\\\B\\\"\"\n"
                                 "\n[bios]\npath = \"bios/scph1001.bin\"\n"
                                 "\n[disc]\npath = \"/games/disc.cue\"\n"
                                 "\n[memcard]\ncard1   = \"cards/1.mcd\"\nenable2 = false\n"
                                 "\n[controller]\nmultitap  = false\n"
                                 "\n[localization]\nlanguage = \"fr\"\n"
                                 "\n[tovarin_timing]\nmode = \"easy\"\nextra_late = 7\n";
    EXPECT_EQ(read_text(d / "settings.toml"), expected);

    // Reading it back gives the same record (turbo_loads is dropped), and saving again the same bytes.
    UserSettings r = load_user_settings(d / "settings.toml");
    EXPECT_EQ(r.player_name, s.player_name);
    EXPECT_FALSE(r.has_turbo_loads);
    EXPECT_EQ(r.vsync, -1);
    EXPECT_EQ(r.aspect_num, 16);
    // Saving the record that was read back must give the same bytes; a value changed by either the
    // reader or the writer would show here.
    ASSERT_TRUE(save_user_settings(d / "again.toml", r));
    EXPECT_EQ(read_text(d / "again.toml"), expected);
}

// The file is replaced whole: a settings file kept as a symbolic link stays one, its permissions stay.
TEST(UserSettings, SavingKeepsALinkAndThePermissions) {
    TempDir d;
    fs::create_directories(d / "synced");
    write_text(d / "synced/settings.toml", "[video]\n");
    // Only the owner may read and write, a mode that a newly created file would normally not have,
    // so the check below shows that the mode was carried over.
    fs::permissions(d / "synced/settings.toml", fs::perms::owner_read | fs::perms::owner_write);
    // The target is relative, so it is resolved from the folder that holds the link, not from the
    // working directory.
    fs::create_symlink("synced/settings.toml", d / "settings.toml");
    UserSettings s;
    s.has_language = true, s.language = "de";
    ASSERT_TRUE(save_user_settings(d / "settings.toml", s));
    // Replacing the path itself would turn the link into a plain file and leave the synced one
    // stale; the new content has to go to the target.
    EXPECT_TRUE(fs::is_symlink(d / "settings.toml"));
    EXPECT_EQ(load_user_settings(d / "settings.toml").language, "de");
    EXPECT_EQ(fs::status(d / "synced/settings.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The target's folder holds one file, so no temporary file stays behind there either.
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "synced"), fs::directory_iterator()), 1);
    // A link to nothing and a loop of links are refused with a line and left as they are.
    fs::create_symlink("later.toml", d / "dangling.toml");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_user_settings(d / "dangling.toml", s));
    const std::string told = testing::internal::GetCapturedStderr();
    // The message gives the target with the link's folder in front, although the link itself says
    // only "later.toml".
    EXPECT_NE(told.find("is a symbolic link to " + (d / "later.toml").string() + ", which does not exist"),
              std::string::npos)
        << told;
    EXPECT_TRUE(fs::is_symlink(d / "dangling.toml"));
    // The refused save must not create the target either.
    EXPECT_FALSE(fs::exists(d / "later.toml"));
    // The link points to itself, so following it never ends at a file.
    fs::create_symlink("loop.toml", d / "loop.toml");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_user_settings(d / "loop.toml", s));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too many levels of symbolic links"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(d / "loop.toml"));
}

// Values nested thousands of levels deep would exhaust the stack of the TOML parser: every reader refuses
// such a file as a syntax error instead. Brackets inside strings and comments do not count.
TEST(UserSettings, DeeplyNestedFilesAreRefusedNotCrashed) {
    TempDir d;
    // The brackets are balanced, so only the depth can be the reason for the refusal.
    const std::string deep = "[video]\nx = " + std::string(50000, '[') + std::string(50000, ']') + "\n";
    EXPECT_TRUE(from(d, deep).syntax_error);
    // Inline tables count toward the depth as arrays do; these are also never closed.
    EXPECT_TRUE(from(d, "[video]\nx = " + std::string(20000, '{') + "\n").syntax_error);
    // The 300 brackets sit in a comment, a basic string and a literal string, and the only real
    // nesting is three deep. A check that merely counted brackets would refuse this file.
    const std::string fine = "# [[[[ " + std::string(300, '[') + "\n[netplay]\nplayer_name = \"" + std::string(300, '{') +
                             "\"\nlobby_url = \'" + std::string(300, '[') + "\'\n[video]\nx = [[[1]]]\n";
    UserSettings s = from(d, fine);
    EXPECT_FALSE(s.syntax_error);
    EXPECT_EQ(s.player_name, std::string(300, '{'));

    write_text(d / "game.toml", deep);
    try {
        load_game_config(d / "game.toml");
        // Reached only if the load returned normally, which must fail the test.
        ADD_FAILURE() << "a deeply nested game.toml loaded";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 matches only at the start, so the prefix is checked and the detail
        // after the colon is left free.
        EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + fs::absolute(d / "game.toml").string() + ": ", 0), 0u)
            << e.what();
    }
}

// A file that is not UTF-8 is refused before the TOML parser sees it (the parser reads past its buffer
// on some malformed sequences in strings); well-formed multi-byte text still loads.
TEST(UserSettings, FilesThatAreNotUtf8AreRefusedNotCrashed) {
    TempDir d;
    // The samples break UTF-8 in different ways and in different kinds of string: E6 97, for
    // example, stops one byte short of a three-byte character, and FF never occurs in UTF-8.
    for (const char* bad : {"'''\xC8\xCD'''", "\"\"\"\xC8\xCD\"\"\"", "\"\xE6\x97\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
                            "\"\xF4\x90\x80\x80\"", "\"\xFF\""}) {
        const std::string text = std::string("[netplay]\nplayer_name = ") + bad + "\n";
        EXPECT_TRUE(from(d, text).syntax_error) << bad;
        // The same bytes go into game.toml, because both readers have to refuse them: one by its
        // flag, the other by an exception.
        write_text(d / "game.toml", "[game]\nname = " + std::string(bad) + "\n");
        EXPECT_THROW(load_game_config(d / "game.toml"), std::runtime_error) << bad;
    }
    // Characters of two, three and four bytes must pass, so the check cannot simply refuse every
    // byte above 0x7F.
    UserSettings s = from(d, "[netplay]\nplayer_name = \"Ren\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAE\"\n");
    EXPECT_FALSE(s.syntax_error);
    EXPECT_EQ(s.player_name, "Ren\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAE");
}

TEST(UserSettings, PadModeTexts) {
    // The second argument is the result for unknown text. 9 is no mode, so a fallback cannot be
    // mistaken for a match.
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 9), 1);
    EXPECT_EQ(pad_mode_from_settings_string("ANALOG", 9), 1);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 9), 2);
    EXPECT_EQ(pad_mode_from_settings_string("x", 9), 9);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    // 0 is neither of the two modes the parser returns, and it is written as "analog".
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

// A key already in the table is replaced on its own line, losing its indent and comment. A new key
// goes after the last non-blank line of the body, before blank lines and the next header. Without
// a table, one is added at the end after a blank line, or right before an existing
// [controller.extra]. An inline table gets the key at its front, dotted keys get another dotted
// line, and CRLF line ends become LF.
TEST(ControllerUpsert, Cases) {
    TempDir d;
    const fs::path p = d / "game.toml";
    // The name is more than a label: the loop below compares it with "missing file" to decide
    // whether a file is written first.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"no table, trailing newline", "[game]\nname = \"x\"\n", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"no table, no trailing newline", "[game]\nname = \"x\"", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"missing file", "", "\n[controller]\nmultitap_analog = true\n"},
        {"key without spaces", "[controller]\nmultitap_analog=false\n", "[controller]\nmultitap_analog = true\n"},
        {"indented with comment", "[controller]\n  multitap_analog = false # note\n", "[controller]\nmultitap_analog = true\n"},
        {"tab before equals", "[controller]\nmultitap_analog\t= false\nx = 1\n", "[controller]\nmultitap_analog = true\nx = 1\n"},
        {"commented-out key", "[controller]\n# multitap_analog = false\n", "[controller]\n# multitap_analog = false\nmultitap_analog = true\n"},
        {"blank lines before next table", "[controller]\nx = 1\n\n\n[video]\n",
         "[controller]\nx = 1\nmultitap_analog = true\n\n\n[video]\n"},
        {"header with comment", "[controller] # pads\n", "[controller] # pads\nmultitap_analog = true\n"},
        {"sub-table ends the body", "[controller]\nx = 1\n[controller.extra]\ny = 2\n",
         "[controller]\nx = 1\nmultitap_analog = true\n[controller.extra]\ny = 2\n"},
        {"only a sub-table", "[game]\n[controller.extra]\ny = 2\n",
         "[game]\n[controller]\nmultitap_analog = true\n\n[controller.extra]\ny = 2\n"},
        {"similar key", "[controller]\nmultitap_analog_x = 1\n", "[controller]\nmultitap_analog_x = 1\nmultitap_analog = true\n"},
        {"crlf", "[game]\r\nname = 1\r\n[controller]\r\nmultitap_analog = false\r\n",
         "[game]\nname = 1\n[controller]\nmultitap_analog = true\n"},
        {"empty header body", "[controller]\n[video]\n", "[controller]\nmultitap_analog = true\n[video]\n"},
        {"dotted keys at the root", "controller.deadzone = 5\n[game]\n",
         "controller.deadzone = 5\ncontroller.multitap_analog = true\n[game]\n"},
        {"dotted key present", "controller . multitap_analog = false\n[game]\n", "controller.multitap_analog = true\n[game]\n"},
        {"inline table", "controller = { deadzone = 5 }\n", "controller = { multitap_analog = true, deadzone = 5 }\n"},
        {"inline table with key", "controller = { multitap_analog = false, deadzone = 5 }\n",
         "controller = { multitap_analog = true, deadzone = 5 }\n"},
        {"empty inline table", "controller = {}\n", "controller = { multitap_analog = true }\n"},
        {"key inside a string of the inline table", "controller = { name = \"a, multitap_analog = 1\" }\n",
         "controller = { multitap_analog = true, name = \"a, multitap_analog = 1\" }\n"},
        {"key of a nested inline table", "controller = { pads = { multitap_analog = false } }\n",
         "controller = { multitap_analog = true, pads = { multitap_analog = false } }\n"},
        // Lines inside multi-line strings and arrays are neither headers nor keys.
        {"header inside a multi-line string", "[video]\ns = \"\"\"\n[controller]\n\"\"\"\n",
         "[video]\ns = \"\"\"\n[controller]\n\"\"\"\n\n[controller]\nmultitap_analog = true\n"},
        {"key inside a literal string", "[controller]\nnote = '''\nmultitap_analog = 1\n'''\n",
         "[controller]\nnote = '''\nmultitap_analog = 1\n'''\nmultitap_analog = true\n"},
        {"array of arrays in the body", "[controller]\nmap = [\n  [1, 2],\n]\n",
         "[controller]\nmap = [\n  [1, 2],\n]\nmultitap_analog = true\n"},
        {"multi-line value replaced whole", "[controller]\nmultitap_analog = [\n  1,\n]\nx = 1\n",
         "[controller]\nmultitap_analog = true\nx = 1\n"},
        {"after a multi-line dotted value", "controller.note = \"\"\"\nab\n\"\"\"\n[game]\n",
         "controller.note = \"\"\"\nab\n\"\"\"\ncontroller.multitap_analog = true\n[game]\n"},
    };
    for (const auto& c : cases) {
        // Removes the result of the case before, so that "missing file" really starts without one.
        fs::remove(p);
        if (std::string(c.name) != "missing file") write_text(p, c.before);
        ASSERT_TRUE(upsert_game_toml_controller_bool(p, "multitap_analog", true)) << c.name;
        EXPECT_EQ(read_text(p), c.after) << c.name;
        // Every result stays loadable TOML with the value where the loader looks for it.
        toml::value v = toml::parse(p);
        // The lookup goes through the parsed document, so one check covers headers, dotted keys
        // and inline tables alike.
        EXPECT_TRUE(toml::find<bool>(toml::find(v, "controller"), "multitap_analog")) << c.name;
    }
    // An array of tables of that name cannot take the key: refused, the file stays as it was.
    write_text(p, "[[controller]]\nx = 1\n");
    // In an array of tables the key would belong to one element, and the loader could not find it
    // under a single controller table.
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
    EXPECT_EQ(read_text(p), "[[controller]]\nx = 1\n");

    // Spellings the line editor does not follow would give a file that no longer reads (a second
    // definition of the table or key): refused, the file stays as it was.
    for (const char* other : {"[controller]\n\"multitap_analog\" = false\n", "[controller]\n'multitap_analog' = false\n",
                              "controller.\"multitap_analog\" = false\n", "[ controller ]\nmultitap_analog = false\n",
                              "[\"controller\"]\nx = 1\n", "[controller]\nmultitap_analog.x = 1\n"}) {
        // These are valid TOML names for the same table or key, or, in the last one, a key that
        // already makes multitap_analog a table. Adding a line to any of them would define
        // something twice.
        write_text(p, other);
        EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true)) << other;
        EXPECT_EQ(read_text(p), other);
    }

    write_text(p, "[controller]\n");
    // An empty or null key must be refused before the file is touched; the read below confirms
    // that the text is unchanged.
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, nullptr, true));
    EXPECT_EQ(read_text(p), "[controller]\n");
    // The same call works for false, so a refusal cannot be taken for the value.
    ASSERT_TRUE(upsert_game_toml_controller_bool(p, "multitap_analog", false));
    EXPECT_EQ(read_text(p), "[controller]\nmultitap_analog = false\n");
}

// A settings file, a game.toml or key bindings that are no regular file (a FIFO, /dev/zero, a folder) are
// refused at once with a line naming what they are, and left where they are.
TEST(UserSettings, WhatIsNoFileIsNeverReadNorMovedAside) {
    TempDir d;
    // Opening a FIFO for reading normally waits until a writer appears, and /dev/zero never ends,
    // so a reader that just opened these would hang. That is why the readers run under a deadline.
    ASSERT_EQ(::mkfifo((d / "fifo.toml").c_str(), 0644), 0);
    fs::create_directory(d / "folder.toml");
    for (const fs::path& p : {d / "fifo.toml", fs::path("/dev/zero"), d / "folder.toml"}) {
        const auto told = tessaly_test::run_with_deadline(
            [&] {
                testing::internal::CaptureStderr();
                const UserSettings s = load_user_settings(p);
                std::string out = testing::internal::GetCapturedStderr();
                // Must not happen: a syntax error is what leads to moving the file aside. The
                // added words would break the comparison below.
                if (s.syntax_error) out += "syntax error";
                try {
                    load_game_config(p);
                } catch (const std::exception& e) {
                    // The bar separates the line of the settings reader from the exception text of
                    // the game.toml reader.
                    out += std::string("|") + e.what();
                }
                return out;
            },
            1);
        // An empty result means that the deadline passed. The test stops here, since told is
        // dereferenced below.
        ASSERT_TRUE(told.has_value()) << p << ": a reader blocked";
        const std::string is = p.string() + " is " + platform_file_kind(p) + ", not a file";
        // Both readers use the same sentence about the path; the settings reader prints it and
        // goes on, while the game.toml reader throws it.
        EXPECT_EQ(*told, "tessaly: " + is + "; the settings are not read this run\n|" + is);
    }
    // The FIFO is still a FIFO and has no .bad copy, so nothing was moved or replaced.
    EXPECT_EQ(fs::status(d / "fifo.toml").type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(d / "fifo.toml.bad"));

    fs::create_directory(d / "bindings");
    ASSERT_EQ(::mkfifo((d / "bindings" / "keybinds.ini").c_str(), 0644), 0);
    const auto told = tessaly_test::run_with_deadline(
        [&] {
            testing::internal::CaptureStderr();
            // This reader is given the folder, with a slash at its end, and looks for keybinds.ini
            // in it.
            psx_keybinds_init((d / "bindings/").c_str());
            return testing::internal::GetCapturedStderr();
        },
        1);
    ASSERT_TRUE(told.has_value()) << "the key bindings reader blocked";
    EXPECT_EQ(*told, "tessaly: key bindings: " + (d / "bindings" / "keybinds.ini").string() +
                         " is a FIFO (named pipe), not a file; it is left as it is and the game's changes to it are "
                         "not saved this run\n");
}

// Saving after play keeps what the record does not carry: keys only the file sets, other players, tables and
// keys this program does not know; what the record carries replaces the file's value.
TEST(UserSettings, SavingAfterPlayKeepsEveryKeyTheRecordDoesNotCarry) {
    TempDir d;
    // The file mixes what the record will replace (renderer, p1_device), known keys it will not
    // carry (vsync, p3_device, the timing table) and things the program does not know: a top-level
    // key, an array, an inline table and a quoted key.
    write_text(d / "settings.toml",
               "top = \"kept\"\n"
               "[video]\nrenderer = \"software\"\nvsync = \"immediate\"\nfuture_switch = [1, 2]\nsub = { a = 1 }\n"
               "[controller]\np3_device = \"pad7\"\np1_device = \"keyboard\"\n"
               "[tovarin_timing]\nmode = \"easy\"\nextra_late = 3\n"
               "[custom]\n\"odd key\" = 1.5\n");
    UserSettings s;
    s.has_renderer = true, s.renderer = 1;
    // Only the first player's flag is set, so the third player's device in the file must survive.
    s.has_devices[0] = true, s.devices[0] = "pad0";
    ASSERT_TRUE(save_user_settings_keeping_others(d / "settings.toml", s));
    const std::string text = read_text(d / "settings.toml");
    const UserSettings r = load_user_settings(d / "settings.toml");
    EXPECT_FALSE(r.syntax_error) << text;
    EXPECT_EQ(r.renderer, 1u);
    EXPECT_TRUE(r.has_vsync);
    // 0 is "immediate", still the value from the file, because has_vsync was false in the saved
    // record.
    EXPECT_EQ(r.vsync, 0);
    EXPECT_EQ(r.devices[2], "pad7");
    EXPECT_EQ(r.devices[0], "pad0");
    EXPECT_EQ(r.tovarin_mode, "easy");
    EXPECT_EQ(r.tovarin_extra_late, 3u);
    // Parsed with the TOML library directly, since UserSettings has no fields for unknown keys and
    // could not show whether they were lost.
    const toml::value v = toml::parse(d.path() / "settings.toml");
    EXPECT_EQ(toml::find<std::string>(v, "top"), "kept");
    EXPECT_EQ(toml::find<std::vector<int>>(v, "video", "future_switch"), (std::vector<int>{1, 2}));
    EXPECT_EQ(toml::find<int>(v, "video", "sub", "a"), 1);
    // The key contains a blank, so it must be written in quotes again to read back.
    EXPECT_DOUBLE_EQ(toml::find<double>(v, "custom", "odd key"), 1.5);

    // A file that does not parse keeps nothing.
    write_text(d / "settings.toml", "[video\nvsync = 0\n");
    // The save still succeeds: with nothing readable to merge, the result is the same as a plain
    // save of the record, and the old vsync line is gone.
    ASSERT_TRUE(save_user_settings_keeping_others(d / "settings.toml", s));
    EXPECT_EQ(read_text(d / "settings.toml"), std::string(kHeader) + "[video]\nrenderer          = \"opengl\"\n\n[audio]\n\n"
                                                                      "[controller]\np1_device = \"pad0\"\n");
}

// A disc path that is not UTF-8 (a file name from another system's encoding) is no text a TOML file can
// hold: it is not remembered and the player is told, and the file keeps every other key and reads back.
TEST(UserSettings, APathThatIsNotUtf8IsNotRememberedAndTheRestIsKept) {
    TempDir d;
    // The old disc path is there to show what happens to a remembered value when the new one
    // cannot be stored.
    write_text(d / "settings.toml", "[video]\nvsync = \"immediate\"\n[disc]\npath = \"/games/old.cue\"\n[custom]\nx = 1\n");
    UserSettings s;
    s.has_renderer = true, s.renderer = 2;
    s.has_disc_path = true, s.disc_path = "/games/caf\xE9/disc.cue";
    s.has_card1 = true, s.card1 = "/cards/\xFF\xFE.mcd";
    // The literal is split because the a of "ayer" is a hex digit and would otherwise be read as
    // part of \xC3.
    s.has_player_name = true, s.player_name = "pl\xC3" "ayer";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_user_settings_keeping_others(d / "settings.toml", s));
    const std::string err = testing::internal::GetCapturedStderr();
    // The bad byte is printed as the four characters \xE9, so the message itself stays plain text.
    EXPECT_NE(err.find("tessaly: settings.toml: the disc path /games/caf\\xE9/disc.cue is not UTF-8 text, which the "
                       "file cannot hold; it is not remembered\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the memory card 1 /cards/\\xFF\\xFE.mcd is not UTF-8 text"), std::string::npos) << err;
    const UserSettings r = load_user_settings(d / "settings.toml");
    // Checked before the values, as a file that did not parse would give defaults and make the
    // checks below misleading.
    ASSERT_FALSE(r.syntax_error) << read_text(d / "settings.toml");
    EXPECT_EQ(r.renderer, 2u);
    EXPECT_EQ(r.vsync, 0) << "a kept key";
    EXPECT_EQ(r.disc_path, fs::path("/games/old.cue")) << "the disc remembered before";
    // No earlier card path was in the file, so after the refusal the key is simply absent.
    EXPECT_FALSE(r.has_card1);
    // A name is treated differently from a path: the lone C3 becomes EF BF BD, the replacement
    // character, and the rest is kept. A path altered like that would name another file.
    EXPECT_EQ(r.player_name, "pl\xEF\xBF\xBD" "ayer") << "a name keeps its letters, the stray byte replaced";
    EXPECT_EQ(toml::find<int>(toml::parse(d.path() / "settings.toml"), "custom", "x"), 1);
}

// A settings file the player made read-only is not replaced by PLAY: it stays as it is and the reason is told.
TEST(UserSettings, AReadOnlyFileIsLeftAsItIs) {
    TempDir d;
    write_text(d / "settings.toml", "[video]\nrenderer = \"software\"\n");
    // Replacing a file by renaming another over it needs write permission on the folder, not on
    // the file, so the file's own mode has to be looked at for this refusal.
    fs::permissions(d / "settings.toml", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    UserSettings s;
    s.has_renderer = true, s.renderer = 1;
    testing::internal::CaptureStderr();
    // The result is false, so the caller can tell that the new renderer was not stored.
    EXPECT_FALSE(save_user_settings_keeping_others(d / "settings.toml", s));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find((d / "settings.toml").string() + " is read-only (mode 0444); it is left as it is"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_text(d / "settings.toml"), "[video]\nrenderer = \"software\"\n");
}
