// What perspective projection does beyond a plain GTE: the widescreen adjustment of the projected X,
// the geometry-correction cache of precise screen positions, the precision timeline that invalidates
// precise data after state loads and speculative runs, and the SWC2/GPU entry points into tracking.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "devices/gte.h"
#include "devices/gte_internal.h"
#include "devices/pgxp.h"
#include "gpu/widescreen.h"

namespace Tessaly::GTE {
namespace {

constexpr int kDomeSiteCapacity = 32;
constexpr int kDomeProbeEntries = 48;
constexpr int32_t kDefaultFarThreshold = 900;
constexpr int32_t kDefaultDomeProbeThreshold = 4000;
constexpr int kGeomSide = 2048;  // integer screen positions -1024..1023 on each axis
// The grid has 2048 * 2048 = 4194304 cells of 16 bytes, 64 MiB in all, which is why the table is
// allocated only when correction is first switched on.
constexpr size_t kGeomEntries = size_t{kGeomSide} * kGeomSide;
// Drops the top three address bits, which on the PlayStation only select a mirror of the same
// memory: 0x80012340 and 0x00012340 both become 0x00012340.
constexpr uint32_t kGuestAddressMask = 0x1FFFFFFFu;

// The precise position recorded for one integer screen pixel. An entry counts only while its
// generation equals the current one, so zeroed memory reads as empty. Once ambiguous is set, the
// position is withheld until the generation changes.
struct GeomEntry {
    int32_t x;  // 16.16
    int32_t y;  // 16.16
    uint32_t generation;
    uint32_t ambiguous;
};

// A count of zero marks a free slot; site and max_sz mean something only when count is above zero.
struct DomeProbeEntry {
    uint32_t site;
    uint32_t count;
    uint32_t max_sz;
};

// All settings and counters sit in one record so that a reset is a single assignment of the
// defaults. A ratio whose two terms are equal means that the adjustment is off.
struct PrecisionState {
    int32_t s_ws_xnum = 1, s_ws_xden = 1;
    int32_t s_ws_suppress = 0;
    int32_t s_ws_far_threshold = kDefaultFarThreshold;
    int32_t s_ws_dome_on = 0;
    int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
    uint32_t s_ws_dome_call_sites[kDomeSiteCapacity] = {};
    int s_ws_dome_call_sites_n = 0;
    // The minimum starts at the largest int32_t so that the first recorded depth replaces it.
    int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
    int32_t s_dome_probe_on = 0, s_dome_probe_thr = kDefaultDomeProbeThreshold;
    DomeProbeEntry s_dome_probe[kDomeProbeEntries] = {};
    int32_t s_geom_enabled = 0;
    uint32_t s_geom_generation = 1;
    uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;
    int32_t s_speculative_depth = 0, s_speculative_timeline_invalidated = 0;
};
PrecisionState s_prec;
// Kept apart from the record so that a reset keeps the (large) allocation.
GeomEntry* s_geom_cache = nullptr;

// Makes every cached position stale at once without touching the table. Generation 0 is reserved
// for zeroed entries, so on wrap-around the table is cleared and counting restarts at 1; otherwise
// very old entries could match again.
void new_cache_generation() {
    if (s_prec.s_geom_generation == 0xFFFFFFFFu) {
        if (s_geom_cache) std::memset(s_geom_cache, 0, kGeomEntries * sizeof(GeomEntry));
        s_prec.s_geom_generation = 1;
    } else {
        ++s_prec.s_geom_generation;
    }
}

void reset_geom_counters() {
    s_prec.s_geom_lookups = s_prec.s_geom_hits = s_prec.s_geom_miss_unrec = s_prec.s_geom_miss_ambig = 0;
}

// Takes one signed 16-bit coordinate out of a packed vertex, X in the low half and Y in the high
// half: 0xFFFE0010 gives X 16 and Y -2.
inline int32_t signed_half(uint32_t w, int shift) { return static_cast<int16_t>((w >> shift) & 0xFFFF); }

// Needs both coordinates within -1024..1023; callers check first. (-1024, -1024) maps to 0 and
// (1023, 1023) to 2047 * 2048 + 2047 = 4194303, the last entry.
inline size_t geom_index(int32_t sx, int32_t sy) {
    return static_cast<size_t>(sy + 1024) * kGeomSide + static_cast<size_t>(sx + 1024);
}

// P * num / den truncated toward zero; the product is formed wide so no configured ratio can overflow it.
inline int64_t scale(int64_t p, int32_t num, int32_t den) {
    return static_cast<int64_t>(static_cast<__int128>(p) * num / den);
}

void record_sz(uint32_t sz) {
    const int32_t z = static_cast<int32_t>(sz);
    if (z < s_prec.s_ws_sz_min) s_prec.s_ws_sz_min = z;
    if (z > s_prec.s_ws_sz_max) s_prec.s_ws_sz_max = z;
    ++s_prec.s_ws_sz_n;
}

bool is_dome_site(uint32_t site) {
    for (int i = 0; i < s_prec.s_ws_dome_call_sites_n; ++i) {
        if (s_prec.s_ws_dome_call_sites[i] == site) return true;
    }
    return false;
}

// Finds the slot of this site, or claims the first free one. When all slots belong to other sites
// the note is dropped, so sites seen early keep their figures.
void dome_probe_note(uint32_t site, uint32_t sz) {
    DomeProbeEntry* hit = nullptr;
    for (DomeProbeEntry& e : s_prec.s_dome_probe) {
        if (e.count != 0 && e.site == site) { hit = &e; break; }
    }
    if (!hit) {
        for (DomeProbeEntry& e : s_prec.s_dome_probe) {
            if (e.count == 0) { hit = &e; hit->site = site; hit->max_sz = 0; break; }
        }
    }
    if (!hit) return;
    ++hit->count;
    if (sz > hit->max_sz) hit->max_sz = sz;
}

int empty_dump(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
}

}  // namespace

// Picks at most one ratio for the projected X. Normally it is squashed by the display ratio. With
// suppression on, only near vertices are squashed, and far ones are left alone or widened by the
// dome ratio. Calls from listed dome sites skip the squash altogether.
int64_t ws_adjust_projection(int64_t p, uint32_t sz) {
    // A sandboxed replay gets the same adjusted X as a live run, but must leave the depth
    // statistics and the probe table as they were.
    const bool sandboxed = gte_replay_sandbox_active() != 0;
    const bool squash = s_prec.s_ws_xnum != s_prec.s_ws_xden && gpu_ws_present_native_43() == 0;
    // A MIPS call returns to the address of the jump plus 8, so taking 8 off gives the call
    // itself, masked in the same way as the configured list.
    const uint32_t site = (caller_ra() - 8) & kGuestAddressMask;
    const bool far = static_cast<int32_t>(sz) >= s_prec.s_ws_far_threshold;

    bool dome_step = false;
    if (squash && !is_dome_site(site)) {
        if (!s_prec.s_ws_suppress) {
            // On a 16:9 display the ratio is 3/4, so a P of 400 becomes 300.
            p = scale(p, s_prec.s_ws_xnum, s_prec.s_ws_xden);
        } else {
            if (!sandboxed) record_sz(sz);
            if (!far) {
                p = scale(p, s_prec.s_ws_xnum, s_prec.s_ws_xden);
            } else {
                if (!sandboxed) ++s_prec.s_ws_sz_far;
                dome_step = s_prec.s_ws_dome_on != 0;
            }
        }
    } else {
        // Reached when no squash is in force or the call comes from a listed site. P is still
        // unscaled here.
        dome_step = true;
    }

    // A squashed P never passes this test, so the two ratios are not combined. For 16:9 the dome
    // ratio is 48/36, and a far P of 400 becomes 533.
    if (dome_step && s_prec.s_ws_dome_on && s_prec.s_ws_dome_num != s_prec.s_ws_dome_den &&
        gpu_ws_present_native_43() == 0) {
        if (!sandboxed) record_sz(sz);
        if (far) {
            if (!sandboxed) ++s_prec.s_ws_sz_far;
            p = scale(p, s_prec.s_ws_dome_num, s_prec.s_ws_dome_den);
        }
    }

    if (!sandboxed && s_prec.s_dome_probe_on && static_cast<int32_t>(sz) >= s_prec.s_dome_probe_thr) {
        dome_probe_note(caller_ra(), sz);
    }
    return p;
}

// Records the precise position under the integer pixel it was projected to. Speculative and
// sandboxed work is kept out, because its vertices may not belong to the real timeline.
void geometry_correction_store(uint32_t sxy2, int32_t x, int32_t y) {
    if (gte_replay_sandbox_active() || s_prec.s_speculative_depth > 0 || !s_prec.s_geom_enabled || !s_geom_cache) {
        return;
    }
    const int32_t sx = signed_half(sxy2, 0);
    const int32_t sy = signed_half(sxy2, 16);
    // The screen clamp edges (-1024 and 1023) hold every far-off vertex: never a usable key.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    GeomEntry& e = s_geom_cache[geom_index(sx, sy)];
    // The first store of a generation overwrites whatever an older one left, including its
    // ambiguous mark.
    if (e.generation != s_prec.s_geom_generation) {
        e = GeomEntry{x, y, s_prec.s_geom_generation, 0};
    } else if (e.x != x || e.y != y) {
        // Two different precise positions share this pixel, and a lookup by pixel cannot tell them
        // apart. Storing an identical position again is harmless.
        e.ambiguous = 1;
    }
}

// Returns every setting to its default, which also switches geometry correction off until it is
// set again; the table itself stays allocated.
void reset_precision_state() {
    // The cache generation keeps counting: entries left in the kept allocation must not turn current.
    const uint32_t generation = s_prec.s_geom_generation;
    s_prec = PrecisionState{};
    s_prec.s_geom_generation = generation;
    new_cache_generation();
}

}  // namespace Tessaly::GTE

