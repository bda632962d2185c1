// Widescreen cull sites, automatic screen-cull detection, the aspect cone and angle widening.
#include "gpu/widescreen_cull.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "gpu/widescreen_internal.h"

// Adjusts a game's screen-edge compares, view-cone tests and angles to the current widescreen x
// margin, and hands back the game's own result while that margin is 0 or less. Setters fill static
// tables with guest instruction addresses, and note_cull_sites then reports whether there is
// anything for the interpreter to ask about. At run time a lookup tells the caller whether an
// instruction is a configured site, and a value hook computes the widened result. The aspect cone
// also remembers per site and object whether the last verdict was a keep, so its answer depends on
// earlier calls as well as on the arguments.
int g_ws_interp_sites = 0;

namespace ws {
namespace {

constexpr int kScreenHalfWidth = 160;
constexpr int kScreenWidth = 320;
constexpr int32_t kXclipDisabled = 0x7FFFFFFF;

// MIPS instruction fields used by the detection.
constexpr uint32_t kOpSpecial = 0x00, kOpRegimm = 0x01, kOpSlti = 0x0A, kOpSltiu = 0x0B;
constexpr uint32_t kFunctAddu = 0x21, kFunctSubu = 0x23;
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t funct_of(uint32_t w) { return w & 0x3F; }
// Reads a 16-bit immediate or register half as signed, as slti and sltiu do with their immediate:
// 0xFFF0 becomes -16.
inline int32_t sext16(uint32_t v) { return int16_t(v & 0xFFFF); }
inline bool is_slti_or_sltiu(uint32_t w) { return op_of(w) == kOpSlti || op_of(w) == kOpSltiu; }

// Fixed-size address set in which only the first n entries count. Addresses are masked both when
// stored and when looked up, so two forms of an address that differ only in the masked-off bits
// match.
struct SiteList {
    uint32_t addr[kWsCullSiteCapacity];
    int n = 0;
    // Replaces the whole list. A null list or a negative count empties it, and entries beyond the
    // capacity are dropped.
    void set(const uint32_t* list, int count) {
        n = list ? std::clamp(count, 0, kWsCullSiteCapacity) : 0;
        for (int i = 0; i < n; ++i) addr[i] = list[i] & kSiteAddrMask;
    }
    bool has(uint32_t a) const {
        a &= kSiteAddrMask;
        for (int i = 0; i < n; ++i)
            if (addr[i] == a) return true;
        return false;
    }
};

// The expected field is compared with the instruction word the caller found, so the entry stays
// inactive when different code occupies the address.
struct KeepSite {
    uint32_t addr, expected;
    int result;
};
struct SignedBoundSite {
    uint32_t addr, expected;
};

struct CullTables {
    SiteList bias, slti, range, slti_lower, negsub, vxrange, depth, plane_nx, xclip_load;
    KeepSite keep[kWsCullSiteCapacity];
    int keep_n = 0;
    SignedBoundSite signed_bound[kWsCullSiteCapacity];
    int signed_bound_n = 0;
    // These widths and heights drive the automatic detection until gpu_ws_set_cull_imms replaces
    // them.
    uint32_t w_imms[kWsCullImmCapacity] = {320, 321};
    int w_n = 2;
    uint32_t h_imms[kWsCullImmCapacity] = {224, 241};
    int h_n = 2;
    int auto_cull_on = 0;
    int auto_backdrop_on = 0;
};
CullTables s_cull;

// ---- Aspect cone ----
constexpr int kConeStateEntries = 512;
// An entry can sit in any of this many consecutive slots after its hash, wrapping at the table
// end. The wrap uses a bit mask, so the table size must stay a power of two.
constexpr int kConeProbes = 8;
// An entry not looked up for more than this many frames may be taken over by another object.
constexpr uint32_t kConeStaleFrames = 120;
// Thresholds are cosines scaled by 1024. At 1024 the cosine would be 1 and the cone would have no
// width, so 1023 is the largest accepted value.
constexpr int32_t kConeCosMax = 1023;

// Every call that finds its site counts kCalls and exactly one of the outcomes after it, so the
// outcomes add up to the calls. kConeCounters must stay last because it sizes the counter arrays.
enum ConeCounter { kCalls, kIdentity43, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject, kConeCounters };

struct ConeSite {
    uint32_t addr, expected;
    int32_t cos_threshold;
    uint8_t object_reg, p_reg[3], queue_guard;
    uint64_t counters[kConeCounters];
};
// Keep history for one site and object pair. An object of 0 marks a free slot, and stamp is the
// frame of the last lookup, not of the last keep.
struct ConeEntry {
    uint32_t site, object, stamp;
    uint8_t kept;
};
struct AspectCone {
    ConeSite sites[kWsCullSiteCapacity] = {};
    int n = 0;
    uint32_t forward_addr = 0;
    int type_offset = 0;
    int hysteresis_pixels = 0;
    int queue_reserve = 0;
    uint32_t queue_count_addr[kWsAspectConeQueues] = {};
    int32_t queue_capacity[kWsAspectConeQueues] = {};
    uint32_t queue_type_mask[kWsAspectConeQueues] = {};
    ConeEntry state[kConeStateEntries] = {};
    uint64_t counters[kConeCounters] = {};
    uint16_t queue_highwater[kWsAspectConeQueues] = {};
    // Set by any call with a positive margin, so that the first call after widening ends clears
    // the history once rather than on every call.
    int wide_latched = 0;
};
AspectCone s_cone;

struct AngleSite {
    uint32_t addr, expected;
};
struct AngleState {
    AngleSite sites[kWsCullSiteCapacity];
    int n = 0;
    uint64_t calls = 0, identity_43 = 0;
    int32_t max_vanilla = 0, max_widened = 0;
};
AngleState s_angle;

// Whether any table the interpreter asks holds a site (or an automatic hook is on), for g_ws_interp_sites.
void note_cull_sites() {
    const CullTables& c = s_cull;
    // Recomputed from all tables rather than only switched on, so emptying the last table also
    // turns the interest off. Setters that change one of these counts or flags must therefore call
    // this afterwards.
    bool any = c.keep_n > 0 || c.signed_bound_n > 0 || c.auto_cull_on || c.auto_backdrop_on || s_cone.n > 0 ||
               s_angle.n > 0;
    for (const SiteList* l :
         {&c.bias, &c.slti, &c.range, &c.slti_lower, &c.negsub, &c.vxrange, &c.depth, &c.plane_nx, &c.xclip_load})
        any = any || l->n > 0;
    note_interp_sites(kInterpCullSites, any);
}

void set_sites(SiteList& list, const uint32_t* addrs, int count) {
    list.set(addrs, count);
    note_cull_sites();
}

// n / d rounded to nearest, halves away from zero (d > 0).
int64_t div_round(int64_t n, int64_t d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)); }

