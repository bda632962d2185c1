/*
 * Defines the shared presentation state as it stands before any window exists: no renderer up,
 * null SDL objects, no staging buffer, default dead-zone.
 */
#include "frontend/presentation_state.h"

#include "frontend/frontend_settings.h"

bool g_gl_active = false;
bool g_vk_active = false;
int s_netplay_gl_present = 0;
int s_netplay_sim_native_scale = 0;
int s_netplay_sw_gpu_locked = 0;
SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
int sdl_pixel_buf_w = 0;
int sdl_pixel_buf_h = 0;
int g_logical_w = 0;
std::string g_bezel_path;
int controller_deadzone = kDefaultPadDeadzone;
