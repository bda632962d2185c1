// Test hosts and probes for the launcher's screens: a disc file and a disc check answering a verdict the
// test chooses, memory cards read through the machine's own card reader, a host offering BIOS selection,
// ImGui's open dialogs and window rectangles of the running frame, and pixel reads of screenshots.
#pragma once

#include "launcher_fixture.h"

#include "devices/memcard.h"
#include "platform/dialog.h"

#include "common/png_picture.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

namespace screens_test {

// What the test disc check answers; set before the launcher opens or before a disc is chosen.
struct DiscAnswer {
    int verdict = 1;
    const char* serial = "SLUS-00001";
    const char* region = "NTSC-U";
    int boot_found = 1;
    int track_count = 2;
    int fingerprint_valid = 1;
    const char* note = "";
};
inline DiscAnswer& disc_answer() {
    static DiscAnswer a;
    return a;
}

inline int test_disc_verify(const char*, RirazaLauncherCDiscVerify* out) {
    const DiscAnswer& a = disc_answer();
    std::snprintf(out->serial, sizeof out->serial, "%s", a.serial);
    std::snprintf(out->region, sizeof out->region, "%s", a.region);
    out->boot_found = a.boot_found;
    out->verdict = a.verdict;
    out->track_count = a.track_count;
    out->fingerprint_valid = a.fingerprint_valid;
    std::snprintf(out->note, sizeof out->note, "%s", a.note);
    return 1;
}

// The machine's own card reader: a formatted card gives its used blocks, anything else no summary.
inline int test_memcard_inspect(const char* path, RirazaLauncherCMemcard* out) {
    MemcardSummary summary{};
    if (memcard_summary_path(path, &summary) != 0 || !summary.formatted) return 0;
    out->formatted = summary.formatted;
    out->used_blocks = 0;
    for (int b = 0; b < 15; ++b) {
        out->block_used[b] = summary.block_used[b];
        out->used_blocks += summary.block_used[b] ? 1 : 0;
    }
    return 1;
}

// What the test BIOS check answers.
struct BiosAnswer {
    int ok = 1;
    int needs_rebuild = 0;
    const char* message = "";
};
inline BiosAnswer& bios_answer() {
    static BiosAnswer a;
    return a;
}

inline int test_bios_verify(const char*, RirazaLauncherCBiosVerify* out) {
    out->ok = bios_answer().ok;
    out->needs_rebuild = bios_answer().needs_rebuild;
    std::snprintf(out->message, sizeof out->message, "%s", bios_answer().message);
    return 1;
}

// The PS1 test host with the disc check and the card reader.
inline RirazaLauncherCGameInfo screens_game() {
    RirazaLauncherCGameInfo g = launcher_test::psx_game();
    g.disc_verify = test_disc_verify;
    g.memcard_inspect = test_memcard_inspect;
    return g;
}

// A host that offers BIOS selection (this program's host has only the built-in BIOS).
inline RirazaLauncherCGameInfo bios_game() {
    RirazaLauncherCGameInfo g = screens_game();
    g.offers_bios_select = 1;
    g.bios_verify = test_bios_verify;
    return g;
}

// The names of the dialogs open in this frame, front last.
inline std::vector<std::string> open_dialogs() {
    std::vector<std::string> names;
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack) {
        if (p.Window) names.emplace_back(p.Window->Name);
    }
    return names;
}

inline bool dialog_open(const char* title) {
    for (const std::string& n : open_dialogs()) {
        if (n == title) return true;
    }
    return false;
}

// A window of this frame whose name ends with the suffix (child windows are named "parent/child_id").
inline ImGuiWindow* window_named(const std::string& suffix) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        const std::string name = w->Name;
        if (w->WasActive && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return w;
        }
    }
    return nullptr;
}

// A child window whose name holds "/<id>_": child names are "<parent>/<id>_<hash>".
inline ImGuiWindow* child_window(const char* id) {
    const std::string needle = std::string("/") + id + "_";
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        const std::string name = w->Name;
        const size_t at = name.rfind(needle);
        if (w->WasActive && at != std::string::npos && name.find('/', at + 1) == std::string::npos) return w;
    }
    return nullptr;
}

