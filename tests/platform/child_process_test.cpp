// Child programs: a command line cut into arguments by the one rule, the program a bare name finds on PATH,
// and a started program's exit status, output, environment and process group.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace {

// Quotes group characters but do not end an argument, so "a b"c becomes one argument, a bc, and an
// empty pair still yields an empty argument. A backslash is an ordinary character and does not
// escape the quote after it: in \"c the quote opens a part that runs to the end of the line.
TEST(ChildProcess, ACommandLineIsCutAtBlanksAndQuotedPartsStayWhole) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"py -3 tools/x.py", {"py", "-3", "tools/x.py"}},
        {"  a \t b  ", {"a", "b"}},
        {"\"C:/Program Files/py.exe\" --out \"a b\"", {"C:/Program Files/py.exe", "--out", "a b"}},
        {"\"a b\"c d", {"a bc", "d"}},
        {"x \"\" y", {"x", "", "y"}},
        {"a\\b \\\"c", {"a\\b", "\\c"}},
        {"\"unterminated part", {"unterminated part"}},
        {"", {}},
    };
    for (const auto& [line, args] : cases) EXPECT_EQ(platform_split_command(line), args) << line;
}

TEST(ChildProcess, ABareNameIsLookedUpOnPathAndAPathIsTakenAsItIs) {
    tessaly_test::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    tessaly_test::write_text(dir / "a" / "tool", "not executable");
    tessaly_test::write_text(dir / "b" / "tool", "#!/bin/sh\n");
    ::chmod((dir / "b" / "tool").c_str(), 0755);
    // Copied into a string, since the setenv below may invalidate the pointer getenv returned.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "a").string() + "::" + (dir / "b").string()).c_str(), 1);
    // The search has to pass over the file in a, which lacks the execute bit, and the empty entry
    // between the two colons.
    EXPECT_EQ(platform_find_program("tool"), (dir / "b" / "tool").string()) << "the first executable one";
    EXPECT_EQ(platform_find_program("none"), "");
    EXPECT_EQ(platform_find_program((dir / "b" / "tool").string()), (dir / "b" / "tool").string());
    EXPECT_EQ(platform_find_program((dir / "a" / "tool").string()), "");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(ChildProcess, TheChildGetsItsOwnEnvironmentFolderAndOneOutputPipe) {
    tessaly_test::TempDir dir;
    ChildProcessSpec spec;
    // read x returns at once only if standard input is at its end; otherwise the child would wait
    // there and never exit with 7.
    spec.argv = {"sh", "-c", "printf '%s|%s|' \"$TESSALY_CHILD_VAR\" \"$(pwd)\"; echo err >&2; read x; exit 7"};
    spec.env = {{"TESSALY_CHILD_VAR", "a b"}};
    spec.cwd = dir.path().string();
    spec.capture_output = true;
    spec.own_group = true;
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(platform_child_spawn(spec, &child, &error)) << error;
    std::string out;
    char buf[256];
    // Drained to the end before the wait, because a child blocked on a full pipe would not exit.
    for (ssize_t n; (n = ::read(child.output_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    platform_child_close_output(&child);
    EXPECT_EQ(platform_child_wait(&child), 7);
    // The expected path is canonical because pwd may print the folder with links resolved.
    EXPECT_EQ(out, "a b|" + fs::canonical(dir.path()).string() + "|err\n") << "input is empty, output one pipe";
    EXPECT_EQ(std::getenv("TESSALY_CHILD_VAR"), nullptr);

    // A program that does not exist fails the spawn itself, with a reason, not through an exit
    // status.
    spec.argv = {(dir / "missing").string()};
    EXPECT_FALSE(platform_child_spawn(spec, &child, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
