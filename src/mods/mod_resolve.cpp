// Resolution of the installed packages and the player's selections into one mod plan. Selection and
// package-level problems stop the plan before any entry is made, so the player first sees those; entry
// problems are all collected, so one plan reports every one of them at once.
#include <algorithm>
#include <map>

#include "mods/mod_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"
#include "mods/mod_text.h"

namespace TessalyV4 {

namespace {

using Write = ModResolution::Write;
using ActivePackages = std::map<std::string, ModPackageRef>;

// check_package tests a resolver name for this prefix and make_entries strips the same length, so
// "builtin:abc" is looked up in the registry as "abc".
constexpr std::string_view kBuiltinPrefix = "builtin:";

std::string pf(const ModPackage& pkg, const std::string& feature_id) { return pkg.id + "/" + feature_id; }

// "*" accepts any game and an empty hash in the target accepts any file. The reverse does not
// hold: when the runtime could not hash the executable it passes an empty string, and a target
// that names an executable hash then fails.
bool target_matches(const ModTarget& t, const std::string& game_id, const std::string& exe, const std::string& disc) {
    return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc);
}

bool compare_integer(int64_t value, ModIntegerPredicateOp op, int64_t operand) {
    switch (op) {
        case ModIntegerPredicateOp::eq: return value == operand;
        case ModIntegerPredicateOp::ne: return value != operand;
        case ModIntegerPredicateOp::lt: return value < operand;
        case ModIntegerPredicateOp::le: return value <= operand;
        case ModIntegerPredicateOp::gt: return value > operand;
        case ModIntegerPredicateOp::ge: return value >= operand;
    }
    // Reached only by an operator outside the enumerators; the condition then counts as not met.
    return false;
}

// Whether an entry of `feature_id` takes part: the feature exists and is on, and its conditions hold.
bool entry_active(const ModPackage& pkg, const ModSelection& sel, const std::string& feature_id,
                  const ModConditions& conditions) {
    return find_feature(pkg, feature_id) && feature_state(pkg, sel, feature_id) &&
           conditions_match(pkg, sel, feature_id, conditions);
}

template <typename Entry>
void sort_by_order(std::vector<const Entry*>& entries) {
    // Stable, so entries of equal order keep the order in which the package lists them and the
    // same input gives the same plan. The pointers lead into the package's own vectors, which must
    // not change while they are in use.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
}

// The option value plus the addend, when it is a canonical integer the encoding can hold.
bool encodable_value(const ModPackage& pkg, const ModSelection& sel, const std::string& feature_id,
                     const std::string& option_id, int64_t addend, ModValueEncoding encoding, uint64_t& out) {
    // Only the sum has to fit, not the option value: -3 with addend 5 gives 2 and passes, while
    // 250 with addend 10 gives 260 and fails where the encoding's limit is 255. `out` is left
    // untouched on failure.
    int64_t value = 0, sum = 0;
    if (!parse_canonical_int64(effective_option_value(pkg, sel, feature_id, option_id), value)) return false;
    // The overflow test comes first because `sum` is only meaningful without overflow, and the
    // sign test must precede the cast, which would turn -1 into the largest unsigned value.
    if (__builtin_add_overflow(value, addend, &sum) || sum < 0) return false;
    if (static_cast<uint64_t>(sum) > encoding_max_value(encoding)) return false;
    out = static_cast<uint64_t>(sum);
    return true;
}

// Least significant byte first: 0x1234 with count 2 is stored as 34 12. Nothing is bounds-checked
// here, so callers make sure that at + count fits, and count must stay at 8 or below for the shift
// to be defined.
void put_le(ModBytes& bytes, uint64_t at, uint64_t value, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds a dense write: the whole guard with the encoded option value laid over it. False has two
// meanings, told apart by *error: set when the value or its place does not fit, untouched when
// there is simply nothing to write.
bool replace_from(const ModPackage& pkg, const ModSelection& sel, const ModPatch& p, Write& w, std::string* error) {
    const std::string value = effective_option_value(pkg, sel, p.feature, p.replace_from_option);
    const ModOption* option = find_option(pkg, p.feature, p.replace_from_option);
    // Tested before encoding, so a default value that could not be encoded is no error for such a
    // patch.
    if (p.omit_when_default && option && value == option->default_value) return false;
    uint64_t sum = 0;
    // A negative offset becomes a huge unsigned one and is caught by the range test below. That
    // test compares `at` with the size before subtracting, since the difference would otherwise
    // wrap. With an 8-byte guard, at = 6 and width 4, only 2 bytes remain and the patch is
    // refused.
    const uint64_t at = static_cast<uint64_t>(p.replace_from_offset);
    const uint64_t width = encoding_byte_count(p.encoding);
    if (!encodable_value(pkg, sel, p.feature, p.replace_from_option, p.addend, p.encoding, sum) ||
        at > p.expected.size() || p.expected.size() - at < width) {
        if (error) *error = pf(pkg, p.feature) + ": could not encode replace_from option " + p.replace_from_option;
        return false;
    }
    // Starting from the guard keeps the stock bytes around the encoded value, since a dense write
    // replaces the whole range.
    w.replacement = p.expected;
    if (p.encoding == ModValueEncoding::mips_lui_ori_u32) {
        // Each immediate is the low half of a little-endian instruction word, so it occupies the
        // word's first two bytes. A sum of 0x80101234 puts 10 80 at `at` and 34 12 at at + 4. ORI
        // zero-extends its immediate, so the upper half needs no carry correction.
        put_le(w.replacement, at, sum >> 16, 2);         // LUI immediate
        put_le(w.replacement, at + 4, sum & 0xFFFF, 2);  // ORI immediate
    } else {
        put_le(w.replacement, at, sum, width);
    }
    // An unchanged guard is only worth a write when the patch is meant to stand apart from the default.
    return w.replacement != w.expected || p.omit_when_default;
}

// Turns every field into one or two byte spans and keeps those that differ from the guard. As in
// replace_from, false without an error means no write. After an encoding error `w` may already
// hold some fields, so the caller must discard it.
bool sparse_fields(const ModPackage& pkg, const ModSelection& sel, const ModPatch& p, Write& w, std::string* error) {
    for (const ModPatchField& f : p.fields) {
        const uint64_t at = static_cast<uint64_t>(f.offset);
        std::vector<Write::Field> spans;
        // Literal bytes win over an option; only a field without them is encoded.
        if (!f.replace.empty()) {
            spans.push_back({at, f.replace});
        } else {
            uint64_t sum = 0;
            if (!encodable_value(pkg, sel, p.feature, f.option, f.addend, f.encoding, sum)) {
                if (error) *error = pf(pkg, p.feature) + ": could not encode sparse field option " + f.option;
                return false;
            }
            if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                // Two spans rather than one, so that the opcode and register bytes between the
                // immediates are not written. For 0x80101234 they are 10 80 and, four bytes on, 34
                // 12.
                spans.push_back({at, {uint8_t(sum >> 16), uint8_t(sum >> 24)}});
                spans.push_back({at + 4, {uint8_t(sum), uint8_t(sum >> 8)}});
            } else {
                ModBytes bytes(encoding_byte_count(f.encoding));
                put_le(bytes, 0, sum, bytes.size());
                spans.push_back({at, std::move(bytes)});
            }
        }
        for (Write::Field& s : spans) {
            // This must come before the comparison below, which would otherwise read past the end
            // of the guard.
            if (s.offset > p.expected.size() || p.expected.size() - s.offset < s.bytes.size()) continue;
            // A span equal to the stock bytes changes nothing. An option set to its stock value
            // therefore adds no field, and a patch made only of such fields makes no write.
            if (std::equal(s.bytes.begin(), s.bytes.end(), p.expected.begin() + s.offset)) continue;
            w.fields.push_back(std::move(s));
        }
    }
    if (w.fields.empty()) return false;
    // Write promises its fields sorted by offset, while a package may list them in any order and
    // the two-span encoding may interleave with others.
    std::sort(w.fields.begin(), w.fields.end(),
              [](const Write::Field& a, const Write::Field& b) { return a.offset < b.offset; });
    return true;
}

// Makes one plan and is then spent, as run() moves the result out. choose_active fills active_,
// the checks and the ordering read it, and only then are entries made; every step reports through
// plan_.errors, and an empty error list is what makes the plan ok.
class Resolver {
public:
    Resolver(const ModPackageStore& store, const ModSelectionMap& selections, const std::string& game_id,
             const std::string& exe_sha256, const std::string& disc_sha256, const ModExecutableImage* executable)
        : store_(store),
          selections_(selections),
          game_id_(game_id),
          exe_(exe_sha256),
          disc_(disc_sha256),
          executable_(executable) {}

