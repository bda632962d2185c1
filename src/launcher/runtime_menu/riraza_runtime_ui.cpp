// The in-game settings menu: creation from the host's items or from the standard definition, the section
// list, navigation and changing values. The renderers live beside it.
#include "launcher/runtime_menu/riraza_runtime_ui.h"

#include "launcher/runtime_menu/runtime_ui_items.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Drives the settings menu as a small state machine kept in RirazaRuntimeUi: open or closed,
// section list or inside a section, and the current position in each. Setting values are not
// stored here; they are read and written through the host's callbacks in config. Input enters at
// riraza_runtime_ui_handle_input, which moves the position or passes the current item to
// riraza_runtime_ui_adjust_current, and an accepted change ends in saved. Sections are worked out
// once at creation by grouping the items by section name. The standard constructor builds an item
// array from a table and then goes through the same plain constructor.
constexpr const char* kUnsectionedName = "Settings";
constexpr const char* kStatusSaved = "Saved";
constexpr const char* kStatusDone = "Done";
constexpr int32_t kStatusFrames = 90;
// Taken from the field itself, so the bounds used when editing starts follow its size.
constexpr size_t kTextCapacity = sizeof(RirazaRuntimeUi::text);
// Upper end of the two scale ranges when the host gives no positive maximum.
constexpr int32_t kDefaultScaleMax = 8;

// Compares text, not pointers, so equal section names from different strings fall together.
// Neither argument may be null; runtime_ui_item_section guarantees that for section names.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// A new message replaces the current one and restarts its frame count.
void show_status(RirazaRuntimeUi* ui, const char* text) {
    std::snprintf(ui->status, sizeof ui->status, "%s", text);
    ui->status_frames = kStatusFrames;
}

// Called only after a host setter has reported success, so neither the message nor on_saved
// follows a refused change.
void saved(RirazaRuntimeUi* ui) {
    show_status(ui, kStatusSaved);
    if (ui->config.on_saved) ui->config.on_saved(ui->config.user);
}

// The flag changes before the callback, so a host that queries the menu from on_open_changed sees
// the new state. Callers check the old state first, which keeps the callback to real transitions.
void set_open(RirazaRuntimeUi* ui, bool open) {
    ui->open = open ? 1 : 0;
    if (ui->config.on_open_changed) ui->config.on_open_changed(ui->config.user, ui->open);
}

// Wraps position + delta into 0..count-1 (count > 0).
size_t wrap(size_t position, size_t count, int delta) {
    // Only the sign of delta matters. Going back adds count - 1 because size_t cannot go below
    // zero: from 0 of 4, (0 + 3) % 4 = 3.
    return delta < 0 ? (position + count - 1) % count : (position + 1) % count;
}

// --- The standard definition --------------------------------------------------------------------

