// The launcher's colour theme: colours, spacings, radii and font sizes, chosen by platform id and
// passed read-only to every drawing function.
#pragma once

#include <cstdint>

// Red, green, blue and alpha in 0..1.
struct LauncherColor {
    float r, g, b, a;
};

struct LauncherTheme {
    LauncherColor bg;            // window background; the frame is cleared with it
    LauncherColor bg_alt;
    LauncherColor surface;       // panel surface
    LauncherColor surface_alt;
    LauncherColor raised;        // raised controls and cards, empty memory-card blocks
    LauncherColor raised_hover;
    LauncherColor border;        // borders and separators
    LauncherColor accent;        // headings, titles, used memory-card blocks, an inserted card's name
    LauncherColor accent_strong;
    LauncherColor on_accent;     // text on the accent
    LauncherColor focus;         // link text
    LauncherColor text;
    LauncherColor text_muted;    // secondary text and row labels
    LauncherColor ok;
    LauncherColor warn;          // warnings and errors
    LauncherColor info;          // navigation cursor
    LauncherColor shadow;
    float space_xs, space_s, space_m, space_l;  // 4, 8, 16, 24
    float radius_s, radius_l;                   // 6, 14
    float row_height;                           // 44, rows of the in-game menu
    float font_size;                            // 18 pixels
    float font_size_large, font_size_small;     // 34, 13
    float stroke;                               // 2.5, the footer's outlines
    uint8_t scanlines;  // 1-pixel lines every 3 pixels over the window in the shadow colour
};

// The theme a platform id selects by its leading letters ("ps" is the PS1 theme; null or unknown ids
// the default theme).
LauncherTheme launcher_theme_for_platform(const char* platform_id);
