/*
 * Builds a bridge with the ip tool and hangs forked child processes on it, each in its own network
 * namespace. Parent and child set a machine up in lockstep over two short-lived pipes: the child
 * leaves the shared namespace, the parent plugs in the cable, the child configures its end. After
 * that, two lasting pipes carry length-prefixed commands and answers, one exchange at a time.
 * Closing the command pipe is the signal to exit, which the destructor relies on.
 */
#include "common/lan_lab.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "common/test_util.h"

namespace tessaly_test {

namespace {

// Interface names are unique within a namespace, so a second lab in the same one fails to add its
// bridge and stays not ready.
constexpr const char* kBridge = "tlab0";
constexpr int kIdleEveryMs = 2;
constexpr int kSetupWaitMs = 10000;

bool write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A result of 0 from read is end of file, meaning the writing ends are closed; it counts as
// failure, even halfway through the data.
bool read_all(int fd, void* data, size_t len) {
    char* p = static_cast<char*>(data);
    while (len > 0) {
        const ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The length goes first as four bytes in the machine's own byte order, as both ends are the same
// program: "ab" makes six bytes, and an empty text just the four.
bool write_frame(int fd, const std::string& text) {
    const uint32_t len = static_cast<uint32_t>(text.size());
    return write_all(fd, &len, sizeof len) && write_all(fd, text.data(), text.size());
}

bool read_frame(int fd, std::string* text) {
    uint32_t len = 0;
    if (!read_all(fd, &len, sizeof len)) return false;
    text->assign(len, '\0');
    return read_all(fd, text->data(), len);
}

// poll also reports a hang-up, so a closed pipe counts as readable and the read that follows finds
// the end of file.
bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// The machine's side: its own network, then commands until the test hangs up.
[[noreturn]] void run_machine(int status_fd, int go_fd, int cmd_fd, int answer_fd, const std::string& cidr,
                              const std::filesystem::path& dir, const LanLab::Serve& serve,
                              const LanLab::Idle& idle) {
    // This must precede the parent's link command, which places eth0 in whatever namespace this
    // pid is in at that moment.
    char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    write_all(status_fd, &ok, 1);
    char go = 0;
    // _exit skips the exit handlers and static destructors that the child inherited from the test.
    if (!ok || !read_all(go_fd, &go, 1) || !go) _exit(2);
    // The order matters: a new namespace starts with its loopback down, and the default route is
    // refused while eth0 is down.
    const bool net = run_ip({"link", "set", "lo", "up"}) && run_ip({"addr", "add", cidr, "dev", "eth0"}) &&
                     run_ip({"link", "set", "eth0", "up"}) &&
                     run_ip({"route", "add", "default", "dev", "eth0"});
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    ok = net && !ec ? 1 : 0;
    write_all(status_fd, &ok, 1);
    if (!ok) _exit(3);
    for (;;) {
        if (readable(cmd_fd, kIdleEveryMs)) {
            std::string command;
            if (!read_frame(cmd_fd, &command)) _exit(0);
            if (!write_frame(answer_fd, serve(command))) _exit(0);
        } else if (idle) {
            idle();
        }
    }
}

}  // namespace

LanLab::LanLab() {
    ready_ = run_ip({"link", "add", kBridge, "type", "bridge"}) && run_ip({"link", "set", kBridge, "up"});
}

bool LanLab::join(const std::string& cidr) { return ready_ && run_ip({"addr", "add", cidr, "dev", kBridge}); }

LanLab::~LanLab() {
    // All pipes are closed before any wait, so the machines wind down side by side.
    for (Machine& m : machines_) {
        ::close(m.to_machine);
        ::close(m.from_machine);
    }
    // Each machine gets about a second (200 tries, 5 ms apart) before it is killed; waitpid also
    // reaps it, leaving no zombie.
    for (Machine& m : machines_) {
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = ::waitpid(m.pid, nullptr, WNOHANG) == m.pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended) {
            ::kill(m.pid, SIGKILL);
            ::waitpid(m.pid, nullptr, 0);
        }
    }
}

int LanLab::add_machine(const std::string& cidr, const std::filesystem::path& dir, Serve serve, Idle idle) {
    if (!ready_) return -1;
    int status[2], go[2], cmd[2], answer[2];
    if (::pipe(status) != 0 || ::pipe(go) != 0 || ::pipe(cmd) != 0 || ::pipe(answer) != 0) return -1;
    // Output still buffered here would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(status[0]);
        ::close(go[1]);
        ::close(cmd[1]);
        ::close(answer[0]);
        // If this child kept the earlier machines' command pipes open, machine 0 would see its end
        // of file only once machine 1 had exited too.
        for (Machine& m : machines_) {
            ::close(m.to_machine);
            ::close(m.from_machine);
        }
        run_machine(status[1], go[0], cmd[0], answer[1], cidr, dir, serve, idle);
    }
    ::close(status[1]);
    ::close(go[0]);
    ::close(cmd[0]);
    ::close(answer[1]);
    // Listed before setup is finished, so that the destructor also ends a machine whose setup
    // failed; such a machine still uses up its index.
    machines_.push_back(Machine{pid, cmd[1], answer[0]});
    const int index = static_cast<int>(machines_.size()) - 1;
    char ok = 0;
    const bool apart = readable(status[0], kSetupWaitMs) && read_all(status[0], &ok, 1) && ok;
    // The trailing v keeps machine 0's cable, tlab0v, distinct from the bridge tlab0.
    const std::string veth = "tlab" + std::to_string(index) + "v";
    char linked = apart && run_ip({"link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns",
                                   std::to_string(pid)}) &&
                          run_ip({"link", "set", veth, "master", kBridge}) && run_ip({"link", "set", veth, "up"})
                      ? 1
                      : 0;
    // Sent on failure too: the 0 makes the child exit instead of waiting for its network.
    write_all(go[1], &linked, 1);
    ok = 0;
    const bool up = linked && readable(status[0], kSetupWaitMs) && read_all(status[0], &ok, 1) && ok;
    ::close(status[0]);
    ::close(go[1]);
    return up ? index : -1;
}

std::string LanLab::ask(int machine, const std::string& command, int timeout_ms) {
    if (machine < 0 || machine >= static_cast<int>(machines_.size())) return "<no machine>";
    const Machine& m = machines_[machine];
    std::string answer;
    if (!write_frame(m.to_machine, command) || !readable(m.from_machine, timeout_ms) ||
        !read_frame(m.from_machine, &answer))
        return "<no answer>";
    return answer;
}

std::string LanLab::ask_until(int machine, const std::string& command, const std::string& expected,
                              int timeout_ms) {
    // The deadline is checked after an ask, so the command is sent at least once even with a
    // timeout of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string answer;
    for (;;) {
        answer = ask(machine, command, timeout_ms);
        if (answer == expected || std::chrono::steady_clock::now() >= end) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tessaly_test