constexpr const char* kFullscreenLabels[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char* kTextureFilterLabels[] = {"Nearest", "Linear"};
constexpr const char* kFmvFilterLabels[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Tells which rows of the standard table are completed from the host's configuration; Fixed rows
// are used as they stand.
enum class StdRange { Fixed, WindowScale, ResolutionScale, ViewMode };

// One row of the standard menu. The row is included when the bit at position "bit" of the host's
// item_mask is set; a max of 0 on a range or choice row is a placeholder that creation fills in
// according to "range".
struct StandardItem {
    int bit;
    const char* key;
    const char* section;
    const char* label;
    int32_t kind;
    int32_t min, max, step;
    const char* const* labels;
    size_t label_count;
    StdRange range;
    const char* help;
};

// Binds only to real arrays, so a label count always matches its array and passing a bare pointer
// fails to compile.
template <size_t N>
constexpr size_t count_of(const char* const (&)[N]) {
    return N;
}

constexpr int32_t kToggle = RIRAZA_RUNTIME_UI_TOGGLE;
constexpr int32_t kRange = RIRAZA_RUNTIME_UI_RANGE;
constexpr int32_t kChoice = RIRAZA_RUNTIME_UI_CHOICE;
constexpr int32_t kAction = RIRAZA_RUNTIME_UI_ACTION;

// In the order the menu lists them (the FMV filter joined later and sits among the graphics items).
constexpr StandardItem kStandardItems[] = {
    {RIRAZA_RUNTIME_UI_STD_FULLSCREEN, "display.fullscreen", "Display", "Fullscreen", kChoice, 0, 2, 1,
     kFullscreenLabels, count_of(kFullscreenLabels), StdRange::Fixed, "Choose windowed or fullscreen output."},
    {RIRAZA_RUNTIME_UI_STD_WINDOW_SCALE, "display.window_scale", "Display", "Window scale", kRange, 1, 0, 1, nullptr,
     0, StdRange::WindowScale, "Resize the window in native-size steps."},
    {RIRAZA_RUNTIME_UI_STD_VIEW_MODE, "display.view_mode", "Display", "View mode", kChoice, 0, 0, 1, nullptr, 0,
     StdRange::ViewMode, "Native, fixed widescreen, or live window aspect."},
    {RIRAZA_RUNTIME_UI_STD_WIDESCREEN_HUD, "display.widescreen_hud", "Display", "Edge HUD", kToggle, 0, 1, 1,
     nullptr, 0, StdRange::Fixed, "Anchor status groups to widescreen edges."},
    {RIRAZA_RUNTIME_UI_STD_INTEGER_SCALE, "graphics.integer_scale", "Graphics", "Integer scaling", kToggle, 0, 1, 1,
     nullptr, 0, StdRange::Fixed, "Snap output to whole native-pixel multiples."},
    {RIRAZA_RUNTIME_UI_STD_LINEAR_FILTER, "graphics.linear_filter", "Graphics", "Linear filter", kToggle, 0, 1, 1,
     nullptr, 0, StdRange::Fixed, "Smooth the final game image."},
    {RIRAZA_RUNTIME_UI_STD_TEXTURE_FILTER, "graphics.texture_filter", "Graphics", "Texture filtering", kChoice, 0, 1,
     1, kTextureFilterLabels, count_of(kTextureFilterLabels), StdRange::Fixed, "Choose nearest or linear sampling."},
    {RIRAZA_RUNTIME_UI_STD_FMV_FILTER, "graphics.fmv_filter", "Graphics", "FMV filtering", kChoice, 0, 3, 1,
     kFmvFilterLabels, count_of(kFmvFilterLabels), StdRange::Fixed, "Choose how full-motion video is scaled up."},
    {RIRAZA_RUNTIME_UI_STD_RESOLUTION_SCALE, "graphics.resolution_scale", "Graphics", "Resolution scale", kRange, 1,
     0, 1, nullptr, 0, StdRange::ResolutionScale, "Set the internal rendering resolution."},
    {RIRAZA_RUNTIME_UI_STD_COLOR_CORRECTION, "graphics.color_correction", "Graphics", "Color correction", kToggle, 0,
     1, 1, nullptr, 0, StdRange::Fixed, "Use display-aware handheld color correction."},
    {RIRAZA_RUNTIME_UI_STD_LCD_GHOSTING, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", kToggle, 0, 1, 1,
     nullptr, 0, StdRange::Fixed, "Simulate the original LCD response."},
    {RIRAZA_RUNTIME_UI_STD_AUDIO_ENABLED, "audio.enabled", "Audio", "Audio", kToggle, 0, 1, 1, nullptr, 0,
     StdRange::Fixed, "Enable or mute game audio output."},
    {RIRAZA_RUNTIME_UI_STD_VOLUME, "audio.volume", "Audio", "Volume", kRange, 0, 100, 5, nullptr, 0, StdRange::Fixed,
     "Set the in-game mixer volume."},
    {RIRAZA_RUNTIME_UI_STD_RESUME, "system.resume", "System", "Resume game", kAction, 0, 0, 1, nullptr, 0,
     StdRange::Fixed, "Close settings and return to the game."},
    {RIRAZA_RUNTIME_UI_STD_SAVE_STATE, "system.save_state", "System", "Save state", kAction, 0, 0, 1, nullptr, 0,
     StdRange::Fixed, "Save the current state."},
    {RIRAZA_RUNTIME_UI_STD_LOAD_STATE, "system.load_state", "System", "Load state", kAction, 0, 0, 1, nullptr, 0,
     StdRange::Fixed, "Load the current state slot."},
    {RIRAZA_RUNTIME_UI_STD_RESET, "system.reset", "System", "Reset game", kAction, 0, 0, 1, nullptr, 0,
     StdRange::Fixed, "Reset the emulated machine."},
};

// Serves both constructors: a menu made from the host's items has null owned_ pointers, and
// delete[] on null does nothing. The host's own item array is not touched.
void free_owned(RirazaRuntimeUi* ui) {
    delete[] ui->sections;
    delete[] ui->owned_items;
    delete[] ui->owned_view_labels;
    delete[] ui->owned_view_values;
    ui->sections = nullptr;
    ui->owned_items = nullptr;
    ui->owned_view_labels = nullptr;
    ui->owned_view_values = nullptr;
}

}  // namespace

// Never returns null. Null and empty sections share the fallback name, and so join items whose
// section is literally "Settings".
const char* runtime_ui_item_section(const RirazaRuntimeUiItem& item) {
    return (item.section && *item.section) ? item.section : kUnsectionedName;
}

// An explicit count wins; otherwise the inclusive range counts, so min 0 and max 3 give 4. The
// 64-bit sum cannot overflow for extreme limits, and the result is 0 or negative when max lies
// below min, which callers have to check.
int64_t runtime_ui_choice_count(const RirazaRuntimeUiItem& item) {
    if (item.choice_count) return static_cast<int64_t>(item.choice_count);
    return static_cast<int64_t>(item.max) - item.min + 1;
}

// Turns a value into an index for the label and value arrays, or -1 when it is not a choice. With
// listed values the first match counts; otherwise it is the distance from min: for min 2 and max
// 5, value 4 gives 2 and value 6 gives -1.
int64_t runtime_ui_choice_position(const RirazaRuntimeUiItem& item, int32_t value) {
    const int64_t n = runtime_ui_choice_count(item);
    if (n <= 0) return -1;
    if (item.choice_values) {
        for (int64_t i = 0; i < n; ++i) {
            if (item.choice_values[i] == value) return i;
        }
        return -1;
    }
    const int64_t position = static_cast<int64_t>(value) - item.min;
    return (position >= 0 && position < n) ? position : -1;
}

// Null means there is no label to show, either because the item has none or because the value is
// not a choice. The label array needs one entry per choice.
const char* runtime_ui_choice_label(const RirazaRuntimeUiItem& item, int32_t value) {
    if (!item.choice_labels) return nullptr;
    const int64_t position = runtime_ui_choice_position(item, value);
    return position < 0 ? nullptr : item.choice_labels[position];
}

// Does not look at in_section, so it also yields an item while the section list is showing.
const RirazaRuntimeUiItem* runtime_ui_current_item(const RirazaRuntimeUi* ui) {
    if (!ui || ui->current_section >= ui->section_count) return nullptr;
    return riraza_runtime_ui_section_item(ui, ui->current_section, ui->current_item);
}

extern "C" {

RirazaRuntimeUi* riraza_runtime_ui_create(const RirazaRuntimeUiConfig* config) {
    if (!config || !config->items || config->item_count == 0) return nullptr;
    auto* ui = new (std::nothrow) RirazaRuntimeUi{};
    if (!ui) return nullptr;
    // Copies the structure but not what it points to: the item array and its strings must outlive
    // the menu.
    ui->config = *config;
    // At worst each item has a section of its own, so item_count entries are enough for the loop
    // below.
    ui->sections = new (std::nothrow) const char*[config->item_count];
    if (!ui->sections) {
        delete ui;
        return nullptr;
    }
    for (size_t i = 0; i < config->item_count; ++i) {
        const char* name = runtime_ui_item_section(config->items[i]);
        bool known = false;
        // Sections keep the order in which they first appear: items in A, B, A give the list A, B.
        // The stored pointers are the items' own strings.
        for (size_t s = 0; s < ui->section_count && !known; ++s) known = same(ui->sections[s], name);
        if (!known) ui->sections[ui->section_count++] = name;
    }
    return ui;
}

RirazaRuntimeUi* riraza_runtime_ui_create_standard(const RirazaRuntimeUiStandardConfig* config) {
    if (!config) return nullptr;
    const size_t extra_count = config->extra_items ? config->extra_item_count : 0;
    size_t count = extra_count;
    // Has to apply the same mask test as the filling loop below; otherwise the array would be too
    // short or end in blank items.
    for (const StandardItem& s : kStandardItems) count += (config->item_mask >> s.bit) & 1u;
    if (count == 0) return nullptr;

    auto* items = new (std::nothrow) RirazaRuntimeUiItem[count]{};
    auto* view_labels = new (std::nothrow) const char*[3];
    auto* view_values = new (std::nothrow) int32_t[3];
    // Whichever allocations failed are null, so all three can be deleted without asking which one
    // it was.
    if (!items || !view_labels || !view_values) {
        delete[] items;
        delete[] view_labels;
        delete[] view_values;
        return nullptr;
    }
    // Native is added regardless of the mask, so there is at least one view and view_values[views
    // - 1] exists. With only bit 2 set, the values are 0 and 2: positions and values differ, which
    // is why the item carries a value list.
    size_t views = 0;
    view_labels[views] = config->native_label ? config->native_label : "Native";
    view_values[views++] = 0;
    if (config->view_mode_mask & (1u << 1)) {
        view_labels[views] = config->fixed_label ? config->fixed_label : "16:9 fixed";
        view_values[views++] = 1;
    }
    if (config->view_mode_mask & (1u << 2)) {
        view_labels[views] = config->adaptive_label ? config->adaptive_label : "Adaptive";
        view_values[views++] = 2;
    }

    size_t n = 0;
    for (const StandardItem& s : kStandardItems) {
        if (!((config->item_mask >> s.bit) & 1u)) continue;
        RirazaRuntimeUiItem& item = items[n++];
        item.key = s.key;
        item.section = s.section;
        item.label = s.label;
        item.help = s.help;
        item.kind = s.kind;
        item.min = s.min;
        item.max = s.max;
        item.step = s.step;
        item.choice_labels = s.labels;
        item.choice_count = s.label_count;
        switch (s.range) {
        case StdRange::WindowScale:
            item.max = config->window_scale_max > 0 ? config->window_scale_max : kDefaultScaleMax;
            break;
        case StdRange::ResolutionScale:
            item.max = config->resolution_scale_max > 0 ? config->resolution_scale_max : kDefaultScaleMax;
            break;
        case StdRange::ViewMode:
            item.choice_labels = view_labels;
            item.choice_values = view_values;
            item.choice_count = views;
            item.max = view_values[views - 1];
            break;
        case StdRange::Fixed: break;
        }
    }
    // The host's extra items follow the standard ones. They are copied by value, so the strings
    // they point to still belong to the host.
    for (size_t i = 0; i < extra_count; ++i) items[n++] = config->extra_items[i];

    RirazaRuntimeUiConfig base = config->base;
    // Items set in the host's base configuration are replaced; its callbacks and user pointer
    // stay.
    base.items = items;
    base.item_count = count;
    RirazaRuntimeUi* ui = riraza_runtime_ui_create(&base);
    // A failed creation has already freed its own object but knows nothing of these arrays, so
    // they are released here.
    if (!ui) {
        delete[] items;
        delete[] view_labels;
        delete[] view_values;
        return nullptr;
    }
    // Ownership passes to the menu here, and riraza_runtime_ui_destroy frees the arrays through
    // free_owned.
    ui->owned_items = items;
    ui->owned_view_labels = view_labels;
    ui->owned_view_values = view_values;
    return ui;
}

void riraza_runtime_ui_destroy(RirazaRuntimeUi* ui) {
    if (!ui) return;
    // An open menu is closed first, so the host gets its on_open_changed call while the object
    // still exists.
    if (ui->open) set_open(ui, false);
    free_owned(ui);
    delete ui;
}

int riraza_runtime_ui_is_open(const RirazaRuntimeUi* ui) { return ui ? ui->open : 0; }

// Starts at the section list with the previously current section still selected. On a menu that is
// already open it only resets the position, without a second callback.
void riraza_runtime_ui_open(RirazaRuntimeUi* ui) {
    if (!ui) return;
    ui->current_item = 0;
    ui->in_section = 0;
    if (!ui->open) set_open(ui, true);
}

void riraza_runtime_ui_close(RirazaRuntimeUi* ui) {
    if (!ui) return;
    // Comes before the open check, so text entry ends even if the menu is already closed.
    ui->text_active = 0;
    if (!ui->open) return;
    ui->in_section = 0;
    set_open(ui, false);
}

// An index out of range changes nothing. The item position restarts at 0 because the previous one
// belonged to another section.
void riraza_runtime_ui_enter_section(RirazaRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->current_section = index;
    ui->current_item = 0;
    ui->in_section = 1;
}

// current_section is kept, so the list comes back with the section just left selected.
void riraza_runtime_ui_leave_section(RirazaRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->current_item = 0;
}

size_t riraza_runtime_ui_section_item_count(const RirazaRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count) return 0;
    size_t count = 0;
    for (size_t i = 0; i < ui->config.item_count; ++i) {
        // The comparison adds 0 or 1. The whole item array is scanned, since a section's items
        // need not be adjacent.
        count += same(runtime_ui_item_section(ui->config.items[i]), ui->sections[section]);
    }
    return count;
}

const RirazaRuntimeUiItem* riraza_runtime_ui_section_item(const RirazaRuntimeUi* ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->config.item_count; ++i) {
        const RirazaRuntimeUiItem& item = ui->config.items[i];
        if (!same(runtime_ui_item_section(item), ui->sections[section])) continue;
        // n counts down over matching items only. For items in sections A, B, A, asking section A
        // for n = 1 passes the first item and returns the third. The pointer leads into the item
        // array and is valid as long as that array.
        if (n-- == 0) return &item;
    }
    return nullptr;
}

