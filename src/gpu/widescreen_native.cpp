// Native-wide presentation: the offset and width of the wide target, the renderer's target selection, the
// widened drawing-area cull, HUD edge shifts, full-screen and backdrop stretching, backdrop classification,
// the backdrop value hooks with their ring, and the primitive census.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen_cull.h"
#include "gpu/widescreen_internal.h"

// Widens the picture by a margin on both sides in native-wide mode instead of squeezing its
// contents. ws_nw_offset() derives that margin from the configured aspect ratio, and the render
// target, the cull bounds, the HUD shifts and the stretching of full-width primitives all build on
// it. Separate code classifies the current packet as backdrop, adjusts the game's backdrop limits
// and logs those changes in a ring. Options sit in s_nw and backdrop statistics in s_bd, while the
// text dumps read the ring and the census buffer from oldest to newest.
int g_ws_tex_edge_pct = 0;
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
int g_ws_bd_margin = 0;
int g_ws_bd_from_interp = 0;

namespace ws {
namespace {

constexpr int kBackdropSiteCapacity = 16;
// Tolerance for backdrop quads that stop a little short of the picture edge or whose corners are
// slightly out of line.
constexpr int kEdgeSlackPixels = 24;
constexpr int kBackdropMinHeight = 64;
// Must stay a power of two, because ring positions are formed by masking with this value minus
// one.
constexpr int kBackdropRingRecords = 512;
// Space demanded before another record is printed. The longest possible record stays below 200
// characters, so none is cut off in the middle.
constexpr int kRingJsonReserve = 200;
constexpr int16_t kBackdropUpperOpen = 0x7FFF;


struct NativeWideOptions {
    int backdrop = 0, flat_backdrop = 0, phase_backdrop = 0, textured_edges = 0, hud_corners = 0;
    uint32_t left_hud_lo = 0, left_hud_hi = 0;
    int hud_tag_rects = 0;
    uint32_t backdrop_sites[kBackdropSiteCapacity] = {};
    int backdrop_site_n = 0;
};
NativeWideOptions s_nw;

struct BackdropRecord {
    uint32_t frame, pc, before, after, base, display_list, kind, extra, count_word, camera, count_byte;
};
struct BackdropDebug {
    BackdropRecord ring[kBackdropRingRecords] = {};
    // Counts all records ever written, not those held. The masked value is the next write
    // position, and the JSON dump derives the oldest surviving record from it.
    uint32_t seq = 0;
    uint32_t src_frame = kNoStamp;
    uint32_t match_n = 0, match_tagged = 0;
};
BackdropDebug s_bd;

bool nw_now() { return ws_mode == WS_NATIVE_WIDE && !gpu_ws_present_native_43(); }

// Rounds to nearest with halves away from zero, which keeps results symmetric about the centre.
// Division truncates, so half is added with the sign of the value: -7 / 2 gives (-7 - 1) / 2 = -4,
// and 7 / 2 gives 4. d must be positive and sign_of must have the sign of n.
int round_div(int64_t n, int64_t d, int64_t sign_of) {
    const int64_t half = d / 2;
    return int((n + (sign_of < 0 ? -half : half)) / d);
}

bool is_fb_base(uint32_t x) {
    uint32_t bases[4];
    const int n = gpu_fb_bases(bases);
    for (int i = 0; i < n; ++i)
        if (bases[i] == x) return true;
    return false;
}

// Whether the drawing area draws into a wide target.
bool wide_drawing_area() {
    // A local viewport or an overlap with the displayed area qualifies, and so does a left edge
    // that equals a framebuffer base, which covers a buffer not on display at the moment.
    int x;
    if (ws_local_viewport_draw_target(&x) || ws_display_viewport_draw_target(&x)) return true;
    return is_fb_base(gpu::s_gpu.draw_area_left);
}

// Width the widened cull adds beyond the left edge: the local half or the display width.
int cull_width() {
    LocalViewport lv;
    if (local_viewport(&lv)) return lv.half_w;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width ? int(info.width) : 320;
}

void widened_bounds(int* left, int* right) {
    const gpu::GpuState& s = gpu::s_gpu;
    int l = int(s.draw_area_left), r = int(s.draw_area_right);
    if (nw_now() && wide_drawing_area()) {
        const int o = ws_nw_offset();
        if (o > 0) {
            // Uses l before it is moved. With area 0 to 319, o = 53 and width 320, r becomes 0 +
            // 53 + 320 - 1 = 372 and l then becomes -53. The max keeps an area that already
            // reaches further right.
            r = std::max(r, l + o + cull_width() - 1);
            l -= o;
        }
    }
    *left = l;
    *right = r;
}

bool textured_polygon(uint32_t opcode, uint32_t word0) {
    // Bit 26 of the command word is the texture flag of polygons. Variable-size textured
    // rectangles count as well, despite the function's name.
    return (opcode >= 0x20 && opcode <= 0x3F && (word0 & (1u << 26))) || (opcode >= 0x64 && opcode <= 0x67);
}

bool debug_match(uint32_t opcode, bool tagged) {
    const uint32_t w0 = current_word(0);
    const bool textured = textured_polygon(opcode, w0);
    switch (g_dbg_mode) {
        case 1: {
            const uint32_t src = current_source_addr() & kSiteAddrMask;
            // Both ends belong to the range, and equal or reversed bounds match nothing.
            return g_dbg_lo < g_dbg_hi && src >= g_dbg_lo && src <= g_dbg_hi;
        }
        case 2: return textured && (current_word(2) >> 16) == g_dbg_clut;
        case 3: return textured && ((current_word(4) >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu);
        case 4: return tagged;
        case 5: return textured && !tagged;
        case 6: return textured;
        case 7: return true;
        case 8: return !textured;
        default: return false;
    }
}

void ring_write(const BackdropRecord& r) {
    // When the ring is full, this overwrites the oldest record.
    s_bd.ring[s_bd.seq & (kBackdropRingRecords - 1)] = r;
    ++s_bd.seq;
}

}  // namespace

}  // namespace ws

using namespace ws;

// ---- Options ----

void gpu_ws_set_nw_backdrop(int flag) { s_nw.backdrop = flag != 0; }
void gpu_ws_set_nw_flat_backdrop(int flag) { s_nw.flat_backdrop = flag != 0; }
void gpu_ws_set_nw_phase_backdrop(int flag) { s_nw.phase_backdrop = flag != 0; }
void gpu_ws_set_nw_hud_corners(int flag) { s_nw.hud_corners = flag != 0; }
void gpu_ws_set_nw_textured_edges(int flag, int percent) {
    s_nw.textured_edges = flag != 0;
    g_ws_tex_edge_pct = percent;
}
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    // Stored without the top three address bits, since ws_nw_hud_shift() masks the packet address
    // the same way. The range excludes hi and is empty unless lo is below hi.
    s_nw.left_hud_lo = lo & kSiteAddrMask;
    s_nw.left_hud_hi = hi & kSiteAddrMask;
}
void psx_ws_set_backdrop_sites(const uint32_t* list, int count) {
    // A null list or a count of zero or less clears the table, and entries beyond the sixteenth
    // are ignored.
    s_nw.backdrop_site_n = list && count > 0 ? std::min(count, kBackdropSiteCapacity) : 0;
    for (int i = 0; i < s_nw.backdrop_site_n; ++i) s_nw.backdrop_sites[i] = list[i] & kSiteAddrMask;
    // Has to follow every change of the table, so that the interpreter's hooks learn whether
    // backdrop sites exist.
    note_interp_sites(kInterpBackdropSites, s_nw.backdrop_site_n > 0);
}
int gpu_ws_set_nw_hud_tag_rects(int flag) { return s_nw.hud_tag_rects = flag != 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return s_nw.flat_backdrop; }

