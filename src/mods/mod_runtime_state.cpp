#include "mods/mod_runtime_state.h"

#include <vector>

#include "mods/mod_runtime.h"

namespace TessalyV4 {

RuntimeMods& mod_runtime_state() {
    static RuntimeMods state;
    return state;
}

}  // namespace TessalyV4

void mod_runtime_enable_disc_patches() { TessalyV4::mod_runtime_state().disc_patches_enabled = true; }

namespace {
std::vector<void (*)()>& frame_hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}
}  // namespace

void mod_register_frame_hook(void (*hook)()) {
    if (hook) frame_hooks().push_back(hook);
}

void mod_run_frame_hooks() {
    for (void (*hook)() : frame_hooks()) hook();
}
