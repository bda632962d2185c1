// Background-layer streaming hooks and the refill of the tile rings for native-wide mode.
#include "gpu/widescreen_bg2d.h"

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen_internal.h"

namespace ws {
namespace {

constexpr int kMaxWideDisplayWidth = 384;
constexpr int kTileColumnPixels = 16;
constexpr int kBlockPixels = 256;
constexpr uint32_t kRingRows = 32;
// A block is 16 rows of 32 bytes, each row holding 16 two-byte cells, so 512 bytes cover 256 by
// 256 pixels.
constexpr uint32_t kBlockBytes = 512;
constexpr uint32_t kTileRowBytes = 32;
constexpr int kKzt6ColumnMask = 0x3F;
constexpr int kKzt6PacketCap = 1000;
constexpr uint32_t kBlockMapPtrAddr = 0x1F800104u;
constexpr uint32_t kTileDataPtrAddr = 0x1F800108u;
// Layer structure fields.
constexpr uint32_t kLayerScrollX = 10, kLayerScrollY = 14, kLayerFirstBlock = 77, kLayerLastBlock = 78,
                   kLayerParent = 82;

struct Bg2dLayout {
    uint32_t layer_base = 0x800971F8u;
    uint32_t layer_struct_stride = 84;
    uint32_t layer_count = 3;
    uint32_t ring_base = 0x800A21B8u;
    uint32_t ring_cols = 64;
    uint32_t map_size_addr = 0x800CD338u;
    uint32_t layer_stride_addr = 0x8008EC10u;
    int packet_cap = 1000;
    int parent_links = 1;
    // Starting value only; each call of the column-count hooks replaces it with the game's own
    // count.
    int native_cols = 21;
};
Bg2dLayout s_bg;

struct Kzt6State {
    int freshfix = 1;
    int64_t refill_frame = -1;
    int refill_cols = 0;
    uint32_t void_generation = 1;
    int64_t stage_frame = -1;
};
Kzt6State s_k;

// Extra 16-pixel columns on each side (E) and the same distance in pixels (P); false when not widening.
bool widening(int* extra_cols, int* extra_pixels) {
    if (ws_mode != WS_NATIVE_WIDE || gpu_ws_present_native_43() || ws_disp_w() > kMaxWideDisplayWidth) return false;
    const int o = ws_nw_offset();
    if (o <= 0) return false;
    if (extra_cols) *extra_cols = (o + 15) >> 4;
    if (extra_pixels) *extra_pixels = (o + 15) & ~15;
    return true;
}

// ring_slot wraps columns with a mask, which needs a power of two.
bool ring_cols_valid() { return s_bg.ring_cols != 0 && (s_bg.ring_cols & (s_bg.ring_cols - 1)) == 0; }

// Each layer owns 32 rows of two-byte cells, hence ring_cols * 64 bytes. Rows and columns wrap,
// including negative columns. With 64 columns, layer 1, row 33, column -1 lands 4096 + 128 + 126 =
// 4350 bytes past the base.
uint32_t ring_slot(uint32_t layer, uint32_t row, int col) {
    return s_bg.ring_base + layer * s_bg.ring_cols * 64 + (row % kRingRows) * s_bg.ring_cols * 2 +
           (uint32_t(col) & (s_bg.ring_cols - 1)) * 2;
}

struct Layer {
    int x, y, first, last;
};

Layer read_layer(uint32_t i) {
    const uint32_t base = s_bg.layer_base + i * s_bg.layer_struct_stride;
    Layer l{int16_t(psx_read_half_raw(base + kLayerScrollX)), int16_t(psx_read_half_raw(base + kLayerScrollY)),
            int(psx_read_byte_raw(base + kLayerFirstBlock) & 0xFF), int(psx_read_byte_raw(base + kLayerLastBlock) & 0xFF)};
    const uint32_t parent = psx_read_byte_raw(base + kLayerParent) & 0xFF;
    // A parent byte with bit 7 set, or outside the layer table, means no parent. Only one level is
    // followed: the parent's own parent is not added.
    if (s_bg.parent_links && !(parent & 0x80) && parent < s_bg.layer_count) {
        const uint32_t pb = s_bg.layer_base + parent * s_bg.layer_struct_stride;
        l.x += int16_t(psx_read_half_raw(pb + kLayerScrollX));
        l.y += int16_t(psx_read_half_raw(pb + kLayerScrollY));
    }
    return l;
}

// Walks the columns of every layer; fill decides whether extra columns are zero-filled and written
// (refill) or only compared (validate). Returns the cells compared (validate) and counts the columns.
struct ColumnWalk {
    bool write;
    int compared = 0, mismatches = 0, columns = 0;

