// The active plan's disc writes and overlays laid over every sector the drive reads. The image itself is
// never changed; patching stops for the run at the first guard that does not hold.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace TessalyV4 {

namespace {

constexpr size_t kRawModeByte = 15;
constexpr size_t kRawSubmodeByte = 18;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr size_t kForm1UserDataOffset = 24;
constexpr uint8_t kMode2 = 2;

const std::vector<uint64_t>* entries_of(const ModLbaIndex& index, uint32_t lba) {
    const auto it = index.find(lba);
    return it == index.end() ? nullptr : &it->second;
}

// One pass over one buffer as one sector stream. False when a guard failed (patching is then off).
bool patch_sector(RuntimeMods& s, uint32_t lba, ModPatchTarget kind, uint8_t* buffer, uint64_t length) {
    const bool raw = kind == ModPatchTarget::disc_raw;
    const uint64_t start = uint64_t(lba) * length, end = start + length;
    const ModResolution& plan = s.active;
    const auto inside = [&](const ModResolution::Write& w) {
        return w.target == kind && w.offset >= start && w.offset + w.expected.size() <= end;
    };
    if (const std::vector<uint64_t>* writes = entries_of(raw ? s.raw_write_index : s.user_write_index, lba)) {
        for (const uint64_t i : *writes) {
            const ModResolution::Write& w = plan.writes[i];
            if (!inside(w)) continue;
            const uint8_t* at = buffer + (w.offset - start);
            const auto differs = std::mismatch(w.expected.begin(), w.expected.end(), at);
            if (differs.first == w.expected.end()) continue;
            std::fprintf(stderr,
                         "tessaly: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                         "disabled)\n",
                         plan.fingerprint.c_str(), lba, size_t(differs.second - buffer));
            s.disc_rejected = true;
            return false;
        }
        for (const uint64_t i : *writes) {
            const ModResolution::Write& w = plan.writes[i];
            if (!inside(w)) continue;
            uint8_t* at = buffer + (w.offset - start);
            if (w.fields.empty()) {
                std::copy(w.replacement.begin(), w.replacement.end(), at);
            } else {
                for (const ModResolution::Write::Field& f : w.fields) std::copy(f.bytes.begin(), f.bytes.end(), at + f.offset);
            }
        }
    }
    if (const std::vector<uint64_t>* overlays = entries_of(raw ? s.raw_overlay_index : s.user_overlay_index, lba)) {
        for (const uint64_t i : *overlays) {
            const ModResolution::Overlay& o = plan.overlays[i];
            const uint64_t from = std::max(start, o.offset), to = std::min(end, o.offset + o.data.size());
            if (from >= to) continue;
            std::memcpy(buffer + (from - start), o.data.data() + (from - o.offset), size_t(to - from));
        }
    }
    return true;
}

}  // namespace

}  // namespace TessalyV4

using namespace TessalyV4;

extern "C" int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t* buffer, int length) {
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || !s.disc_patches_enabled || s.disc_rejected || !buffer || length <= 0) return 0;
    const bool raw = kind != 0;
    if (!patch_sector(s, lba, raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user, buffer, uint64_t(length)))
        return 0;
    // A game that reads raw frames still gets the user-data patches of its Form 1 sectors; XA audio and video
    // (Form 2) sectors carry no user data in that sense.
    const bool form1 = raw && size_t(length) >= kForm1UserDataOffset + kModUserSectorBytes &&
                       buffer[kRawModeByte] == kMode2 && (buffer[kRawSubmodeByte] & kSubmodeForm2) == 0;
    if (form1) patch_sector(s, lba, ModPatchTarget::disc_user, buffer + kForm1UserDataOffset, kModUserSectorBytes);
    return 0;
}
