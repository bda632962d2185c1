// Helpers of the fuzz targets: a scratch folder of the process, writing an input to a file in it, and a
// network namespace of the process's own for targets whose readers send datagrams.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

// A session's receive callback over an inbox in memory: the oldest datagram into buf (cut to cap), 0 and
// its length; -1 when the inbox is empty.
inline int take_datagram(std::deque<std::vector<uint8_t>>& inbox, uint8_t* buf, size_t cap, size_t* out_len) {
    if (inbox.empty()) return -1;
    const std::vector<uint8_t> d = std::move(inbox.front());
    inbox.pop_front();
    *out_len = d.size() < cap ? d.size() : cap;
    if (*out_len) std::memcpy(buf, d.data(), *out_len);
    return 0;
}

// "<tmp>/tessaly-fuzz-<pid>", created on first use and kept for the process.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / ("tessaly-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::filesystem::path write_file(const std::string& name, const uint8_t* data, size_t size) {
    const std::filesystem::path p = scratch_dir() / name;
    std::filesystem::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return p;
}

namespace detail {
inline bool write_proc(const char* file, const std::string& text) {
    std::FILE* f = std::fopen(file, "w");
    if (!f) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}
}  // namespace detail

// Moves the process into a network namespace of its own whose only interface is loopback, up: whatever
// the readers send reaches no other machine. False when the system allows no such namespace.
inline bool enter_private_network() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !detail::write_proc("/proc/self/setgroups", "deny") ||
            !detail::write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !detail::write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq lo{};
    std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    if (up) {
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    }
    ::close(fd);
    return up;
}

}  // namespace fuzz
