// The objects the game window presents through, built once per pass by the window set-up and torn down by
// the lobby return: which hardware renderer is up, the netplay presentation flags and the software present
// path's SDL objects and staging buffer.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

extern bool g_gl_active;                 // the OpenGL context and renderer are up
extern bool g_vk_active;                 // the Vulkan renderer is up
extern int s_netplay_gl_present;         // netplay presents through OpenGL in dual raster
extern int s_netplay_sim_native_scale;   // the simulation rasterises in software at factor 1 (netplay)
extern int s_netplay_sw_gpu_locked;      // the netplay presentation has been settled for this pass

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;       // software present path only
extern SDL_Texture* sdl_texture;         // software present path only: ARGB8888 streaming texture
extern uint32_t* sdl_pixel_buf;          // staging buffer, sdl_pixel_buf_w x sdl_pixel_buf_h pixels
extern int sdl_pixel_buf_w;
extern int sdl_pixel_buf_h;
extern int g_logical_w;                  // logical presentation width of the software path
extern std::string g_bezel_path;         // bezel artwork a mod selected (empty: none)
extern int controller_deadzone;          // global stick dead-zone, 0..32767
