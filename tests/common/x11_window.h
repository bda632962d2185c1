// Windows of a program under test on the X display: found by title, and closed as a window manager asks a
// window to close (WM_DELETE_WINDOW), which the program sees as the player closing it. Link X11::X11.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/types.h>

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
inline Window wait_for_x11_window(Display* d, const std::string& title, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Window w = 0;
    while (!w && std::chrono::steady_clock::now() < until) {
        w = find_x11_window(d, DefaultRootWindow(d), title);
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return w;
}

inline bool close_window_when_shown(const std::string& title, int seconds) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Window w = wait_for_x11_window(d, title, seconds);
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

// Sends sig to the process that owns the window with that title (its _NET_WM_PID) once it appears; false when
// none appeared within the time or it names no process.
inline bool signal_window_owner_when_shown(const std::string& title, int sig, int seconds) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Window w = wait_for_x11_window(d, title, seconds);
    long pid = 0;
    if (w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success && data) {
            if (type == XA_CARDINAL && format == 32 && items == 1) pid = *reinterpret_cast<long*>(data);
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return pid > 0 && ::kill(static_cast<pid_t>(pid), sig) == 0;
}

}  // namespace tessaly_test
