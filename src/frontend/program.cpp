// The start-up function: start-up, the launch of the run and the machine's passes.
#include <climits>
#include <cstdio>
#include <string>

#include "devices/memcard.h"
#include "frontend/launch_prep.h"
#include "frontend/frontend_settings.h"
#include "frontend/headless_machine.h"
#include "frontend/script.h"
#include "frontend/startup.h"

namespace {

bool headless_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    *pixels = headless::display_picture(width, height);
    return *width && *height;
}

int disc_speed_divisor(const std::string& text) {
    if (text == "instant") return 0;
    if (text == "4x") return 4;
    if (text == "2x") return 2;
    return 1;
}

// Until the game window exists: the machine headless.
int run_headless(StartupState& st, const LaunchPlan& plan) {
    headless::MachineConfig config;
    config.bios_path = plan.bios_path.string();
    config.disc_path = plan.effective_disc_path.string();
    config.card_dir = st.writable_dir.string();
    config.disc_speed_divisor = disc_speed_divisor(st.disc_speed);
    config.boot_skip = st.fast_boot;
    config.interpret_game = st.interpret_game;
    headless::RunOptions run;
    run.vblanks = UINT32_MAX;
    run.stop_at = [](uint32_t frame) {
        script_run_vblank(frame);
        return script_quit_requested();
    };
    script_set_picture_source(headless_picture);
    const headless::RunResult r = headless::run_machine(config, run);
    // The run flushed the cards at its end; one that still holds unsaved changes ends the program with 1.
    const bool cards_lost = memcard_report_unsaved() > 0;
    if (!r.ok && !script_quit_requested()) {
        std::fprintf(stderr, "tessaly: %s\n", r.error.c_str());
        return r.frames && !cards_lost ? 0 : 1;
    }
    uint32_t w = 0, h = 0;
    headless::display_picture(&w, &h);
    std::printf("tessaly: ran %u frames; picture %ux%u, hash %016llx; sound in %llu of %llu frames\n", r.frames, w, h,
                static_cast<unsigned long long>(headless::display_picture_hash()),
                static_cast<unsigned long long>(r.audio.nonzero_frames),
                static_cast<unsigned long long>(r.audio.frames));
    return cards_lost ? 1 : 0;
}

}  // namespace

int frontend_main(int argc, char** argv) {
    StartupState st;
    const int r = frontend_startup(argc, argv, &st);
    if (r != kStartupContinue) return r;
    std::string error;
    if (!script_load_from_env(&error)) {
        std::fprintf(stderr, "tessaly: TESSALY_SCRIPT: %s\n", error.c_str());
        return 1;
    }
    // The launcher is not handed over to yet: the run goes on as when it is skipped.
    LauncherRound round;
    LaunchPlan plan;
    if (const int p = launch_prepare(st, round, &plan); p != kStartupContinue) return p;
    return run_headless(st, plan);
}