using tessaly_test::load_png;
using tessaly_test::Picture;

// One frame's view of a running launcher for a test step, with the inputs a step can give it.
struct Ctx {
    LauncherPlatform& platform;
    LauncherModel& model;
    int frame;

    // A left click at a point of the window (points), seen by the next frames.
    void click(float x, float y) const {
        SDL_RaiseWindow(platform.window);
        SDL_SetWindowInputFocus(platform.window);
        SDL_WarpMouseInWindow(platform.window, static_cast<int>(x), static_cast<int>(y));
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(platform.window);
        e.motion.x = static_cast<int>(x);
        e.motion.y = static_cast<int>(y);
        SDL_PushEvent(&e);
        e = SDL_Event{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = SDL_GetWindowID(platform.window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = SDL_PRESSED;
        e.button.clicks = 1;
        e.button.x = static_cast<int>(x);
        e.button.y = static_cast<int>(y);
        SDL_PushEvent(&e);
        e.type = SDL_MOUSEBUTTONUP;
        e.button.state = SDL_RELEASED;
        SDL_PushEvent(&e);
    }
    void click(ImVec2 p) const { click(p.x, p.y); }
    // Moves the pointer there without pressing.
    void hover(float x, float y) const {
        SDL_RaiseWindow(platform.window);
        SDL_SetWindowInputFocus(platform.window);
        SDL_WarpMouseInWindow(platform.window, static_cast<int>(x), static_cast<int>(y));
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(platform.window);
        e.motion.x = static_cast<int>(x);
        e.motion.y = static_cast<int>(y);
        SDL_PushEvent(&e);
    }
    // A key press or release with the modifier state.
    void key(SDL_Keycode key, bool down, uint16_t mod = 0) const {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(platform.window);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
    // Every text drawn in this frame so far (windows in their order, each window's draw order), read
    // back from the glyphs of the draw lists; whitespace is not drawn, so it is left out. With min_alpha,
    // only glyphs at least that opaque (a disabled item is drawn at ImGui's disabled alpha).
    std::string text(float min_alpha = 0.0f) const;
    // The texts of the windows whose names begin with the prefix (a window and its children).
    std::string text_in(const char* prefix) const;
    // Clicks the n-th drawn text of the phrase; false when it is not drawn.
    bool click_text(const std::string& phrase, int nth = 0) const;
};

// A step runs once per frame until it answers true; then the next step starts in the next frame. When
// the steps are done the launcher ends as closed.
using Step = std::function<bool(Ctx&)>;

inline Step wait_frames(int n) {
    auto left = std::make_shared<int>(n);
    return [left](Ctx&) { return --*left <= 0; };
}

// A step that acts once.
inline Step once(std::function<void(Ctx&)> fn) {
    return [fn](Ctx& c) {
        fn(c);
        return true;
    };
}

// A disc image file the model can size.
struct Disc {
    tessaly_test::TempDir dir;
    std::string path = (dir / "game.cue").string();
    Disc() { tessaly_test::write_text(path, "FILE \"game.bin\" BINARY\n"); }
};

// A step that looks at the texts of a frame (two frames on, so that the last change is drawn).
inline Step texts(std::function<void(const std::string&)> check) {
    auto frames = std::make_shared<int>(0);
    return [frames, check](Ctx& c) {
        if (++*frames < 3) return false;
        check(c.text());
        return true;
    };
}

struct StepsRun {
    int result = -1;
    bool finished = false;  // every step ran
};

inline StepsRun run_steps(std::vector<Step> steps, RirazaLauncherCSettings* settings,
                          const RirazaLauncherCGameInfo* game, const char* media = nullptr, char* out = nullptr,
                          size_t out_size = 0) {
    size_t at = 0;
    StepsRun r;
    const auto fn = [&](LauncherPlatform& p, LauncherModel& m, int frame) {
        if (at >= steps.size()) {
            r.finished = true;
            if (m.result == kLauncherRunning) m.result = kLauncherScriptEnd;
            return;
        }
        Ctx c{p, m, frame};
        if (steps[at](c)) ++at;
        // A failed expectation stops the run instead of driving a launcher in an unexpected state.
        if (::testing::Test::HasFatalFailure() && m.result == kLauncherRunning) m.result = kLauncherScriptEnd;
    };
    r.result = launcher_test::run_launcher(fn, settings, game, "Test", media, out, out_size).result;
    if (at >= steps.size()) r.finished = true;
    return r;
}

// One glyph drawn in this frame: its character, where it is, how opaque, and the window it is in.
struct DrawnGlyph {
    unsigned codepoint;
    ImVec2 min, max;
    float alpha;
    const ImGuiWindow* window;
    int vertex;  // the first vertex of its quad in the window's draw list
};

inline std::vector<DrawnGlyph> drawn_glyphs() {
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    struct Key {
        float u, v;
        bool operator==(const Key& o) const { return u == o.u && v == o.v; }
    };
    struct Hash {
        size_t operator()(const Key& k) const { return std::hash<float>()(k.u) * 31 + std::hash<float>()(k.v); }
    };
    std::unordered_map<Key, const ImFontGlyph*, Hash> glyphs;
    for (const ImFontGlyph& g : font->Glyphs) {
        if (g.Visible) glyphs.emplace(Key{g.U0, g.V0}, &g);
    }
    std::vector<DrawnGlyph> out;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!w->Active || w->Hidden) continue;
        const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto it = glyphs.find(Key{v[i].uv.x, v[i].uv.y});
            if (it == glyphs.end()) continue;
            const ImFontGlyph& g = *it->second;
            if (v[i + 1].uv.x != g.U1 || v[i + 2].uv.y != g.V1 || v[i + 3].uv.x != g.U0) continue;
            out.push_back({g.Codepoint, v[i].pos, v[i + 2].pos, static_cast<float>(v[i].col >> IM_COL32_A_SHIFT & 0xFF) / 255.0f, w, i});
            i += 3;
        }
    }
    return out;
}

