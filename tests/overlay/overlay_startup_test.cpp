// The overlay set-up at start-up: where the capture file goes (environment, env files, project root), which
// compile command it configures (back end, bundled tool chain, environment override and switch-off), and
// the text image guard from a local executable or the disc. Each set-up runs in a child process of its own,
// so its environment and the modules it configures start fresh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "base/runtime_paths.h"
#include "disc_fixture.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_startup.h"
#include "overlay/overlay_text_guard.h"

namespace fs = std::filesystem;
using tessaly_test::write_text;

namespace {

// ---- the capture path ----

TEST(OverlayEnvFile, LinesAreTrimmedUnquotedAndTheLaterOneWins) {
    struct Case {
        const char* text;
        const char* captures;
        const char* root;
    };
    const Case cases[] = {
        {"  PSX_OVERLAY_CAPTURES =  'a b.json'  \n", "a b.json", ""},
        {"PSX_OVERLAY_CAPTURE_ROOT=\"caps\"\r\n", "", "caps"},
        {"PSX_OVERLAY_CAPTURES='\n", "'", ""},
        {"PSX_OVERLAY_CAPTURES=\"x'\n", "\"x'", ""},
        {"PSX_OVERLAY_CAPTURES=a\nPSX_OVERLAY_CAPTURES=b", "b", ""},
        {"# PSX_OVERLAY_CAPTURES=a\nPSX_OVERLAY_CAPTURES\n\nOTHER=x\n psx_overlay_captures=y\n", "", ""},
        {"PSX_OVERLAY_CAPTURES=a=b\n", "a=b", ""},
    };
    for (const Case& c : cases) {
        std::string captures, root;
        overlay_env_file_values(c.text, &captures, &root);
        EXPECT_EQ(captures, c.captures) << c.text;
        EXPECT_EQ(root, c.root) << c.text;
    }
}

TEST(OverlayCapturePath, ComesFromTheEnvironmentTheFirstEnvFileThatSetsOneOrBesideTheProgram) {
    tessaly_test::TempDir dir;
    const fs::path R = dir / "project", E = dir / "bin" / "game" / "x64";
    // A folder of another user's: made and handed over where this test may, else the root folder.
    fs::path foreign = "/";
    if (::geteuid() == 0) {
        foreign = dir / "foreign";
        fs::create_directories(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> env;
        std::vector<std::pair<fs::path, std::string>> files;
        fs::path expected;
        bool game_named = false;  // the game.toml in R was named with --game: its folder's env files count
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}, E / "overlay_captures.json"},
        {"a relative capture root", {{"PSX_OVERLAY_CAPTURE_ROOT", "caps"}}, {}, R / "caps/SLUS_TEST/overlay_captures.json"},
        {"a relative capture file", {{"PSX_OVERLAY_CAPTURES", "c/../d/f.json"}}, {}, R / "d/f.json"},
        {"an absolute file over a root",
         {{"PSX_OVERLAY_CAPTURES", (dir / "x/../abs.json").string()}, {"PSX_OVERLAY_CAPTURE_ROOT", "caps"}}, {},
         dir / "abs.json"},
        {"the environment before env files",
         {{"PSX_OVERLAY_CAPTURES", "env.json"}},
         {{R / ".tessaly.env", "PSX_OVERLAY_CAPTURES=file.json\n"}},
         R / "env.json", true},
        {"unrelated keys do not stop the search",
         {},
         {{R / ".tessaly.env", "OTHER=1\n"}, {R / ".env", "PSX_OVERLAY_CAPTURES = 'from env.json'\n"}},
         R / "from env.json", true},
        {"the named game's folder before the program's",
         {},
         {{R / ".env", "PSX_OVERLAY_CAPTURE_ROOT=r\n"}, {E / ".tessaly.env", "PSX_OVERLAY_CAPTURES=e.json\n"}},
         R / "r/SLUS_TEST/overlay_captures.json", true},
        {"a project folder that no --game named is not read",
         {},
         {{R / ".env", "PSX_OVERLAY_CAPTURE_ROOT=r\n"}},
         E / "overlay_captures.json"},
        {"a file beside the program, relative to its folder",
         {},
         {{E / ".tessaly.env", "PSX_OVERLAY_CAPTURE_ROOT=store\n"}},
         E / "store/SLUS_TEST/overlay_captures.json"},
        {"a file two folders above the program is not read",
         {},
         {{dir / "bin" / ".tessaly.env", "PSX_OVERLAY_CAPTURE_ROOT=" + dir.path().string() + "\n"}},
         E / "overlay_captures.json"},
        {"a folder of another user's is not written into",
         {{"PSX_OVERLAY_CAPTURES", (foreign / "c.json").string()}}, {}, E / "overlay_captures.json"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = tessaly_test::run_with_deadline(
            [&] {
                ::unsetenv("PSX_OVERLAY_CAPTURES");
                ::unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
                for (const auto& [k, v] : c.env) ::setenv(k, v.c_str(), 1);
                fs::remove_all(dir / "project");
                fs::remove_all(dir / "bin");
                fs::create_directories(R);
                fs::create_directories(E);
                for (const auto& [p, text] : c.files) write_text(p, text);
                const std::string path =
                    resolve_overlay_capture_path(R.string(), E.string(), "SLUS_TEST", c.game_named ? R.string() : "");
                return path + (fs::is_directory(fs::path(path).parent_path()) ? "" : " (no folder)");
            },
            60);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.expected.lexically_normal().string()) << c.name;
    }
}

