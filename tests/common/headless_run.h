// A whole run of the program without a window or a paced clock, in a fresh working folder that is also where
// the program believes it is installed: the startup state (one argument, the folder writable) and the launch
// plan a fixture fills in, and what the run printed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime_paths.h"
#include "common/test_util.h"
#include "frontend/frontend_settings.h"
#include "frontend/launch_prep.h"
#include "frontend/machine_pass.h"
#include "frontend/startup_state.h"
#include "netplay/netplay_front.h"

namespace tessaly_test {

class HeadlessRun : public testing::Test, protected CapturedOutput {
protected:
    TempDir dir;
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::unique_ptr<StartupState> st = std::make_unique<StartupState>();
    std::string argv0;
    std::vector<char*> argv;
    LaunchPlan plan;

    void SetUp() override {
        frontend_settings_reset();
        g_headless = 1;
        g_frame_period_ms = 0;  // uncapped: the run does not wait for the wall clock
        std::filesystem::current_path(dir.path());
        runtime_paths_set_exe_dir_for_testing(dir.path());
        argv0 = (dir / "tessaly").string();
        argv = {argv0.data(), nullptr};
        st->argc = 1;
        st->argv = argv.data();
        st->writable_dir = dir.path();
        psx_netplay_config_defaults(&st->netplay);
    }
    void TearDown() override {
        runtime_paths_set_exe_dir_for_testing({});
        std::filesystem::current_path(old_cwd);
    }
    // The run of the machine with what the fixture set; its end status.
    int run() {
        capture();
        const int r = machine_run(*st, plan);
        collect();
        return r;
    }
};

}  // namespace tessaly_test
