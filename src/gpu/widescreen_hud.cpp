// HUD transforms in squash mode: sprites tagged by the game's own sprite functions, UI groups found by a
// prepass over each DMA display list, and the HUD pivot of untagged sprites.
#include <algorithm>
#include <new>
#include <numeric>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/widescreen_internal.h"

namespace ws {
namespace {

// Squeezes HUD sprites horizontally while squash mode is active, choosing for each one the x
// position that stays fixed. Tags come from a hook that stores a packet address with a frame
// number, and drawing code looks them up again by the packet's source address. For untagged
// sprites, a prepass walks the display list before drawing, keeps the candidates of the highest
// rank, groups neighbours and gives each group one anchor. The transform functions then look up
// that candidate by packet, so the prepass must run before the list is drawn. Tags and candidates
// both live in s_hud.
constexpr int kTagSlots = 4096;
constexpr int kTagProbes = 8;
constexpr uint32_t kTagLiveFrames = 2;
// Reduces an address to its word-aligned offset within 2 MiB, so mirrors of the same RAM word
// share a key: 0x80123456 becomes 0x123454.
constexpr uint32_t kPacketKeyMask = 0x1FFFFCu;
constexpr int kUiCandidateCapacity = 2048;
constexpr int kUiDenseCount = 31;
constexpr int kUiGroupGapPixels = 24;
constexpr uint32_t kPrepassMaxNodes = 262145;
constexpr uint32_t kListEnd = 0xFFFFFF;
constexpr uint16_t kNoRank = 0xFFFF;
// A gouraud textured quad takes 12 words, the longest packet that candidate() examines.
constexpr int kMaxPacketWords = 12;
constexpr int kCentreRowPixels = 24;
constexpr int kRectKind = 2, kQuadKind = 1;

struct Tag {
    uint32_t key, frame, value;
};

struct HudState {
    Tag tags[kTagSlots] = {};
    int auto_ui_squash = 0;
    WsUiCandidate prepass[kUiCandidateCapacity] = {};
    int prepass_count = 0;
    uint16_t prepass_rank = kNoRank;
    int auto_ui_dense = 0;
    uint64_t candidate_count = 0, transform_count = 0;
};
HudState s_hud;

inline int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// The unsigned difference survives a wrap of the frame counter. A tag stamped in frame 10 is live
// in frames 10, 11 and 12. Key 0 marks a slot that was never used.
bool tag_live(const Tag& t) { return t.key != 0 && frame_now() - t.frame <= kTagLiveFrames; }

// The live tag of key, or null.
const Tag* find_tag(uint32_t key) {
    if (key == 0) return nullptr;
    // Keys are word-aligned, so the two zero bits are dropped first. The mask needs kTagSlots to
    // be a power of two. Key 0x1FFFFC starts at slot 4095 and its probes continue at slot 0.
    const int home = int(key >> 2) & (kTagSlots - 1);
    // An expired or foreign slot does not end the search, because the tag may sit further along.
    // The probe count has to match the one used when tagging.
    for (int k = 0; k < kTagProbes; ++k) {
        const Tag& t = s_hud.tags[(home + k) & (kTagSlots - 1)];
        if (t.key == key && tag_live(t)) return &t;
    }
    return nullptr;
}

// The tag of the current packet: the word before it first, then the packet itself.
const Tag* packet_tag() {
    const uint32_t src = current_source_addr();
    if (src == 0xFFFFFFFFu) return nullptr;
    // The first command of a list node directly follows the node's header word, so a tag stored
    // under the header's address is found four bytes before the packet.
    if (const Tag* t = find_tag((src - 4) & kPacketKeyMask)) return t;
    return find_tag(src & kPacketKeyMask);
}

int display_height() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height ? int(info.height) : 240;
}

// Full-screen and large boxes are backgrounds, not HUD elements.
bool background_box(int x, int y, int w, int h) {
    int L, W;
    picture_span(&L, &W);
    const int H = display_height();
    if (x <= L && x + w >= L + W && y <= 0 && y + h >= H) return true;
    // With a 320x240 picture this catches boxes wider than 160 and taller than 60 pixels. A long
    // but thin bar stays eligible as HUD.
    return w > W / 2 && h > H / 4;
}

bool auto_ui_ready() {
    return s_hud.auto_ui_squash && squash_active() && !gpu_ws_present_native_43() &&
           current_source_addr() != 0xFFFFFFFFu;
}

const WsUiCandidate* find_candidate(uint32_t packet) {
    // Drawing compares the same masked address that add() stored, so both sides must use
    // kPacketKeyMask.
    for (int i = 0; i < s_hud.prepass_count; ++i)
        if (s_hud.prepass[i].packet == packet) return &s_hud.prepass[i];
    return nullptr;
}

void bounding_box(const int* x4, const int* y4, int* x0, int* y0, int* x1, int* y1) {
    *x0 = *std::min_element(x4, x4 + 4);
    *x1 = *std::max_element(x4, x4 + 4);
    *y0 = *std::min_element(y4, y4 + 4);
    *y1 = *std::max_element(y4, y4 + 4);
}

int anchor_of_span(int lo, int hi, int W) {
    // Six times the centre of the span, which avoids fractions when comparing with a third and two
    // thirds of W. For W = 320, the span 10 to 100 gives 330, below 640, so the anchor is 0. A
    // centre exactly on a third counts as the middle.
    const int64_t v = 3 * (int64_t(lo) + hi);
    if (v < 2 * int64_t(W)) return 0;
    if (v > 4 * int64_t(W)) return W;
    return W / 2;
}

// Reads one packet of the display list; false ends the node.
struct PrepassWalk {
    // Each empty node raises the rank, so nodes between two empty ones share a rank. At -1 no
    // empty node has been seen yet, and run() ignores the packets.
    int rank = -1;

