/*
 * Paints the slot menu into one fixed ARGB panel and runs the loop that holds the game while a
 * slot is picked. Keyboard events and the polled pad end in the same helpers: select_slot moves
 * the selection, close_menu ends the menu, and savestate_menu_submit passes a request to the
 * save-state code or to netplay. Selection and closing go through psx_savestate_menu_set_state,
 * which copies the front end's open flag and slot into the picture's state and marks changes
 * dirty. The panel is repainted only when a presenter asks for the image, so several changes
 * between two presents cost one redraw.
 */
#include "frontend/savestate_menu.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/frame_counter.h"
#include "core/host_hooks.h"
#include "frontend/frontend_settings.h"
#include "frontend/hotkeys.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/pad_input.h"
#include "frontend/present.h"
#include "frontend/savestate.h"
#include "frontend/script.h"
#include "frontend/vblank_present.h"

namespace {

constexpr int kSlots = kSaveStateSlotCount;
constexpr int kCards = 3;
// A card covers 108 rows (58 to 165 inclusive), so this stride leaves 6 rows between cards. The
// third ends at row 165 + 228 = 393, above the footer band that starts at 410.
constexpr int kCardStride = 114;
constexpr int kGlyphFirst = 32, kGlyphLast = 90;  // space .. 'Z'

// Colours, 0xAARRGGBB.
constexpr uint32_t kBackground = 0xFF0F1118, kBand = 0xFF171B25, kGold = 0xFFFFD24D, kSoft = 0xFFB8BDC8;
constexpr uint32_t kRangeText = 0xFF7F8796, kCardSelected = 0xFF2B2830, kCardOther = 0xFF191D27;
constexpr uint32_t kBorderOther = 0xFF303746, kLabelOther = 0xFFE2E5EB, kDateSelected = 0xFFFFFFFF;
constexpr uint32_t kDateOther = 0xFFB2B8C2, kEmptyBox = 0xFF242A35, kEmptyBorder = 0xFF3A4352, kNewText = 0xFF707887;
constexpr uint32_t kLegendText = 0xFFE2E5EB, kDpad = 0xFFD7DCE6, kCross = 0xFF5FA8FF, kSquare = 0xFFFF7EB6;
constexpr uint32_t kCircle = 0xFFFF6B6B;
constexpr int kThumbBoxW = 136, kThumbBoxH = 102;

// open and selected are copies of savestate_menu_open and savestate_menu_slot. Code that writes
// those variables must also call psx_savestate_menu_set_state, or the picture keeps showing the
// old values. dirty starts at 1 so that the first request draws.
struct MenuImage {
    int open = 0;
    int selected = 0;
    int dirty = 1;
    uint32_t panel[kMenuWidth * kMenuHeight] = {};
    // An entry means something only while its have_thumb flag is nonzero.
    uint32_t thumbs[kSlots][kThumbWidth * kThumbHeight] = {};
    int have_thumb[kSlots] = {};
    uint64_t redraws = 0;
};

// Input memory between polls: prev_load, prev_save and prev_cancel turn held buttons into single
// presses, held_dir and last_step_ms time the repeat. The remaining fields replace real input,
// loop or picture in tests.
struct MenuControl {
    uint32_t last_step_ms = 0;
    int held_dir = 0;
    bool prev_toggle = false, prev_cancel = false, prev_save = false, prev_load = false;
    MenuPadReader pad = nullptr;
    MenuTestDoubles doubles{};
    const uint32_t* test_picture = nullptr;
    int test_w = 0, test_h = 0;
};

MenuImage s_menu;
MenuControl s_ctl;

// ---- Drawing ----

void fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners, clipped
    // Clipping keeps the index inside the panel. A rectangle wholly outside ends up with its start
    // beyond its end, so the loops write nothing.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, kMenuWidth - 1), y1 = std::min(y1, kMenuHeight - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) s_menu.panel[y * kMenuWidth + x] = c;
}

void put(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < kMenuWidth && y < kMenuHeight) s_menu.panel[y * kMenuWidth + x] = c;
}

// FONT8: the basic font's glyphs from space to 'Z'; lower case is drawn upper case, anything else as '?'.
const uint8_t* glyph(char ch) {
    // The cast keeps bytes above 127 from turning negative; they become '?' too. 'q' (113) becomes
    // 'Q' (81), which is table entry 49.
    int c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c < kGlyphFirst || c > kGlyphLast) c = '?';
    return FONT8X8[c - kGlyphFirst];
}

