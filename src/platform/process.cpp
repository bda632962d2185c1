#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <algorithm>
#include <string_view>

namespace {

struct ProcessState {
    std::filesystem::path module_for_testing;
};
ProcessState s_process;

}  // namespace

void platform_module_path_set_for_testing(const std::filesystem::path& path) { s_process.module_for_testing = path; }

std::filesystem::path platform_module_path() {
    if (!s_process.module_for_testing.empty()) return s_process.module_for_testing;
    char buf[kModulePathCapacity];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // A result that fills the whole buffer may have been cut short.
    if (n < 1 || n >= kModulePathCapacity) return {};
    return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

std::optional<uint64_t> platform_process_start_stamp(int64_t pid) {
    if (pid <= 0) return uint64_t{0};
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return std::nullopt;
        // No entry: gone, unless this system has no process folder at all.
        if (::access("/proc/self/stat", R_OK) != 0) return std::nullopt;
        return uint64_t{0};
    }
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return uint64_t{0};  // ended between the open and the read
    // "pid (name) state ..." where the name may hold blanks and parentheses: the fields start after the
    // last ')'. The state is field 3, the start time since boot field 22.
    const std::string_view text(buf, static_cast<size_t>(n));
    const size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    constexpr int kStateField = 3, kStartTimeField = 22;
    char state = 0;
    for (int field = kStateField; field <= kStartTimeField; ++field) {
        const size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        const size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view value = rest.substr(0, end);
        if (field == kStateField) state = value.empty() ? 0 : value[0];
        if (field == kStartTimeField) {
            if (state == 'Z' || state == 'X') return uint64_t{0};
            uint64_t stamp = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), stamp);
            if (r.ec != std::errc()) return std::nullopt;
            return stamp + 1;  // a process started at boot is not "none"
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}