    uint32_t read(uint32_t addr) const { return psx_read_word_raw(psx_mod_gpu_dma_resolve_address(addr)); }

    void candidate(uint32_t packet, const uint32_t* w, uint32_t opcode) {
        // Once the array is full, further packets get no entry, so the transform functions leave
        // them alone.
        if (s_hud.prepass_count >= kUiCandidateCapacity) return;
        const bool quad = opcode < 0x40;
        if (quad) {
            const bool gouraud = opcode & 0x10;
            // Gouraud vertices carry a colour word besides position and texture coordinates, so
            // positions lie at words 1, 4, 7 and 10 instead of 1, 3, 5 and 7.
            const int stride = gouraud ? 3 : 2;
            int xs[4], ys[4];
            for (int i = 0; i < 4; ++i) {
                xs[i] = sext11(w[1 + stride * i] & 0x7FF);
                ys[i] = sext11((w[1 + stride * i] >> 16) & 0x7FF);
            }
            if (!ws_axis_aligned_quad(xs, ys)) return;
            int x0, y0, x1, y1;
            bounding_box(xs, ys, &x0, &y0, &x1, &y1);
            // The texture page is in the upper half of the second vertex's texture word. The shift
            // to bit 11 keeps it clear of the row number that add() puts in bits 3 to 7.
            const uint32_t page_bits = ((w[gouraud ? 5 : 4] >> 16) & 0x1FF) << 11;
            add(packet, w, x0, y0, x1 - x0, y1 - y0, kQuadKind, page_bits);
            return;
        }
        int width = 16, height = 16;
        if (opcode <= 0x67) {
            width = int(w[3] & 0x3FF);
            height = int((w[3] >> 16) & 0x1FF);
            if (width == 0 || height == 0) return;
        } else if (opcode <= 0x77) {
            width = height = 8;
        }
        add(packet, w, sext11(w[1] & 0x7FF), sext11((w[1] >> 16) & 0x7FF), width, height, kRectKind, 0);
    }

    void add(uint32_t packet, const uint32_t* w, int x, int y, int width, int height, int kind, uint32_t page_bits) {
        if (background_box(x, y, width, height)) return;
        const int centre_y = y + height / 2;
        // Sprites group only within a band of 24 rows, judged by their centre: centre 100 gives
        // row 4. Centres above the screen fall into row 0.
        uint32_t b = centre_y >= 0 ? ((uint32_t(centre_y / kCentreRowPixels) << 3) & 0xFF) : 0;
        b |= page_bits;
        const uint32_t clut = w[2] >> 16;
        const uint32_t k = (clut * 0x9E3779B1u) ^ b;
        int L, W;
        picture_span(&L, &W);
        WsUiCandidate& c = s_hud.prepass[s_hud.prepass_count++];
        // Zero would result only when k equals kind, and that case is mapped to 1, so a group key
        // is never 0.
        c.group_key = k == uint32_t(kind) ? 1u : k ^ uint32_t(kind);
        // Stored relative to the picture, because grouping works from 0 to the width. The prepass
        // adds L back to the anchors at the end.
        c.left_x = x - L;
        c.width = width;
        c.anchor_x = 0;
        c.packet = packet & kPacketKeyMask;
        c.rank = uint16_t(rank);
    }