// ---- Geometry ----

int ws_nw_offset() {
    if (!nw_now() || !wider_than_43()) return 0;
    LocalViewport lv;
    if (local_viewport(&lv)) return lv.margin;
    const int64_t num = s_cfg.cfg_num, den = s_cfg.cfg_den;
    // Margin per side, rounded to nearest by the added 4 * den. For 16:9 and a width of 320 this
    // is (36 + 12 * 320) / 72 = 53, which makes the presented picture 426 wide.
    return int((4 * den + (3 * num - 4 * den) * int64_t(ws_disp_w())) / (8 * den));
}

int ws_nw_extra() { return 2 * ws_nw_offset(); }
int ws_nw_present_width() { return ws_disp_w() + 2 * ws_nw_offset(); }

int ws_display_viewport_draw_target(int* out_x) {
    if (!nw_now()) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24 || d.width == 0 || d.height == 0) return 0;
    const gpu::GpuState& s = gpu::s_gpu;
    // The drawing area includes its right and bottom edges, while the display ends before x +
    // width. The comparisons therefore mix >= and <, and an overlap of one pixel is enough.
    if (s.draw_area_right >= d.display_x && s.draw_area_left < d.display_x + d.width &&
        s.draw_area_bottom >= d.display_y && s.draw_area_top < d.display_y + d.height) {
        if (out_x) *out_x = int(d.display_x);
        return 1;
    }
    return 0;
}

