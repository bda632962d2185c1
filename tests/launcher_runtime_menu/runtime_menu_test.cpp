// The in-game settings menu without a window: sections, navigation, changing values, the standard
// definition, and the software renderer's pictures.
#include "launcher/runtime_menu/riraza_runtime_ui.h"

#include "common/trace_ref.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A host keeping its values by item key and counting what the menu asked of it.
struct Host {
    // A key that is absent here makes get fail, just as fail_reads does for all keys.
    std::map<std::string, int32_t> values;
    std::map<std::string, std::string> texts;
    // Attempts, not successes: "key=value" for a changed value and "key!" for an action. A write
    // that fails is listed too.
    std::vector<std::string> writes;
    std::vector<int> open_changes;
    int saved = 0;
    bool fail_writes = false;
    bool fail_reads = false;
    // Holds one item key at a time, the item for which enabled answers 0.
    std::string disabled;

    static Host& of(void* user) { return *static_cast<Host*>(user); }
    static int get(void* user, const RirazaRuntimeUiItem* item, int32_t* out) {
        Host& h = of(user);
        const auto it = h.values.find(item->key);
        if (h.fail_reads || it == h.values.end()) return 0;
        *out = it->second;
        return 1;
    }
    static int set(void* user, const RirazaRuntimeUiItem* item, int32_t value) {
        Host& h = of(user);
        // Logged before the failure switch is looked at, so a refused write can be told from one
        // that was never tried.
        h.writes.push_back(std::string(item->key) + "=" + std::to_string(value));
        if (h.fail_writes) return 0;
        h.values[item->key] = value;
        return 1;
    }
    static int activate(void* user, const RirazaRuntimeUiItem* item) {
        of(user).writes.push_back(std::string(item->key) + "!");
        // The attempt is logged either way; "system.broken" is the action that reports failure.
        return std::strcmp(item->key, "system.broken") != 0;
    }
    static int enabled(void* user, const RirazaRuntimeUiItem* item) { return of(user).disabled != item->key; }
    static void on_saved(void* user) { ++of(user).saved; }
    static void on_open(void* user, int open) { of(user).open_changes.push_back(open); }
    static int get_text(void* user, const RirazaRuntimeUiItem* item, char* buffer, size_t capacity) {
        Host& h = of(user);
        const auto it = h.texts.find(item->key);
        // A key without a text is a failed read and leaves the buffer untouched.
        // TextItemsEditAndCommit relies on this for its first edit.
        if (it == h.texts.end()) return 0;
        std::snprintf(buffer, capacity, "%s", it->second.c_str());
        return 1;
    }
    static int set_text(void* user, const RirazaRuntimeUiItem* item, const char* text) {
        of(user).texts[item->key] = text;
        return 1;
    }

    RirazaRuntimeUiConfig config(const RirazaRuntimeUiItem* items, size_t count) {
        RirazaRuntimeUiConfig c{};
        c.title = "Settings";
        c.items = items;
        c.item_count = count;
        // The callbacks find their host through this pointer, so the Host must stay alive and in
        // place as long as the menu does. The closing call made by destroy needs it too.
        c.user = this;
        c.get_value = &get;
        c.set_value = &set;
        c.activate = &activate;
        c.is_enabled = &enabled;
        c.on_saved = &on_saved;
        c.on_open_changed = &on_open;
        c.get_text = &get_text;
        c.set_text = &set_text;
        c.platform_id = "psx";
        return c;
    }
};

// Uneven on purpose: a menu that mixed up an index with its value, or added a step of 1, would not
// land on 10, 20 or 40.
constexpr int32_t kSteps[] = {10, 20, 40};
constexpr const char* kQuality[] = {"Low", "Mid", "High"};