// Bit 0 of a glyph row is its leftmost pixel. Only set bits are painted, so the background must be
// drawn first. Nothing wraps: put drops what passes the edge. The title at scale 2 takes 11 * 16 =
// 176 pixels.
void text(int x, int y, const char* s, uint32_t c, int scale = 1) {
    for (; *s; ++s, x += 8 * scale) {
        const uint8_t* g = glyph(*s);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (g[row] >> col & 1)
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx) put(x + col * scale + dx, y + row * scale + dy, c);
    }
}

void outline(int x0, int y0, int x1, int y1, uint32_t c) {
    fill(x0, y0, x1, y0, c);
    fill(x0, y1, x1, y1, c);
    fill(x0, y0, x0, y1, c);
    fill(x1, y0, x1, y1, c);
}

// k is the position on screen (0 to 2), slot the index shown there. Labels count from 1, so slot 0
// reads SLOT 01.
void draw_card(int k, int slot, bool selected) {
    const int d = kCardStride * k;
    fill(28, 58 + d, 611, 165 + d, selected ? kCardSelected : kCardOther);
    outline(28, 58 + d, 611, 165 + d, selected ? kGold : kBorderOther);
    char label[16];
    std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
    text(46, 76 + d, label, selected ? kGold : kLabelOther);
    const int bx = 146, by = 61 + d;
    if (s_menu.have_thumb[slot]) {
        const uint32_t* t = s_menu.thumbs[slot];
        // Nearest-neighbour scaling: the integer division rounds down, so the source row and
        // column stay inside the thumbnail. The OR makes each pixel opaque, whatever the thumbnail
        // holds in its top byte.
        for (int y = 0; y < kThumbBoxH; ++y)
            for (int x = 0; x < kThumbBoxW; ++x)
                put(bx + x, by + y, t[(y * kThumbHeight / kThumbBoxH) * kThumbWidth + x * kThumbWidth / kThumbBoxW] | 0xFF000000u);
    } else {
        fill(bx, by, bx + kThumbBoxW - 1, by + kThumbBoxH - 1, kEmptyBox);
        outline(bx, by, bx + kThumbBoxW - 1, by + kThumbBoxH - 1, kEmptyBorder);
        text(197, 104 + d, "NEW", kNewText);
    }
    char date[32] = "NEW SLOT";
    int64_t mtime = 0;
    // The date does not depend on the thumbnail: a slot with a file time but no readable thumbnail
    // shows its date beside the NEW box.
    if (savestate_slot_mtime(slot, &mtime)) {
        const std::time_t t = static_cast<std::time_t>(mtime);
        std::tm local{};
        // When strftime returns 0 the buffer's contents are unspecified, so the default text has
        // to be written again.
        if (!localtime_r(&t, &local) || !std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local))
            std::snprintf(date, sizeof date, "NEW SLOT");
    }
    text(306, 100 + d, date, selected ? kDateSelected : kDateOther);
    if (selected) text(524, 140 + d, "SELECT", kGold);
}

// Needs the footer band painted beforehand, since the circle's inside is filled with the band's
// colour. The symbols match read_pad: cross is SDL's A, square X and circle B.
void draw_legend() {
    constexpr int kCy = 433;
    // d-pad
    fill(32 + 7, 426, 32 + 11, 440, kDpad);
    fill(32 + 2, 430, 32 + 16, 434, kDpad);
    text(56, 428, "SLOT", kLegendText);
    // cross
    for (int i = 0; i <= 10; ++i) {
        fill(132 + 4 + i, 427 + i, 132 + 5 + i, 428 + i, kCross);
        fill(132 + 14 - i, 427 + i, 132 + 15 - i, 428 + i, kCross);
    }
    text(156, 428, "LOAD", kLegendText);
    // square
    fill(230 + 3, 427, 230 + 15, 428, kSquare);
    fill(230 + 3, 438, 230 + 15, 439, kSquare);
    fill(230 + 3, 427, 230 + 4, 439, kSquare);
    fill(230 + 14, 427, 230 + 15, 439, kSquare);
    text(254, 428, "SAVE", kLegendText);
    // circle
    const int cx = 328 + 9;
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            // Comparing squares avoids a root: up to 5 pixels from the centre is band, beyond that
            // up to 8 is ring. dx 3, dy 4 gives 25, still inside; dx 8, dy 8 gives 128 and is left
            // alone.
            const int r2 = dx * dx + dy * dy;
            if (r2 <= 25) put(cx + dx, kCy + dy, kBand);
            else if (r2 <= 64) put(cx + dx, kCy + dy, kCircle);
        }
    text(352, 428, "BACK", kLegendText);
}

