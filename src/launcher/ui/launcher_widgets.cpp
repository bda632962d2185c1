// The launcher's shared widgets.
#include "launcher/ui/launcher_widgets.h"

#include "launcher/launcher_text.h"
#include "launcher/ui/launcher_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kEllipsis = "\u2026";
constexpr float kEyebrowTracking = 2.2f;
// The text starts 10 from the left edge and the accent bar is 3 wide, which leaves a gap of 7
// between them.
constexpr float kEyebrowTextX = 10.0f;
constexpr float kStepperButtonW = 32.0f;
constexpr float kStepperButtonH = 30.0f;
// The value is centred in this fixed width, so a stepper always takes 32 + 6 + 58 + 6 + 32 = 134
// and the "+" button doesn't move as the number gains digits.
constexpr float kStepperFieldW = 58.0f;
constexpr float kStepperGap = 6.0f;
constexpr int kStepperStep = 5;
constexpr size_t kElideWork = 320;
// Height of an auto-height child in the frame it first appears, before its contents were measured.
constexpr float kAutoChildFirstHeight = 1.0f;

// ImGui's normal hover delay.
constexpr double kHoverDelaySeconds = 0.4;

// State that outlives a frame, or spans a begin/end pair. It is one unguarded instance, so the
// widgets must be called from a single thread.
struct WidgetState {
    // Used as a stack: ui_begin_auto_child pushes and ui_end_auto_child pops, so nested children
    // each find their own key.
    std::vector<ImGuiID> auto_children;  // keys of the auto-height children being drawn
    ImGuiID hover_id = 0;                // the item a delayed hover text waits on
    // Starting at -2 makes even frame 0 look like a break (0 > -1), so the first hover begins a
    // new wait.
    int hover_frame = -2;
    double hover_since = 0.0;
};
WidgetState s_widgets;

// UTF-8 continuation bytes have the form 10xxxxxx. In E2 80 A6 the first byte starts the
// character, and the other two match here.
bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

ImVec4 ui_color(const LauncherColor& c, float alpha_scale) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

ImU32 ui_color_u32(const LauncherColor& c, float alpha_scale) {
    return ImGui::ColorConvertFloat4ToU32(ui_color(c, alpha_scale));
}

bool ui_texture_present(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

ImTextureID ui_texture_id(const LauncherTexture& t) {
    // The id is widened to pointer size first, because ImTextureID is treated as a pointer type.
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id));
}

void ui_spacer(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// ImGui has already moved the cursor down by the item spacing, so that is taken back before the
// gap is added. With a spacing of 8, a gap of 12 moves the cursor down 4 and a gap of 2 moves it
// up 6.
void ui_vgap(float gap) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + gap); }

void ui_begin_auto_child(const char* id, float width, bool border, ImGuiWindowFlags flags) {
    // The key is taken before BeginChild, so it belongs to the parent window, whose storage
    // ui_end_auto_child writes once the child is closed.
    const ImGuiID key = ImGui::GetID(id);
    s_widgets.auto_children.push_back(key);
    const float height = ImGui::GetStateStorage()->GetFloat(key, kAutoChildFirstHeight);
    if (!border) ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, ImVec2(width, height), border,
                      flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // The background is drawn when the child begins, so the colour can be popped here and children
    // nested inside don't inherit it.
    if (!border) ImGui::PopStyleColor();
}

void ui_end_auto_child() {
    // The child must be measured before EndChild, which makes the parent the current window again.
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    // The contents' extent this frame, with the padding a bordered child keeps above and below.
    const float height = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + 2.0f * w->WindowPadding.y;
    const bool measured = !w->SkipItems;  // a child scrolled out of view drew nothing to measure
    ImGui::EndChild();
    if (s_widgets.auto_children.empty()) return;
    // The height never goes below 1, because BeginChild takes a height of 0 as "fill the remaining
    // space". Contents 120 high with a padding of 8 store 136 for the next frame.
    if (measured) ImGui::GetStateStorage()->SetFloat(s_widgets.auto_children.back(), std::max(height, 1.0f));
    s_widgets.auto_children.pop_back();
}

