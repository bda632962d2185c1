// Play gating, the BIOS choice with its prompts, and the sidecar files the program's start-up reads back.
#include "launcher/launcher_setup.h"

#include "base/runtime_paths.h"
#include "common/test_util.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A host BIOS check answering from a table of paths.
struct BiosHost {
    // returns is what the check itself gives back, apart from ok. A check can succeed as a call
    // and still say that the file is not usable, as other.bin does in BiosRequests.
    struct Answer {
        int returns;
        int ok;
        int needs_rebuild;
        const char* message;
    };
    // The check receives just a path and a result struct, so its table has to be static. It
    // outlives a single test, and SetUp clears it.
    static inline std::map<std::string, Answer> answers;
    // Paths are logged in call order, found in the table or not. This lets a test prove that no
    // check ran.
    static inline std::vector<std::string> asked;

    static int verify(const char* path, RirazaLauncherCBiosVerify* out) {
        asked.emplace_back(path);
        const auto it = answers.find(path);
        // A path missing from the table returns 0 and leaves out untouched. Tests use this for a
        // failed check by simply not adding an answer.
        if (it == answers.end()) return 0;
        out->ok = it->second.ok;
        out->needs_rebuild = it->second.needs_rebuild;
        std::strncpy(out->message, it->second.message, sizeof out->message - 1);
        return it->second.returns;
    }
};

struct PersistHost {
    static inline std::vector<std::pair<std::string, std::string>> calls;
    static void persist(void* user, const char* disc, const char* bios) {
        // The host's user pointer must come back unchanged. Tests register the address of calls,
        // so a mix-up shows here.
        EXPECT_EQ(user, &calls);
        calls.emplace_back(disc, bios);
    }
};

// Offers BIOS selection with the table-driven check, but leaves the set-up offer at zero. Several
// tests below depend on that: the wizard stays closed at start, and accepting a BIOS prompt puts
// the old path back.
RirazaLauncherCGameInfo psx_host() {
    RirazaLauncherCGameInfo g{};
    g.title = "Test Game";
    g.players = 2;
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    g.offers_pad_mode = 1;
    g.offers_bios_select = 1;
    g.bios_verify = &BiosHost::verify;
    return g;
}

// A folder made under base whose path is exactly `length` bytes long.
fs::path folder_of_length(const fs::path& base, size_t length) {
    std::string path = base.string();
    // Each round adds a slash and a name. With 250 bytes left it adds 101, then 149 remain and a
    // slash with 148 letters ends it exactly. Names stay at 200 letters or fewer, within the usual
    // 255-byte limit, and switching at 201 means a split never leaves a lone slash over.
    while (path.size() < length) {
        const size_t left = length - path.size();
        path += '/' + std::string(left > 201 ? 100 : left - 1, 'd');
    }
    fs::create_directories(path);
    return path;
}

// Runs a test in a fresh working folder beside a fresh executable folder, so sidecars land in the test's
// own temporary folders.
class LauncherSetupTest : public ::testing::Test {
protected:
    // The static tables are cleared first because answers or calls from an earlier test would
    // otherwise count in this one.
    void SetUp() override {
        BiosHost::answers.clear();
        BiosHost::asked.clear();
        PersistHost::calls.clear();
        // Has to be read before the working folder changes, as TearDown goes back to it.
        old_cwd_ = fs::current_path();
        work_ = dir_ / "work";
        exe_dir_ = dir_ / "exe";
        fs::create_directories(work_);
        fs::create_directories(exe_dir_);
        fs::current_path(work_);
        // Code that looks beside the executable now finds exe_dir_. No file named tessaly is made
        // there, since just the folder matters.
        platform_module_path_set_for_testing(exe_dir_ / "tessaly");
        tessaly_test::write_text(dir_ / "disc.cue", "FILE \"disc.bin\" BINARY\n");
        disc_ = (dir_ / "disc.cue").string();
    }
    void TearDown() override {
        // The process must leave work_ before dir_ is destroyed, or its working folder would be
        // deleted under it. The module path is reset so that it does not carry over to the next
        // test.
        fs::current_path(old_cwd_);
        platform_module_path_set_for_testing({});
    }

