// The plan as the runtime resolves it for a disc, for the launcher's preview and for the commit, and the plain
// words a refused plan is told in: every diagnostic gets a sentence that names the features and packages by
// the names the player sees and says what to do, and the commit's error text puts that sentence before the
// technical text of each refusal. The choice of disc (mod_runtime_set_disc) lives here, not with the life
// cycle, so that the front-end tests that stand in for the life cycle keep the real one.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/ps1_exe.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

// A package by its name (its id when it has none, or is not installed).
std::string package_name(const ModPackageManager& manager, const std::string& package_id) {
    const ModPackageRef p = manager.selected_package(package_id);
    return p && !p->name.empty() ? p->name : package_id;
}

// "Feature (Package)"; the package alone for a package without features of its own, or without a feature
// named.
std::string feature_name(const ModPackageManager& manager, const std::string& package_id,
                         const std::string& feature_id) {
    const std::string package = package_name(manager, package_id);
    const ModPackageRef p = manager.selected_package(package_id);
    const ModFeature* f = p && !feature_id.empty() ? find_feature(*p, feature_id) : nullptr;
    if (!f || f->implicit || f->name.empty()) return package;
    return f->name + " (" + package + ")";
}

// Which of the game's data a byte conflict lies in, by its place ("main_exe:0x...").
const char* place_of(const std::string& resource) {
    return resource.rfind("main_exe:", 0) == 0 ? "the game's program" : "the disc";
}


}  // namespace

std::string mod_plain_reason(const ModPackageManager& manager, const ModResolution::Diagnostic& d) {
    const std::string self = feature_name(manager, d.package_id, d.feature_id);
    const std::string other =
        d.other_package_id.empty() ? std::string() : feature_name(manager, d.other_package_id, d.other_feature_id);
    switch (d.kind) {
    case ModDiagnosticKind::collision:
        return self + " and " + other + " change the same part of " + place_of(d.resource) +
               " in different ways: only one of them can be on.";
    case ModDiagnosticKind::incompatible_guard:
        return self + " and " + other + " were made for different versions of the same part of " +
               place_of(d.resource) + ": only one of them can be on.";
    case ModDiagnosticKind::plugin:
        return self + " and " + other + " both start the same plugin: only one of them can be on.";
    case ModDiagnosticKind::package_conflict:
        return self + " cannot be used together with " + other + ": turn one of them off.";
    case ModDiagnosticKind::requirement:
        if (!manager.selected_package(d.other_package_id))
            return self + " needs the package \"" + d.other_package_id + "\", which is not installed: install it, or turn " +
                   self + " off.";
        return self + " needs " + other + " switched on, in the version it asks for: switch it on, or turn " + self +
               " off.";
    case ModDiagnosticKind::target:
        return self + " was made for another game, or for another copy of its disc than yours: it cannot be used "
                      "with this one.";
    case ModDiagnosticKind::executable:
        return self + " does not fit your copy of the game: where it changes the game's program, yours is not the "
                      "program it was made for.";
    case ModDiagnosticKind::resource:
        return self + " needs a file that has not been chosen: choose it under \"Required owner files\".";
    case ModDiagnosticKind::other:
        break;
    }
    return self + " cannot be used as it is set up.";
}

void mod_explain_plan(const ModPackageManager& manager, ModResolution& plan) {
    for (ModResolution::Diagnostic& d : plan.diagnostics) d.explanation = mod_plain_reason(manager, d);
}

std::string mod_diagnostic_text(const ModResolution::Diagnostic& d) {
    return d.explanation.empty() ? d.message : d.explanation + " (" + d.message + ")";
}

std::string mod_plan_refusal_text(const ModResolution& plan) {
    std::string out;
    for (const std::string& e : plan.errors) {
        if (!out.empty()) out += '\n';
        const auto told = std::find_if(plan.diagnostics.begin(), plan.diagnostics.end(),
                                       [&](const ModResolution::Diagnostic& d) { return d.message == e; });
        out += told != plan.diagnostics.end() ? mod_diagnostic_text(*told) : e;
    }
    return out;
}

ModResolution mod_runtime_resolve(RuntimeMods& s) {
    mod_runtime_fingerprint_disc_if_needed(s);
    const ModExecutableImage& exe = s.disc_exe.bytes.empty() ? s.file_exe : s.disc_exe;
    ModResolution plan =
        s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, exe.bytes.empty() ? nullptr : &exe);
    mod_explain_plan(s.manager, plan);
    return plan;
}

const ModResolution& mod_runtime_preview(RuntimeMods& s) {
    if (s.preview_stale) {
        s.preview = s.disc_path.empty() ? ModResolution{} : mod_runtime_resolve(s);
        s.preview_stale = false;
    }
    return s.preview;
}

ModExecutableImage mod_executable_image(const std::vector<uint8_t>& file) {
    if (file.size() <= Tessaly::kPsxExeHeaderBytes) return {};
    Tessaly::PS1ExeHeader header{};
    std::memcpy(&header, file.data(), sizeof header);
    std::string why;
    if (!Tessaly::PS1ExeParser::validate_header(header, why)) return {};
    // What the header loads, as far as the file holds it (a disc's copy may be padded or cut to its sectors).
    const size_t size = std::min<size_t>(header.file_size, file.size() - Tessaly::kPsxExeHeaderBytes);
    const auto payload = file.begin() + Tessaly::kPsxExeHeaderBytes;
    return {ModBytes(payload, payload + static_cast<std::ptrdiff_t>(size)), header.load_address & kModGuestAddressMask};
}

void mod_runtime_set_disc(const fs::path& disc_path, const std::vector<uint8_t>& boot_program) {
    RuntimeMods& s = mod_runtime_state();
    mod_runtime_use_disc(s, disc_path);
    s.disc_exe = mod_executable_image(boot_program);
    s.preview_stale = true;
}

}  // namespace TessalyV4