void redraw() {
    ++s_menu.redraws;
    fill(0, 0, kMenuWidth - 1, kMenuHeight - 1, kBackground);
    fill(0, 0, kMenuWidth - 1, 46, kBand);
    text(24, 14, "SAVE STATES", kGold, 2);
    char key[32];
    host_keymap_label(kActionSaveStateMenu, key, sizeof key);
    char line[64];
    std::snprintf(line, sizeof line, "%s MENU", key[0] ? key : "F7");
    text(432, 18, line, kSoft);
    // Reads every slot, not just the three on screen, so a mere step of the selection reads all
    // thumbnails again too.
    for (int s = 0; s < kSlots; ++s)
        s_menu.have_thumb[s] = savestate_read_thumb(s, s_menu.thumbs[s], kThumbWidth, kThumbHeight);
    // Keeps the selection on the middle card except at the ends. Index 5 gives first 4 and the
    // range 05-07 / 12; index 0 selects the top card; index 11 is clamped from 10 to 9 and selects
    // the bottom card.
    const int first = std::clamp(s_menu.selected - 1, 0, kSlots - kCards);
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + kCards, kSlots);
    text(24, 42, line, kRangeText);
    for (int k = 0; k < kCards; ++k) draw_card(k, first + k, first + k == s_menu.selected);
    fill(0, 410, kMenuWidth - 1, kMenuHeight - 1, kBand);
    draw_legend();
    text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kSoft);
    s_menu.dirty = 0;
}

// ---- Control ----

void arm_input_guard() {
    const uint64_t now = SDL_GetTicks64();
    g_savestate_input_guard_min_until = now + kSavestateInputGuardMinMs;
    g_savestate_input_guard_max_until = now + kSavestateInputGuardMaxMs;
}

// The front end's flag is what the pause loop and the rest of a pad poll test in order to stop;
// the picture's copy follows it. The slot is passed on unchanged, so the next opening starts
// there.
void close_menu(bool with_notice) {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    if (with_notice) host_osd_push("Save states closed", kMenuClosedNoticeMs);
}

