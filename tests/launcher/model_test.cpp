// The launcher model built from the host's settings and game description: normalisation, the profile
// chosen by console name, the initial disc check, card summaries, views, defaults and the hand-back.
#include "launcher/launcher_model.h"

#include "cdrom/disc_fixture.h"
#include "common/test_util.h"
#include "frontend/frontend_settings.h"
#include "frontend/launcher_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Three labels exist, but psx_game() passes a count of 2, so Vulkan lies past the offered range.
// Index 1 is the entry whose text contains OpenGL, which the renderer fallback looks for.
constexpr const char* kPsxRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
constexpr const char* kShortcuts[] = {"Rewind", "Save states"};

// A small host that does what the front end's adapter does for this program.
struct TestHost {
    // These are static because the host callbacks are plain functions that receive a path and a
    // record but no context pointer. Tests therefore share this state, and reset() has to run
    // between them.
    static inline int disc_calls = 0;
    static inline bool disc_record_was_zero = false;
    static inline std::string disc_path;
    static inline int disc_answer = 1;

    // Stands in for the host's disc check. It notes the call before deciding the outcome, so a
    // refused check is still counted. With disc_answer at 0 it returns without touching the
    // record, and whatever the model then reports is its own doing.
    static int disc_verify(const char* path, RirazaLauncherCDiscVerify* out) {
        ++disc_calls;
        disc_path = path;
        RirazaLauncherCDiscVerify zero{};
        // Compares the raw bytes of the incoming record with a zeroed one. This has to happen
        // before the memsets below, which would destroy the evidence that the model cleared the
        // record first.
        disc_record_was_zero = std::memcmp(out, &zero, sizeof zero) == 0;
        if (!disc_answer) return 0;
        // Every text filled to its last byte, unterminated: the model must cut them.
        std::memset(out->serial, 'S', sizeof out->serial);
        std::memset(out->region, 'R', sizeof out->region);
        std::memset(out->fingerprint, 'f', sizeof out->fingerprint);
        std::memset(out->note, 'n', sizeof out->note);
        out->boot_found = 1;
        out->verdict = 2;
        out->track_count = 3;
        out->fingerprint_valid = 1;
        return 1;
    }

    static inline int inspect_answer = 1;
    // Describes a card with its first and last tested blocks in use. The word "blank" anywhere in
    // the path selects an unformatted card, so a test picks the answer through the file name. A
    // refusal leaves the record as it came.
    static int memcard_inspect(const char* path, RirazaLauncherCMemcard* out) {
        if (!inspect_answer) return 0;
        out->formatted = std::strstr(path, "blank") ? 0 : 1;
        // Blocks 0 and 14 become bits 0 and 14 of the model's mask: 0x0001 + 0x4000 = 0x4001.
        out->block_used[0] = 1;
        out->block_used[14] = 1;
        out->used_blocks = 2;
        return 1;
    }

    // Puts both answers back to success and forgets the recorded call. A new static member needs a
    // line here, or its value carries over from one test to the next.
    static void reset() {
        disc_calls = 0;
        disc_record_was_zero = false;
        disc_path.clear();
        disc_answer = 1;
        inspect_answer = 1;
    }
};

// Describes a PlayStation game with the setting rows these tests normalise. The braces zero the
// rest, so the defaults block is null and frame interpolation is not offered until a test sets
// them.
RirazaLauncherCGameInfo psx_game() {
    RirazaLauncherCGameInfo g{};
    g.title = "Test Game";
    g.region_label = "NTSC-U";
    g.players = 2;
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    g.media_noun = "Disc";
    g.offers_pad_mode = 1;
    g.pad_mode_selectable = 1;
    g.offers_window_size = g.offers_renderer = g.offers_supersampling = g.offers_antialiasing = 1;
    g.offers_texture_filter = g.offers_screen_model = g.offers_spu_hq = g.offers_perspective = 1;
    g.offers_rewind = g.offers_vsync = g.offers_fmv_filter = g.offers_deadzone = 1;
    g.offers_bios_select = 1;
    g.renderer_labels = kPsxRenderers;
    // One less than the label array holds. A test that asks for renderer 7 must fall back within
    // these two entries.
    g.renderer_count = 2;
    g.offers_shortcuts = 1;
    g.shortcut_labels = kShortcuts;
    g.shortcut_count = 2;
    g.disc_verify = &TestHost::disc_verify;
    g.memcard_inspect = &TestHost::memcard_inspect;
    return g;
}