    // Handles one map column from pixel row y0 downwards, with r0 as its first ring row. The
    // caller must pass a map_x of 0 or more, since the ring column is taken with a remainder.
    void column(uint32_t layer, const Layer& l, int map_x, int y0, int rows, uint32_t r0) {
        int bx = map_x >> 8;
        if (bx < l.first) {
            // A column left of the block range wraps to its far end, unless the scroll itself lies
            // a whole block or more outside. With blocks 2 to 5 and scroll 510, block 1 becomes 5;
            // at scroll 256 or less the column is counted but its cells stay untouched.
            if ((l.first - 1) * kBlockPixels >= l.x) {
                ++columns;
                return;
            }
            bx += l.last - l.first + 1;
        } else if (bx > l.last) {
            if (l.x >= (l.last + 1) * kBlockPixels) {
                ++columns;
                return;
            }
            // The mirror case on the right: with blocks 2 to 5, block 6 becomes 2. Only one range
            // length is moved in either direction.
            bx += l.first - l.last - 1;
        }
        const uint32_t map_w = psx_read_byte_raw(s_bg.map_size_addr) & 0xFF;
        const uint32_t blockmap = psx_read_word_raw(kBlockMapPtrAddr);
        const uint32_t tiles = psx_read_word_raw(kTileDataPtrAddr);
        // With no map width or a null table there is nothing to read, so the ring is left as it is
        // and the column is not counted.
        if (map_w == 0 || blockmap == 0 || tiles == 0) return;
        const uint32_t layer_stride = psx_read_half_raw(s_bg.layer_stride_addr) & 0xFFFF;
        // With 64 ring columns the remainder is taken over 1024 pixels, so map_x 1040 gives column
        // 1. The cell within the block is later read from tc & 15, which is right only if the ring
        // width is a multiple of 16.
        const int tc = (map_x % int(s_bg.ring_cols * kTileColumnPixels)) / kTileColumnPixels;
        int by = y0 >> 8;
        int tr = (y0 >> 4) & 15;
        auto block_at = [&](int row) {
            return psx_read_byte_raw(blockmap + layer * layer_stride + uint32_t(row) * map_w + uint32_t(bx)) & 0xFF;
        };
        uint32_t block = block_at(by);
        for (int k = 0; k < rows; ++k) {
            const uint32_t src = tiles + block * kBlockBytes + uint32_t(tr) * kTileRowBytes + uint32_t(tc & 15) * 2;
            const uint32_t dst = ring_slot(layer, r0 + uint32_t(k), tc);
            const uint32_t v = psx_read_half_raw(src) & 0xFFFF;
            if (write) {
                psx_write_half(dst, v);
            } else {
                ++compared;
                if ((psx_read_half_raw(dst) & 0xFFFF) != v) ++mismatches;
            }
            // After the sixteenth tile row the walk enters the block below, so the block number
            // must be looked up again.
            if (++tr == 16) {
                tr = 0;
                block = block_at(++by);
            }
        }
        ++columns;
    }

    void run(int extra) {
        if (!ring_cols_valid()) return;
        for (uint32_t i = 0; i < s_bg.layer_count; ++i) {
            const Layer l = read_layer(i);
            // Starts one tile row above the scroll position when the map has one. A scroll of 100
            // walks 18 rows from 84; a scroll of 10 walks 17 rows from 0.
            const int y0 = l.y - 16 >= 0 ? l.y - 16 : 0;
            const int rows = l.y - 16 >= 0 ? 18 : 17;
            // The ring is 512 pixels high, so y0 = 528 maps to ring row 1.
            const uint32_t r0 = uint32_t(y0 & 0x1FF) >> 4;
            for (int j = -extra; j < s_bg.native_cols + extra; ++j) {
                const int map_x = l.x + kTileColumnPixels * j;
                // Nothing lies left of the map. A refill zeroes these cells, so old ring contents
                // do not show there; a comparison passes over them.
                if (map_x < 0) {
                    if (write)
                        for (int k = 0; k < rows; ++k) psx_write_half(ring_slot(i, r0 + uint32_t(k), l.x / 16 + j), 0);
                    continue;
                }
                column(i, l, map_x, y0, rows, r0);
            }
        }
    }
};

// Once per frame, before the startcol and cols hooks answer.
void refill_once_per_frame() {
    const int64_t frame = frame_now();
    if (frame == s_k.refill_frame) return;
    // Stamped before the widening test, so whichever hook comes first uses up the frame's one
    // attempt, even if no refill follows.
    s_k.refill_frame = frame;
    if (s_k.freshfix && widening(nullptr, nullptr)) psx_ws_kzt6_bg_refill_all();
}

int startcol(int col, int mask) {
    if (ws_mode != WS_NATIVE_WIDE) return col & mask;
    refill_once_per_frame();
    int e;
    // The mask wraps a start that falls below zero: column 2 less 4 extra columns, with mask 63,
    // is 62.
    return widening(&e, nullptr) ? (col - e) & mask : col & mask;
}

int cols(int n) {
    // Stored before the refill, which walks this many columns plus the extras, and stored in every
    // mode because validation uses it too.
    s_bg.native_cols = n;
    if (ws_mode != WS_NATIVE_WIDE) return n;
    refill_once_per_frame();
    int e;
    // The extras are added on both sides, matching the start column moved left by e: 21 columns
    // with 4 extra become 29.
    return widening(&e, nullptr) ? n + 2 * e : n;
}

int shift_left(int x) {
    int p;
    return widening(nullptr, &p) ? x - p : x;
}
int shift_right(int x) {
    int p;
    return widening(nullptr, &p) ? x + p : x;
}

}  // namespace
}  // namespace ws

