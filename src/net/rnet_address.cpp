/*
 * Finds and ranks this machine's IPv4 addresses, and rewrites or tests the endpoints and ports
 * built on them. Enumeration joins the interface list with a kernel query for unusable addresses
 * and a lookup of the default route's source address, then hands all candidates to one normalizing
 * step that filters, sorts and removes duplicates. Choosing a bind address for ICE takes the first
 * entry of that ranking when no better choice is given. Addresses are held in host byte order,
 * except where they are compared with what the kernel returned.
 */
#include "net/rnet_address.h"

#include "net/rnet_platform.h"
#include "platform/udp_probe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHostChars = 63;
constexpr const char* kUnnamedInterface = "Unnamed interface";
// Any globally routed address serves: connecting a UDP socket to it only selects the route, nothing is sent.
constexpr uint32_t kRouteProbeAddress = 0x01010101;  // 1.1.1.1
constexpr uint16_t kRouteProbePort = 53;

// The numeric order is the ranking: a lower class sorts earlier among addresses that are equal
// with respect to the default route.
enum AddressClass : uint32_t { kPrivate = 0, kShared = 1, kPublic = 2, kLinkLocal = 3, kLoopback = 4 };

struct Ranked {
    RNetIpv4Candidate candidate;
    uint32_t default_route;
    uint32_t address_class;
};

bool in_net(uint32_t a, uint32_t net, int prefix) { return (a >> (32 - prefix)) == (net >> (32 - prefix)); }

uint32_t classify(uint32_t a) {
    if (in_net(a, 0x0A000000, 8) || in_net(a, 0xAC100000, 12) || in_net(a, 0xC0A80000, 16)) return kPrivate;
    if (in_net(a, 0x64400000, 10)) return kShared;
    if (in_net(a, 0xA9FE0000, 16)) return kLinkLocal;
    if (in_net(a, 0x7F000000, 8)) return kLoopback;
    return kPublic;
}

// The default-route address comes first whatever its class. The address and then the name settle
// ties, which gives a repeatable order and puts equal addresses side by side for the duplicate
// check.
bool ranked_candidate_less(const Ranked& a, const Ranked& b) {
    if (a.default_route != b.default_route) return a.default_route > b.default_route;
    if (a.address_class != b.address_class) return a.address_class < b.address_class;
    if (a.candidate.address != b.candidate.address) return a.candidate.address < b.candidate.address;
    return std::strcmp(a.candidate.ifname, b.candidate.ifname) < 0;
}

void copy_name(char (&dst)[128], const char* src) {
    std::snprintf(dst, sizeof dst, "%s", src && *src ? src : kUnnamedInterface);
}

// Addresses whose duplicate-address detection has not finished or has failed: the kernel lists them,
// but a peer cannot reach this machine through them.
struct UnusableAddress {
    unsigned index;
    uint32_t address;  // network order
};

// Asks the kernel over netlink because getifaddrs gives the flags of the interface, not of the
// address. Any failure returns what was gathered so far, so enumeration goes on with less
// filtering instead of failing.
std::vector<UnusableAddress> unusable_addresses() {
    std::vector<UnusableAddress> out;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return out;
    // One second at most per receive, so a missing reply cannot block the caller for good.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    if (::send(fd, &request, sizeof request, 0) < 0) {
        ::close(fd);
        return out;
    }
    alignas(nlmsghdr) char buf[16384];
    // The dump may span several datagrams, so reading goes on until the kernel marks the end,
    // reports an error or the receive fails.
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR) continue;
            const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            // The header field holds only 8 bits of flags. When the IFA_FLAGS attribute is
            // present, its full 32-bit value replaces them.
            uint32_t flags = ifa->ifa_flags;
            uint32_t address = 0;
            bool have_local = false;
            int attr_left = static_cast<int>(IFA_PAYLOAD(h));
            for (auto* a = IFA_RTA(ifa); RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
                if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4) std::memcpy(&flags, RTA_DATA(a), 4);
                if (RTA_PAYLOAD(a) < 4) continue;
                // On a point-to-point link IFA_ADDRESS is the far end and IFA_LOCAL is ours, so
                // the local one wins in whichever order they arrive.
                if (a->rta_type == IFA_LOCAL) {
                    std::memcpy(&address, RTA_DATA(a), 4);
                    have_local = true;
                } else if (a->rta_type == IFA_ADDRESS && !have_local) {
                    std::memcpy(&address, RTA_DATA(a), 4);
                }
            }
            if (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) out.push_back({ifa->ifa_index, address});
        }
    }
    ::close(fd);
    return out;
}

unsigned interface_index(const char* name) {
    // An address label ("eth0:1") names its interface before the colon.
    char base[IF_NAMESIZE + 1];
    std::snprintf(base, sizeof base, "%s", name);
    if (char* colon = std::strchr(base, ':')) *colon = '\0';
    // Gives 0 when no such interface exists; enumeration then matches on the address alone.
    return if_nametoindex(base);
}

// Returns the source address the system picks for outside traffic, in host order, or 0 if there is
// no route or socket.
uint32_t default_route_address() {
    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return 0;
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(kRouteProbePort);
    probe.sin_addr.s_addr = htonl(kRouteProbeAddress);
    uint32_t address = 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) == 0 &&
        ::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        local.sin_family == AF_INET)
        address = ntohl(local.sin_addr.s_addr);
    rnet_os_socket_destroy(&s);
    return address;
}

}  // namespace

