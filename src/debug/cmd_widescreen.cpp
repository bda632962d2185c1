// Debug commands: widescreen and precision geometry, tuned and read at run time. Margins, native-wide,
// HUD tagging, the GTE's aspect squash, dome expansion and far threshold, the backdrop stretch and its debug
// selector, the per-primitive census as CSV, the aspect-cone sites, the sibling game's 2D-background fix,
// PGXP and geometry correction, and the GTE's registers and trace rings. Changes are not saved.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/interp.h"
#include "debug/client_file.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_bg2d.h"
#include "gpu/widescreen_cull.h"
#include "render/gl_renderer.h"

namespace {

// Stands for "key not given" where a negative number is a legal setting, so -1 cannot serve as the
// default. cmd_ws_far_threshold and cmd_ws_backdrop_margin use it; a request that sends exactly
// this number is taken as a plain query.
constexpr s32 kAbsent = -123456789;
// Length of the parallel arrays in cmd_ws_dome_probe and the limit handed to the dump call, so the
// two cannot drift apart.
constexpr int kDomeProbeEntries = 48;

}  // namespace

// A missing key defaults to -2, which keeps -1 free to mean "clear the override": {"value":-1}
// passes the check, a request without the key is refused.
void cmd_ws_margin(int id, const char* request) {
    const s32 value = json_get_int(request, "value", -2);
    if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    // Read back after the override is set, so the margins in the reply come from the widescreen
    // code and not from the request.
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                          id, value, w.x_margin, w.activation_margin, w.squash_now);
}

// Any non-negative number counts as a flag, so 2 turns tagging on just as 1 does. The reply prints
// what the setter returns, not the number that was sent.
void cmd_ws_hud_mode(int id, const char* request) {
    const s32 tag = json_get_int(request, "tag_rects", -1);
    if (tag < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, gpu_ws_set_nw_hud_tag_rects(tag != 0));
}

// Both terms default to -1, so one test catches a missing key, a zero and a negative. A zero
// denominator therefore never reaches the GTE.
void cmd_ws_aspect(int id, const char* request) {
    const s32 num = json_get_int(request, "num", -1), den = json_get_int(request, "den", -1);
    if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// Without "on", or with a negative one, nothing is set and the reply is a plain query. The number
// goes to the setter as given, and the reply reads the state back through the getter.
void cmd_ws_nw(int id, const char* request) {
    if (const s32 on = json_get_int(request, "on", -1); on >= 0) psx_ws_set_native_wide(on);
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          psx_ws_get_native_wide(), w.mode, w.nw_extra);
}

// Missing keys take defaults here instead of leaving the setting alone: a bare request turns the
// expansion on at 16:9, and {"on":0} also passes 16 and 9 along with the off switch.
void cmd_ws_dome(int id, const char* request) {
    const s32 on = json_get_int(request, "on", 1) != 0 ? 1 : 0;
    const s32 num = json_get_int(request, "num", 16), den = json_get_int(request, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

// Optionally switches the probe, then lists its entries with the highest count first. "thr" is
// looked at only when "on" is given, and -1 is passed when it is missing.
void cmd_ws_dome_probe(int id, const char* request) {
    // Leaves 81 of the 4096 bytes for one more entry and the closing brackets; the longest entry
    // is 55 characters. With at most 48 entries the count ends the loop first, so raising
    // kDomeProbeEntries is what could bring this stop into play.
    constexpr size_t kStop = 4015;
    if (const s32 on = json_get_int(request, "on", -1); on >= 0) gte_dome_probe(on, json_get_int(request, "thr", -1));
    u32 ra[kDomeProbeEntries] = {}, n[kDomeProbeEntries] = {}, max_sz[kDomeProbeEntries] = {};
    // The result is used as an array bound below, so it is forced into 0 to 48 whatever the dump
    // returns.
    const int count = std::clamp(gte_dome_probe_dump(ra, n, max_sz, kDomeProbeEntries), 0, kDomeProbeEntries);
    int order[kDomeProbeEntries];
    // Insertion sort on indices, so ra, n and max_sz stay aligned and are never moved. With n =
    // {5, 9, 5} the order becomes 1, 0, 2.
    for (int i = 0; i < count; ++i) {
        // Moves forward only past smaller counts: equal counts keep the table's order.
        int j = i;
        for (; j > 0 && n[order[j - 1]] < n[i]; --j) order[j] = order[j - 1];
        order[j] = i;
    }
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, count);
    for (int k = 0; k < count && t.size() <= kStop; ++k) {
        const int i = order[k];
        t.add("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%u}", k ? "," : "", ra[i], n[i], max_sz[i]);
    }
    t.add_raw("]}");
    t.send();
}

// Any value but kAbsent is stored, negative ones included; the statistics are fetched on every
// call, with or without a new threshold.
void cmd_ws_far_threshold(int id, const char* request) {
    if (const s32 t = json_get_int(request, "t", kAbsent); t != kAbsent) gte_ws_set_far_threshold(t);
    s32 mn = 0, mx = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    // With no samples counted, the minimum is printed as 0 whatever the statistics call left in
    // mn.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}",
                          id, gte_ws_get_far_threshold(), n ? mn : 0, mx, n, far);
}

