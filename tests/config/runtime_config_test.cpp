// The runtime blocks of game.toml: defaults, accepted values and every refusal.
#include "config/config_internal.h"
#include "config/config_loader.h"

#include "common/test_util.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml.hpp>

#include <stdexcept>

using namespace TessalyV4;
using tessaly_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Each load writes the same game.toml in the fixture's own folder, so one fixture serves many
// loads: a later call replaces the file of the earlier one and no key carries over.
struct Fixture {
    TempDir dir;
    // The extra text follows the open [recompiler] table, so it has to begin with a table header;
    // a bare key at its start would become a key of [recompiler].
    RuntimeConfig load(const std::string& extra) {
        tessaly_test::write_text(dir / "game.toml",
                                 "[game]\nname=\"x\"\nexe=\"a\"\nload_address=\"1\"\nentry_pc=\"1\"\ntext_size=\"1\"\n"
                                 "stack_base=\"1\"\n[recompiler]\nseeds=\"s\"\n" +
                                     extra);
        return load_game_config(dir / "game.toml").runtime;
    }
    // Turns a refusal into its message so that tests can compare whole texts. Only
    // std::runtime_error is caught; an exception of another type passes through to the calling
    // test.
    std::string error(const std::string& extra) {
        try {
            load(extra);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // Empty text stands for an accepted file, which lets the table in Refusals also hold cases
        // that must load.
        return "";
    }
};

// extra lands in the same table as arm_lba and lbas, since no header comes between them, and it
// must end with a line feed if another route follows. lbas is pasted as it is, so "1,2" becomes a
// list of two.
std::string route(int arm, const std::string& lbas, const std::string& extra = "") {
    return fmt::format("[[runtime.warm_cd_routes]]\narm_lba={}\nlbas=[{}]\n{}", arm, lbas, extra);
}

}  // namespace

TEST(RuntimeConfig, Defaults) {
    Fixture f;
    RuntimeConfig r = f.load("");
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.renderer, 1u);
    EXPECT_EQ(r.supersampling, 1u);
    EXPECT_EQ(r.vsync, 1);
    EXPECT_EQ(r.aspect_num, 4);
    EXPECT_EQ(r.aspect_den, 3);
    EXPECT_EQ(r.buffer_ms, 180u);
    EXPECT_EQ(r.pad_modes, (std::array<int32_t, 2>{1, 1}));
    EXPECT_EQ(r.multitap_port, 1u);
    // The port is 1 by default while its flag stays false, so a caller can tell the default from a
    // file that asks for port 1.
    EXPECT_FALSE(r.has_multitap_port);
    EXPECT_TRUE(r.multitap_analog);
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 4u);
    EXPECT_DOUBLE_EQ(r.pgxp_tolerance, 0.5);
    EXPECT_TRUE(r.openbios);
    EXPECT_TRUE(r.hle_scheduler);
    EXPECT_FALSE(r.overlay_cache);
    EXPECT_EQ(r.tovarin_mode, "stock");
    EXPECT_FALSE(r.tovarin_timing_present);
    EXPECT_TRUE(r.warm_cd_routes.empty());
}