inline void append_utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The texts drawn so far in this frame, one per window (in their order, each window's draw order), read
// back from the glyphs of the draw lists as UTF-8; for each byte, the first vertex of its glyph's quad.
// Whitespace is not drawn, so it is left out.
struct WindowText {
    const ImGuiWindow* window;
    std::string text;
    std::vector<int> vertex;
};
inline std::vector<WindowText> drawn_texts() {
    std::vector<WindowText> out;
    for (const DrawnGlyph& g : drawn_glyphs()) {
        if (out.empty() || out.back().window != g.window) out.push_back({g.window, {}, {}});
        WindowText& t = out.back();
        const size_t before = t.text.size();
        append_utf8(t.text, g.codepoint);
        t.vertex.insert(t.vertex.end(), t.text.size() - before, g.vertex);
    }
    return out;
}

inline std::string Ctx::text(float min_alpha) const {
    std::string out;
    const ImGuiWindow* last = nullptr;
    for (const DrawnGlyph& g : drawn_glyphs()) {
        if (g.window != last && last) out += '\n';
        last = g.window;
        if (g.alpha >= min_alpha) append_utf8(out, g.codepoint);
    }
    return out;
}

// The box of the n-th drawn run of the phrase's characters (whitespace left out), within one window.
inline bool find_drawn(const std::string& phrase, ImVec2* centre, int nth = 0) {
    std::vector<unsigned> want;
    for (size_t i = 0; i < phrase.size();) {
        const unsigned char c = static_cast<unsigned char>(phrase[i]);
        unsigned cp = c;
        size_t len = 1;
        if (c >= 0xE0) {
            cp = ((c & 0x0F) << 12) | ((phrase[i + 1] & 0x3F) << 6) | (phrase[i + 2] & 0x3F);
            len = 3;
        } else if (c >= 0xC0) {
            cp = ((c & 0x1F) << 6) | (phrase[i + 1] & 0x3F);
            len = 2;
        }
        if (cp != ' ') want.push_back(cp);
        i += len;
    }
    const std::vector<DrawnGlyph> g = drawn_glyphs();
    for (size_t i = 0; want.size() && i + want.size() <= g.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < want.size() && match; ++k) {
            match = g[i + k].codepoint == want[k] && g[i + k].window == g[i].window;
        }
        if (!match || nth-- > 0) continue;
        ImVec2 a = g[i].min, b = g[i].max;
        for (size_t k = 0; k < want.size(); ++k) {
            a = ImVec2(std::min(a.x, g[i + k].min.x), std::min(a.y, g[i + k].min.y));
            b = ImVec2(std::max(b.x, g[i + k].max.x), std::max(b.y, g[i + k].max.y));
        }
        *centre = ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
        return true;
    }
    return false;
}

