#include "frontend/launcher_adapter.h"

#include <cctype>

#include "frontend/startup.h"

namespace TessalyV4 {

int launcher_source_from_device(const std::string& device) {
    std::string s = trim_copy(device);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.empty() || s == "none") return 0;
    return s == "keyboard" ? 1 : 2;
}

}  // namespace TessalyV4