bool in_list(const uint32_t* list, int n, uint32_t v) {
    for (int i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

void count(ConeSite* site, ConeCounter c) {
    ++s_cone.counters[c];
    if (site) ++site->counters[c];
}

// Matches on the address alone; the instruction word is checked earlier, in
// psx_ws_aspect_cone_site.
ConeSite* find_cone_site(uint32_t addr) {
    addr &= kSiteAddrMask;
    for (int i = 0; i < s_cone.n; ++i)
        if (s_cone.sites[i].addr == addr) return &s_cone.sites[i];
    return nullptr;
}

// Finds or creates the history entry and never returns null. A new entry starts as not kept, so it
// gets no hysteresis. Object 0 never matches an existing entry and so has no memory from one call
// to the next.
ConeEntry* cone_entry(uint32_t site, uint32_t object) {
    const uint32_t frame = frame_now();
    const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    // All probes are searched for a match before any slot is claimed. Stopping at the first free
    // or stale slot could create a second entry for a pair stored further along and lose its
    // history.
    for (int k = 0; k < kConeProbes; ++k) {
        ConeEntry& e = s_cone.state[(h + k) & (kConeStateEntries - 1)];
        if (e.object != 0 && e.site == site && e.object == object) {
            e.stamp = frame;
            return &e;
        }
    }
    ConeEntry* oldest = nullptr;
    for (int k = 0; k < kConeProbes; ++k) {
        ConeEntry& e = s_cone.state[(h + k) & (kConeStateEntries - 1)];
        // The unsigned subtraction gives the right age even when the frame counter has wrapped
        // past zero.
        if (e.object == 0 || frame - e.stamp > kConeStaleFrames) {
            e = {site, object, frame, 0};
            return &e;
        }
        // With no free or stale slot among the probes, the one unused for the longest time is
        // overwritten, which costs that object its history.
        if (!oldest || frame - e.stamp > frame - oldest->stamp) oldest = &e;
    }
    *oldest = {site, object, frame, 0};
    return oldest;
}

}  // namespace

void cull_debug(WsDebugInfo* out) {
    out->cone_calls = s_cone.counters[kCalls];
    out->cone_43_identity = s_cone.counters[kIdentity43];
    out->cone_vanilla_keep = s_cone.counters[kVanillaKeep];
    out->cone_visible_keep = s_cone.counters[kVisibleKeep];
    out->cone_guard_keep = s_cone.counters[kGuardKeep];
    out->cone_hysteresis_keep = s_cone.counters[kHysteresisKeep];
    out->cone_outside_reject = s_cone.counters[kOutsideReject];
    out->cone_queue_reject = s_cone.counters[kQueueReject];
    // Packs two peaks into one value, queue 0 in the low half and queue 1 in the high half: peaks
    // of 5 and 9 give 0x0000000900000005.
    out->cone_queue_highwater01 = uint64_t(s_cone.queue_highwater[0]) | uint64_t(s_cone.queue_highwater[1]) << 32;
    out->cone_queue_highwater2 = s_cone.queue_highwater[2];
    out->angle_calls = s_angle.calls;
    out->angle_43_identity = s_angle.identity_43;
    out->angle_max_vanilla = s_angle.max_vanilla;
    out->angle_max_widened = s_angle.max_widened;
}

}  // namespace ws

