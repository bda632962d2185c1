// Renderer choice, the game window and the presentation objects of one pass: the back end and factor
// before gpu_init, then SDL, input, audio, the window with its icon, the hardware renderer with its
// software fall-back, the software present objects and the cadence report; and the netplay presentation
// that the netplay core forces when a match starts.
#pragma once

#include <string>

#include "frontend/startup_state.h"

// The back end (netplay keeps the software rasteriser authoritative), gpu_init, the factor and the filter.
void renderer_choose_backend(bool netplay);
// SDL, input, audio, window, renderer and software objects. kStartupContinue, or 1 after the failure line.
int host_open_window(StartupState& st, bool netplay);
// Destroys the renderers, the SDL texture, renderer and window and frees the staging buffer.
void host_close_window();
// Whether the player has asked to close the game window since the last call (its events are taken off the
// queue; false without a window). A fatal halt that keeps the debug server live asks it, so the window
// still closes.
bool host_window_close_requested();
// Called by the netplay core at a match's start: the software rasteriser at factor 1 stays authoritative;
// frames are shown through OpenGL in dual raster or through the software objects. Idempotent.
void psx_frontend_netplay_force_sw_gpu();

// The window width for the primary display's usable bounds (0: unknown), the window-width setting (0 or
// below: none) and the aspect.
int window_width_for(int bounds_w, int bounds_h, int setting, int num, int den);
// The display's refresh rate (0: unknown) sets g_host_refresh_hz and, near 60 Hz, the pacer's period.
void apply_display_refresh(double refresh_hz);
// The present cadence as the window set-up reports it (one line without its line break).
std::string present_cadence_line();

// Tests give the display the window is on (refresh 0: unknown), instead of asking SDL.
void window_setup_set_display_for_testing(bool injected, double refresh_hz);