void ws_nw_sync_target() {
    if (!nw_now()) {
        gr_wide_disable_target();
        return;
    }
    const int o = ws_nw_offset();
    LocalViewport lv;
    const int width = local_viewport(&lv) ? lv.target_w : ws_disp_w() + 2 * o;
    gr_wide_configure(width, o);
    int x = 0;
    bool found = ws_local_viewport_draw_target(&x) != 0;
    // With the local-viewport option on, there is no fallback to the whole display, even while the
    // viewport is not in force. The wide target is then disabled for this drawing area.
    if (!found && !local_viewport_option()) {
        found = ws_display_viewport_draw_target(&x) != 0;
        if (!found && is_fb_base(gpu::s_gpu.draw_area_left)) {
            x = int(gpu::s_gpu.draw_area_left);
            found = true;
        }
    }
    if (found) gr_wide_set_target(x);
    else gr_wide_disable_target();
}

void draw_area_host_x_bounds(int* left, int* right) {
    int l, r;
    widened_bounds(&l, &r);
    if (left) *left = l;
    if (right) *right = r;
}

int draw_area_out_bbox(const int* x3, const int* y3) {
    int l, r;
    widened_bounds(&l, &r);
    // The initializer-list form of std::minmax returns copies, so the bindings do not refer to a
    // temporary list.
    const auto [xmin, xmax] = std::minmax({x3[0], x3[1], x3[2]});
    const auto [ymin, ymax] = std::minmax({y3[0], y3[1], y3[2]});
    const gpu::GpuState& s = gpu::s_gpu;
    // Bounds are inclusive, so a triangle that merely touches an edge is kept. Because the x
    // bounds are the widened ones, primitives in the side margins survive as well.
    return xmax < l || xmin > r || ymax < int(s.draw_area_top) || ymin > int(s.draw_area_bottom);
}