    ModResolution run() {
        // active_ must be complete before any package is checked, because dependencies and
        // conflicts are looked up in it.
        choose_active();
        for (const auto& [id, pkg] : active_) check_package(*pkg);
        // Runs even after refusals, so a dependency cycle is reported along with them.
        order_packages();
        // This gate also protects make_entries, which looks up built-in resolvers with at() and
        // would throw for a name that check_package has just refused.
        if (!plan_.errors.empty()) {
            plan_.packages.clear();
            return std::move(plan_);
        }
        for (const ModPackageRef& pkg : plan_.packages) make_entries(*pkg, selection(pkg->id));
        // Needs the writes of all packages, so it follows the loop. The fingerprint comes later
        // still and thus covers the merged entries, not the raw ones.
        check_plan_conflicts(plan_);
        if (executable_) check_executable_guards(*executable_, plan_);
        if (plan_.errors.empty()) {
            plan_.fingerprint = fingerprint_text(canonical_resolution(plan_.packages, selections_, plan_.writes,
                                                                      plan_.overlays, plan_.derived_discs,
                                                                      plan_.plugins, plan_.resources, disc_));
            plan_.ok = true;
        } else {
            // A refused plan keeps only its errors and diagnostics, so no caller can apply part of
            // it.
            plan_.packages.clear();
            plan_.writes.clear();
            plan_.overlays.clear();
            plan_.derived_discs.clear();
            plan_.plugins.clear();
            plan_.resources.clear();
        }
        return std::move(plan_);
    }

private:
    const ModSelection& selection(const std::string& id) const { return selection_or_default(selections_, id); }
    // A refusal: its text is one of the plan's errors, and a diagnostic of the same text names the package
    // (and feature) it concerns and what else is involved, so that the launcher shows it where it belongs.
    void refuse(ModDiagnosticKind kind, std::string text, const std::string& package_id,
                const std::string& feature_id = {}, const std::string& other_package_id = {}) {
        // Copied here because the same text is moved into the diagnostic below; the order of the
        // two matters.
        plan_.errors.push_back(text);
        ModResolution::Diagnostic d;
        d.kind = kind;
        d.message = std::move(text);
        d.package_id = package_id;
        d.feature_id = feature_id;
        d.other_package_id = other_package_id;
        plan_.diagnostics.push_back(std::move(d));
    }
    void refuse(std::string text, const ModPackage& pkg, const std::string& feature_id = {}) {
        refuse(ModDiagnosticKind::other, std::move(text), pkg.id, feature_id);
    }

