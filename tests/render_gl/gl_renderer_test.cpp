// The OpenGL renderer's set-up, VRAM coherence and batching, driven through GL_BACKEND on llvmpipe.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/snapshot_vram_check.h"
#include "common/test_util.h"
#include "devices/machine.h"
#include "gl_fixture.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"
#include "render/gl_internal.h"
#include "render/gl_shader_sources.h"
#include "state/boot_state.h"

namespace {

using gl_test::GlTest;

// Goes straight to the OpenGL back end's table, whichever renderer gr_set_backend has chosen.
// Scenes that have to run on both renderers use the gr_ calls instead.
const RenderBackendOps& B() { return *gl_backend_get(); }

// Copies the CPU array as it stands, without asking the back end to bring it up to date. GPU-only
// drawing is therefore absent here while B().vram_read already returns it, and the coherence tests
// rest on that difference.
std::vector<uint16_t> cpu_vram() {
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

// The counterpart of cpu_vram(): the words come from the GPU side, so comparing the two shows
// which copy an operation reached.
std::vector<uint16_t> gpu_vram() {
    std::vector<uint16_t> out(1024 * 512);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, out.data()), 1);
    return out;
}

// Kinds of the coherence records written since sequence `from`.
std::vector<int> coherence_kinds(uint64_t from) {
    std::vector<int> kinds;
    // The end is the running total, so callers note gl_renderer_coh_total() just before the
    // operation under test. A record that cannot be fetched is skipped, which makes the result a
    // list of kinds and not one entry per sequence number.
    for (uint64_t s = from; s < gl_renderer_coh_total(); ++s) {
        GlCoherenceRecord r{};
        if (gl_renderer_coh_get(s, &r)) kinds.push_back(r.kind);
    }
    return kinds;
}

bool contains(const std::vector<int>& v, int k) { return std::find(v.begin(), v.end(), k) != v.end(); }

// ---- Set-up ----

void* loader_without_dual_source(const char* name) {
    // Hides a single entry point and passes the other names to SDL, so a set-up that fails with
    // this loader fails for want of that function.
    if (std::strcmp(name, "glBindFragDataLocationIndexed") == 0) return nullptr;
    return SDL_GL_GetProcAddress(name);
}

// A plain TEST and not a GlTest one, because it makes its own window and goes through three
// set-ups on it: normal, dual-raster and one that fails. The captured output of each tells them
// apart.
TEST(GlSetup, PrintsItsLinesAndAMissingEntryPointLeavesTheSoftwarePath) {
    SDL_Window* win = gl_test::open_window();
    ASSERT_NE(win, nullptr);
    gr_set_backend(kRendererOpenGl);
    gpu_init();
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(win), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tessaly: OpenGL context created ("), std::string::npos) << out;
    EXPECT_NE(out.find("tessaly: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\n"),
              std::string::npos)
        << out;
    gl_renderer_shutdown();

    // Set between shutdown and init so that the next set-up runs, and reports itself, in
    // dual-raster mode. It is cleared again after that round's shutdown, or the failing set-up
    // below would start with it still on.
    gl_renderer_set_cpu_auth_dual(1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(win), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tessaly: GL GPU pipeline ready (dual-raster, internal scale 1x, SW@1x authority, no FBO "
                       "readback)\n"),
              std::string::npos)
        << out;
    gl_renderer_shutdown();
    gl_renderer_set_cpu_auth_dual(0);

    gl_renderer_set_proc_loader(loader_without_dual_source);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(win), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tessaly: GL pipeline init failed \u2014 falling back to software renderer\n"), std::string::npos)
        << out;
    // The replaced loader outlasts the failed set-up, so it is put back before another test
    // creates a context.
    gl_renderer_set_proc_loader(nullptr);
    // Without a pipeline every operation is the software renderer's.
    B().fill_rect(0, 0, 16, 16, 0x1234);
    B().draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x7C00);
    EXPECT_EQ(B().vram_read(5, 5), 0x1234);
    EXPECT_EQ(B().vram_read(21, 1), 0x7C00);
    // There is no framebuffer to read, so the peek is expected to return 0, and no buffer is
    // supplied.
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, nullptr), 0);
    SDL_DestroyWindow(win);
}