using namespace ws;

// ---- Site tables ----

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                    const uint32_t* range, int range_n) {
    s_cull.bias.set(bias, bias_n);
    s_cull.slti.set(slti, slti_n);
    s_cull.range.set(range, range_n);
    note_cull_sites();
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int count) { set_sites(s_cull.slti_lower, list, count); }
void gpu_ws_set_negsub_cull_sites(const uint32_t* list, int count) { set_sites(s_cull.negsub, list, count); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int count) { set_sites(s_cull.vxrange, list, count); }
void gpu_ws_set_depth_cull_sites(const uint32_t* list, int count) { set_sites(s_cull.depth, list, count); }
void gpu_ws_set_plane_nx_sites(const uint32_t* list, int count) { set_sites(s_cull.plane_nx, list, count); }
void gpu_ws_set_xclip_load_sites(const uint32_t* list, int count) { set_sites(s_cull.xclip_load, list, count); }

// Null addrs clears the table. Without an expected list the entries match only an instruction word
// of 0, and without results they force 0.
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const int* results, int count) {
    s_cull.keep_n = addrs ? std::clamp(count, 0, kWsCullSiteCapacity) : 0;
    for (int i = 0; i < s_cull.keep_n; ++i)
        s_cull.keep[i] = {addrs[i] & kSiteAddrMask, expected ? expected[i] : 0u, results && results[i] ? 1 : 0};
    note_cull_sites();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
    s_cull.signed_bound_n = addrs ? std::clamp(count, 0, kWsCullSiteCapacity) : 0;
    for (int i = 0; i < s_cull.signed_bound_n; ++i)
        s_cull.signed_bound[i] = {addrs[i] & kSiteAddrMask, expected ? expected[i] : 0u};
    note_cull_sites();
}

// A null or empty list leaves the current values in place instead of clearing them, so one
// dimension can be changed alone. A longer list is cut to the capacity.
void gpu_ws_set_cull_imms(const uint32_t* widths, int width_n, const uint32_t* heights, int height_n) {
    if (widths && width_n > 0) {
        s_cull.w_n = std::min(width_n, kWsCullImmCapacity);
        std::memcpy(s_cull.w_imms, widths, sizeof(uint32_t) * size_t(s_cull.w_n));
    }
    if (heights && height_n > 0) {
        s_cull.h_n = std::min(height_n, kWsCullImmCapacity);
        std::memcpy(s_cull.h_imms, heights, sizeof(uint32_t) * size_t(s_cull.h_n));
    }
}

