// A hidden SDL window with the OpenGL renderer set up on it (Mesa llvmpipe under Xvfb, or EGL with SDL's
// offscreen driver when no display is set), and the GPU pointed at GL_BACKEND.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl_renderer.h"

namespace gl_test {

// Opens SDL video and a hidden OpenGL window the way the program's window set-up does (core 3.3,
// double buffer, 8-bit stencil).
inline SDL_Window* open_window(int w = 64, int h = 64) {
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    return SDL_CreateWindow("tessaly test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

// Each test starts with the GPU on GL_BACKEND at the given scale and a fresh context.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override { start(1); }
    void TearDown() override {
        gl_renderer_shutdown();
        if (window_) SDL_DestroyWindow(window_);
        gr_set_backend(kRendererSoftware);
    }
    void start(int scale) {
        if (!window_) window_ = open_window();
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        gr_set_backend(kRendererOpenGl);
        ASSERT_EQ(gr_backend(), kRendererOpenGl) << "the GPU reaches the OpenGL table";
        gpu_init();
        gr_set_scale(scale);
        ASSERT_EQ(gl_renderer_init_context(window_), 1);
    }
    SDL_Window* window_ = nullptr;
};

}  // namespace gl_test