void cmd_ws_backdrop_stretch(int id, const char* request) {
    // Ties a request key to the global it changes; a further setting needs one more row in the
    // loop's list and a field in the reply.
    struct Setting {
        const char* key;
        int* value;
    };
    // Each key is independent: a missing or negative one leaves its global untouched, so
    // {"pct":120} changes the percentage alone.
    for (const Setting s : {Setting{"on", &g_ws_bd_stretch_on}, Setting{"pct", &g_ws_bd_stretch_pct},
                            Setting{"thresh", &g_ws_bd_phase_thresh}, Setting{"mode", &g_ws_bd_phase_mode}})
        if (const s32 v = json_get_int(request, s.key, -1); v >= 0) *s.value = v;
    // The first four numbers are the settings after the loop. The "dbg" values are read as they
    // stand; this command does not recompute them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                          "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":"
                          "\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

// The sign of the margin selects the mode: below zero is whole-row, above zero widens columns,
// zero is off. Since all three are real settings, a missing key has to be told apart by kAbsent.
void cmd_ws_backdrop_margin(int id, const char* request) {
    if (const s32 m = json_get_int(request, "m", kAbsent); m != kAbsent) g_ws_bd_margin = m;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          g_ws_bd_margin < 0 ? "whole-row" : g_ws_bd_margin > 0 ? "widen-cols" : "off");
}

void cmd_ws_dbg_stretch(int id, const char* request) {
    // Selecting a debug mode, even mode 0, also forces the stretch on and the phase mode to 1,
    // overwriting what cmd_ws_backdrop_stretch had set. Nothing here puts the earlier values back.
    if (const s32 mode = json_get_int(request, "mode", -1); mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (const s32 pct = json_get_int(request, "pct", -1); pct >= 0) g_ws_bd_stretch_pct = pct;
    char text[40];
    // Both bounds lose their segment bits, so a bound given as 0x80012340 is kept as 0x00012340. A
    // missing key keeps the earlier bound.
    if (u32 v = 0; json_get_hex(request, "lo", &v)) g_dbg_lo = v & kPhysMask;
    if (u32 v = 0; json_get_hex(request, "hi", &v)) g_dbg_hi = v & kPhysMask;
    // The value arrives as text and is parsed in base 16 with a 16-bit limit, so "7fc0" means
    // 0x7FC0.
    if (json_get_str(request, "clut", text, sizeof text))
        g_dbg_clut = static_cast<u16>(debug_parse_unsigned(text, 16, UINT16_MAX, "clut"));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied);
}

void cmd_ws_backdrop_ring(int id, const char*) {
    // The wrapper around the ring takes at most 29 characters plus the terminator, well inside the
    // 64 held back below.
    constexpr int kTextBytes = 65536;
    std::vector<char> ring(kTextBytes, 0);
    // The reply's own text around the ring takes a few bytes of the same budget.
    if (psx_ws_backdrop_ring_json(ring.data(), kTextBytes - 64) < 0) return debug_reply_error(id, "alloc failed");
    // The ring text is spliced in as members of this object, so it must be complete "key":value
    // text without outer braces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, ring.data());
}

// Two requests in one: "action" on or off switches the census and returns at once; anything else
// is an export and needs "start" and "end".
void cmd_ws_census(int id, const char* request) {
    // Zeroed so that a request without "action" compares as an empty string and falls through to
    // the export.
    char action[16] = {};
    json_get_str(request, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // After the two comparisons the second letter is enough: 'n' for on, 'f' for off.
        const int on = gpu_ws_census_set(action[1] == 'n');
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%" PRIu64 "}", id, on, gpu_ws_census_seq());
    }
    const s32 start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
    DebugFile file;
    if (!debug_file_from_request(id, request, "out", "psx_census.csv", &file)) return;
    std::string csv, error;
    const int rows = gpu_ws_census_csv(static_cast<u32>(start), static_cast<u32>(end), &csv);
    // A census that never ran has no file to give.
    if (!csv.empty() && !debug_file_write(file, csv, &error)) return debug_reply_error(id, error.c_str());
    // The path goes into a JSON string, where a backslash or quote in a file name would otherwise
    // break the reply.
    char echoed[kJsonEscapeCapacity];
    json_escape_string(echoed, file.shown.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%" PRIu64 "}", id, rows, echoed,
                          gpu_ws_census_seq());
}

