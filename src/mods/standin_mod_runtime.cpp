// Stand-in until the mod runtime lands: no mod package is ever found, so no mod plan is ever active, no
// sector is changed and committing or clearing the (empty) selection always succeeds.
#include <vector>

#include "mods/mod_runtime.h"

#define STANDIN __attribute__((weak))

extern "C" int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t* buffer, int length) {
    (void)lba;
    (void)kind;
    (void)buffer;
    (void)length;
    return 0;
}

STANDIN void mod_runtime_on_vblank() {}
STANDIN void mod_runtime_on_dispatch(uint32_t) {}

namespace TessalyV4 {
STANDIN bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t,
                                    const std::filesystem::path&, std::string*) {
    return true;
}
STANDIN bool mod_runtime_commit(const std::filesystem::path&, std::string*) { return true; }
STANDIN bool mod_runtime_clear_for_netplay(std::string*) { return true; }
STANDIN std::filesystem::path mod_runtime_effective_disc_path() { return {}; }
}  // namespace TessalyV4

STANDIN void mod_runtime_activate_plugins() {}
STANDIN void mod_runtime_enable_disc_patches() {}
STANDIN void mod_runtime_on_savestate_loaded() {}

namespace {
std::vector<void (*)()> s_frame_hooks;
}
STANDIN void mod_register_frame_hook(void (*hook)()) {
    if (hook) s_frame_hooks.push_back(hook);
}
STANDIN void mod_run_frame_hooks() {
    for (void (*hook)() : s_frame_hooks) hook();
}

namespace TessalyV4 {
STANDIN RirazaLauncherCModProvider* mod_runtime_launcher_provider() { return nullptr; }
}  // namespace TessalyV4
