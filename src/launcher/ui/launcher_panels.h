// The panel registry: every panel the launcher pages are assembled from, with its page, its column and
// the test that says whether the game offers it. A console's profile lists the panel ids of each page;
// a panel is shown when it is listed, registered and available. Also the page layouts of the Dashboard
// and the Settings page, and the draw functions of every registered panel.
//
// To add a panel: write its draw function (LauncherModel*, const LauncherTheme*), add a row to
// kPanelRegistry in launcher_panels.cpp and list its id in the profiles that show it.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

#include <cstdint>

extern "C" {

struct LauncherPanel {
    const char* id;  // null in the terminating row
    int32_t page;    // 0 Dashboard, 1 Settings, 2 Controller page
    int32_t column;  // 0 left, 1 right, 2 below or full width (the Settings page reads 1)
    int (*available)(const LauncherModel* model);  // null: always
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

const char* launcher_backend_name(void);
// The first row of the registry (rows up to the one with a null id).
const LauncherPanel* launcher_panels_all(void);
// The row with that id (byte-wise), or null.
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
}

// The row to draw for an id of a page's list: null when the list is null, the id is not listed, not
// registered or not available.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model);

// The page layouts.
void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, int window_w);
void draw_settings(LauncherModel* model, const LauncherTheme& theme);

// Layout hints the Dashboard sets just before it draws the game and saves panels.
extern uint8_t g_game_fill_h;
extern uint8_t g_save_fill_h;
// The height the Dashboard page had when it started this frame: the game panel sizes its picture by it
// when it does not fill a column of fixed height.
extern float g_dashboard_avail_h;

// Registered panels.
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);

// Whether the game offers any optional row of the display panel, or of the audio panel: those panels
// then grow with their rows, otherwise they keep a fixed height.
bool launcher_offers_optional_video_row(const LauncherModel* model);
bool launcher_offers_optional_audio_row(const LauncherModel* model);

// Pieces of the game panel that the set-up wizard shows too.
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
