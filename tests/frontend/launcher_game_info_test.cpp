// The launcher's model built from this program's own game description: what ae_fill_psx_launcher_game_info
// gives reaches the model whole (the PS1 profile, the offers, the renderer and shortcut labels), and the
// project's own scene disc, chosen in the model, is checked through ae_disc_verify.
#include "frontend/launcher_adapter.h"

#include "common/test_util.h"
#include "core/dispatch.h"
#include "devices/memcard.h"
#include "frontend/frontend_settings.h"
#include "launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds the path and checks nothing: ext comes without its dot, and a build without the scene
// disc still gets a path, so the caller tests for the file first.
fs::path scene_disc(const char* ext) {
    return tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / (std::string("SCENE.") + ext);
}

// With disc null the model starts with no medium chosen; with a path the disc is checked during
// init, so its verdict can be read as soon as this returns. Both tests keep game in a local
// declared before the model, so it outlives the model.
std::unique_ptr<LauncherModel> model_of(const RirazaLauncherCGameInfo& game, const char* disc = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    RirazaLauncherCSettings settings{};
    launcher_model_init(m.get(), &settings, &game, disc);
    return m;
}

RirazaLauncherCGameInfo game_info(int players, int offer_vulkan) {
    RirazaLauncherCGameInfo g{};
    ae_fill_psx_launcher_game_info(&g, "Scene", "NTSC-U", players, offer_vulkan, 0, 0, 1, nullptr, 0, 0);
    return g;
}

// Copies the C strings so that EXPECT_EQ compares their text and not their addresses. The first
// count entries must not be null; a count of 0 gives an empty vector without touching list.
std::vector<std::string> texts(const char* const* list, int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.emplace_back(list[i]);
    return v;
}

// The expected serial reaches ae_disc_verify through a global, not an argument, so a value left by
// one test would change the verdicts of the next.
class LauncherGameInfo : public ::testing::Test {
protected:
    void SetUp() override {
        g_lnch_expected_serial.clear();
        g_lnch_has_crc = 0;
    }
    // Runs after a failed ASSERT or a skip as well, so the globals are cleared however the test
    // body ended.
    void TearDown() override { SetUp(); }
};

TEST_F(LauncherGameInfo, TheModelHasThePs1ProfileTheOffersAndTheLabelsOfTheDescription) {
    for (int vulkan : {0, 1}) {
        SCOPED_TRACE(vulkan ? "Vulkan offered" : "no Vulkan");
        const RirazaLauncherCGameInfo game = game_info(1, vulkan);
        const auto m = model_of(game);
        EXPECT_EQ(m->profile, &kSystemProfilePsx);
        EXPECT_STREQ(m->title, "Scene");
        EXPECT_STREQ(m->region_label, "NTSC-U");
        EXPECT_STREQ(m->console_name, "PLAYSTATION");
        EXPECT_STREQ(m->media_noun, "Disc");
        const std::vector<std::string> renderers = {"Software", "OpenGL (Recommended)", "Vulkan"};
        // The flag doubles as a length: 2 + 0 keeps Software and OpenGL, 2 + 1 adds Vulkan, which
        // therefore has to stay last in the list.
        EXPECT_EQ(texts(m->renderer_labels, m->renderer_count),
                  std::vector<std::string>(renderers.begin(), renderers.begin() + 2 + vulkan));
        EXPECT_EQ(m->offers_shortcuts, 1);
        EXPECT_EQ(texts(m->shortcut_labels, m->shortcut_count), (std::vector<std::string>{"Rewind", "Save states"}));

        // The wanted values are the same in both passes: offering Vulkan may change the renderer
        // labels but none of these rows. The row text is there only to name the field when a check
        // fails.
        const struct {
            const char* row;
            uint8_t offered, want;
        } offers[] = {{"window size", m->offers_window_size, 1}, {"renderer", m->offers_renderer, 1},
                      {"supersampling", m->offers_supersampling, 1}, {"antialiasing", m->offers_antialiasing, 1},
                      {"texture filter", m->offers_texture_filter, 1}, {"screen model", m->offers_screen_model, 1},
                      {"SPU quality", m->offers_spu_hq, 1}, {"perspective", m->offers_perspective, 1},
                      {"rewind", m->offers_rewind, 1}, {"vsync", m->offers_vsync, 1},
                      {"movie filter", m->offers_fmv_filter, 1}, {"dead zone", m->offers_deadzone, 1},
                      {"pad mode", m->offers_pad_mode, 1}, {"frame interpolation", m->offers_frame_interp, 0},
                      {"skip movies", m->offers_skip_fmv, 0}, {"turbo loads", m->offers_turbo_loads, 0},
                      {"set-up", m->setup_offered, 0}, {"ROM patch", m->offers_rom_patch, 0}};
        for (const auto& o : offers) EXPECT_EQ(o.offered, o.want) << o.row;
        // Not in the table because the answer depends on what psx_bios_has_selectable finds at run
        // time; any non-zero result counts as 1.
        EXPECT_EQ(m->offers_bios_select, psx_bios_has_selectable() ? 1 : 0);
        EXPECT_EQ(m->disc_verify, &ae_disc_verify);
        EXPECT_EQ(m->bios_verify, &ae_bios_verify);
        EXPECT_EQ(m->memcard_inspect, &ae_memcard_inspect);
        // No disc was given to model_of, so nothing is selected and the verdict is still 0,
        // distinct from the 1 of a pass and the 3 of a failure in the next test.
        EXPECT_EQ(m->tpak_count, 0);
        EXPECT_EQ(m->media_selected, 0);
        EXPECT_EQ(m->disc_result.verdict, 0);
    }
}