// A plausible host record for tests that change a few fields. Fields not named here are zero,
// including the dead zones, the card flags and the texts.
RirazaLauncherCSettings usual_settings() {
    RirazaLauncherCSettings s{};
    s.window_width = 1280;
    s.supersampling = 2;
    s.fmv_filter = 2;
    s.vsync = 1;
    s.rewind_depth = 100;
    s.rewind_interval = 4;
    s.renderer = 1;
    return s;
}

// Runs the real initialiser on a fresh model. Settings, description and media may each be null,
// and the tests use those cases on purpose. Media is the path of the disc or ROM chosen at start;
// leaving it out means nothing is selected.
std::unique_ptr<LauncherModel> build(const RirazaLauncherCSettings* s, const RirazaLauncherCGameInfo* g,
                                     const char* media = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), s, g, media);
    return m;
}

class LauncherModelTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so a test may leave disc_answer or inspect_answer at 0
    // without restoring them.
    void SetUp() override { TestHost::reset(); }
};

// The count is limited by the profile, not by a common maximum: a request for 12 gives 8 on the
// PlayStation profile, 4 on Nintendo 64 and 2 on SNES. Zero means unspecified and gives 2, while
// -3 is raised to 1.
TEST_F(LauncherModelTest, PlayerCountFollowsTheProfileMaximum) {
    struct Case {
        int players;
        const char* console;
        bool psx_flags;
        int expected;
        const LauncherSystemProfile* profile;
    };
    const Case cases[] = {
        {0, "PLAYSTATION", true, 2, &kSystemProfilePsx},
        {12, "PLAYSTATION", true, 8, &kSystemProfilePsx},
        {12, "", false, 2, &kSystemProfileSnes},
        {12, nullptr, true, 8, &kSystemProfilePsx},  // unknown console with psx rows offered
        {12, "NINTENDO 64", false, 4, &kSystemProfileN64},
        {-3, "playstation", true, 1, &kSystemProfilePsx},
    };
    for (const Case& c : cases) {
        RirazaLauncherCGameInfo g{};
        g.players = c.players;
        g.console_name = c.console;
        // Offering a renderer row is the hint that selects the PlayStation profile when the
        // console name is null. Without the hint, the empty name in the third case ends up with
        // the SNES profile.
        g.offers_renderer = c.psx_flags;
        auto m = build(nullptr, &g);
        EXPECT_EQ(m->players, c.expected) << c.players << " " << (c.console ? c.console : "(null)");
        EXPECT_EQ(m->profile, c.profile);
    }
}

