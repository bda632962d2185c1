// A small settings menu meant to be opened over the running game: sections of settings that the player
// steps through with a pad or the keyboard, changes with left and right, or triggers with accept. The
// menu knows nothing of what a setting means: the host hands in a table of items and callbacks that read
// and write their values; the menu keeps only its navigation state, a text-entry buffer and a short
// status text. Two renderers draw it: into a 32-bit ARGB pixel buffer with a built-in 5x7 font, and with
// Dear ImGui in the launcher's colours for the platform.
//
// Items whose section is null or empty are listed, and found, under a section named "Settings".
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of item.
enum {
    RIRAZA_RUNTIME_UI_TOGGLE = 0,
    RIRAZA_RUNTIME_UI_RANGE = 1,
    RIRAZA_RUNTIME_UI_CHOICE = 2,
    RIRAZA_RUNTIME_UI_ACTION = 3,
    RIRAZA_RUNTIME_UI_TEXT = 4,
};

// Navigation events of riraza_runtime_ui_handle_input.
enum {
    RIRAZA_RUNTIME_UI_EVENT_MENU = 0,
    RIRAZA_RUNTIME_UI_EVENT_BACK = 1,
    RIRAZA_RUNTIME_UI_EVENT_UP = 2,
    RIRAZA_RUNTIME_UI_EVENT_DOWN = 3,
    RIRAZA_RUNTIME_UI_EVENT_LEFT = 4,
    RIRAZA_RUNTIME_UI_EVENT_RIGHT = 5,
    RIRAZA_RUNTIME_UI_EVENT_ACCEPT = 6,
};

// flags: the ImGui renderer's touch layout.
enum { RIRAZA_RUNTIME_UI_FLAG_TOUCH = 1u << 0 };

// item_mask bits of the standard items.
enum {
    RIRAZA_RUNTIME_UI_STD_FULLSCREEN = 0,
    RIRAZA_RUNTIME_UI_STD_WINDOW_SCALE = 1,
    RIRAZA_RUNTIME_UI_STD_VIEW_MODE = 2,
    RIRAZA_RUNTIME_UI_STD_WIDESCREEN_HUD = 3,
    RIRAZA_RUNTIME_UI_STD_INTEGER_SCALE = 4,
    RIRAZA_RUNTIME_UI_STD_LINEAR_FILTER = 5,
    RIRAZA_RUNTIME_UI_STD_TEXTURE_FILTER = 6,
    RIRAZA_RUNTIME_UI_STD_RESOLUTION_SCALE = 7,
    RIRAZA_RUNTIME_UI_STD_COLOR_CORRECTION = 8,
    RIRAZA_RUNTIME_UI_STD_LCD_GHOSTING = 9,
    RIRAZA_RUNTIME_UI_STD_AUDIO_ENABLED = 10,
    RIRAZA_RUNTIME_UI_STD_VOLUME = 11,
    RIRAZA_RUNTIME_UI_STD_RESUME = 12,
    RIRAZA_RUNTIME_UI_STD_SAVE_STATE = 13,
    RIRAZA_RUNTIME_UI_STD_LOAD_STATE = 14,
    RIRAZA_RUNTIME_UI_STD_RESET = 15,
    RIRAZA_RUNTIME_UI_STD_FMV_FILTER = 16,
};

// One setting. The host owns the array and its texts for the menu's lifetime.
typedef struct RirazaRuntimeUiItem {
    const char* key;                   // stable name, e.g. "display.fullscreen"
    const char* section;               // null or empty: the "Settings" section
    const char* label;                 // null: nothing drawn
    const char* help;                  // null or empty: none
    int32_t kind;                      // RIRAZA_RUNTIME_UI_TOGGLE ..
    int32_t min;
    int32_t max;
    int32_t step;                      // ranges; 0 or less counts as 1
    const char* const* choice_labels;  // null: show numbers
    size_t choice_count;               // 0: max - min + 1
    const int32_t* choice_values;      // null: min + position
} RirazaRuntimeUiItem;