// The walk's division without an integer division, as both drawing programs have it, against the CPU's
// over the products a walked edge makes: spread ones, exact multiples and their neighbours up to 2^23 - 1,
// for divisors of 1 to 4096.
TEST_F(GlTest, TheWalksDivisionIsExactOverTheProductsOfAWalkedEdge) {
    // Cuts a function out of shader source, from its signature to the first closing brace that
    // stands alone at the start of a line. Braces inside the body must therefore be indented. The
    // added 3 keeps the newline, brace and newline; a missing signature or end gives an empty
    // string.
    auto function_of = [](const std::string& source) {
        const size_t at = source.find("int exact_div(");
        const size_t end = source.find("\n}\n", at);
        return at == std::string::npos || end == std::string::npos ? std::string() : source.substr(at, end + 3 - at);
    };
    const std::string div = function_of(kGlGeoFrag);
    // Without this check two failed searches would compare equal on the next line and the test
    // would go on with no division function at all.
    ASSERT_FALSE(div.empty());
    EXPECT_EQ(function_of(kGlTexFrag), div) << "both drawing programs divide alike";
    // The same case of a pixel (x, y) in both languages: int arithmetic that neither overflows nor rounds.
    const char* kCase = R"(
const int kTop = 8388607;
int divisor_at(int x, int y) { return 1 + x * 8 + (y & 7); }
int numerator_at(int x, int y) {
    int d = divisor_at(x, y), kind = (y >> 3) & 3, step = y >> 5;
    int k = max(kTop / d - step, 0);
    if (kind == 0) return (x * 40009 + y * 16411 + step * 977) & kTop;
    if (kind == 1) return k * d;
    if (kind == 2) return max(k * d - 1, 0);
    return min(k * d + d - 1, kTop);
}
)";
    // The extracted text is pasted into a test program, so the function that runs here is the
    // drawing programs' own and not a copy that could drift. The version directive has to come
    // before everything else.
    const std::string fs = std::string("#version 330 core\n") + div + kCase + R"(
out int quotient;
void main() {
    int x = int(gl_FragCoord.x), y = int(gl_FragCoord.y);
    quotient = exact_div(numerator_at(x, y), divisor_at(x, y));
}
)";
    // Vertex ids 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3), one triangle that covers the whole
    // viewport. No vertex buffer is needed, only a bound vertex array object, hence empty_vao at
    // the draw.
    const char* kVs = R"(#version 330 core
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
    const GLuint prog = gl::link_program(kVs, fs.c_str(), false);
    ASSERT_NE(prog, 0u);
    // The size fixes the coverage: x from 0 to 511 and the low three bits of y give the divisors 1
    // to 4096 (1 + 511 * 8 + 7). The next two bits of y choose the kind of numerator, and the rest
    // give 16 steps.
    constexpr int kW = 512, kH = 512;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // A signed integer format keeps the quotient exact, where a normalised one would round it. It
    // must be read back as GL_RED_INTEGER.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32I, kW, kH, 0, GL_RED_INTEGER, GL_INT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint fbo = gl::make_framebuffer(tex, 0);
    ASSERT_NE(fbo, 0u);
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kW, kH);
    // Scissor or stencil tests left on by the renderer's set-up could discard pixels of this draw.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    gl::api.UseProgram(prog);
    gl::api.BindVertexArray(gl::s_gl.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // No expected quotient is negative, so a pixel that the read-back fails to fill stays at -1
    // and counts as wrong.
    std::vector<int32_t> got(size_t(kW) * kH, -1);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kW, kH, GL_RED_INTEGER, GL_INT, got.data());
    gl::api.BindVertexArray(0);
    gl::api.UseProgram(0);
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::api.DeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);

    constexpr int kTop = 8388607;
    auto divisor_at = [](int x, int y) { return 1 + x * 8 + (y & 7); };
    // Must stay in step with the shader text above, since the two are compared pixel by pixel. At
    // x = 1, y = 10 the divisor is 11 and kind 1 gives the exact multiple 762600 * 11 = 8388600.
    // At y = 18 kind 2 gives 8388599, whose quotient drops to 762599. At y = 26 kind 3 is capped
    // at 8388607, whose quotient is 762600 again.
    auto numerator_at = [&](int x, int y) {
        const int d = divisor_at(x, y), kind = (y >> 3) & 3, step = y >> 5;
        const int k = std::max(kTop / d - step, 0);
        if (kind == 0) return (x * 40009 + y * 16411 + step * 977) & kTop;
        if (kind == 1) return k * d;
        if (kind == 2) return std::max(k * d - 1, 0);
        return std::min(k * d + d - 1, kTop);
    };
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int n = numerator_at(x, y), d = divisor_at(x, y);
            // Row 0 of the read-back is the row where gl_FragCoord.y is lowest, so both sides use
            // the same y. The counter takes in each mismatch, but only the first five are printed.
            if (got[size_t(y) * kW + size_t(x)] != n / d && ++wrong <= 5)
                ADD_FAILURE() << n << " / " << d << " gave " << got[size_t(y) * kW + size_t(x)];
        }
    EXPECT_EQ(wrong, 0);
}

// set_scale only stores a request; scale() reports what the last set-up put in force. The cases
// pin the range to 1 to 4: 0 and -3 become 1, and 9 becomes 4.
TEST_F(GlTest, ScaleIsClampedAndTakesEffectAtTheNextInit) {
    const struct {
        int requested, in_force;
    } cases[] = {{0, 1}, {-3, 1}, {9, 4}, {2, 2}};
    for (const auto& c : cases) {
        B().set_scale(c.requested);
        EXPECT_EQ(B().scale(), 1) << "before the next init";
        gl_renderer_shutdown();
        ASSERT_EQ(gl_renderer_init_context(window_), 1);
        EXPECT_EQ(B().scale(), c.in_force) << c.requested;
        EXPECT_EQ(sw_renderer_scale(), 1) << "the software renderer keeps native VRAM";
        // Returns to factor 1 through a full set-up, so that the next case again finds 1 in force
        // before its own init, and the following test does not inherit a scale.
        B().set_scale(1);
        gl_renderer_shutdown();
        ASSERT_EQ(gl_renderer_init_context(window_), 1);
    }
}

