#include "common/udp_impair_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tessaly_test {

namespace {

constexpr int kSocketBufferBytes = 4 << 20;
constexpr size_t kMaxDatagramBytes = 65536;
constexpr int kIdleWaitMs = 2;

int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int open_bound(uint16_t port, uint16_t* bound_port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    sockaddr_in a = loopback(port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *bound_port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

UdpImpairProxy::~UdpImpairProxy() { stop(); }

bool UdpImpairProxy::start(uint16_t a_port, uint16_t b_port, const ImpairSettings& settings, uint16_t listen_for_a,
                           uint16_t listen_for_b) {
    stop();
    a_port_ = a_port;
    b_port_ = b_port;
    sock_a_ = open_bound(listen_for_a, &port_for_a_);
    sock_b_ = open_bound(listen_for_b, &port_for_b_);
    if (sock_a_ < 0 || sock_b_ < 0) {
        stop();
        return false;
    }
    set_settings(settings);
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void UdpImpairProxy::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (sock_a_ >= 0) ::close(sock_a_);
    if (sock_b_ >= 0) ::close(sock_b_);
    sock_a_ = sock_b_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
}

void UdpImpairProxy::set_settings(const ImpairSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    rng_state_ = settings.seed;
}

void UdpImpairProxy::rewrite_once(ImpairRewrite hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    rewrite_ = std::move(hook);
    rewrite_done_ = false;
}

void UdpImpairProxy::set_filter(ImpairFilter filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_ = std::move(filter);
}

bool UdpImpairProxy::rewrite_done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rewrite_done_;
}

ImpairCounts UdpImpairProxy::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

// A uniform draw in [0, 1) from the seeded sequence (splitmix64), so a seed replays the same impairments
// for the same order of arrivals.
double UdpImpairProxy::draw() {
    uint64_t z = (rng_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

void UdpImpairProxy::schedule(ImpairDirection dir, std::vector<uint8_t> bytes, int64_t now) {
    ++counts_.received;
    if (rewrite_ && !rewrite_done_ && rewrite_(dir, bytes)) {
        rewrite_done_ = true;
        rewrite_ = nullptr;
        ++counts_.rewritten;
    }
    if (filter_ && filter_(dir, bytes)) {
        ++counts_.filtered;
        return;
    }
    if (draw() < settings_.loss) {
        ++counts_.dropped;
        return;
    }
    const int copies = draw() < settings_.duplicate ? 2 : 1;
    if (copies == 2) ++counts_.duplicated;
    for (int c = 0; c < copies; ++c) {
        int64_t wait_us = int64_t{settings_.delay_ms} * 1000;
        if (settings_.jitter_ms > 0) wait_us += static_cast<int64_t>(draw() * settings_.jitter_ms * 1000.0);
        if (draw() < settings_.reorder) {
            wait_us += int64_t{settings_.reorder_hold_ms} * 1000;
            ++counts_.reordered;
        }
        held_.push_back(Held{now + wait_us, order_++, dir, c + 1 < copies ? bytes : std::move(bytes)});
    }
}

void UdpImpairProxy::run() {
    std::vector<uint8_t> buf(kMaxDatagramBytes);
    const sockaddr_in to_a = loopback(a_port_);
    const sockaddr_in to_b = loopback(b_port_);
    while (!stop_) {
        int wait_ms = kIdleWaitMs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int64_t now = now_us();
            for (const Held& h : held_) {
                const int64_t left_ms = (h.due_us - now + 999) / 1000;
                wait_ms = std::max(0, std::min<int>(wait_ms, static_cast<int>(left_ms)));
            }
        }
        pollfd fds[2] = {{sock_a_, POLLIN, 0}, {sock_b_, POLLIN, 0}};
        ::poll(fds, 2, wait_ms);
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & POLLIN)) continue;
            for (;;) {
                const ssize_t n = ::recv(fds[side].fd, buf.data(), buf.size(), 0);
                if (n < 0) break;
                std::lock_guard<std::mutex> lock(mutex_);
                schedule(side == 0 ? ImpairDirection::AtoB : ImpairDirection::BtoA,
                         std::vector<uint8_t>(buf.begin(), buf.begin() + n), now_us());
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t now = now_us();
        std::stable_sort(held_.begin(), held_.end(), [](const Held& x, const Held& y) {
            return x.due_us != y.due_us ? x.due_us < y.due_us : x.order < y.order;
        });
        size_t sent = 0;
        for (; sent < held_.size() && held_[sent].due_us <= now; ++sent) {
            const Held& h = held_[sent];
            // A's datagrams leave through B's socket, so each side sees the proxy as one peer.
            const int out = h.dir == ImpairDirection::AtoB ? sock_b_ : sock_a_;
            const sockaddr_in& to = h.dir == ImpairDirection::AtoB ? to_b : to_a;
            ::sendto(out, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ++counts_.delivered;
        }
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(sent));
    }
}

}  // namespace tessaly_test