// Two sections, an item without section, and one of every kind.
const RirazaRuntimeUiItem kItems[] = {
    {"audio.volume", "Audio", "Volume", "Set the volume.", RIRAZA_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
    {"video.steps", "Video", "Steps", nullptr, RIRAZA_RUNTIME_UI_CHOICE, 10, 40, 1, kQuality, 3, kSteps},
    {"video.mode", "Video", "Mode", "", RIRAZA_RUNTIME_UI_CHOICE, 0, 3, 1, nullptr, 4, nullptr},
    {"video.vsync", "Video", "VSync", nullptr, RIRAZA_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"misc.name", nullptr, "Name", nullptr, RIRAZA_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"audio.mute", "Audio", "Mute", nullptr, RIRAZA_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"system.save", "", "Save", nullptr, RIRAZA_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.broken", "", "Broken", nullptr, RIRAZA_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};
// Section numbers follow the first item of each section in kItems: Audio, then Video, then the
// items whose section is null or empty. Reordering kItems can change them.
constexpr size_t kAudio = 0, kVideo = 1, kSettings = 2;

class RuntimeMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting values near the edges: 95 is one step of 5 below the volume's top, 15 is not
        // among kSteps, and 3 is the last of the four modes.
        host_.values = {{"audio.volume", 95}, {"video.steps", 15}, {"video.mode", 3}, {"video.vsync", 0},
                        {"audio.mute", 0}};
        const RirazaRuntimeUiConfig c = host_.config(kItems, std::size(kItems));
        // The configuration is a local of SetUp and gone when a test starts, so the menu cannot
        // depend on that struct itself; the items and the host live on.
        ui_ = riraza_runtime_ui_create(&c);
        ASSERT_NE(ui_, nullptr);
    }
    void TearDown() override { riraza_runtime_ui_destroy(ui_); }

    // Opens the menu, enters the section and stands on the item.
    void stand_on(size_t section, size_t item) {
        riraza_runtime_ui_open(ui_);
        riraza_runtime_ui_enter_section(ui_, section);
        // Set directly after entering, so a test reaches its item without a row of DOWN presses
        // that would depend on the navigation working.
        ui_->current_item = item;
    }
    // Sends a press, not a release, and hands back whether the menu consumed it.
    int press(int event, int repeat = 0) { return riraza_runtime_ui_handle_input(ui_, event, 1, repeat); }

    Host host_;
    RirazaRuntimeUi* ui_ = nullptr;
};

TEST_F(RuntimeMenuTest, SectionsInOrderOfFirstAppearanceAndItemsWithoutOneUnderSettings) {
    // The names below are read by index, so the count has to be right before going on.
    ASSERT_EQ(ui_->section_count, 3u);
    EXPECT_STREQ(ui_->sections[kAudio], "Audio");
    EXPECT_STREQ(ui_->sections[kVideo], "Video");
    EXPECT_STREQ(ui_->sections[kSettings], "Settings");
    EXPECT_EQ(riraza_runtime_ui_section_item_count(ui_, kAudio), 2u);
    EXPECT_EQ(riraza_runtime_ui_section_item_count(ui_, kVideo), 3u);
    // A section past the end holds no items, and an item past the end of its section, below, is
    // null.
    EXPECT_EQ(riraza_runtime_ui_section_item_count(ui_, 3), 0u);
    // Audio's items are not neighbours: volume is kItems[0] and mute is kItems[5]. The pointer
    // comparison also shows that the menu hands out the host's own entries.
    EXPECT_EQ(riraza_runtime_ui_section_item(ui_, kAudio, 1), &kItems[5]);
    EXPECT_EQ(riraza_runtime_ui_section_item(ui_, kAudio, 2), nullptr);

    // The items without a section (null and empty) are found, reached and changed there.
    ASSERT_EQ(riraza_runtime_ui_section_item_count(ui_, kSettings), 3u);
    EXPECT_EQ(riraza_runtime_ui_section_item(ui_, kSettings, 0), &kItems[4]);
    EXPECT_EQ(riraza_runtime_ui_section_item(ui_, kSettings, 2), &kItems[7]);
    press(RIRAZA_RUNTIME_UI_EVENT_MENU);
    press(RIRAZA_RUNTIME_UI_EVENT_UP);  // wraps from the first section to the last
    EXPECT_EQ(ui_->current_section, kSettings);
    press(RIRAZA_RUNTIME_UI_EVENT_ACCEPT);
    EXPECT_EQ(ui_->in_section, 1);
    press(RIRAZA_RUNTIME_UI_EVENT_DOWN);
    press(RIRAZA_RUNTIME_UI_EVENT_ACCEPT);
    // The first accept entered the section and activated nothing; DOWN then moved from the name to
    // "Save", and the second accept ran it. Hence exactly one entry.
    EXPECT_EQ(host_.writes, std::vector<std::string>{"system.save!"});
    EXPECT_STREQ(ui_->status, "Done");
    EXPECT_EQ(ui_->status_frames, 90);

    const RirazaRuntimeUiConfig none{};
    // A null configuration and one without items both give no menu.
    EXPECT_EQ(riraza_runtime_ui_create(nullptr), nullptr);
    EXPECT_EQ(riraza_runtime_ui_create(&none), nullptr);
}

TEST_F(RuntimeMenuTest, AdjustingEdgeCases) {
    struct Step {
        const char* what;
        size_t section, item;
        int event, repeat;
        const char* key;
        int32_t after;
        size_t writes;  // writes so far
    };
    // The rows build on each other. Volume goes 95, 100, stays at 100, then back to 95. The
    // unlisted 15 counts as entry 0, so right gives entry 1, which is 20; left gives 10, and left
    // again wraps to 40. The mode goes 3, 0, 3, 2. Inserting or moving a row changes the values
    // and the write counts after it.
    const Step steps[] = {
        {"range to its top", kAudio, 0, RIRAZA_RUNTIME_UI_EVENT_RIGHT, 0, "audio.volume", 100, 1},
        {"range at its top writes nothing", kAudio, 0, RIRAZA_RUNTIME_UI_EVENT_RIGHT, 0, "audio.volume", 100, 1},
        {"range follows repeats", kAudio, 0, RIRAZA_RUNTIME_UI_EVENT_LEFT, 1, "audio.volume", 95, 2},
        {"value not in the list counts as the first", kVideo, 0, RIRAZA_RUNTIME_UI_EVENT_RIGHT, 0, "video.steps", 20,
         3},
        {"choice values wrap left", kVideo, 0, RIRAZA_RUNTIME_UI_EVENT_LEFT, 0, "video.steps", 10, 4},
        {"choice values wrap left again", kVideo, 0, RIRAZA_RUNTIME_UI_EVENT_LEFT, 0, "video.steps", 40, 5},
        {"choice wraps right", kVideo, 1, RIRAZA_RUNTIME_UI_EVENT_RIGHT, 0, "video.mode", 0, 6},
        {"choice wraps left", kVideo, 1, RIRAZA_RUNTIME_UI_EVENT_LEFT, 0, "video.mode", 3, 7},
        {"choice steps left", kVideo, 1, RIRAZA_RUNTIME_UI_EVENT_LEFT, 0, "video.mode", 2, 8},
        {"toggle ignores repeats", kVideo, 2, RIRAZA_RUNTIME_UI_EVENT_RIGHT, 1, "video.vsync", 0, 8},
        {"toggle flips", kVideo, 2, RIRAZA_RUNTIME_UI_EVENT_LEFT, 0, "video.vsync", 1, 9},
        {"accept flips a toggle", kVideo, 2, RIRAZA_RUNTIME_UI_EVENT_ACCEPT, 0, "video.vsync", 0, 10},
    };
    int saved = 0;
    for (const Step& s : steps) {
        stand_on(s.section, s.item);
        const size_t writes_before = host_.writes.size();
        // Cleared so that a nonzero count after the press can come from this row alone.
        ui_->status_frames = 0;
        // An open menu consumes the press even where the value cannot change, so it does not fall
        // through to the game.
        EXPECT_EQ(press(s.event, s.repeat), 1) << s.what;
        EXPECT_EQ(host_.values[s.key], s.after) << s.what;
        EXPECT_EQ(host_.writes.size(), s.writes) << s.what;
        // A write must bring exactly one save notice and a fresh status; a press without a write
        // must bring neither.
        if (host_.writes.size() > writes_before) {
            ++saved;
            EXPECT_STREQ(ui_->status, "Saved") << s.what;
            EXPECT_EQ(ui_->status_frames, 90) << s.what;
        } else {
            EXPECT_EQ(ui_->status_frames, 0) << s.what;
        }
        EXPECT_EQ(host_.saved, saved) << s.what;
    }

    // A failed write or read, a disabled item and a missing reader change nothing and show nothing.
    ui_->status_frames = 0;
    // The table left the volume at 95. Each press below would lower it by 5 if it got through, so
    // one look at the value afterwards covers all of them.
    stand_on(kAudio, 0);
    host_.fail_writes = true;
    press(RIRAZA_RUNTIME_UI_EVENT_LEFT);
    host_.fail_writes = false;
    host_.fail_reads = true;
    press(RIRAZA_RUNTIME_UI_EVENT_LEFT);
    host_.fail_reads = false;
    host_.disabled = "audio.volume";
    press(RIRAZA_RUNTIME_UI_EVENT_LEFT);
    EXPECT_EQ(host_.values["audio.volume"], 95);
    EXPECT_EQ(ui_->status_frames, 0);
    // The notice must not follow a write that the host refused.
    EXPECT_EQ(host_.saved, saved);
    host_.disabled.clear();
    // The last obstacle is a menu without a reader: the current value cannot be known, so there is
    // nothing to step from.
    ui_->config.get_value = nullptr;
    press(RIRAZA_RUNTIME_UI_EVENT_LEFT);
    EXPECT_EQ(host_.values["audio.volume"], 95);
}

TEST_F(RuntimeMenuTest, NavigationOpensClosesAndWraps) {
    // Closed: only a fresh press of the menu event is consumed, and it opens.
    EXPECT_EQ(press(RIRAZA_RUNTIME_UI_EVENT_UP), 0);
    // A held menu key must not open the menu, and neither must the release in the next line;
    // otherwise one long press could open it again right after closing.
    EXPECT_EQ(press(RIRAZA_RUNTIME_UI_EVENT_MENU, 1), 0);
    EXPECT_EQ(riraza_runtime_ui_handle_input(ui_, RIRAZA_RUNTIME_UI_EVENT_MENU, 0, 0), 0);
    EXPECT_EQ(riraza_runtime_ui_is_open(ui_), 0);
    EXPECT_EQ(press(RIRAZA_RUNTIME_UI_EVENT_MENU), 1);
    EXPECT_EQ(riraza_runtime_ui_is_open(ui_), 1);
    // The host hears about the opening once, and the refused events before it left no trace.
    EXPECT_EQ(host_.open_changes, std::vector<int>{1});

    // Open: everything is consumed; releases and unknown events do nothing.
    EXPECT_EQ(riraza_runtime_ui_handle_input(ui_, RIRAZA_RUNTIME_UI_EVENT_DOWN, 0, 0), 1);
    // A number that matches none of the events used here: it is consumed like the rest but moves
    // nothing.
    EXPECT_EQ(press(7), 1);
    EXPECT_EQ(ui_->current_section, 0u);
    press(RIRAZA_RUNTIME_UI_EVENT_DOWN);
    press(RIRAZA_RUNTIME_UI_EVENT_DOWN);
    press(RIRAZA_RUNTIME_UI_EVENT_DOWN);
    // Three presses over three sections: 0, 1, 2 and back to 0.
    EXPECT_EQ(ui_->current_section, 0u) << "down wraps past the last section";
    press(RIRAZA_RUNTIME_UI_EVENT_RIGHT);
    EXPECT_EQ(host_.writes.size(), 0u) << "left and right outside a section change nothing";
    press(RIRAZA_RUNTIME_UI_EVENT_ACCEPT, 1);
    EXPECT_EQ(ui_->in_section, 0) << "a held accept does not enter";
    press(RIRAZA_RUNTIME_UI_EVENT_DOWN);
    press(RIRAZA_RUNTIME_UI_EVENT_ACCEPT);
    EXPECT_EQ(ui_->in_section, 1);
    // The DOWN before the accept moved from Audio to Video, and entering keeps that section.
    EXPECT_EQ(ui_->current_section, kVideo);
    press(RIRAZA_RUNTIME_UI_EVENT_UP);
    // Video has three items, so going up from item 0 lands on item 2.
    EXPECT_EQ(ui_->current_item, 2u) << "up wraps to the last item";
    press(RIRAZA_RUNTIME_UI_EVENT_BACK, 1);
    EXPECT_EQ(ui_->in_section, 1) << "a held back does nothing";
    press(RIRAZA_RUNTIME_UI_EVENT_BACK);
    // Back leaves one level at a time: the first fresh press returns to the section list and
    // resets the item, the second closes the menu.
    EXPECT_EQ(ui_->in_section, 0);
    EXPECT_EQ(ui_->current_item, 0u);
    EXPECT_EQ(ui_->open, 1);
    press(RIRAZA_RUNTIME_UI_EVENT_BACK);
    EXPECT_EQ(ui_->open, 0);
    EXPECT_EQ(host_.open_changes, (std::vector<int>{1, 0}));

    // Opening again keeps the section but not the position within it; destroy closes an open menu.
    riraza_runtime_ui_open(ui_);
    riraza_runtime_ui_open(ui_);
    EXPECT_EQ(ui_->current_section, kVideo);
    // The second open found the menu already open and was not reported, so the list grew by a
    // single 1.
    EXPECT_EQ(host_.open_changes, (std::vector<int>{1, 0, 1}));
    // The menu event closes from any level in one press, unlike back. Here the menu stands in the
    // section list.
    press(RIRAZA_RUNTIME_UI_EVENT_MENU);
    EXPECT_EQ(host_.open_changes, (std::vector<int>{1, 0, 1, 0}));
    riraza_runtime_ui_open(ui_);
    riraza_runtime_ui_destroy(ui_);
    // Cleared so that TearDown does not destroy the same menu again.
    ui_ = nullptr;
    // The final 0 came from destroy, so a host that pauses its game while the menu is open is told
    // to go on.
    EXPECT_EQ(host_.open_changes, (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST_F(RuntimeMenuTest, TextItemsEditAndCommit) {
    // Item 0 of this section is "misc.name", the one text item in kItems.
    stand_on(kSettings, 0);
    press(RIRAZA_RUNTIME_UI_EVENT_RIGHT);
    EXPECT_EQ(riraza_runtime_ui_wants_text_input(ui_), 0) << "only accept starts editing";
    press(RIRAZA_RUNTIME_UI_EVENT_ACCEPT);
    EXPECT_EQ(riraza_runtime_ui_wants_text_input(ui_), 1);
    // The host has no text for the key yet, so its reader returned 0 and the editor must not show
    // leftovers.
    EXPECT_STREQ(ui_->text, "") << "a failed read starts empty";
    EXPECT_EQ(riraza_runtime_ui_commit_text(ui_, &kItems[4], "Player One"), 1);
    EXPECT_EQ(host_.texts["misc.name"], "Player One");
    EXPECT_STREQ(ui_->status, "Saved");
    EXPECT_EQ(host_.saved, 1);

    // Room for six characters and the terminating zero: "Player One" is cut to "Player".
    char small[7];
    riraza_runtime_ui_current_text(ui_, &kItems[4], small, sizeof small);
    EXPECT_STREQ(small, "Player");
    riraza_runtime_ui_close(ui_);
    // Closing has to end the editing as well, or the menu would keep asking for text input while
    // it is not shown.
    EXPECT_EQ(ui_->text_active, 0);
    EXPECT_EQ(riraza_runtime_ui_wants_text_input(ui_), 0);
}

TEST(RuntimeMenuStandard, BuildsTheRequestedItemsInOrder) {
    Host host;
    const RirazaRuntimeUiItem extra = {"input.gyro_sensitivity", "Input", "Gyro", nullptr, RIRAZA_RUNTIME_UI_RANGE,
                                       25, 400, 25, nullptr, 0, nullptr};
    RirazaRuntimeUiStandardConfig sc{};
    // The base brings the callbacks and the title but no items; those come from the mask and the
    // extra list.
    sc.base = host.config(nullptr, 0);
    // A mask carries no order, so the sequence checked below is the menu's own: the texture filter
    // comes before the video filter and the resolution scale, whatever the order written here.
    sc.item_mask = (1u << RIRAZA_RUNTIME_UI_STD_VIEW_MODE) | (1u << RIRAZA_RUNTIME_UI_STD_RESOLUTION_SCALE) |
                   (1u << RIRAZA_RUNTIME_UI_STD_FMV_FILTER) | (1u << RIRAZA_RUNTIME_UI_STD_TEXTURE_FILTER) |
                   (1u << RIRAZA_RUNTIME_UI_STD_VOLUME) | (1u << RIRAZA_RUNTIME_UI_STD_RESET);
    sc.view_mode_mask = 1u << 2;
    sc.adaptive_label = "Live";
    sc.extra_items = &extra;
    sc.extra_item_count = 1;
    RirazaRuntimeUi* ui = riraza_runtime_ui_create_standard(&sc);
    ASSERT_NE(ui, nullptr);
    std::vector<std::string> keys;
    for (size_t i = 0; i < ui->config.item_count; ++i) keys.emplace_back(ui->config.items[i].key);
    // The extra item comes after all standard ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"display.view_mode", "graphics.texture_filter", "graphics.fmv_filter",
                                              "graphics.resolution_scale", "audio.volume", "system.reset",
                                              "input.gyro_sensitivity"}));
    // The six standard items share four sections, and the extra item brings "Input" as the fifth.
    ASSERT_EQ(ui->section_count, 5u);
    EXPECT_STREQ(ui->sections[4], "Input");

    const RirazaRuntimeUiItem& view = ui->config.items[0];
    // Bit 2 alone was requested, yet "Native" is offered as well, so the player can always turn
    // the mode off. "Live" is the second label but stands for value 2: positions and values differ
    // here and have to be mapped through choice_values.
    ASSERT_EQ(view.choice_count, 2u);
    EXPECT_STREQ(view.choice_labels[0], "Native");
    EXPECT_STREQ(view.choice_labels[1], "Live");
    EXPECT_EQ(view.choice_values[1], 2);
    EXPECT_STREQ(ui->config.items[2].choice_labels[3], "Bicubic");
    EXPECT_EQ(ui->config.items[3].max, 8) << "scale maximum 0 means 8";
    EXPECT_EQ(ui->config.items[4].step, 5);
    EXPECT_STREQ(ui->config.items[5].help, "Reset the emulated machine.");
    riraza_runtime_ui_destroy(ui);

    // With neither standard nor extra items there is nothing to show, and no menu is made.
    sc.item_mask = 0;
    sc.extra_item_count = 0;
    EXPECT_EQ(riraza_runtime_ui_create_standard(&sc), nullptr);
    EXPECT_EQ(riraza_runtime_ui_create_standard(nullptr), nullptr);
}

// --- Software renderer ----------------------------------------------------------------------------

constexpr uint32_t kBackdrop = 0xff808080u;

// A pixel buffer filled with the backdrop, so that any pixel the renderer did not touch can be
// recognised. The optional padding makes the rows in memory longer than the picture.
struct Picture {
    int width, height, stride_pixels;
    std::vector<uint32_t> pixels;
    Picture(int w, int h, int pad = 0) : width(w), height(h), stride_pixels(w + pad), pixels(size_t(w + pad) * h, kBackdrop) {}
    // Rows are stepped by the stride, not the width, so x may also point into the padding.
    uint32_t at(int x, int y) const { return pixels[size_t(y) * stride_pixels + x]; }
    void render(RirazaRuntimeUi* ui) {
        // The renderer takes its stride in bytes, four for each pixel.
        riraza_runtime_ui_render_argb8888(ui, pixels.data(), width, height, stride_pixels * 4);
    }
    // Covers the whole buffer with its padding, so a write past a row's end changes the digest
    // too.
    std::string digest() const {
        return tessaly_test::hex64(tessaly_test::digest64(reinterpret_cast<const uint8_t*>(pixels.data()),
                                                          pixels.size() * sizeof(uint32_t)));
    }
};

// A panel pixel: the panel colour at alpha 238 over the darkened backdrop.
uint32_t over_panel(uint32_t panel) {
    // The backdrop's 128 scaled by 125/255 with integer division is 62, or 0x3e: the grey expected
    // outside the panel below.
    const uint32_t shaded = (0x80u * 125u) / 255u;
    // The weights 238 and 17 add up to 255. For the panel's red, 0x12 or 18, this gives (18 * 238
    // + 62 * 17) / 255 = 20; the division rounds down, as the exact comparison needs.
    const auto mix = [shaded](uint32_t c) { return (c * 238u + shaded * 17u) / 255u; };
    return 0xff000000u | mix((panel >> 16) & 0xff) << 16 | mix((panel >> 8) & 0xff) << 8 | mix(panel & 0xff);
}

TEST_F(RuntimeMenuTest, SoftwarePicturesAtTwoSizes) {
    constexpr uint32_t kAccent = 0xff2d7cffu, kHighlight = 0xff202c45u, kPanel = 0x121725u;
    std::vector<std::string> lines;

    // Closed, no pixels, a stride too small: nothing is drawn.
    Picture p(640, 480);
    p.render(ui_);
    riraza_runtime_ui_open(ui_);
    // One byte less than 640 pixels need, the nearest stride that must be refused.
    riraza_runtime_ui_render_argb8888(ui_, p.pixels.data(), 640, 480, 640 * 4 - 1);
    riraza_runtime_ui_render_argb8888(ui_, nullptr, 640, 480, 640 * 4);
    EXPECT_EQ(p.at(0, 0), kBackdrop);
    EXPECT_EQ(p.at(320, 240), kBackdrop);

    // 640x480: unit 2, the panel 488 wide from x 76, its border in the accent, the outside darkened.
    ui_->current_section = kVideo;
    // Drawn into the picture the refused calls left untouched. Rendering darkens what is already
    // there, so an earlier drawing would have shifted all the colours below.
    p.render(ui_);
    EXPECT_EQ(p.at(75, 100), 0xff3e3e3eu);
    EXPECT_EQ(p.at(76, 100), kAccent);
    // Columns 76 and 77 are the border, one unit of two pixels; the panel's own colour starts at
    // 78.
    EXPECT_EQ(p.at(77, 100), kAccent);
    EXPECT_EQ(p.at(78, 100), over_panel(kPanel));
    EXPECT_EQ(p.at(76 + 487, 100), kAccent);
    // The panel ends at 76 + 488 = 564, which leaves 76 columns on the right as on the left, so it
    // is centred.
    EXPECT_EQ(p.at(76 + 488, 100), 0xff3e3e3eu);
    EXPECT_EQ(p.at(320, 12), kAccent);
    EXPECT_EQ(p.at(320, 11), 0xff3e3e3eu);
    // The second section's row (y 38u + 15u) is highlighted, the first is not.
    EXPECT_EQ(p.at(90, 2 * (38 + 15 - 3)), kHighlight);
    // With a unit of 2 this is pixel row 70 for the first section; the highlighted second one is
    // probed 30 pixels lower, at row 100.
    EXPECT_EQ(p.at(90, 2 * (38 - 3)), over_panel(kPanel));
    lines.push_back("sections-640x480 " + p.digest());

    // Inside the section with a status, on a stride wider than the picture: the padding stays untouched.
    Picture q(320, 240, 7);
    stand_on(kVideo, 1);
    // Moves the mode from 3 around to 0, which saves and so puts a status on the picture.
    press(RIRAZA_RUNTIME_UI_EVENT_RIGHT);
    ASSERT_EQ(ui_->status_frames, 90);
    q.render(ui_);
    EXPECT_EQ(ui_->status_frames, 89) << "each render counts one frame of the status";
    // In a picture 320 wide with 7 pixels of padding, column 320 is the first padded one and 326
    // the last; row 239 is the bottom row.
    EXPECT_EQ(q.at(320, 10), kBackdrop);
    EXPECT_EQ(q.at(326, 239), kBackdrop);
    EXPECT_EQ(q.at(38 + 4, 38 + 15 - 3), kHighlight) << "unit 1: the second item's row";
    lines.push_back("items-320x240 " + q.digest());

    // A subtitle too long for the title's line moves to a second line and everything below by 10 units.
    ui_->config.subtitle = "A SUBTITLE FAR TOO LONG FOR THE TITLE LINE";
    Picture r(640, 480);
    r.render(ui_);
    // The highlight moved from pixel row 100 to row 120, ten units of two pixels; the old place,
    // checked next, is plain panel now.
    EXPECT_EQ(r.at(90, 2 * (48 + 15 - 3)), kHighlight);
    EXPECT_EQ(r.at(90, 2 * (38 + 15 - 3)), over_panel(kPanel));
    lines.push_back("subtitle-640x480 " + r.digest());
    // The digests catch changes the single pixels above miss. Each line starts with its picture's
    // name, and the names and their order belong to the reference.
    tessaly_test::expect_reference("launcher_runtime_menu/menu_pictures.ref", "software", lines);
}

}  // namespace
