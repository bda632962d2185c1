// Small helpers shared by the test executables.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <cstdint>

namespace tessaly_test {

// A fresh directory below the test's working directory, removed again when the object dies. A test that runs
// part of itself unprivileged asks for kReachable: a 0755 folder under the system's temporary folder instead,
// which that user can enter wherever the checkout lies.
class TempDir {
public:
    enum Where { kBesideTheTest, kReachable };
    explicit TempDir(Where where = kBesideTheTest);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A fresh directory that is the working directory and the diagnostics folder while the object lives, for
// code that writes into either (crash lines, reports, diagnostic dumps, debug files): each test keeps what
// it writes to itself.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path previous_;
    std::string previous_diagnostics_;
    bool previous_settled_;
    TempDir dir_;
};

// What the code under test writes to standard output and standard error between capture() and collect().
class CapturedOutput {
public:
    void capture();
    void collect();
    // The text stands in either stream.
    bool said(const std::string& text) const;

    std::string out, err;
};

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& p, const std::string& text);
std::vector<uint8_t> read_file(const std::filesystem::path& p);
std::string read_text(const std::filesystem::path& p);

// The calls a recording stand-in for a program (the tests' zenity) wrote into dir, in order: call-0, call-1,
// ... up to the first missing one, each its argument vector (the file holds the arguments NUL-terminated).
std::vector<std::vector<std::string>> recorded_calls(const std::filesystem::path& dir);

// Runs body in a child process that holds no root powers (as the user `nobody` when the tests run as root),
// so permission bits bind it as they bind a player. Returns body's result, or kNoUnprivilegedUser when no
// such process can be made. body must not use gtest assertions: it reports through its result.
// With a folder to work in, kCannotReach comes back when the unprivileged user cannot enter it.
constexpr int kNoUnprivilegedUser = 254;
constexpr int kCannotReach = 253;
int run_unprivileged(const std::function<int()>& body);
int run_unprivileged(const std::filesystem::path& folder, const std::function<int()>& body);
// The reason to skip for either of the two results above ("" for any other).
std::string unprivileged_skip_reason(int result);

// Runs body in a child process and returns what it returned, or nothing when it did not finish within
// `seconds` (the child is then killed): for calls whose fault would be to block forever.
std::optional<std::string> run_with_deadline(const std::function<std::string()>& body, int seconds);

// Runs body in a child process with a mount namespace of its own (and a user namespace when not root), where
// it may mount a small file system for itself that nobody else sees and that goes away with the child.
// Returns what body returned, or nothing when no such namespace can be made on this machine.
std::optional<std::string> run_with_private_mounts(const std::function<std::string()>& body);

// Runs body in a child process with a network namespace of its own (and a user namespace when not root):
// only a loopback link that is up, on which body may add links and addresses (run_ip) that nobody else
// sees. Returns what body returned, or nothing when no such namespace can be made on this machine or body
// did not end within `seconds`.
std::optional<std::string> run_with_private_network(const std::function<std::string()>& body, int seconds = 60);
// Inside run_with_private_network: runs the system's `ip` program with args; true when it exited with 0.
bool run_ip(const std::vector<std::string>& args);
// Inside run_with_private_network: waits until each named link is up with a carrier (a veth end gets its
// carrier a moment after both ends were set up, later still on a loaded machine); false after `seconds`.
bool wait_links_running(const std::vector<std::string>& links, int seconds = 10);
// Inside run_with_private_mounts: a tmpfs of `bytes` on dir, or the file system at dir made read-only.
bool mount_small_tmpfs(const std::filesystem::path& dir, size_t bytes);
bool remount_read_only(const std::filesystem::path& dir);

// Makes dir usable by the unprivileged child (owner `nobody` when running as root).
void hand_to_unprivileged(const std::filesystem::path& dir);

// Runs the program exe with args in the folder dir, standard output and standard error collected together,
// with the environment variables env set (name, value) on top of the test's own. It is killed when it has
// not ended after `seconds` (the alarm survives the exec): status kProgramTimedOut then, -1 for any other
// end that is not an exit.
constexpr int kProgramTimedOut = -2;
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun run_program(const std::filesystem::path& exe, const std::filesystem::path& dir,
                       const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {}, int seconds = 60);

// For a test that needs its process as it starts: settings the code reads once per process, state it keeps
// for the whole process. When this process runs other tests too, the test runs again by itself in a new process
// of this program, whose verdict becomes this test's, and the answer is true: the caller returns at once.
// TEST_ALONE(Suite, Name) { ... } is a TEST whose body runs that way.
bool rerun_alone();

// Directories of the source and build trees (the environment can name others).
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace tessaly_test

#define TESSALY_ALONE_BODY(suite, name) suite##_##name##_AloneBody
#define TEST_ALONE(suite, name)                                             \
    void TESSALY_ALONE_BODY(suite, name)();                                 \
    TEST(suite, name) {                                                     \
        if (!tessaly_test::rerun_alone()) TESSALY_ALONE_BODY(suite, name)(); \
    }                                                                       \
    void TESSALY_ALONE_BODY(suite, name)()
