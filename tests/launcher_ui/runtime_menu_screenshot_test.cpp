// The in-game menu's Dear ImGui renderer photographed on a real OpenGL context: the desktop layout with
// the sections beside the items, and the narrow touch layout inside a section, each compared with a
// recorded block picture (the mean colour of every 32x32 block), so a moved panel, a lost label or a
// wrong colour shows while the driver's rounding of edges does not.
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/runtime_menu/riraza_runtime_ui.h"

#include "common/test_util.h"
#include "common/trace_ref.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 32;
constexpr int kTolerance = 8;  // per channel, of a block's mean
constexpr const char* kReference = "launcher_runtime_menu/menu_pictures.ref";

std::map<std::string, int32_t> g_values = {{"audio.volume", 80}, {"audio.enabled", 1}, {"display.fullscreen", 1},
                                          {"display.window_scale", 3}, {"graphics.texture_filter", 1}};

int get_value(void*, const RirazaRuntimeUiItem* item, int32_t* out) {
    const auto it = g_values.find(item->key);
    if (it == g_values.end()) return 0;
    *out = it->second;
    return 1;
}
int set_value(void*, const RirazaRuntimeUiItem* item, int32_t value) {
    g_values[item->key] = value;
    return 1;
}
int enabled(void*, const RirazaRuntimeUiItem* item) { return std::string(item->key) != "graphics.texture_filter"; }

RirazaRuntimeUi* standard_menu(uint32_t flags) {
    RirazaRuntimeUiStandardConfig sc{};
    sc.base.subtitle = "Test Game";
    sc.base.get_value = &get_value;
    sc.base.set_value = &set_value;
    sc.base.is_enabled = &enabled;
    sc.base.platform_id = "psx";
    sc.base.select_label = "Enter";
    sc.base.back_label = "Esc";
    sc.base.flags = flags;
    sc.item_mask = 0x1ffff;
    sc.view_mode_mask = 0x6;
    return riraza_runtime_ui_create_standard(&sc);
}

class RuntimeMenuScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(launcher_platform_open(&platform_, "menu", 1280, 720), 1);
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    }
    void TearDown() override {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
        launcher_platform_close(&platform_);
    }

    // Draws a few frames of the menu on a grey picture and reads the last one back, top row first.
    std::vector<uint8_t> photograph(RirazaRuntimeUi* ui, int width, int height) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(width), float(height));
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // nothing hovered
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        for (int frame = 0; frame < 3; ++frame) {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui::NewFrame();
            riraza_runtime_ui_render_imgui(ui);
            ImGui::Render();
            glViewport(0, 0, width, height);
            glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint8_t> top_first(rgba.size());
        const size_t row = size_t(width) * 4;
        for (int y = 0; y < height; ++y) {
            std::copy_n(&rgba[size_t(height - 1 - y) * row], row, &top_first[size_t(y) * row]);
        }
        return top_first;
    }

    // One line per row of blocks: the mean colour of each block as six hex digits.
    static std::vector<std::string> blocks(const std::vector<uint8_t>& rgba, int width, int height) {
        std::vector<std::string> lines;
        for (int by = 0; by < height / kBlock; ++by) {
            std::string line = "row" + std::to_string(by) + " ";
            for (int bx = 0; bx < width / kBlock; ++bx) {
                unsigned sum[3] = {};
                for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
                    for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                        for (int c = 0; c < 3; ++c) sum[c] += rgba[(size_t(y) * width + x) * 4 + c];
                    }
                }
                char hex[16];
                std::snprintf(hex, sizeof hex, "%02x%02x%02x", (sum[0] / (kBlock * kBlock)) & 0xff, (sum[1] / (kBlock * kBlock)) & 0xff,
                              (sum[2] / (kBlock * kBlock)) & 0xff);
                line += hex;
            }
            lines.push_back(line);
        }
        return lines;
    }

    static void expect_blocks(const std::string& run, const std::vector<std::string>& measured) {
        if (tessaly_test::recording_references()) {
            tessaly_test::expect_reference(kReference, run, measured);
            return;
        }
        const auto want = tessaly_test::reference_lines(kReference, run);
        ASSERT_EQ(want.size(), measured.size()) << "block rows of " << run << " in tests/" << kReference;
        int off = 0;
        for (size_t r = 0; r < want.size(); ++r) {
            ASSERT_EQ(want[r].size(), 2u) << run << " row " << r;
            const std::string& a = want[r][1];
            const std::string b = measured[r].substr(measured[r].find(' ') + 1);
            ASSERT_EQ(a.size(), b.size()) << run << " row " << r;
            for (size_t i = 0; i + 2 <= a.size(); i += 2) {
                const int va = std::stoi(a.substr(i, 2), nullptr, 16), vb = std::stoi(b.substr(i, 2), nullptr, 16);
                if (std::abs(va - vb) > kTolerance) {
                    ++off;
                    ADD_FAILURE() << run << ": block " << (i / 6) << " of row " << r << " channel " << (i / 2 % 3)
                                  << " is " << vb << ", recorded " << va;
                }
            }
        }
        EXPECT_EQ(off, 0);
    }

    static std::array<int, 3> pixel(const std::vector<uint8_t>& rgba, int width, int x, int y) {
        const size_t i = (size_t(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }

    LauncherPlatform platform_{};
};

TEST_F(RuntimeMenuScreenshot, DesktopLayoutWithSectionsBesideTheItems) {
    RirazaRuntimeUi* ui = standard_menu(0);
    ASSERT_NE(ui, nullptr);
    riraza_runtime_ui_open(ui);
    riraza_runtime_ui_enter_section(ui, 2);  // Audio
    ui->current_item = 1;
    riraza_runtime_ui_adjust_current(ui, -1, 0, 0);  // volume 80 -> 75, "Saved"
    ASSERT_EQ(g_values["audio.volume"], 75);
    const int w = 960, h = 608;
    const auto shot = photograph(ui, w, h);

    // The display is darkened (grey 128 under black at alpha 150) around the centred window, whose
    // background is the theme's at alpha 0.98.
    const auto corner = pixel(shot, w, 2, 2);
    for (int c : corner) EXPECT_NEAR(c, 128 * 105 / 255, 2);
    const LauncherTheme theme = launcher_theme_for_platform("psx");
    const auto inside = pixel(shot, w, (w - 780) / 2 + 8, h / 2);  // the window's left padding
    const float bg[3] = {theme.bg.r, theme.bg.g, theme.bg.b};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(inside[c], bg[c] * 255 * 0.98 + 53 * 0.02, 3) << c;
    expect_blocks("imgui-desktop-960x608", blocks(shot, w, h));
    EXPECT_LT(ui->status_frames, 90) << "the frames counted down the status";
    riraza_runtime_ui_destroy(ui);
}

TEST_F(RuntimeMenuScreenshot, TouchLayoutAndTheNarrowColumn) {
    // A touch display: rows, buttons and text grow with it.
    RirazaRuntimeUi* ui = standard_menu(RIRAZA_RUNTIME_UI_FLAG_TOUCH);
    ASSERT_NE(ui, nullptr);
    riraza_runtime_ui_open(ui);
    riraza_runtime_ui_enter_section(ui, 0);  // Display
    ui->current_item = 1;
    auto shot = photograph(ui, 1280, 704);
    expect_blocks("imgui-touch-1280x704", blocks(shot, 1280, 704));
    riraza_runtime_ui_destroy(ui);

    // A window below 640 wide shows one column: inside a section, "< Back" above the items.
    ui = standard_menu(0);
    ASSERT_NE(ui, nullptr);
    riraza_runtime_ui_open(ui);
    riraza_runtime_ui_enter_section(ui, 1);  // Graphics, with a disabled item
    shot = photograph(ui, 608, 480);
    expect_blocks("imgui-narrow-608x480", blocks(shot, 608, 480));
    riraza_runtime_ui_destroy(ui);
}

}  // namespace