// Sites are looked up by physical address, and the reply sets the top bit again: a request for
// 0x80012340 searches for 0x00012340 and prints 0x80012340.
void cmd_ws_aspect_cone_site(int id, const char* request) {
    u32 address = 0;
    if (!json_get_hex(request, "address", &address)) return debug_reply_error(id, "missing address");
    WsAspectConeSiteDebug s{};
    if (!gpu_ws_get_aspect_cone_site_debug(address & kPhysMask, &s))
        return debug_reply_error(id, "aspect-cone site not configured");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64
                          ",\"vanilla_keep\":%" PRIu64 ",\"visible_keep\":%" PRIu64 ",\"guard_keep\":%" PRIu64
                          ",\"hysteresis_keep\":%" PRIu64 ",\"outside_reject\":%" PRIu64 ",\"queue_reject\":%" PRIu64 "}",
                          id, s.addr | 0x80000000u, s.calls, s.identity_43, s.vanilla_keep, s.visible_keep, s.guard_keep,
                          s.hysteresis_keep, s.outside_reject, s.queue_reject);
}

// The switch is applied before the optional validation, so a request with both validates under the
// new setting. Without "validate" the reply carries a total of 0 and a bad value of -1, meaning
// that no check ran.
void cmd_kzt6_freshfix(int id, const char* request) {
    if (const s32 on = json_get_int(request, "on", -1); on >= 0) gpu_ws_kzt6_set_freshfix(on);
    int total = 0, bad = -1;
    if (json_get_int(request, "validate", 0) > 0) total = gpu_ws_kzt6_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_kzt6_freshfix_get(), gpu_ws_kzt6_refill_cols(), total, bad);
}

// Every key is optional, and a request with none of them just reports the state. Geometry and
// texture correction are separate switches, set before the CPU mode and the tolerance.
void cmd_pgxp(int id, const char* request) {
    const s32 geometry = json_get_int(request, "geometry", -1), texture = json_get_int(request, "texture", -1);
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        // With "geometry" given, the texture switch is written even when "texture" is missing; it
        // then gets the value it has after the geometry call.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    if (const s32 mode = json_get_int(request, "cpu_mode", -1); mode >= 0) pgxp_set_cpu_mode(mode != 0);
    // The tolerance is a number: skip blanks, quotes and colons after the key; anything else leaves it.
    if (const char* k = std::strstr(request, "\"tolerance\"")) {
        const char* p = k + std::strlen("\"tolerance\"");
        while (*p == ' ' || *p == '"' || *p == ':' || *p == '\t') ++p;
        // strtof stops at the first character that is not part of the number, so the rest of the
        // request after it does no harm: "tolerance": "0.5"} gives 0.5.
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') pgxp_set_tolerance(std::strtof(p, nullptr));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%d,"
                          "\"active\":%d}",
                          id, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()),
                          pgxp_test_suppress_depth(), pgxp_test_active());
}

// Read-only: joins the GTE's vertex lookup counters with the PGXP counters in one reply.
void cmd_geom_correction(int id, const char*) {
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The counters are matched to their keys by position alone, p[0] being "lookups" and p[3]
    // "native". Reordering them in pgxp_get_stats would silently relabel the reply.
    u64 p[kPgxpStatCount] = {};
    pgxp_get_stats(p);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,"
                          "\"perspective_triangles\":%d,\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
                          "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"lookups\":%" PRIu64
                          ",\"dataflow_hit\":%" PRIu64 ",\"fallback_hit\":%" PRIu64 ",\"native\":%" PRIu64
                          ",\"value_mismatch\":%" PRIu64 ",\"trunc_reject\":%" PRIu64 ",\"tolerance_reject\":%" PRIu64
                          ",\"w_valid\":%" PRIu64 ",\"produced\":%" PRIu64 ",\"swc2_stores\":%" PRIu64 "}}",
                          id, gte_geometry_correction_enabled(), hits, gpu_texture_correction_hits(), lookups,
                          unrecorded, ambiguous, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()),
                          p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
}

// Reads the registers straight from the CPU state behind debug_cpu_ptr, which may be null; that
// case is answered with an error before anything is formatted.
void cmd_gte_state(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    DebugText t(2048);
    t.add("{\"id\":%d,\"ok\":true,\"gte_exec\":%" PRIu64 ",\"gte_ctrl\":", id, gte_get_exec_count());
    t.add_words(cpu->gte_ctrl, 32);
    t.add_raw(",\"gte_data\":");
    t.add_words(cpu->gte_data, 32);
    t.add_raw("}");
    t.send();
}