TEST(RuntimeConfig, AcceptedValues) {
    Fixture f;
    // Several numbers sit exactly on a limit, such as window_width 7680 and extra_late 60;
    // Refusals holds their neighbours 7681 and 61.
    RuntimeConfig r = f.load(
        "[localization]\nlanguage=\"de\"\nlanguages=[{code=\"en\",label=\"English\"},{label=\"no code\"},{code=\"\"},"
        "{code=\"fr\"}]\n[runtime]\nlanguage=\"fr\"\ncontroller=\"DualShock\"\ndebug_port=65535\n"
        "overlay_autocompile_cmd=\"\"\noverlay_autocompile_cmd_tcc=\"tcc\"\noverlay_native_block=[\"80010000\"]\n"
        "overlay_capture_persist_dir=\"a/..b\"\n"
        "[tovarin_timing]\nmode=\"Custom\"\nextra_late=60\n"
        "[video]\nvsync=\"adaptive\"\nwindow_width=7680\nframe_interpolation_fps=90\naspect_ratio=\" 16:9\"\n"
        "pgxp_tolerance=1.0\nrenderer=\"vulkan\"\nfmv_skip_no_xa_hold=3600\n"
        "[controller]\ndefault_analog=false\np2_mode=\"analog\"\nmultitap_port=2\nmultitap_analog=false\n");
    // The [runtime] language wins over the "de" given in [localization].
    EXPECT_EQ(r.language, "fr");
    // Four entries go in and two come out: the one without a code and the one with an empty code
    // are dropped.
    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[0].label, "English");
    EXPECT_EQ(r.languages[1].code, "fr");
    // An entry without a label takes its code as the label.
    EXPECT_EQ(r.languages[1].label, "fr");
    EXPECT_EQ(r.controller, "dualshock");
    EXPECT_EQ(r.debug_port, 65535);
    // An empty command counts as not given, so the flag stays false although the key is in the
    // file.
    EXPECT_FALSE(r.has_overlay_autocompile_cmd);
    EXPECT_TRUE(r.has_overlay_autocompile_cmd_tcc);
    // The address is a string of hexadecimal digits without a prefix.
    EXPECT_EQ(r.overlay_native_block, (std::vector<uint32_t>{0x80010000}));
    EXPECT_EQ(r.tovarin_mode, "custom");
    EXPECT_EQ(r.tovarin_extra_late, 60u);
    EXPECT_EQ(r.vsync, -1);
    EXPECT_EQ(r.window_width, 7680u);
    EXPECT_EQ(r.frame_interpolation_fps, 90);
    EXPECT_EQ(r.aspect_num, 16);
    EXPECT_EQ(r.renderer, 2u);
    // default_analog=false puts both ports on 2 (digital), then p2_mode="analog" takes the second
    // back to 1: a port's own key wins over the shared one.
    EXPECT_EQ(r.pad_modes, (std::array<int32_t, 2>{2, 1}));
    EXPECT_TRUE(r.has_pad_config);
    EXPECT_EQ(r.multitap_port, 2u);
    EXPECT_TRUE(r.has_multitap_analog);
    EXPECT_FALSE(r.multitap_analog);

    EXPECT_EQ(f.load("[localization]\ndefault=\"es\"\n").language, "es");
    EXPECT_EQ(f.load("[video]\nvsync=\"immediate\"\n").vsync, 0);
    EXPECT_EQ(f.load("[video]\nvsync=\"vsync\"\n").vsync, 1);
    EXPECT_EQ(f.load("[controller]\np1_mode=\"DIGITAL\"\n").pad_modes[0], 2);
    // An unknown word leaves the default of 1 in place instead of refusing the file, unlike
    // "Hybrid" in default_mode, which Refusals expects to be refused.
    EXPECT_EQ(f.load("[controller]\np1_mode=\"turbo\"\n").pad_modes[0], 1);
}

TEST(RuntimeConfig, AspectRatioParser) {
    int32_t n = 0, d = 0;
    for (const char* ok : {"16:9", "4:3", "32:9", "21:9", " 16:9"}) EXPECT_TRUE(parse_aspect_ratio(ok, n, d)) << ok;
    // 5:4 is 1.25 and falls below 4:3; 33:9 (about 3.67) and 100:27 (about 3.70) lie above 32:9
    // (about 3.56). A blank after the height is refused although one before the width is accepted.
    for (const char* bad : {"5:4", "33:9", "100:27", "16:9 ", "16:", ":9", "16x9", ""}) {
        // A value that no ratio can give is set before each call, so the check on n shows that a
        // refused text leaves the output alone.
        n = d = -7;
        EXPECT_FALSE(parse_aspect_ratio(bad, n, d)) << bad;
        EXPECT_EQ(n, -7);
    }
}

