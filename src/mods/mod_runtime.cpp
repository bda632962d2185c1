// The mod runtime's life cycle as start-up drives it. Only these entry points live here, so that front-end
// tests can stand in for them without taking the hooks along.
#include "mods/mod_runtime.h"

#include <cstdio>
#include <utility>

#include "core/host_hooks.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime_state.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

bool fail(RuntimeMods& s, std::string text, std::string* error) {
    s.error = std::move(text);
    if (error) *error = s.error;
    return false;
}

uint64_t sector_bytes(ModPatchTarget target) {
    return target == ModPatchTarget::disc_raw ? kModRawSectorBytes : kModUserSectorBytes;
}

void rebuild_indexes(RuntimeMods& s) {
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    const auto& writes = s.active.writes;
    for (uint64_t i = 0; i < writes.size(); ++i) {
        const ModResolution::Write& w = writes[i];
        // A disc write never crosses a sector: one key each.
        if (w.target == ModPatchTarget::disc_raw)
            s.raw_write_index[uint32_t(w.offset / kModRawSectorBytes)].push_back(i);
        else if (w.target == ModPatchTarget::disc_user)
            s.user_write_index[uint32_t(w.offset / kModUserSectorBytes)].push_back(i);
    }
    const auto& overlays = s.active.overlays;
    for (uint64_t i = 0; i < overlays.size(); ++i) {
        const ModResolution::Overlay& o = overlays[i];
        if (o.data.empty() || o.target == ModPatchTarget::main_exe) continue;
        const uint64_t size = sector_bytes(o.target);
        ModLbaIndex& index = o.target == ModPatchTarget::disc_raw ? s.raw_overlay_index : s.user_overlay_index;
        const uint64_t last = (o.offset + o.data.size() - 1) / size;
        for (uint64_t lba = o.offset / size; lba <= last; ++lba) index[uint32_t(lba)].push_back(i);
    }
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        if (!out.empty()) out += '\n';
        out += t;
    }
    return out;
}

}  // namespace

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& boot_exe, std::string* error) {
    RuntimeMods& s = mod_runtime_state();
    s = RuntimeMods{};
    s.manager.set_root(mods_root);
    s.manager.remove_stale_staging();
    s.game_id = game_id;
    s.entry_pc = entry_pc & kModGuestAddressMask;
    if (!s.manager.scan(&s.error) || !s.manager.load_state(&s.error)) {
        if (error) *error = s.error;
        return false;
    }
    // Without the executable's fingerprint only packages that accept any executable apply.
    if (!sha256_file(boot_exe, s.exe_sha256, nullptr)) s.exe_sha256.clear();
    s.error.clear();
    s.initialized = true;
    host_arm(kHostArmedModDispatch, true);
    return true;
}

bool mod_runtime_commit(const fs::path& disc_path, std::string* error) {
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return true;
    // The launcher and the start-up each commit the disc, each by its own name: one file is hashed once.
    const ModFileIdentity identity = disc_image_identity(disc_path);
    if (!identity.known || identity != s.disc_identity) {
        s.disc_sha256.clear();
        s.disc_sha256_computed = false;
    }
    s.disc_path = disc_path;
    s.disc_identity = identity;
    mod_runtime_fingerprint_disc_if_needed(s);
    ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256);
    s.preview = plan;
    if (!plan.ok) return fail(s, joined(plan.errors), error);

    for (const ModResolution::Overlay& o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        std::string stock, range_error;
        if (sha256_disc_range(s.disc_path, o.target, o.offset, o.data.size(), stock, &range_error) &&
            stock == o.expected_sha256)
            continue;
        if (range_error.empty()) range_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
        return fail(s, std::move(range_error), error);
    }

    fs::path derived;
    std::string step_error;
    if (!materialize_derived_disc(s, plan, derived, &step_error)) return fail(s, std::move(step_error), error);
    if (!s.manager.save_state(&step_error)) return fail(s, std::move(step_error), error);

    s.active = std::move(plan);
    rebuild_indexes(s);
    s.effective_disc_path = std::move(derived);
    s.entry_handled = false;
    s.entry_rejected = false;
    host_arm(kHostArmedModDispatch, true);
    s.error.clear();
    return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    if (error) error->clear();
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return true;
    s.active = ModResolution{};
    s.preview = ModResolution{};
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    s.disc_rejected = false;
    s.entry_handled = false;
    s.entry_rejected = false;
    host_arm(kHostArmedModDispatch, true);
    s.disc_patches_enabled = false;
    s.error.clear();
    std::printf("tessaly: mods cleared for netplay (vanilla session)\n");
    return true;
}

fs::path mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

const std::string& mod_runtime_fingerprint() { return mod_runtime_state().active.fingerprint; }

}  // namespace TessalyV4

void mod_runtime_activate_plugins() { TessalyV4::mod_run_plan_plugins(TessalyV4::mod_invoke_activation_plugin); }
