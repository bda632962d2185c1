#include "mods/mod_runtime_state.h"

#include <vector>

#include "mods/mod_runtime.h"

namespace TessalyV4 {

RuntimeMods& mod_runtime_state() {
    static RuntimeMods state;
    return state;
}

void mod_runtime_use_disc(RuntimeMods& s, const std::filesystem::path& disc_path) {
    // The launcher and the start-up each name the disc, each in its own form: one file is hashed once.
    const ModFileIdentity identity = disc_image_identity(disc_path);
    if (!identity.known || identity != s.disc_identity) {
        s.disc_sha256.clear();
        s.disc_sha256_computed = false;
    }
    s.disc_path = disc_path;
    s.disc_identity = identity;
}

void mod_runtime_fingerprint_disc_if_needed(RuntimeMods& s) {
    if (s.disc_sha256_computed || s.disc_path.empty() || !s.manager.needs_disc_fingerprint()) return;
    // An image that cannot be read matches only packages made for any disc.
    if (!sha256_disc_image(s.disc_path, s.disc_sha256, nullptr)) s.disc_sha256.clear();
    s.disc_sha256_computed = true;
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