void select_slot(int slot) {
    // The remainder of a negative number is negative in C++, hence the added kSlots: -1 gives 11,
    // and 12 gives 0.
    savestate_menu_slot = (slot % kSlots + kSlots) % kSlots;
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

MenuPadInput read_pad() {
    MenuPadInput in{};
    in.toggle_binding = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
    SDL_GameController* gc = g_players[0].gamepad;
    // Without a controller the buttons and the stick read as released, but the binding's state is
    // still passed on.
    if (!gc) return MenuPadInput{false, false, false, false, false, in.toggle_binding};
    auto b = [gc](SDL_GameControllerButton x) { return SDL_GameControllerGetButton(gc, x) != 0; };
    // Only the horizontal axis moves the selection, and a value of exactly 16000 either way still
    // counts as rest.
    const int lx = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
    in.previous = b(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || b(SDL_CONTROLLER_BUTTON_DPAD_UP) || lx < -kMenuStickThreshold;
    in.next = b(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || b(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || lx > kMenuStickThreshold;
    in.load = b(SDL_CONTROLLER_BUTTON_A);
    in.save = b(SDL_CONTROLLER_BUTTON_X);
    in.cancel = b(SDL_CONTROLLER_BUTTON_B);
    return in;
}

void key_down(const SDL_KeyboardEvent& k) {
    const SDL_Keycode key = k.keysym.sym;
    // A held key therefore acts once; only the pad has a repeat.
    if (k.repeat) return;
    // Must come before the close binding below, or the key that opened the menu could close it
    // while still held. drain_events clears the stored code on key up.
    if (savestate_menu_open_key != 0 && static_cast<uint32_t>(key) == savestate_menu_open_key) return;
    // The number row maps onto the slots from left to right: 1 to 9 give indices 0 to 8, then 0,
    // minus and equals give 9, 10 and 11. These return first, so a menu hotkey bound to one of
    // them selects here instead of closing.
    if (key >= SDLK_1 && key <= SDLK_9) return select_slot(key - SDLK_1);
    if (key == SDLK_0) return select_slot(9);
    if (key == SDLK_MINUS) return select_slot(10);
    if (key == SDLK_EQUALS) return select_slot(11);
    if (host_keymap_match_event(kActionSaveStateMenu, key, k.keysym.scancode, k.keysym.mod) || key == SDLK_ESCAPE ||
        key == SDLK_BACKSPACE)
        return close_menu(true);
    if (key == SDLK_LEFT || key == SDLK_UP) return select_slot(savestate_menu_slot - 1);
    if (key == SDLK_RIGHT || key == SDLK_DOWN) return select_slot(savestate_menu_slot + 1);
    if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE)
        return savestate_menu_submit((k.keysym.mod & KMOD_SHIFT) ? 1 : 0);
    if (key == SDLK_l) return savestate_menu_submit(0);
    if (key == SDLK_s) return savestate_menu_submit(1);
}

void drain_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Once the run is to end, the queue is still emptied but its events are dropped.
        if (present_path_leave_pending()) continue;
        switch (e.type) {
            case SDL_QUIT: present_path_request_quit(); break;
            case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
            case SDL_CONTROLLERDEVICEREMOVED: player_devices_on_removed(e.cdevice.which); break;
            case SDL_KEYUP:
                if (savestate_menu_open_key != 0 && static_cast<uint32_t>(e.key.keysym.sym) == savestate_menu_open_key)
                    savestate_menu_open_key = 0;
                break;
            case SDL_KEYDOWN:
                // An earlier key of the same batch may have closed the menu; later ones must not
                // move the slot or submit again.
                if (savestate_menu_open) key_down(e.key);
                break;
            default: break;
        }
    }
}

}  // namespace

// ---- The picture ----

void psx_savestate_menu_set_state(int open, int slot) {
    // The observer sees the arguments as passed, before they are clamped.
    if (s_ctl.doubles.on_set_state) s_ctl.doubles.on_set_state(open, slot);
    open = open ? 1 : 0;
    slot = std::clamp(slot, 0, kSlots - 1);
    // Opening counts as a change, so each opening reads thumbnails and dates afresh.
    if (open != s_menu.open || slot != s_menu.selected) s_menu.dirty = 1;
    s_menu.open = open;
    s_menu.selected = slot;
}

void psx_savestate_menu_note_slots_changed() { s_menu.dirty = 1; }

