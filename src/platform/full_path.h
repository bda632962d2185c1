// Full paths of what the player names: made absolute against the current folder and lexically normal
// ("a/./b/../c" is "a/c"), without touching the file system, so a path to a file that does not exist yet
// normalises too.
#pragma once

#include <filesystem>

// The absolute, lexically normal form of path; an empty path stays empty, and a path that cannot be made
// absolute comes back as given.
std::filesystem::path platform_full_path(const std::filesystem::path& path);