// Feeds one bad value per row and checks what each becomes. The rows are offered by psx_game(),
// which matters: the same sort of value stays untouched when its row is not offered.
TEST_F(LauncherModelTest, InitNormalisesTheSettingsRows) {
    RirazaLauncherCSettings s = usual_settings();
    s.rewind_interval = 30;
    s.rewind_depth = 75;
    s.fmv_filter = 0;
    s.vsync = 0;
    s.window_width = 1024;
    // With two renderers offered, 7 is no valid index. The result is found by searching the
    // labels, not by cutting 7 to the last index, although both would give 1 here.
    s.renderer = 7;
    s.supersampling = 9;
    s.screen_kind = 11;
    s.texture_filter = 5;
    s.frame_interpolation_fps = 100;
    s.memcard_inserted[1] = 0;
    // Two different values show that the slots are handled apart: 33 comes out as 30, and 80 comes
    // out as the upper limit of 50.
    s.deadzone_pct[0] = 33;
    s.deadzone_pct[1] = 80;
    s.memcard_inserted[0] = 0;
    std::string long_bios(600, 'b');
    // Fills the field up to its last byte, which stays zero from the initialisation. The expected
    // length of 511 shows that the longest text that fits is kept whole.
    std::memcpy(s.bios_path, long_bios.data(), sizeof s.bios_path - 1);
    // A launch request left in the host's record must not survive into a new launcher session, so
    // the model clears the flag.
    s.netplay_launch.valid = 1;
    RirazaLauncherCGameInfo g = psx_game();
    g.shortcut_count = 12;
    g.fixed_pad_mode = -4;
    // psx_game() leaves this row off. It has to be offered here for the rate of 100 to be examined
    // and replaced by 0.
    g.offers_frame_interp = 1;
    auto m = build(&s, &g);
    const RirazaLauncherCSettings& out = m->settings;
    EXPECT_EQ(out.rewind_interval, 15);
    EXPECT_EQ(out.rewind_depth, 50);
    EXPECT_EQ(out.fmv_filter, 4);
    EXPECT_EQ(out.vsync, 1);
    EXPECT_EQ(out.window_width, 960);
    EXPECT_EQ(out.renderer, 1) << "the first label containing OpenGL";
    EXPECT_EQ(out.supersampling, 4);
    EXPECT_EQ(out.screen_kind, 3);
    EXPECT_EQ(out.texture_filter, 1);
    EXPECT_EQ(out.frame_interpolation_fps, 0);
    EXPECT_EQ(out.memcard_inserted[0], 1);
    EXPECT_EQ(out.memcard_inserted[1], 1);
    // Each player's dead zone is cut on its own; player 2 keeps its own value.
    EXPECT_EQ(out.deadzone_pct[0], 30);
    EXPECT_EQ(out.deadzone_pct[1], 50);
    EXPECT_EQ(std::strlen(out.bios_path), 511u);
    EXPECT_EQ(out.netplay_launch.valid, 0);
    EXPECT_EQ(m->shortcut_count, 8);
    EXPECT_EQ(m->fixed_pad_mode, 0);
}

// Fills the whole record with the byte 0x78, so texts have no terminator and numbers are far out
// of range; a four-byte integer would read 0x78787878. The model has to cut the texts and
// normalise the numbers before anything uses them.
TEST_F(LauncherModelTest, ARecordOfUnterminatedTextsOpensSafely) {
    RirazaLauncherCSettings s;
    std::memset(&s, 'x', sizeof s);
    RirazaLauncherCGameInfo g = psx_game();
    // The same record also serves as the defaults block, which reaches the model by a second path.
    // The player name check below shows that the texts there are cut as well.
    g.defaults = &s;
    auto m = build(&s, &g);
    EXPECT_EQ(std::strlen(m->settings.bios_path), 511u);
    // The last player slot is checked, so a loop that stopped early would show up here.
    EXPECT_EQ(std::strlen(m->settings.pad_guid[7]), 39u);
    EXPECT_EQ(std::strlen(m->settings.solar_country), 7u);
    EXPECT_EQ(m->settings.rom_patch_result_crc32[0], '\0') << "a new run has no prepared patch";
    EXPECT_EQ(std::strlen(m->defaults.player_name), 63u);
    EXPECT_EQ(m->settings.netplay_launch.valid, 0);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.deadzone_pct[3], 50);
    EXPECT_EQ(m->settings.renderer, 1);
}

// Counterpart of the normalising test. The values 1024, 0, 0 and 33 would become 960, 4, 1 and 30
// if their rows were offered; here they must go back to the host unchanged, because the user has
// no row to see or correct them.
TEST_F(LauncherModelTest, RowsThatAreNotOfferedKeepTheirValues) {
    RirazaLauncherCSettings s{};
    s.window_width = 1024;
    s.fmv_filter = 0;
    s.vsync = 0;
    s.deadzone_pct[0] = 33;
    RirazaLauncherCGameInfo g{};
    g.title = "Bare";
    g.players = 2;
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    auto m = build(&s, &g);
    EXPECT_EQ(m->settings.window_width, 1024);
    EXPECT_EQ(m->settings.fmv_filter, 0);
    EXPECT_EQ(m->settings.vsync, 0);
    EXPECT_EQ(m->settings.deadzone_pct[0], 33);
    EXPECT_STREQ(m->title, "Bare");
    // The description has no media noun and no region. The noun falls back to a usable word, while
    // the region becomes an empty text, not a null pointer.
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_STREQ(m->region_label, "");
    EXPECT_EQ(m->netplay_enabled, 0);
}