int riraza_runtime_ui_item_enabled(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item) {
    if (!ui || !item) return 0;
    // Without an is_enabled callback, items count as enabled.
    return ui->config.is_enabled ? (ui->config.is_enabled(ui->config.user, item) != 0) : 1;
}

// A result of 0 means that out holds no usable value, either because the host has no getter or
// because it declined.
int riraza_runtime_ui_current_value(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item, int32_t* out) {
    if (!ui || !item || !out || !ui->config.get_value) return 0;
    return ui->config.get_value(ui->config.user, item, out) != 0;
}

void riraza_runtime_ui_current_text(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item, char* buffer,
                                    size_t capacity) {
    if (!buffer || capacity == 0) return;
    buffer[0] = '\0';
    if (!ui || !item || !ui->config.get_text) return;
    if (!ui->config.get_text(ui->config.user, item, buffer, capacity)) buffer[0] = '\0';
    // Ends the text even if the callback filled the buffer to its last byte.
    buffer[capacity - 1] = '\0';
}

// Hands edited text to the host, with null passed on as an empty string. It does not change
// text_active, so ending the edit is up to the caller.
int riraza_runtime_ui_commit_text(RirazaRuntimeUi* ui, const RirazaRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !ui->config.set_text) return 0;
    if (!ui->config.set_text(ui->config.user, item, text ? text : "")) return 0;
    saved(ui);
    return 1;
}