    void node(uint32_t addr, uint32_t words) {
        uint32_t pos = 0;
        while (pos < words) {
            const uint32_t packet = psx_mod_gpu_dma_resolve_address(addr + 4 + 4 * pos);
            const uint32_t w0 = psx_read_word_raw(packet);
            const uint32_t opcode = w0 >> 24;
            const int len = gp0_command_word_count(opcode);
            // An unknown length or a packet running past the node leaves no reliable start for the
            // next one. After an image upload, the following words are pixel data and must not be
            // parsed as commands.
            if (len <= 0 || pos + uint32_t(len) > words || (opcode >= 0xA0 && opcode <= 0xBF)) return;
            uint32_t w[kMaxPacketWords] = {w0};
            const int n = std::min(len, kMaxPacketWords);
            for (int i = 1; i < n; ++i) w[i] = read(addr + 4 + 4 * (pos + uint32_t(i)));
            const bool rect = (opcode >= 0x64 && opcode <= 0x67) || (opcode >= 0x74 && opcode <= 0x77) ||
                              (opcode >= 0x7C && opcode <= 0x7F);
            const bool quad = (opcode >= 0x2C && opcode <= 0x2F) || (opcode >= 0x3C && opcode <= 0x3F);
            if (rect || quad) candidate(packet, w, opcode);
            pos += uint32_t(len);
        }
    }

    // False when the list did not end within the node limit.
    bool run(uint32_t head) {
        uint32_t addr = head;
        // The limit guarantees an end even when the list links back to itself. The caller then
        // discards everything gathered.
        for (uint32_t visited = 0; visited < kPrepassMaxNodes; ++visited) {
            const uint32_t header = read(addr);
            const uint32_t words = header >> 24;
            if (words == 0) ++rank;
            else if (rank >= 0) node(addr, words);
            const uint32_t next = header & 0xFFFFFF;
            // Checked after the node has been processed, since the last node can carry packets
            // too.
            if (next == kListEnd) return true;
            addr = next;
        }
        return false;
    }
};

}  // namespace

bool packet_tagged() { return ws_mode != WS_OFF && packet_tag() != nullptr; }

void hud_reset_prepass_state() {
    s_hud.prepass_count = 0;
    s_hud.auto_ui_dense = 0;
    s_hud.prepass_rank = kNoRank;
}

void hud_debug(WsDebugInfo* out) {
    out->auto_ui_squash = s_hud.auto_ui_squash;
    out->auto_ui_dense = s_hud.auto_ui_dense;
    out->ui_prepass_rank = s_hud.prepass_rank == kNoRank ? -1 : s_hud.prepass_rank;
    out->ui_candidate_count = s_hud.candidate_count;
    out->ui_transform_count = s_hud.transform_count;
}

}  // namespace ws

using namespace ws;

// ---- Tagging ----

void psx_ws_sprite_tag(CPUState* ctx) {
    if (ws_mode == WS_OFF || ws_anchor_addr == 0 || !ctx) return;
    const uint32_t key = ctx->gpr[kRegA0] & kPacketKeyMask;
    if (key == 0) return;
    const uint32_t word = ctx->read_word ? ctx->read_word(ws_anchor_addr) : psx_read_word(ws_anchor_addr);
    // The low half-word is a signed coordinate: 0xFFF0 is kept as -16 in 32 bits and is read back
    // as int32_t by ws_tagged_anchor().
    const uint32_t value = uint32_t(int32_t(int16_t(word & 0xFFFF)));
    const int home = int(key >> 2) & (kTagSlots - 1);
    auto slot = [&](int k) -> Tag& { return s_hud.tags[(home + k) & (kTagSlots - 1)]; };
    Tag* chosen = nullptr;
    // Used slots never go back to key 0, so an existing entry for this key is met before any empty
    // slot and a key occupies only one slot.
    for (int k = 0; k < kTagProbes && !chosen; ++k)
        if (slot(k).key == 0 || slot(k).key == key) chosen = &slot(k);
    // With no free or matching slot, an expired one is reused, searching from the far end. If
    // slots 1 to 7 are all live, the home slot is overwritten and its old tag is lost.
    for (int k = kTagProbes - 1; k >= 1 && !chosen; --k)
        if (!tag_live(slot(k))) chosen = &slot(k);
    if (!chosen) chosen = &slot(0);
    const uint32_t frame = frame_now();
    *chosen = {key, frame, value};
    s_ev.last_tag_stamp = frame;
}