TEST_F(GlTest, RefusedAdaptiveSwapIntervalLeavesOne) {
    gl_renderer_set_swap_interval(-1);
    // Asks the driver directly whether it refuses the adaptive interval. Where it accepts, there
    // is no refusal to test. The request is then repeated through the renderer, whose fallback to
    // 1 is what the checks look at.
    if (SDL_GL_SetSwapInterval(-1) == 0) GTEST_SKIP() << "this driver has adaptive vsync";
    gl_renderer_set_swap_interval(-1);
    EXPECT_NE(SDL_GL_GetSwapInterval(), -1);
    EXPECT_EQ(gl::s_gl.swap_interval, 1) << "1 is in force and stored";
    // Stored before a context exists, then applied by the next set-up.
    gl_renderer_shutdown();
    // With the context gone nothing can refuse the value, so -1 is stored as given. The set-up
    // that follows applies it, is refused and stores 1.
    gl_renderer_set_swap_interval(-1);
    EXPECT_EQ(gl::s_gl.swap_interval, -1);
    ASSERT_EQ(gl_renderer_init_context(window_), 1);
    EXPECT_EQ(gl::s_gl.swap_interval, 1);
}

TEST_F(GlTest, ShutdownReadsBackAndTheNextInitRebuildsEverything) {
    B().fill_rect(0, 0, 64, 64, 0x03E0);
    // Covers (5,5) but not (50,50), since 50 + 50 lies beyond the 40-pixel diagonal. The two
    // pixels checked after shutdown thus show the triangle and the fill separately.
    B().draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x001F);
    EXPECT_EQ(cpu_vram()[5 * 1024 + 5], 0) << "GPU-only drawing";
    gl_renderer_shutdown();
    EXPECT_EQ(cpu_vram()[5 * 1024 + 5], 0x001F) << "shutdown brought the CPU copy up to date";
    EXPECT_EQ(cpu_vram()[50 * 1024 + 50], 0x03E0);
    ASSERT_EQ(gl_renderer_init_context(window_), 1);
    // Starts at 1 so that a comparison that leaves the count unwritten cannot pass for one that
    // found no difference.
    uint32_t count = 1;
    EXPECT_EQ(gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u) << "the new GPU side holds the CPU copy";
    B().draw_flat_triangle(100, 0, 140, 0, 100, 40, 0x7C00);
    EXPECT_EQ(B().vram_read(101, 1), 0x7C00);
}

// ---- Coherence ----

std::vector<gl::Rect> queued() { return {gl::s_gl.up, gl::s_gl.up + gl::s_gl.up_n}; }

TEST_F(GlTest, UploadQueueMergesAndSplitsAtTheVramEdges) {
    // Empties whatever set-up left waiting, because the checks compare the whole queue.
    gl_renderer_flush_cpu_uploads();
    std::vector<uint16_t> words(64 * 64, 0x1111);
    B().vram_transfer_in(1016, 504, 16, 16, words.data());
    // Corners are inclusive. Starting at (1016,504), 16 columns and 16 rows run 8 past the right
    // and bottom edges, so the transfer becomes four 8 x 8 pieces, the wrapped ones beginning at
    // column or row 0.
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{1016, 504, 1023, 511}, {0, 504, 7, 511}, {1016, 0, 1023, 7}, {0, 0, 7, 7}}));
    gl_renderer_flush_cpu_uploads();
    EXPECT_TRUE(queued().empty());

    B().vram_transfer_in(0, 100, 10, 10, words.data());
    // Columns 10 to 19 touch 0 to 9 over the same rows, so the union is an exact rectangle and the
    // two become one entry. The next transfer does the same downwards, and the 2 x 2 one lies
    // inside and changes nothing.
    B().vram_transfer_in(10, 100, 10, 10, words.data());
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{0, 100, 19, 109}}));
    B().vram_transfer_in(0, 110, 20, 10, words.data());
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{0, 100, 19, 119}}));
    B().vram_transfer_in(5, 105, 2, 2, words.data());
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{0, 100, 19, 119}}));
    B().vram_transfer_in(0, 90, 30, 40, words.data());  // swallows the entry
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{0, 90, 29, 129}}));
    // A single word far from the waiting entry gets an entry of its own instead of stretching the
    // first one across VRAM.
    B().vram_write(700, 300, 0x7FFF);
    EXPECT_EQ(queued().size(), 2u);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gpu_vram()[300 * 1024 + 700], 0x7FFF);
    EXPECT_EQ(gpu_vram()[95 * 1024 + 3], 0x1111);
}