int ws_nw_hud_shift(int x, int width) {
    const int o = ws_nw_offset();
    if (o <= 0) return 0;
    const uint32_t src = current_source_addr() & kSiteAddrMask;
    const bool in_range = s_nw.left_hud_lo < s_nw.left_hud_hi && current_source_addr() != gpu::kNoSource &&
                          src >= s_nw.left_hud_lo && src < s_nw.left_hud_hi;
    if (!in_range && !s_nw.hud_corners) return 0;
    // When an anchor address is configured, tagged sprites stay in place unless hud_tag_rects
    // allows them to move.
    if (ws_anchor_addr != 0 && !s_nw.hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    int L, W;
    picture_span(&L, &W);
    // Six times the centre, compared with a third and two thirds of the width. With W = 320 and o
    // = 53, x = 8 and width 40 give 168, below 640, so the shift is -53. An element in the middle
    // third does not move.
    const int64_t c = 6 * int64_t(x - L) + 3 * int64_t(width);
    if (c < 2 * int64_t(W)) return -o;
    if (c > 4 * int64_t(W)) return o;
    return 0;
}

int ws_nw_hud_shift_vertices(int* x3) {
    if (!x3) return 0;
    const auto [lo, hi] = std::minmax({x3[0], x3[1], x3[2]});
    const int shift = ws_nw_hud_shift(lo, hi - lo);
    // One shift for all three vertices, chosen from their common bounds, moves the triangle
    // without deforming it.
    for (int i = 0; i < 3; ++i) x3[i] += shift;
    return shift;
}

void ws_expand_fullscreen_rect(int* x, int y, int* width, int height) {
    if (!x || !width) return;
    const int o = ws_nw_offset();
    if (o <= 0) return;
    int L, W;
    picture_span(&L, &W);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int H = d.height ? int(d.height) : 240;
    // Only a rectangle covering the whole picture in both directions grows, for example from
    // 0..320 to -53..373. Smaller ones would otherwise spill into the margins.
    if (*x <= L && *x + *width >= L + W && y <= 0 && y + height >= H) {
        *x -= o;
        *width += 2 * o;
    }
}

void ws_nw_backdrop_stretch_quad(int* x4, const int* y4) {
    if (!x4 || !y4 || !s_nw.backdrop) return;
    const int o = ws_nw_offset();
    if (o <= 0) return;
    int L, W;
    picture_span(&L, &W);
    const auto [x0, x1] = std::minmax({x4[0], x4[1], x4[2], x4[3]});
    const auto [y0, y1] = std::minmax({y4[0], y4[1], y4[2], y4[3]});
    if (x0 > L + kEdgeSlackPixels || x1 < L + W - kEdgeSlackPixels || y1 - y0 < kBackdropMinHeight) return;
    // Each vertex must lie near a corner of the bounding box, which rules out slanted shapes. All
    // tests finish before the first write, so a rejected quad is left unchanged.
    for (int i = 0; i < 4; ++i) {
        const bool near_x = x4[i] - x0 <= kEdgeSlackPixels || x1 - x4[i] <= kEdgeSlackPixels;
        const bool near_y = y4[i] - y0 <= kEdgeSlackPixels || y1 - y4[i] <= kEdgeSlackPixels;
        if (!near_x || !near_y) return;
    }
    const int C = L + W / 2;
    // Scales about the picture centre by (W + 2 * o) / W. With W = 320 and o = 53, x = 0 becomes
    // 160 - 213 = -53 and x = 320 becomes 373, exactly the wide edges.
    for (int i = 0; i < 4; ++i) x4[i] = C + round_div(int64_t(x4[i] - C) * (W + 2 * o), W, x4[i] - C);
}

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon while the textured-edges
// option is on. It also updates the source range and match counters, so calling it has side
// effects.
int psx_ws_prim_in_backdrop() {
    const uint32_t src = current_source_addr();
    if (src != gpu::kNoSource) {
        const uint32_t frame = frame_now();
        // The first packet of a new frame restarts the address range, and later ones extend it.
        // This happens before any decision, so the range covers packets that are not backdrop too.
        if (s_bd.src_frame != frame) {
            s_bd.src_frame = frame;
            g_bdg_src_lo = g_bdg_src_hi = src;
        } else {
            g_bdg_src_lo = std::min(g_bdg_src_lo, src);
            g_bdg_src_hi = std::max(g_bdg_src_hi, src);
        }
    }
    const uint32_t opcode = current_word(0) >> 24;
    // A debug mode replaces the normal classification entirely, so the options below have no
    // effect while it is set.
    if (g_dbg_mode != 0) {
        const bool tagged = psx_ws_prim_is_tagged() != 0;
        if (!debug_match(opcode, tagged)) return 0;
        ++s_bd.match_n;
        if (tagged) ++s_bd.match_tagged;
        return 1;
    }
    if (s_nw.textured_edges && opcode >= 0x20 && opcode <= 0x3F && (opcode & 0x04)) return 2;
    // Must come before s_bg_phase_over is read, or the first packet of a frame would see the phase
    // of the previous one.
    bg_phase_roll();
    if (s_bg_phase_over) return 0;
    if (s_nw.phase_backdrop) return 1;
    if (ws_mode == WS_OFF || src == gpu::kNoSource) return 0;
    return psx_ws_prim_is_tagged() ? 1 : 0;
}

void psx_ws_dbg_gate_frame_snapshot() {
    // Publishes the counts and then clears them, so readers of the globals see totals from between
    // two snapshots and not a running count.
    g_dbg_match_n = s_bd.match_n;
    g_dbg_match_tagged = s_bd.match_tagged;
    s_bd.match_n = s_bd.match_tagged = 0;
}

// ---- Backdrop value hooks ----

int psx_ws_is_backdrop_site(uint32_t addr) {
    addr &= kSiteAddrMask;
    for (int i = 0; i < s_nw.backdrop_site_n; ++i)
        if (s_nw.backdrop_sites[i] == addr) return 1;
    return 0;
}

int psx_ws_backdrop_x(int x) {
    // Game coordinates are signed 16-bit values: 0xFFF0 is taken as -16, and higher bits are
    // dropped.
    x = int16_t(x);
    if (nw_now()) {
        int L, W;
        picture_span(&L, &W);
        const int o = ws_nw_offset();
        const int C = L + W / 2;
        return C + round_div(int64_t(W + 2 * o) * (x - C), W, x - C);
    }
    if (squash_active() && !gpu_ws_present_native_43()) {
        int L, W;
        picture_span(&L, &W);
        const int C = L + W / 2;
        return C + round_div(int64_t(ws_xnum) * (x - C), ws_xden, x - C);
    }
    return x;
}

int psx_ws_backdrop_preload() { return psx_ws_auto_backdrop_on() && nw_now(); }

int psx_ws_backdrop_value(int value, int is_upper, int extra) {
    if (!psx_ws_backdrop_preload()) return value;
    const int m = g_ws_bd_margin;
    int result = value;
    // A negative margin opens the limits completely, with 0 as the lower and 0x7FFF as the upper
    // one. A positive margin moves each limit outward by m, and zero leaves the value as it is.
    if (m < 0) result = is_upper ? kBackdropUpperOpen : 0;
    else if (m > 0) result = is_upper ? value + m : value - m;
    // The flag works once: it suppresses the ring record for this call and is cleared here, so the
    // next call logs again.
    if (g_ws_bd_from_interp) {
        g_ws_bd_from_interp = 0;
        return result;
    }
    ring_write({frame_now(), 0, uint32_t(value), uint32_t(result), 0, 0, is_upper ? 2u : 1u,
                uint32_t(std::abs(extra)), 0, 0, 0});
    return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int extra, int before, int after, uint32_t count_word,
                               int camera, int count_byte, uint32_t base, uint32_t display_list) {
    ring_write({frame_now(), pc, uint32_t(before), uint32_t(after), base, display_list, uint32_t(kind),
                uint32_t(extra), count_word, uint32_t(camera), uint32_t(count_byte)});
}

int psx_ws_backdrop_ring_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t n = std::min<uint32_t>(s_bd.seq, kBackdropRingRecords);
    int len = std::snprintf(buf, size_t(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd.seq, int(n));
    // Unsigned arithmetic gives the oldest record still held. After 600 writes, n is 512 and the
    // dump starts at record 88.
    const uint32_t first = s_bd.seq - n;
    for (uint32_t i = 0; i < n && len >= 0 && size - len >= kRingJsonReserve; ++i) {
        const BackdropRecord& r = s_bd.ring[(first + i) & (kBackdropRingRecords - 1)];
        len += std::snprintf(buf + len, size_t(size - len),
                             "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                             "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             i ? "," : "", r.frame, r.pc, int(r.kind), int(r.extra), int(int16_t(r.before)),
                             int(int16_t(r.after)), int(r.count_word), int(r.camera), int(r.count_byte), r.base,
                             r.display_list);
    }
    // Skipped when the opening text did not fit. snprintf returns the length it needed, so the
    // result can then exceed size.
    if (len >= 0 && len < size) len += std::snprintf(buf + len, size_t(size - len), "]");
    return len;
}

// ---- Census ----

int gpu_ws_census_set(int flag) { return ws_census_on = flag != 0; }
uint64_t gpu_ws_census_seq() { return ws_census_seq; }

int gpu_ws_census_csv(uint32_t first, uint32_t last, std::string* out) {
    out->clear();
    // Without a census buffer the text stays empty, whereas a buffer with no matching rows still
    // yields the header line.
    if (!ws_census) return 0;
    std::string& text = *out;
    text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    const uint64_t n = std::min<uint64_t>(ws_census_seq, kWsCensusRecords);
    int rows = 0;
    char line[160];
    // Starts at the oldest record still in the buffer. Positions are running 64-bit numbers, and
    // the modulo maps them to slots, so rows come out in recording order.
    for (uint64_t i = ws_census_seq - n; i < ws_census_seq; ++i) {
        const WsCensusRecord& r = ws_census[i % kWsCensusRecords];
        // Both frame limits are included.
        if (r.frame < first || r.frame > last) continue;
        std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.source_addr,
                      int(int16_t(r.camera_x)), int(int16_t(r.camera_y)), r.x, r.y, r.min_x, r.max_x,
                      int(int16_t(r.draw_area_left)), unsigned(r.opcode), unsigned(r.tagged));
        text += line;
        ++rows;
    }
    return rows;
}
