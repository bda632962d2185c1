// The mod runtime's life cycle as start-up drives it. Only these entry points live here, so that front-end
// tests can stand in for them without taking the hooks along.
#include "mods/mod_runtime.h"

#include <cstdio>
#include <utility>

#include "core/host_hooks.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_files.h"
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
    ModBytes exe_file;
    if (read_file(boot_exe, exe_file, nullptr)) s.file_exe = mod_executable_image(exe_file);
    s.error.clear();
    s.initialized = true;
    // No plan yet: nothing waits for the entry.
    host_arm(kHostArmedModDispatch, false);
    return true;
}

bool mod_runtime_commit(const fs::path& disc_path, std::string* error) {
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return true;
    mod_runtime_use_disc(s, disc_path);
    ModResolution plan = mod_runtime_resolve(s);
    s.preview = plan;
    s.preview_stale = false;
    if (!plan.ok) return fail(s, mod_plan_refusal_text(plan), error);

    for (const ModResolution::Overlay& o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        std::string stock, range_error;
        if (sha256_disc_range(s.disc_path, o.target, o.offset, o.data.size(), stock, &range_error) &&
            stock == o.expected_sha256)
            continue;
        if (range_error.empty()) range_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
        // The part of the disc it replaces is not the stock one it was made for.
        ModResolution::Diagnostic made_for;
        made_for.kind = ModDiagnosticKind::target;
        made_for.package_id = o.package_id;
        made_for.feature_id = o.feature_id;
        return fail(s, mod_plain_reason(s.manager, made_for) + " (" + range_error + ")", error);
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
    // The per-dispatch hook only applies the plan's writes at the entry: a plan without any leaves it off, so
    // that every dispatch of a run without mods (or whose entry is never known) does not call it.
    host_arm(kHostArmedModDispatch, !s.active.writes.empty());
    s.error.clear();
    return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    if (error) error->clear();
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return true;
    s.active = ModResolution{};
    s.preview = ModResolution{};
    s.preview_stale = false;
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    s.disc_rejected = false;
    s.entry_handled = false;
    s.entry_rejected = false;
    host_arm(kHostArmedModDispatch, false);  // the stock game: no writes
    s.disc_patches_enabled = false;
    s.error.clear();
    std::printf("tessaly: mods cleared for netplay (vanilla session)\n");
    return true;
}

fs::path mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

const std::string& mod_runtime_fingerprint() { return mod_runtime_state().active.fingerprint; }

}  // namespace TessalyV4

void mod_runtime_activate_plugins() { TessalyV4::mod_run_plan_plugins(TessalyV4::mod_invoke_activation_plugin); }