bool ui_begin_clear_child(const char* id, ImVec2 size, bool border, ImGuiWindowFlags flags) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The caller must call EndChild whatever this returns; the result only tells whether drawing
    // the contents is worthwhile.
    const bool shown = ImGui::BeginChild(id, size, border, flags);
    ImGui::PopStyleColor();
    return shown;
}

void ui_text_colored(const LauncherColor& color, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui_color(color));
    // The text is not a format string, so a percent sign in it shows as it is. Null draws an empty
    // item.
    ImGui::TextUnformatted(text ? text : "");
    ImGui::PopStyleColor();
}

void ui_text_wrapped_colored(const LauncherColor& color, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui_color(color));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text ? text : "");
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

namespace {

// Whether the last item has been hovered long enough for a delayed hover text. This ImGui has no hover
// delay of its own: the item must have been hovered without a break.
bool hover_delay_passed() {
    const ImGuiID id = ImGui::GetItemID();
    const int frame = ImGui::GetFrameCount();
    // A wait goes on only if the same item asked in this frame or the one before. After frame 100,
    // a call in frame 101 keeps the start time, while one in frame 102 starts again.
    if (id != s_widgets.hover_id || frame > s_widgets.hover_frame + 1) {
        s_widgets.hover_id = id;
        s_widgets.hover_since = ImGui::GetTime();
    }
    s_widgets.hover_frame = frame;
    return ImGui::GetTime() - s_widgets.hover_since >= kHoverDelaySeconds;
}

}  // namespace

void ui_hover_text(const char* text, bool delayed, float wrap_width) {
    // The hover test comes before the delay test, so an item that isn't hovered never disturbs the
    // wait of the one that is. Call this directly after the item it describes.
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    if (delayed && !hover_delay_passed()) return;
    ImGui::BeginTooltip();
    if (wrap_width > 0.0f) ImGui::PushTextWrapPos(wrap_width);
    ImGui::TextUnformatted(text);
    if (wrap_width > 0.0f) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void ui_hover_text_wrapped(const char* text, float wrap_width, bool delayed) {
    ui_hover_text(text, delayed, wrap_width);
}

void state_mark(bool ok, const LauncherTheme& theme) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Maps fractions of the square to screen positions, so the mark grows with the font. At a line
    // height of 20, the point (0.40, 0.76) lies 8 right and 15.2 down.
    const auto at = [&](float fx, float fy) { return ImVec2(p.x + fx * h, p.y + fy * h); };
    if (ok) {
        const ImU32 c = ui_color_u32(theme.ok);
        dl->AddLine(at(0.16f, 0.5f), at(0.40f, 0.76f), c, 2.0f);
        dl->AddLine(at(0.40f, 0.76f), at(0.84f, 0.24f), c, 2.0f);
    } else {
        const ImU32 c = ui_color_u32(theme.warn);
        dl->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), c, 2.0f);
        dl->AddLine(at(0.78f, 0.26f), at(0.22f, 0.74f), c, 2.0f);
    }
    // Draw list lines don't move the cursor, so this item is what takes up the space in the
    // layout.
    ImGui::Dummy(ImVec2(h, h));
}