using namespace Tessaly::GTE;

// ---- Precision timeline and entry points ----

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    // Inside a speculative run the geometry cache is only marked, and the outermost end starts the
    // new generation. Lookups are refused until then, so no stale position can get out meanwhile.
    if (s_prec.s_speculative_depth > 0) s_prec.s_speculative_timeline_invalidated = 1;
    else new_cache_generation();
}

void gte_precision_speculative_begin() {
    // Only the outermost begin clears the mark; a nested one must not lose an invalidation already
    // noted by the run around it.
    if (s_prec.s_speculative_depth == 0) s_prec.s_speculative_timeline_invalidated = 0;
    ++s_prec.s_speculative_depth;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
    // An end without a begin is ignored, which keeps the depth from going negative and the
    // suppress calls paired.
    if (s_prec.s_speculative_depth == 0) return;
    pgxp_suppress_end();
    --s_prec.s_speculative_depth;
    if (s_prec.s_speculative_depth == 0 && s_prec.s_speculative_timeline_invalidated) {
        new_cache_generation();
        s_prec.s_speculative_timeline_invalidated = 0;
    }
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    if (gte_replay_sandbox_active()) return;
    // GTE data registers 12 to 15 are the screen coordinate FIFO (SXY0, SXY1, SXY2 and SXYP);
    // stores of other registers carry no screen position to track.
    if (reg >= 12 && reg <= 15) pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word() {}

int gte_precision_load_word(uint32_t address, uint32_t raw, int32_t* out_x, int32_t* out_y, uint16_t* out_z) {
    // Returns 0 with the outputs untouched, so the caller has to fall back on the raw word.
    if (s_prec.s_speculative_depth > 0) return 0;
    return pgxp_load_precise_word(address, raw, out_x, out_y, out_z);
}

// ---- Geometry correction ----

void gte_geometry_correction_set(int on) {
    if (on) {
        if (!s_geom_cache) {
            s_geom_cache = static_cast<GeomEntry*>(std::calloc(kGeomEntries, sizeof(GeomEntry)));
        }
        // If the allocation failed, correction stays off, and gte_geometry_correction_enabled()
        // tells the caller so.
        s_prec.s_geom_enabled = s_geom_cache ? 1 : 0;
    } else {
        s_prec.s_geom_enabled = 0;
    }
    reset_geom_counters();
    // Switching either way drops earlier positions, so nothing recorded before a pause is served
    // after it.
    new_cache_generation();
}

int gte_geometry_correction_enabled() { return s_prec.s_geom_enabled; }

uint32_t gte_geometry_correction_hits() { return s_prec.s_geom_hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous) {
    if (lookups) *lookups = s_prec.s_geom_lookups;
    if (hits) *hits = s_prec.s_geom_hits;
    if (miss_unrecorded) *miss_unrecorded = s_prec.s_geom_miss_unrec;
    if (miss_ambiguous) *miss_ambiguous = s_prec.s_geom_miss_ambig;
}

// Returns 1 and the 16.16 position only if the pixel holds a single unambiguous one. Each counted
// lookup ends as a hit, an unrecorded miss or an ambiguous miss, so the three add up to the
// lookups.
int gte_geometry_correction_lookup(uint32_t raw_vertex, int32_t* out_x, int32_t* out_y) {
    if (s_prec.s_speculative_depth > 0 || !s_prec.s_geom_enabled || !s_geom_cache) return 0;
    const int32_t sx = signed_half(raw_vertex, 0);
    const int32_t sy = signed_half(raw_vertex, 16);
    // The clamp edges are accepted here although the store refuses them, so they count as
    // unrecorded misses.
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
    ++s_prec.s_geom_lookups;
    const GeomEntry& e = s_geom_cache[geom_index(sx, sy)];
    if (e.generation != s_prec.s_geom_generation) {
        ++s_prec.s_geom_miss_unrec;
        return 0;
    }
    if (e.ambiguous) {
        ++s_prec.s_geom_miss_ambig;
        return 0;
    }
    if (out_x) *out_x = e.x;
    if (out_y) *out_y = e.y;
    ++s_prec.s_geom_hits;
    return 1;
}

// ---- Widescreen settings ----

void gte_set_display_aspect(int32_t num, int32_t den) {
    if (num <= 0 || den <= 0) {
        s_prec.s_ws_xnum = s_prec.s_ws_xden = 1;
        return;
    }
    const int64_t xnum = int64_t{4} * den;
    const int64_t xden = int64_t{3} * num;
    const int64_t g = std::gcd(xnum, xden);
    if (xnum / g > INT32_MAX || xden / g > INT32_MAX) {  // no display has such an aspect: keep 4:3
        s_prec.s_ws_xnum = s_prec.s_ws_xden = 1;
        return;
    }
    s_prec.s_ws_xnum = static_cast<int32_t>(xnum / g);
    s_prec.s_ws_xden = static_cast<int32_t>(xden / g);
}

int gte_ws_set_suppress(int on) {
    s_prec.s_ws_suppress = on != 0;
    return s_prec.s_ws_suppress;
}

void gte_ws_set_far_threshold(int32_t value) { s_prec.s_ws_far_threshold = value; }

int32_t gte_ws_get_far_threshold() { return s_prec.s_ws_far_threshold; }

// Reading also clears the figures, so each call covers the depths since the previous one. With
// nothing recorded the minimum is reported as 0 and not as its starting value.
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* count, int32_t* far_count) {
    if (min) *min = s_prec.s_ws_sz_n == 0 ? 0 : s_prec.s_ws_sz_min;
    if (max) *max = s_prec.s_ws_sz_max;
    if (count) *count = s_prec.s_ws_sz_n;
    if (far_count) *far_count = s_prec.s_ws_sz_far;
    s_prec.s_ws_sz_min = 0x7FFFFFFF;
    s_prec.s_ws_sz_max = s_prec.s_ws_sz_n = s_prec.s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int32_t num, int32_t den) {
    s_prec.s_ws_dome_on = on != 0;
    const int64_t wide = int64_t{3} * num;
    const int64_t narrow = int64_t{4} * den;
    // Only an aspect wider than 4:3 widens anything: 16:9 gives 48 > 36, while 4:3 gives 12
    // against 12 and falls back to 1/1. Since narrow is below wide, checking wide is enough for
    // both to fit.
    if (narrow > 0 && wide > narrow && wide <= INT32_MAX) {
        s_prec.s_ws_dome_num = static_cast<int32_t>(wide);
        s_prec.s_ws_dome_den = static_cast<int32_t>(narrow);
    } else {
        s_prec.s_ws_dome_num = s_prec.s_ws_dome_den = 1;
    }
}

