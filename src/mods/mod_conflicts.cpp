// The plan's conflict pass: identical entries merge silently, entries that agree byte for byte where they
// overlap are both kept, and the others are refused with a diagnostic that names the place and both parties.
// And the check of the executable writes' guards against the game's executable, before the game runs.
#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "mods/mod_resolution.h"

namespace TessalyV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

constexpr const char* kCollides = " collides at ";
constexpr const char* kIncompatibleGuard = " has an incompatible guard at ";

// Records one refusal twice, as a message in errors and as a structured diagnostic. It touches no
// other list of the plan, so callers may use it while looping over writes, overlays or plugins.
void refuse(ModResolution& plan, const std::string& resource, const char* verb, const std::string& package_id,
            const std::string& feature_id, const std::string& other_package_id, const std::string& other_feature_id) {
    ModResolution::Diagnostic d;
    // The verb is compared by address, not by text, so callers must pass the constants above and
    // not an equal string of their own.
    d.kind = verb == kIncompatibleGuard         ? ModDiagnosticKind::incompatible_guard
             : resource.rfind("plugin:", 0) == 0 ? ModDiagnosticKind::plugin
                                                 : ModDiagnosticKind::collision;
    d.message = package_id + "/" + feature_id + verb + resource + " with " + other_package_id + "/" + other_feature_id;
    d.resource = resource;
    d.package_id = package_id;
    d.feature_id = feature_id;
    d.other_package_id = other_package_id;
    d.other_feature_id = other_feature_id;
    plan.errors.push_back(d.message);
    plan.diagnostics.push_back(std::move(d));
}

// Bytes a write puts at absolute positions [begin, begin + size).
struct Span {
    // Spans point into the write's own vectors, so they are valid only while that write is neither
    // changed, moved nor destroyed.
    uint64_t begin;
    const uint8_t* bytes;
    uint64_t size;
};

// A plain write owns its whole range; a sparse one owns only its fields, whose offsets count from
// the write's start. A write at 0x100 with a field at 4 owns bytes from 0x104.
std::vector<Span> owned_spans(const Write& w) {
    if (w.fields.empty()) return {{w.offset, w.replacement.data(), w.replacement.size()}};
    std::vector<Span> spans;
    for (const Write::Field& f : w.fields) spans.push_back({w.offset + f.offset, f.bytes.data(), f.bytes.size()});
    return spans;
}

// The lowest position in both ranges where the two byte runs differ.
std::optional<uint64_t> first_difference(uint64_t a_begin, const uint8_t* a, uint64_t a_size, uint64_t b_begin,
                                         const uint8_t* b, uint64_t b_size) {
    // A run of 4 bytes at 0x10 and another at 0x12 share 0x12 and 0x13, so a[2] is compared with
    // b[0] and a[3] with b[1]. Ranges that don't meet leave the loop empty, so "no overlap" and
    // "no difference" give the same result.
    const uint64_t lo = std::max(a_begin, b_begin);
    const uint64_t hi = std::min(a_begin + a_size, b_begin + b_size);
    for (uint64_t p = lo; p < hi; ++p)
        if (a[p - a_begin] != b[p - b_begin]) return p;
    return std::nullopt;
}

