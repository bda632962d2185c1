// The launcher's frame loop: Dear ImGui on the launcher window with its SDL2 and OpenGL 3 back ends,
// the launcher's pictures and fonts, and one iteration per frame (events, gamepads, draw, script step,
// present) until the model holds a result or the window is closed.
#include "launcher/ui/launcher_backend.h"

#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_texture.h"
#include "launcher/riraza_launcher.h"
#include "launcher/ui/launcher_fonts.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_ui.h"
#include "platform/user_file.h"

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <string>

static_assert(IMGUI_VERSION_NUM == 18600, "the launcher is written against Dear ImGui 1.86");

const LauncherTheme* g_th = nullptr;
LauncherTexture g_boxart;
LauncherTexture g_pad;
LauncherTexture g_pad_analog;
LauncherTexture g_pad_digital;
LauncherTexture g_brand;
LauncherTexture g_wordmark;
LauncherTexture g_memcard;
LauncherTexture g_verdict_ok;
LauncherTexture g_verdict_warn;
LauncherTexture g_verdict_bad;
LauncherTexture g_verdict_none;
LauncherTexture g_cart[5];
LauncherGamepadInfo g_pads[kLauncherMaxGamepads];
int g_pad_count = 0;
char g_pick_buf[512];

namespace {

struct BackendState {
    LauncherFrameHook hook = nullptr;
    void* hook_user = nullptr;
    // A capture took a mouse press: ImGui, which also polls the buttons, must not see that button held
    // (it would click whatever lies under the pointer) until every button is up again.
    bool mouse_swallowed = false;
    // Gamepad navigation stays off after a capture until the pads are back at rest, so the button that
    // completed a capture does not also press the focused control.
    bool pad_nav_held = false;
    // Return (or keypad Enter) is down and ImGui was also given it as Space, its activation key.
    bool enter_as_space = false;
};
BackendState s_backend;

constexpr const char* kCartFiles[] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                      "cart_green.tga"};
// Glyph ranges (inclusive pairs, zero-terminated).
constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
constexpr ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                     0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
// ImGui's characters are 16-bit in this build: the emoji ranges (U+1F300 and up) cannot be represented,
// so the emoji font (assets/fonts/OpenMoji-black-glyf.ttf) is passed over like a missing file.
static_assert(sizeof(ImWchar) == 2, "a build with 32-bit characters can merge the emoji font");
constexpr float kFontOversample = 2;
constexpr int kSdlEventWaitMs = 16;

// The font files as read once at the start of the loop: every rebuild of the atlas takes them from here
// (the atlas does not own them). An empty text is a file that could not be used.
struct FontFiles {
    std::string main, japanese, symbols;
};

// Reads one font file; a file that cannot be used costs its glyphs and one line saying so.
std::string read_font(const std::string& path, const char* consequence) {
    std::string data, problem;
    if (!launcher_font_read(path, &data, &problem)) std::fprintf(stderr, "launcher: %s; %s\n", problem.c_str(), consequence);
    return data;
}

FontFiles read_fonts() {
    FontFiles f;
    f.main = read_font(launcher_asset_path("assets/fonts/LatoLatin-Regular.ttf"), "using Dear ImGui's built-in font");
    f.japanese = read_font(launcher_asset_path("assets/fonts/NotoSansJP-Subset.ttf"), "Japanese text is not drawn");
    f.symbols = read_font(launcher_asset_path("assets/fonts/NotoSansSymbols2-Regular.ttf"), "symbols are not drawn");
    return f;
}

ImFont* add_font(std::string& data, float size, const ImFontConfig& config, const ImWchar* ranges) {
    if (data.empty()) return nullptr;
    ImFontConfig c = config;
    c.FontDataOwnedByAtlas = false;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()), size, &c, ranges);
}

