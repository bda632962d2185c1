#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

constexpr int kFirstUninheritedFd = 3;
constexpr int kSignalExitBase = 128;
// Used only where the kernel has no process descriptors to wait on.
constexpr std::chrono::milliseconds kExitPollInterval{20};

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return kSignalExitBase + WTERMSIG(status);
    return -1;
}

// True once the child has exited (it is not reaped here), false when the deadline came first.
bool exits_before(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{pidfd, POLLIN, 0};
            const int rc = ::poll(&p, 1, int(std::clamp<long long>(left.count(), 0, INT_MAX)));
            if (rc < 0 && errno == EINTR) continue;
            ::close(pidfd);
            return rc > 0;
        }
    }
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kExitPollInterval);
    }
}

bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> child_environment(const ChildProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
        bool replaced = false;
        for (const auto& [k, v] : spec.env) replaced = replaced || k == name;
        if (!replaced) env.emplace_back(*e);
    }
    for (const auto& [k, v] : spec.env) env.push_back(k + "=" + v);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// The child between fork and exec: only async-signal-safe calls. A failure is written to the status pipe as
// the step's errno, and the child exits.
[[noreturn]] void child_main(const ChildProcessSpec& spec, const char* program, char* const* argv, char* const* envp,
                             int out_fd, int status_fd, pid_t parent) {
    auto fail = [&](int step) {
        const int e[2] = {step, errno};
        (void)!::write(status_fd, e, sizeof e);
        ::_exit(127);
    };
    if (spec.die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(1);
        if (::getppid() != parent) ::_exit(127);
    }
    if (spec.own_group && ::setpgid(0, 0) != 0) fail(2);
    if (spec.lower_priority) (void)::setpriority(PRIO_PROCESS, 0, 10);
    if (spec.capture_output) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0) fail(3);
        if (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(out_fd, STDERR_FILENO) < 0) fail(3);
    }
    // Nothing of this program but the three standard streams reaches the child (a kernel without the call
    // leaves the descriptors that were not opened close-on-exec).
    (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) fail(4);
    ::execve(program, argv, envp);
    fail(5);
    ::_exit(127);
}

}  // namespace

std::vector<std::string> platform_split_command(const std::string& text) {
    std::vector<std::string> args;
    std::string cur;
    bool in_arg = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_arg = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_arg) args.push_back(cur);
            cur.clear();
            in_arg = false;
        } else {
            cur += c;
            in_arg = true;
        }
    }
    if (in_arg) args.push_back(cur);
    return args;
}

std::string platform_find_program(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return executable_file(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    if (!path) return {};
    const std::string p = path;
    size_t at = 0;
    for (;;) {
        const size_t colon = p.find(':', at);
        const size_t end = colon == std::string::npos ? p.size() : colon;
        const std::string dir = end > at ? p.substr(at, end - at) : std::string(".");  // an empty entry is "."
        const std::string candidate = dir + "/" + name;
        if (executable_file(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        at = colon + 1;
    }
}

bool platform_child_spawn(const ChildProcessSpec& spec, ChildProcess* child, std::string* error) {
    *child = ChildProcess{};
    if (spec.argv.empty() || spec.argv[0].empty()) {
        set_error(error, "no program to start");
        return false;
    }
    // A bare name is looked up here, with this program's PATH, so that the child only has to exec.
    std::string program = spec.argv[0];
    if (program.find('/') == std::string::npos) {
        program = platform_find_program(program);
        if (program.empty()) {
            set_error(error, "cannot start " + spec.argv[0] + ": not found on PATH");
            return false;
        }
    }
    std::vector<std::string> args = spec.argv;
    std::vector<std::string> env = child_environment(spec);
    std::vector<char*> argv = pointers(args), envp = pointers(env);

    int out[2] = {-1, -1};
    if (spec.capture_output && ::pipe2(out, O_CLOEXEC) != 0) {
        set_error(error, std::string("cannot make a pipe: ") + std::strerror(errno));
        return false;
    }
    int status[2] = {-1, -1};
    if (::pipe2(status, O_CLOEXEC) != 0) {
        set_error(error, std::string("cannot make a pipe: ") + std::strerror(errno));
        if (out[0] >= 0) ::close(out[0]), ::close(out[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) child_main(spec, program.c_str(), argv.data(), envp.data(), out[1], status[1], parent);
    const int fork_errno = errno;
    ::close(status[1]);
    if (out[1] >= 0) ::close(out[1]);
    if (pid < 0) {
        ::close(status[0]);
        if (out[0] >= 0) ::close(out[0]);
        set_error(error, std::string("cannot start a process: ") + std::strerror(fork_errno));
        return false;
    }
    // Until exec the child may still fail; the status pipe closes on exec and says nothing then.
    int report[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(status[0], report, sizeof report);
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n == static_cast<ssize_t>(sizeof report)) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (out[0] >= 0) ::close(out[0]);
        static const char* const kStep[] = {"", "cannot tie it to this process", "cannot give it a process group",
                                            "cannot connect its output", "", "cannot run it"};
        const std::string why = report[0] == 4 ? "cannot enter the working directory " + spec.cwd
                                               : std::string(kStep[static_cast<unsigned>(report[0]) % 6]);
        set_error(error, "cannot start " + spec.argv[0] + ": " + why + ": " + std::strerror(report[1]));
        return false;
    }
    child->pid = pid;
    child->output_fd = out[0];
    return true;
}

int platform_child_wait(ChildProcess* child) {
    if (!child || child->pid <= 0) return -1;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(child->pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    child->pid = -1;
    return r < 0 ? -1 : exit_code_of(st);
}

void platform_child_wait_exit(const ChildProcess& child) {
    if (child.pid <= 0) return;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

void platform_child_kill(const ChildProcess& child) {
    if (child.pid <= 0) return;
    // The group goes first, so that nothing the command started outlives it; a child that has not made
    // its group yet is reached by its own pid.
    if (::getpgid(child.pid) == child.pid) ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
}

void platform_child_close_output(ChildProcess* child) {
    if (child && child->output_fd >= 0) {
        ::close(child->output_fd);
        child->output_fd = -1;
    }
}

ChildRun platform_run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds time_limit) {
    const std::string name = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstUninheritedFd);
    const auto started_at = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (rc != 0) {
        run.spawn_error = rc;
        return run;
    }
    run.started = true;
    // The child is not reaped before the kill, so its process id cannot have gone to another process.
    if (time_limit > std::chrono::milliseconds::zero() && !exits_before(pid, started_at + time_limit)) {
        ::kill(pid, SIGKILL);
        run.timed_out = true;
    }
    ChildProcess child;
    child.pid = pid;
    const int code = platform_child_wait(&child);
    run.exit_code = code < 0 ? 1 : code;  // 1: the status could not be read
    return run;
}
