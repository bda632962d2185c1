// Background jobs: a host whose callbacks run on the worker thread, report progress, succeed or fail, or
// wait until the test lets them go, driven through the model's start operations and the per-frame poll.
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_setup.h"

#include "common/test_util.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the host's job callbacks do. They run on the worker; the test reads `calls` only after the poll
// has collected the job, which orders it after the worker's writes.
struct JobHost {
    // A negative fraction or an empty or null text is a report without that part. The progress
    // test uses both to check that the model keeps what it had.
    struct Step {
        float fraction;
        const char* text;
    };
    struct Call {
        std::string input;
        int mode;
        std::string archive;  // "(null)" for no archive
    };
    static inline std::vector<Step> steps;  // progress reports, one per release of `go`
    static inline bool gated = false;       // each step (and the end) waits for `go`
    static inline int returns = 1;
    static inline std::string output;
    static inline std::string message;
    static inline std::vector<Call> calls;
    // A gated job takes one permit per step and one more before it returns, so a job with four
    // steps needs five releases to end.
    static inline std::counting_semaphore<16> go{0};
    // Released after the progress call has returned. A test that acquires it knows the report has
    // been delivered and can poll for it without sleeping.
    static inline std::counting_semaphore<16> reported{0};

    // The members are static and outlive a test, so what one case leaves would leak into the next.
    // Leftover permits are drained because one would open a later gate early. Call it when no
    // worker is running, since the worker uses the same members without a lock. probe_answer is
    // not reset here; SetUp and the toolchain cases set it themselves.
    static void reset() {
        steps.clear();
        gated = false;
        returns = 1;
        output.clear();
        message.clear();
        calls.clear();
        while (go.try_acquire()) {
        }
        while (reported.try_acquire()) {
        }
    }

    // Common end of the callbacks that report progress. output, message and returns are read after
    // the last gate, so a test may still set them while a gated worker waits, and the release
    // makes those writes visible to it. Without the gate they must be set before the job starts.
    // out is null for a toolchain job, which has no output path.
    static int finish(char* out, int out_cap, char* msg, int msg_cap, RirazaLauncherCProgressFn progress, void* job) {
        for (const Step& s : steps) {
            if (gated) go.acquire();
            progress(job, s.fraction, s.text);
            reported.release();
        }
        if (gated) go.acquire();
        if (out) std::snprintf(out, static_cast<size_t>(out_cap), "%s", output.c_str());
        std::snprintf(msg, static_cast<size_t>(msg_cap), "%s", message.c_str());
        return returns;
    }
    // Serves the prepare, rebuild, PGO and FMV timing callbacks alike, so a recorded call does not
    // tell which of them ran; tests go by the input and the model's texts. The mode of -1 marks a
    // call that has none. The call is recorded before the first gate.
    static int job(const char* input, char* out, int out_cap, char* msg, int msg_cap, RirazaLauncherCProgressFn progress,
                   void* job_ptr) {
        calls.push_back({input, -1, ""});
        return finish(out, out_cap, msg, msg_cap, progress, job_ptr);
    }
    // The callback form without progress. It ignores steps and gated, so a test cannot hold it
    // back and it may have finished before the next line of the test runs.
    static int plain_prepare(const char* input, char* out, int out_cap, char* msg, int msg_cap) {
        calls.push_back({input, -1, ""});
        std::snprintf(out, static_cast<size_t>(out_cap), "%s", output.c_str());
        std::snprintf(msg, static_cast<size_t>(msg_cap), "%s", message.c_str());
        return returns;
    }
    // A std::string cannot be built from a null pointer, so a null archive is recorded as
    // "(null)". That also keeps it distinct from an empty path.
    static int ensure(int mode, const char* archive, char* msg, int msg_cap, RirazaLauncherCProgressFn progress,
                      void* job_ptr) {
        calls.push_back({"", mode, archive ? archive : "(null)"});
        return finish(nullptr, 0, msg, msg_cap, progress, job_ptr);
    }
    static inline int probe_answer = 0;
    static int probe() { return probe_answer; }
};

