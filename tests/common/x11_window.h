// Windows of a program under test on the X display: found by title, and closed as a window manager asks a
// window to close (WM_DELETE_WINDOW), which the program sees as the player closing it. Link X11::X11.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace tessaly_test {

inline Window find_x11_window(Display* d, Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_x11_window(d, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// Asks the X server of DISPLAY to close the window with that title once it appears; false when none
// appeared within the time.
inline bool close_window_when_shown(const std::string& title, int seconds) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Window w = 0;
    while (!w && std::chrono::steady_clock::now() < until) {
        w = find_x11_window(d, DefaultRootWindow(d), title);
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    return w != 0;
}

}  // namespace tessaly_test