void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop) {
    s_cull.auto_cull_on = auto_screen_x != 0;
    s_cull.auto_backdrop_on = auto_backdrop != 0;
    note_cull_sites();
}

// ---- Lookups ----

int psx_ws_is_cull_bias_site(uint32_t addr) { return s_cull.bias.has(addr); }
int psx_ws_is_cull_slti_site(uint32_t addr) { return s_cull.slti.has(addr); }
int psx_ws_is_cull_range_site(uint32_t addr) { return s_cull.range.has(addr); }
int psx_ws_is_cull_slti_lower_site(uint32_t addr) { return s_cull.slti_lower.has(addr); }
int psx_ws_is_cull_negsub_site(uint32_t addr) { return s_cull.negsub.has(addr); }
int psx_ws_is_cull_vxrange_site(uint32_t addr) { return s_cull.vxrange.has(addr); }
int psx_ws_is_cull_depth_site(uint32_t addr) { return s_cull.depth.has(addr); }
int psx_ws_is_cull_plane_nx_site(uint32_t addr) { return s_cull.plane_nx.has(addr); }
int psx_ws_is_cull_xclip_load_site(uint32_t addr) { return s_cull.xclip_load.has(addr); }

int psx_ws_is_signed_x_bound_site(uint32_t addr, uint32_t word) {
    addr &= kSiteAddrMask;
    for (int i = 0; i < s_cull.signed_bound_n; ++i)
        if (s_cull.signed_bound[i].addr == addr && s_cull.signed_bound[i].expected == word) return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(int32_t value) { return in_list(s_cull.w_imms, s_cull.w_n, uint32_t(value)); }
int psx_ws_auto_cull_on() { return s_cull.auto_cull_on; }
int psx_ws_auto_backdrop_on() { return s_cull.auto_backdrop_on; }

// ---- Value hooks ----

int psx_ws_cull_slti(int32_t value, int32_t imm) {
    const int m = psx_ws_x_margin();
    // The sum is done in 64 bits so that a large immediate cannot overflow. With immediate 320 and
    // margin 53, 372 still passes and 373 does not.
    return m > 0 ? int64_t(value) < int64_t(imm) + m : value < imm;
}

// Moves a left-hand bound outward by subtracting the margin: a bound of -16 with margin 53 becomes
// -69. It takes the whole instruction word and extracts the immediate itself.
int psx_ws_cull_slti_lower(int32_t value, uint32_t word) {
    const int m = psx_ws_x_margin();
    return m > 0 ? int64_t(value) < int64_t(sext16(word)) - m : value < sext16(word);
}

int psx_ws_cull_sltiu(int32_t value, int32_t imm) {
    const int m = psx_ws_x_margin();
    // One unsigned compare tests both edges, because negative values turn into huge ones. Adding m
    // shifts the new left edge to 0, and the limit grows by m for each side. With 320 and margin
    // 53, -53 maps to 0 and 372 to 425, both below 426, while 373 maps to 426 and fails.
    if (m > 0) return uint32_t(sext16(uint32_t(value)) + m) < uint32_t(imm + 2 * m);
    return uint32_t(sext16(uint32_t(value))) < uint32_t(imm);
}

int psx_ws_cull_vxrange(int32_t value, uint32_t word) {
    const int m = psx_ws_x_margin();
    // The sum is cut to 16 bits after the margin is added, so a negative coordinate held as an
    // unsigned half wraps back into range: 0xFFCB (-53) plus 53 gives 0. Masking before the
    // addition would leave it at 0x10000 and fail the test.
    if (m > 0) return int64_t((uint32_t(value) + uint32_t(m)) & 0xFFFF) < int64_t(sext16(word)) + 2 * m;
    return int64_t(uint32_t(value) & 0xFFFF) < sext16(word);
}

int psx_ws_cull_bltz(int32_t value) {
    const int m = psx_ws_x_margin();
    return m > 0 ? int64_t(value) < -int64_t(m) : value < 0;
}

int psx_ws_activation_margin() {
    const int m = psx_ws_x_margin();
    // The guard pixels are added only while widening is active; otherwise they would enlarge the
    // activation range at the game's own width.
    return m > 0 ? m + s_cfg.activation_guard_pixels : 0;
}

// The return value only says that address and word matched; the verdict goes to out. A match is
// still reported at margin 0, with the game's own result in out.
int psx_ws_cull_keep_site(uint32_t addr, uint32_t word, int unwidened, int* out) {
    addr &= kSiteAddrMask;
    for (int i = 0; i < s_cull.keep_n; ++i) {
        const KeepSite& k = s_cull.keep[i];
        if (k.addr != addr || k.expected != word) continue;
        if (out) *out = psx_ws_x_margin() >= 1 ? k.result : unwidened;
        return 1;
    }
    return 0;
}

int psx_ws_cull_keep_result(int unwidened, int forced) { return psx_ws_x_margin() > 0 ? forced != 0 : unwidened; }

int32_t psx_ws_depth_bound(int32_t bound) {
    const int64_t d = 4 * int64_t(s_cfg.cfg_den);
    if (psx_ws_x_margin() <= 0 || d <= 0) return bound;
    // Scales by the configured aspect relative to 4:3. At 16:9 a bound of 1000 becomes 1000 * 48 /
    // 36, rounded to 1333.
    return int32_t(div_round(int64_t(bound) * 3 * s_cfg.cfg_num, d));
}

// Applies the inverse of the ratio in psx_ws_depth_bound: at 16:9, 1000 becomes 750. The check on
// d also prevents a division by zero when no aspect is configured.
int32_t psx_ws_plane_nx(int32_t nx) {
    const int64_t d = 3 * int64_t(s_cfg.cfg_num);
    if (psx_ws_x_margin() <= 0 || d <= 0) return nx;
    return int32_t(div_round(int64_t(nx) * 4 * s_cfg.cfg_den, d));
}

int32_t psx_ws_player_x_bound(int32_t bound) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return bound;
    // Scales with the live margin rather than the configured aspect, and truncates toward zero.
    // With margin 53 a bound of 160 becomes 426 * 160 / 320 = 213.
    return int32_t((2 * int64_t(m) + kScreenWidth) * bound / kScreenWidth);
}