// A BIOS check: the retail file is valid but not compiled into the build.
int bios_verify(const char* path, RirazaLauncherCBiosVerify* out) {
    out->ok = 1;
    // The search covers the whole path, not just the file name. The fixture's retail.bin gives 1,
    // which is what makes the model ask before it switches.
    out->needs_rebuild = std::strstr(path, "retail") ? 1 : 0;
    return 1;
}

// Value-initialised, so a callback or flag not set here is null or 0. Tests alter the returned
// copy before they pass it to build, for example to drop a callback or to turn on
// relaunch_after_build.
RirazaLauncherCGameInfo setup_host() {
    RirazaLauncherCGameInfo g{};
    g.title = "Test Game";
    g.players = 2;
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    g.media_noun = "Disc";
    g.offers_bios_select = 1;
    g.bios_verify = &bios_verify;
    g.setup_offered = 1;
    g.prepare_disc_progress = &JobHost::job;
    g.rebuild = &JobHost::job;
    g.pgo_optimize = &JobHost::job;
    g.fmv_timing_optimize = &JobHost::job;
    g.toolchain_ensure = &JobHost::ensure;
    return g;
}

class LauncherJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        JobHost::reset();
        JobHost::probe_answer = 0;
        fs::create_directories(work_ / "exe");
        // The model writes bios.cfg beside the module path, so the path is pointed into the
        // temporary directory. The exe directory has to exist for that, but no file named tessaly
        // is created.
        platform_module_path_set_for_testing(work_ / "exe" / "tessaly");
        disc_ = (work_ / "game.cue").string();
        prepared_ = (work_ / "game-prepared.cue").string();
        tessaly_test::write_text(disc_, "FILE \"game.bin\" BINARY\n");
        tessaly_test::write_text(prepared_, "FILE \"game.bin\" BINARY\n");
        tessaly_test::write_text(work_ / "retail.bin", "bios");
    }
    void TearDown() override {
        // A test that fails midway must not leave the worker blocked on its gate.
        JobHost::gated = false;
        // Eight permits are more than the five that the longest gated job here takes, and stay
        // within the semaphore's 16. Those not used are drained by reset in the next SetUp.
        JobHost::go.release(8);
        // The module path and the thread refusal are settings outside the fixture, so they are
        // undone here or they would carry over into the next test.
        platform_module_path_set_for_testing({});
        launcher_jobs_refuse_threads_for_testing(false);
    }

    // Initialises the one model_ again on each call and returns a reference to it. References from
    // earlier calls in the same test therefore name the same object and show the new state;
    // collect a running job before building again. Several callers pass a temporary host record
    // that is gone after the statement, so later steps must not depend on its address.
    LauncherModel& build(const RirazaLauncherCGameInfo& g, const char* media = nullptr) {
        launcher_model_init(&model_, nullptr, &g, media);
        return model_;
    }

    // Polls as the frames would until the job is collected.
    void poll_until_done(LauncherModel& m) {
        // The deadline turns a job that never ends into a failed test instead of a hang. A steady
        // clock is not moved by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m.job_running && std::chrono::steady_clock::now() < deadline) {
            // Used for rebuild, toolchain and optimisation jobs as well, whatever its name says.
            // The model takes over a job's result in this call, on the test's thread, so checks
            // made before it do not race with the worker.
            launcher_model_poll_prepare_disc(&m);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on to
        // its own checks.
        ASSERT_EQ(m.job_running, 0) << "the job never finished";
    }

    // A "Switch BIOS?" accept that adopts the retail BIOS on trial and hands over to the prepare job.
    void accept_retail_bios(LauncherModel& m) {
        // bios_verify reports that retail.bin needs a rebuild, so the request opens the prompt
        // instead of finishing the switch. Callers build the model with a disc beforehand, because
        // accepting starts a prepare job.
        launcher_model_request_bios_path(&m, (work_ / "retail.bin").c_str());
        ASSERT_EQ(m.bios_confirm_open, 1);
        launcher_model_bios_confirm_accept(&m);
    }

    tessaly_test::TempWorkDir work_;
    LauncherModel model_{};
    std::string disc_, prepared_;
};

