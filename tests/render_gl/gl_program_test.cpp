// The real program with --renderer opengl on the scene disc under Xvfb: it runs on the OpenGL renderer
// without falling back, and the picture its window shows (the script's PNG, read from the back buffer
// before the swap) is the software presenter's picture within the end-to-end tolerance.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/png_picture.h"
#include "common/test_util.h"

namespace fs = std::filesystem;

namespace {

using tessaly_test::TempDir;

using tessaly_test::load_png;
using tessaly_test::Picture;

// The program installed in a folder of its own with a settings file: a 640-pixel window, no smoothing, the
// launcher skipped. The bundled BIOS is found above it in the build tree.
struct Install {
    TempDir dir;
    fs::path exe = dir / "tessaly";
    explicit Install(int supersampling) {
        std::error_code ec;
        fs::create_hard_link(tessaly_test::binary_dir() / "tessaly", exe, ec);
        if (ec) exe = tessaly_test::binary_dir() / "tessaly";
        tessaly_test::write_text(dir / "settings.toml",
                                 "[video]\nwindow_width = 640\nantialiasing = false\nsupersampling = " +
                                     std::to_string(supersampling) + "\n[launcher]\nskip_launcher = true\n");
    }
    // Runs the scene disc with the renderer, writing the picture of vblank 120; returns the exit status.
    int run(const std::string& renderer, std::string* output) const {
        const fs::path disc = tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / "SCENE.cue";
        const std::string cmd = "cd '" + dir.path().string() + "' && SDL_AUDIODRIVER=dummy TESSALY_SCRIPT='120 png " +
                                renderer + ".png; 122 quit' timeout 120 '" + exe.string() + "' --renderer " +
                                renderer + " --disc '" + disc.string() + "' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
        const int w = pclose(p);
        return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Per channel against the software picture scaled to the window by whole pixels: the share of pixels with
// every channel within 8 and the mean absolute difference.
void compare_with_software(const Picture& gl, const Picture& sw, double* within8, double* mean_abs) {
    size_t close = 0, sum = 0;
    for (int y = 0; y < gl.h; ++y)
        for (int x = 0; x < gl.w; ++x) {
            const int sx = x * sw.w / gl.w, sy = y * sw.h / gl.h;
            const uint8_t* a = &gl.rgb[(size_t(y) * gl.w + x) * 3];
            const uint8_t* b = &sw.rgb[(size_t(sy) * sw.w + sx) * 3];
            bool ok = true;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(a[c]) - int(b[c]));
                sum += size_t(d);
                ok = ok && d <= 8;
            }
            close += ok;
        }
    *within8 = double(close) / double(size_t(gl.w) * gl.h);
    *mean_abs = double(sum) / double(size_t(gl.w) * gl.h * 3);
}

void run_and_compare(int supersampling, double min_within8) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    // The reference is the software picture at factor 1: at a higher factor the software window shows its own
    // hi-res render, sampled at other points than OpenGL's.
    Install in(supersampling), ref(1);
    std::string sw_out, gl_out;
    ASSERT_EQ(ref.run("software", &sw_out), 0) << sw_out;
    ASSERT_EQ(in.run("opengl", &gl_out), 0) << gl_out;
    EXPECT_TRUE(has(gl_out, "tessaly: renderer backend requested: opengl")) << gl_out;
    EXPECT_TRUE(has(gl_out, "tessaly: GL GPU pipeline ready (internal scale " + std::to_string(supersampling) + "x"))
        << gl_out;
    EXPECT_FALSE(has(gl_out, "falling back to software")) << gl_out;
    const Picture sw = load_png(ref.dir / "software.png"), gl = load_png(in.dir / "opengl.png");
    ASSERT_GT(sw.w, 0);
    ASSERT_EQ(gl.w, 640) << "the window's picture";
    ASSERT_EQ(gl.h, 480);
    double within8 = 0, mean_abs = 0;
    compare_with_software(gl, sw, &within8, &mean_abs);
    // Rasterisation on either side of a primitive's edge and colours rounded one step apart are the
    // differences two renderers of one picture may have; anything else shows as a wider gap.
    EXPECT_GE(within8, min_within8) << "mean " << mean_abs;
    EXPECT_LE(mean_abs, 2.0);
}

TEST(GlProgram, TheSceneShowsTheSoftwarePictureAtFactorOne) { run_and_compare(1, 0.99); }

// Supersampled edges fall between the 1x pixels the software picture has, so more of them differ.
TEST(GlProgram, TheSceneRunsAtFactorThree) { run_and_compare(3, 0.97); }

}  // namespace
