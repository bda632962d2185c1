// The overlay set-up's and autocompile's text readers: an env file, the configured command line cut into
// arguments, the compile command's output read for its result line (as a line and as the late result), and
// SYSTEM.CNF read for the boot name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "overlay/autocompile.h"
#include "overlay/overlay_startup.h"
#include "overlay/overlay_text_guard.h"
#include "platform/child_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string captures, root;
    overlay_env_file_values(text, &captures, &root);
    if (captures.find('\n') != std::string::npos || root.find('\n') != std::string::npos) std::abort();

    // The arguments hold every byte but the blanks outside quoted parts and the quotation marks.
    std::string kept;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        else if (quoted || (c != ' ' && c != '\t')) kept += c;
    }
    std::string joined;
    for (const std::string& a : platform_split_command(text)) joined += a;
    if (joined != kept) std::abort();

    uint32_t ok = 0, failed = 0, skipped = 0;
    const std::string line = text.substr(0, text.find('\n'));
    if (autocompile_parse_result_line(line, &ok, &failed, &skipped) && line.rfind("PSX_SHARD_RESULT", 0) != 0)
        std::abort();
    autocompile_parse_late_result(text, &ok, &failed, &skipped);

    const std::string boot = overlay_boot_name_from_system_cnf(text);
    if (boot.size() > 65 || boot.find_first_of("/\\") != std::string::npos) std::abort();
    return 0;
}
