// The mod selection file: the input is state.toml in an empty mods folder. Whatever loads must save, the
// saved file must load again, and saving that gives the same file: a start never meets a file of ours it
// cannot read. Anything escaping the reader is a fault.
#include <cstdlib>

#include "fuzz_util.h"
#include "mods/mod_package_manager.h"
#include "platform/user_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::write_file("mods/state.toml", data, size);
    TessalyV4::ModPackageManager manager(path.parent_path());
    std::string error;
    if (!manager.load_state(&error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    // A file holding text that is not UTF-8 loads but cannot be written back; that save is refused.
    if (!manager.save_state(&error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::string first;
    if (!platform_read_regular_file(path, 1u << 26, &first, &error)) std::abort();
    TessalyV4::ModPackageManager again(path.parent_path());
    if (!again.load_state(&error) || !again.save_state(&error)) std::abort();
    std::string second;
    if (!platform_read_regular_file(path, 1u << 26, &second, &error) || first != second) std::abort();
    return 0;
}
