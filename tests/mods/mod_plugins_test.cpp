// Plugins: the option and resource lookups of the plugin interface, the built-in plugins' activation and
// the front-end setters they and other plugins call.
#include "mods/mod_plugin_api.h"

#include "frontend/frontend_settings.h"
#include "frontend/presentation_state.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

#include "mods_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TessalyV4;
using namespace mods_test;
using tessaly_test::CapturedOutput;

namespace {

// Builds one boolean option table as manifest text. The id doubles as the label, and the closing
// newline lets another table be appended directly after it.
std::string bool_option(const std::string& feature_id, const std::string& id) {
    return fmt::format("[[option]]\nfeature = \"{}\"\nid = \"{}\"\nlabel = \"{}\"\ntype = \"boolean\"\n", feature_id, id, id);
}
// Declares the plugin that a feature activates. The id must name a built-in plugin, such as
// "psx.cd-speed", for activation to have an effect on the settings.
std::string plugin(const std::string& feature_id, const std::string& id) {
    return fmt::format("[[plugin]]\nfeature = \"{}\"\nid = \"{}\"\n", feature_id, id);
}

// One package of one feature with the given tables, enabled and committed, with the front end's settings at
// their defaults and the mod overrides at "none".
struct PluginRun : ModsRoot {
    std::string package, feature_id;
    // Sets up the package and enables its feature but leaves the commit to the test, because
    // options and resources have to be set first to be part of the committed plan. Failures are
    // reported with EXPECT, since googletest's fatal assertions cannot be used in a constructor.
    PluginRun(std::string package_id, std::string feature, const std::string& tables)
        : package(std::move(package_id)), feature_id(std::move(feature)) {
        frontend_settings_reset();
        // Here -1 means "no override", so a test that still reads -1 after activation knows that
        // no plugin wrote the value.
        g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
        // The qualifier is needed because the constructor's own parameter hides the helper
        // function of the same name.
        add(package, "1.0.0", mods_test::feature(feature_id) + tables);
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(root(), "SLUS-00001", 0x80010000, "", &error)) << error;
        EXPECT_TRUE(mod_runtime_state().manager.set_feature_enabled(package, feature_id, true, &error)) << error;
    }
    void set(const std::string& option, const std::string& value) {
        std::string error;
        EXPECT_TRUE(mod_runtime_state().manager.set_feature_option(package, feature_id, option, value, &error)) << error;
    }
    // Makes the options set so far visible to lookups and plugins; call it after set() and before
    // activation.
    void commit() {
        std::string error;
        EXPECT_TRUE(mod_runtime_commit("", &error)) << error;
    }
};

TEST(ModPlugins, OptionValuesComeWholeOrNotAtAll) {
    PluginRun r("psx.enhancement.cd-speed", "cd-speed", bool_option("cd-speed", "instant"));
    r.set("instant", "true");
    char buffer[8] = "stale";
    // "true" needs five bytes with its terminator, so size 5 would be enough and only the missing
    // commit makes this lookup fail.
    EXPECT_EQ(psx_mod_option_value("psx.enhancement.cd-speed", "cd-speed", "instant", buffer, 5), 0) << "no plan yet";
    r.commit();
    // One byte too few: the lookup fails and empties the buffer instead of leaving "tru" or the
    // earlier "stale".
    EXPECT_EQ(psx_mod_option_value("psx.enhancement.cd-speed", "cd-speed", "instant", buffer, 4), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(psx_mod_option_value("psx.enhancement.cd-speed", "cd-speed", "instant", buffer, 5), 1);
    EXPECT_STREQ(buffer, "true");
    EXPECT_EQ(psx_mod_option_value("psx.enhancement.cd-speed", "cd-speed", "none", buffer, 8), 0);
    EXPECT_EQ(psx_mod_option_value(nullptr, "cd-speed", "instant", buffer, 8), 0);
}

TEST(ModPlugins, DiscSpeedTakesItsOptionsOrTheirDefaults) {
    // The last three numbers are minimum, maximum and default.
    const std::string tables = bool_option("cd-speed", "instant") + int_option("cd-speed", "multiplier", 0, 64, 2) +
                               plugin("cd-speed", "psx.cd-speed");
    const struct {
        const char* instant;
        const char* multiplier;
        // Expected overrides after activation. Instant mode gives divisor 0 and a sector rate,
        // whatever the multiplier; otherwise the multiplier becomes the divisor and the rate stays
        // at -1. A multiplier of 0 gives 4, which is the plugin's own default and not the 2
        // declared in the option table.
        int divisor, instant_rate;
    } cases[] = {
        {"true", "2", 0, 32},    // no instant_budget option: 32 sectors a frame
        {"false", "8", 8, -1},
        {"false", "0", 4, -1},   // not positive: the default
    };
    for (const auto& c : cases) {
        // A fresh run for each case puts the overrides back to -1, so no result carries over from
        // the case before.
        PluginRun r("psx.enhancement.cd-speed", "cd-speed", tables);
        r.set("instant", c.instant);
        r.set("multiplier", c.multiplier);
        r.commit();
        mod_runtime_activate_plugins();
        EXPECT_EQ(g_mod_disc_speed_divisor, c.divisor) << c.instant << " " << c.multiplier;
        EXPECT_EQ(g_mod_disc_instant_rate, c.instant_rate) << c.instant << " " << c.multiplier;
    }
}

TEST(ModPlugins, FastLoadingPastItsLimitIsRefused) {
    // The default of 2000 lies within the option's own range of 1 to 4096, so the manifest is
    // accepted and the refusal comes from the setter at activation.
    PluginRun r("psx.enhancement.fast-loading", "fast-loading",
                int_option("fast-loading", "multiplier", 1, 4096, 2000) + plugin("fast-loading", "psx.fast-loading"));
    r.commit();
    CapturedOutput out;
    out.capture();
    mod_runtime_activate_plugins();
    out.collect();
    EXPECT_EQ(out.err, "tessaly: mod rejected load acceleration (multiplier 2000, release frames 0)\n");
    // A refused request changes neither value, not even the release frames.
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(g_mod_load_release_frames, -1);
}

TEST(ModPlugins, TheBezelTakesTheChosenArtworkOfItsFeature) {
    const std::string tables = "[[resource]]\nfeature = \"frame\"\nid = \"artwork\"\nlabel = \"Artwork\"\n" +
                               plugin("frame", "psx.bezel");
    {
        // The inner block ends this first run, which has no artwork chosen, before the second is
        // built with the same ids.
        PluginRun r("my.bezel", "frame", tables);
        r.commit();
        // Starting from the software renderer makes the plugin's switch to OpenGL, or its absence,
        // visible.
        g_video_renderer = kVideoRendererSoftware;
        CapturedOutput out;
        out.capture();
        mod_runtime_activate_plugins();
        out.collect();
        EXPECT_EQ(out.out, "tessaly: bezel artwork enabled with no image selected\n");
        EXPECT_TRUE(g_bezel_path.empty());
        EXPECT_EQ(g_video_renderer, kVideoRendererSoftware) << "no setting changed";
    }
    PluginRun r("my.bezel", "frame", tables);
    const fs::path artwork = r.root() / "frame.png";
    // The content is not a real image, so this test covers the choice of the path and not the
    // decoding.
    tessaly_test::write_text(artwork, "picture");
    std::string error;
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_resource_path("my.bezel", "frame", "artwork", artwork, &error))
        << error;
    r.commit();
    g_video_renderer = kVideoRendererSoftware;
    char path[64] = "stale";
    // This lookup takes no package or feature, so it depends on which plugin is being called.
    // Outside a callback it fails and clears the buffer, even though the artwork is already
    // committed.
    EXPECT_EQ(psx_mod_current_resource_path("artwork", path, sizeof path), 0) << "outside a plugin callback";
    EXPECT_STREQ(path, "");
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_bezel_path, artwork.string());
    EXPECT_EQ(g_video_renderer, kVideoRendererOpenGl);
}