int psx_savestate_menu_needs_present() { return s_menu.open; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (s_ctl.test_picture) {
        if (pixels) *pixels = s_ctl.test_picture;
        if (width) *width = s_ctl.test_w;
        if (height) *height = s_ctl.test_h;
        return 1;
    }
    if (!s_menu.open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // The pointer handed out is the one static panel: it stays valid, but its pixels change with
    // the next redraw.
    if (s_menu.dirty) redraw();
    if (pixels) *pixels = s_menu.panel;
    if (width) *width = kMenuWidth;
    if (height) *height = kMenuHeight;
    return 1;
}

// Read this after psx_savestate_menu_overlay_image, which does the redrawing; before that call the
// number can still belong to the previous picture.
uint64_t psx_savestate_menu_image_version() { return s_ctl.test_picture ? 0 : s_menu.redraws; }

// ---- Control ----

void savestate_menu_submit(int save) {
    // Without a netplay session the request goes straight to the save-state code, the host's goes
    // through the session, and other players get just a notice. After a refusal or an empty slot
    // no request exists, so the menu stays open for another choice.
    const int slot = savestate_menu_slot;
    const SavestateNetplay& net = savestate_netplay();
    auto host_only = [] { host_osd_push("Save states are host-only in netplay", kMenuHostOnlyNoticeMs); };
    bool requested = false;
    if (save) {
        if (!net.active()) savestate_request_save(slot), requested = true;
        else if (net.is_host()) net.request_save(slot), requested = true;
        else host_only();
    } else if (!savestate_slot_exists(slot) && !savestate_slot_taken(slot)) {
        char text[32];
        std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
        host_osd_push(text, kMenuEmptySlotNoticeMs);
    } else {
        arm_input_guard();
        if (!net.active()) savestate_request_load(slot), requested = true;
        else if (net.is_host()) net.request_load(slot), requested = true;
        else host_only();
    }
    if (requested && savestate_menu_open) close_menu(false);
}

void savestate_menu_poll_nav(uint32_t now_ms) {
    const MenuPadInput in = s_ctl.pad ? s_ctl.pad() : read_pad();
    bool cancel = in.cancel;
    // The flag drops in the first poll that finds the binding released; from the next poll on, a
    // new press counts as cancel.
    if (savestate_menu_ignore_toggle_release) {
        if (!in.toggle_binding) savestate_menu_ignore_toggle_release = 0;
    } else if (in.toggle_binding) {
        cancel = true;
    }
    const bool load_edge = in.load && !s_ctl.prev_load, save_edge = in.save && !s_ctl.prev_save;
    const bool cancel_edge = cancel && !s_ctl.prev_cancel;
    // Stored before acting, so a press is used up even when another wins: load goes before save,
    // save before cancel.
    s_ctl.prev_load = in.load;
    s_ctl.prev_save = in.save;
    s_ctl.prev_cancel = cancel;
    s_ctl.prev_toggle = in.toggle_binding;
    if (load_edge) savestate_menu_submit(0);
    else if (save_edge) savestate_menu_submit(1);
    else if (cancel_edge) close_menu(true);
    if (!savestate_menu_open) return;
    const int dir = in.next ? 1 : in.previous ? -1 : 0;
    if (dir == 0) {
        s_ctl.held_dir = 0;
        return;
    }
    // The first step is immediate, later ones need 160 ms since the last: held from 1000 and
    // polled often, the slot moves at about 1000, 1160 and 1320. The unsigned difference survives
    // the 32-bit wrap: 0x90 - 0xFFFFFFF0 is 160. Centring resets held_dir, so a fresh tap moves at
    // once.
    if (dir != s_ctl.held_dir || now_ms - s_ctl.last_step_ms >= kMenuPadRepeatMs) {
        select_slot(savestate_menu_slot + dir);
        s_ctl.held_dir = dir;
        s_ctl.last_step_ms = now_ms;
    }
}

void savestate_menu_host_pause_loop() {
    if (s_ctl.doubles.pause_loop) return s_ctl.doubles.pause_loop();
    const GuestHold hold;
    const uint32_t vblank = psx_frame_number();
    const VblankHost& host = vblank_host();
    // Passes count from 1 because script_run_vblank uses pass 0 for a running vblank. The vblank
    // number is read once, so all passes of this pause share it.
    for (uint32_t pass = 1; savestate_menu_open && !present_path_leave_pending(); ++pass) {
        script_run_pause_pass(vblank, pass, kScriptBeforeEvents);
        drain_events();
        if (present_path_leave_pending()) break;
        // Checked again because an event just handled may have closed the menu. The pass still
        // presents after a close, which shows the held frame without the menu.
        if (savestate_menu_open) savestate_menu_poll_nav(static_cast<uint32_t>(host.ticks_ms()));
        rewind_pause_present();
        script_run_pause_pass(vblank, pass, kScriptAfterPresent);
        if (script_quit_requested()) present_path_request_quit();
        vblank_pause_pass_wait();
    }
    // Counts the limits anew from the moment of leaving, whichever way the loop ended.
    arm_input_guard();
}

// ---- Test seams ----

void savestate_menu_set_pad_reader(MenuPadReader reader) { s_ctl.pad = reader; }
void savestate_menu_set_test_doubles(const MenuTestDoubles& doubles) { s_ctl.doubles = doubles; }
// The pixels are not copied, so the caller must keep them alive until the picture is replaced or
// reset. Null or a size below 1 brings the menu's own picture back.
void savestate_menu_set_picture_for_testing(const uint32_t* pixels, int width, int height) {
    s_ctl.test_picture = pixels && width > 0 && height > 0 ? pixels : nullptr;
    s_ctl.test_w = width;
    s_ctl.test_h = height;
}
uint64_t savestate_menu_redraw_count() { return s_menu.redraws; }
// Leaves the front end's variables, such as savestate_menu_open, as they are; a test has to set
// those itself.
void savestate_menu_reset_for_testing() {
    s_menu.open = 0;
    s_menu.selected = 0;
    s_menu.dirty = 1;
    s_menu.redraws = 0;
    s_ctl = MenuControl{};
}