// With neither settings nor description, the model still has to be complete enough to show. The
// rewind values are filled in as 50 and 15 instead of staying zero, and the media texts show that
// nothing is chosen.
TEST_F(LauncherModelTest, NoGameDescriptionGivesTheNeutralModel) {
    auto m = build(nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_EQ(m->players, 2);
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(m->media_selected, 0);
    EXPECT_STREQ(m->rom_file_name, "(none)");
    EXPECT_STREQ(m->rom_size_text, "--");
}

// Two rules decide the pad mode. While the user may choose, the result depends on the stored mode
// and the source: mode 0 becomes 1 for player 1, and the keyboard player's mode 1 becomes 2. Once
// the host locks the mode, the fixed value wins.
TEST_F(LauncherModelTest, PadModesFollowTheHostsLockAndTheSource) {
    RirazaLauncherCSettings s{};
    s.pad_mode[0] = 0;
    s.pad_mode[1] = 1;
    s.player_source[1] = 1;  // keyboard
    RirazaLauncherCGameInfo g = psx_game();
    auto m = build(&s, &g);
    EXPECT_EQ(m->settings.pad_mode[0], 1);
    EXPECT_EQ(m->settings.pad_mode[1], 2);

    g.pad_mode_selectable = 0;
    g.fixed_pad_mode = 2;
    s.player_source[1] = 2;
    m = build(&s, &g);
    // The lock reaches the eight slots, not just the two players this game has, and it overrides
    // both the stored modes and the sources.
    for (int p = 0; p < 8; ++p) EXPECT_EQ(m->settings.pad_mode[p], 2);
}

// Follows a disc from the path given at start to the finished record: the host is asked once, with
// the path unchanged and a zeroed record, and its answer is copied into the model.
TEST_F(LauncherModelTest, InitialDiscIsVerifiedThroughTheHost) {
    tessaly_test::TempDir dir;
    // The size is chosen for its text: 3 * 1048576 / 2 is 1572864 bytes, which is 1.50 MB, and
    // eight times that is 12 Mbit.
    tessaly_test::write_file(dir / "game.cue", std::vector<uint8_t>(3 * 1048576 / 2, 0));
    RirazaLauncherCGameInfo g = psx_game();
    // Held in a named string because c_str() must stay valid during the call, and because the
    // recorded path is compared with it afterwards.
    const std::string path = (dir / "game.cue").string();
    auto m = build(nullptr, &g, path.c_str());
    EXPECT_EQ(TestHost::disc_calls, 1);
    EXPECT_TRUE(TestHost::disc_record_was_zero);
    EXPECT_EQ(TestHost::disc_path, path);
    EXPECT_EQ(m->media_selected, 1);
    EXPECT_STREQ(m->rom_file_name, "game.cue");
    EXPECT_STREQ(m->rom_size_text, "1.50 MB (12 Mbit)");
    // The stub filled these fields completely, so each expected text is one character shorter than
    // its field: the last byte has to give way to the terminator.
    EXPECT_EQ(std::string(m->disc_result.serial), std::string(15, 'S'));
    EXPECT_EQ(std::string(m->disc_result.region), std::string(7, 'R'));
    EXPECT_EQ(std::string(m->disc_result.fingerprint), std::string(64, 'f'));
    EXPECT_EQ(std::string(m->disc_result.note), std::string(159, 'n'));
    EXPECT_EQ(m->disc_result.verdict, 2);
    EXPECT_EQ(m->disc_result.track_count, 3);
    EXPECT_EQ(m->disc_result.boot_found, 1);
    EXPECT_EQ(m->disc_result.fingerprint_valid, 1);
}

// Separates three cases that all lack a disc identity: a check that failed (3), a host with no
// check (2) and no media (0). Merging them would either block a disc that may start or claim
// something about one that was never examined.
TEST_F(LauncherModelTest, AnUncheckedDiscIsNeverReportedAsVerified) {
    tessaly_test::TempDir dir;
    tessaly_test::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n");
    const std::string path = (dir / "game.cue").string();

    // The host's check ran and failed: no identity, verdict failed, PLAY stays off.
    RirazaLauncherCGameInfo g = psx_game();
    // The callback now returns 0 before writing, so the empty serial and region below cannot come
    // from the host.
    TestHost::disc_answer = 0;
    auto m = build(nullptr, &g, path.c_str());
    EXPECT_EQ(m->disc_result.verdict, 3);
    EXPECT_STREQ(m->disc_result.serial, "");
    EXPECT_STREQ(m->disc_result.region, "");
    EXPECT_EQ(m->disc_result.boot_found, 0);
    // Looks for a part of the note, so the rest of the sentence may be reworded.
    EXPECT_NE(std::string(m->disc_result.note).find("could not be checked"), std::string::npos);

    // A host without any disc check may still start it, with a warning.
    g.disc_verify = nullptr;
    m = build(nullptr, &g, path.c_str());
    EXPECT_EQ(m->disc_result.verdict, 2);
    EXPECT_STREQ(m->disc_result.serial, "");
    EXPECT_NE(std::string(m->disc_result.note).find("not verified"), std::string::npos);

    // Without media nothing is claimed at all.
    m = build(nullptr, &g, nullptr);
    EXPECT_EQ(m->disc_result.verdict, 0);
    EXPECT_STREQ(m->disc_result.note, "");
}

// A path that cannot be opened is still kept as the choice; just its size is unknown. The mixed
// separators check that the file name starts after the last slash of either kind.
TEST_F(LauncherModelTest, MissingMediaFileHasNoSizeAndPathRulesHold) {
    RirazaLauncherCGameInfo g = psx_game();
    auto m = build(nullptr, &g, "C:\\games/sub\\missing.cue");
    EXPECT_STREQ(m->rom_size_text, "--");
    EXPECT_STREQ(m->rom_file_name, "missing.cue");
    EXPECT_STREQ(launcher_model_rom_path(m.get()), "C:\\games/sub\\missing.cue");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "C:\\games/sub\\missing.cue");
    // Writes the field directly, as if a patched image had been prepared. While it is empty, the
    // effective path falls back to the chosen ROM; once filled, it takes precedence.
    std::strcpy(m->effective_rom_path, "/cache/patched.bin");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "/cache/patched.bin");
    launcher_model_set_rom(m.get(), "");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "") << "a new choice drops the patched image";
    // A null model yields an empty text, not a null pointer, so callers can use the result as a
    // string.
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
    EXPECT_STREQ(launcher_model_rom_path(nullptr), "");
}