typedef struct RirazaRuntimeUiConfig {
    const char* title;                 // null: "Settings"
    const char* subtitle;
    const RirazaRuntimeUiItem* items;
    size_t item_count;
    void* user;                        // first argument of every callback
    int (*get_value)(void* user, const RirazaRuntimeUiItem* item, int32_t* out);
    int (*set_value)(void* user, const RirazaRuntimeUiItem* item, int32_t value);
    int (*activate)(void* user, const RirazaRuntimeUiItem* item);
    int (*is_enabled)(void* user, const RirazaRuntimeUiItem* item);  // null: always enabled
    void (*on_saved)(void* user);
    void (*on_open_changed)(void* user, int open);
    int (*get_text)(void* user, const RirazaRuntimeUiItem* item, char* buffer, size_t capacity);
    int (*set_text)(void* user, const RirazaRuntimeUiItem* item, const char* text);
    const char* platform_id;           // selects the colours ("psx")
    const char* select_label;          // ImGui footer; null: "Select"
    const char* back_label;            // ImGui footer; null: "Back"
    uint32_t flags;                    // RIRAZA_RUNTIME_UI_FLAG_
} RirazaRuntimeUiConfig;

// The standard definition: `base` without its items, the standard items the mask asks for, then the
// host's own items.
typedef struct RirazaRuntimeUiStandardConfig {
    RirazaRuntimeUiConfig base;        // items and item_count are ignored
    uint64_t item_mask;                // bit n: standard item RIRAZA_RUNTIME_UI_STD_ n
    uint32_t view_mode_mask;           // bit 1 "16:9 fixed", bit 2 "Adaptive"; "Native" always
    const char* native_label;          // null: "Native"
    const char* fixed_label;           // null: "16:9 fixed"
    const char* adaptive_label;        // null: "Adaptive"
    int32_t window_scale_max;          // 0 or less: 8
    int32_t resolution_scale_max;      // 0 or less: 8
    const RirazaRuntimeUiItem* extra_items;
    size_t extra_item_count;
} RirazaRuntimeUiStandardConfig;

typedef struct RirazaRuntimeUi {
    RirazaRuntimeUiConfig config;      // copy of the host's configuration
    const char** sections;             // section names in order of first appearance
    size_t section_count;
    size_t current_section;
    size_t current_item;               // within the current section
    int32_t open;
    int32_t in_section;
    int32_t status_frames;             // renderer calls left to show the status
    char status[48];                   // "Saved" or "Done"
    RirazaRuntimeUiItem* owned_items;  // built by riraza_runtime_ui_create_standard
    const char** owned_view_labels;
    int32_t* owned_view_values;
    int32_t text_active;               // a text item is being edited
    char text[128];
} RirazaRuntimeUi;

// Null for a null config, no items, or no memory.
RirazaRuntimeUi* riraza_runtime_ui_create(const RirazaRuntimeUiConfig* config);
// Null when no item is requested or memory runs out.
RirazaRuntimeUi* riraza_runtime_ui_create_standard(const RirazaRuntimeUiStandardConfig* config);
void riraza_runtime_ui_destroy(RirazaRuntimeUi* ui);

int riraza_runtime_ui_is_open(const RirazaRuntimeUi* ui);
void riraza_runtime_ui_open(RirazaRuntimeUi* ui);
void riraza_runtime_ui_close(RirazaRuntimeUi* ui);
void riraza_runtime_ui_enter_section(RirazaRuntimeUi* ui, size_t index);
void riraza_runtime_ui_leave_section(RirazaRuntimeUi* ui);
size_t riraza_runtime_ui_section_item_count(const RirazaRuntimeUi* ui, size_t section);
const RirazaRuntimeUiItem* riraza_runtime_ui_section_item(const RirazaRuntimeUi* ui, size_t section, size_t n);
int riraza_runtime_ui_item_enabled(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item);
int riraza_runtime_ui_current_value(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item, int32_t* out);
void riraza_runtime_ui_current_text(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item, char* buffer,
                                    size_t capacity);
int riraza_runtime_ui_commit_text(RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item, const char* text);
int riraza_runtime_ui_wants_text_input(const RirazaRuntimeUi* ui);
// Changes the current item: direction -1 or +1; activate runs actions and starts text entry; repeat is a
// held key's repetition.
void riraza_runtime_ui_adjust_current(RirazaRuntimeUi* ui, int direction, int activate, int repeat);
// One navigation event (RIRAZA_RUNTIME_UI_EVENT_); 1 when the menu consumed it.
int riraza_runtime_ui_handle_input(RirazaRuntimeUi* ui, int event, int pressed, int repeat);

// Draws the open menu over a 0xAARRGGBB picture; stride in bytes, at least 4 x width.
void riraza_runtime_ui_render_argb8888(RirazaRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);
// Draws the open menu in the current Dear ImGui frame.
void riraza_runtime_ui_render_imgui(RirazaRuntimeUi* ui);

#ifdef __cplusplus
}
#endif
