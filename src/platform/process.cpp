#include "platform/process.h"

#include <unistd.h>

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