    // s and media may be null, which starts the model without saved settings or without a disc.
    std::unique_ptr<LauncherModel> build(const RirazaLauncherCGameInfo& g, const RirazaLauncherCSettings* s = nullptr,
                                         const char* media = nullptr) {
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), s, &g, media);
        return m;
    }

    // Declared first, so it is built before the other members and destroyed after them. The
    // fixture is made anew for each test, so every test gets its own folder.
    tessaly_test::TempDir dir_;
    fs::path old_cwd_, work_, exe_dir_;
    std::string disc_;
};

// Each case takes a model that is ready to play and changes what its name says, then asks all four
// gates. This shows which gates depend on which state.
TEST_F(LauncherSetupTest, GatingOverModelStates) {
    struct Case {
        const char* what;
        // A lambda without captures converts to a plain function pointer, so the changes can sit
        // in the table.
        void (*arrange)(LauncherModel&);
        bool can_launch, blocks_play, can_finish, netplay_ok;
    };
    // The gates differ on purpose. An unmeasured disc stops launching but not finishing set-up,
    // and a needed rebuild blocks play by its own gate while can_launch stays true. Verdict 2 may
    // launch but not use netplay. An unusable BIOS sets blocks_play just when a path is selected,
    // so OpenBIOS gives false there.
    const Case cases[] = {
        {"ready, verified", [](LauncherModel&) {}, true, false, true, false},
        {"no media", [](LauncherModel& m) { m.media_selected = 0; }, false, false, false, false},
        {"not sized", [](LauncherModel& m) { std::strcpy(m.rom_size_text, "--"); }, false, false, true, false},
        {"verdict 0", [](LauncherModel& m) { m.disc_result.verdict = 0; }, false, false, false, false},
        {"verdict 2", [](LauncherModel& m) { m.disc_result.verdict = 2; }, true, false, true, false},
        {"verdict 3", [](LauncherModel& m) { m.disc_result.verdict = 3; }, false, false, false, false},
        {"BIOS not usable", [](LauncherModel& m) { m.bios_ok = 0; }, false, true, false, false},
        {"needs rebuild", [](LauncherModel& m) { m.bios_needs_rebuild = 1; }, true, true, true, false},
        {"OpenBIOS not usable", [](LauncherModel& m) { m.settings.bios_path[0] = '\0'; m.bios_ok = 0; }, false, false,
         false, false},
        {"job running", [](LauncherModel& m) { m.job_running = 1; }, false, false, false, false},
        {"netplay, fingerprint",
         [](LauncherModel& m) {
             m.netplay_enabled = 1;
             m.disc_result.fingerprint_valid = 1;
             std::strcpy(m.disc_result.fingerprint, "ab12");
         },
         true, false, true, true},
        {"netplay, no fingerprint", [](LauncherModel& m) { m.netplay_enabled = 1; }, true, false, false, false},
        {"netplay, warnings",
         [](LauncherModel& m) {
             m.netplay_enabled = 1;
             m.disc_result.verdict = 2;
             m.disc_result.fingerprint_valid = 1;
             std::strcpy(m.disc_result.fingerprint, "ab12");
         },
         true, false, true, false},
    };
    for (const Case& c : cases) {
        // A new model per case keeps one change from leaking into the next.
        auto m = build(psx_host());
        m->media_selected = 1;
        std::strcpy(m->rom_path, disc_.c_str());
        // Any text other than "--" will do here, as "--" is what the "not sized" case uses for a
        // disc without a size.
        std::strcpy(m->rom_size_text, "0.01 MB (0 Mbit)");
        m->disc_result.verdict = 1;
        // No such file is needed: the path and bios_ok are written directly, so no check runs.
        std::strcpy(m->settings.bios_path, "/bios/scph1001.bin");
        m->bios_ok = 1;
        // Runs after the ready state is filled in, because it overwrites parts of it.
        c.arrange(*m);
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.can_launch) << c.what;
        EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), c.blocks_play) << c.what;
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.can_finish) << c.what;
        EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), c.netplay_ok) << c.what;
    }
    EXPECT_FALSE(launcher_model_can_launch(nullptr));
    EXPECT_FALSE(launcher_model_netplay_disc_ok(nullptr));
}

