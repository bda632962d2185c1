// The other consoles' screens under test: where a text was drawn in the frame (to click the control that
// shows it, or to see whether it is drawn disabled), typed text for a running launcher, and a
// window-free Dear ImGui frame for the pieces no page of this build draws yet.
#pragma once

#include "launcher_ui/screens_fixture.h"

#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace othersys_ui_test {

// Where a drawn text lies (screen points) and the opacity of its first glyph.
struct DrawnText {
    bool found = false;
    ImVec2 min, max;
    float alpha = 0.0f;
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

// The nth run (0 first) of the phrase among the glyphs drawn in this frame, window by window; blanks of
// the phrase are not compared (they are never drawn).
inline DrawnText find_drawn(const std::string& phrase, int nth = 0) {
    std::string squeezed;
    for (char c : phrase) {
        if (c != ' ' && c != '\n') squeezed += c;
    }
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    std::unordered_map<uint64_t, const ImFontGlyph*> glyphs;
    auto key = [](float u, float v) {
        uint32_t a, b;
        std::memcpy(&a, &u, 4);
        std::memcpy(&b, &v, 4);
        return (uint64_t{a} << 32) | b;
    };
    for (const ImFontGlyph& g : font->Glyphs) {
        if (g.Visible) glyphs.emplace(key(g.U0, g.V0), &g);
    }
    DrawnText found;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!w->Active || w->Hidden) continue;
        const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
        std::string text;
        std::vector<int> first_vertex;  // per byte of text: the glyph's first vertex
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto it = glyphs.find(key(v[i].uv.x, v[i].uv.y));
            if (it == glyphs.end()) continue;
            const ImFontGlyph& g = *it->second;
            if (v[i + 1].uv.x != g.U1 || v[i + 2].uv.y != g.V1 || v[i + 3].uv.x != g.U0) continue;
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, g.Codepoint);
            for (const char* c = utf8; *c; ++c) {
                text += *c;
                first_vertex.push_back(i);
            }
            i += 3;
        }
        size_t at = 0;
        while ((at = text.find(squeezed, at)) != std::string::npos) {
            if (nth-- == 0) {
                const int a = first_vertex[at];
                const int b = first_vertex[at + squeezed.size() - 1];
                found.found = true;
                found.min = v[a].pos;
                found.max = v[b + 2].pos;
                found.alpha = static_cast<float>((v[a].col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
                return found;
            }
            at += squeezed.size();
        }
    }
    return found;
}

// Scrolls a child window of the running frame to its end (seen from the next frame on).
inline void scroll_to_end(const char* child) {
    if (ImGuiWindow* w = screens_test::child_window(child)) ImGui::SetScrollY(w, w->ScrollMax.y);
}

// Text typed into the focused field of a running launcher.
inline void type_text(const screens_test::Ctx& c, const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(c.platform.window);
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
}

// A Dear ImGui frame without a window: the launcher's theme and default font, one full-size window, and
// the mouse the test moves. What a body draws can be read with find_drawn after the frame.
class HeadlessUi {
public:
    explicit HeadlessUi(const char* platform_id) {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1100, 880);
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
        theme_ = launcher_theme_for_platform(platform_id);
        g_th = &theme_;
    }
    ~HeadlessUi() {
        g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    const LauncherTheme& theme() const { return theme_; }

    // Frames of body in the test window until its auto-height children have measured themselves (they
    // take the height of their previous frame); the draw lists stay readable until the next frame.
    void frame(const std::function<void()>& body) {
        for (int i = 0; i < kSettleFrames; ++i) one_frame(body);
    }
    // A left click at the point: hover, press and release over frames of the same body.
    void click(ImVec2 at, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(body);
        io.MouseDown[0] = true;
        frame(body);
        io.MouseDown[0] = false;
        frame(body);
    }

private:
    static constexpr int kSettleFrames = 2;

    void one_frame(const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##othersys_test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        body();
        ImGui::End();
        ImGui::Render();
    }

    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

}  // namespace othersys_ui_test