// Whether a text drawn in the frame holds the phrase (whitespace is not compared: it is never drawn).
inline bool drawn(const std::string& text, const std::string& phrase) {
    std::string squeezed;
    for (char c : phrase) {
        if (c != ' ' && c != '\n') squeezed += c;
    }
    return text.find(squeezed) != std::string::npos;
}

inline std::string Ctx::text_in(const char* prefix) const {
    std::string out;
    for (const DrawnGlyph& g : drawn_glyphs()) {
        if (std::strncmp(g.window->Name, prefix, std::strlen(prefix)) == 0) append_utf8(out, g.codepoint);
    }
    return out;
}

inline bool Ctx::click_text(const std::string& phrase, int nth) const {
    ImVec2 at;
    if (!find_drawn(phrase, &at, nth)) return false;
    click(at);
    return true;
}

// The desktop's file dialog played by a script that records each call's arguments and answers the path
// given with answer() (nothing when none is given).
class FakeZenity {
public:
    FakeZenity() {
        std::filesystem::create_directories(calls_);
        setenv("FAKE_ZENITY_DIR", calls_.c_str(), 1);
        unsetenv("FAKE_ZENITY_OUTPUT");
        unsetenv("FAKE_ZENITY_STATUS");
        platform_dialog_set_program(LAUNCHER_TEST_FAKE_ZENITY);
    }
    void answer(const std::string& path) const { setenv("FAKE_ZENITY_OUTPUT", path.c_str(), 1); }
    std::vector<std::vector<std::string>> calls() const { return tessaly_test::recorded_calls(calls_); }

private:
    tessaly_test::TempDir dir_;
    std::filesystem::path calls_ = dir_ / "calls";
};

// A drawn text of this frame: where its first glyph is and its colour.
struct DrawnText {
    ImVec2 pos;
    ImU32 colour;
};

// Finds the phrase among the texts drawn so far in this frame (whitespace is not drawn and not compared):
// its first appearance, or with `last` its last.
inline std::optional<DrawnText> find_drawn(const std::string& phrase, bool last = false) {
    std::string want;
    for (char c : phrase) {
        if (c != ' ') want += c;
    }
    std::optional<DrawnText> result;
    for (const WindowText& t : drawn_texts()) {
        const size_t found = last ? t.text.rfind(want) : t.text.find(want);
        if (found == std::string::npos) continue;
        const ImDrawVert& first = t.window->DrawList->VtxBuffer[t.vertex[found]];
        result = DrawnText{first.pos, first.col};
        if (!last) break;
    }
    return result;
}

// Clicks the first glyph of the text's last appearance (a button's label, drawn after the texts that may
// hold the same word).
inline bool click_text(const Ctx& c, const std::string& phrase) {
    const auto t = find_drawn(phrase, true);
    if (!t) return false;
    c.click(t->pos.x + 4, t->pos.y + 6);
    return true;
}

// Centre of a window's rectangle, and points at its edges.
inline ImVec2 centre(const ImGuiWindow* w) { return ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2); }

}  // namespace screens_test