// While widening is active the bound is the largest 32-bit signed value, which no coordinate can
// exceed.
int32_t psx_ws_xclip_bound(int32_t bound) { return psx_ws_x_margin() > 0 ? kXclipDisabled : bound; }

// ---- Automatic detection ----

int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
    if (!words) return 0;
    // Both a width and a height compare are required, since either number alone can turn up in
    // code unrelated to the screen. Their order and distance within the function do not matter.
    bool width = false, height = false;
    for (int i = 0; i < count && !(width && height); ++i) {
        if (!is_slti_or_sltiu(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        // A value present in both lists counts as a width only, so a separate height compare is
        // still needed.
        if (in_list(s_cull.w_imms, s_cull.w_n, imm)) width = true;
        else if (in_list(s_cull.h_imms, s_cull.h_n, imm)) height = true;
    }
    return width && height;
}

// Decides whether the branch at i is the left-edge half of a screen range test. Two shapes
// qualify: a width compare directly after the branch, or an addu before it whose sum it tests,
// followed by a subu of the same two registers and a width compare. The second is the pattern x +
// w < 0, then x - w < 320.
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int i) {
    if (!words || i < 0 || i >= count) return 0;
    const uint32_t b = words[i];
    // Regimm with an rt field of 0 is bltz; other rt values are different branches.
    if (op_of(b) != kOpRegimm || rt_of(b) != 0) return 0;
    // Checks the index itself, so the calls below may probe past the end of the words.
    auto width_compare = [&](int j) {
        return j >= 0 && j < count && is_slti_or_sltiu(words[j]) &&
               in_list(s_cull.w_imms, s_cull.w_n, words[j] & 0xFFFF);
    };
    if (width_compare(i + 1)) return 1;
    if (i < 1) return 0;
    const uint32_t add = words[i - 1];
    if (op_of(add) != kOpSpecial || funct_of(add) != kFunctAddu || rd_of(add) != rs_of(b)) return 0;
    // The subu may be up to four words after the branch, and the width compare one or two words
    // after the subu.
    for (int j = i + 1; j <= i + 4 && j < count; ++j) {
        const uint32_t sub = words[j];
        if (op_of(sub) != kOpSpecial || funct_of(sub) != kFunctSubu) continue;
        // Either operand order is accepted, because the addu does not show which register holds
        // the position.
        const bool same_sources = (rs_of(sub) == rs_of(add) && rt_of(sub) == rt_of(add)) ||
                                  (rs_of(sub) == rt_of(add) && rt_of(sub) == rs_of(add));
        if (same_sources && (width_compare(j + 1) || width_compare(j + 2))) return 1;
    }
    return 0;
}