// The summaries are made during initialisation, so each change of the stub or the path needs a new
// build. Slot 0 gets a formatted card, and slot 1 an unformatted one through the word in its path.
TEST_F(LauncherModelTest, MemoryCardSummariesAtStart) {
    RirazaLauncherCSettings s{};
    std::strcpy(s.memcard_path[0], "cards/card1.mcd");
    std::strcpy(s.memcard_path[1], "cards/blank.mcd");
    RirazaLauncherCGameInfo g = psx_game();
    auto m = build(&s, &g);
    EXPECT_EQ(m->memcard_summary_valid[0], 1);
    EXPECT_EQ(m->memcard_formatted[0], 1);
    EXPECT_EQ(m->memcard_used_mask[0], 0x4001);
    EXPECT_EQ(m->memcard_summary_valid[1], 1);
    EXPECT_EQ(m->memcard_formatted[1], 0);

    // A refused inspection must leave the slot with no summary, no used blocks and no formatted
    // flag.
    TestHost::inspect_answer = 0;
    m = build(&s, &g);
    EXPECT_EQ(m->memcard_summary_valid[0], 0);
    EXPECT_EQ(m->memcard_used_mask[0], 0);
    EXPECT_EQ(m->memcard_formatted[0], 0);

    s.memcard_path[0][0] = '\0';
    // The stub answers again, so an invalid summary for slot 0 can come only from the empty path.
    TestHost::inspect_answer = 1;
    m = build(&s, &g);
    EXPECT_EQ(m->memcard_summary_valid[0], 0) << "an empty slot is not inspected";
}

