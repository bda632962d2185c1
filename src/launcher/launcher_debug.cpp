// The launcher's script driver and its PNG screenshots.
#include "launcher/launcher_debug.h"

#include "launcher/launcher_capture.h"
#include "launcher/launcher_text.h"
#include "platform/user_file.h"

#include <GL/gl.h>
#include <SDL.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ScriptState {
    uint8_t active = 0;
    char text[2048] = {};
    const char* cmds[kLauncherScriptMaxCommands] = {};
    int cmd_count = 0;
    // Position and wait survive a second launcher run in the same process: the script goes on.
    int cmd_index = 0;
    int wait_frames = 0;
    // Dear ImGui of this build reads key state once per frame, so a key released in the frame it was
    // pressed is never seen: the release goes out one frame after the press.
    bool key_up_pending = false;
    SDL_Event key_up{};
    // Frames the current screen command has answered "not yet"; -1 when no command waits.
    int waited = -1;
    LauncherScriptScreenCommand screen_commands = nullptr;
};
ScriptState g_script;

int leading_number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

bool starts_with(const char* text, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

uint32_t window_id(const LauncherPlatform* p) { return (p && p->window) ? SDL_GetWindowID(p->window) : 0; }

void run_view(LauncherModel* m, const char* name) {
    struct NamedView {
        const char* name;
        int view;
    };
    static const NamedView kViews[] = {
        {"dashboard", kViewDashboard}, {"settings", kViewSettings},   {"controller", kViewController},
        {"mods", kViewMods},           {"assist_tools", kViewAssistTools}, {"credits", kViewCredits},
    };
    for (const NamedView& v : kViews) {
        if (std::strcmp(name, v.name) == 0) launcher_model_set_view(m, v.view);
    }
    // As the view bar does, the Netplay view is offered only with netplay.
    if (std::strcmp(name, "netplay") == 0 && m->netplay_enabled) launcher_model_set_view(m, kViewNetplay);
}

// A screen command: one that is not done yet is asked again next frame.
void run_screen_command(LauncherModel* m, const char* cmd) {
    const LauncherScriptOutcome outcome =
        g_script.screen_commands ? g_script.screen_commands(m, cmd) : kLauncherScriptNotMine;
    if (outcome == kLauncherScriptNotMine) {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    } else if (outcome == kLauncherScriptNotYet) {
        if (++g_script.waited >= kLauncherScriptPatience) {
            std::fprintf(stderr, "[dbg] gave up waiting after %d frames: %s\n", g_script.waited, cmd);
            g_script.waited = -1;
            m->result = kLauncherScriptEnd;
            return;
        }
        --g_script.cmd_index;
        return;
    }
    g_script.waited = -1;
}

void run_size(LauncherPlatform* p, const char* arg) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || !p || !p->window) return;
    SDL_SetWindowSize(p->window, w, h);
    launcher_platform_refresh_metrics(p);
}

// The back end reads the pointer only while the window is focused, so the window is raised and
// focused and the pointer really moved there before the button events are queued.
void run_click(LauncherPlatform* p, const char* arg) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) != 2 || !p || !p->window) return;
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    SDL_RaiseWindow(p->window);
    SDL_SetWindowInputFocus(p->window);
    SDL_WarpMouseInWindow(p->window, ix, iy);

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = window_id(p);
    motion.motion.x = ix;
    motion.motion.y = iy;
    SDL_PushEvent(&motion);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.windowID = window_id(p);
    button.button.button = SDL_BUTTON_LEFT;
    button.button.state = SDL_PRESSED;
    button.button.clicks = 1;
    button.button.x = ix;
    button.button.y = iy;
    SDL_PushEvent(&button);
    button.type = SDL_MOUSEBUTTONUP;
    button.button.state = SDL_RELEASED;
    SDL_PushEvent(&button);
}

void run_key(LauncherPlatform* p, const char* name) {
    const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.windowID = window_id(p);
    down.key.state = SDL_PRESSED;
    down.key.keysym.sym = key;
    down.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&down);
    g_script.key_up = down;
    g_script.key_up.type = SDL_KEYUP;
    g_script.key_up.key.state = SDL_RELEASED;
    g_script.key_up_pending = true;
}

