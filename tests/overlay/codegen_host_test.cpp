// The relaunch after a rebuild, with a fake rebuilt program that records how it was started: the sidecars it
// finds beside it, in the working folder and in the project root, and the process that ends; and the path
// helpers the sidecars are written with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/test_util.h"
#include "launcher/riraza_launcher.h"
#include "overlay/codegen_host.h"

namespace fs = std::filesystem;
using tessaly_test::read_text;
using tessaly_test::write_text;

namespace {

// The path helpers are called directly, while the relaunch ends its own process and so runs in the
// child of a death test. Its effects are judged afterwards by exit status, error output and the
// files left behind. The build folder, the working folder and the project root are kept apart so
// that each sidecar shows which place was read or written. The fake program leaves its arguments
// and working folder in ran.txt beside itself, and ran() waits for that file because the program
// outlives the process that started it.
TEST(CodegenPaths, JoinDirnameAndTheSidecarLine) {
    char buf[64];
    // A separator is added only when the first part is not empty and does not already end in one.
    // Either kind of slash counts.
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}};
    for (const auto& [first, second, joined] : joins) {
        ASSERT_TRUE(codegen_join_path(buf, sizeof buf, first, second));
        EXPECT_STREQ(buf, joined);
    }
    // "abc/d" needs six bytes with its terminator.
    EXPECT_FALSE(codegen_join_path(buf, 4, "abc", "d")) << "does not fit";
    // Trailing slashes are dropped before the last part is cut off, so "a/b//" becomes "a/b" and
    // then "a". A path without a folder gives ".", and the root stays "/".
    const std::pair<const char*, const char*> dirs[] = {
        {"file", "."}, {"a/b", "a"}, {"a/b//", "a"}, {"a//b", "a"}, {"a\\b\\c", "a\\b"}, {"/x", "/"}, {"", "."}};
    for (const auto& [path, dir] : dirs) {
        ASSERT_TRUE(codegen_dirname_copy(buf, sizeof buf, path));
        EXPECT_STREQ(buf, dir) << path;
    }
    EXPECT_FALSE(codegen_dirname_copy(buf, 3, "abc/def"));

    tessaly_test::TempDir dir;
    // Only the first line counts. Blanks and carriage returns at its end are cut, while blanks
    // inside it stay.
    const std::pair<const char*, const char*> lines[] = {
        {"/discs/a b.cue \t\r\nsecond\n", "/discs/a b.cue"}, {"one", "one"}, {" \t\r\n", ""}, {"", ""}};
    for (const auto& [text, line] : lines) {
        write_text(dir / "x.cfg", text);
        EXPECT_EQ(codegen_read_line_file((dir / "x.cfg").string()), line) << text;
    }
    // A missing file and an empty one read the same, so callers cannot tell them apart.
    EXPECT_EQ(codegen_read_line_file((dir / "none.cfg").string()), "");
    codegen_write_line_file((dir / "x.cfg").string(), "/bios.bin");
    EXPECT_EQ(read_text(dir / "x.cfg"), "/bios.bin\n");
    codegen_write_line_file((dir / "x.cfg").string(), "");
    EXPECT_FALSE(fs::exists(dir / "x.cfg")) << "an empty value removes the file";
}

class RelaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& d : {work, build, root / "tessaly", root / "bios"}) fs::create_directories(d);
        // The record is written under another name and then moved, so a reader that sees ran.txt
        // finds it complete. The quotes around dirname are needed because the build folder has a
        // blank in its name.
        write_text(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname \"$0\")/ran.tmp\"\n"
                         "pwd >> \"$(dirname \"$0\")/ran.tmp\"\nmv \"$(dirname \"$0\")/ran.tmp\" \"$(dirname \"$0\")/ran.txt\"\n");
        ::chmod(fake.c_str(), 0755);
        write_text(root / "game.toml", "");
        write_text(root / "tessaly" / "tessaly_cli.py", "");
        write_text(root / "bios" / "scph.bin", "bios");
    }
    // What the fake program recorded: its arguments and its working folder.
    std::string ran() const {
        const fs::path record = build / "ran.txt";
        // The started program runs on after the death test's child has ended, so its record may
        // come later. The limit is 30 seconds.
        for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(record) ? read_text(record) : "(not started)";
    }
    // The relaunch in this process's child, which it ends; with_root first lets the project-root search find
    // the root.
    void relaunch(const char* disc, bool with_root, int status, const char* says) {
        // The statement runs in a child process, so the changed folder and environment do not
        // reach later tests. Status 99 marks a failed setup. An expected status of 0 also chooses
        // the fake program; any other status hands over no program at all. The last argument is a
        // pattern matched against the error output.
        EXPECT_EXIT(
            {
                codegen_host_reset_for_testing();
                if (::chdir(work.c_str()) != 0) std::exit(99);
                ::setenv(kCodegenConfig.project_root_env, root.c_str(), 1);
                if (with_root) tessaly_codegen_host_sources_missing(&kCodegenConfig);
                riraza_launcher_set_relaunch_exe_for_testing(status == 0 ? fake.c_str() : nullptr);
                tessaly_codegen_host_relaunch_or_exit(disc);
            },
            ::testing::ExitedWithCode(status), says);
    }
    tessaly_test::TempDir dir;
    // Members are initialised in the order they are declared, so dir must come first and build
    // before fake.
    fs::path work = dir / "work", build = dir / "build out", root = dir / "project", fake = build / "tessaly";
};