// Replaces the whole list; a null pointer or negative count empties it, and addresses beyond the
// capacity are dropped.
void gte_ws_configure_dome_sites(const uint32_t* addresses, int count) {
    if (!addresses || count < 0) count = 0;
    if (count > kDomeSiteCapacity) count = kDomeSiteCapacity;
    s_prec.s_ws_dome_call_sites_n = count;
    for (int i = 0; i < count; ++i) s_prec.s_ws_dome_call_sites[i] = addresses[i] & kGuestAddressMask;
}

// Switching on starts with an empty table, while switching off keeps it for a later dump. A
// threshold of zero or less leaves the current one in force.
void gte_dome_probe(int on, int32_t threshold) {
    if (on) {
        s_prec.s_dome_probe_on = 1;
        for (DomeProbeEntry& e : s_prec.s_dome_probe) e = DomeProbeEntry{};
    } else {
        s_prec.s_dome_probe_on = 0;
    }
    if (threshold > 0) s_prec.s_dome_probe_thr = threshold;
}

// Packs the used slots into the arrays and returns how many were written; any of the arrays may be
// null.
int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* maxima, int capacity) {
    if (capacity < 1) return 0;
    int n = 0;
    for (const DomeProbeEntry& e : s_prec.s_dome_probe) {
        if (e.count == 0) continue;
        if (n >= capacity) break;
        if (sites) sites[n] = e.site;
        if (counts) counts[n] = e.count;
        if (maxima) maxima[n] = e.max_sz;
        ++n;
    }
    return n;
}

// ---- Diagnostic rings ----

uint32_t gte_rtp_ring_total() { return 0; }
uint32_t gte_latch_total() { return 0; }
uint32_t gte_intpl_ring_total() { return 0; }
int gte_rtp_ring_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }
int gte_latch_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }
int gte_intpl_ring_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }
int gte_fstat_dump_json(char* buffer, size_t size, int) { return empty_dump(buffer, size); }