TEST_F(GlTest, AFullQueueFlushesWithAPipelineAndCollapsesWithout) {
    gl_renderer_flush_cpu_uploads();
    // The points lie on a diagonal 10 apart, so no two touch or merge and the 16 writes fill the
    // queue exactly.
    for (int i = 0; i < 16; ++i) B().vram_write(i * 10, i * 10, 0x0001);
    EXPECT_EQ(queued().size(), 16u);
    B().vram_write(500, 400, 0x0002);
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{500, 400, 500, 400}})) << "the 16 were uploaded";
    EXPECT_EQ(gpu_vram()[150 * 1024 + 150], 0x0001);

    // With the pipeline gone there is nowhere to upload to, so the seventeenth write cannot empty
    // the queue. The entries collapse into one box from (0,0) to (500,400), which still covers
    // each written word for a later set-up.
    gl_renderer_shutdown();
    for (int i = 0; i < 16; ++i) B().vram_write(i * 10, i * 10, 0x0001);
    EXPECT_EQ(queued().size(), 16u);
    B().vram_write(500, 400, 0x0002);
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{0, 0, 500, 400}})) << "one bounding box";
}

TEST_F(GlTest, DualRasterAndNetplayNeverReadBack) {
    gl_renderer_set_cpu_auth_dual(1);
    B().draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x001F);
    // Preset to 1, so the expected 0 has to come from the diagnostic call.
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    uint64_t from = gl_renderer_coh_total();
    EXPECT_EQ(B().vram_read(5, 5), 0x001F) << "the software renderer drew the CPU copy";
    EXPECT_FALSE(contains(coherence_kinds(from), 7));
    gl_renderer_set_cpu_auth_dual(0);

    // With the query answering 1, reading VRAM returns the CPU copy as it is. The triangle stays
    // on the GPU side, so the read gives 0, yet the dirty flag is dropped.
    gl_renderer_set_netplay_query([] { return 1; });
    B().draw_flat_triangle(100, 0, 140, 0, 100, 40, 0x03E0);
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 1);
    from = gl_renderer_coh_total();
    EXPECT_EQ(B().vram_read(101, 1), 0) << "the CPU copy is left alone";
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0) << "only the flag is cleared";
    EXPECT_FALSE(contains(coherence_kinds(from), 7));
    gl_renderer_set_netplay_query(nullptr);

    // Fresh drawing is needed here: the netplay read has already cleared the flag, so the earlier
    // triangle would no longer cause a read-back. Kind 7 is the record that goes with one.
    B().draw_flat_triangle(200, 0, 240, 0, 200, 40, 0x7C00);
    from = gl_renderer_coh_total();
    EXPECT_EQ(B().vram_read(201, 1), 0x7C00) << "offline: read back on demand";
    EXPECT_TRUE(contains(coherence_kinds(from), 7));
}

TEST_F(GlTest, TexturingFromAPageDrawnIntoPacksFirst) {
    gl_renderer_flush_cpu_uploads();
    // The low bits hold the page column in units of 64 (640 / 64 = 10) and the 2 at bit 7 selects
    // 15-bit texels, so no palette is involved and the sampled words can be compared directly.
    const uint16_t page15 = uint16_t((640 / 64) | 2 << 7);
    B().draw_flat_triangle(640, 0, 700, 0, 640, 60, 0x03FF);
    // Taken after the drawing into the page and before the sampling, so the first record seen
    // belongs to the textured triangle. Were the pack (kind 6) to come later, the triangle would
    // sample texels from before the drawing.
    uint64_t from = gl_renderer_coh_total();
    B().set_color_modulation(128, 128, 128, 1);
    B().draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 32, 0, 32, 0, 0, page15);
    std::vector<int> kinds = coherence_kinds(from);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), 6) << "the pack comes before the primitive";
    EXPECT_EQ(B().vram_read(4, 4), 0x03FF) << "the texels are the drawn ones";

    // The page at 640 is drawn into again, but the next triangle samples page (128,256), which the
    // drawing did not touch. A pack here would mean that unrelated drawing forces one.
    B().draw_flat_triangle(640, 100, 700, 100, 640, 160, 0x03FF);
    from = gl_renderer_coh_total();
    const uint16_t untouched = uint16_t((128 / 64) | 1 << 4 | 2 << 7);  // page (128, 256)
    B().draw_textured_triangle(0, 100, 0, 0, 32, 100, 32, 0, 0, 132, 0, 32, 0, 0, untouched);
    EXPECT_FALSE(contains(coherence_kinds(from), 6));
}

// A 320 x 240 display in 24-bit mode at (0, 0).
void display_24bit(bool on) {
    gpu_write_gp1(0x05000000);
    // Only bit 4, the 24-bit flag, differs between the two calls, so the display size stays the
    // same when the mode changes.
    gpu_write_gp1(0x08000001u | (on ? 0x10u : 0u));
}

