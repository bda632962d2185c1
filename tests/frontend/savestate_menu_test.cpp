// The save-state menu: the picture's window of three slots, its texts and when it is drawn again; the pause
// loop's keys and the pad's navigation; submitting saves and loads, offline and on a netplay guest.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "frontend/hotkeys.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/present.h"
#include "frontend/savestate.h"
#include "frontend/savestate_hooks.h"
#include "frontend/savestate_menu.h"
#include "frontend/vblank_present.h"
#include "osd_notice.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kEntry = 0x80010000;

uint32_t g_osd_now = 1000;
uint32_t osd_clock() { return g_osd_now; }

// The pause loop's passes: each pass's wait runs the test's step for that pass (from 1); the menu closes
// after the last one at the latest.
std::vector<std::function<void()>> g_pass_steps;
size_t g_passes = 0;
uint64_t g_ticks = 0;
// The wait drives the test: it advances the fake time, runs the step of this pass and counts the
// pass. With three steps stored, the third call brings the count to 3 and clears the open flag,
// which ends a loop that nothing else has closed.
void fake_delay(uint32_t ms) {
    g_ticks += ms;
    if (g_passes < g_pass_steps.size()) g_pass_steps[g_passes]();
    if (++g_passes >= g_pass_steps.size()) savestate_menu_open = 0;
}
// Goes through the same function, so either kind of wait counts as a pass. Fractions of a
// millisecond are dropped.
void fake_pace(double period_ms) { fake_delay(uint32_t(period_ms)); }
uint64_t fake_ticks() { return g_ticks; }

MenuPadInput g_pad{};
MenuPadInput fake_pad() { return g_pad; }

struct FakeNetplay {
    int active = 0, host = 0, saves = 0, loads = 0;
} g_net;
// Saves and loads only count here. The new count is returned, so the result is never zero and the
// first request already gives 1.
const SavestateNetplay kNet = {[] { return g_net.active; }, [] { return g_net.host; }, []() -> u32 { return 0; },
                               [](int) { return ++g_net.saves; }, [](int) { return ++g_net.loads; }};

void push_key(SDL_Keycode key, bool down, uint16_t mods = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = key;
    // The scancode is filled in to match the key, so the event is consistent whichever of the two
    // a handler reads.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mods;
    SDL_PushEvent(&e);
}
// Both events are queued together, so the next pass finds the press and the release at once.
void press(SDL_Keycode key, uint16_t mods = 0) {
    push_key(key, true, mods);
    push_key(key, false, mods);
}

class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in a helper only leaves that helper; this wrapper makes the setup stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(start_test_machine(dir_, &cpu_));
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        host_keymap_load(nullptr);
        host_osd_set_clock(osd_clock);
        savestate_reset_for_testing();
        savestate_set_netplay_for_testing(&kNet);
        savestate_configure(dir_.path(), 1, kEntry, "openbios", 0);
        savestate_menu_reset_for_testing();
        savestate_menu_set_pad_reader(fake_pad);
        // Starts from the default host and replaces just the clock and the two waits, so the pause
        // loop runs on fake time without sleeping.
        VblankHost host = vblank_default_host();
        host.delay_ms = fake_delay;
        host.pace = fake_pace;
        host.ticks_ms = fake_ticks;
        vblank_set_host(host);
        PresenterOps ops = present_default_presenters();
        // Holding the picture becomes a no-op, since the fixture creates no window to present to.
        ops.sw_present_hold = [] {};
        present_set_presenters(ops);
        g_pass_steps.clear();
        g_passes = 0;
        g_pad = {};
        g_net = {};
        open(0);
    }
    void TearDown() override {
        vblank_present_reset();
        SDL_Quit();
    }
    // Puts the menu in the state just after opening: the flag says that the opening control may
    // still be down, so its next press is not taken as a close. A key of 0 stands for no opening
    // key.
    void open(int slot, uint32_t key = 0) {
        savestate_menu_open = 1;
        savestate_menu_slot = slot;
        savestate_menu_open_key = key;
        savestate_menu_ignore_toggle_release = 1;
        psx_savestate_menu_set_state(1, slot);
    }
    // Runs the pause loop with one step at the end of each pass (what a step pushes, the next pass sees) and
    // one empty pass more; returns the passes run, which is steps + 1 when the menu stayed open.
    size_t run(std::vector<std::function<void()>> steps) {
        g_pass_steps = std::move(steps);
        // Without this extra pass, whatever the last step pushes would never be read. The run does
        // not open the menu itself and leaves it closed, so call open() before the next one.
        g_pass_steps.push_back([] {});
        g_passes = 0;
        savestate_menu_host_pause_loop();
        return g_passes;
    }
    void make_slot(int slot) {
        // One byte is enough for the slot to exist. The tests never restore from it.
        const uint8_t one = 1;
        ASSERT_TRUE(savestate_write_slot(slot, &one, 1));
    }
    const uint32_t* picture() {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        // EXPECT is used because a fatal assertion cannot return from a function that has a
        // result.
        EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, kMenuWidth);
        EXPECT_EQ(h, kMenuHeight);
        return px;
    }
    tessaly_test::TempDir dir_;
    CPUState cpu_{};
};