int psx_ws_prim_is_tagged() { return packet_tagged() ? 1 : 0; }

int ws_tagged_anchor(int* out_anchor) {
    if (!squash_active() || gpu_ws_present_native_43()) return 0;
    const Tag* t = packet_tag();
    if (!t) return 0;
    if (out_anchor) *out_anchor = int32_t(t->value);
    return 1;
}

// Same thirds rule as ws_ui_anchor_for_bounds(), but in screen coordinates with L included, so the
// result can go straight to squeeze_about().
int ws_hud_pivot(int x, int width) {
    int L, W;
    picture_span(&L, &W);
    const int64_t v = 6 * int64_t(x - L) + 3 * int64_t(width);
    if (v < 2 * int64_t(W)) return L;
    if (v > 4 * int64_t(W)) return L + W;
    return L + W / 2;
}

// Returns the squeezed width, or 0 when the sprite is to be drawn unchanged. The order sets the
// precedence: a tag's anchor, then the anchor of a prepass group, then the thirds pivot if
// ws_hud_sprt is on.
int ws_sprt_fixed_transform(int* x, int y, int size) {
    if (!x || !squash_active()) return 0;
    if (ws_mode != WS_OFF && gpu_ws_present_native_43()) return 0;
    int anchor = 0;
    if (ws_tagged_anchor(&anchor)) {
        *x = squeeze_about(*x, anchor);
        return squeeze_width(size);
    }
    int w = size;
    if (ws_auto_ui_transform_rect(x, y, &w, size)) return w;
    if (!ws_hud_sprt) return 0;
    const int pivot = ws_hud_pivot(*x, size);
    *x = squeeze_about(*x, pivot);
    return squeeze_width(size);
}

int ws_auto_ui_transform_rect(int* x, int y, int* width, int height) {
    if (!x || !width || *width <= 0) return 0;
    // Tagged packets are left to the tag path. Transforming them here as well would squeeze them
    // twice.
    if (ws_mode != WS_OFF && packet_tag()) return 0;
    if (background_box(*x, y, *width, height)) return 0;
    if (!auto_ui_ready()) return 0;
    const WsUiCandidate* c = find_candidate(current_source_addr() & kPacketKeyMask);
    if (!c) return 0;
    *x = squeeze_about(*x, c->anchor_x);
    *width = squeeze_width(*width);
    ++s_hud.candidate_count;
    ++s_hud.transform_count;
    return 1;
}

void ws_auto_ui_transform_quad(int* x4, const int* y4) {
    if (!x4 || !y4) return;
    if (ws_mode != WS_OFF && packet_tag()) return;
    if (!ws_axis_aligned_quad(x4, y4)) return;
    int x0, y0, x1, y1;
    bounding_box(x4, y4, &x0, &y0, &x1, &y1);
    if (background_box(x0, y0, x1 - x0, y1 - y0)) return;
    if (!auto_ui_ready()) return;
    const WsUiCandidate* c = find_candidate(current_source_addr() & kPacketKeyMask);
    if (!c) return;
    // Moving all four corners about the shared anchor narrows the quad and keeps its distance to
    // the rest of its group in proportion.
    for (int i = 0; i < 4; ++i) x4[i] = squeeze_about(x4[i], c->anchor_x);
    ++s_hud.candidate_count;
    ++s_hud.transform_count;
}

int ws_axis_aligned_quad(const int* x4, const int* y4) {
    if (!x4 || !y4) return 0;
    int x0, y0, x1, y1;
    bounding_box(x4, y4, &x0, &y0, &x1, &y1);
    // A quad without width or height is rejected first. Otherwise a vertex could count as left and
    // right at once and the corner bits would be ambiguous.
    if (x0 == x1 || y0 == y1) return 0;
    unsigned corners = 0;
    for (int i = 0; i < 4; ++i) {
        const bool left = x4[i] == x0, right = x4[i] == x1, top = y4[i] == y0, bottom = y4[i] == y1;
        if (!(left || right) || !(top || bottom)) return 0;
        corners |= 1u << ((right ? 1 : 0) + (bottom ? 2 : 0));
    }
    // Four vertices must fill all four corner bits, so each corner is used exactly once, in
    // whatever order. A repeated corner leaves a bit clear.
    return corners == 0xF;
}