TEST_F(GlTest, MovieFramesInTwentyFourBitModeStayInTheCpuCopy) {
    B().fill_rect(0, 0, 1024, 512, 0x0421);
    display_24bit(true);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320u);
    ASSERT_EQ(info.height, 240u);
    // A 24-bit pixel takes three bytes, so 320 of them fill 320 * 3 / 2 = 480 words of 16 bits.
    // This is why the band is 480 wide although the display is 320.
    std::vector<uint16_t> movie(480 * 240, 0x5555);
    B().vram_transfer_in(0, 0, 480, 240, movie.data());
    EXPECT_TRUE(queued().empty()) << "a movie frame is not uploaded";
    EXPECT_EQ(cpu_vram()[100 * 1024 + 100], 0x5555);
    EXPECT_EQ(cpu_vram()[300 * 1024 + 600], 0x0421) << "the GPU drawing was read back when 24-bit began";
    std::vector<uint16_t> strip(24 * 240, 0x2222);
    // Columns 600 to 623 lie outside the 480-word band, so this transfer is queued as usual even
    // while the mode is on.
    B().vram_transfer_in(600, 0, 24, 240, strip.data());
    EXPECT_EQ(queued(), (std::vector<gl::Rect>{{600, 0, 623, 239}}));

    display_24bit(false);
    // The first VRAM operation after the mode ends; the checks below expect the band to have been
    // blacked out by then. Movie words packed as 24-bit colour would be noise if the GPU side took
    // them for 15-bit pixels.
    B().vram_write(1000, 500, 0x0001);
    const std::vector<uint16_t> g = gpu_vram();
    EXPECT_EQ(g[100 * 1024 + 100], 0) << "the band is black on the GPU side";
    // The last word of the band; the next check takes column 480, the first one outside it, so the
    // two pin the band's width.
    EXPECT_EQ(g[239 * 1024 + 479], 0);
    EXPECT_EQ(g[100 * 1024 + 480], 0x0421) << "outside the band";
    EXPECT_EQ(g[100 * 1024 + 610], 0x2222) << "the strip written during the movie is kept";
    EXPECT_EQ(g[500 * 1024 + 1000], 0x0001);
}

TEST_F(GlTest, RestagingAfterALoadMakesBothCopiesEqual) {
    B().fill_rect(0, 0, 512, 256, 0x7FFF);
    B().draw_flat_triangle(0, 0, 100, 0, 0, 100, 0x001F);
    uint16_t* v = gpu_get_vram();
    // Writes through the raw pointer, so the back end is not told and the GPU side keeps the old
    // picture, as after loading a state. The multiplication wraps in 32 bits and the shift keeps
    // its upper half.
    for (int i = 0; i < 1024 * 512; ++i) v[i] = uint16_t(i * 2654435761u >> 16);  // a loaded state
    uint32_t count = 0;
    // The result is 1 plus the number of samples, which stops at eight however many words differ.
    ASSERT_EQ(gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr), 1 + 8) << "eight samples";
    EXPECT_GT(count, 0u);
    gl_renderer_restage_vram_after_savestate();
    int32_t box[4] = {};
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    // With nothing different the box keeps its starting extremes, a minimum past the last column
    // and a maximum before the first.
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[2], -1);
}

TEST_F(GlTest, UploadsAtScaleThreeComeBackBitExactAndCarryTheMaskBit) {
    B().set_scale(3);
    gl_renderer_shutdown();
    ASSERT_EQ(gl_renderer_init_context(window_), 1);
    std::vector<uint16_t> pattern(64 * 32);
    // Each third word has bit 15 forced on, and the others keep what the product gives. Word 0 is
    // 0x8001 and survives the checked rectangle below, while word 2 is 0x3C6F and becomes 0x0421.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint16_t(i * 0x9E37 + 1) | ((i % 3) == 0 ? 0x8000 : 0);
    B().vram_transfer_in(500, 300, 64, 32, pattern.data());
    std::vector<uint16_t> back(64 * 32);
    ASSERT_EQ(gl_renderer_fbo_peek(500, 300, 64, 32, back.data()), 1);
    EXPECT_EQ(back, pattern);
    // Under mask checking the words with bit 15 are left alone.
    B().set_mask_bits(0, 1);
    B().draw_flat_rect(500, 300, 64, 32, 0x0421);
    B().set_mask_bits(0, 0);
    B().vram_transfer_out(500, 300, 64, 32, back.data());
    for (size_t i = 0; i < pattern.size(); ++i)
        ASSERT_EQ(back[i], (pattern[i] & 0x8000) ? pattern[i] : uint16_t(0x0421)) << i;
}

// ---- Batching ----

TEST_F(GlTest, OpaqueTexturedTrianglesShareBatchesOf2730) {
    const uint16_t page15 = uint16_t((640 / 64) | 2 << 7);
    // Slot 0 counts batches and the seven after it count reasons for a flush. Comparing before and
    // after shows that one batch ended, for being full, and that no other reason contributed.
    uint64_t before[8];
    gl_renderer_batch_diag(before);
    for (int i = 0; i < 2731; ++i) B().draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page15);
    uint64_t after[8];
    EXPECT_EQ(gl_renderer_batch_diag(after), before[0] + 1);
    EXPECT_EQ(after[1 + 6], before[1 + 6] + 1) << "flushed for being full";
    for (int r = 0; r < 6; ++r) EXPECT_EQ(after[1 + r], before[1 + r]) << r;
    // Three vertices, one triangle: the 2730 before it have left the buffer.
    EXPECT_EQ(gl::s_gl.tb.size(), 3u) << "the 2731st starts the next batch";
}