// ---- Aspect cone ----

void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const int32_t* cos_thresholds,
                            const uint8_t* object_regs, const uint8_t* p0_regs, const uint8_t* p1_regs,
                            const uint8_t* p2_regs, const uint8_t* queue_guards, int count, uint32_t forward_addr,
                            int object_type_offset, int hysteresis_pixels, int queue_reserve,
                            const uint32_t* queue_count_addrs, const int32_t* queue_capacities,
                            const uint32_t* queue_type_masks) {
    // Starting from a fresh object also drops the counters, queue peaks, keep history and the
    // latch, so nothing from an earlier configuration remains.
    s_cone = AspectCone{};
    s_cone.n = std::clamp(count, 0, kWsCullSiteCapacity);
    auto reg = [](const uint8_t* list, int i) { return uint8_t(list ? list[i] & 31 : 0); };
    for (int i = 0; i < s_cone.n; ++i) {
        ConeSite& s = s_cone.sites[i];
        s.addr = addrs ? addrs[i] & kSiteAddrMask : 0;
        s.expected = expected ? expected[i] : 0;
        s.cos_threshold = cos_thresholds ? cos_thresholds[i] : 0;
        s.object_reg = reg(object_regs, i);
        s.p_reg[0] = reg(p0_regs, i);
        s.p_reg[1] = reg(p1_regs, i);
        s.p_reg[2] = reg(p2_regs, i);
        // Without a list the queue guard is on for every site, unlike the other fields, which
        // default to 0.
        s.queue_guard = queue_guards ? (queue_guards[i] ? 1 : 0) : 1;
    }
    s_cone.forward_addr = forward_addr;
    s_cone.type_offset = object_type_offset;
    s_cone.hysteresis_pixels = hysteresis_pixels;
    s_cone.queue_reserve = queue_reserve;
    for (int q = 0; q < kWsAspectConeQueues; ++q) {
        s_cone.queue_count_addr[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        s_cone.queue_capacity[q] = queue_capacities ? queue_capacities[q] : 0;
        s_cone.queue_type_mask[q] = queue_type_masks ? queue_type_masks[q] : 0;
    }
    note_cull_sites();
}

// Tests a view-relative point p against a cone around the forward vector f, where 4096 stands for
// 1.0. The vertical limit stays as it was and only the lateral one grows, by (160 + margin) / 160.
// With threshold 724 the half width about equals the depth, so at depth 1000 and margin 53 the
// limits are about 1000 vertically and 1331 sideways.
int psx_ws_aspect_cone_contains(int32_t p0, int32_t p1, int32_t p2, int32_t f0, int32_t f1, int32_t f2,
                                int32_t cos_threshold, int32_t margin) {
    if (cos_threshold < 1 || cos_threshold > kConeCosMax || margin < 0) return 0;
    const double r = std::hypot(double(f0), double(f1));
    // A forward vector with no part in the first two axes defines no sideways direction, and r is
    // a divisor below.
    if (r < 1.0) return 0;
    const double depth = (double(f0) * p0 + double(f1) * p1 + double(f2) * p2) / 4096.0;
    if (depth <= 0) return 0;
    const double c = cos_threshold / 1024.0;
    // This is the tangent of the cone's half angle, derived from its cosine, times the depth.
    const double half = std::sqrt((1.0 - c * c) / (c * c)) * depth;
    // Projects p onto the axis perpendicular to forward that lies in the plane of forward and the
    // third axis.
    const double vertical = (double(f0) * f2 * p0 - double(p2) * r * r + double(f2) * f1 * p1) / (4096.0 * r);
    if (std::fabs(vertical) > half) return 0;
    // The scale of 4096 cancels here, because f0 and f1 are divided by their own length.
    const double lateral = std::fabs(double(f1) * p0 - double(f0) * p1) / r;
    return (double(margin) + kScreenHalfWidth) / kScreenHalfWidth * half >= lateral ? 1 : 0;
}

// Returns 0 to keep the object and 1 to reject it. An object the game keeps is always kept;
// widening can only turn rejections into keeps. Others are tried against the visible cone, then
// the full margin, then the hysteresis band, and only the last two kinds of keep must pass the
// queue guard.
int psx_ws_aspect_cone_result(uint32_t addr, int unwidened, uint32_t object, int32_t p0, int32_t p1, int32_t p2) {
    ConeSite* site = find_cone_site(addr);
    if (!site) return unwidened;
    count(site, kCalls);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        count(site, kIdentity43);
        if (s_cone.wide_latched) {
            s_cone.wide_latched = 0;
            std::memset(s_cone.state, 0, sizeof s_cone.state);
        }
        return unwidened;
    }
    s_cone.wide_latched = 1;
    // Queue fill is sampled on each widened call, before the verdict, so the peaks include calls
    // that end in a rejection.
    for (int q = 0; q < kWsAspectConeQueues; ++q) {
        if (!s_cone.queue_count_addr[q]) continue;
        const uint16_t n = uint16_t(psx_read_half_raw(s_cone.queue_count_addr[q]));
        s_cone.queue_highwater[q] = std::max(s_cone.queue_highwater[q], n);
    }
    ConeEntry* e = cone_entry(site->addr, object);
    if (unwidened == 0) {
        count(site, kVanillaKeep);
        e->kept = 1;
        return 0;
    }
    const uint32_t fa = s_cone.forward_addr;
    const int32_t f0 = int16_t(psx_read_half_raw(fa)), f1 = int16_t(psx_read_half_raw(fa + 2)),
                  f2 = int16_t(psx_read_half_raw(fa + 4));
    const int32_t cos = site->cos_threshold;
    const int g = s_cfg.cull_guard_pixels;
    // The guard pixels are taken off to get the visible part. The floor of 0 matters because the
    // cone test rejects negative margins, which would lose every object when the guard exceeds the
    // margin.
    if (psx_ws_aspect_cone_contains(p0, p1, p2, f0, f1, f2, cos, std::max(m - g, 0))) {
        count(site, kVisibleKeep);
        e->kept = 1;
        return 0;
    }
    const bool in_guard = psx_ws_aspect_cone_contains(p0, p1, p2, f0, f1, f2, cos, m) != 0;
    if (!in_guard) {
        // Only an object kept last time gets the extra band, which stops flicker at the edge. With
        // margin 60 and 4 hysteresis pixels, it enters at 60 and leaves beyond 64.
        if (!e->kept || !psx_ws_aspect_cone_contains(p0, p1, p2, f0, f1, f2, cos, m + s_cone.hysteresis_pixels)) {
            count(site, kOutsideReject);
            e->kept = 0;
            return 1;
        }
    }
    const ConeCounter keep_kind = in_guard ? kGuardKeep : kHysteresisKeep;
    if (site->queue_guard) {
        auto reject = [&] {
            count(site, kQueueReject);
            e->kept = 0;
            return 1;
        };
        // Without an object there is no type byte to read, so the queue cannot be determined.
        if (object == 0) return reject();
        const uint32_t type = psx_read_byte_raw(object + uint32_t(s_cone.type_offset)) & 0xFF;
        // The type masks have 32 bits; larger types belong to no queue, and shifting by them would
        // be undefined.
        if (type < 32) {
            for (int q = 0; q < kWsAspectConeQueues; ++q) {
                if (!(s_cone.queue_type_mask[q] & (1u << type))) continue;
                const int32_t cap = s_cone.queue_capacity[q];
                if (cap != 0 && s_cone.queue_count_addr[q] != 0) {
                    const int32_t n = int32_t(psx_read_half_raw(s_cone.queue_count_addr[q]) & 0xFFFF);
                    // Leaves the reserve free for objects that do not pass through this guard:
                    // with capacity 100 and reserve 10, objects are rejected from a count of 90.
                    if (s_cone.queue_reserve >= cap || n >= cap - s_cone.queue_reserve) return reject();
                }
                // The first queue whose mask holds the type decides; later queues are not
                // consulted.
                break;
            }
        }
    }
    e->kept = 1;
    count(site, keep_kind);
    return 0;
}