// Every pixel a text's glyphs set has the text's colour.
bool shows_text(const uint32_t* px, int x, int y, const std::string& text, uint32_t colour) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The font table starts at the space, code 32, so the text must be printable ASCII; a
        // lower code would index before the table.
        const uint8_t* g = FONT8X8[static_cast<unsigned char>(text[i]) - 32];
        // Bit 0 is the leftmost pixel and each character advances 8, so the third one starts at x
        // + 16. Pixels outside the glyphs are not checked, nor are the picture's bounds, so the
        // text has to fit.
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if ((g[row] >> col & 1) && px[(y + row) * kMenuWidth + x + int(i) * 8 + col] != colour) return false;
    }
    return true;
}

TEST_F(Menu, TheWindowShowsThreeSlotsAroundTheSelection) {
    struct Case {
        int selected;
        const char* range;
        // The selection sits in the middle except at the ends, where the window stops: index 5 is
        // slot 6 in 5 to 7, while 0 gives 1 to 3 and 11 gives 10 to 12.
        int first;
    } cases[] = {{0, "01-03 / 12", 1}, {5, "05-07 / 12", 5}, {11, "10-12 / 12", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        psx_savestate_menu_set_state(1, c.selected);
        const uint32_t* px = picture();
        EXPECT_TRUE(shows_text(px, 24, 42, c.range, 0xFF7F8796));
        for (int k = 0; k < 3; ++k) {
            char label[16];
            std::snprintf(label, sizeof label, "SLOT %02d", c.first + k);
            // Labels count from 1 and the selection from 0. For index 5 the window starts at 5, so
            // k = 1 gives 6 == 5 + 1 and the middle row is highlighted.
            const bool selected = c.first + k == c.selected + 1;
            EXPECT_TRUE(shows_text(px, 46, 76 + 114 * k, label, selected ? 0xFFFFD24D : 0xFFE2E5EB)) << label;
            EXPECT_TRUE(shows_text(px, 306, 100 + 114 * k, "NEW SLOT", selected ? 0xFFFFFFFF : 0xFFB2B8C2));
        }
    }
    EXPECT_TRUE(shows_text(picture(), 432, 18, "F7 MENU", 0xFFB8BDC8));
}

TEST_F(Menu, ThePictureIsDrawnOnlyWhenSomethingChanged) {
    picture();
    picture();
    EXPECT_EQ(savestate_menu_redraw_count(), 1u);
    psx_savestate_menu_set_state(1, 0);
    picture();
    EXPECT_EQ(savestate_menu_redraw_count(), 1u) << "nothing changed";
    psx_savestate_menu_set_state(1, 1);
    picture();
    EXPECT_EQ(savestate_menu_redraw_count(), 2u) << "a move";

    // A save: the notice marks the picture, which then shows the slot's thumbnail and date.
    gpu_write_gp1(0x03000000);
    ASSERT_TRUE(savestate_request_save(1));
    // The request only queues the save; the poll carries it out. The resume hook is replaced
    // first, so the poll comes back to the test.
    savestate_set_resume_for_testing([](u32) {});
    savestate_poll(&cpu_, 0x80010040);
    ASSERT_TRUE(savestate_slot_exists(1));
    const uint32_t* px = picture();
    EXPECT_EQ(savestate_menu_redraw_count(), 3u);
    // Slot index 1 is the second row of the window, so its text lies at 100 + 114 = 214.
    EXPECT_FALSE(shows_text(px, 306, 214, "NEW SLOT", 0xFFFFFFFF));
    int64_t t = 0;
    ASSERT_TRUE(savestate_slot_mtime(1, &t));
    char date[32];
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&tt, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    EXPECT_TRUE(shows_text(px, 306, 214, date, 0xFFFFFFFF));
    // Row 225, column 196: a point 50 pixels into the second row's picture box, compared with the
    // fill of an empty one.
    EXPECT_NE(px[(61 + 114 + 50) * kMenuWidth + 146 + 50], 0xFF242A35u) << "the thumbnail, not the empty box";

    psx_savestate_menu_set_state(0, 1);
    EXPECT_EQ(psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

TEST_F(Menu, KeysMoveAndWrapAndTheOpeningKeyClosesOnlyWhenPressedAgain) {
    run({[] { press(SDLK_LEFT); }});
    EXPECT_EQ(savestate_menu_slot, 11);
    open(11);
    // Only the final slot is checked: the key 0 selects index 9, the tenth slot.
    run({[] { press(SDLK_DOWN); }, [] { press(SDLK_3); }, [] { press(SDLK_EQUALS); }, [] { press(SDLK_0); }});
    EXPECT_EQ(savestate_menu_slot, 9);

    open(9, SDLK_F7);
    // The press arrives while the flag from open() is still set, so it is ignored and all three
    // passes run.
    EXPECT_EQ(run({[] { push_key(SDLK_F7, true); }, [] {}}), 3u) << "held from the opening press: no close";
    open(9, SDLK_F7);
    // The first wait pushes the release, the second pass reads it and the third reads the new
    // press. This run also counts 3 passes, so the notice is what tells a real close from running
    // out of steps.
    EXPECT_EQ(run({[] { push_key(SDLK_F7, false); }, [] { push_key(SDLK_F7, true); }, [] {}}), 3u)
        << "released, then pressed again: closed in the third pass";
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_TRUE(notice_is("Save states closed"));
}

TEST_F(Menu, ThePadWrapsAndRepeatsEvery160Ms) {
    savestate_menu_ignore_toggle_release = 0;
    savestate_menu_slot = 11;
    g_pad.next = true;
    savestate_menu_poll_nav(1000);
    EXPECT_EQ(savestate_menu_slot, 0);
    // The last step was at 1000, so the next is due at 1160; 1159 is one millisecond short.
    for (uint32_t t : {1100u, 1159u}) savestate_menu_poll_nav(t);
    EXPECT_EQ(savestate_menu_slot, 0);
    savestate_menu_poll_nav(1160);
    EXPECT_EQ(savestate_menu_slot, 1);
    savestate_menu_poll_nav(1320);
    EXPECT_EQ(savestate_menu_slot, 2);
    g_pad = {};
    savestate_menu_poll_nav(1330);
    g_pad.previous = true;
    // Only 20 ms after the step at 1320, but the release in between and the change of direction
    // lift the wait.
    savestate_menu_poll_nav(1340);  // a new direction steps at once
    EXPECT_EQ(savestate_menu_slot, 1);

    // The binding that opened the menu closes it only after it was let go.
    g_pad = {};
    g_pad.toggle_binding = true;
    // At 2000 the binding is still held and is ignored, at 2010 its release clears the flag, and
    // at 2020 the new press closes the menu.
    savestate_menu_ignore_toggle_release = 1;
    savestate_menu_poll_nav(2000);
    EXPECT_TRUE(savestate_menu_open);
    g_pad.toggle_binding = false;
    savestate_menu_poll_nav(2010);
    g_pad.toggle_binding = true;
    savestate_menu_poll_nav(2020);
    EXPECT_FALSE(savestate_menu_open);
}

TEST_F(Menu, SubmittingSavesAndLoads) {
    // An empty slot stays open with its number counted from 1.
    savestate_menu_slot = 2;
    EXPECT_EQ(run({[] { press(SDLK_l); }, [] {}}), 3u) << "the menu stayed open";
    EXPECT_TRUE(notice_is("Slot 3 is empty"));
    EXPECT_FALSE(savestate_pending());

    // Shift+Enter saves and closes the menu; the request waits for the next safe point.
    open(2);
    // The key pushed in the first pass closes the menu in the second, whose wait still counts: 2
    // passes, where an open menu would give 3.
    EXPECT_EQ(run({[] { press(SDLK_RETURN, KMOD_LSHIFT); }, [] {}}), 2u);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_TRUE(savestate_pending());
    // Drops the save still pending, so the last check sees only what the netplay part leaves. The
    // netplay table and the configuration are set again after the reset, as in SetUp.
    savestate_reset_for_testing();
    savestate_set_netplay_for_testing(&kNet);
    savestate_configure(dir_.path(), 1, kEntry, "openbios", 0);

    // On a netplay guest neither is possible; on the host both go to netplay.
    make_slot(4);
    g_net.active = 1;
    for (SDL_Keycode key : {SDLK_s, SDLK_l}) {
        open(4);
        EXPECT_EQ(run({[key] { press(key); }, [] {}}), 3u) << "the menu stayed open";
        EXPECT_TRUE(notice_is("Save states are host-only in netplay"));
    }
    // The host's requests reach the netplay counters once each, and nothing is left pending
    // locally.
    g_net.host = 1;
    open(4);
    run({[] { press(SDLK_s); }});
    open(4);
    run({[] { press(SDLK_SPACE); }});
    EXPECT_EQ(g_net.saves, 1);
    EXPECT_EQ(g_net.loads, 1);
    EXPECT_FALSE(savestate_pending());
}

TEST_F(Menu, ClosingTheWindowInTheMenuEndsTheRun) {
    const size_t passes = run({[] {
                                   SDL_Event e{};
                                   e.type = SDL_QUIT;
                                   SDL_PushEvent(&e);
                               },
                               [] {}});
    // The quit event is pushed in the first wait; the second pass reads it and leaves before its
    // own wait, so the count stays at 1.
    EXPECT_EQ(passes, 1u) << "the second pass leaves before it presents";
    EXPECT_TRUE(present_path_leave_pending());
}

}  // namespace