// Checks the edges of the label tables: entry 11 has a default key, 12 and 23 have none, and the
// second player starts without keys. A missing binding shows a text, whereas the first hotkey
// label is empty.
TEST_F(LauncherModelTest, DefaultLabelsAreSetAtInit) {
    RirazaLauncherCGameInfo g = psx_game();
    auto m = build(nullptr, &g);
    EXPECT_STREQ(m->key_label[0][0], "Up");
    EXPECT_STREQ(m->key_label[0][11], "RShift");
    EXPECT_STREQ(m->key_label[0][12], "(unbound)");
    EXPECT_STREQ(m->key_label[0][23], "(unbound)");
    EXPECT_STREQ(m->key_label[1][0], "(unbound)");
    EXPECT_STREQ(m->pad_label[1][23], "(unbound)");
    EXPECT_STREQ(m->hotkey_label[0], "");
}

// Covers the two ways a bad number is treated. A view outside 0 to 6 is ignored and the current
// view stays, but a player number is cut into range, so 12 selects index 7.
TEST_F(LauncherModelTest, ViewsAndTheNetplayListFlag) {
    RirazaLauncherCGameInfo g = psx_game();
    auto m = build(nullptr, &g);
    launcher_model_set_view(m.get(), 6);
    EXPECT_EQ(m->view, kViewCredits);
    launcher_model_set_view(m.get(), 7);
    launcher_model_set_view(m.get(), -1);
    EXPECT_EQ(m->view, kViewCredits);
    launcher_model_set_view(m.get(), kViewNetplay);
    // The flag belongs to the netplay view. Setting the same view again must not clear it, or the
    // list would be requested anew; leaving for the dashboard does clear it.
    m->list_requested = 1;
    launcher_model_set_view(m.get(), kViewNetplay);
    EXPECT_EQ(m->list_requested, 1) << "staying on the view keeps the list";
    launcher_model_set_view(m.get(), kViewDashboard);
    EXPECT_EQ(m->list_requested, 0);
    launcher_model_open_config(m.get(), 12);
    EXPECT_EQ(m->view, kViewController);
    EXPECT_EQ(m->selected_player, 7);
    launcher_model_set_view(nullptr, 1);
}

// Restoring takes two steps: the request opens the confirmation, and the restore copies the
// defaults and closes it. Without a defaults block neither step has an effect, so the volume stays
// at 40.
TEST_F(LauncherModelTest, RestoreDefaultsWithAndWithoutABlock) {
    RirazaLauncherCGameInfo g = psx_game();
    auto m = build(nullptr, &g);
    m->settings.volume = 40;
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 0);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 40);
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 0);

    RirazaLauncherCSettings defaults = usual_settings();
    defaults.volume = 80;
    // The host's defaults are out of range on purpose. They must pass through the same rules as
    // ordinary settings, so 75 and 30 arrive as 50 and 15.
    defaults.rewind_depth = 75;
    defaults.rewind_interval = 30;
    g.defaults = &defaults;
    m = build(nullptr, &g);
    m->settings.volume = 40;
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 1);
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 1);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 0);
    EXPECT_EQ(m->settings.volume, 80);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
}

// The hand-back covers the whole record. The byte comparison catches a field left out of the copy,
// which the two named checks would miss.
TEST_F(LauncherModelTest, CommitCopiesTheSettingsBack) {
    RirazaLauncherCSettings host = usual_settings();
    RirazaLauncherCGameInfo g = psx_game();
    auto m = build(&host, &g);
    m->settings.volume = 77;
    std::strcpy(m->settings.bios_path, "/bios/scph1001.bin");
    launcher_model_commit(m.get(), &host);
    EXPECT_EQ(host.volume, 77);
    EXPECT_STREQ(host.bios_path, "/bios/scph1001.bin");
    EXPECT_EQ(std::memcmp(&host, &m->settings, sizeof host), 0);
    // Either side may be null, in which case the call must simply return.
    launcher_model_commit(m.get(), nullptr);
    launcher_model_commit(nullptr, &host);
}

// Probes the name tables at and just beyond their ends: buttons stop before 12 and views stop
// after 6. An index outside gives a question mark, never a null pointer. The comparison covers the
// full length, so a longer text is unequal, and null counts as empty.
TEST_F(LauncherModelTest, NameTablesAndCaseInsensitiveCompare) {
    EXPECT_STREQ(launcher_button_name(0), "Up");
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_hotkey_name(15), "Save states menu");
    EXPECT_STREQ(launcher_hotkey_name(-1), "?");
    EXPECT_STREQ(launcher_view_name(6), "Credits");
    EXPECT_STREQ(launcher_view_name(7), "?");
    EXPECT_EQ(lps_streq_ci("PlayStation", "PLAYSTATION"), 1);
    EXPECT_EQ(lps_streq_ci("PlayStation", "PLAYSTATIONX"), 0);
    EXPECT_EQ(lps_streq_ci(nullptr, ""), 1);
}

