// The launcher table's addresses: the local adapters' IPv4 addresses in network namespaces of the test's
// own (only loopback; dummy links with shared, unassigned and down addresses), and the public address from
// an echo service the test serves on loopback, with its answers, a silent service, an unanswered
// connect and a name server that never answers.
#include "net/lnch_netplay_internal.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

RirazaLauncherCNetplayCallbacks* table() { return ae_np_launcher_callbacks(); }

// An HTTP service on 127.0.0.1 that answers each connection with `answer` (nothing at all when empty,
// holding the connection open) and keeps the last request.
class EchoService {
public:
    explicit EchoService(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        setenv(kLnchPublicIpHostEnv, ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoService() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string request() const { return request_; }

private:
    void serve() {
        int client = -1;
        while (!stop_) {
            pollfd p{client < 0 ? fd_ : client, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            if (client < 0) {
                client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            char buf[1024];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            request_.append(buf, static_cast<size_t>(n));
            if (request_.find("\r\n\r\n") == std::string::npos || answer_.empty()) continue;
            ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(client);
            client = -1;
        }
        if (client >= 0) ::close(client);
    }
    int fd_ = -1;
    std::string answer_;
    std::string request_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

TEST(LauncherAddresses, AMachineWithOnlyLoopbackHasNoAddressToShow) {
    const auto result = tessaly_test::run_with_private_network([]() -> std::string {
        char buf[32] = "x";
        if (table()->local_ip(nullptr, buf, sizeof buf) != 0) return "local_ip answered 1";
        if (std::string(buf) != "Unavailable") return std::string("local_ip wrote ") + buf;
        RirazaLauncherCNetplayLocalAddress out;
        std::memset(&out, 'x', sizeof out);
        if (table()->local_address_get(nullptr, 0, &out) != 0) return "an entry at 0";
        if (out.address[0] || out.label[0]) return "the record was not cleared";
        return "";
    });
    if (!result) GTEST_SKIP() << "no network namespaces on this machine";
    EXPECT_EQ(*result, "");
}

TEST(LauncherAddresses, AnAddressOnTwoAdaptersIsListedOnceAndDownOnesAreLeftOut) {
    const auto result = tessaly_test::run_with_private_network([]() -> std::string {
        using tessaly_test::run_ip;
        // veth pairs with both ends here: a link counts as up once both of its ends are.
        for (const char* link : {"lana", "lanb", "lanc"})
            if (!run_ip({"link", "add", link, "type", "veth", "peer", "name", std::string(link) + "-p"}))
                return std::string("no veth link ") + link;
        const bool made = run_ip({"addr", "add", "192.168.1.20/24", "dev", "lana"}) &&
                          run_ip({"addr", "add", "192.168.1.20/24", "dev", "lanb"}) &&
                          run_ip({"addr", "add", "10.4.0.9/24", "dev", "lanb"}) &&
                          run_ip({"addr", "add", "10.5.0.9/24", "dev", "lanc"}) && run_ip({"link", "set", "lana", "up"}) &&
                          run_ip({"link", "set", "lana-p", "up"}) && run_ip({"link", "set", "lanb", "up"}) &&
                          run_ip({"link", "set", "lanb-p", "up"});
        if (!made) return "could not set the links up";
        if (!tessaly_test::wait_links_running({"lana", "lanb"})) return "the links got no carrier";
        RirazaLauncherCNetplayLocalAddress a{};
        std::string listed;
        for (int i = 0; table()->local_address_get(nullptr, i, &a) == 1; ++i)
            listed += std::string(a.address) + "@" + a.label + " ";
        if (listed != "192.168.1.20@lana 10.4.0.9@lanb ") return "listed " + listed;
        char four[4];
        if (table()->local_ip(nullptr, four, sizeof four) != 1 || std::string(four) != "192") return "cut text wrong";
        if (table()->local_address_get(nullptr, -1, &a) != 0) return "a negative index";
        return "";
    });
    if (!result) GTEST_SKIP() << "no network namespaces on this machine";
    EXPECT_EQ(*result, "");
}

// Entries no namespace can show (the system keeps no 0.0.0.0 on a link, nor 127.0.0.1 on one that is not
// loopback), through the walk over an adapter list of the test's own.
TEST(LauncherAddresses, TheAdapterWalkLeavesOutUnsetLoopbackAndRepeatedAddresses) {
    struct Entry {
        const char* name;
        const char* address;  // null: no address; "v6": an IPv6 one
        unsigned flags;
    } entries[] = {
        {"eth0", "0.0.0.0", IFF_UP | IFF_RUNNING},
        {"eth0", "192.168.1.20", IFF_UP | IFF_RUNNING},
        {"lo", "127.0.0.1", IFF_UP | IFF_RUNNING | IFF_LOOPBACK},
        {"lo", "127.0.0.2", IFF_UP | IFF_RUNNING | IFF_LOOPBACK},
        {"tun0", "127.0.0.1", IFF_UP | IFF_RUNNING},
        {"wlan0", "192.168.1.20", IFF_UP | IFF_RUNNING},
        {"wlan0", "v6", IFF_UP | IFF_RUNNING},
        {"eth1", "10.0.0.2", IFF_UP},  // up but without a carrier
        {"eth2", nullptr, IFF_UP | IFF_RUNNING},
        {"eth3", "10.0.0.3", IFF_UP | IFF_RUNNING},
    };
    constexpr size_t n = sizeof entries / sizeof entries[0];
    ifaddrs list[n] = {};
    sockaddr_in v4[n] = {};
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    for (size_t i = 0; i < n; ++i) {
        list[i].ifa_next = i + 1 < n ? &list[i + 1] : nullptr;
        list[i].ifa_name = const_cast<char*>(entries[i].name);
        list[i].ifa_flags = entries[i].flags;
        if (!entries[i].address) continue;
        if (std::string(entries[i].address) == "v6") {
            list[i].ifa_addr = reinterpret_cast<sockaddr*>(&v6);
            continue;
        }
        v4[i].sin_family = AF_INET;
        ASSERT_EQ(inet_pton(AF_INET, entries[i].address, &v4[i].sin_addr), 1);
        list[i].ifa_addr = reinterpret_cast<sockaddr*>(&v4[i]);
    }
    std::string listed;
    for (const RirazaLauncherCNetplayLocalAddress& a : lnch_local_addresses_from(list))
        listed += std::string(a.address) + "@" + a.label + " ";
    EXPECT_EQ(listed, "192.168.1.20@eth0 10.0.0.3@eth3 ");
    EXPECT_TRUE(lnch_local_addresses_from(nullptr).empty());
}

TEST(LauncherAddresses, ThePublicAddressNeedsAnOkAnswerWhoseBodyIsAnAddress) {
    struct Case {
        const char* answer;
        const char* address;  // null: 0 and the buffer untouched
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n203.0.113.7\n", "203.0.113.7"},
        {"HTTP/1.0 200 OK\r\n\r\n198.51.100.250", "198.51.100.250"},
        {"HTTP/1.1 404 Not Found\r\n\r\n203.0.113.7\n", nullptr},
        {"HTTP/1.1 200 OK\r\n\r\n<html>no address here</html>", nullptr},
        {"HTTP/1.1 200 OK\r\nServer: v2.4.1\r\n", nullptr},        // no blank line: not "1.1" from the status line
        {"HTTP/1.1 200 OK\r\n\r\nversion 1.2.3.4", nullptr},       // the address must start the body
        {"HTTP/1.1 200 OK\r\n\r\n203.0.113.256\n", nullptr},
        {"HTTP/1.1 200 OK\r\n\r\n203.0.113\n", nullptr},
        {"HTTP/1.1 200 OK\r\n\r\n203.0.113.7.9\n", nullptr},
        {"HTTP/1.1 200 OK\r\n\r\n03.0.112.7", nullptr},  // a leading zero, which inet_pton refuses
        {"HTTP/1.1 200 OK\r\n\r\n203.0.113.07\n", nullptr},
        {"HTTP/1.1 200 OK\r\n\r\n0.0.0.0\n", "0.0.0.0"},
        {"HTTP/1.1 2000 OK\r\n\r\n203.0.113.7\n", nullptr},
        // A chunked body: the size line is not part of the text ("b" long; "11" would be taken for digits).
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n203.0.113.7\r\n0\r\n\r\n", "203.0.113.7"},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding:  Chunked\r\n\r\n0d\r\n198.51.100.25\r\n0\r\n\r\n", "198.51.100.25"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n", nullptr},
        {"HTTP/1.1 200 OK\r\n\r\n203.0.113.7\r\nTransfer-Encoding: chunked\r\n", "203.0.113.7"},  // a body, not a header
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n203.0.113.7\r\n0\r\n\r\n", nullptr},  // cut at 203.0.
    };
    for (const Case& c : cases) {
        EchoService service(c.answer);
        char buf[64] = "kept";
        const int r = table()->external_ip(nullptr, buf, sizeof buf);
        EXPECT_EQ(r, c.address ? 1 : 0) << c.answer;
        EXPECT_STREQ(buf, c.address ? c.address : "kept") << c.answer;
        if (c.address) {
            EXPECT_EQ(service.request(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::string(std::getenv(kLnchPublicIpHostEnv)).substr(10) +
                                             "\r\nUser-Agent: tessaly-netplay/1.0\r\nConnection: close\r\n\r\n");
        }
    }
    char small[4] = "";
    EchoService service("HTTP/1.1 200 OK\r\n\r\n203.0.113.7");
    EXPECT_EQ(table()->external_ip(nullptr, small, sizeof small), 1);
    EXPECT_STREQ(small, "203");
    EXPECT_EQ(table()->external_ip(nullptr, nullptr, 8), 0);
    // The service's own address and port are read strictly too: a service name or a leading zero is not
    // handed to the name lookup, which would take them.
    for (const auto& [host, lead] : {std::pair{"127.0.0.1", "0"}, std::pair{"127.0.0.01", ""}, std::pair{"127.1", ""}}) {
        EchoService listening("HTTP/1.1 200 OK\r\n\r\n203.0.113.7");
        const std::string at = std::getenv(kLnchPublicIpHostEnv);
        const std::string named = std::string(host) + ":" + lead + at.substr(at.rfind(':') + 1);
        setenv(kLnchPublicIpHostEnv, named.c_str(), 1);
        char kept[64] = "kept";
        EXPECT_EQ(table()->external_ip(nullptr, kept, sizeof kept), 0) << named;
        EXPECT_STREQ(kept, "kept") << named;
    }
}

TEST(LauncherAddresses, ASilentServiceOrAnUnansweredConnectGivesUpWithinTheBound) {
    {
        EchoService silent("");
        char buf[16] = "kept";
        const auto start = Clock::now();
        EXPECT_EQ(table()->external_ip(nullptr, buf, sizeof buf), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_STREQ(buf, "kept");
    }
    // A link whose other end never answers the connection request: the connect waits its 3 s, not the
    // system's two minutes.
    const auto result = tessaly_test::run_with_private_network([]() -> std::string {
        using tessaly_test::run_ip;
        // The peer end drops what is sent to a hardware address it does not have.
        if (!run_ip({"link", "add", "void0", "type", "veth", "peer", "name", "void1"}) ||
            !run_ip({"addr", "add", "10.99.0.1/24", "dev", "void0"}) || !run_ip({"link", "set", "void0", "up"}) ||
            !run_ip({"link", "set", "void1", "up"}) ||
            !run_ip({"neigh", "add", "10.99.0.2", "lladdr", "02:00:00:00:00:99", "dev", "void0"}))
            return "no veth link";
        setenv(kLnchPublicIpHostEnv, "10.99.0.2:80", 1);
        char buf[16] = "kept";
        const auto start = Clock::now();
        if (table()->external_ip(nullptr, buf, sizeof buf) != 0) return "answered 1";
        const auto waited = Clock::now() - start;
        if (waited > std::chrono::seconds(10)) return "waited past the bound";
        if (waited < std::chrono::milliseconds(2500)) return "the connect did not wait at all";
        return std::string(buf) == "kept" ? "" : "the buffer changed";
    });
    if (!result) GTEST_SKIP() << "no network namespaces on this machine";
    EXPECT_EQ(*result, "");
}

// The name lookup shares the 3 s bound: a name server that takes every question and answers none.
TEST(LauncherAddresses, ANameServerThatNeverAnswersGivesUpWithinTheBound) {
    tessaly_test::TempDir dir;
    const std::string conf = (dir / "resolv.conf").string();
    // One try of 30 s: unbounded, the lookup alone would outlast the bound many times over.
    tessaly_test::write_text(conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    const auto result = tessaly_test::run_with_private_network(
        [&]() -> std::string {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return "skip: no mount namespace";
            if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
                return "skip: cannot put a resolver configuration in place";
            const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return "no silent name server";
            setenv(kLnchPublicIpHostEnv, "echo.tessaly-test.example", 1);
            // The call runs on a thread of the test's, so that a lookup without a bound fails the test
            // instead of outlasting the child's deadline (the child ends with its threads).
            auto buf = std::make_shared<std::array<char, 16>>();
            std::snprintf(buf->data(), buf->size(), "kept");
            auto called = std::make_shared<std::promise<int>>();
            std::future<int> answered = called->get_future();
            const auto start = Clock::now();
            std::thread([buf, called] { called->set_value(table()->external_ip(nullptr, buf->data(), buf->size())); })
                .detach();
            if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "still waiting after 10 s";
            const int r = answered.get();
            const auto waited = Clock::now() - start;
            char question[512];
            const bool asked = ::recv(server, question, sizeof question, MSG_DONTWAIT) > 0;
            ::close(server);
            if (r != 0) return "answered 1";
            if (!asked) return "the name server was never asked";
            if (waited > std::chrono::milliseconds(3500)) return "waited past the bound";
            return std::string(buf->data()) == "kept" ? "" : "the buffer changed";
        },
        20);
    if (!result) GTEST_SKIP() << "no network namespaces on this machine";
    if (result->rfind("skip: ", 0) == 0) GTEST_SKIP() << result->substr(6);
    EXPECT_EQ(*result, "");
}

}  // namespace