ImVec4 im(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

std::string image_path(const char* name) { return launcher_asset_path((std::string("assets/img/") + name).c_str()); }

// A picture that could not be loaded is left out of the screens, with one line naming the file.
void report_missing_picture(const LauncherTexture& t, const std::string& path) {
    if (t.id) return;
    std::string why;
    if (std::FILE* f = platform_open_regular_file(path, &why)) {
        std::fclose(f);
        why = path + " is not a picture the launcher can read";
    }
    std::fprintf(stderr, "launcher: %s; drawn without this picture\n", why.c_str());
}

void load_picture(LauncherTexture* t, const std::string& path) {
    launcher_texture_load(t, path.c_str());
    report_missing_picture(*t, path);
}

void load_pictures(const LauncherModel* m) {
    const LauncherSystemProfile* p = m->profile;
    if (m->boxart_picture && *m->boxart_picture) {
        load_picture(&g_boxart, launcher_asset_path(m->boxart_picture));
    } else {
        load_picture(&g_boxart, image_path("boxart.tga"));
    }

    const std::string pad = image_path((p && p->pad_picture) ? p->pad_picture : "pad.tga");
    launcher_texture_load_pad(&g_pad, pad.c_str());
    report_missing_picture(g_pad, pad);
    if (p && p->pad_picture_analog) load_picture(&g_pad_analog, image_path(p->pad_picture_analog));
    if (p && p->pad_picture_digital) load_picture(&g_pad_digital, image_path(p->pad_picture_digital));

    if (p && p->brand_picture) {
        if (*p->brand_picture) load_picture(&g_brand, image_path(p->brand_picture));
    } else {
        load_picture(&g_brand, image_path("brand_mark.tga"));
    }
    if (p && p->wordmark_picture && *p->wordmark_picture) load_picture(&g_wordmark, image_path(p->wordmark_picture));
    if (m->tpak_count > 0) {
        for (int i = 0; i < 5; ++i) load_picture(&g_cart[i], image_path(kCartFiles[i]));
    }
    load_picture(&g_verdict_ok, image_path("verdict_ok.tga"));
    load_picture(&g_verdict_warn, image_path("verdict_warn.tga"));
    load_picture(&g_verdict_bad, image_path("verdict_bad.tga"));
    load_picture(&g_verdict_none, image_path("verdict_none.tga"));
    load_picture(&g_memcard, image_path("memcard.tga"));
}

void free_pictures() {
    LauncherTexture* in_order[] = {&g_boxart,       &g_pad,          &g_pad_analog,  &g_pad_digital,
                                   &g_brand,        &g_verdict_ok,   &g_verdict_warn, &g_verdict_bad,
                                   &g_verdict_none, &g_memcard,      &g_wordmark};
    for (LauncherTexture* t : in_order) launcher_texture_free(t);
    for (LauncherTexture& t : g_cart) launcher_texture_free(&t);
    for (LauncherTexture* t : in_order) *t = LauncherTexture{};
    for (LauncherTexture& t : g_cart) t = LauncherTexture{};
}

// Rebuilds the font atlas and the style. The display scale only triggers the rebuild: every font keeps
// the theme's pixel size. Fonts that could not be read were left empty and are passed over.
void apply_scale(const LauncherTheme& theme, FontFiles& fonts) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig config;
    config.OversampleH = config.OversampleV = static_cast<int>(kFontOversample);
    config.SizePixels = theme.font_size;
    if (!add_font(fonts.main, theme.font_size, config, kRanges)) io.Fonts->AddFontDefault(&config);

    ImFontConfig merge = config;
    merge.MergeMode = true;
    add_font(fonts.japanese, theme.font_size, merge, io.Fonts->GetGlyphRangesJapanese());
    merge.PixelSnapH = true;
    add_font(fonts.symbols, theme.font_size, merge, kSymbolRanges);
    if (!io.Fonts->Build()) {
        // A font that passed the checks and still cannot be rasterised: the built-in font alone.
        std::fprintf(stderr, "launcher: the launcher's fonts could not be built; using Dear ImGui's built-in font\n");
        fonts = FontFiles{};
        io.Fonts->Clear();
        io.Fonts->AddFontDefault(&config);
        io.Fonts->Build();
    }
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();

    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(theme.space_l, theme.space_l);
    style.WindowRounding = style.ChildRounding = theme.radius_l;
    style.ChildBorderSize = style.FrameBorderSize = 1;
    style.FramePadding = style.ItemSpacing = ImVec2(theme.space_m, theme.space_s);
    style.FrameRounding = style.GrabRounding = theme.radius_s;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = im(theme.text);
    c[ImGuiCol_TextDisabled] = im(theme.text_muted);
    c[ImGuiCol_WindowBg] = im(theme.bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = im(theme.surface);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = im(theme.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = im(theme.raised);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = im(theme.raised_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = im(theme.accent);
    // This ImGui has no colour of its own for text links; the screens draw links in theme.focus.
    c[ImGuiCol_NavHighlight] = im(theme.info);
    ImGui::GetStyle() = style;
}


// This Dear ImGui activates the focused control with Space only; Return there only starts text input.
// A player who moved the focus to PLAY (or any button) presses Return, so Return also reaches ImGui as
// Space, except while a text field is being edited, where Return commits the text.
void forward_enter_as_activation(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return;
    const SDL_Keycode key = e.key.keysym.sym;
    if (key != SDLK_RETURN && key != SDLK_KP_ENTER) return;
    if (e.type == SDL_KEYDOWN) {
        if (s_backend.enter_as_space || ImGui::GetIO().WantTextInput) return;
        s_backend.enter_as_space = true;
    } else {
        if (!s_backend.enter_as_space) return;
        s_backend.enter_as_space = false;
    }
    SDL_Event space = e;
    space.key.keysym.scancode = SDL_SCANCODE_SPACE;
    space.key.keysym.sym = SDLK_SPACE;
    space.key.repeat = 0;
    ImGui_ImplSDL2_ProcessEvent(&space);
}

void handle_event(LauncherPlatform* p, LauncherModel* m, const SDL_Event& e) {
    const bool close = e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                       p->window && e.window.windowID == SDL_GetWindowID(p->window);
    if (e.type == SDL_QUIT || close) p->quit_requested = 1;
    if (launcher_capture_route_event(m, &e)) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        forward_enter_as_activation(e);
    } else if (e.type == SDL_MOUSEBUTTONDOWN) {
        s_backend.mouse_swallowed = true;
    }
}

bool pads_at_rest() {
    for (int i = 0; i < g_pad_count; ++i) {
        if (!launcher_input_gamepad_at_rest(g_pads[i].instance_id)) return false;
    }
    return true;
}

}  // namespace

LauncherLoopSwitches launcher_loop_switches() {
    LauncherLoopSwitches s;
    const char* smoke = SDL_getenv("LNG_SMOKE_FRAMES");
    s.smoke_frames = smoke ? SDL_atoi(smoke) : 0;
    const char* force = SDL_getenv("LNG_FORCE_SCALE");
    s.force_scale = force && *force && SDL_atof(force) > 1.0;
    const char* nav = SDL_getenv("LNG_NAV_ALWAYS");
    s.nav_always = nav && nav[0] == '1';
    return s;
}

void launcher_ui_set_frame_hook(LauncherFrameHook hook, void* user) {
    s_backend.hook = hook;
    s_backend.hook_user = user;
}

std::string launcher_asset_path(const char* relative) {
    std::string text = relative ? relative : "";
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool absolute = !text.empty() && (text[0] == '/' || (text.size() >= 3 && is_letter(text[0]) &&
                                                                  text[1] == ':' && text[2] == '/'));
    if (absolute) return text;
    std::string base;
    if (char* sdl_base = SDL_GetBasePath()) {
        base = sdl_base;
        SDL_free(sdl_base);
    }
    for (char& c : base) {
        if (c == '\\') c = '/';
    }
    if (!base.empty() && !text.empty() && base.back() != '/') base += '/';
    return base + text;
}

extern "C" int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    launcher_boot_timing_mark("rui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.IniFilename = nullptr;
    const LauncherLoopSwitches switches = launcher_loop_switches();
    g_th = theme;
    s_backend.mouse_swallowed = false;
    s_backend.pad_nav_held = false;
    s_backend.enter_as_space = false;

    ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    // Created now, so that the font rebuilds below replace the font texture instead of leaking one.
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    launcher_boot_timing_mark("rui:imgui_gl_ready");

    load_pictures(m);
    launcher_boot_timing_mark("rui:textures_loaded");

    FontFiles fonts = read_fonts();
    launcher_debug_init();
    launcher_debug_set_screen_commands(np_script_command);

    float built_scale = -1.0f;
    bool presented = false;
    int frames = 0;
    while (m->result == kLauncherRunning && !p->quit_requested) {
        if (switches.smoke_frames > 0 && ++frames > switches.smoke_frames) {
            m->result = kLauncherScriptEnd;
            break;
        }
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, kSdlEventWaitMs)) {
            handle_event(p, m, e);
            while (SDL_PollEvent(&e)) handle_event(p, m, e);
        }
        if (launcher_platform_take_outside_quit()) {
            p->quit_requested = 1;
            break;
        }
        launcher_platform_refresh_metrics(p);
        if (p->display_scale != built_scale) {
            apply_scale(*theme, fonts);
            built_scale = p->display_scale;
            if (!presented) launcher_boot_timing_mark("rui:fonts_built");
        }
        g_pad_count = launcher_input_poll(g_pads, kLauncherMaxGamepads, m->offers_gyro);
        launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
        launcher_capture_frame(m);

        ImGui_ImplOpenGL3_NewFrame();
        const bool capturing = m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
        if (capturing) {
            s_backend.pad_nav_held = true;
        } else if (s_backend.pad_nav_held && pads_at_rest()) {
            s_backend.pad_nav_held = false;
        }
        if (capturing || s_backend.pad_nav_held) {
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        } else {
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        }
        ImGui_ImplSDL2_NewFrame();
        if (s_backend.mouse_swallowed) {
            if (SDL_GetMouseState(nullptr, nullptr) == 0) {
                s_backend.mouse_swallowed = false;
            } else {
                for (bool& down : io.MouseDown) down = false;
            }
        }
        if (switches.force_scale) {
            io.DisplaySize = ImVec2(static_cast<float>(p->window_w), static_cast<float>(p->window_h));
            io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
        }
        ImGui::NewFrame();
        // This ImGui hides the navigation highlight after any mouse movement; LNG_NAV_ALWAYS keeps it.
        if (switches.nav_always) ImGui::GetCurrentContext()->NavDisableHighlight = false;

        draw_ui(m, *theme, p->window_w);
        if (s_backend.hook) s_backend.hook(p, m, s_backend.hook_user);

        ImGui::Render();
        glViewport(0, 0, p->drawable_w, p->drawable_h);
        glClearColor(theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        launcher_debug_step(p, m);
        launcher_platform_present(p);
        if (!presented) {
            presented = true;
            launcher_boot_timing_mark("rui:first_swap");
        }
    }

    launcher_input_shutdown();
    free_pictures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    g_th = nullptr;

    if (p->quit_requested && m->result == kLauncherRunning) {
        m->result = kLauncherScriptEnd;
    } else if (m->result == kLauncherPlay || m->result == kLauncherRelaunch) {
        launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    }
    return m->result;
}
