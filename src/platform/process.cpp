#include "platform/process.h"

#include <unistd.h>

std::filesystem::path platform_module_path() {
    char buf[kModulePathCapacity];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // A result that fills the whole buffer may have been cut short.
    if (n < 1 || n >= kModulePathCapacity) return {};
    return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}