// An empty side means nothing was found there and must not count as position 0.
std::optional<uint64_t> lowest(std::optional<uint64_t> a, std::optional<uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// Writes from the manifest are always well formed; a built-in resolver's may not be.
bool valid_write(const Write& w) {
    // The guard gives the write its range, so it can't be empty, and the end of the range must not
    // overflow. Later range sums rely on this.
    if (w.expected.empty() || w.offset > UINT64_MAX - w.expected.size()) return false;
    if (w.fields.empty()) return w.replacement.size() == w.expected.size();
    if (!w.replacement.empty()) return false;
    uint64_t previous_end = 0;
    for (const Write::Field& f : w.fields) {
        // Fields must be in ascending order without overlap, though they may touch. The offset is
        // checked against the size first, so the subtraction can't wrap: in a guard of 8 bytes, a
        // field at 6 may hold 2 bytes but not 3.
        if (f.bytes.empty() || f.offset < previous_end || f.offset > w.expected.size() ||
            w.expected.size() - f.offset < f.bytes.size())
            return false;
        previous_end = f.offset + f.bytes.size();
    }
    return true;
}

// Package and feature are left out on purpose of the comparison's result: two mods asking for the
// same change count as one. The target is not compared either, so the caller must have matched it.
bool identical(const Write& a, const Write& b) {
    return a.offset == b.offset && a.expected == b.expected && a.replacement == b.replacement && a.fields == b.fields;
}

// The verb is one of the two constants above, and the position is the absolute offset of the first
// byte in dispute.
struct Finding {
    const char* verb;
    uint64_t position;
};

// What stops a new write against an earlier accepted one: nothing, a silent drop (no position), or a refusal.
std::optional<std::optional<Finding>> compare(const Write& later, const Write& earlier) {
    // The outer optional is filled and the inner one empty, which means "drop without an error".
    // An empty outer optional, at the end, means "no objection".
    if (identical(later, earlier)) return std::optional<Finding>{};
    // Guards are compared before the written bytes: two writes that expect different original
    // bytes at one place can't both apply, even if they would write the same.
    if (const auto p = first_difference(later.offset, later.expected.data(), later.expected.size(), earlier.offset,
                                        earlier.expected.data(), earlier.expected.size()))
        return Finding{kIncompatibleGuard, *p};
    // Guards agree wherever both exist, so a collision is a byte that the two write differently.
    std::optional<uint64_t> collision;
    for (const Span& a : owned_spans(later))
        for (const Span& b : owned_spans(earlier))
            collision = lowest(collision, first_difference(a.begin, a.bytes, a.size, b.begin, b.bytes, b.size));
    // Two sparse writes may share a guarded range and both be kept, as long as no byte is written
    // differently by the two.
    if (collision) return Finding{kCollides, *collision};
    return std::nullopt;
}

// Accepted writes of one target by start offset, to find the earlier ones a range can meet.
class WriteIndex {
public:
    void add(uint64_t begin, uint64_t size, size_t index) {
        by_begin_[begin].push_back(index);
        // The longest range so far limits how far back meeting has to look, so it must be updated
        // with every entry.
        longest_ = std::max(longest_, size);
    }
    // Indices of entries whose range meets [begin, begin + size), in acceptance order.
    std::vector<size_t> meeting(uint64_t begin, uint64_t size) const {
        std::vector<size_t> out;
        // With a longest range of 8 and begin at 0x100 the search starts at 0xF9, since an entry
        // at 0xF8 ends just before 0x100. Shorter entries found this way may still end too early;
        // the callers' byte comparisons find nothing in those.
        const uint64_t from = begin >= longest_ ? begin - longest_ + 1 : 0;
        for (auto it = by_begin_.lower_bound(from); it != by_begin_.end() && it->first < begin + size; ++it)
            out.insert(out.end(), it->second.begin(), it->second.end());
        // The map yields entries by offset. Sorting the indices restores acceptance order, so a
        // refusal names the earliest accepted party.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::map<uint64_t, std::vector<size_t>> by_begin_;
    uint64_t longest_ = 0;
};

// Picks the slot for a target. Because of the modulo, a slot alone doesn't prove the target, so
// the users of the index compare it again.
size_t target_index(ModPatchTarget t) { return static_cast<size_t>(t) % 3; }

void check_derived_discs(ModResolution& plan) {
    if (plan.derived_discs.size() <= 1) return;
    std::string ids;
    // All active providers are listed in one error and none is removed, since no single one of
    // them is at fault.
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
    plan.errors.push_back("more than one derived-disc provider is active: " + ids);
}

void check_plugins(ModResolution& plan) {
    std::vector<ModResolution::Plugin> accepted;
    for (ModResolution::Plugin& p : plan.plugins) {
        const auto earlier = std::find_if(accepted.begin(), accepted.end(),
                                          [&](const ModResolution::Plugin& a) { return a.id == p.id; });
        if (earlier == accepted.end()) {
            // Moving empties the plan's entry, but only on this branch; the refusal below still
            // reads an intact one.
            accepted.push_back(std::move(p));
        } else if (earlier->package_id != p.package_id || earlier->feature_id != p.feature_id) {
            refuse(plan, "plugin:" + p.id, kCollides, p.package_id, p.feature_id, earlier->package_id,
                   earlier->feature_id);
        }
    }
    plan.plugins = std::move(accepted);
}

void check_writes(ModResolution& plan, std::array<WriteIndex, 3>& index) {
    std::vector<Write> accepted;
    for (Write& w : plan.writes) {
        if (!valid_write(w)) {
            plan.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
            continue;
        }
        WriteIndex& same_target = index[target_index(w.target)];
        bool keep = true;
        // A new write is checked against accepted ones only, so a refused write can't cause
        // further refusals.
        for (size_t i : same_target.meeting(w.offset, w.expected.size())) {
            const Write& earlier = accepted[i];
            if (earlier.target != w.target) continue;
            const auto finding = compare(w, earlier);
            if (!finding) continue;
            keep = false;
            if (*finding)
                refuse(plan, overlap_resource(w.target, (*finding)->position), (*finding)->verb, w.package_id,
                       w.feature_id, earlier.package_id, earlier.feature_id);
            // The first objection decides, so a write gets at most one diagnostic.
            break;
        }
        if (!keep) continue;
        // The index entry must equal the position the write takes in accepted, so it is added just
        // before the push.
        same_target.add(w.offset, w.expected.size(), accepted.size());
        accepted.push_back(std::move(w));
    }
    plan.writes = std::move(accepted);
}

// Needs check_writes to have run, because the index holds positions in the final plan.writes. On a
// conflict between the two kinds, the overlay is refused and the write stays.
void check_overlays(ModResolution& plan, const std::array<WriteIndex, 3>& index) {
    std::vector<Overlay> accepted;
    for (Overlay& o : plan.overlays) {
        std::optional<Finding> refusal;
        const ModResolution::Write* against_write = nullptr;
        for (size_t i : index[target_index(o.target)].meeting(o.offset, o.data.size())) {
            const Write& w = plan.writes[i];
            if (w.target != o.target) continue;
            std::optional<uint64_t> p;
            // Only bytes the write owns count here. Its guard is not compared with the overlay's
            // data.
            for (const Span& s : owned_spans(w))
                p = lowest(p, first_difference(o.offset, o.data.data(), o.data.size(), s.begin, s.bytes, s.size));
            if (p) {
                refusal = Finding{kCollides, *p};
                against_write = &w;
                break;
            }
        }
        if (refusal) {
            refuse(plan, overlap_resource(o.target, refusal->position), kCollides, o.package_id, o.feature_id,
                   against_write->package_id, against_write->feature_id);
            continue;
        }
        bool keep = true;
        for (const Overlay& earlier : accepted) {
            if (earlier.target != o.target) continue;
            const uint64_t lo = std::max(o.offset, earlier.offset);
            const uint64_t hi = std::min(o.offset + o.data.size(), earlier.offset + earlier.data.size());
            if (lo >= hi) continue;
            // A full repeat must match in the expected hash as well. With equal data but another
            // hash, the bytes don't differ and both overlays are kept.
            if (o.offset == earlier.offset && o.data == earlier.data && o.expected_sha256 == earlier.expected_sha256) {
                keep = false;
                break;
            }
            if (const auto p = first_difference(o.offset, o.data.data(), o.data.size(), earlier.offset,
                                                earlier.data.data(), earlier.data.size())) {
                refuse(plan, overlap_resource(o.target, *p), kCollides, o.package_id, o.feature_id, earlier.package_id,
                       earlier.feature_id);
                keep = false;
                break;
            }
        }
        if (keep) accepted.push_back(std::move(o));
    }
    plan.overlays = std::move(accepted);
}

}  // namespace

// The order matters: the writes fill the index and settle their final positions before the
// overlays look them up.
void check_plan_conflicts(ModResolution& plan) {
    check_derived_discs(plan);
    check_plugins(plan);
    std::array<WriteIndex, 3> index;
    check_writes(plan, index);
    check_overlays(plan, index);
}

// Removes each write whose guard doesn't match the loaded image, with a diagnostic for its first
// differing byte. Writes to other targets never enter the comparison and are kept.
void check_executable_guards(const ModExecutableImage& exe, ModResolution& plan) {
    constexpr uint32_t kPhysical = 0x1FFFFFFF;  // guest addresses as the image's load address holds them
    static const char kDigits[] = "0123456789abcdef";
    const auto hex = [](uint8_t b) { return std::string{kDigits[b >> 4], kDigits[b & 15]}; };
    std::vector<Write> accepted;
    for (Write& w : plan.writes) {
        std::optional<uint32_t> differs;
        for (size_t i = 0; w.target == ModPatchTarget::main_exe && i < w.expected.size() && !differs; ++i) {
            const uint32_t address = static_cast<uint32_t>(w.offset + i);
            // For a load address of 0x00010000, the address 0x80010004 masks to 0x00010004 and
            // gives index 4. An address below the image wraps to a very large index.
            const uint32_t at = (address & kPhysical) - exe.load_address;
            // Bytes outside the image can't be compared and don't count against the write.
            if (at < exe.bytes.size() && exe.bytes[at] != w.expected[i]) differs = address;
        }
        if (!differs) {
            accepted.push_back(std::move(w));
            continue;
        }
        const uint32_t at = (*differs & kPhysical) - exe.load_address;
        ModResolution::Diagnostic d;
        d.kind = ModDiagnosticKind::executable;
        d.resource = overlap_resource(ModPatchTarget::main_exe, *differs);
        // Subtracting the 32-bit start of the write turns the address back into an index in the
        // guard.
        d.message = w.package_id + "/" + w.feature_id + ": expects " + hex(w.expected[*differs - uint32_t(w.offset)]) +
                    " at " + d.resource + ", where the game's executable holds " + hex(exe.bytes[at]);
        d.package_id = w.package_id;
        d.feature_id = w.feature_id;
        plan.errors.push_back(d.message);
        plan.diagnostics.push_back(std::move(d));
    }
    plan.writes = std::move(accepted);
}

}  // namespace TessalyV4
