// Overlay shard manifests (.ranges): any bytes give an accepted manifest whose entries pass the checks the
// loader relies on, or a refusal.
#include <cstdlib>

#include "overlay/overlay_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    overlay_detail::ParsedManifest m;
    if (!overlay_detail::parse_manifest_text(reinterpret_cast<const char*>(data), size, &m)) return 0;
    for (const overlay_detail::OverlayManifestEntry& e : m.entries) {
        if (e.count < 1 || e.count > 16 || (e.entry & 0x80000000u) == 0) std::abort();
        for (int r = 0; r < e.count; ++r)
            if ((e.start[r] & 0x1FFFFFFFu) + static_cast<uint64_t>(e.len[r]) > 0x200000u) std::abort();
        overlay_detail::man_structurally_valid(e);
    }
    return 0;
}
