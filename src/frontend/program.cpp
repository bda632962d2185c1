// The start-up function: start-up, the launch of the run and the machine's passes.
#include <cstdio>
#include <string>

#include "frontend/headless_machine.h"
#include "frontend/launch_prep.h"
#include "frontend/launcher_handoff.h"
#include "frontend/machine_pass.h"
#include "frontend/presentation_state.h"
#include "frontend/script.h"
#include "frontend/script_verbs.h"
#include "frontend/startup.h"
#include "frontend/sw_present.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

// The window's picture under OpenGL and Vulkan: OpenGL keeps what its last swap showed, read from the back
// buffer before the swap; Vulkan what its last present showed, copied from the swapchain image.
bool hardware_window_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    int gw = 0, gh = 0;
    const uint32_t* shown = g_gl_active ? gl_renderer_captured_frame(&gw, &gh)
                            : g_vk_active ? vk_renderer_captured_frame(&gw, &gh)
                                          : nullptr;
    if (!shown || gw <= 0 || gh <= 0) return false;
    pixels->assign(shown, shown + size_t(gw) * size_t(gh));
    *width = uint32_t(gw);
    *height = uint32_t(gh);
    return true;
}

// The whole window as the player sees it, whatever the renderer.
bool window_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    if (g_gl_active || g_vk_active) return hardware_window_picture(pixels, width, height);
    return sw_present_window_picture(pixels, width, height);
}

// The presented picture: under OpenGL and Vulkan the window's picture; in a window on the software path the
// last frame shown with the on-screen display over it (at factor 1 the display area pixel for pixel);
// otherwise the display area of VRAM, brought up to date from the hardware renderer first.
bool presented_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    if (hardware_window_picture(pixels, width, height)) return true;
    if (!g_gl_active && !g_vk_active && sw_present_captured_picture(pixels, width, height)) return true;
    if (g_gl_active) gl_renderer_sync_cpu();
    if (g_vk_active) vk_renderer_sync_cpu();
    *pixels = headless::display_picture(width, height);
    return *width && *height;
}

}  // namespace

int frontend_main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    StartupState st;
    const int r = frontend_startup(argc, argv, &st);
    if (r != kStartupContinue) return r;
    std::string error;
    script_register_window_verbs();
    if (!script_load_from_env(&error)) {
        std::fprintf(stderr, "tessaly: TESSALY_SCRIPT: %s\n", error.c_str());
        return 1;
    }
    script_set_picture_source(presented_picture);
    script_set_window_picture_source(window_picture);
    gl_renderer_set_capture(script_active() ? 1 : 0);
    vk_renderer_set_capture(script_active() ? 1 : 0);
    sw_present_set_capture(script_active());
    sw_present_set_window_capture(script_uses_verb("window"));
    LauncherRound round;
    launcher_handoff(st, round);
    LaunchPlan plan;
    if (const int p = launch_prepare(st, round, &plan); p != kStartupContinue) return p;
    return machine_run(st, plan);
}