TEST_F(GlTest, SemiTransparentTexturedTrianglesTakeOneOrTwoPasses) {
    const uint16_t page15 = uint16_t((640 / 64) | 2 << 7);
    // Work still waiting from set-up would otherwise be counted as passes of the first case.
    gl_renderer_flush_cpu_uploads();
    const struct {
        int mode;
        uint64_t passes;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}};
    // Mode 2 subtracts, and one blend equation holds for a whole draw call, while texels without
    // bit 15 must go in unblended. That mode therefore takes a second pass.
    for (const auto& c : cases) {
        B().set_semi_transparency(1, c.mode);
        const uint64_t before = gl_renderer_draw_call_count();
        B().draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page15);
        // Triangles wait in a batch, so the draw call counter moves only once the batch is
        // flushed.
        gl_renderer_flush_cpu_uploads();
        EXPECT_EQ(gl_renderer_draw_call_count() - before, c.passes) << "mode " << c.mode;
    }
    // Mode 1 took one pass above, so the second one counted here comes from mask checking alone.
    B().set_mask_bits(0, 1);
    B().set_semi_transparency(1, 1);
    const uint64_t before = gl_renderer_draw_call_count();
    B().draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, page15);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_draw_call_count() - before, 2u) << "with mask checking";
}

TEST_F(GlTest, TexelsWithBit15RaiseTheStencilUnderMaskChecking) {
    std::vector<uint16_t> tex(16 * 16);
    // The texture is 16 wide, so odd i means odd column: columns alternate between plain texels
    // and ones with bit 15.
    for (int i = 0; i < 256; ++i) tex[size_t(i)] = uint16_t(0x001F | ((i & 1) ? 0x8000 : 0));
    B().vram_transfer_in(640, 0, 16, 16, tex.data());
    const uint16_t page15 = uint16_t((640 / 64) | 2 << 7);
    B().set_color_modulation(128, 128, 128, 1);
    B().set_mask_bits(0, 1);
    B().draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 0, page15);
    // Later drawing under checking leaves the texels that carried bit 15 alone.
    B().draw_flat_rect(0, 0, 16, 16, 0x03E0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(B().vram_read(x, 3), (x & 1) ? 0x801F : 0x03E0) << x;
    EXPECT_EQ(gl_renderer_stencil_valid(), 1);

    // Without checking they go in without raising the stencil; turning checking on rebuilds it.
    B().set_mask_bits(0, 0);
    B().draw_textured_rect(0, 20, 16, 16, 0, 0, 0, 0, page15);
    // The batch has to be drawn before the stencil can go stale. Until checking is turned on again
    // the stencil stays invalid, and the rectangle after that proves the rebuilt one protects the
    // odd columns.
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_stencil_valid(), 0);
    B().set_mask_bits(0, 1);
    EXPECT_EQ(gl_renderer_stencil_valid(), 1);
    B().draw_flat_rect(0, 20, 16, 16, 0x03E0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(B().vram_read(x, 23), (x & 1) ? 0x801F : 0x03E0) << x;
}