TEST_F(LauncherJobsTest, ProgressKeepsTheLastFractionAndStatus) {
    JobHost::gated = true;
    // The second and third reports carry neither a fraction nor a text, one with an empty string
    // and one with null. Both must leave 0.5 and "Half way" standing until the fourth brings 0.75
    // and "Linking".
    JobHost::steps = {{0.5f, "Half way"}, {-1.0f, ""}, {-1.0f, nullptr}, {0.75f, "Linking"}};
    JobHost::output = prepared_;
    LauncherModel& m = build(setup_host(), disc_.c_str());
    launcher_model_start_prepare_disc(&m, disc_.c_str());
    ASSERT_EQ(m.job_running, 1);
    EXPECT_STREQ(m.job_status, "Preparing disc image…");
    EXPECT_FLOAT_EQ(m.job_progress, -1.0f);

    // Until a fraction arrives the bar sweeps: the pulse moves each frame and wraps past 1.
    for (int i = 0; i < 60; ++i) launcher_model_poll_prepare_disc(&m);
    EXPECT_GT(m.job_pulse, 0.0f);
    EXPECT_LT(m.job_pulse, 1.0f);
    EXPECT_FLOAT_EQ(m.job_progress, -1.0f);

    const struct {
        float progress;
        const char* status;
    } after[] = {{0.5f, "Half way"}, {0.5f, "Half way"}, {0.5f, "Half way"}, {0.75f, "Linking"}};
    for (const auto& want : after) {
        // One permit lets the worker make exactly one report, and the acquire waits until it has
        // been made. The single poll that follows must then show it. Polling without the wait
        // could see the previous state.
        JobHost::go.release();
        JobHost::reported.acquire();
        launcher_model_poll_prepare_disc(&m);
        EXPECT_FLOAT_EQ(m.job_progress, want.progress);
        EXPECT_STREQ(m.job_status, want.status);
        EXPECT_EQ(m.job_running, 1);
    }
    // The fifth permit, after four for the steps, opens the gate before the return. When the job
    // is collected the fraction goes back to -1, the value for no known progress.
    JobHost::go.release();
    poll_until_done(m);
    EXPECT_FLOAT_EQ(m.job_progress, -1.0f);
    EXPECT_STREQ(m.job_status, "Disc ready.");
    EXPECT_STREQ(m.rom_path, prepared_.c_str());
    EXPECT_EQ(m.build_ready, 1);
}

TEST_F(LauncherJobsTest, ASecondStartWhileAJobRunsChangesNothing) {
    JobHost::gated = true;
    JobHost::output = prepared_;
    LauncherModel& m = build(setup_host(), disc_.c_str());
    // Without a toolchain page a toolchain start does nothing but move the wizard on. Setting the
    // step makes sure that the running job is what stops the call below.
    m.toolchain_step = 1;
    launcher_model_start_prepare_disc(&m, disc_.c_str());
    ASSERT_EQ(m.job_running, 1);
    // The whole object is compared as bytes, so a change to a field that the test does not name is
    // caught as well. No poll may come between the copy and the comparison, since polling moves
    // the pulse.
    std::vector<unsigned char> before(sizeof m);
    std::memcpy(before.data(), &m, sizeof m);

    launcher_model_start_prepare_disc(&m, prepared_.c_str());
    launcher_model_start_rebuild(&m);
    launcher_model_start_ensure_toolchain(&m);
    launcher_model_request_pgo_optimize(&m);
    launcher_model_request_fmv_timing_optimize(&m);
    launcher_model_fmv_timing_confirm_accept(&m);
    launcher_model_bios_play_generate(&m);
    EXPECT_EQ(std::memcmp(before.data(), &m, sizeof m), 0) << "a start while a job runs touched the model";

    JobHost::go.release();
    poll_until_done(m);
    // One recorded call shows that the refused starts were not queued to run after the first job.
    ASSERT_EQ(JobHost::calls.size(), 1u);
    EXPECT_EQ(JobHost::calls[0].input, disc_);
}

