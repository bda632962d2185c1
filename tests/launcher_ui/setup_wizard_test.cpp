// The first-run set-up wizard and the jobs' progress window in a running launcher, for a host that offers
// set-up: the console texts, the numbering, the tool-chain page, the progress window of a prepare job and
// its end, the browser inside the wizard, and "Quit".
#include "screens_fixture.h"

#include "common/test_util.h"
#include "launcher/launcher_jobs.h"
#include "launcher/riraza_launcher.h"
#include "launcher/ui/launcher_file_browser.h"
#include "launcher/ui/launcher_setup_wizard.h"
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <semaphore>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace screens_test;

// The theme colour is packed the same way as ImGui packs the colours it draws, and all four
// channels are compared, so text drawn faded doesn't match.
bool same_colour(ImU32 drawn, const LauncherColor& c) {
    return drawn == ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a));
}

// A host prepare job that waits for the test and then fails or succeeds.
struct PrepareHost {
    // The job is a plain function pointer and can't capture anything, so the test steers it
    // through these statics. The semaphore starts at 0: the job blocks until the test releases it,
    // which holds the progress window open for as long as the checks need.
    static inline std::binary_semaphore go{0};
    static inline int returns = 0;
    static inline std::string output;
    static int prepare(const char*, char* out, int out_cap, char* msg, int msg_cap, RirazaLauncherCProgressFn progress,
                       void* job) {
        // The status is reported before the job blocks; the other way round, the test would wait
        // for a text that can't appear until it lets the job go.
        progress(job, -1.0f, "DO NOT unplug the drive");
        go.acquire();
        std::snprintf(out, static_cast<size_t>(out_cap), "%s", output.c_str());
        // A return of 0 is the failure case and comes with a message; any other value leaves the
        // message empty.
        std::snprintf(msg, static_cast<size_t>(msg_cap), "%s", returns ? "" : "The SDK could not read track 2.");
        return returns;
    }
};

RirazaLauncherCGameInfo setup_game() {
    RirazaLauncherCGameInfo g = bios_game();
    // Offering set-up doesn't open the wizard by itself: the optimisation test below sets only
    // this field and finds the wizard closed. The second field makes it open at start.
    g.setup_offered = 1;
    g.setup_force_wizard = 1;
    return g;
}