TEST_F(LauncherSetupTest, StatusAtStartAndWithoutAHostCheck) {
    // The empty path stands for OpenBIOS, so this answers the check made while the model is built.
    BiosHost::answers[""] = {1, 1, 0, ""};
    auto m = build(psx_host());
    EXPECT_EQ(m->bios_ok, 1);
    EXPECT_STREQ(m->bios_message, "Using OpenBIOS.") << "an empty host message with ok";
    EXPECT_EQ(m->wizard_open, 0) << "set-up is not offered";
    EXPECT_EQ(m->toolchain_ready, 1);

    RirazaLauncherCGameInfo g = psx_host();
    g.offers_bios_select = 0;
    m = build(g);
    EXPECT_EQ(m->bios_ok, 1);
    // The count is still 1 from the first build, so the second one asked nothing.
    EXPECT_TRUE(BiosHost::asked.size() == 1) << "no check without BIOS selection";

    g = psx_host();
    g.bios_verify = nullptr;
    m = build(g);
    EXPECT_STREQ(m->bios_message, "Using OpenBIOS.");
    // The content does not matter. Without a host check the file just has to exist.
    tessaly_test::write_text(dir_ / "bios.bin", "bios");
    launcher_model_request_bios_path(m.get(), (dir_ / "bios.bin").c_str());
    EXPECT_STREQ(m->settings.bios_path, (dir_ / "bios.bin").c_str());
    EXPECT_EQ(m->bios_ok, 1);
    EXPECT_STREQ(m->bios_message, "");
    // Without a host check a missing file is still stored as the selection, with bios_ok at 0.
    // With one, a failing file leaves the old selection in place, as BiosRequests shows.
    launcher_model_request_bios_path(m.get(), (dir_ / "missing.bin").c_str());
    EXPECT_STREQ(m->settings.bios_path, (dir_ / "missing.bin").c_str());
    EXPECT_EQ(m->bios_ok, 0);
    EXPECT_STREQ(m->bios_message, "BIOS file not found.");
}

TEST_F(LauncherSetupTest, BiosRequests) {
    const std::string retail = (dir_ / "scph1001.bin").string();
    const std::string other = (dir_ / "other.bin").string();
    const std::string broken = (dir_ / "broken.bin").string();
    BiosHost::answers[""] = {1, 1, 0, "Using bundled OpenBIOS."};
    BiosHost::answers[retail] = {1, 1, 0, "SCPH1001.BIN (CRC OK)."};
    // The call succeeds, but the file is not usable before a rebuild. The empty message makes the
    // model supply its own text. broken is left out of the table on purpose.
    BiosHost::answers[other] = {1, 0, 1, ""};
    auto m = build(psx_host());

    // OpenBIOS while OpenBIOS is selected: nothing, not even a check.
    BiosHost::asked.clear();
    launcher_model_request_bios_path(m.get(), "");
    // A null path is treated like the empty one.
    launcher_model_request_bios_path(m.get(), nullptr);
    EXPECT_TRUE(BiosHost::asked.empty());

    // A usable file is adopted, normalised.
    launcher_model_request_bios_path(m.get(), (dir_ / "sub" / ".." / "scph1001.bin").c_str());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_STREQ(m->bios_message, "SCPH1001.BIN (CRC OK).");
    BiosHost::asked.clear();
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_TRUE(BiosHost::asked.empty()) << "the path already selected runs no check";
    // File names are case-sensitive: another case is another file, and it is checked.
    std::string upper = retail;
    // 12 is the length of the file name, so the folder part keeps its case.
    upper.replace(upper.size() - 12, 12, "SCPH1001.BIN");
    launcher_model_request_bios_path(m.get(), upper.c_str());
    EXPECT_EQ(BiosHost::asked.size(), 1u);
    EXPECT_STREQ(m->settings.bios_path, retail.c_str()) << "a failing check keeps the selection";

    // A check that returns 0 for a named file asks to switch with its failure text.
    launcher_model_request_bios_path(m.get(), broken.c_str());
    // While the prompt is open the candidate waits in bios_pending_path, apart from the selected
    // path. Cancelling clears it.
    EXPECT_EQ(m->bios_confirm_open, 1);
    EXPECT_STREQ(m->bios_pending_path, broken.c_str());
    EXPECT_STREQ(m->bios_message, "BIOS verification failed.");
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_EQ(m->bios_confirm_open, 0);
    EXPECT_STREQ(m->bios_pending_path, "");
    EXPECT_EQ(m->wizard_open, 0) << "cancel brings back no wizard that was not open";

    // needs_rebuild: the default text when the host has none; an open wizard is hidden and comes back.
    m->wizard_open = 1;
    launcher_model_request_bios_path(m.get(), other.c_str());
    EXPECT_EQ(m->bios_confirm_open, 1);
    EXPECT_EQ(m->wizard_open, 0);
    EXPECT_STREQ(m->bios_message, "This retail BIOS is not compiled into the current build. Generate & rebuild "
                                  "to add it (or Use OpenBIOS).");
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_EQ(m->wizard_open, 1);

    // With set-up not offered, accepting puts the BIOS path back exactly as it was.
    m->wizard_open = 0;
    launcher_model_request_bios_path(m.get(), other.c_str());
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    // Accepting must leave no restore waiting. Otherwise a later step could put back a path that
    // is already in place.
    EXPECT_EQ(m->bios_restore_pending, 0);
    EXPECT_EQ(m->bios_confirm_open, 0);
    EXPECT_EQ(m->bios_ok, 1);

    // OpenBIOS with a failing check: the failure is shown, the BIOS stays.
    BiosHost::answers.erase("");
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_STREQ(m->bios_message, "BIOS verification failed.");
}

