// The canonical text of a mod plan. Two builds must produce it byte for byte, so numbers are written with
// std::to_chars (no locale) and texts are copied without quoting.
#include <charconv>

#include "mods/mod_resolution.h"
#include "mods/mod_text.h"

namespace TessalyV4 {

namespace {

// Lowercase hexadecimal without leading zeros ("0" for zero).
std::string hex_number(uint64_t value) {
    // A 64-bit value has at most 16 hexadecimal digits, so the conversion always fits. to_chars
    // writes no terminating zero, so the end comes from r.ptr.
    char buf[17];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
    return std::string(buf, r.ptr);
}

// The views may point into temporaries such as a hex_number result, which live until the call's
// statement ends. Nothing here may keep them longer.
void line(std::string& out, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) out.append(p);
    out += '\n';
}

}  // namespace

// Names a single byte as a half-open range: position 255 ends in ":0xff-0x100". The conflict pass
// uses it for the first byte in dispute, not for the whole overlap.
std::string overlap_resource(ModPatchTarget target, uint64_t position) {
    return std::string(patch_target_name(target)) + ":0x" + hex_number(position) + "-0x" + hex_number(position + 1);
}

// Nothing is sorted here: every list is written in the order the caller passes it, so the same
// entries in another order give another text. Changing a label, a separator or the order of the
// sections changes the text of every plan.
std::string canonical_resolution(const std::vector<ModPackageRef>& packages, const ModSelectionMap& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& disc_sha256) {
    std::string out;
    line(out, {"source_disc=", disc_sha256});
    for (const ModPackageRef& pkg : packages) {
        const ModSelection& sel = selection_or_default(selections, pkg->id);
        line(out, {pkg->id, "@", pkg->version});
        // Every feature and option is listed, enabled or not: a changed choice always changes the text.
        for (const ModFeature& f : pkg->features) {
            line(out, {"feature:", f.id, "=", feature_state(*pkg, sel, f.id) ? "enabled" : "disabled"});
            for (const ModOption& o : pkg->options) {
                // Options are stored per package, so they are filtered to stand under their
                // feature. One that names no feature of the package is not written at all.
                if (o.feature != f.id) continue;
                // Writes the value in effect rather than the raw selection, so a choice left at
                // its default is listed too.
                line(out, {"feature:", f.id, ":", o.id, "=", effective_option_value(*pkg, sel, f.id, o.id)});
            }
        }
    }
    for (const ModResolution::Write& w : writes) {
        const std::string_view target = patch_target_name(w.target);
        // No fields means one replacement for the whole guarded range. Otherwise the line starts
        // with "sparse_" and lists just the bytes the write owns.
        if (w.fields.empty()) {
            line(out, {target, "@", hex_number(w.offset), ":", hex_bytes(w.expected), ">", hex_bytes(w.replacement), ":",
                       w.package_id, ":", w.feature_id});
            continue;
        }
        std::string owned;
        // Field offsets stay relative to the write's own offset, and each entry ends in a comma,
        // the last one too: fields at 4 and 10 begin "4=" and "a=".
        for (const ModResolution::Write::Field& f : w.fields) owned += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        line(out, {"sparse_", target, "@", hex_number(w.offset), ":guard=", hex_bytes(w.expected), ":owned=", owned, ":",
                   w.package_id, ":", w.feature_id});
    }
    // An overlay's data is represented by its hash, not written out as the bytes of a write are.
    for (const ModResolution::Overlay& o : overlays)
        line(out, {o.target == ModPatchTarget::disc_user ? "disc_user_overlay" : "disc_raw_overlay", "@",
                   hex_number(o.offset), ":", o.sha256, ":", o.expected_sha256, ":", o.package_id, ":", o.feature_id});
    for (const ModResolution::DerivedDisc& d : derived_discs)
        line(out, {"derived_disc:", d.kind, ":", d.patch_sha256, ":", format_int64(d.output_size), ":", d.output_sha256,
                   ":", d.package_id});
    for (const ModResolution::Plugin& p : plugins) line(out, {"plugin:", p.id, ":", p.package_id, ":", p.feature_id});
    for (const ModResolution::Resource& r : resources)
        line(out, {"resource:", r.package_id, ":", r.feature_id, ":", r.resource_id, "=", r.path.string()});
    return out;
}

}  // namespace TessalyV4