int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t addr, uint32_t word, int unwidened, int* out) {
    const uint32_t a = addr & kSiteAddrMask;
    for (int i = 0; i < s_cone.n; ++i) {
        const ConeSite& s = s_cone.sites[i];
        // A word of 0 from the caller skips the instruction check and matches by address alone.
        if (s.addr != a || (word != 0 && s.expected != word)) continue;
        if (out) {
            const uint32_t object = ctx ? ctx->gpr[s.object_reg] : 0;
            // Only the low half of each register is used, read as signed. Without a CPU state the
            // position and object are 0.
            auto p = [&](int k) { return ctx ? sext16(ctx->gpr[s.p_reg[k]]) : 0; };
            *out = psx_ws_aspect_cone_result(addr, unwidened, object, p(0), p(1), p(2));
        }
        return 1;
    }
    return 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t addr, WsAspectConeSiteDebug* out) {
    const ConeSite* s = find_cone_site(addr);
    if (!s || !out) return 0;
    out->addr = s->addr | 0x80000000u;
    out->calls = s->counters[kCalls];
    out->identity_43 = s->counters[kIdentity43];
    out->vanilla_keep = s->counters[kVanillaKeep];
    out->visible_keep = s->counters[kVisibleKeep];
    out->guard_keep = s->counters[kGuardKeep];
    out->hysteresis_keep = s->counters[kHysteresisKeep];
    out->outside_reject = s->counters[kOutsideReject];
    out->queue_reject = s->counters[kQueueReject];
    return 1;
}

