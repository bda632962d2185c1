// Machines on one Ethernet segment for tests of broadcast and of other addresses. Use it inside
// run_with_private_network: it makes a bridge there, and each machine is a child process with a network
// namespace of its own whose eth0 (a veth pair to the bridge) carries the address it is given and the
// default route, so datagrams to 255.255.255.255 reach every machine and nothing beyond the lab.
//
// A machine is forked from the test, so it runs the test's own code with module state of its own: it
// answers each command the test sends with serve(command) and calls idle() every few milliseconds in
// between (a launcher's frame loop, say). Commands and answers are texts of any bytes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaly_test {

class LanLab {
public:
    using Serve = std::function<std::string(const std::string& command)>;
    using Idle = std::function<void()>;

    LanLab();
    ~LanLab();
    LanLab(const LanLab&) = delete;
    LanLab& operator=(const LanLab&) = delete;

    // The bridge is up.
    bool ready() const { return ready_; }
    // The bridge gets cidr (such as "10.77.0.1/24"): the test's own process becomes a host of the segment,
    // where servers it starts can be reached by every machine.
    bool join(const std::string& cidr);
    // A machine with cidr (such as "10.77.0.2/24") on eth0, working in dir: its index, or -1.
    int add_machine(const std::string& cidr, const std::filesystem::path& dir, Serve serve, Idle idle);
    // The machine's answer to command; "<no answer>" when it gave none within timeout_ms.
    std::string ask(int machine, const std::string& command, int timeout_ms = 10000);
    // Asks every 20 ms until the answer is expected or timeout_ms have passed; the last answer.
    std::string ask_until(int machine, const std::string& command, const std::string& expected,
                          int timeout_ms = 10000);

private:
    struct Machine {
        pid_t pid = -1;
        int to_machine = -1;
        int from_machine = -1;
    };
    bool ready_ = false;
    std::vector<Machine> machines_;
};

}  // namespace tessaly_test