    // Fills active_ with the chosen version of every package that has something switched on and
    // fits this game. The map is sorted by id, which makes the later passes independent of the
    // order of installation.
    void choose_active() {
        for (const auto& [id, versions] : store_) {
            const ModSelection& sel = selection(id);
            const ModPackageRef pkg = find_selected(store_, id, sel);
            if (!pkg) {
                // Finding no version is an error only when the player has a stored selection for
                // this package; otherwise it is passed over.
                if (selections_.count(id))
                    refuse(ModDiagnosticKind::other, "selected package/version is not installed: " + id, id);
                continue;
            }
            // Comes before the target test, so a package for another game may stay installed
            // without blocking the plan as long as nothing in it is enabled.
            if (!has_enabled_feature(*pkg, sel)) continue;
            // One matching target is enough; a package that lists none matches nothing and is
            // refused.
            const bool targeted = std::any_of(pkg->targets.begin(), pkg->targets.end(), [&](const ModTarget& t) {
                return target_matches(t, game_id_, exe_, disc_);
            });
            if (!targeted) {
                refuse(ModDiagnosticKind::target, "package does not target this game/image: " + id, id);
                continue;
            }
            active_[id] = pkg;
        }
    }

    // Does not stop at the first problem, so that one attempt shows the player every reason.
    void check_package(const ModPackage& pkg) {
        const ModSelection& sel = selection(pkg.id);
        for (const ModRequirement& dep : pkg.dependencies) {
            const auto other = active_.find(dep.id);
            if (other == active_.end()) {
                refuse(ModDiagnosticKind::requirement, pkg.id + " requires enabled package " + dep.id, pkg.id, {},
                       dep.id);
            } else if (!version_satisfies(other->second->version, dep.version)) {
                refuse(ModDiagnosticKind::requirement, pkg.id + " requires " + dep.id + " " + dep.version, pkg.id, {},
                       dep.id);
            }
        }
        // It is enough that one side declares the conflict. When both do, each reports it from its
        // own side.
        for (const std::string& c : pkg.conflicts)
            if (active_.count(c))
                refuse(ModDiagnosticKind::package_conflict, pkg.id + " conflicts with " + c, pkg.id, {}, c);
        std::string feature, text;
        if (!package_constraints_satisfied(pkg, sel, &feature, &text))
            refuse(pf(pkg, feature) + ": " + text, pkg, feature);
        if (selections_.count(pkg.id)) {
            // Every stored value is in the plan's text, a disabled feature's too.
            for (const ModOption& o : pkg.options) {
                const std::string* stored = stored_option_value(pkg, sel, o.feature, o.id);
                if (stored && holds_control_character(*stored))
                    refuse(pf(pkg, o.feature) + ": stored value for " + o.id + " holds a control character", pkg,
                           o.feature);
            }
            for (const ModOption& o : pkg.options) {
                // Options of a disabled feature may keep an invalid value, as it has no effect
                // until the feature is switched on. A null `stored` means that the player stored
                // nothing.
                if (!find_feature(pkg, o.feature) || !feature_state(pkg, sel, o.feature)) continue;
                const std::string* stored = stored_option_value(pkg, sel, o.feature, o.id);
                if (stored && !valid_option_value(o, *stored))
                    refuse(pf(pkg, o.feature) + ": invalid value for " + o.id, pkg, o.feature);
            }
        }
        if (pkg.resolver.rfind(kBuiltinPrefix, 0) == 0) {
            const std::string name = pkg.resolver.substr(kBuiltinPrefix.size());
            if (!builtin_resolvers().count(name)) refuse(pkg.id + ": built-in resolver is unavailable: " + name, pkg);
        }
    }