// Drawing that a later fill overwrites whole is dropped undrawn; drawing that something read before the
// fill (as a texture, by a copy, by the CPU) or that the fill covers only in part is drawn. Either way
// VRAM ends as the software renderer leaves it.
TEST_F(GlTest, DrawingUnderALaterFillIsDroppedUnlessSomethingReadItFirst) {
    constexpr uint16_t kPage256 = uint16_t((256 / 64) | 2 << 7);  // 15-bit texels at (256, 0)
    const struct {
        const char* name;
        void (*scene)();
        // Whether the OpenGL run is expected to make a draw call at all; the picture has to match
        // the software one in both cases.
        bool drawn;
    } cases[] = {
        {"covered whatever its state",
         [] {
             gr_draw_flat_rect(8, 8, 16, 16, 0x001F);
             // Blending, the set-mask bit and texturing are all used within the 64 x 64 block, to
             // show that none of them keeps covered drawing alive. Each is reset before the fill.
             gr_set_semi_transparency(1, 1);
             gr_draw_gouraud_triangle(0, 0, 0x001F, 63, 0, 0x03E0, 0, 63, 0x7C00);
             gr_set_semi_transparency(0, 0);
             gr_set_mask_bits(1, 0);
             gr_draw_textured_rect(32, 32, 32, 32, 0, 0, 0, 0, kPage256);
             gr_set_mask_bits(0, 0);
             gr_fill_rect(0, 0, 64, 64, 0x03E0);
         },
         false},
        {"covered by a fill wrapping past column 1023",
         [] {
             gr_draw_flat_rect(0, 0, 8, 16, 0x001F);
             // Sixteen columns from 1016 wrap onto 0 to 7, exactly the eight that the rectangle
             // occupies.
             gr_fill_rect(1016, 0, 16, 16, 0x03E0);
         },
         false},
        {"covered in its drawing area after the area moved on",
         [] {
             // Clipped to 32 x 32 on submission, the rectangle is covered whole by the fill.
             // Judged by the later area or offset it would look larger or displaced, and would be
             // kept.
             gr_set_draw_area(0, 0, 31, 31);
             gr_set_draw_offset(0, 0);
             gr_draw_flat_rect(0, 0, 64, 64, 0x001F);
             gr_set_draw_area(0, 0, 1023, 511);
             gr_set_draw_offset(0, 256);
             gr_fill_rect(0, 0, 32, 32, 0x03E0);
         },
         false},
        {"drawn under the drawing area it was submitted in",
         [] {
             gr_set_draw_area(0, 0, 15, 15);
             gr_draw_flat_rect(0, 0, 64, 64, 0x001F);
             // The second rectangle overlaps the first but may only touch pixels from (16,16) on.
             // Drawing both under one area would spoil the corner, and the distant fill makes sure
             // that neither is dropped.
             gr_set_draw_area(16, 16, 1023, 511);
             gr_draw_flat_rect(0, 0, 64, 64, 0x7C00);
             gr_set_draw_area(0, 0, 1023, 511);
             gr_fill_rect(512, 0, 16, 16, 0x03E0);
         },
         true},
        {"sampled before the fill",
         [] {
             gr_draw_flat_rect(256, 0, 16, 16, 0x001F);
             gr_draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 0, kPage256);
             gr_fill_rect(256, 0, 64, 64, 0x03E0);
         },
         true},
        {"copied before the fill",
         [] {
             gr_draw_flat_rect(256, 0, 16, 16, 0x001F);
             gr_copy_rect(256, 0, 0, 100, 16, 16);
             gr_fill_rect(256, 0, 64, 64, 0x03E0);
         },
         true},
        {"read by the CPU before the fill",
         [] {
             gr_draw_flat_rect(256, 0, 16, 16, 0x001F);
             // Stores the word read at (0,200), outside the fill, so a stale read shows up in the
             // final comparison.
             gr_vram_write(0, 200, gr_vram_read(260, 4));
             gr_fill_rect(256, 0, 64, 64, 0x03E0);
         },
         true},
        {"covered in part",
         [] {
             gr_draw_flat_rect(8, 8, 16, 16, 0x001F);
             // Columns 16 to 23 of the rectangle lie beyond the fill and must still appear.
             gr_fill_rect(0, 0, 16, 64, 0x03E0);
         },
         true},
        {"more batches than wait at once",
         [] {
             gr_fill_rect(256, 0, 16, 16, 0x7C00);
             // Flat and textured rectangles alternate so that they do not gather into one batch.
             // Neighbours overlap by a column and differ in colour, so a batch drawn out of order
             // would change the picture.
             for (int i = 0; i < 600; ++i) {
                 gr_draw_flat_rect(i % 64, i / 64, 2, 2, uint16_t(i & 0x7FFF));
                 gr_draw_textured_rect(i % 64, 64 + i / 64, 2, 2, 0, 0, 0, 0, kPage256);
             }
             gr_fill_rect(0, 0, 16, 16, 0x03E0);
         },
         true},
        {"the fill clears the mask bits of what it drops",
         [] {
             gr_set_mask_bits(1, 0);
             gr_draw_flat_rect(0, 0, 32, 32, 0x001F);
             gr_fill_rect(0, 0, 64, 64, 0x0421);
             gr_set_mask_bits(0, 1);
             // Nothing covers this rectangle, so it is what makes the draw call. It can only land
             // if the fill cleared the protection that the dropped rectangle would have left
             // behind.
             gr_draw_flat_rect(0, 0, 32, 32, 0x03E0);
             gr_set_mask_bits(0, 0);
         },
         true},
    };
    auto run = [](int renderer, void (*scene)()) {
        gr_set_backend(renderer);
        gpu_init();
        std::vector<uint16_t> vram(1024 * 512, 0);
        gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
        gr_set_color_modulation(128, 128, 128, 1);
        // Uploads the zeroed VRAM and empties the queues before the count is taken, so only the
        // scene's own draw calls are measured.
        gl_renderer_flush_cpu_uploads();
        const uint64_t calls = gl_renderer_draw_call_count();
        scene();
        // Reading all of VRAM makes the drawing that still waits take place, so it has to come
        // before the count is read for the result.
        gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
        return std::make_pair(vram, gl_renderer_draw_call_count() - calls);
    };
    for (const auto& c : cases) {
        const std::vector<uint16_t> reference = run(kRendererSoftware, c.scene).first;
        const auto [drawn, calls] = run(kRendererOpenGl, c.scene);
        // Both vectors hold 1024 x 512 words, so reaching the end means they are equal. Otherwise
        // the offset splits into a column (modulo 1024) and a row (divided by 1024).
        const auto differ = std::mismatch(drawn.begin(), drawn.end(), reference.begin());
        EXPECT_TRUE(differ.first == drawn.end())
            << c.name << ": first difference at " << (differ.first - drawn.begin()) % 1024 << ","
            << (differ.first - drawn.begin()) / 1024;
        EXPECT_EQ(calls > 0, c.drawn) << c.name << ": " << calls << " draw calls";
    }
}

