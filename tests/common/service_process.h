// A server program that a test starts for itself (coturn, the test lobby server): it runs in the
// background with its output in a log file, and is stopped by its process id when the test ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaly_test {

class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Runs exe with args; its standard error goes to log, its standard output to log too unless
    // keep_stdout, in which case read_line reads it. false when the program could not be started.
    bool start(const std::filesystem::path& exe, const std::vector<std::string>& args,
               const std::filesystem::path& log, bool keep_stdout = false);
    // One line of the program's standard output (without its line end), or empty after timeout_ms or
    // at its end.
    std::string read_line(int timeout_ms);
    // Ends the program (SIGTERM, then SIGKILL after two seconds) and waits for it.
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
};

// coturn on 127.0.0.1 (or another address of this machine) for one test, its own STUN server too: the
// listening port and a small run of relay ports come from free_udp_run.
class TurnServer {
public:
    // false (and a message for the test's log) when turnserver is missing or does not answer.
    bool start(const std::filesystem::path& dir, const std::string& address = "127.0.0.1");
    void stop() { process_.stop(); }
    unsigned port() const { return port_; }
    const char* host() const { return host_.c_str(); }
    const char* user() const { return "tessaly"; }
    const char* password() const { return "relay-test-secret"; }
    const char* realm() const { return "tessaly.test"; }

private:
    ServiceProcess process_;
    unsigned port_ = 0;
    std::string host_ = "127.0.0.1";
};

}  // namespace tessaly_test

namespace tessaly_test {

// The test lobby server (tests/common/lobby_server.py under /usr/bin/python3) on 127.0.0.1: extra
// arguments as its usage text gives them (--host, --relay, --transport, --turn-*).
class LobbyServer {
public:
    bool start(const std::filesystem::path& dir, const std::vector<std::string>& extra = {});
    void stop() { process_.stop(); }
    int port() const { return port_; }
    int relay_port() const { return relay_port_; }
    std::string url() const { return "ws://" + host_ + ":" + std::to_string(port_); }

private:
    ServiceProcess process_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    int relay_port_ = 0;
};

}  // namespace tessaly_test