    // An id missing from visits_ has not been reached yet, which makes three states in all.
    enum class Visit { in_progress, done };

    // Depth-first, appending a package after its dependencies: if A requires B and B requires C,
    // the plan gets C, B, A. In a cycle of A and B, visiting B finds A still in progress and
    // refuses it. The recursion then unwinds normally, and run() drops the list because of the
    // error.
    void visit(const std::string& id) {
        const auto mark = visits_.find(id);
        if (mark != visits_.end()) {
            if (mark->second == Visit::in_progress)
                refuse(ModDiagnosticKind::other, "dependency cycle includes " + id, id);
            return;
        }
        // Set before descending; without the mark a cycle would recurse without end.
        visits_[id] = Visit::in_progress;
        const ModPackageRef& pkg = active_.at(id);
        std::vector<std::string> deps;
        // Dependencies that are not active were already refused by check_package; following one
        // would make at() throw.
        for (const ModRequirement& dep : pkg->dependencies)
            if (active_.count(dep.id)) deps.push_back(dep.id);
        // Sorted so that the load order does not depend on how the package lists its dependencies.
        std::sort(deps.begin(), deps.end());
        for (const std::string& dep : deps) visit(dep);
        visits_[id] = Visit::done;
        plan_.packages.push_back(pkg);
    }

    void order_packages() {
        for (const auto& [id, pkg] : active_) visit(id);
    }

