// The launcher window: an SDL window with an OpenGL 3.3 core context, its metrics, and the rule that
// fits the window to the usable screen area.
#pragma once

#include <cstdint>

struct SDL_Window;

struct LauncherPlatform {
    SDL_Window* window;
    void* gl_context;           // SDL_GLContext
    int32_t window_w, window_h;      // points
    int32_t drawable_w, drawable_h;  // pixels
    float display_scale;        // drawable / window width; 1.0 when not known
    uint8_t quit_requested;     // SDL reported a quit or a window close
};

inline constexpr int kLauncherWindowWidth = 1100;
inline constexpr int kLauncherWindowHeight = 880;

// Opens the window titled title (null: "Launcher") at about width x height; 1 on success. On failure
// the reason is printed and SDL is quit unless it is preserved.
int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);
// 1: the launcher quits SDL when its window closes (the default); 0: SDL stays for the game.
void launcher_platform_set_quit_sdl(int quit);
// A quit asked for from outside the window (a termination signal): polled at every turn of the launcher's
// loop; 1 closes the launcher as the window's close button does. Null: none.
void launcher_platform_set_quit_source(int (*take_quit)());
int launcher_platform_take_outside_quit();

// The window size for a requested size on a usable area (the area without its 64-point margin is
// what the window may take). Writes the requested size when no fitting applies.
void launcher_fit_window_size(int requested_w, int requested_h, int area_w, int area_h, int* out_w, int* out_h);
