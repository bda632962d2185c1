// The small drawing pieces every launcher screen shares: theme colours as Dear ImGui colours, the state
// mark, the tracked section heading, row labels, the percentage stepper, left elision of long paths,
// fitted pictures, hover texts that also work on disabled items, and a text link.
#pragma once

#include "launcher/launcher_texture.h"
#include "launcher/launcher_theme.h"

#include <imgui.h>

#include <cstddef>

ImVec4 ui_color(const LauncherColor& c, float alpha_scale = 1.0f);
ImU32 ui_color_u32(const LauncherColor& c, float alpha_scale = 1.0f);
// A picture counts as present when it has a texture name and a positive size.
bool ui_texture_present(const LauncherTexture& texture);
ImTextureID ui_texture_id(const LauncherTexture& texture);

// An empty item of that height.
void ui_spacer(float height);
// The next item starts `gap` below the bottom of the last one (instead of the item spacing).
void ui_vgap(float gap);
// A child window whose height follows its contents (this ImGui sizes children only by hand): it takes
// the height its contents had in the previous frame. Width 0 or less is the available width plus it.
// No scroll bar; a transparent background unless it has a border.
void ui_begin_auto_child(const char* id, float width, bool border, ImGuiWindowFlags flags = 0);
void ui_end_auto_child();
// A child window with a transparent background (the page columns).
bool ui_begin_clear_child(const char* id, ImVec2 size, bool border = false, ImGuiWindowFlags flags = 0);
// Text in a colour, optionally wrapped to the available width.
void ui_text_colored(const LauncherColor& color, const char* text);
void ui_text_wrapped_colored(const LauncherColor& color, const char* text);
// The hover text of the last item, shown also while the item is disabled; wrapped at wrap_width when
// that is above 0.
void ui_hover_text(const char* text, bool delayed = false, float wrap_width = 0.0f);
// The same, wrapped at wrap_width points.
void ui_hover_text_wrapped(const char* text, float wrap_width, bool delayed = false);

// A check mark (ok colour) or a cross (warn colour) in a square of the text line height at the cursor;
// the square is reserved in both cases.
void state_mark(bool ok, const LauncherTheme& theme);
// A section heading in the running loop's theme: an accent bar and the label with letter tracking.
void eyebrow_tracked(const char* label);
// The muted label of a settings row. With x above 0 the controls of every row start at x from the row's
// left edge; otherwise they follow at the theme's medium spacing (also what row_label_gap does).
void row_label(const char* text, const LauncherTheme& theme, float x);
void row_label_gap(const char* text, const LauncherTheme& theme);
// A "-" value "+" control; a press sets *delta to -5 or +5 and leaves the value to the caller.
void stepper(const char* id, int value, const char* unit, int* delta);
// The text cut at the left, with "…" where it was cut, so that it fits max_width at the current font.
// Cuts fall on character boundaries.
void elide_left(const char* text, float max_width, char* out, size_t size);
// The picture scaled to fit the box and centred in the available width; an empty box without one.
void image_fit_centered(const LauncherTexture& texture, float box_w, float box_h, float avail_w);
// Underlined-on-hover text in the theme's focus colour; true when clicked. (This ImGui has no link widget.)
bool text_link(const char* label);