// ---- Angle widening ----

void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
    s_angle = AngleState{};
    s_angle.n = addrs ? std::clamp(count, 0, kWsCullSiteCapacity) : 0;
    for (int i = 0; i < s_angle.n; ++i) s_angle.sites[i] = {addrs[i] & kSiteAddrMask, expected ? expected[i] : 0u};
    note_cull_sites();
}

// Angles have 4096 units per turn. The tangent is scaled rather than the angle, because screen
// width grows with the tangent: with margin 53, 512 (45 degrees) becomes about 604, not 682.
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin) {
    constexpr double kTwoPi = 6.283185307179586;
    if (margin <= 0 || angle == 0) return angle;
    // The unsigned cast also sends negative angles here. At 1024, a quarter turn, the tangent has
    // no finite value, so the result stops one unit below.
    if (uint32_t(angle) >= 1024) return 1023;
    const double k = (double(margin) + kScreenHalfWidth) / kScreenHalfWidth;
    const double widened = std::atan(k * std::tan(angle * kTwoPi / 4096.0)) * 4096.0 / kTwoPi;
    return std::clamp(int32_t(std::lround(widened)), 1, 1023);
}

int32_t psx_ws_angle_widen(int32_t angle) {
    ++s_angle.calls;
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ++s_angle.identity_43;
        return angle;
    }
    const int32_t w = psx_ws_widen_angle_q12(angle, m);
    // The peaks cover widened calls only, and start at 0 after each configuration.
    s_angle.max_vanilla = std::max(s_angle.max_vanilla, angle);
    s_angle.max_widened = std::max(s_angle.max_widened, w);
    return w;
}

int psx_ws_angle_site(uint32_t addr, uint32_t word, int32_t* out) {
    addr &= kSiteAddrMask;
    for (int i = 0; i < s_angle.n; ++i) {
        if (s_angle.sites[i].addr != addr || s_angle.sites[i].expected != word) continue;
        // The angle is the immediate of the matched instruction itself. With a null out the match
        // is reported without counting a call.
        if (out) *out = psx_ws_angle_widen(sext16(word));
        return 1;
    }
    return 0;
}
