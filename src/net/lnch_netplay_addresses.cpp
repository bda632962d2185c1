// The addresses a hosting player shows: the IPv4 addresses of the local adapters (for a LAN lobby) and the
// public address as an HTTP echo service sees it (for an online lobby or a forwarded port). The public
// lookup runs on the launcher's fetch thread and shares nothing with the rest of the table; its name lookup
// runs on a thread of its own, so that a resolver that never answers cannot hold it past its bound.
#include "net/lnch_netplay_internal.h"
#include "platform/address_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kLabelBytes = 64;
constexpr size_t kAnswerMaxBytes = 1023;

std::vector<RirazaLauncherCNetplayLocalAddress> collect_local_addresses() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return {};
    std::vector<RirazaLauncherCNetplayLocalAddress> list = lnch_local_addresses_from(all);
    freeifaddrs(all);
    return list;
}

// The echo service as PSX_NET_PUBLIC_IP_HOST names it (host or host:port), else the default on port 80.
void public_ip_service(std::string* host, std::string* port) {
    const char* env = std::getenv(kLnchPublicIpHostEnv);
    const std::string text = env && *env ? env : kLnchDefaultPublicIpHost;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < text.size()) {
        *host = text.substr(0, colon);
        *port = text.substr(colon + 1);
    } else {
        *host = text;
        *port = std::to_string(kLnchPublicIpPort);
    }
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One name lookup on a thread of its own. Whoever of the lookup and its asker finishes last frees the
// result: an asker that gave up at its deadline leaves it to the lookup, which may end much later.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    addrinfo* found = nullptr;
};

// The IPv4 stream addresses of host and port, or null when the lookup fails or has not ended by the
// deadline. The caller frees a result with freeaddrinfo.
addrinfo* resolve_within(const std::string& host, const std::string& port, Clock::time_point deadline) {
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) found = nullptr;
            std::lock_guard<std::mutex> hold(lookup->mutex);
            if (lookup->abandoned) {
                if (found) freeaddrinfo(found);
            } else {
                lookup->found = found;
            }
            lookup->done = true;
            lookup->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock<std::mutex> hold(lookup->mutex);
    if (!lookup->done_cv.wait_until(hold, deadline, [&] { return lookup->done; })) {
        lookup->abandoned = true;
        return nullptr;
    }
    return lookup->found;
}

// Connects without blocking for longer than the deadline allows.
bool connect_within(int fd, const addrinfo* a, Clock::time_point deadline) {
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, ms_left(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

// The whole answer (until the service closes, 1023 bytes or the deadline).
std::string receive_answer(int fd, Clock::time_point deadline) {
    std::string answer;
    char buf[kAnswerMaxBytes];
    while (answer.size() < kAnswerMaxBytes) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) break;
        const ssize_t n = ::recv(fd, buf, kAnswerMaxBytes - answer.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    return answer;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

// Whether the header lines say that the body comes in chunks.
bool chunked(std::string_view headers) {
    while (!headers.empty()) {
        const size_t end = std::min(headers.find("\r\n"), headers.size());
        std::string_view line = headers.substr(0, end);
        headers.remove_prefix(std::min(end + 2, headers.size()));
        if (!starts_with_nocase(line, "transfer-encoding:")) continue;
        line.remove_prefix(std::strlen("transfer-encoding:"));
        for (size_t at = 0; at + 7 <= line.size(); ++at)
            if (starts_with_nocase(line.substr(at), "chunked")) return true;
    }
    return false;
}

// Narrows a chunked body to the data of its first chunk; false when the size line is not one.
bool first_chunk(std::string_view* body) {
    const size_t end = body->find("\r\n");
    if (end == std::string_view::npos) return false;
    size_t size = 0, at = 0;
    for (; at < end && at < 8; ++at) {
        const char c = lower((*body)[at]);
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        size = size * 16 + static_cast<size_t>(digit);
    }
    if (at == 0 || size == 0 || (at < end && (*body)[at] != ';' && (*body)[at] != ' ')) return false;
    *body = body->substr(end + 2, size);
    return true;
}

}  // namespace

std::vector<RirazaLauncherCNetplayLocalAddress> lnch_local_addresses_from(const ifaddrs* all) {
    std::vector<RirazaLauncherCNetplayLocalAddress> list;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[64] = {};
        if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text)) continue;
        if (!text[0] || std::strcmp(text, "0.0.0.0") == 0 || std::strcmp(text, "127.0.0.1") == 0) continue;
        bool listed = false;
        for (const RirazaLauncherCNetplayLocalAddress& a : list) listed = listed || std::strcmp(a.address, text) == 0;
        if (listed) continue;
        RirazaLauncherCNetplayLocalAddress entry{};
        lnch_copy(entry.address, sizeof entry.address, text);
        lnch_copy(entry.label, kLabelBytes, i->ifa_name ? i->ifa_name : "");
        list.push_back(entry);
    }
    return list;
}