bool rnet_ipv4_is_local_scope(uint32_t address) {
    const uint32_t c = classify(address);
    return c == kPrivate || c == kLinkLocal || c == kLoopback;
}

int rnet_endpoint_set_port(char* text, size_t cap, int port) {
    if (!text || cap <= 3 || port < 1 || port > 65535) return -1;
    char host[kHostChars + 1];
    uint16_t old_port = 0;
    if (rnet_os_parse_hostport(text, host, sizeof host, &old_port) != 0 || !host[0]) {
        const char* colon = std::strrchr(text, ':');
        const size_t len = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
        const size_t kept = std::min(len, kHostChars);
        std::memcpy(host, text, kept);
        host[kept] = '\0';
        if (!host[0]) std::snprintf(host, sizeof host, "%s", "0.0.0.0");
    }
    // The 8 extra bytes cover the colon, five digits and the terminator.
    char rewritten[kHostChars + 8];
    const int n = std::snprintf(rewritten, sizeof rewritten, "%s:%d", host, port);
    if (n < 0 || static_cast<size_t>(n) >= cap) return -1;
    std::memcpy(text, rewritten, static_cast<size_t>(n) + 1);
    return 0;
}

int rnet_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    return platform_udp_port_bindable(static_cast<uint16_t>(port)) ? 1 : 0;
}

// Out-of-range arguments fall back to port 7777 and 32 tries. The scan stops at 65535, so a start
// of 65530 tries at most six ports.
int rnet_udp_find_free_port(int start, int span) {
    if (start < 1 || start > 65535) start = 7777;
    if (span <= 0) span = 32;
    for (int port = start; port < start + span && port <= 65535; ++port) {
        if (rnet_udp_port_available(port)) return port;
    }
    return -1;
}

// Returns the number of distinct usable addresses, which may exceed cap; only the first cap are
// written. With cap 0 and a null out it just counts.
int rnet_ipv4_normalize_candidates(const RNetIpv4Candidate* list, size_t count, uint32_t default_route,
                                   RNetIpv4Entry* out, size_t cap) {
    if ((count && !list) || (cap && !out) || count > static_cast<size_t>(INT_MAX)) return -1;
    std::vector<Ranked> ranked;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t first_octet = list[i].address >> 24;
        if (first_octet == 0 || first_octet >= 224) continue;
        Ranked r{};
        r.candidate.address = list[i].address;
        std::memcpy(r.candidate.ifname, list[i].ifname, sizeof r.candidate.ifname);
        // The copied name may fill its array without a terminator, so one is forced before it is
        // compared or printed.
        r.candidate.ifname[sizeof r.candidate.ifname - 1] = '\0';
        r.default_route = default_route != 0 && default_route == list[i].address ? 1 : 0;
        r.address_class = classify(list[i].address);
        ranked.push_back(r);
    }
    std::sort(ranked.begin(), ranked.end(), ranked_candidate_less);
    size_t distinct = 0;
    for (size_t i = 0; i < ranked.size(); ++i) {
        // Equal addresses are neighbours after sorting. The one kept has the name that sorts
        // first.
        if (i > 0 && ranked[i].candidate.address == ranked[i - 1].candidate.address) continue;
        if (distinct < cap) {
            const uint32_t a = ranked[i].candidate.address;
            std::snprintf(out[distinct].address, sizeof out[distinct].address, "%u.%u.%u.%u", a >> 24,
                          (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
            copy_name(out[distinct].ifname, ranked[i].candidate.ifname);
        }
        ++distinct;
    }
    return static_cast<int>(distinct);
}

int rnet_ipv4_enumerate(RNetIpv4Entry* out, size_t cap) {
    if (cap && !out) return -1;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return -1;
    const std::vector<UnusableAddress> unusable = unusable_addresses();
    std::vector<RNetIpv4Candidate> list;
    list.reserve(16);
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        // Both flags are required: an interface that is enabled but has no link is left out.
        if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
        // Left in network order to compare with the netlink result, and converted only when
        // stored.
        const uint32_t net_order = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        const unsigned index = i->ifa_name ? interface_index(i->ifa_name) : 0;
        const bool skip = std::any_of(unusable.begin(), unusable.end(), [&](const UnusableAddress& u) {
            return u.address == net_order && (index == 0 || u.index == index);
        });
        if (skip) continue;
        RNetIpv4Candidate c{};
        c.address = ntohl(net_order);
        copy_name(c.ifname, i->ifa_name);
        list.push_back(c);
    }
    freeifaddrs(all);
    return rnet_ipv4_normalize_candidates(list.data(), list.size(), default_route_address(), out, cap);
}

void rnet_ice_bind_address(const char* bind, const char* turn_host, char* out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = '\0';
    auto loopback = [](const char* host) {
        return host && (std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "localhost") == 0);
    };
    char host[64] = {};
    uint16_t port = 0;
    const bool named = bind && rnet_os_parse_hostport(bind, host, sizeof host, &port) == 0 && host[0] &&
                       std::strcmp(host, "0.0.0.0") != 0;
    if (named && (loopback(host) || !loopback(turn_host))) {
        std::snprintf(out, cap, "%s", host);
    } else if (loopback(turn_host)) {
        std::snprintf(out, cap, "127.0.0.1");
    } else {
        // Room for one entry is enough, as the best-ranked address is written first.
        RNetIpv4Entry first[1];
        if (rnet_ipv4_enumerate(first, 1) > 0) std::snprintf(out, cap, "%s", first[0].address);
    }
}