TEST_F(RelaunchTest, TheRebuiltProgramGetsTheLauncherAndTheSidecarsGoWhereItAndThePlayerLook) {
    // The path is relative to the working folder and has trailing blanks, so it must be trimmed
    // and resolved before it can be used from another folder.
    write_text(work / "bios.cfg", "../project/bios/scph.bin  \n");
    relaunch("/discs/game one.cue", true, 0, "relaunching .*build out/tessaly");
    EXPECT_EQ(ran(), "[--launcher]" + fs::canonical(root).string() + "\n") << "started in the project root";
    const std::string bios = fs::canonical(root / "bios" / "scph.bin").string() + "\n";
    // All three places get both files, so the rebuilt program finds them whichever of these
    // folders it reads.
    for (const fs::path& d : {build, work, root}) {
        EXPECT_EQ(read_text(d / "disc.cfg"), "/discs/game one.cue\n") << d;
        EXPECT_EQ(read_text(d / "bios.cfg"), bios) << d << ": a relative BIOS path becomes absolute";
    }
}

TEST_F(RelaunchTest, WithoutAProjectRootAnEmptyDiscAndAMissingBiosTheOldSidecarsStay) {
    write_text(work / "disc.cfg", "/old.cue\n");
    // No file of this name exists, so the line cannot be resolved and is left as it is.
    write_text(work / "bios.cfg", "gone.bin\n");
    relaunch("", false, 0, "relaunching");
    EXPECT_EQ(ran(), "[--launcher]" + fs::canonical(work).string() + "\n") << "started in the working folder";
    EXPECT_EQ(read_text(work / "disc.cfg"), "/old.cue\n");
    EXPECT_EQ(read_text(work / "bios.cfg"), "gone.bin\n");
    // With no disc and no usable BIOS there is nothing to hand on, so no empty sidecars appear
    // either.
    for (const fs::path& d : {build, root}) {
        EXPECT_FALSE(fs::exists(d / "disc.cfg")) << d;
        EXPECT_FALSE(fs::exists(d / "bios.cfg")) << d;
    }
}

TEST_F(RelaunchTest, TheProjectRootsBiosLineCountsWhenTheWorkingFoldersHasNone) {
    // This line is resolved from the project root. The working folder has no bios folder of its
    // own.
    write_text(root / "bios.cfg", "bios/scph.bin\n");
    relaunch("/d.cue", true, 0, "relaunching");
    // The result is not needed, but the wait keeps the temporary folder in place until the program
    // has run.
    ran();
    EXPECT_EQ(read_text(build / "bios.cfg"), (root / "bios" / "scph.bin").string() + "\n");
}

TEST_F(RelaunchTest, WithoutARecordedProgramTheProcessEndsWithStatusOne) {
    relaunch("/d.cue", false, 1, "relaunch requested but no path");
    // A disc was given, yet it was not written: the missing program ends the process before this
    // sidecar is touched.
    EXPECT_FALSE(fs::exists(work / "disc.cfg"));
}

TEST_F(RelaunchTest, AProgramThatCannotStartEndsTheProcessWithStatusOne) {
    ::chmod(fake.c_str(), 0644);
    // Without the execute permission the program exists but cannot be started. The relaunch helper
    // is not used because it hands over no program when status 1 is expected.
    EXPECT_EXIT(
        {
            codegen_host_reset_for_testing();
            riraza_launcher_set_relaunch_exe_for_testing(fake.c_str());
            tessaly_codegen_host_relaunch_or_exit("");
        },
        ::testing::ExitedWithCode(1), "CreateProcess failed");
}

}  // namespace
