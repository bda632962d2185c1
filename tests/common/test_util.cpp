/*
 * Gives tests scratch folders, file access and child processes with narrowed powers or a
 * namespace, mounts or network of their own. The helpers that take a body fork, let the child
 * change its own identity or surroundings, and bring the result back as an exit status or through
 * a pipe, so the test process keeps its own state. Stdio is flushed before each fork, since
 * buffered text would otherwise be printed by both processes, and children leave through _exit or
 * exec so that gtest's own shutdown never runs twice. Folder objects and captures instead change
 * this process and undo it afterwards.
 */
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/diagnostics_dir.h"

namespace tessaly_test {

// gtest allows one capturer per stream at a time, so each capture() needs its collect() before the
// next one.
void CapturedOutput::capture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

void CapturedOutput::collect() {
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
}

// Searches what collect() stored, so before collect() there is nothing to find.
bool CapturedOutput::said(const std::string& text) const { return (out + err).find(text) != std::string::npos; }

TempDir::TempDir(Where where) {
    static std::atomic<int> counter{0};
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "tmp";
    // Names of parameterised tests contain slashes, which would turn one folder into nested ones:
    // All/Suite.Name/0 becomes All_Suite.Name_0.
    for (char& c : name)
        if (c == '/') c = '_';
    if (where == kReachable) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("tessaly-" + name + "-XXXXXX")).string();
        // mkdtemp replaces the X's inside pattern itself and creates the folder with mode 0700,
        // which another user could not enter; hence the chmod.
        if (mkdtemp(pattern.data()) && ::chmod(pattern.c_str(), 0755) == 0) {
            path_ = pattern;
            return;
        }
        ADD_FAILURE() << "cannot make a folder under " << std::filesystem::temp_directory_path() << ": "
                      << std::strerror(errno);
    }
    // Also reached when the temporary folder could not be made: the failure is recorded, but the
    // object still gets a usable path. The process id separates test programs running side by
    // side, the counter several objects within one test.
    path_ = std::filesystem::current_path() /
            ("tmp-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // A process that had the same id earlier may have left a folder of this name behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The members are initialised in the order of their declaration: the old settings are saved first,
// then dir_ is made below the old working directory, and only the body switches over to it.
TempWorkDir::TempWorkDir()
    : previous_(std::filesystem::current_path()),
      previous_diagnostics_(diagnostics_dir()),
      previous_settled_(diagnostics_settled()) {
    std::filesystem::current_path(dir_.path());
    diagnostics_dir_set(dir_.path().c_str());
}

// This body runs before dir_ is destroyed, so the process has already left the folder when it is
// removed.
TempWorkDir::~TempWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    diagnostics_dir_set(previous_diagnostics_.c_str(), !previous_settled_);
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

// A file that cannot be opened reads as empty, the same as one with no bytes.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::vector<std::string>> recorded_calls(const std::filesystem::path& dir) {
    std::vector<std::vector<std::string>> out;
    for (int n = 0;; ++n) {
        const std::filesystem::path file = dir / ("call-" + std::to_string(n));
        if (!std::filesystem::exists(file)) break;
        const std::string bytes = read_text(file);
        std::vector<std::string> args(1);
        for (char ch : bytes) {
            if (ch == '\0') {
                args.emplace_back();
            } else {
                args.back().push_back(ch);
            }
        }
        // Each NUL opens a new argument, so the last one opens an empty string that is no
        // argument: the bytes "a", NUL, "b", NUL give "a", "b", "" and the last is dropped. An
        // empty file gives an empty call.
        args.pop_back();
        out.push_back(args);
    }
    return out;
}

