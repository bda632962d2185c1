/*
 * Makes a path absolute without throwing, then folds its dots and repeated separators purely as
 * text.
 */
#include "platform/full_path.h"

#include <system_error>

std::filesystem::path platform_full_path(const std::filesystem::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return absolute.lexically_normal();
}