TEST(LauncherSetupWizard, ConsoleNamesChooseTheTexts) {
    EXPECT_TRUE(setup_plat_contains_ci("Sony playstation", "PLAYSTATION"));
    EXPECT_TRUE(setup_plat_contains_ci("my-ps1-build", "PS1"));
    EXPECT_FALSE(setup_plat_contains_ci("", "PS1"));
    // A null text matches nothing, not even the empty word, while the empty word is found in any
    // real text, as the next line shows.
    EXPECT_FALSE(setup_plat_contains_ci(nullptr, ""));
    EXPECT_TRUE(setup_plat_contains_ci("x", ""));
    EXPECT_FALSE(setup_plat_contains_ci("PS", "PS1"));
    // The digit 1 is written as \x31 because a hex escape takes in every hex digit that follows:
    // "\xe91" would be read as one escape, not two characters.
    EXPECT_TRUE(setup_plat_contains_ci("PS\xe9\x31", "PS\xe9\x31"));
    // The bytes c9 and e9 differ by 20 hex, just as "A" and "a" do, so a fold that flips that bit
    // without checking for a letter from A to Z would wrongly match them.
    EXPECT_FALSE(setup_plat_contains_ci("PS\xc9\x31", "PS\xe9\x31")) << "only ASCII letters fold";

    Disc disc;
    const RirazaLauncherCGameInfo game = setup_game();
    struct Case {
        const char* console;
        int bios;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    // Between them the cases cover a PlayStation and another console, each with and without BIOS
    // selection. Leaving out the BIOS step must move the disc up from number 2 to number 1, and a
    // PlayStation with both steps must not show a third.
    const std::vector<Case> cases = {
        {"playstation", 1, {"Setup required", "bundled BIOS (OpenBIOS)", "1. PlayStation BIOS (optional)", "2. Disc image",
                            "Use OpenBIOS", "Open redumper"}, {"3."}},
        {"custom ps1 build", 0, {"Setup required", "Test Game needs a playable Disc before you can launch.",
                                 "1. Disc image", "Open redumper"}, {"1. PlayStation BIOS", "Use OpenBIOS"}},
        {"Generic Box", 1, {"needs a BIOS image and a playable Disc", "1. BIOS", "2. Disc image",
                            "Select your game ROM file."}, {"Use OpenBIOS", "redumper"}},
        {"Generic Box", 0, {"Pick your file below (you must legally own this dump).", "1. Disc image"}, {"1. BIOS"}},
    };
    size_t at = 0;
    const StepsRun run = run_steps(
        {
            [&](Ctx& c) {
                // The end is tested before cases[at] is touched. A step that returns false is
                // called again, so this single step goes through all the cases in one launcher
                // run.
                if (at == cases.size()) return true;
                static int frames = 0;
                if (frames == 0) {
                    c.model.console_name = cases[at].console;
                    c.model.offers_bios_select = static_cast<uint8_t>(cases[at].bios);
                }
                // The first call for a case sets the model and the third reads the screen, so the
                // wizard has been drawn with the new values by then. The counter then returns to 0
                // for the next case.
                if (++frames < 3) return false;
                frames = 0;
                EXPECT_TRUE(dialog_open("First-run setup"));
                const std::string text = c.text();
                for (const char* s : cases[at].shown) EXPECT_TRUE(drawn(text, s)) << cases[at].console << ": " << s;
                for (const char* s : cases[at].hidden) EXPECT_FALSE(drawn(text, s)) << cases[at].console << ": " << s;
                ++at;
                return false;
            },
        },
        nullptr, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
    // Shows that the loop reached the last case, since a run that stopped early would have checked
    // fewer texts without failing on any.
    EXPECT_EQ(at, cases.size());
}

TEST(LauncherSetupWizard, PrepareNumberingProgressAndTheFailedJobsError) {
    tessaly_test::TempWorkDir work;  // the finished set-up writes the disc and ROM choices into the working folder
    Disc disc;
    // The statics outlive a test, so the failure this one relies on is set here and not left to
    // the initial value.
    PrepareHost::returns = 0;
    RirazaLauncherCGameInfo game = setup_game();
    // With no BIOS step the disc becomes number 1, and the build step, present because a build is
    // required, becomes number 2.
    game.offers_bios_select = 0;
    game.setup_requires_build = 1;
    game.prepare_uses_selection = 1;
    game.prepare_disc_progress = &PrepareHost::prepare;
    const StepsRun run = run_steps(
        {
            wait_frames(3),
            texts([](const std::string& text) {
                EXPECT_TRUE(drawn(text, "1. Disc image"));
                EXPECT_TRUE(drawn(text, "2. Generate from disc"));
                EXPECT_FALSE(drawn(text, "Continue to launcher")) << "a build is required: no finish button";
            }),
            [](Ctx& c) { return click_text(c, "Prepare disc"); },
            wait_frames(3),
            once([](Ctx& c) {
                // The worker is held at the semaphore, so the job is sure to be running here,
                // however fast the machine is.
                EXPECT_EQ(c.model.job_running, 1);
                EXPECT_TRUE(dialog_open("Setup progress"));
                // The progress window takes the wizard's place while the job runs; the wizard
                // comes back when the job ends, as checked further down.
                EXPECT_FALSE(dialog_open("First-run setup"));
                const auto status = find_drawn("DO NOT unplug the drive");
                ASSERT_TRUE(status);
                EXPECT_TRUE(same_colour(status->colour, g_th->warn));
                EXPECT_TRUE(find_drawn("Please wait — Test Game is working."));
            }),
            once([](Ctx& c) {
                // The same words in lower case are no warning.
                std::snprintf(c.model.job_status, sizeof c.model.job_status, "Please do not unplug the drive");
            }),
            wait_frames(2),
            once([](Ctx& c) {
                // Nothing new from the worker: the status set here stays until the job ends.
                const auto status = find_drawn("Please do not unplug the drive");
                ASSERT_TRUE(status);
                // The accent colour is the normal one for a status. Only the capitals differ in
                // the part of the sentence that matters, so the warning colour goes by exact case.
                EXPECT_TRUE(same_colour(status->colour, g_th->accent));
                // The job is let go only after the status checks, since its end would change what
                // is on the screen. It then returns 0 with its message.
                PrepareHost::go.release();
            }),
            [](Ctx& c) { return c.model.job_running == 0; },
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_FALSE(dialog_open("Setup progress"));
                EXPECT_TRUE(dialog_open("First-run setup"));
                // The text the job wrote into its message buffer has to survive the closing of the
                // progress window and appear on the wizard page, in the warning colour.
                const auto error = find_drawn("The SDK could not read track 2.");
                ASSERT_TRUE(error);
                EXPECT_TRUE(same_colour(error->colour, g_th->warn));
            }),
        },
        nullptr, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LauncherSetupWizard, ToolchainPageRulesAndTheArchiveKeptWhileTicked) {
    Disc disc;
    tessaly_test::TempDir dir;
    const std::string zip = (dir / "cmake-clang-v1.zip").string();
    // The file needs to exist under this name, and two bytes of content are enough for the page to
    // show "OK".
    tessaly_test::write_text(zip, "PK");
    RirazaLauncherCGameInfo game = setup_game();
    // Puts the tool-chain page in front as step 0, with the BIOS and disc page behind it as step
    // 1.
    game.toolchain_step = 1;
    game.toolchain_repository_name = "brindle/toolchains";
    game.toolchain_repository_url = "https://example.org/brindle/toolchains";
    // This is deliberately not a web address, so that one test sees both an accepted link and a
    // refused one.
    game.toolchain_releases_url = "file:///not/a/web/page";
    const StepsRun run = run_steps(
        {
            wait_frames(3),
            texts([](const std::string& text) {
                EXPECT_TRUE(drawn(text, "Build tools"));
                EXPECT_TRUE(drawn(text, "brindle/toolchains"));
                EXPECT_TRUE(drawn(text, "Next"));
                EXPECT_FALSE(drawn(text, "Skip for now"));
                EXPECT_FALSE(drawn(text, "Toolchain zip"));
            }),
            once([&](Ctx& c) {
                EXPECT_EQ(c.model.wizard_step, 0);
                // The repository link is a link; the release page's address is refused and drawn plain.
                const auto repo = find_drawn("brindle/toolchains");
                ASSERT_TRUE(repo);
                EXPECT_TRUE(same_colour(repo->colour, g_th->focus));
                // The path is put straight into the model, as a file picker would leave it.
                // Clearing the download box is what brings up the archive row, which was absent in
                // the step before.
                std::snprintf(c.model.toolchain_zip_path, sizeof c.model.toolchain_zip_path, "%s", zip.c_str());
                c.model.toolchain_auto_download = 0;
            }),
            texts([](const std::string& text) {
                EXPECT_TRUE(drawn(text, "Toolchain zip"));
                EXPECT_TRUE(drawn(text, "cmake-clang-v1.zip"));
                EXPECT_TRUE(drawn(text, "OK"));
                EXPECT_FALSE(drawn(text, "Needed"));
            }),
            once([](Ctx& c) {
                // The label writes the repository name with a dash for its slash. It has the plain
                // text colour, where an accepted address gets the focus colour.
                const auto releases = find_drawn("Open brindle-toolchains releases");
                ASSERT_TRUE(releases);
                EXPECT_TRUE(same_colour(releases->colour, g_th->text));
                c.model.toolchain_auto_download = 1;
            }),
            texts([](const std::string& text) {
                EXPECT_FALSE(drawn(text, "cmake-clang-v1.zip")) << "not shown while the box is ticked";
            }),
            once([&](Ctx& c) {
                // Ticking the box hides the archive but doesn't forget it, so a user who clears
                // the box again need not choose the file a second time.
                EXPECT_STREQ(c.model.toolchain_zip_path, zip.c_str()) << "kept while the box is ticked";
                c.model.toolchain_auto_download = 0;
                // Emptying the path with the download off leaves no source for the tools, which is
                // the state that shows "Needed" and disables "Next".
                c.model.toolchain_zip_path[0] = '\0';
            }),
            texts([](const std::string& text) { EXPECT_TRUE(drawn(text, "Needed")); }),
            // Next is disabled without download or archive: a click changes nothing.
            [](Ctx& c) { return click_text(c, "Next"); },
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.wizard_step, 0);
                EXPECT_EQ(c.model.job_running, 0);
                // An installed pack with a newer one: "Update" and "Skip for now".
                c.model.toolchain_ready = 1;
                // An update is offered only on top of an installed pack, so both flags are set. No
                // latest version is given, and the page is expected to print a dash in its place.
                c.model.toolchain_update_available = 1;
                std::snprintf(c.model.toolchain_installed_version, 64, "v1.2");
            }),
            texts([](const std::string& text) {
                EXPECT_TRUE(drawn(text, "Toolchain update"));
                EXPECT_TRUE(drawn(text, "Installed: v1.2   Latest: —"));
                EXPECT_TRUE(drawn(text, "Update"));
            }),
            [](Ctx& c) { return click_text(c, "Skip for now"); },
            wait_frames(3),
            once([](Ctx& c) {
                // Skipping does two things: it moves on to the BIOS and disc page, and it records
                // the choice, which that page mentions in its "Keeping current toolchain" line.
                EXPECT_EQ(c.model.wizard_step, 1);
                EXPECT_EQ(c.model.toolchain_update_skipped, 1);
            }),
            texts([](const std::string& text) {
                EXPECT_TRUE(drawn(text, "Keeping current toolchain — continue with BIOS and disc."));
                EXPECT_TRUE(drawn(text, "Back"));
            }),
            [](Ctx& c) { return click_text(c, "Back"); },
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.wizard_step, 0);
                // Going back undoes the skip and clears the status line, so the tool-chain page
                // offers the update afresh.
                EXPECT_EQ(c.model.toolchain_update_skipped, 0);
                EXPECT_STREQ(c.model.job_status, "");
            }),
        },
        nullptr, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LauncherSetupWizard, TheBrowserOpensInsideTheWizardAndQuitEndsTheLauncher) {
    // With no such program to run, the launcher can't use the desktop's file dialog and falls back
    // on its own browser. The setting is shared by the whole process, so the end of the test puts
    // the usual name back.
    platform_dialog_set_program("/nonexistent/zenity");
    Disc disc;
    const RirazaLauncherCGameInfo game = setup_game();
    bool quit = false;
    int waited = 0;
    const StepsRun run = run_steps(
        {
            wait_frames(3),
            [](Ctx& c) { return click_text(c, "Browse BIOS"); },
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_TRUE(builtin_picker().open);
                EXPECT_TRUE(builtin_picker().inline_in_wizard);
                // The kind tells the browser what is being picked; 1 goes with the BIOS title and
                // the .bin and .rom filter checked below.
                EXPECT_EQ(builtin_picker().kind, 1);
                EXPECT_FALSE(dialog_open("Select BIOS file##builtin")) << "drawn inside the wizard, not as a popup";
                const ImGuiWindow* wizard = window_named("First-run setup");
                ASSERT_NE(wizard, nullptr);
                EXPECT_FLOAT_EQ(wizard->Size.x, 720.0f);
                const std::string text = c.text();
                EXPECT_TRUE(drawn(text, "Select PlayStation BIOS (SCPH1001.BIN)"));
                EXPECT_TRUE(drawn(text, "Showing: BIOS image (.bin .rom)"));
                // The browser replaces the wizard page inside the same window, so the page's
                // heading must be gone now and return after "Cancel".
                EXPECT_FALSE(drawn(text, "Setup required"));
            }),
            [](Ctx& c) { return click_text(c, "Cancel"); },
            wait_frames(3),
            texts([](const std::string& text) { EXPECT_TRUE(drawn(text, "Setup required")); }),
            [](Ctx& c) { return click_text(c, "Quit"); },
            [&](Ctx& c) {
                quit = c.model.result == kLauncherScriptEnd;
                // Gives up on the eleventh call, so a "Quit" that does nothing fails the check
                // below instead of keeping the launcher running.
                return quit || ++waited > 10;
            },
        },
        nullptr, &game, disc.path.c_str());
    EXPECT_TRUE(quit) << "Quit set the closed result";
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
    platform_dialog_set_program("zenity");
}

