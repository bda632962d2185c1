// Colour themes by platform. The PS1 theme is the one this program shows; the others keep the
// launcher shared with hosts of other consoles and follow the same roles: dark backgrounds rising in
// lightness from bg to border, near-white text and a mid grey-blue for muted text.
#include "launcher/launcher_theme.h"

namespace {

constexpr LauncherColor kWhite{1, 1, 1, 1};

// The colours every theme shares, and the metrics.
LauncherTheme common_theme() {
    LauncherTheme t{};
    t.ok = {0.275f, 0.89f, 0.608f, 1};
    t.warn = {0.961f, 0.698f, 0.235f, 1};
    t.info = {0.22f, 0.882f, 0.902f, 1};
    t.shadow = {0, 0, 0, 0.18f};
    t.space_xs = 4;
    t.space_s = 8;
    t.space_m = 16;
    t.space_l = 24;
    t.radius_s = 6;
    t.radius_l = 14;
    t.row_height = 44;
    t.font_size = 18;
    t.font_size_large = 34;
    t.font_size_small = 13;
    t.stroke = 2.5f;
    return t;
}

LauncherColor lighten(LauncherColor c, float amount) {
    auto up = [amount](float v) { return v + (1.0f - v) * amount; };
    return {up(c.r), up(c.g), up(c.b), c.a};
}

LauncherColor darken(LauncherColor c, float amount) {
    return {c.r * (1.0f - amount), c.g * (1.0f - amount), c.b * (1.0f - amount), c.a};
}

// A theme from its character colours: backgrounds step up from bg, the strong accent darkens it.
LauncherTheme derived_theme(LauncherColor bg, LauncherColor accent, LauncherColor on_accent) {
    LauncherTheme t = common_theme();
    t.bg = bg;
    t.bg_alt = lighten(bg, 0.03f);
    t.surface = lighten(bg, 0.04f);
    t.surface_alt = lighten(bg, 0.09f);
    t.raised = lighten(bg, 0.06f);
    t.raised_hover = lighten(bg, 0.12f);
    t.border = lighten(bg, 0.16f);
    t.accent = accent;
    t.accent_strong = darken(accent, 0.25f);
    t.on_accent = on_accent;
    t.focus = accent;
    t.text = {0.91f, 0.925f, 0.961f, 1};
    t.text_muted = {0.494f, 0.541f, 0.639f, 1};
    return t;
}

LauncherTheme psx_theme() {
    LauncherTheme t = common_theme();
    t.bg = {0.039f, 0.047f, 0.078f, 1};
    t.bg_alt = {0.063f, 0.078f, 0.122f, 1};
    t.surface = {0.071f, 0.094f, 0.149f, 1};
    t.surface_alt = {0.11f, 0.153f, 0.251f, 1};
    t.raised = {0.086f, 0.114f, 0.18f, 1};
    t.raised_hover = {0.129f, 0.176f, 0.271f, 1};
    t.border = {0.157f, 0.196f, 0.282f, 1};
    t.accent = {0.18f, 0.49f, 1, 1};
    t.accent_strong = {0.102f, 0.353f, 0.839f, 1};
    t.on_accent = kWhite;
    t.focus = {0.18f, 0.49f, 1, 1};
    t.text = {0.91f, 0.925f, 0.961f, 1};
    t.text_muted = {0.494f, 0.541f, 0.639f, 1};
    return t;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

LauncherTheme launcher_theme_for_platform(const char* id) {
    // Only the leading letters count; a shorter id simply stops matching.
    const char c0 = id ? lower(id[0]) : '\0';
    const char c1 = c0 ? lower(id[1]) : '\0';
    const char c2 = c1 ? lower(id[2]) : '\0';
    if (c0 == 'p' && c1 == 's') return psx_theme();
    if (c0 == 'g' && c1 == 'b' && c2 == 'a')
        return derived_theme({0.047f, 0.043f, 0.09f, 1}, {0.463f, 0.427f, 0.945f, 1}, kWhite);
    if (c0 == 'g' && c1 == 'b' && c2 == 'c')
        return derived_theme({0.055f, 0.039f, 0.063f, 1}, {0.859f, 0.239f, 0.616f, 1}, kWhite);
    if (c0 == 'g' && c1 == 'b') {
        const LauncherColor bg{0.043f, 0.055f, 0.031f, 1};
        return derived_theme(bg, {0.545f, 0.675f, 0.059f, 1}, bg);
    }
    if (c0 == 'g' && c1 == 'e') {
        LauncherTheme t = derived_theme({0.035f, 0.047f, 0.075f, 1}, {0.09f, 0.635f, 0.902f, 1}, kWhite);
        t.scanlines = 1;
        return t;
    }
    if (c0 == 'n' && c1 == '6' && c2 == '4')
        return derived_theme({0.075f, 0.078f, 0.086f, 1}, {0.878f, 0.227f, 0.184f, 1}, kWhite);
    if (c0 == 'n' && c1 == 'e' && c2 == 's') {
        LauncherTheme t = derived_theme({0.051f, 0.055f, 0.063f, 1}, {0.898f, 0.196f, 0.153f, 1}, kWhite);
        t.scanlines = 1;
        return t;
    }
    if (c0 == 'n' && c1 == 'd' && c2 == 's')
        return derived_theme({0.035f, 0.043f, 0.055f, 1}, {0.078f, 0.788f, 0.886f, 1}, {0.02f, 0.043f, 0.055f, 1});
    LauncherTheme t = derived_theme({0.039f, 0.051f, 0.086f, 1}, {0.604f, 0.361f, 1, 1}, kWhite);
    t.scanlines = 1;
    return t;
}