// Most numeric cases sit one step outside their range. Words under [video] are matched with their
// case, so "OpenGL" is refused, while the controller type and pad modes are folded to lower case
// first. In a path, ".." is refused only as a whole component, after either kind of slash:
// "a/../b" fails here and "a/..b" loads in AcceptedValues.
TEST(RuntimeConfig, Refusals) {
    Fixture f;
    struct Case {
        std::string toml;
        std::string message;
    } cases[] = {
        {"[runtime]\ndebug_port=-1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller=\"analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame=0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\noverlay_capture_persist_dir=\"/captures\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir=\"\\\\captures\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir=\"C:captures\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir=\"a/../b\"\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir=\"a\\\\..\"\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir=\"a\\u0000b\"\n",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_capture_persist_dir=\"captures/run1\"\n", ""},
        {"[runtime]\noverlay_capture_persist_dir=\"\"\n", ""},
        {"[tovarin_timing]\nextra_late=61\n", "[tovarin_timing] extra_late out of range (0..60): 61"},
        {"[tovarin_timing]\nextra_early=-1\n", "[tovarin_timing] extra_early out of range (0..60): -1"},
        {"[video]\nsupersampling=-1\n", "[video] supersampling out of range (1..4): -1"},
        {"[video]\nwindow_width=7681\n", "[video] window_width out of range (640..7680): 7681"},
        {"[video]\nwindow_width=639\n", "[video] window_width out of range (640..7680): 639"},
        {"[video]\ntexture_filtering=\"Bilinear\"\n", "[video] texture_filtering must be \"nearest\" or \"bilinear\": Bilinear"},
        {"[video]\nfmv_filter=\"x\"\n", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
        {"[video]\nrenderer=\"OpenGL\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\ncrt_filter=\"tv\"\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": tv"},
        {"[video]\nvsync=\"Adaptive\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": Adaptive"},
        {"[video]\nfmv_skip_no_xa_hold=3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_interpolation_fps=89\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps=0\n", ""},
        {"[video]\naspect_ratio=\"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
        {"[audio]\nbuffer_ms=29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"[controller]\ndefault_mode=\"Hybrid\"\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
         "Use \"analog\" or \"digital\" here."},
        {"[controller]\ndeadzone=32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nanti_deadzone=-5\n", "[controller] anti_deadzone out of range (0..32767): -5"},
        {"[controller]\nmultitap_port=3\n", "[controller] multitap_port must be 1 or 2, got 3"},
    };
    // Messages are compared whole, so a change of wording in the loader has to be made here too.
    for (const auto& c : cases) EXPECT_EQ(f.error(c.toml), c.message) << c.toml;
    // A TOML integer is no float, so 1 is refused where 1.0 loads. The TOML library's own
    // type_error comes through here, which error() does not catch.
    EXPECT_THROW(f.load("[video]\npgxp_tolerance=1\n"), toml::type_error);
}

TEST(RuntimeConfig, WarmRoutes) {
    Fixture f;
    std::string lbas64, lbas65;
    // The comma goes before each number but the first, giving "0,1,...,63"; a trailing ",64" then
    // makes the list one too long.
    for (int i = 0; i < 64; i++) lbas64 += fmt::format("{}{}", i ? "," : "", i);
    lbas65 = lbas64 + ",64";
    // Both routes have arm 10 but start at LBA 0 and LBA 5, so they do not count as duplicates.
    RuntimeConfig r = f.load("[runtime]\ninstant_max_per_frame=100\n" + route(10, lbas64) + route(10, "5", "instant_max_per_frame=7\n"));
    ASSERT_EQ(r.warm_cd_routes.size(), 2u);
    EXPECT_EQ(r.warm_cd_routes[0].lbas.size(), 64u);
    EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32u);  // never the drive-wide budget
    EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 7u);

    EXPECT_EQ(f.error(route(10, lbas65)), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries");
    // A route is identified by its arm and first LBA only: "1,2" and "1,3" differ later in the
    // list and still clash. Entries are numbered from 0.
    EXPECT_EQ(f.error(route(10, "1,2") + route(10, "1,3")),
              "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 10 / first LBA 1");
    EXPECT_EQ(f.error("[runtime]\nwarm_cd_routes=[]\n"), "[[runtime.warm_cd_routes]] must contain 1..16 routes");
    EXPECT_EQ(f.error("[runtime]\nwarm_cd_routes=[1]\n"), "[[runtime.warm_cd_routes]] entries must be tables");
    EXPECT_EQ(f.error(route(-1, "1")), "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1");
    // 2147483648 is one more than the largest signed 32-bit number.
    EXPECT_EQ(f.error(route(1, "2147483648")), "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648");
    EXPECT_EQ(f.error(route(1, "1", "instant_max_per_frame=4097\n")),
              "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097");
    EXPECT_EQ(f.error("[[runtime.warm_cd_routes]]\narm_lba=1\n"), "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required");

    // The deprecated single route comes first and does not count toward the 16.
    std::string sixteen;
    // The arms run from 100 to 115, so the sixteen routes stay distinct although each has the LBA
    // list "1".
    for (int i = 0; i < 16; i++) sixteen += route(100 + i, "1");
    testing::internal::CaptureStderr();
    r = f.load("[runtime.warm_cd_route]\narm_lba=5\nlbas=[6]\n" + sixteen);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.warm_cd_routes.size(), 17u);
    EXPECT_EQ(err, "tessaly: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    testing::internal::CaptureStderr();
    // The clash is reported for entry 0 of the array: the deprecated route is compared with it but
    // takes no number of its own.
    EXPECT_EQ(f.error("[runtime.warm_cd_route]\narm_lba=5\nlbas=[6]\n" + route(5, "6")),
              "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 5 / first LBA 6");
    // Ends the capture and drops the deprecation warning; a capture left open would make the next
    // one abort the run.
    testing::internal::GetCapturedStderr();
}