namespace {

bool nobody_ids(uid_t* uid, gid_t* gid) {
    const passwd* pw = getpwnam("nobody");
    if (!pw) return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

}  // namespace

int run_unprivileged(const std::function<int()>& body) { return run_unprivileged({}, body); }

int run_unprivileged(const std::filesystem::path& folder, const std::function<int()>& body) {
    uid_t uid = 0;
    gid_t gid = 0;
    // The ids are looked up before the fork, so the child only has to switch to them.
    if (geteuid() == 0 && !nobody_ids(&uid, &gid)) return kNoUnprivilegedUser;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return kNoUnprivilegedUser;
    if (pid == 0) {
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // Called by root, setuid replaces the real and saved ids too, so root cannot be regained,
        // and access() below, which tests the real id, judges as that user.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(kNoUnprivilegedUser);
        if (!folder.empty() && ::access(folder.c_str(), X_OK) != 0) _exit(kCannotReach);
        const int r = body();
        // _exit does not flush stdio, so what body printed would be lost without this.
        std::fflush(nullptr);
        _exit(r);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return kNoUnprivilegedUser;
    // An exit status keeps only eight bits, so body should return 0 to 252 to stay distinct from
    // the two special results; 256 would arrive as 0. A child ended by a signal gives 128 plus its
    // number, for example 139 for SIGSEGV (11).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string unprivileged_skip_reason(int result) {
    if (result == kNoUnprivilegedUser) return "no unprivileged user to run as";
    if (result == kCannotReach)
        return "the unprivileged user cannot enter " + std::filesystem::temp_directory_path().string();
    return "";
}

namespace {

constexpr const char* kIpProgram = "/sbin/ip";

// Forks; the child runs `prepare` (when given; false ends it without a result), then body, and hands
// body's result back through a pipe. Nothing comes back when the child did not end normally (an alarm of
// `seconds`, when not 0, ends it).
std::optional<std::string> run_in_child(bool (*prepare)(), const std::function<std::string()>& body, int seconds) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(fds[0]);
        if (prepare && !prepare()) _exit(3);
        // Set after prepare, so the time limit covers body alone. SIGALRM's default action ends
        // the child, which the parent sees as no normal exit.
        if (seconds > 0) alarm(static_cast<unsigned>(seconds));
        const std::string r = body();
        // A pipe may take fewer bytes than offered, so the rest is offered again until all of r is
        // written.
        for (size_t done = 0; done < r.size();) {
            const ssize_t n = write(fds[1], r.data() + done, r.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // While the parent held its own copy of the writing end, read below would never report the end
    // of the data.
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Waiting comes after reading: a child whose result exceeds the pipe's capacity blocks in
    // write until the parent drains it.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    // Discards partial output of a child that died midway. An empty result from a normal exit
    // still returns a present, empty string, distinct from nullopt.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool run_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which stay alive until the exec; execv does not
    // modify them.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool rerun_alone() {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const testing::TestInfo* info = unit.current_test_info();
    // This ends the recursion: the new process is started with a filter for this one test, counts
    // one test to run, gets false here and runs the body itself.
    if (!info || unit.test_to_run_count() <= 1) return false;
    const std::string suite = info->test_suite_name(), name = info->name();
    const std::string filter = "--gtest_filter=" + suite + "." + name;
    const bool disabled = suite.rfind("DISABLED_", 0) == 0 || name.rfind("DISABLED_", 0) == 0;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        char self[] = "/proc/self/exe", also_disabled[] = "--gtest_also_run_disabled_tests";
        // For a test that is not disabled the first nullptr already ends the list. A disabled one
        // needs the extra flag, as gtest would skip it even though the filter names it.
        char* const argv[] = {self, const_cast<char*>(filter.c_str()), disabled ? also_disabled : nullptr, nullptr};
        execv(self, argv);
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed in a process of its own (see its report above); status " << status;
    return true;
}

std::optional<std::string> run_with_deadline(const std::function<std::string()>& body, int seconds) {
    return run_in_child(nullptr, body, seconds);
}

namespace {

bool write_proc(const char* file, const std::string& text) {
    FILE* f = std::fopen(file, "w");
    if (!f) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    // The text is buffered, so the kernel's refusal of a value may only show when fclose writes it
    // out; both results count.
    return std::fclose(f) == 0 && ok;
}

// The calling process gets mount points of its own; a non-root user becomes root of a new user namespace.
bool enter_private_mounts() {
    // Read before unshare, because inside a new user namespace without a mapping these calls no
    // longer return the outer ids.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // An unprivileged process may write gid_map only after setgroups is denied. Each map line
        // reads inside id, outside id, count: "0 1000 1" makes user 1000 outside root inside, and
        // maps nobody else.
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Nothing mounted here may reach the machine's own mount table.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool enter_private_network() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    } else if (unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    // A new network namespace starts with its loopback link down.
    return run_ip({"link", "set", "lo", "up"});
}

}  // namespace

std::optional<std::string> run_with_private_mounts(const std::function<std::string()>& body) {
    return run_in_child(enter_private_mounts, body, 0);
}

std::optional<std::string> run_with_private_network(const std::function<std::string()>& body, int seconds) {
    if (access(kIpProgram, X_OK) != 0) return std::nullopt;
    return run_in_child(enter_private_network, body, seconds);
}

bool run_ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kIpProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv);
}

bool wait_links_running(const std::vector<std::string>& links, int seconds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Starts from the full list each round, so all links must be running in the same look.
        // getifaddrs lists a link once per address; erasing a name again does no harm. An empty
        // list succeeds at once.
        std::vector<std::string> waiting = links;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (const ifaddrs* i = list; i; i = i->ifa_next)
                if (i->ifa_name && (i->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
                    std::erase(waiting, std::string(i->ifa_name));
            freeifaddrs(list);
        }
        if (waiting.empty()) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool mount_small_tmpfs(const std::filesystem::path& dir, size_t bytes) {
    return mount("tessaly-test", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
}

bool remount_read_only(const std::filesystem::path& dir) {
    // MS_REMOUNT changes an existing mount, so dir must be a mount point, such as one made by
    // mount_small_tmpfs.
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void hand_to_unprivileged(const std::filesystem::path& dir) {
    uid_t uid = 0;
    gid_t gid = 0;
    // Without root the child runs as the same user as the test, which needs no change of owner.
    if (geteuid() == 0 && nobody_ids(&uid, &gid)) (void)chown(dir.c_str(), uid, gid);
}

ProgramRun run_program(const std::filesystem::path& exe, const std::filesystem::path& dir,
                       const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env, int seconds) {
    ProgramRun o;
    int fds[2];
    if (pipe(fds) != 0) return o;
    const std::string path = exe.string();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // Comes before the exec, so a relative exe is looked up from dir, not from the test's
        // working directory. A failure here shows as exit status 126, a failed exec as 127.
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        alarm(unsigned(seconds));
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    // Reads to the end of the output before waiting, so a program that prints more than the pipe
    // holds is not left blocked.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        o.output.append(buf, size_t(n));
    }
    close(fds[0]);
    int w = 0;
    while (waitpid(pid, &w, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3, death by the alarm gives kProgramTimedOut, and any other signal,
    // such as SIGSEGV, gives -1.
    o.status = WIFEXITED(w) ? WEXITSTATUS(w) : (WIFSIGNALED(w) && WTERMSIG(w) == SIGALRM) ? kProgramTimedOut : -1;
    return o;
}

std::filesystem::path source_dir() {
    // The environment is read on each call and wins over the path compiled in.
    const char* s = std::getenv("TESSALY_SOURCE_DIR");
    return std::filesystem::path(s ? s : TESSALY_TEST_SOURCE_DIR);
}

std::filesystem::path binary_dir() {
    const char* s = std::getenv("TESSALY_BINARY_DIR");
    return std::filesystem::path(s ? s : TESSALY_TEST_BINARY_DIR);
}

}  // namespace tessaly_test