    void make_entries(const ModPackage& pkg, const ModSelection& sel) {
        // The resolver decides only where the writes come from, and derived discs exist only for
        // declarative packages. Overlays, plugins and resources are handled alike for both kinds.
        if (pkg.resolver == "declarative") {
            make_derived_discs(pkg, sel);
            make_writes(pkg, sel);
        } else {
            const std::string name = pkg.resolver.substr(kBuiltinPrefix.size());
            const ModBuiltinResolverContext context{active_, selections_};
            const bool ok = builtin_resolvers().at(name)(pkg, sel, context, plan_.writes, plan_.errors);
            // A resolver may fail without a message, and with an empty error list the plan would
            // count as ok. If an error is already there, from this or an earlier package, the plan
            // is refused anyway.
            if (!ok && plan_.errors.empty()) refuse(pkg.id + ": built-in resolver failed", pkg);
        }
        make_overlays(pkg, sel);
        make_plugins(pkg, sel);
        make_resources(pkg, sel);
    }

    void make_derived_discs(const ModPackage& pkg, const ModSelection& sel) {
        // Derived discs carry no feature of their own. They belong to packages whose first feature
        // is implicit, follow the package's own switch, and have their conditions tested under
        // that implicit feature's id.
        if (pkg.features.empty() || !pkg.features[0].implicit || !sel.enabled) return;
        for (const ModDerivedDisc& d : pkg.derived_discs) {
            if (!conditions_match(pkg, sel, std::string(kLegacyFeatureId), d.conditions)) continue;
            plan_.derived_discs.push_back({d.kind, d.patch_path, d.patch_sha256, d.output_size, d.output_sha256, pkg.id});
        }
    }

    void make_writes(const ModPackage& pkg, const ModSelection& sel) {
        std::vector<const ModPatch*> picked;
        for (const ModPatch& p : pkg.patches) {
            if (!entry_active(pkg, sel, p.feature, p.conditions)) continue;
            if (p.has_when_integer) {
                int64_t value = 0;
                // A value that is not a canonical integer drops the patch; resolution reports the value.
                if (!parse_canonical_int64(effective_option_value(pkg, sel, p.feature, p.when_integer_option), value) ||
                    !compare_integer(value, p.when_integer_op, p.when_integer_value))
                    continue;
            }
            picked.push_back(&p);
        }
        sort_by_order(picked);
        for (const ModPatch* p : picked) {
            Write w;
            // Fresh for each patch, since an empty text is what tells a patch with nothing to
            // write from one that could not be encoded.
            std::string encode_error;
            if (resolve_patch_write(pkg, sel, *p, w, &encode_error)) {
                plan_.writes.push_back(std::move(w));
            } else if (!encode_error.empty()) {
                refuse(std::move(encode_error), pkg, p->feature);
            }
        }
    }

    // Another package's feature, under that package's own selection; off unless that package is active.
    bool other_feature_enabled(const std::string& package_id, const std::string& feature_id) const {
        const auto other = active_.find(package_id);
        return other != active_.end() && feature_state(*other->second, selection(package_id), feature_id);
    }

    void make_overlays(const ModPackage& pkg, const ModSelection& sel) {
        std::vector<const ModOverlay*> picked;
        for (const ModOverlay& o : pkg.overlays) {
            if (!entry_active(pkg, sel, o.feature, o.conditions)) continue;
            // Works in both directions: with when_enabled false the overlay is taken only while
            // the other feature is off, and a package that is not active counts as off.
            if (o.has_when_feature && other_feature_enabled(o.when_package, o.when_feature) != o.when_enabled) continue;
            picked.push_back(&o);
        }
        sort_by_order(picked);
        for (const ModOverlay* o : picked) {
            // The payload is read now and its bytes travel in the plan, so a later change of the
            // file on disk does not reach the game.
            ModBytes data;
            std::string reader_error;
            if (!read_file(o->path, data, &reader_error)) {
                refuse(pf(pkg, o->feature) + ": " + reader_error, pkg, o->feature);
                continue;
            }
            // The cheap size comparison spares hashing a file of the wrong length.
            if (data.size() != o->size || fingerprint_text(data) != o->sha256) {
                refuse(pf(pkg, o->feature) + ": overlay payload changed after installation", pkg, o->feature);
                continue;
            }
            // expected_sha256 is only passed on here: mod_runtime_commit compares it with the
            // stock disc range before the plan becomes active.
            plan_.overlays.push_back({o->target, static_cast<uint64_t>(o->offset), std::move(data), o->sha256,
                                      o->expected_sha256, pkg.id, o->feature});
        }
    }