int riraza_runtime_ui_wants_text_input(const RirazaRuntimeUi* ui) { return ui && ui->open && ui->text_active; }

// Applies one press to the current item. LEFT and RIGHT come with activate 0, ACCEPT with activate
// 1 and direction 1, so accepting a range or choice moves it forward. Held keys keep moving ranges
// and choices but are ignored for actions, text and toggles.
void riraza_runtime_ui_adjust_current(RirazaRuntimeUi* ui, int direction, int activate, int repeat) {
    const RirazaRuntimeUiItem* item = runtime_ui_current_item(ui);
    // A non-null item also proves that ui is not null, which the lines below rely on.
    if (!item || !riraza_runtime_ui_item_enabled(ui, item)) return;
    const RirazaRuntimeUiConfig& c = ui->config;
    switch (item->kind) {
    case RIRAZA_RUNTIME_UI_ACTION:
        if (activate && !repeat && c.activate && c.activate(c.user, item)) show_status(ui, kStatusDone);
        return;
    case RIRAZA_RUNTIME_UI_TEXT:
        if (!activate || repeat || !c.get_text) return;
        ui->text[0] = '\0';
        // Editing starts from the host's current text, or from an empty one if it cannot be read.
        // Nothing is stored here; that happens in riraza_runtime_ui_commit_text.
        if (!c.get_text(c.user, item, ui->text, kTextCapacity)) ui->text[0] = '\0';
        ui->text[kTextCapacity - 1] = '\0';
        ui->text_active = 1;
        return;
    case RIRAZA_RUNTIME_UI_TOGGLE:
    case RIRAZA_RUNTIME_UI_RANGE:
    case RIRAZA_RUNTIME_UI_CHOICE: break;
    default: return;
    }
    if (!c.get_value || !c.set_value) return;
    int32_t value = 0;
    if (!c.get_value(c.user, item, &value)) return;
    // Worked out in 64 bits, so a large step or extreme limit cannot overflow before the result is
    // narrowed again.
    int64_t next = value;
    if (item->kind == RIRAZA_RUNTIME_UI_TOGGLE) {
        if (repeat) return;
        // Any value other than 0 counts as on and becomes 0.
        next = value == 0 ? 1 : 0;
    } else if (item->kind == RIRAZA_RUNTIME_UI_RANGE) {
        const int64_t step = item->step > 0 ? item->step : 1;
        next = direction < 0 ? value - step : value + step;
        // A step past the end stops at the limit: volume 98 with step 5 gives 103, stored as 100.
        if (next < item->min) next = item->min;
        if (next > item->max) next = item->max;
    } else {
        const int64_t n = runtime_ui_choice_count(*item);
        if (n <= 0) return;
        // One step back is n - 1 steps forward, which keeps the modulo operand non-negative: with
        // 4 choices, position 0 goes to 3.
        const int64_t delta = direction < 0 ? n - 1 : 1;
        if (item->choice_values) {
            const int64_t found = runtime_ui_choice_position(*item, value);
            // A value not in the list is treated as position 0. With values 0 and 2, stepping
            // forward from 0 gives 2 and then 0 again.
            next = item->choice_values[((found < 0 ? 0 : found) + delta) % n];
        } else {
            // The second modulo brings values below min into range: with min 0 and 4 choices, -1 %
            // 4 is -1, and adding 4 gives 3.
            const int64_t from = ((static_cast<int64_t>(value) - item->min) % n + n) % n;
            next = item->min + (from + delta) % n;
        }
    }
    // At the end of a range the value does not change, so the host is not called and no "Saved"
    // appears.
    if (next != value && c.set_value(c.user, item, static_cast<int32_t>(next))) saved(ui);
}

