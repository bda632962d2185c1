// Full screen or windowed. Under a window manager full screen is the desktop-sized mode it gives the window.
// An X display that nobody manages (a kiosk, a virtual display) ignores that request while SDL takes it as
// done and reports the display's size for a window that kept its own: there full screen is the window made
// borderless and laid over the whole display, and leaving gives it back its border, place and size.
#pragma once

#include <string>

struct SDL_Window;

bool window_is_full_screen(SDL_Window* window);
// False with the reason when the window system refused the change.
bool window_set_full_screen(SDL_Window* window, bool full, std::string* error);
// Forgets the window (it is being destroyed).
void window_mode_forget();
