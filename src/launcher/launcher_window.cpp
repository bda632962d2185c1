// The launcher's door: the C entry point, the SDL window with its OpenGL 3.3 context, the hand-back of
// the result, the flag that keeps SDL alive for the game, the executable remembered for a relaunch and
// the boot-timing marks.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_theme.h"
#include "launcher/riraza_launcher.h"
#include "launcher/ui/launcher_backend.h"
#include "overlay/codegen_host.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// One instance serves the whole process, so the quit flag, the quit callback and the timing marks
// carry over from one launcher window to the next.
struct WindowState {
    uint8_t quit_sdl = 1;  // the launcher shuts SDL down when its window closes
    int (*take_outside_quit)() = nullptr;
    // Boot timing: -1 not decided yet, 0 off, 1 on.
    int timing = -1;
    // Set together by the first timing mark, and meaningful only while timing is 1.
    std::chrono::steady_clock::time_point first_mark, previous_mark;
};
WindowState s_window;

constexpr int kScreenMargin = 64;
constexpr int kMinWidth = 820;
constexpr int kMinHeight = 600;

// The usable area: LNG_FORCE_USABLE_BOUNDS as "WxH" with both positive, else the primary display's.
bool usable_area(int* w, int* h) {
    if (const char* forced = SDL_getenv("LNG_FORCE_USABLE_BOUNDS")) {
        int fw = 0, fh = 0;
        // A malformed or non-positive value is ignored and the display is asked instead.
        if (std::sscanf(forced, "%dx%d", &fw, &fh) == 2 && fw > 0 && fh > 0) {
            *w = fw;
            *h = fh;
            return true;
        }
    }
    SDL_Rect bounds{};
    // Needs SDL's video subsystem running, which is why launcher_platform_open calls this after
    // SDL_Init.
    if (SDL_GetNumVideoDisplays() < 1 || SDL_GetDisplayUsableBounds(0, &bounds) != 0) return false;
    *w = bounds.w;
    *h = bounds.h;
    return true;
}

// PSX_LAUNCHER_BOOT_TIMING wins whenever it is not empty: set to "0" it turns timing off even if
// LNG_BOOT_TIMING is "1". Only the first character is tested.
bool timing_switch_on() {
    const char* value = SDL_getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!value || !*value) value = SDL_getenv("LNG_BOOT_TIMING");
    return value && *value && value[0] != '0';
}

}  // namespace

// Shrinks a requested size to the area less a 64-pixel margin, and never enlarges a request that
// already fits. For 1280x960 in an area of 1366x768, 1302x704 remains; height is the tighter side,
// so the result is 1280 * 704 / 960 = 938 by 704.
void launcher_fit_window_size(int req_w, int req_h, int area_w, int area_h, int* out_w, int* out_h) {
    *out_w = req_w;
    *out_h = req_h;
    if (req_w <= 0 || req_h <= 0) return;
    const int avail_w = area_w - kScreenMargin;
    const int avail_h = area_h - kScreenMargin;
    // An area no larger than the margin gives nothing to scale to, so the request stands.
    if (avail_w <= 0 || avail_h <= 0) return;
    if (req_w <= avail_w && req_h <= avail_h) return;
    // Scale by the smaller ratio (remaining / requested), in integers so that exact fits stay exact.
    int scaled_w, scaled_h;
    // Compares avail_w / req_w with avail_h / req_h by cross-multiplying; the 64-bit products
    // cannot overflow for int sizes.
    if (static_cast<long long>(avail_w) * req_h <= static_cast<long long>(avail_h) * req_w) {
        scaled_w = avail_w;
        scaled_h = static_cast<int>(static_cast<long long>(req_h) * avail_w / req_w);
    } else {
        scaled_w = static_cast<int>(static_cast<long long>(req_w) * avail_h / req_h);
        scaled_h = avail_h;
    }
    // A window too small for the screens' layout is widened or heightened again where the area allows.
    int w = (scaled_w < kMinWidth && avail_w >= kMinWidth) ? kMinWidth : std::min(scaled_w, avail_w);
    // Raising one side gives up the aspect ratio: 1000x1200 with 1000x600 available scales to
    // 500x600 and ends as 820x600.
    int h = (scaled_h < kMinHeight && avail_h >= kMinHeight) ? kMinHeight : std::min(scaled_h, avail_h);
    // Integer division can bring a very narrow request down to 0; that side then keeps its
    // requested value.
    if (w > 0) *out_w = w;
    if (h > 0) *out_h = h;
}

void launcher_platform_set_quit_sdl(int quit) { s_window.quit_sdl = quit ? 1 : 0; }

void launcher_platform_set_quit_source(int (*take_quit)()) { s_window.take_outside_quit = take_quit; }

int launcher_platform_take_outside_quit() { return s_window.take_outside_quit ? s_window.take_outside_quit() : 0; }