// ---- UI prepass ----

void gpu_ws_begin_linked_list() { gpu_set_gp0_ot_rank(kNoRank); }
void gpu_ws_end_linked_list() { gpu_set_gp0_ot_rank(kNoRank); }

void gpu_ws_set_auto_ui_squash(int flag) {
    s_hud.auto_ui_squash = flag != 0;
    hud_reset_prepass_state();
    s_hud.candidate_count = s_hud.transform_count = 0;
}

void gpu_ws_prepass_linked_list(uint32_t head) {
    // Runs before the mode checks, so candidates of an earlier list cannot match packets of this
    // one when the prepass is skipped.
    hud_reset_prepass_state();
    if (!s_hud.auto_ui_squash || !squash_active() || gpu_ws_present_native_43()) return;
    PrepassWalk walk;
    if (!walk.run(head)) {
        s_hud.prepass_count = 0;
        return;
    }
    if (s_hud.prepass_count == 0) return;
    // The highest rank comes last in the list and is therefore drawn over the others. Candidates
    // of lower ranks are dropped and stay unsqueezed.
    uint16_t top = 0;
    for (int i = 0; i < s_hud.prepass_count; ++i) top = std::max(top, s_hud.prepass[i].rank);
    int kept = 0;
    for (int i = 0; i < s_hud.prepass_count; ++i)
        if (s_hud.prepass[i].rank == top) s_hud.prepass[kept++] = s_hud.prepass[i];
    s_hud.prepass_count = kept;
    s_hud.prepass_rank = top;
    const bool dense = kept > kUiDenseCount && !s_cfg.gte_game_mode_cfg;
    s_hud.auto_ui_dense = dense ? 1 : 0;
    ws_ui_group_assign(s_hud.prepass, kept, ws_disp_w(), dense);
    int L, W;
    picture_span(&L, &W);
    for (int i = 0; i < kept; ++i) s_hud.prepass[i].anchor_x += L;
}

int ws_ui_anchor_for_bounds(int x, int width, int screen_width) {
    const int64_t v = 6 * int64_t(x) + 3 * int64_t(width);
    if (v < 2 * int64_t(screen_width)) return 0;
    if (v > 4 * int64_t(screen_width)) return screen_width;
    return screen_width / 2;
}

void ws_ui_group_assign(WsUiCandidate* items, int count, int width, int dense) {
    if (!items || count <= 0) return;
    if (dense) {
        for (int i = 0; i < count; ++i) items[i].anchor_x = width / 2;
        return;
    }
    // Union-find parents and the span of every group, in one working block.
    int* work = new (std::nothrow) int[3 * size_t(count)];
    // Without memory for grouping, each item is anchored by its own bounds, so the call still sets
    // every anchor.
    if (!work) {
        for (int i = 0; i < count; ++i)
            items[i].anchor_x = ws_ui_anchor_for_bounds(items[i].left_x, items[i].width, width);
        return;
    }
    int* parent = work;
    int* lo = work + count;
    int* hi = work + 2 * count;
    std::iota(parent, parent + count, 0);
    auto root = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (items[i].group_key != items[j].group_key) continue;
            const int64_t li = items[i].left_x, ri = li + items[i].width;
            const int64_t lj = items[j].left_x, rj = lj + items[j].width;
            const int64_t gap = std::max<int64_t>(0, std::max(li, lj) - std::min(ri, rj));
            // Links chain: items that are too far apart still share a group when others bridge the
            // gap. Spans 10 to 26 and 50 to 66 are 24 apart and join, while a start at 51 would
            // not. Overlaps count as gap 0.
            if (gap <= kUiGroupGapPixels) parent[root(i)] = root(j);
        }
    }
    // Empty extremes, so the first member of a group sets both ends. Only entries at root indices
    // are used afterwards.
    std::fill(lo, lo + count, 0x7FFFFFFF);
    std::fill(hi, hi + count, -0x7FFFFFFF);
    for (int i = 0; i < count; ++i) {
        const int r = root(i);
        lo[r] = std::min(lo[r], items[i].left_x);
        hi[r] = std::max(hi[r], items[i].left_x + items[i].width);
    }
    for (int i = 0; i < count; ++i) {
        const int r = root(i);
        items[i].anchor_x = anchor_of_span(lo[r], hi[r], width);
    }
    delete[] work;
}