// A launcher window that goes while its job runs leaves the job to finish into its own record: the next
// window's start waits until that worker has returned, and then runs its own job.
TEST_F(LauncherJobsTest, AJobOutlivingItsWindowFinishesIntoItsOwnRecord) {
    JobHost::gated = true;
    JobHost::output = prepared_;
    const RirazaLauncherCGameInfo host = setup_host();
    // Held on the heap so that it can be destroyed while the worker is still blocked. A worker
    // that wrote its result into the model would then write to freed memory.
    auto first = std::make_unique<LauncherModel>();
    launcher_model_init(first.get(), nullptr, &host, disc_.c_str());
    launcher_model_start_prepare_disc(first.get(), disc_.c_str());
    ASSERT_EQ(first->job_running, 1);
    first.reset();  // the window closed with the job still running

    LauncherModel& m = build(host, disc_.c_str());
    launcher_model_start_prepare_disc(&m, disc_.c_str());
    EXPECT_EQ(m.job_running, 0);
    EXPECT_STREQ(m.job_error, "A job started earlier is still running.");

    JobHost::go.release();  // the first job ends
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The new model has no job to collect, so the loop repeats the start instead of polling.
    // Starts are refused until the first worker has returned, and the accepted one also clears the
    // error.
    while (!m.job_running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        launcher_model_start_prepare_disc(&m, disc_.c_str());
    }
    ASSERT_EQ(m.job_running, 1) << "the earlier worker never returned";
    EXPECT_STREQ(m.job_error, "");
    // Both jobs use the same gate. The first permit went to the first worker, since the second did
    // not exist until that one had returned, so the second job needs its own.
    JobHost::go.release();
    poll_until_done(m);
    EXPECT_STREQ(m.job_status, "Disc ready.");
    EXPECT_EQ(JobHost::calls.size(), 2u);
}

TEST_F(LauncherJobsTest, AFailedOrEmptyPrepareRevertsTheBiosTrial) {
    // A prepare counts as done when it returns nonzero and also gives an output path. A return of
    // 1 with an empty path fails, and a return of 0 fails even with "/ignored.cue" filled in. The
    // host's message becomes the error if there is one, otherwise the default text does.
    const struct {
        const char* what;
        int returns;
        const char* output;
        const char* message;
        const char* error;
    } cases[] = {
        {"success without output", 1, "", "", "Disc prepare failed."},
        {"success without output, with a message", 1, "", "Track 2 missing", "Track 2 missing"},
        {"failure", 0, "/ignored.cue", "", "Disc prepare failed."},
        {"failure with a message", 0, "", "SDK not found", "SDK not found"},
    };
    for (const auto& c : cases) {
        JobHost::reset();
        JobHost::returns = c.returns;
        JobHost::output = c.output;
        JobHost::message = c.message;
        RirazaLauncherCGameInfo g = setup_host();
        g.setup_requires_build = 1;
        LauncherModel& m = build(g, disc_.c_str());
        // The accept closes an open wizard, and the failed job has to bring it back at step 1.
        // Starting with it open lets the checks see both changes.
        m.wizard_open = 1;
        accept_retail_bios(m);
        ASSERT_EQ(m.job_running, 1) << c.what;
        EXPECT_EQ(m.wizard_open, 0) << c.what;
        EXPECT_EQ(m.bios_restore_pending, 1) << c.what;
        EXPECT_NE(std::strstr(m.settings.bios_path, "retail.bin"), nullptr) << c.what;
        poll_until_done(m);
        EXPECT_STREQ(m.job_error, c.error) << c.what;
        EXPECT_STREQ(m.job_status, "") << c.what;
        EXPECT_STREQ(m.settings.bios_path, "") << c.what << ": the trial BIOS stayed";
        EXPECT_EQ(m.bios_restore_pending, 0) << c.what;
        EXPECT_STREQ(m.rom_path, disc_.c_str()) << c.what;
        EXPECT_EQ(m.build_ready, 0) << c.what;
        EXPECT_EQ(m.wizard_open, 1) << c.what << ": the wizard comes back";
        EXPECT_EQ(m.wizard_step, 1) << c.what;
    }
}