// Returns 1 when the menu has taken the event. A closed menu takes only a fresh MENU press; an
// open one takes every event, including releases and codes it does not know.
int riraza_runtime_ui_handle_input(RirazaRuntimeUi* ui, int event, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (event != RIRAZA_RUNTIME_UI_EVENT_MENU || !pressed || repeat) return 0;
        riraza_runtime_ui_open(ui);
        return 1;
    }
    if (!pressed) return 1;
    switch (event) {
    case RIRAZA_RUNTIME_UI_EVENT_MENU:
        // Without the repeat check, holding MENU would open the menu and close it again at once.
        if (!repeat) riraza_runtime_ui_close(ui);
        break;
    case RIRAZA_RUNTIME_UI_EVENT_BACK:
        // Otherwise one long press would leave the section and go on to close the menu.
        if (repeat) break;
        if (ui->in_section) {
            riraza_runtime_ui_leave_section(ui);
        } else {
            riraza_runtime_ui_close(ui);
        }
        break;
    case RIRAZA_RUNTIME_UI_EVENT_UP:
    case RIRAZA_RUNTIME_UI_EVENT_DOWN: {
        const int delta = event == RIRAZA_RUNTIME_UI_EVENT_UP ? -1 : 1;
        if (ui->in_section) {
            const size_t n = riraza_runtime_ui_section_item_count(ui, ui->current_section);
            // wrap divides by the count, so an empty section has to be caught here.
            ui->current_item = n ? wrap(ui->current_item, n, delta) : 0;
        } else {
            ui->current_section = ui->section_count ? wrap(ui->current_section, ui->section_count, delta) : 0;
        }
        break;
    }
    case RIRAZA_RUNTIME_UI_EVENT_LEFT:
    case RIRAZA_RUNTIME_UI_EVENT_RIGHT:
        if (ui->in_section) {
            riraza_runtime_ui_adjust_current(ui, event == RIRAZA_RUNTIME_UI_EVENT_LEFT ? -1 : 1, 0, repeat);
        }
        break;
    case RIRAZA_RUNTIME_UI_EVENT_ACCEPT:
        if (ui->in_section) {
            // When ACCEPT is held after entering a section, its repeats arrive here with repeat
            // set, which keeps the first item from firing if it is an action, text or toggle.
            riraza_runtime_ui_adjust_current(ui, 1, 1, repeat);
        } else if (!repeat && ui->current_section < ui->section_count) {
            riraza_runtime_ui_enter_section(ui, ui->current_section);
        }
        break;
    default: break;
    }
    return 1;
}

}  // extern "C"
