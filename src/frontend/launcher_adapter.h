// The host side of the launcher's interface for this game.
#pragma once

#include <string>

namespace TessalyV4 {
// Source kind of an input-source name: 0 none (empty or "none"), 1 "keyboard", 2 anything else (a device).
int launcher_source_from_device(const std::string& device);
}  // namespace TessalyV4