// ---- Mended ----

TEST_F(GlTest, ABatchIsDrawnUnderTheMaskCheckStateOfItsPrimitives) {
    gr_set_backend(kRendererSoftware);
    gpu_init();
    auto scene = [] {
        gr_fill_rect(0, 0, 64, 64, 0);
        gr_set_mask_bits(1, 0);
        gr_draw_flat_rect(0, 0, 32, 32, 0x001F);  // protected pixels
        gr_set_mask_bits(0, 0);
        gr_draw_flat_triangle(0, 0, 60, 0, 0, 60, 0x03E0);  // queued before checking turns on
        // The triangle above may still be waiting when checking turns on. Drawn under the new
        // state, it would leave the protected block blue, so the batch has to keep the state it
        // was queued in.
        gr_set_mask_bits(0, 1);
        gr_draw_flat_triangle(40, 40, 63, 40, 40, 63, 0x7C00);
        gr_set_mask_bits(0, 0);
        // A textured batch queued while checking is on, then checking turns off: the protected block keeps
        // its words.
        gr_fill_rect(640, 0, 16, 16, 0x0421);
        gr_set_mask_bits(1, 0);
        gr_draw_flat_rect(100, 0, 16, 16, 0x001F);
        gr_set_mask_bits(0, 1);
        gr_set_color_modulation(128, 128, 128, 1);
        // Spans columns 96 to 119, across the protected block at 100 to 115, so a single primitive
        // shows both results: 0x0421 at column 98 and the untouched 0x801F at column 105.
        gr_draw_textured_rect(96, 0, 24, 16, 0, 0, 0, 0, uint16_t((640 / 64) | 2 << 7));
        gr_set_mask_bits(0, 0);
    };
    scene();
    // The software renderer draws into the CPU array itself, so a plain copy is the finished
    // picture. It must be taken before the second run overwrites that array.
    const std::vector<uint16_t> reference = cpu_vram();
    gr_set_backend(kRendererOpenGl);
    gpu_init();
    std::vector<uint16_t> zero(1024 * 512, 0);
    gr_vram_transfer_in(0, 0, 1024, 512, zero.data());
    scene();
    std::vector<uint16_t> drawn(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, drawn.data());
    EXPECT_EQ(drawn[10 * 1024 + 10], 0x03E0) << "drawn without the check it was queued under";
    EXPECT_EQ(drawn[10 * 1024 + 10], reference[10 * 1024 + 10]);
    EXPECT_EQ(drawn[5 * 1024 + 105], 0x801F) << "drawn with the check it was queued under";
    EXPECT_EQ(drawn[5 * 1024 + 98], 0x0421);
    for (int y = 0; y < 16; ++y)
        for (int x = 96; x < 120; ++x)
            EXPECT_EQ(drawn[size_t(y) * 1024 + x], reference[size_t(y) * 1024 + x]) << x << "," << y;
    int differing = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) differing += drawn[size_t(y) * 1024 + x] != reference[size_t(y) * 1024 + x];
    // Triangle edges may be rasterised differently by the two renderers, so a few of the 4096
    // pixels may differ. A wrongly masked block would be hundreds.
    EXPECT_LT(differing, 64) << "only along edges";
}

TEST_F(GlTest, SyncBeforeARawSnapshotGivesTheCpuCopyTheGpuDrawing) {
    B().fill_rect(0, 0, 256, 256, 0x1234);
    B().draw_gouraud_triangle(0, 0, 0x001F, 200, 0, 0x03E0, 0, 200, 0x7C00);
    B().copy_rect(0, 0, 300, 0, 64, 64);
    gl_renderer_sync_cpu();
    // The raw form is the CPU array as it stands; the file form reads VRAM through the back end.
    const std::vector<uint16_t> raw = cpu_vram();
    std::vector<uint16_t> file(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, file.data());
    EXPECT_EQ(raw, file);
    uint32_t count = 1;
    gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
    // Column 310 is column 10 of the copied block, so this shows that the copy, too, reached the
    // CPU side.
    EXPECT_EQ(raw[10 * 1024 + 310], raw[10 * 1024 + 10]);
}

// The snapshot writer itself (see snapshot_vram_check.h).
TEST_F(GlTest, ARawSnapshotAfterGpuOnlyDrawingHoldsTheVramOfTheFileForm) {
    tessaly_test::TempDir dir;
    tessaly_test::expect_raw_snapshot_holds_gpu_drawing(dir.path(), kRendererOpenGl);
}

}  // namespace
