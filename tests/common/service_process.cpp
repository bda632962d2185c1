/*
 * Runs helper servers as child processes for tests and waits until they are ready to use.
 * ServiceProcess forks and executes a program, sends its output to a log or a pipe, reads lines
 * from that pipe and ends the child again. TurnServer and LobbyServer build on it. Since a
 * successful fork does not prove that a server works, the first polls its port with STUN requests,
 * and the second waits for the port number the script prints.
 */
#include "common/service_process.h"

#include "common/test_util.h"
#include "common/udp_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tessaly_test {

bool ServiceProcess::start(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const std::filesystem::path& log, bool keep_stdout) {
    // Ends any earlier child first, so one object owns at most one process and one pipe.
    stop();
    int fds[2] = {-1, -1};
    if (keep_stdout && pipe2(fds, O_CLOEXEC) != 0) return false;
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) return false;
    const std::string path = exe.string();
    // The pointers refer to path and args, which stay alive until execv. The list is built before
    // the fork so that the child need not allocate memory.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test process that is killed (a time limit) takes its servers with it (the signal follows the
        // thread that starts the server: start servers from a thread that outlives them).
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
        // Descriptors made by dup2 do not inherit close-on-exec, so 1 and 2 survive execv while
        // the originals are closed below.
        dup2(keep_stdout ? fds[1] : log_fd, 1);
        dup2(log_fd, 2);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        // The server outlives nothing of the test's: no pipe a test waits on stays open in it.
        ::close_range(3, ~0U, 0);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. The parent has no direct sign of it: start() still
        // returns true, and the failure shows later as a missing line or answer.
        _exit(127);
    }
    ::close(log_fd);
    // The parent must give up its write end, or read_line() would never see end of file after the
    // server exits.
    if (keep_stdout) ::close(fds[1]);
    if (pid < 0) {
        if (keep_stdout) ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    out_fd_ = keep_stdout ? fds[0] : -1;
    pending_.clear();
    return true;
}

// The timeout covers the whole call, not each read. An empty result can mean a timeout, end of
// file, an error or a blank line. Text after the newline stays in pending_: "PORT 5000\r\nREL"
// returns "PORT 5000" and keeps "REL".
std::string ServiceProcess::read_line(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (out_fd_ < 0) return "";
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd p{out_fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        char buf[512];
        const ssize_t got = ::read(out_fd_, buf, sizeof buf);
        if (got <= 0) return "";
        pending_.append(buf, static_cast<size_t>(got));
    }
}

void ServiceProcess::stop() {
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
    // Also keeps kill() from receiving 0 or -1, which would signal a whole group of processes.
    // Calling stop() twice is harmless for the same reason.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Allows about two seconds (200 x 10 ms) for a clean exit before SIGKILL. A waitpid error
    // other than EINTR means there is no child left to wait for.
    for (int i = 0; i < 200; ++i) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

namespace {

// True once something answers a STUN Binding request on 127.0.0.1:port.
bool stun_answers(const std::string& host, unsigned port, int timeout_ms) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    const uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The request is sent again each round, because a datagram that arrives before the server
    // listens is lost. Any reply of at least 20 bytes counts; its contents are not checked.
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            uint8_t buf[512];
            answered = ::recv(fd, buf, sizeof buf, 0) >= 20;
        }
    }
    ::close(fd);
    return answered;
}

}  // namespace

bool TurnServer::start(const std::filesystem::path& dir, const std::string& address) {
    host_ = address;
    const std::filesystem::path exe = "/usr/bin/turnserver";
    if (!std::filesystem::exists(exe)) {
        ADD_FAILURE() << "turnserver is not installed";
        return false;
    }
    constexpr int kRelayPorts = 40;
    // One port to listen on plus 40 for relaying: with base 50000 the relay range is 50001 to
    // 50040.
    const unsigned base = free_udp_run(kRelayPorts + 1);
    port_ = base;
    const std::vector<std::string> args = {
        "-n", "--no-tls", "--no-dtls", "--no-cli", "-a", "-u", std::string(user()) + ":" + password(), "-r", realm(),
        "-L", host(), "-p", std::to_string(base), "--min-port", std::to_string(base + 1), "--max-port",
        std::to_string(base + kRelayPorts), "--allow-loopback-peers", "--log-file", "stdout", "--pidfile",
        (dir / "turnserver.pid").string()};
    if (!process_.start(exe, args, dir / "turnserver.log")) return false;
    if (!stun_answers(host_, port_, 10000)) {
        ADD_FAILURE() << "turnserver did not answer on port " << port_;
        process_.stop();
        return false;
    }
    return true;
}

}  // namespace tessaly_test

namespace tessaly_test {

bool LobbyServer::start(const std::filesystem::path& dir, const std::vector<std::string>& extra) {
    const std::filesystem::path script = source_dir() / "tests/common/lobby_server.py";
    std::vector<std::string> args = {script.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!process_.start("/usr/bin/python3", args, dir / "lobby_server.log", true)) return false;
    // The script's first line must be its port. Stdout goes to the pipe here, so the log receives
    // only stderr.
    const std::string line = process_.read_line(20000);
    if (line.rfind("PORT ", 0) != 0) {
        ADD_FAILURE() << "the lobby server did not start: " << line;
        process_.stop();
        return false;
    }
    port_ = std::stoi(line.substr(5));
    // Stops one short of the end, so a trailing "--host" without a value is ignored. If the option
    // is repeated, the last value wins.
    for (size_t i = 0; i + 1 < extra.size(); ++i)
        if (extra[i] == "--host") host_ = extra[i + 1];
    for (const std::string& a : extra)
        if (a == "--relay") {
            // The relay line follows the port line, so it must be read second. Without a valid
            // one, relay_port_ keeps its earlier value and start() still returns true.
            const std::string relay = process_.read_line(10000);
            if (relay.rfind("RELAY ", 0) == 0) relay_port_ = std::stoi(relay.substr(6));
        }
    return true;
}

}  // namespace tessaly_test