using namespace ws;

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
    s_bg.layer_base = layer_base;
    s_bg.ring_base = ring_base;
    s_bg.map_size_addr = map_size_addr;
    s_bg.layer_stride_addr = layer_stride_addr;
    // Not checked here; a width that is not a power of two makes the column walk do nothing.
    s_bg.ring_cols = ring_cols;
    s_bg.layer_count = layer_count;
    s_bg.layer_struct_stride = layer_struct_stride;
    s_bg.packet_cap = int(packet_cap);
}

int gpu_ws_bg2d_set_parent_links(int flag) { return s_bg.parent_links = flag != 0; }

int psx_ws_bg2d_startx(int x) { return shift_left(x); }
int psx_ws_bg2d_stream_left(int x) { return shift_left(x); }
int psx_ws_bg2d_stream_right(int x) { return shift_right(x); }
int psx_ws_bg2d_startcol(int col, int mask) { return startcol(col, mask); }
int psx_ws_bg2d_cols(int n) { return cols(n); }
int psx_ws_bg2d_undercap(int count, int cap) {
    // Wider rows need more packets, so the configured cap replaces the caller's while widening is
    // active.
    return widening(nullptr, nullptr) ? count < s_bg.packet_cap : count < cap;
}

int psx_ws_kzt6_bg_startx(int x) { return shift_left(x); }
int psx_ws_kzt6_bg_stream_left(int x) { return shift_left(x); }
int psx_ws_kzt6_bg_stream_right(int x) { return shift_right(x); }
int psx_ws_kzt6_bg_startcol(int col) { return startcol(col, kKzt6ColumnMask); }
int psx_ws_kzt6_bg_cols(int n) { return cols(n); }
int psx_ws_kzt6_bg_undercap(int count) { return psx_ws_bg2d_undercap(count, kKzt6PacketCap); }
uint32_t psx_ws_kzt6_bg_bufbase(uint32_t addr) { return addr; }

// Has no once-per-frame guard of its own, so a direct call rewrites the rings each time. When it
// returns early, the column count of the previous refill stays.
void psx_ws_kzt6_bg_refill_all() {
    int e;
    if (!s_k.freshfix || !widening(&e, nullptr)) return;
    ColumnWalk walk{true};
    walk.run(e);
    s_k.refill_cols = walk.columns;
}

void psx_ws_kzt6_bg_stage_init() {
    if (!ws_clear_reveal || ws_mode != WS_NATIVE_WIDE) return;
    const int64_t frame = frame_now();
    // Repeated calls within a frame clear the margins and raise the generation only once.
    if (frame == s_k.stage_frame) return;
    s_k.stage_frame = frame;
    ++s_k.void_generation;
    uint32_t bases[4];
    // The loop trusts the returned number, so it must not exceed the four entries of bases.
    const int n = gpu_fb_bases(bases);
    for (int i = 0; i < n; ++i) gr_wide_clear_margins(int(bases[i]), 0, 512, 0, 3);
}

int gpu_ws_kzt6_set_freshfix(int flag) { return s_k.freshfix = flag != 0; }
int gpu_ws_kzt6_freshfix_get() { return s_k.freshfix; }
int gpu_ws_kzt6_refill_cols() { return s_k.refill_cols; }
uint32_t gpu_ws_kzt6_void_generation() { return s_k.void_generation; }

// Compares the game's own columns, without extras, against the map and writes nothing to the
// rings. A return of 0 means that no cell was compared, not that the rings match, so read it
// together with the mismatch count.
int gpu_ws_kzt6_validate(int* out_mismatches) {
    ColumnWalk walk{false};
    walk.run(0);
    if (out_mismatches) *out_mismatches = walk.mismatches;
    return walk.compared;
}