// Opens the prompt shown when play is blocked and leaves it both ways: by switching to OpenBIOS,
// and by cancelling.
TEST_F(LauncherSetupTest, PlayPromptGoesBackToOpenBios) {
    BiosHost::answers[""] = {1, 1, 0, ""};
    auto m = build(psx_host());
    launcher_model_bios_play_prompt(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 1);
    // Written directly to get a selected BIOS without a check. Choosing OpenBIOS must then clear
    // it as well as close the prompt.
    std::strcpy(m->settings.bios_path, "/bios/old.bin");
    launcher_model_bios_play_use_openbios(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 0);
    EXPECT_STREQ(m->settings.bios_path, "");
    launcher_model_bios_play_prompt(m.get());
    launcher_model_bios_play_cancel(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 0);
}

TEST_F(LauncherSetupTest, SidecarsFollowTheBiosAndAreReadBackByStartUp) {
    const std::string retail = (dir_ / "scph1001.bin").string();
    BiosHost::answers[retail] = {1, 1, 0, ""};
    BiosHost::answers[""] = {1, 1, 0, ""};
    RirazaLauncherCGameInfo g = psx_host();
    g.persist_sidecars = &PersistHost::persist;
    g.persist_sidecars_user = &PersistHost::calls;
    // The disc is given at start, so the BIOS request below is the first event that writes files.
    auto m = build(g, nullptr, disc_.c_str());
    const fs::path folders[] = {work_, exe_dir_};
    for (const fs::path& f : folders) EXPECT_FALSE(fs::exists(f / "rom.cfg")) << "a disc alone writes nothing";

    // Adopting a BIOS writes all three files to both folders. rom.cfg and disc.cfg hold the same
    // disc path, and each file ends in a newline.
    launcher_model_request_bios_path(m.get(), retail.c_str());
    for (const fs::path& f : folders) {
        EXPECT_EQ(tessaly_test::read_text(f / "rom.cfg"), disc_ + "\n") << f;
        EXPECT_EQ(tessaly_test::read_text(f / "disc.cfg"), disc_ + "\n") << f;
        EXPECT_EQ(tessaly_test::read_text(f / "bios.cfg"), retail + "\n") << f;
    }
    // The start-up reader has to drop the newline, or the path would not match the one chosen.
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg").string(), disc_);
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg").string(), retail);
    // One change gives one host call, however many folders were written. It is an ASSERT because
    // the first entry is read next.
    ASSERT_EQ(PersistHost::calls.size(), 1u);
    EXPECT_EQ(PersistHost::calls[0], std::make_pair(disc_, retail));

    // Choosing another disc alone rewrites nothing.
    tessaly_test::write_text(dir_ / "other.cue", "FILE \"other.bin\" BINARY\n");
    // The files go on naming the old disc until the next write, here the one that follows the
    // switch to OpenBIOS.
    launcher_model_set_rom(m.get(), (dir_ / "other.cue").c_str());
    for (const fs::path& f : folders) EXPECT_EQ(tessaly_test::read_text(f / "disc.cfg"), disc_ + "\n") << f;
    EXPECT_EQ(PersistHost::calls.size(), 1u);

    // OpenBIOS and no media: bios.cfg, rom.cfg and disc.cfg go from every folder.
    launcher_model_set_rom(m.get(), "");
    launcher_model_request_bios_path(m.get(), "");
    for (const fs::path& f : folders) {
        for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) EXPECT_FALSE(fs::exists(f / name)) << f / name;
    }
    // The host is told about removal too, as two empty strings, so it can drop its own copies.
    EXPECT_EQ(PersistHost::calls.back(), std::make_pair(std::string(), std::string()));

    // The folder of a freshly built executable gets them too; a console without BIOS selection no bios.cfg.
    launcher_model_set_rom(m.get(), disc_.c_str());
    // Setting the field directly skips the check and the write, so the call below is the one that
    // writes.
    std::strcpy(m->settings.bios_path, retail.c_str());
    std::strcpy(m->built_exe_path, (dir_ / "built" / "tessaly").c_str());
    // The folder has to exist before the call, as a missing folder is not created for a sidecar.
    fs::create_directories(dir_ / "built");
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(tessaly_test::read_text(dir_ / "built" / "bios.cfg"), retail + "\n");
    // The file written a moment ago must go, not just be left unwritten, or start-up could read a
    // BIOS this console does not let the user choose.
    m->offers_bios_select = 0;
    lm_persist_setup_sidecars(m.get());
    EXPECT_FALSE(fs::exists(dir_ / "built" / "bios.cfg"));
    EXPECT_TRUE(fs::exists(dir_ / "built" / "rom.cfg"));

    // A null model counts as one with no disc, so rom.cfg is removed from the working and
    // executable folders.
    lm_persist_setup_sidecars(nullptr);
    for (const fs::path& f : folders) EXPECT_FALSE(fs::exists(f / "rom.cfg")) << f;
}