TEST_F(LauncherJobsTest, APrepareThatSucceedsKeepsTheTrialAndChainsTheRebuild) {
    // Without the chained rebuild: the prepared disc becomes the media and the trial BIOS stays.
    JobHost::output = prepared_;
    RirazaLauncherCGameInfo g = setup_host();
    g.prepare_done_text = "Disc generated.";
    LauncherModel& m = build(g, disc_.c_str());
    accept_retail_bios(m);
    poll_until_done(m);
    EXPECT_STREQ(m.job_status, "Disc generated.");
    EXPECT_STREQ(m.job_error, "");
    EXPECT_STREQ(m.rom_path, prepared_.c_str());
    EXPECT_EQ(m.bios_restore_pending, 0);
    EXPECT_NE(std::strstr(m.settings.bios_path, "retail.bin"), nullptr);
    EXPECT_EQ(tessaly_test::read_text(work_ / "exe" / "bios.cfg"), std::string(m.settings.bios_path) + "\n");

    // With it: the prepare hands over to a rebuild of the prepared disc, whose end keeps the trial.
    JobHost::reset();
    JobHost::gated = true;
    JobHost::output = prepared_;
    g = setup_host();
    g.rebuild_after_prepare = 1;
    g.rebuild_running_text = "Compiling…";
    LauncherModel& c = build(g, disc_.c_str());
    accept_retail_bios(c);
    JobHost::go.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // poll_until_done would not fit here: job_running stays 1 while the rebuild is blocked on its
    // gate, so it would run into its deadline. The status text is what shows that the hand-over
    // has happened.
    while (std::strcmp(c.job_status, "Compiling…") != 0 && std::chrono::steady_clock::now() < deadline) {
        launcher_model_poll_prepare_disc(&c);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_STREQ(c.job_status, "Compiling…");
    EXPECT_EQ(c.job_running, 1);
    EXPECT_STREQ(c.rom_path, prepared_.c_str());
    EXPECT_EQ(c.bios_restore_pending, 1) << "the trial waits for the rebuild";
    // The rebuild waits on its gate; what it returns is set before the gate opens.
    const std::string exe = (work_ / "built" / "tessaly-new").string();
    // The model writes disc.cfg next to the built program, so the directory must exist. The
    // program itself is never created; its path is enough.
    fs::create_directories(work_ / "built");
    JobHost::output = exe;
    JobHost::go.release();
    poll_until_done(c);
    ASSERT_EQ(JobHost::calls.size(), 2u);
    EXPECT_EQ(JobHost::calls[1].input, prepared_);
    EXPECT_STREQ(c.built_exe_path, exe.c_str());
    EXPECT_STREQ(c.job_status, "Build complete.");
    EXPECT_EQ(c.bios_restore_pending, 0);
    // relaunch_after_build is 0 in this host record, so a finished build leaves the launcher
    // running. The optimisation test sets it and expects a relaunch.
    EXPECT_EQ(c.result, kLauncherRunning);
    EXPECT_EQ(tessaly_test::read_text(work_ / "built" / "disc.cfg"), prepared_ + "\n");
}

TEST_F(LauncherJobsTest, APlainPrepareCallbackRunsWithoutProgress) {
    JobHost::output = prepared_;
    RirazaLauncherCGameInfo g = setup_host();
    g.prepare_disc_progress = nullptr;
    g.prepare_disc = &JobHost::plain_prepare;
    LauncherModel& m = build(g);
    launcher_model_start_prepare_disc(&m, disc_.c_str());
    // The worker may already be done here, but its result is not adopted before a poll, so the
    // media is still the disc that was passed in.
    EXPECT_STREQ(m.rom_path, disc_.c_str()) << "the prepared path becomes the media first";
    // A relative path, read from the current directory, whereas bios.cfg is read from the
    // directory of the module path.
    EXPECT_EQ(tessaly_test::read_text("disc.cfg"), disc_ + "\n") << "sidecars are written before the job";
    poll_until_done(m);
    EXPECT_STREQ(m.rom_path, prepared_.c_str());

    // Ignored without a path or without any prepare callback.
    launcher_model_start_prepare_disc(&m, "");
    launcher_model_start_prepare_disc(&m, nullptr);
    g.prepare_disc = nullptr;
    // With both prepare callbacks null a start is ignored. The count of one call below covers this
    // start and the two without a path.
    LauncherModel& n = build(g);
    launcher_model_start_prepare_disc(&n, disc_.c_str());
    EXPECT_EQ(n.job_running, 0);
    EXPECT_EQ(JobHost::calls.size(), 1u);
}

TEST_F(LauncherJobsTest, ToolchainStartsByState) {
    const std::string zip = (work_ / "cmake-clang-v1.zip").string();
    struct Case {
        const char* what;
        // A lambda without captures converts to a plain function pointer. It cannot capture the
        // archive path, which is why that is passed in as an argument.
        void (*arrange)(LauncherModel&, const std::string& zip);
        int mode;                 // -1: no job
        // The word "zip" stands for the real archive path, which is not known when the table is
        // written. The check at the end swaps it in; "(null)" is compared as it is.
        const char* archive;      // expected archive argument
        const char* title;
        const char* status;
        const char* error;
    };
    const Case cases[] = {
        {"no tool-chain page", [](LauncherModel& m, const std::string&) { m.toolchain_step = 0; }, -1, "", "", "", ""},
        {"installed, no update", [](LauncherModel& m, const std::string&) { m.toolchain_ready = 1; }, -1, "", "",
         "Using existing portable toolchain.", ""},
        {"probe finds one", [](LauncherModel&, const std::string&) { JobHost::probe_answer = 1; }, -1, "", "",
         "Using existing portable toolchain.", ""},
        {"no ensure callback", [](LauncherModel& m, const std::string&) { m.toolchain_ensure = nullptr; }, -1, "", "",
         "", "Toolchain install is not available in this build."},
        {"download", [](LauncherModel&, const std::string&) {}, 1, "(null)", "Installing build tools…",
         "Downloading portable cmake/clang…", ""},
        {"download update",
         [](LauncherModel& m, const std::string&) {
             m.toolchain_ready = 1;
             m.toolchain_update_available = 1;
         },
         2, "(null)", "Updating build tools…", "Downloading toolchain update…", ""},
        {"skipped update is no update",
         [](LauncherModel& m, const std::string&) {
             m.toolchain_ready = 1;
             m.toolchain_update_available = 1;
             m.toolchain_update_skipped = 1;
         },
         -1, "", "", "Using existing portable toolchain.", ""},
        {"zip without a path", [](LauncherModel& m, const std::string&) { m.toolchain_auto_download = 0; }, -1, "", "",
         "", "Select a cmake-clang-v1 toolchain zip, or enable automatic download."},
        {"zip",
         [](LauncherModel& m, const std::string& z) {
             m.toolchain_auto_download = 0;
             std::strcpy(m.toolchain_zip_path, z.c_str());
         },
         0, "zip", "Installing build tools…", "Installing toolchain from zip…", ""},
    };
    for (const Case& c : cases) {
        JobHost::reset();
        JobHost::gated = true;
        JobHost::probe_answer = 0;
        RirazaLauncherCGameInfo g = setup_host();
        g.toolchain_step = 1;
        g.toolchain_probe = &JobHost::probe;
        LauncherModel& m = build(g);
        // Starting at 0 makes the move to step 1 visible. The step advances when the tools are
        // there or the page does not exist, and stays at 0 when the start is refused with an
        // error.
        m.wizard_step = 0;
        // Must come after build, which initialises the model again and would wipe what the case
        // has set.
        c.arrange(m, zip);
        launcher_model_start_ensure_toolchain(&m);
        EXPECT_EQ(m.job_running, c.mode >= 0 ? 1 : 0) << c.what;
        EXPECT_STREQ(m.job_title, c.title) << c.what;
        EXPECT_STREQ(m.job_status, c.status) << c.what;
        EXPECT_STREQ(m.job_error, c.error) << c.what;
        if (c.mode < 0) {
            EXPECT_EQ(m.wizard_step, c.error[0] ? 0 : 1) << c.what;
            continue;
        }
        JobHost::go.release();
        poll_until_done(m);
        ASSERT_EQ(JobHost::calls.size(), 1u) << c.what;
        EXPECT_EQ(JobHost::calls[0].mode, c.mode) << c.what;
        // For the "zip" case the expected archive is the full path of cmake-clang-v1.zip with mode
        // 0. Download and update, modes 1 and 2, expect "(null)" because they pass no archive.
        EXPECT_EQ(JobHost::calls[0].archive, std::string(c.archive) == "zip" ? zip : c.archive) << c.what;
        EXPECT_STREQ(m.job_status, "Build tools ready — continue with BIOS and disc.") << c.what;
        EXPECT_STREQ(m.job_title, "") << c.what;
        EXPECT_EQ(m.toolchain_ready, 1) << c.what;
        EXPECT_EQ(m.toolchain_update_available, 0) << c.what;
        EXPECT_EQ(m.wizard_step, 1) << c.what;
    }
}

TEST_F(LauncherJobsTest, AFailedToolchainJobNeitherReopensTheWizardNorTouchesTheBios) {
    for (const char* message : {"", "Download failed: no network"}) {
        JobHost::reset();
        JobHost::returns = 0;
        JobHost::message = message;
        RirazaLauncherCGameInfo g = setup_host();
        g.toolchain_step = 1;
        g.setup_requires_build = 1;
        LauncherModel& m = build(g);
        // The trial BIOS and the pending wizard are set by hand, as a BIOS switch in progress
        // would leave them. A failed prepare would undo the trial and reopen the wizard; a failed
        // toolchain job must leave both as they are.
        std::strcpy(m.settings.bios_path, "/bios/trial.bin");
        std::strcpy(m.bios_previous_path, "/bios/before.bin");
        m.bios_restore_pending = 1;
        m.wizard_open = 0;
        m.wizard_reopen = 1;
        m.wizard_step = 0;
        launcher_model_start_ensure_toolchain(&m);
        poll_until_done(m);
        EXPECT_STREQ(m.job_error, message[0] ? message : "Toolchain install failed.");
        EXPECT_STREQ(m.job_title, "");
        EXPECT_STREQ(m.job_status, "");
        EXPECT_EQ(m.wizard_open, 0);
        EXPECT_EQ(m.wizard_reopen, 1);
        EXPECT_EQ(m.wizard_step, 0);
        EXPECT_STREQ(m.settings.bios_path, "/bios/trial.bin");
        EXPECT_EQ(m.bios_restore_pending, 1);
        EXPECT_EQ(m.toolchain_ready, 0);
    }
}

TEST_F(LauncherJobsTest, OptimisationJobsConfirmRefuseAndRelaunch) {
    JobHost::output = (work_ / "built" / "tessaly-pgo").string();
    fs::create_directories(work_ / "built");
    RirazaLauncherCGameInfo g = setup_host();
    g.relaunch_after_build = 1;
    g.pgo_running_text = "Training…";
    LauncherModel& m = build(g);

    // No media: the prompt closes and the job is refused.
    launcher_model_request_pgo_optimize(&m);
    EXPECT_EQ(m.confirm_pgo, 1);
    launcher_model_pgo_confirm_accept(&m);
    EXPECT_EQ(m.confirm_pgo, 0);
    EXPECT_EQ(m.job_running, 0);
    EXPECT_STREQ(m.job_error, "Select a disc image before optimizing FMV.");
    launcher_model_request_fmv_timing_optimize(&m);
    EXPECT_EQ(m.confirm_fmv_timing, 1);
    launcher_model_fmv_timing_confirm_cancel(&m);
    EXPECT_EQ(m.confirm_fmv_timing, 0);
    // Accepting does not need an open prompt. It goes straight to the start, which replaces the
    // earlier PGO error with its own text for the missing disc.
    launcher_model_fmv_timing_confirm_accept(&m);
    EXPECT_STREQ(m.job_error, "Select a disc image before applying FMV timing.");

    launcher_model_set_rom(&m, disc_.c_str());
    launcher_model_request_pgo_optimize(&m);
    launcher_model_pgo_confirm_accept(&m);
    ASSERT_EQ(m.job_running, 1);
    EXPECT_STREQ(m.job_title, "Optimize FMV Playback");
    EXPECT_STREQ(m.job_status, "Training…");
    EXPECT_STREQ(m.job_error, "");
    poll_until_done(m);
    EXPECT_STREQ(m.job_status, "FMV optimize complete — restarting…");
    EXPECT_EQ(m.result, kLauncherRelaunch);
    EXPECT_STREQ(m.built_exe_path, JobHost::output.c_str());
    // These jobs do not change the media, so the file beside the new program names the original
    // disc, not an output of the job.
    EXPECT_EQ(tessaly_test::read_text(work_ / "built" / "disc.cfg"), disc_ + "\n");

    // Without the host's callback the prompt never opens.
    g.pgo_optimize = nullptr;
    g.fmv_timing_optimize = nullptr;
    LauncherModel& n = build(g, disc_.c_str());
    launcher_model_request_pgo_optimize(&n);
    launcher_model_request_fmv_timing_optimize(&n);
    EXPECT_EQ(n.confirm_pgo, 0);
    EXPECT_EQ(n.confirm_fmv_timing, 0);
}

TEST_F(LauncherJobsTest, BuildTextsAndFailures) {
    struct Case {
        const char* what;
        void (*start)(LauncherModel&);
        int returns;
        const char* output;
        const char* status;
        const char* error;
    };
    // Here too success takes both a nonzero return and an output path. "rebuild without output"
    // returns 1 and still fails, while "fmv timing failure" has a path but returns 0. No message
    // is set, so the default error of each job shows.
    const Case cases[] = {
        {"rebuild", [](LauncherModel& m) { launcher_model_start_rebuild(&m); }, 1, "/out/exe", "Build complete.", ""},
        {"rebuild without output", [](LauncherModel& m) { launcher_model_start_rebuild(&m); }, 1, "", "",
         "Rebuild failed."},
        {"pgo failure", [](LauncherModel& m) { launcher_model_pgo_confirm_accept(&m); }, 0, "", "",
         "FMV optimize failed."},
        {"fmv timing", [](LauncherModel& m) { launcher_model_fmv_timing_confirm_accept(&m); }, 1, "/out/exe",
         "FMV timing applied.", ""},
        {"fmv timing failure", [](LauncherModel& m) { launcher_model_fmv_timing_confirm_accept(&m); }, 0, "/out/exe",
         "", "FMV timing apply failed."},
    };
    for (const Case& c : cases) {
        JobHost::reset();
        JobHost::returns = c.returns;
        JobHost::output = c.output;
        LauncherModel& m = build(setup_host(), disc_.c_str());
        c.start(m);
        ASSERT_EQ(m.job_running, 1) << c.what;
        poll_until_done(m);
        EXPECT_STREQ(m.job_status, c.status) << c.what;
        EXPECT_STREQ(m.job_error, c.error) << c.what;
        // The expected flag follows from the table: an empty error means the build succeeded, so
        // build_ready must be 1.
        EXPECT_EQ(m.build_ready, c.error[0] ? 0 : 1) << c.what;
        EXPECT_EQ(m.result, kLauncherRunning) << c.what;
    }
    LauncherModel& m = build(setup_host());
    launcher_model_start_rebuild(&m);
    EXPECT_STREQ(m.job_error, "Select a ROM before rebuilding.");
}

TEST_F(LauncherJobsTest, AThreadThatCannotStartIsReported) {
    launcher_jobs_refuse_threads_for_testing(true);
    LauncherModel& m = build(setup_host(), disc_.c_str());
    launcher_model_start_prepare_disc(&m, disc_.c_str());
    EXPECT_EQ(m.job_running, 0);
    EXPECT_STREQ(m.job_error, "Failed to start prepare thread.");
    EXPECT_STREQ(m.job_status, "");
    // A poll with no job to collect must not clear the error, or the message would be gone after
    // one frame.
    launcher_model_poll_prepare_disc(&m);
    EXPECT_STREQ(m.job_error, "Failed to start prepare thread.");

    // A chained rebuild that cannot start ends the trial as a failed build would.
    launcher_jobs_refuse_threads_for_testing(false);
    JobHost::output = prepared_;
    RirazaLauncherCGameInfo g = setup_host();
    g.rebuild_after_prepare = 1;
    LauncherModel& c = build(g, disc_.c_str());
    accept_retail_bios(c);
    ASSERT_EQ(c.job_running, 1);
    // Set after the prepare has started and before the first poll. The rebuild is chained from the
    // poll, so it meets the refusal however quickly the prepare worker ends.
    launcher_jobs_refuse_threads_for_testing(true);
    poll_until_done(c);
    EXPECT_STREQ(c.job_error, "Failed to start prepare thread.");
    EXPECT_EQ(c.bios_restore_pending, 0);
    EXPECT_STREQ(c.settings.bios_path, "");
    // The single call is the prepare; the rebuild never reached its callback.
    EXPECT_EQ(JobHost::calls.size(), 1u);
}

}  // namespace