TEST(ModPlugins, DisplaySettersKeepToTheirRanges) {
    frontend_settings_reset();
    const struct {
        uint32_t num, den;
        bool accepted;
    } aspects[] = {{4, 3, true}, {32, 9, true}, {3, 4, false}, {33, 9, false}, {0, 1, false}, {100, 99, false}};
    for (const auto& a : aspects) {
        // 16:10 matches none of the cases, so both a write and a missing write show up.
        g_video_aspect_num = 16;
        g_video_aspect_den = 10;
        g_ws_adaptive_view = 1;
        CapturedOutput out;
        out.capture();
        EXPECT_EQ(psx_mod_set_fixed_display_aspect(a.num, a.den), a.accepted ? 1 : 0) << a.num << ":" << a.den;
        out.collect();
        const std::string pair = std::to_string(a.num) + ":" + std::to_string(a.den);
        if (a.accepted) {
            EXPECT_EQ(out.out, "tessaly: mod selected fixed display aspect " + pair + "\n");
            EXPECT_EQ(g_video_aspect_num, int(a.num));
            EXPECT_EQ(g_video_aspect_den, int(a.den));
            // Choosing a fixed aspect also turns the adaptive view off; a refused one leaves it
            // on.
            EXPECT_EQ(g_ws_adaptive_view, 0);
        } else {
            EXPECT_EQ(out.err, "tessaly: mod rejected invalid display aspect " + pair + "\n");
            EXPECT_EQ(g_video_aspect_num, 16);
            EXPECT_EQ(g_ws_adaptive_view, 1);
        }
    }

    g_video_vsync = 1;
    const double period_before = g_frame_period_ms;
    CapturedOutput out;
    out.capture();
    EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0);
    // Exact comparison is right here, since a refused rate must leave the period untouched.
    EXPECT_EQ(g_frame_period_ms, period_before);
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(psx_mod_set_native_vblank_rate(60), 1);
    EXPECT_EQ(g_video_vsync, 1) << "the stock rate keeps vsync";
    EXPECT_EQ(psx_mod_set_native_vblank_rate(120), 1);
    out.collect();
    // 1000 ms / 120 is 8.33333..., which differs from 8.3333 by about 0.00003 and so fits the
    // tolerance.
    EXPECT_NEAR(g_frame_period_ms, 8.3333, 1e-4);
    // Unlike 60, a rate of 120 switches vsync off.
    EXPECT_EQ(g_video_vsync, 0);
    // One capture spans all three calls, so this exact match also shows that the two accepted
    // rates write nothing to the error stream.
    EXPECT_EQ(out.err, "tessaly: mod rejected invalid native VBlank rate 59 FPS\n");
    EXPECT_TRUE(out.said("tessaly: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n"));
}

}  // namespace