TEST_F(LauncherGameInfo, TheProjectsSceneDiscIsVerifiedAndABrokenCopyFails) {
    // Only the cue sheet is looked for; the bin and the CHD are then taken to be there too.
    if (!fs::exists(scene_disc("cue"))) GTEST_SKIP() << "no scene disc in this build";
    const RirazaLauncherCGameInfo game = game_info(1, 0);
    tessaly_test::TempDir dir;
    // The bin cut before the ISO volume descriptor (sector 16), with the same cue sheet; the cue sheet
    // without its bin; a file that is no disc image at all.
    const std::vector<uint8_t> bin = tessaly_test::read_file(scene_disc("bin"));
    // Must stop the test, not just report: the cut below takes begin() + 12 * 2352, which would
    // run past the end of a shorter bin. More than 20 sectors also means that the whole bin
    // reaches beyond sector 16.
    ASSERT_GT(bin.size(), 20u * 2352u);
    fs::create_directories(dir / "cut");
    // Keeps sectors 0 to 11, 28224 bytes, while sector 16 would start at byte 37632. The name has
    // to stay SCENE.bin, since the copied cue sheet refers to its track by that name.
    tessaly_test::write_file(dir / "cut" / "SCENE.bin", std::vector<uint8_t>(bin.begin(), bin.begin() + 12 * 2352));
    fs::copy_file(scene_disc("cue"), dir / "cut" / "SCENE.cue");
    fs::create_directories(dir / "alone");
    fs::copy_file(scene_disc("cue"), dir / "alone" / "SCENE.cue");
    tessaly_test::write_text(dir / "notes.iso", "not a disc\n");

    // The serial is reported only when an expected one was found: the same cue sheet gives "SCENE"
    // in the first row and "" where none was expected. With the wrong serial the ISO volume is
    // still found, so iso_volume stays 1 although the verdict is 3.
    const struct {
        const char* what;
        fs::path disc;
        const char* expected_serial;
        int verdict;
        const char* serial;
        int iso_volume;
        const char* note;  // the start of why it failed
    } cases[] = {{"the cue sheet, the game's serial", scene_disc("cue"), "SCENE", 1, "SCENE", 1, ""},
                 {"the CHD, the game's serial", scene_disc("chd"), "SCENE", 1, "SCENE", 1, ""},
                 {"no serial expected", scene_disc("cue"), "", 1, "", 1, ""},
                 {"another game's serial", scene_disc("cue"), "SLUS-00999", 3, "", 1,
                  "This is not the game's disc: its serial SLUS-00999 was not found on it."},
                 {"no ISO volume", dir / "cut" / "SCENE.cue", "SCENE", 3, "", 0, "No ISO9660 CD001 header was found"},
                 {"a missing track file", dir / "alone" / "SCENE.cue", "SCENE", 3, "", 0,
                  "The cue sheet \"SCENE.cue\" references files that are not next to it: \"SCENE.bin\"."},
                 {"not a disc", dir / "notes.iso", "SCENE", 3, "", 0, "No ISO9660 CD001 header was found"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_lnch_expected_serial = c.expected_serial;
        RirazaLauncherCDiscVerify v{};
        // The call returns 1 for the failing discs too; the outcome is in v.verdict.
        ASSERT_EQ(ae_disc_verify(c.disc.c_str(), &v), 1);
        EXPECT_EQ(v.verdict, c.verdict);
        EXPECT_STREQ(v.serial, c.serial);
        EXPECT_EQ(v.boot_found, c.iso_volume);
        // rfind from position 0 can match only at the start, so this is a prefix test. An empty
        // c.note matches every note, which leaves the passing rows' notes unchecked here.
        EXPECT_EQ(std::string(v.note).rfind(c.note, 0), 0u) << v.note;

        // The model chooses the disc through the same check, after the game's own good disc: nothing of
        // the good disc stays, and the failure says why.
        g_lnch_expected_serial = "SCENE";
        const auto m = model_of(game, scene_disc("cue").c_str());
        ASSERT_EQ(m->disc_result.verdict, 1);
        g_lnch_expected_serial = c.expected_serial;
        launcher_model_set_rom(m.get(), c.disc.c_str());
        EXPECT_EQ(m->media_selected, 1);
        EXPECT_EQ(m->disc_result.verdict, c.verdict);
        EXPECT_STREQ(m->disc_result.serial, c.serial);
        // The table holds no region, so a passing disc's is not compared; after a failure it must
        // be empty, or the good disc's region would still be showing.
        if (c.verdict == 3) { EXPECT_STREQ(m->disc_result.region, ""); }
        // Compared whole, unlike the prefix above: v came from the same path and the same expected
        // serial.
        EXPECT_STREQ(m->disc_result.note, v.note);
        EXPECT_STREQ(m->rom_file_name, c.disc.filename().c_str());
    }
}

}  // namespace