    void make_plugins(const ModPackage& pkg, const ModSelection& sel) {
        std::vector<const ModPlugin*> picked;
        for (const ModPlugin& p : pkg.plugins)
            if (entry_active(pkg, sel, p.feature, p.conditions)) picked.push_back(&p);
        sort_by_order(picked);
        for (const ModPlugin* p : picked) {
            // A plugin with either kind of callback counts as available, so one that has only a
            // vblank callback passes.
            if (!mod_plugin_registered(p->id)) {
                refuse(pf(pkg, p->feature) + ": trusted plugin is unavailable: " + p->id, pkg, p->feature);
                continue;
            }
            plan_.plugins.push_back({p->id, pkg.id, p->feature});
        }
    }

    // Resources have neither conditions nor an order: they follow the feature's state and keep the
    // package's listing order.
    void make_resources(const ModPackage& pkg, const ModSelection& sel) {
        for (const ModResource& r : pkg.resources) {
            const ModFeature* feature = find_feature(pkg, r.feature);
            if (!feature || !feature_state(pkg, sel, r.feature)) continue;
            std::string path;
            // No path is looked up for an implicit feature, so its path stays empty and a required
            // resource there is refused.
            if (!feature->implicit) {
                const auto chosen = sel.features.find(r.feature);
                if (chosen != sel.features.end()) {
                    const auto it = chosen->second.resources.find(r.id);
                    if (it != chosen->second.resources.end()) path = it->second;
                }
            }
            // The path goes into the canonical text, which holds one entry per line; a line break
            // inside it could pass for another entry.
            if (holds_control_character(path)) {
                refuse(pf(pkg, r.feature) + ": stored path for resource " + r.id + " holds a control character", pkg,
                       r.feature);
            } else if (!path.empty()) {
                plan_.resources.push_back({pkg.id, r.feature, r.id, std::filesystem::path(path)});
            } else if (r.required) {
                refuse(ModDiagnosticKind::resource, pf(pkg, r.feature) + ": required resource not selected: " + r.id,
                       pkg.id, r.feature);
            }
        }
    }

    // References, not copies: the store, the selections and the strings must outlive the resolver.
    // resolve() ensures this by building and running it within one expression.
    const ModPackageStore& store_;
    const ModSelectionMap& selections_;
    const std::string& game_id_;
    const std::string& exe_;
    const std::string& disc_;
    // May be null, in which case run() skips the guard check against the executable.
    const ModExecutableImage* executable_;
    ActivePackages active_;
    std::map<std::string, Visit> visits_;
    ModResolution plan_;
};

}  // namespace

bool resolve_patch_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                         ModResolution::Write& out, std::string* error) {
    // Resets whatever an earlier call left in `out`. The target, offset and guard are filled in
    // before it is known whether there is a write, so `out` means something only when true is
    // returned.
    out = Write{};
    out.target = patch.target;
    out.offset = patch.address;
    out.expected = patch.expected;
    out.package_id = package.id;
    out.feature_id = patch.feature;
    // The first form present wins: literal bytes, then a whole-guard option value, then sparse
    // fields.
    if (!patch.replace.empty()) {
        out.replacement = patch.replace;
        return true;
    }
    if (!patch.replace_from_option.empty()) return replace_from(package, selection, patch, out, error);
    return sparse_fields(package, selection, patch, out, error);
}

// Picks versions and skips disabled packages just as choose_active does, so the two must change
// together. It errs towards true: neither the other parts of a target nor the conditions of a
// derived disc are looked at.
bool ModPackageManager::needs_disc_fingerprint() const {
    for (const auto& [id, versions] : packages_) {
        const ModSelection& sel = selection_or_default(selections_, id);
        const ModPackageRef pkg = find_selected(packages_, id, sel);
        if (!pkg || !has_enabled_feature(*pkg, sel)) continue;
        if (!pkg->derived_discs.empty()) return true;
        for (const ModTarget& t : pkg->targets)
            if (!t.disc_sha256.empty()) return true;
    }
    return false;
}

// Each call works from the current packages and selections and keeps nothing in the manager, so a
// plan made earlier does not follow later changes of selection.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, const ModExecutableImage* executable) const {
    return Resolver(packages_, selections_, game_id, exe_sha256, disc_sha256, executable).run();
}

}  // namespace TessalyV4