// Sets the two result flags by hand, since the hash text is just a placeholder and no file is
// written. With both a CRC and a SHA-1 expected, one match is not enough.
TEST_F(LauncherModelTest, CartridgeVerificationNeedsEveryExpectation) {
    RirazaLauncherCGameInfo g{};
    g.console_name = "SUPER NINTENDO";
    const char* sha1[] = {"0123456789abcdef0123456789abcdef01234567"};
    g.has_expected_crc32 = 1;
    g.expected_sha1_list = sha1;
    g.expected_sha1_count = 1;
    auto m = build(nullptr, &g, "game.sfc");
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);
    m->crc32_ok = 1;
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);
    m->sha1_ok = 1;
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 1);
    // Both flags are still set here, so the answer drops to 0 purely because no media is selected.
    m->media_selected = 0;
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);
}

// The model built from the program's own game description and disc check.
TEST_F(LauncherModelTest, TheProgramsHostDescribesAPs1GameAndChecksItsDisc) {
    // Builds a small disc image whose boot line names SLUS_001.23, which has to be reported as
    // SLUS-00123. The broken image is 64 sectors of 2048 bytes with no file system in them.
    tessaly_test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_001.23;1\r\n"}, {"SLUS_001.23", std::string(4096, '\0')}};
    tessaly_test::write_file(dir / "game.iso", disc_fixture::make_iso(dir / "work", files));
    tessaly_test::write_text(dir / "broken.iso", std::string(64 * 2048, 'x'));
    const std::string disc = (dir / "game.iso").string(), broken = (dir / "broken.iso").string();
    // These are globals read by the program's own disc check, so they are set before the first
    // build, and the serial is cleared after the loop to keep it out of later tests. With no CRC
    // expected, the serial is what the disc is compared with.
    g_lnch_expected_serial = "SLUS-00123";
    g_lnch_has_crc = 0;

    // Runs the whole check twice, because the Vulkan argument changes the renderer list: two
    // labels without it, three with it.
    for (const int vulkan : {0, 1}) {
        RirazaLauncherCGameInfo g{};
        ae_fill_psx_launcher_game_info(&g, "Tessaly Test", "NTSC-U", 1, vulkan, 0, 0, 1, nullptr, 0, 0);
        auto m = build(nullptr, &g, disc.c_str());
        EXPECT_EQ(m->profile, &kSystemProfilePsx);
        EXPECT_STREQ(m->title, "Tessaly Test");
        EXPECT_STREQ(m->media_noun, "Disc");
        EXPECT_EQ(m->offers_renderer, 1);
        EXPECT_EQ(m->offers_rewind, 1);
        EXPECT_EQ(m->offers_pad_mode, 1);
        EXPECT_EQ(m->pad_mode_selectable, 1);
        // Stops the test on a wrong count, so that the label reads below stay inside the list.
        ASSERT_EQ(m->renderer_count, 2 + vulkan);
        EXPECT_STREQ(m->renderer_labels[1], "OpenGL (Recommended)");
        if (vulkan) { EXPECT_STREQ(m->renderer_labels[2], "Vulkan"); }
        ASSERT_EQ(m->shortcut_count, 2);
        EXPECT_STREQ(m->shortcut_labels[0], "Rewind");
        EXPECT_STREQ(m->shortcut_labels[1], "Save states");
        // A wrong verdict prints the note, which holds the reason.
        EXPECT_EQ(m->disc_result.verdict, 1) << m->disc_result.note;
        EXPECT_STREQ(m->disc_result.serial, "SLUS-00123");

        // Choosing another image has to run the check again. The model held verdict 1 a moment
        // ago, so an old result that was kept would show here.
        launcher_model_set_rom(m.get(), broken.c_str());
        EXPECT_EQ(m->disc_result.verdict, 3) << "a broken image";
    }
    g_lnch_expected_serial.clear();
}

}  // namespace