bool lnch_parse_public_ip_answer(std::string_view answer, std::string* address) {
    const size_t line_end = answer.find("\r\n");
    const size_t body_at = answer.find("\r\n\r\n");
    if (line_end == std::string_view::npos || body_at == std::string_view::npos) return false;
    const std::string_view status = answer.substr(0, line_end);
    if (status.substr(0, 5) != "HTTP/") return false;
    const size_t space = status.find(' ');
    if (space == std::string_view::npos || status.substr(space + 1, 3) != "200") return false;
    if (status.size() > space + 4 && status[space + 4] != ' ') return false;
    std::string_view body = answer.substr(body_at + 4);
    // The header lines between the status line and the blank line (none when the blank line follows at once).
    const std::string_view headers =
        body_at > line_end ? answer.substr(line_end + 2, body_at - line_end - 2) : std::string_view();
    if (chunked(headers) && !first_chunk(&body)) return false;
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t' || body.front() == '\r' || body.front() == '\n'))
        body.remove_prefix(1);
    // A dotted quad, and nothing after it that could continue an address or a name.
    size_t end = 0;
    while (end < body.size() && ((body[end] >= '0' && body[end] <= '9') || body[end] == '.')) ++end;
    if (end < body.size()) {
        const char next = body[end];
        if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z')) return false;
    }
    if (!platform_parse_ipv4(body.substr(0, end), nullptr)) return false;
    *address = std::string(body.substr(0, end));
    return true;
}

int ae_np_local_address_get(void*, int index, RirazaLauncherCNetplayLocalAddress* out) {
    if (!out || index < 0) return 0;
    *out = RirazaLauncherCNetplayLocalAddress{};
    const std::vector<RirazaLauncherCNetplayLocalAddress> list = collect_local_addresses();
    if (static_cast<size_t>(index) >= list.size()) return 0;
    *out = list[static_cast<size_t>(index)];
    return 1;
}

int ae_np_local_ip(void*, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const std::vector<RirazaLauncherCNetplayLocalAddress> list = collect_local_addresses();
    if (list.empty()) {
        lnch_copy(buf, size, kLnchUnavailable);
        return 0;
    }
    lnch_copy(buf, size, list.front().address);
    return 1;
}

int ae_np_external_ip(void*, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    std::string host, port;
    public_ip_service(&host, &port);
    if (!platform_parse_port(port, nullptr) || !platform_host_text_valid(host)) return 0;
    // The name lookup and the connect share one bound.
    const Clock::time_point connect_deadline = Clock::now() + std::chrono::milliseconds(kLnchPublicIpWaitMs);
    addrinfo* found = resolve_within(host, port, connect_deadline);
    if (!found) return 0;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(found);
        return 0;
    }
    std::string answer;
    if (connect_within(fd, found, connect_deadline)) {
        const std::string host_header = port == std::to_string(kLnchPublicIpPort) ? host : host + ":" + port;
        const std::string request = "GET / HTTP/1.1\r\nHost: " + host_header +
                                    "\r\nUser-Agent: tessaly-netplay/1.0\r\nConnection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        answer = receive_answer(fd, Clock::now() + std::chrono::milliseconds(kLnchPublicIpWaitMs));
    }
    ::close(fd);
    freeaddrinfo(found);
    std::string address;
    if (!lnch_parse_public_ip_answer(answer, &address)) return 0;
    lnch_copy(buf, size, address.c_str());
    return 1;
}