// Returns 1 with a current GL context and filled metrics, or 0 after a message on stderr. When the
// window or context fails, whatever was created is undone, and SDL is shut down only if the quit
// flag allows it.
int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("rui:platform_open:begin");
    // SDL has to be told that the program supplies its own main before SDL_Init runs.
    SDL_SetMainReady();
    // Set before SDL_Init so that the hint is in place when the controller subsystem starts.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    // SDL applies these attributes when it creates the window and context, so they must come
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    int area_w = 0, area_h = 0;
    if (width > 0 && height > 0 && usable_area(&area_w, &area_h)) {
        launcher_fit_window_size(width, height, area_w, area_h, &width, &height);
    }

    const char* name = title ? title : "Launcher";
    p->window = SDL_CreateWindow(name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        if (s_window.quit_sdl) SDL_Quit();
        return 0;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        if (s_window.quit_sdl) SDL_Quit();
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    // The swap interval belongs to the current context, hence after SDL_GL_MakeCurrent. An
    // interval of 1 makes presenting wait for the vertical retrace.
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("rui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    SDL_GetWindowSize(p->window, &p->window_w, &p->window_h);
    SDL_GL_GetDrawableSize(p->window, &p->drawable_w, &p->drawable_h);
    // SDL2 has no display scale of its own: the drawable's pixels per point stand for it.
    const float scale = p->window_w > 0 ? static_cast<float>(p->drawable_w) / static_cast<float>(p->window_w) : 0.0f;
    // A drawable 1640 pixels wide in a window 820 wide gives 2.0. A zero width falls back to 1, so
    // the scale is always positive.
    p->display_scale = scale > 0.0f ? scale : 1.0f;
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// The context goes before the window it was created for. Both pointers are cleared, so a second
// call skips them, though it still reaches SDL_Quit when the quit flag is set.
void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    if (p->gl_context) {
        SDL_GL_DeleteContext(p->gl_context);
        p->gl_context = nullptr;
    }
    if (p->window) {
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
    }
    if (s_window.quit_sdl) SDL_Quit();
}

// The meaning is inverted here: preserve set means quit_sdl 0, and SDL outlives the launcher
// window.
extern "C" void riraza_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }

extern "C" int riraza_launcher_relaunch_exe(char* buf, size_t size) {
    const char* exe = codegen_host_relaunch_exe();
    // The text is read without a null check, so codegen_host_relaunch_exe has to return an empty
    // text for none. On 0 the buffer is left as it was.
    if (!buf || size == 0 || !exe[0]) return 0;
    safe_copy(buf, size, exe);
    return 1;
}

extern "C" void riraza_launcher_set_relaunch_exe_for_testing(const char* path) {
    codegen_host_set_relaunch_exe(path);
}

extern "C" void launcher_boot_timing_mark(const char* label) {
    using Clock = std::chrono::steady_clock;
    // The first call decides for the rest of the process; later changes to the environment have no
    // effect. Both marks start at that moment, so the first line printed shows about 0 ms.
    if (s_window.timing < 0) {
        s_window.timing = timing_switch_on() ? 1 : 0;
        if (s_window.timing) s_window.first_mark = s_window.previous_mark = Clock::now();
    }
    if (!s_window.timing) return;
    const Clock::time_point now = Clock::now();
    const double since_previous = std::chrono::duration<double, std::milli>(now - s_window.previous_mark).count();
    const double since_first = std::chrono::duration<double, std::milli>(now - s_window.first_mark).count();
    s_window.previous_mark = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_previous, since_first,
                 (label && *label) ? label : "?");
    std::fflush(stderr);
}

// Runs one launcher session: open the window, fill the model, run the screens, close, then hand
// back the result. Settings are committed and out_path is written only for play and relaunch; any
// other result returns closed before either step.
extern "C" int riraza_launcher_run_window(const char* title, RirazaLauncherCSettings* settings,
                                          const RirazaLauncherCGameInfo* game, const char* /*exe_dir*/,
                                          const char* initial_media_path, char* out_path, size_t out_size) {
    // Forgets the executable of an earlier run, so riraza_launcher_relaunch_exe can only report
    // one remembered since this run began.
    codegen_host_set_relaunch_exe(nullptr);
    launcher_boot_timing_mark("rui:run_window:enter");

    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, title ? title : "Launcher", kLauncherWindowWidth, kLauncherWindowHeight)) {
        return RIRAZA_LAUNCHER_RESULT_WINDOW_FAILED;
    }
    // The model is large (labels for every player and input): it lives on the heap for the run.
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings, game, initial_media_path);
    launcher_binds_load(model.get(), game ? game->config_ini_path : nullptr, game ? game->keybinds_ini_path : nullptr);
    launcher_boot_timing_mark("rui:model+binds_ready");

    const LauncherTheme theme = launcher_theme_for_platform(game ? game->platform_id : nullptr);
    const int result = launcher_backend_run(&platform, model.get(), &theme);
    // The steps after this need only the model, which stays alive until the function returns.
    launcher_platform_close(&platform);

    if (result != kLauncherPlay && result != kLauncherRelaunch) return RIRAZA_LAUNCHER_RESULT_CLOSED;
    launcher_model_commit(model.get(), settings);
    if (out_path && out_size > 0) {
        const char* effective = launcher_model_effective_rom_path(model.get());
        // The model's own disc path comes first, then the path the caller passed in, then the
        // empty text.
        const char* chosen = *effective ? effective : (initial_media_path ? initial_media_path : "");
        safe_copy(out_path, out_size, chosen);
    }
    if (result == kLauncherPlay) return RIRAZA_LAUNCHER_RESULT_PLAY;
    // Without a built executable the result is still relaunch, but the remembered path is not set
    // here.
    if (model->built_exe_path[0]) codegen_host_set_relaunch_exe(model->built_exe_path);
    return RIRAZA_LAUNCHER_RESULT_RELAUNCH;
}
