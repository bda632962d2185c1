/*
 * Switches a window in and out of full screen by one of two routes and remembers which one is in
 * use. On X11 the root window is asked whether a window manager runs; if none does, the window is
 * stretched over its display by hand and its old place is saved. Otherwise SDL's desktop full
 * screen is used. The saved state belongs to one window at a time and must be forgotten when that
 * window is destroyed.
 */
#include "frontend/window_mode.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace {

struct WindowMode {
    SDL_Window* window = nullptr;
    bool covering = false;      // full screen as a borderless window over the display
    SDL_Rect windowed{};        // where the window was before it covered the display
};
WindowMode s_mode;

// A window manager that follows the common desktop conventions announces itself on the root window.
bool managed(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL requires the caller's version in the struct before it fills the rest.
    SDL_VERSION(&info.version);
    // Without an X11 window there is nothing to ask, so the answer is "managed" and SDL's own full
    // screen is used.
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    // True means the atom is looked up but not created; None shows that no client has ever
    // interned the name.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool announced = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                              &items, &after, &data) == Success &&
                           type == XA_WINDOW && items == 1;
    if (data) XFree(data);
    return announced;
#else
    (void)window;
    return true;
#endif
}

bool cover_display(SDL_Window* window, std::string* error) {
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    // Place and size are read before the first change, as uncover_display has no other source for
    // them. A failed bounds query returns earlier and leaves the window as it was.
    SDL_GetWindowPosition(window, &s_mode.windowed.x, &s_mode.windowed.y);
    SDL_GetWindowSize(window, &s_mode.windowed.w, &s_mode.windowed.h);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    s_mode.covering = true;
    return true;
}

void uncover_display(SDL_Window* window) {
    SDL_SetWindowBordered(window, SDL_TRUE);
    SDL_SetWindowSize(window, s_mode.windowed.w, s_mode.windowed.h);
    SDL_SetWindowPosition(window, s_mode.windowed.x, s_mode.windowed.y);
    s_mode.covering = false;
}

}  // namespace

bool window_is_full_screen(SDL_Window* window) {
    if (!window) return false;
    if (s_mode.window == window && s_mode.covering) return true;
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool window_set_full_screen(SDL_Window* window, bool full, std::string* error) {
    if (!window) return false;
    // A different window starts with an empty record, so the old one's covering flag and rectangle
    // do not apply to it.
    if (s_mode.window != window) s_mode = WindowMode{window};
    if (full == window_is_full_screen(window)) return true;
    // Covering counts as full screen, so getting past the check above means that full is false
    // here.
    if (s_mode.covering) {
        uncover_display(window);
        return true;
    }
    if (full && !managed(window)) return cover_display(window, error);
    if (SDL_SetWindowFullscreen(window, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    return true;
}

void window_mode_forget() { s_mode = WindowMode{}; }