void eyebrow_tracked(const char* label) {
    const LauncherTheme theme = g_th ? *g_th : launcher_theme_for_platform(nullptr);
    const char* text = label ? label : "";
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = ui_color_u32(theme.focus);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), c, 1.5f);
    float x = p.x + kEyebrowTextX;
    for (const char* ch = text; *ch;) {
        // One character (all of its UTF-8 bytes) at a time.
        const char* next = ch + 1;
        while (*next && utf8_continuation(*next)) ++next;
        dl->AddText(ImVec2(x, p.y), c, ch, next);
        // The characters are placed one by one because the extra tracking has to be added after
        // each.
        x += ImGui::CalcTextSize(ch, next).x + kEyebrowTracking;
        ch = next;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

void row_label(const char* text, const LauncherTheme& theme, float x) {
    // Taken before the label is drawn, so the control's column depends on the row's left edge and
    // not on the label's width.
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ui_text_colored(theme.text_muted, text);
    if (x > 0.0f) {
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::SetCursorPosX(start + x);
    } else {
        ImGui::SameLine(0.0f, theme.space_m);
    }
}

void row_label_gap(const char* text, const LauncherTheme& theme) { row_label(text, theme, 0.0f); }

void stepper(const char* id, int value, const char* unit, int* delta) {
    // The id scope keeps the "-" and "+" buttons of several steppers in one window apart.
    ImGui::PushID(id);
    // *delta is written only on a press, so the caller must set it to 0 beforehand to detect one.
    if (ImGui::Button("-", ImVec2(kStepperButtonW, kStepperButtonH)) && delta) *delta = -kStepperStep;
    ImGui::SameLine(0.0f, kStepperGap);
    const float field = ImGui::GetCursorPosX();
    char text[32];
    std::snprintf(text, sizeof text, "%d%s", value, unit ? unit : "");
    // With the stepper at 0 the field starts at 38, so a text 30 wide starts at 38 + 14 = 52 and
    // the "+" button at 102.
    ImGui::SetCursorPosX(field + (kStepperFieldW - ImGui::CalcTextSize(text).x) / 2.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(field + kStepperFieldW + kStepperGap);
    if (ImGui::Button("+", ImVec2(kStepperButtonW, kStepperButtonH)) && delta) *delta = kStepperStep;
    ImGui::PopID();
}

void elide_left(const char* text, float max_width, char* out, size_t size) {
    if (!out || size == 0) return;
    const char* t = text ? text : "";
    if (ImGui::CalcTextSize(t).x <= max_width) {
        safe_copy(out, size, t);
        return;
    }
    const size_t n = std::strlen(t);
    char work[kElideWork];
    // Cuts are tried from the left, so the first that fits keeps the longest tail: "abcdef" is
    // tried as "…bcdef", then "…cdef". The search starts at 1 because the whole text was already
    // too wide.
    for (size_t k = 1; k < n; ++k) {
        // Paths and names may hold multi-byte characters: a cut inside one would show a broken glyph.
        if (utf8_continuation(t[k])) continue;
        std::snprintf(work, sizeof work, "%s%s", kEllipsis, t + k);
        if (ImGui::CalcTextSize(work).x <= max_width) {
            safe_copy(out, size, work);
            return;
        }
    }
    // Not even the last character fits beside the ellipsis, so the ellipsis stands alone, whatever
    // its own width.
    safe_copy(out, size, kEllipsis);
}

void image_fit_centered(const LauncherTexture& t, float box_w, float box_h, float avail_w) {
    const bool has = t.id != 0 && t.width > 0;
    float scale = 0.0f;
    float drawn_w = box_w;
    if (has) {
        // The smaller ratio keeps the whole picture inside the box: 400x200 in a 100x100 box gives
        // min(0.25, 0.5) = 0.25, drawn as 100x50.
        scale = t.height > 0 ? std::min(box_w / static_cast<float>(t.width), box_h / static_cast<float>(t.height))
                             : box_w / static_cast<float>(t.width);
        drawn_w = scale * static_cast<float>(t.width);
    }
    const float shift = (avail_w - drawn_w) / 2.0f;
    // A picture wider than the available width stays at the cursor instead of moving left of it.
    if (shift > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    if (has && t.height > 0) {
        ImGui::Image(ui_texture_id(t), ImVec2(scale * static_cast<float>(t.width), scale * static_cast<float>(t.height)),
                     ImVec2(0, 0), ImVec2(1, 1));
    } else {
        ImGui::Dummy(ImVec2(box_w, box_h));
    }
}

bool text_link(const char* label) {
    const LauncherTheme theme = g_th ? *g_th : launcher_theme_for_platform(nullptr);
    const char* text = label ? label : "";
    ui_text_colored(theme.focus, text);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ui_color_u32(theme.focus), 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // Plain text has no pressed state as a button has, so the link fires when the mouse goes down,
    // not on release.
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}