// The movie optimisation with relaunch_after_build: the progress window polls the job, its success ends
// the launcher with the relaunch result, and the built executable is handed to the host with the sidecars
// beside it.
std::binary_semaphore g_pgo_go{0};
// As a plain function it can't be given the path by the test, so it reads it from TEST_BUILT_EXE,
// which must be set before the job starts. It returns 1 for success and leaves the message alone.
int built_pgo(const char*, char* out, int out_cap, char*, int, RirazaLauncherCProgressFn progress, void* job) {
    progress(job, 0.5f, "Training…");
    g_pgo_go.acquire();
    std::snprintf(out, static_cast<size_t>(out_cap), "%s", std::getenv("TEST_BUILT_EXE"));
    return 1;
}

TEST(LauncherSetupWizard, ASuccessfulOptimisationRelaunchesTheBuiltProgram) {
    Disc disc;
    tessaly_test::TempWorkDir work;
    // Only the folder is created, as disc.cfg has to be written into it. The executable itself
    // doesn't exist, and its path is still handed on.
    fs::create_directories(work.path() / "built");
    const std::string exe = (work.path() / "built" / "tessaly").string();
    setenv("TEST_BUILT_EXE", exe.c_str(), 1);
    RirazaLauncherCGameInfo game = bios_game();
    game.setup_offered = 1;
    game.relaunch_after_build = 1;
    game.pgo_optimize = &built_pgo;
    char out[512] = {};
    bool progress_seen = false;
    const StepsRun run = run_steps(
        {
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.wizard_open, 0);
                // The request only asks for confirmation; accepting it on the next line starts the
                // job, so the order matters.
                launcher_model_request_pgo_optimize(&c.model);
                launcher_model_pgo_confirm_accept(&c.model);
            }),
            wait_frames(3),
            once([&](Ctx& c) {
                progress_seen = dialog_open("Setup progress") && c.model.job_running;
                // These are the very values the worker reported before it blocked, so they must
                // have been carried from its thread into the model while the job was still
                // running.
                EXPECT_FLOAT_EQ(c.model.job_progress, 0.5f);
                EXPECT_STREQ(c.model.job_status, "Training…");
                g_pgo_go.release();
            }),
            [&](Ctx& c) { return c.model.result != kLauncherRunning; },
        },
        nullptr, &game, disc.path.c_str(), out, sizeof out);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_RELAUNCH);
    EXPECT_TRUE(progress_seen);
    char relaunch[512] = {};
    ASSERT_EQ(riraza_launcher_relaunch_exe(relaunch, sizeof relaunch), 1);
    EXPECT_EQ(std::string(relaunch), exe);
    // The sidecar holds the chosen disc path and a newline, and lies beside the built program, not
    // in the working folder.
    EXPECT_EQ(tessaly_test::read_text(work.path() / "built" / "disc.cfg"), disc.path + "\n");
    // The caller's buffer gets the disc path even on a relaunch; the program's path comes only
    // from riraza_launcher_relaunch_exe.
    EXPECT_STREQ(out, disc.path.c_str());
    unsetenv("TEST_BUILT_EXE");
}

}  // namespace