// Tests the writer for a single file, which the sidecar test above reaches through the model.
TEST_F(LauncherSetupTest, OneSidecarFile) {
    lm_write_sidecar_in_dir((dir_ / "a").c_str(), "rom.cfg", "x");
    EXPECT_FALSE(fs::exists(dir_ / "a" / "rom.cfg")) << "a missing folder is not made";
    fs::create_directories(dir_ / "a");
    // A folder that already ends in "/" works the same as one that does not.
    lm_write_sidecar_in_dir((dir_ / "a/").c_str(), "rom.cfg", "/games/disc.cue");
    EXPECT_EQ(tessaly_test::read_text(dir_ / "a" / "rom.cfg"), "/games/disc.cue\n");
    // A folder ending in a backslash gets no "/" added; on this system the backslash is part of the name.
    lm_write_sidecar_in_dir((dir_ / "a" / "b\\").c_str(), "rom.cfg", "x");
    EXPECT_TRUE(fs::exists(dir_ / "a" / "b\\rom.cfg"));
    // A null folder means the working folder, which SetUp pointed at work_.
    lm_write_sidecar_in_dir(nullptr, "disc.cfg", "bare");
    EXPECT_EQ(tessaly_test::read_text(work_ / "disc.cfg"), "bare\n");
    // An empty value deletes the file, which is how the sidecars disappear when there is no disc
    // or BIOS to name.
    lm_write_sidecar_in_dir(nullptr, "disc.cfg", "");
    EXPECT_FALSE(fs::exists(work_ / "disc.cfg"));
    // An empty file name has no result to look at; the call just has to return.
    lm_write_sidecar_in_dir(nullptr, "", "x");

    // A full path of 1,100 bytes or more is skipped; one byte shorter is written.
    const size_t name_bytes = std::strlen("/rom.cfg");
    const fs::path fits = folder_of_length(dir_ / "fits", 1099 - name_bytes);
    // This folder really exists, so the length alone can be the reason that no file appears in it.
    const fs::path too_long = folder_of_length(dir_ / "long", 1100 - name_bytes);
    lm_write_sidecar_in_dir(fits.c_str(), "rom.cfg", "x");
    lm_write_sidecar_in_dir(too_long.c_str(), "rom.cfg", "x");
    EXPECT_EQ(tessaly_test::read_text(fits / "rom.cfg"), "x\n");
    EXPECT_FALSE(fs::exists(too_long / "rom.cfg"));
}

}  // namespace