namespace {

// The card check: a formatted card gives its blocks, a missing file an empty card (the game makes it),
// and a file the game cannot use as a card (cut short, a folder, a link to nothing) no summary at all.
TEST(LauncherCardCheck, OnlyWholeCardImagesAndMissingFilesAreSummarised) {
    tessaly_test::TempDir dir;
    ASSERT_EQ(memcard_format_file((dir / "card.mcd").c_str()), 0);
    // The right size but no card format inside: it is summarised as unformatted, the same result
    // as for the missing file.
    tessaly_test::write_file(dir / "zeros.mcd", std::vector<uint8_t>(kMemcardBytes, 0));
    tessaly_test::write_file(dir / "short.mcd", std::vector<uint8_t>(1000, 0));
    fs::create_directory(dir / "folder.mcd");
    // The target comes first and is never created. A check that follows the link finds nothing
    // there, yet the name is taken, so the result must differ from that of missing.mcd.
    fs::create_symlink(dir / "nowhere.mcd", dir / "dangling.mcd");
    const struct {
        const char* name;
        int result, formatted;
    } cases[] = {{"card.mcd", 1, 1}, {"missing.mcd", 1, 0}, {"zeros.mcd", 1, 0},
                 {"short.mcd", 0, 0}, {"folder.mcd", 0, 0}, {"dangling.mcd", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each case, so the refused files can be held to formatted 0 and used_blocks 0
        // without an earlier card's values showing through.
        RirazaLauncherCMemcard card{};
        EXPECT_EQ(ae_memcard_inspect((dir / c.name).c_str(), &card), c.result);
        EXPECT_EQ(card.formatted, c.formatted);
        EXPECT_EQ(card.used_blocks, 0);
    }
}

}  // namespace