// ---- the command the worker configures ----

struct WorkerCase {
    const char* name;
    OverlayStartupInputs inputs;
    std::vector<std::pair<const char*, const char*>> env;
    bool bundled_toolchain;
    const char* expected;  // "configured autocapture"
};

class OverlayWorkerTest : public ::testing::Test {
protected:
    // Runs the set-up in a child process with the program in E; what it configured.
    std::string setup(const OverlayStartupInputs& inputs, const std::vector<std::pair<const char*, const char*>>& env,
                      const std::function<std::string()>& after = {}) {
        const std::optional<std::string> got = tessaly_test::run_with_deadline(
            [&] {
                for (const char* k : {"PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                                      "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND", "PSX_OVERLAY_CAPTURES",
                                      "PSX_OVERLAY_CAPTURE_ROOT"})
                    ::unsetenv(k);
                for (const auto& [k, v] : env) ::setenv(k, v, 1);
                runtime_paths_set_exe_dir_for_testing(E);
                std::string argv0 = (E / "tessaly").string();
                char* argv[] = {argv0.data(), nullptr};
                overlay_startup_setup(1, argv, inputs);
                int autocapture = 0;
                overlay_autocapture_get_status(&autocapture, nullptr, nullptr);
                std::string r = std::to_string(autocompile_configured()) + " " + std::to_string(autocapture);
                if (after) r += after();
                autocompile_shutdown();
                return r;
            },
            120);
        return got.value_or("(timed out)");
    }
    void bundle_toolchain() const {
        const fs::path python = E / "overlay_toolchain" / "python" / "bin" / "python3";
        fs::create_directories(python.parent_path());
        write_text(python, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n"
                           "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
        ::chmod(python.c_str(), 0755);
    }
    tessaly_test::TempDir dir;
    fs::path E = dir / "bin with space";
    fs::path R = dir / "project";
    void SetUp() override {
        fs::create_directories(E);
        fs::create_directories(R);
    }
};

TEST_F(OverlayWorkerTest, TheCommandFollowsTheBackEndTheEnvironmentOverrideAndTheSwitchOff) {
    OverlayStartupInputs gcc;
    gcc.project_root = R.string();
    gcc.game_id = "SLUS_TEST";
    gcc.autocompile_cmd = "/bin/true";
    gcc.has_autocompile_cmd = true;
    OverlayStartupInputs tcc = gcc;
    tcc.backend = "tcc";
    OverlayStartupInputs tcc_cmd = tcc;
    tcc_cmd.autocompile_cmd_tcc = "/bin/true";
    tcc_cmd.has_autocompile_cmd_tcc = true;
    OverlayStartupInputs none = gcc;
    none.autocompile_cmd.clear();
    none.has_autocompile_cmd = false;
    const WorkerCase cases[] = {
        {"a configured command", gcc, {}, false, "1 1"},
        {"no command", none, {}, false, "0 0"},
        {"the environment's command", none, {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true"}}, false, "1 1"},
        {"tcc without a tool chain", tcc, {}, false, "0 0"},
        {"tcc without a tool chain, the environment's command", tcc, {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true"}},
         false, "1 1"},
        {"tcc with its own command", tcc_cmd, {}, false, "1 1"},
        {"tcc with the bundled tool chain", tcc, {}, true, "1 1"},
        {"OFF 0", gcc, {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "0"}}, false, "1 1"},
        {"OFF empty", gcc, {{"PSX_OVERLAY_AUTOCOMPILE_OFF", ""}}, false, "1 1"},
        {"OFF 1", gcc, {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}}, false, "0 0"},
        {"OFF no", gcc, {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "no"}}, false, "0 0"},
    };
    for (const WorkerCase& c : cases) {
        fs::remove_all(E / "overlay_toolchain");
        if (c.bundled_toolchain) bundle_toolchain();
        EXPECT_EQ(setup(c.inputs, c.env), c.expected) << c.name;
    }
}

TEST_F(OverlayWorkerTest, TheBundledToolChainIsRunWithEveryPathAsOneArgument) {
    bundle_toolchain();
    OverlayStartupInputs in;
    in.project_root = R.string();
    in.game_id = "SLUS_TEST";
    in.backend = "tcc";
    in.game_config_path = (R / "game.toml").string();
    const fs::path out = dir / "args.txt";
    const std::string got = setup(in, {{"OUT", out.c_str()}}, [] {
        if (autocompile_request() != 1) return std::string(" (not started)");
        for (int i = 0; i < 6000 && autocompile_busy(); ++i) {
            autocompile_poll_main();
            ::usleep(5000);
        }
        return std::string(autocompile_busy() ? " (still running)" : "");
    });
    EXPECT_EQ(got, "1 1");
    const fs::path T = E / "overlay_toolchain";
    EXPECT_EQ(tessaly_test::read_text(out),
              "[" + (T / "compile_overlays.py").string() + "][--captures][" + (E / "overlay_captures.json").string() +
                  "][--game-toml][" + (R / "game.toml").string() + "][--recompiler][" + (T / "psx_translate").string() +
                  "][--runtime-include][" + (T / "include").string() + "][--out-dir][" + (E / "cache").string() +
                  "][--compiler][tcc][--tcc][" + (T / "tcc" / "tcc").string() + "]");
}

// ---- the text image guard ----

TEST(OverlayTextGuard, TheBootNameIsTheSystemCnfsCdromPathsLastPart) {
    const std::pair<const char*, const char*> cases[] = {
        {"BOOT = cdrom:\\SLUS_905.17;1\r\nTCB = 4\r\n", "SLUS_905.17"},
        {"boot=CDROM:\\\\GAME\\MAIN.EXE;1", "MAIN.EXE"},
        {"BOOT = cdrom:/dir/sub/A.EXE\tx", "A.EXE"},
        {"BOOT = cdrom:", ""},
        {"BOOT = disc:\\X.EXE;1", ""},
    };
    for (const auto& [cnf, name] : cases) EXPECT_EQ(overlay_boot_name_from_system_cnf(cnf), name) << cnf;
}

TEST(OverlayTextGuard, ArmsFromTheLocalExecutableElseTheDiscsCopyElseWarns) {
    tessaly_test::TempDir dir;
    const std::string header(2048, 'H');
    write_text(dir / "LOCAL.EXE", header + "local text");
    write_text(dir / "short.exe", header);
    const auto iso = disc_fixture::make_iso(dir.path(), {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_905.17;1\r\n"},
                                                          {"SLUS_905.17", header + "boot text"},
                                                          {"OTHER.EXE", header + "other text"}});
    tessaly_test::write_file(dir / "disc.iso", iso);
    const std::string disc = (dir / "disc.iso").string();
    struct Case {
        std::string exe, disc;
        const char* text;  // null: not armed
    };
    const Case cases[] = {
        {(dir / "LOCAL.EXE").string(), disc, "local text"},
        {(dir / "missing" / "OTHER.EXE").string(), disc, "other text"},
        {(dir / "short.exe").string(), "", nullptr},
        {"", disc, "boot text"},
        {(dir / "missing" / "NONE.EXE").string(), disc, nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> text;
        const bool armed = overlay_arm_text_image_guard(c.exe, 0x80010000, c.disc, &text);
        EXPECT_EQ(armed, c.text != nullptr) << c.exe << " " << c.disc;
        if (c.text) { EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.exe << " " << c.disc; }
    }
}

}  // namespace