// Types the text into the field that has the keyboard focus, as the keyboard's text events would: pieces of
// at most 31 bytes (an event's room), each ending on a whole UTF-8 character.
void run_text(LauncherPlatform* p, const char* text) {
    constexpr size_t kPiece = sizeof(SDL_TextInputEvent::text) - 1;
    const size_t length = std::strlen(text);
    for (size_t at = 0; at < length;) {
        size_t n = std::min(kPiece, length - at);
        while (n > 0 && at + n < length && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) --n;
        if (n == 0) break;  // no character fits: not UTF-8 text
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(p);
        std::memcpy(e.text.text, text + at, n);
        SDL_PushEvent(&e);
        at += n;
    }
}

void write_png_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

void launcher_debug_init() {
    const char* value = SDL_getenv("LNG_SCRIPT");
    if (!value || !*value) return;
    // A command that was still waiting when the last launcher run ended got what it waited for (a match
    // that started, say): the script goes on after it.
    if (g_script.waited >= 0) {
        g_script.waited = -1;
        ++g_script.cmd_index;
    }
    safe_copy(g_script.text, value);
    g_script.cmd_count = 0;
    g_script.active = 0;
    char* piece = g_script.text;
    for (;;) {
        char* end = std::strchr(piece, ';');
        if (end) *end = '\0';
        while (*piece == ' ') ++piece;
        if (*piece) {
            if (g_script.cmd_count == kLauncherScriptMaxCommands) break;
            g_script.cmds[g_script.cmd_count++] = piece;
        }
        if (!end) break;
        piece = end + 1;
    }
    if (g_script.cmd_count > 0) {
        g_script.active = 1;
        std::fprintf(stderr, "[dbg] script: %d commands\n", g_script.cmd_count);
    }
}

int launcher_debug_active() { return g_script.active; }

void launcher_debug_set_screen_commands(LauncherScriptScreenCommand handler) { g_script.screen_commands = handler; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
    if (g_script.key_up_pending) {
        SDL_PushEvent(&g_script.key_up);
        g_script.key_up_pending = false;
    }
    if (!g_script.active || !m || m->result != kLauncherRunning) return;
    if (g_script.wait_frames > 0) {
        --g_script.wait_frames;
        return;
    }
    if (g_script.cmd_index >= g_script.cmd_count) {
        m->result = kLauncherScriptEnd;
        return;
    }
    const char* cmd = g_script.cmds[g_script.cmd_index++];
    const char* arg = nullptr;
    if (starts_with(cmd, "view:", &arg)) {
        run_view(m, arg);
    } else if (starts_with(cmd, "player:", &arg)) {
        m->selected_player = std::clamp(leading_number(arg), 0, kLauncherPlayers - 1);
    } else if (starts_with(cmd, "capbtn:", &arg)) {
        launcher_model_begin_capture(m, leading_number(arg));
    } else if (starts_with(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(m, leading_number(arg));
    } else if (starts_with(cmd, "size:", &arg)) {
        run_size(p, arg);
    } else if (starts_with(cmd, "click:", &arg)) {
        run_click(p, arg);
    } else if (starts_with(cmd, "key:", &arg)) {
        run_key(p, arg);
    } else if (starts_with(cmd, "text:", &arg)) {
        run_text(p, arg);
    } else if (starts_with(cmd, "wait:", &arg)) {
        g_script.wait_frames = leading_number(arg);
    } else if (starts_with(cmd, "shot:", &arg)) {
        launcher_capture_png(arg, p ? p->drawable_w : 0, p ? p->drawable_h : 0);
    } else if (std::strcmp(cmd, "quit") == 0) {
        m->result = kLauncherScriptEnd;
    } else {
        run_screen_command(m, cmd);
    }
}

int launcher_capture_png(const char* path, int width, int height) {
    if (width <= 0 || height <= 0 || !path) return 0;
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> pixels(row * static_cast<size_t>(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    // GL reads from the lower-left corner; the file starts with the window's top row.
    std::vector<unsigned char> flipped(pixels.size());
    for (int y = 0; y < height; ++y) {
        std::memcpy(&flipped[static_cast<size_t>(y) * row], &pixels[static_cast<size_t>(height - 1 - y) * row], row);
    }
    std::string png;
    std::string error;
    const bool encoded = stbi_write_png_to_func(write_png_bytes, &png, width, height, 3, flipped.data(),
                                                static_cast<int>(row)) != 0;
    if (!encoded || !platform_write_user_file(path, png, &error)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        if (!error.empty()) std::fprintf(stderr, "[dbg] %s\n", error.c_str());
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}
