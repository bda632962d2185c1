// HUD transforms in squash mode: sprite tags, the HUD pivot, UI groups and the display-list prepass.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu_state.h"
#include "gpu/widescreen.h"
#include "ws_fixture.h"

namespace {

using ws_test::kPacketAddr;

// Guest RAM halfword that holds the anchor x. Tests pass it as the third argument of
// gpu_ws_configure; a 0 there leaves the tag hook without an anchor source.
constexpr uint32_t kAnchorAddr = 0x80001000u;

class WsHud : public ws_test::WsTest {
protected:
    // Tags the packet at addr with anchor x through the game's sprite-tag hook.
    void tag(uint32_t addr, int16_t anchor) {
        // The hook takes the anchor from guest memory, not from a register, so the halfword must
        // be written before the call. The cast keeps the bit pattern of a negative anchor.
        ram_half(kAnchorAddr, uint16_t(anchor));
        CPUState cpu{};
        cpu.gpr[kRegA0] = addr;
        psx_ws_sprite_tag(&cpu);
    }
    // Makes addr the current GP0 packet's source address (a no-op packet from there).
    static void current_packet(uint32_t addr) { packet(addr, {0x00000000}); }
};

// Untagged sprites get their pivot from the screen third they lie in. The function moves x in
// place and returns the new width, with 0 meaning that the sprite was left alone.
TEST_F(WsHud, HudSpriteIsSqueezedAboutTheEdgeItBelongsTo) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 1, WS_SQUASH);
    struct Case {
        int x, size, new_x, new_w;
    };
    // At 16:9 the squeeze factor is 3/4. The offset from the pivot is rounded to nearest before
    // the division: (10 x 3 + 2) / 4 = 8 for the left case, and (-10 x 3 - 2) / 4 = -8 from pivot
    // 160, so 152, for the middle one.
    const Case cases[] = {
        {280, 32, 290, 24},  // right third: pivot 320, (280 - 320) x 3 - 2 truncated by 4
        {10, 16, 8, 12},     // left third: pivot 0
        {150, 16, 152, 12},  // middle: pivot 160
    };
    for (const Case& c : cases) {
        int x = c.x;
        EXPECT_EQ(ws_sprt_fixed_transform(&x, 100, c.size), c.new_w) << c.x;
        EXPECT_EQ(x, c.new_x) << c.x;
    }
    gpu_ws_configure(16, 9, 0, 0, WS_SQUASH);
    int x = 280;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 100, 32), 0) << "without hud_sprt_squash untagged sprites stay";
    EXPECT_EQ(x, 280);
}

// The fourth configure argument is 0 here, so the squeeze can only come from the tag. The tag is
// stored at frame 100, still counts at 102 and is dead at 103.
TEST_F(WsHud, TaggedSpritesUseTheirAnchorWhileTheTagLives) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, WS_SQUASH);
    gpu_ws_set_gte_game_mode(1);  // a live tag is then enough evidence against the 4:3 fallback
    to_frame(100);
    tag(kPacketAddr + 4, 320);  // the tag names the word before the packet
    to_frame(102);
    current_packet(kPacketAddr + 8);
    EXPECT_TRUE(psx_ws_prim_is_tagged());
    int x = 280;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, 32), 24);
    EXPECT_EQ(x, 290);
    // The lookup gives back the anchor as the game stored it, before any scaling.
    int anchor = 0;
    EXPECT_TRUE(ws_tagged_anchor(&anchor));
    EXPECT_EQ(anchor, 320);
    to_frame(103);
    EXPECT_FALSE(psx_ws_prim_is_tagged()) << "tags live for 2 frames";
    current_packet(kPacketAddr + 0x100);
    EXPECT_FALSE(psx_ws_prim_is_tagged());
}

TEST_F(WsHud, SpriteTagHookNeedsAnAnchorAddressAndAMode) {
    gpu_ws_configure(16, 9, 0, 0, WS_SQUASH);
    tag(kPacketAddr, 100);
    current_packet(kPacketAddr);
    EXPECT_FALSE(psx_ws_prim_is_tagged()) << "sprite_anchor_addr 0";
    gpu_ws_configure(4, 3, kAnchorAddr, 0, WS_OFF);
    tag(kPacketAddr, 100);
    EXPECT_FALSE(psx_ws_prim_is_tagged()) << "widescreen off";
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    // Neither hook call stored a tag: the stamp of the last tag is not a frame number.
    EXPECT_EQ(info.last_tag_stamp, -1000);
}

TEST_F(WsHud, TagTableProbesEightSlotsAndReusesDeadOnes) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, WS_SQUASH);
    // Nine keys with the same home slot: the ninth replaces the highest probe once its tag is dead.
    const uint32_t stride = 4096 * 4;
    // Eight tags fill every slot that a key with this home can probe, in the order of i.
    for (uint32_t i = 0; i < 8; ++i) tag(kPacketAddr + 4 + i * stride, int16_t(i));
    to_frame(5);
    // The refresh has to come before the ninth key. By frame 5 the eight old tags are past their
    // two frames, so without it slot 7 would be the highest dead probe and would be taken instead
    // of slot 6.
    tag(kPacketAddr + 4 + 7 * stride, 70);  // one key refreshed
    tag(kPacketAddr + 4 + 8 * stride, 80);
    // The lookup address is one word past the tagged one, hence + 8 against the + 4 used when
    // tagging.
    current_packet(kPacketAddr + 8 + 8 * stride);
    EXPECT_TRUE(psx_ws_prim_is_tagged());
    current_packet(kPacketAddr + 8 + 7 * stride);
    EXPECT_TRUE(psx_ws_prim_is_tagged()) << "the live key was kept";
    current_packet(kPacketAddr + 8 + 6 * stride);
    EXPECT_FALSE(psx_ws_prim_is_tagged()) << "the highest dead probe was reused";
}

TEST_F(WsHud, UiGroupsJoinWithinTwentyFourPixels) {
    // Each item starts with its key, x and width. The first two span [0, 10) and [34, 44), a gap
    // of exactly 24, and still join; [150, 160) and [185, 195) are 25 apart and do not.
    std::vector<WsUiCandidate> items = {
        {7, 0, 10, 0, 0, 0}, {7, 34, 10, 0, 0, 0}, {7, 150, 10, 0, 0, 0}, {7, 185, 10, 0, 0, 0}, {9, 290, 20, 0, 0, 0},
    };
    ws_ui_group_assign(items.data(), int(items.size()), 320, 0);
    EXPECT_EQ(items[0].anchor_x, 0) << "group [0, 44): left";
    EXPECT_EQ(items[1].anchor_x, 0);
    EXPECT_EQ(items[2].anchor_x, 160) << "25 pixels from the next: a group of its own in the middle";
    EXPECT_EQ(items[3].anchor_x, 160);
    EXPECT_EQ(items[4].anchor_x, 320) << "another key: right";
    ws_ui_group_assign(items.data(), int(items.size()), 320, 1);
    for (const WsUiCandidate& c : items) EXPECT_EQ(c.anchor_x, 160) << "dense layouts anchor at the centre";
    // The same bounds as the 32 pixel sprite at 280, whose pivot is also the right edge.
    EXPECT_EQ(ws_ui_anchor_for_bounds(280, 32, 320), 320);
}

// Corners may start anywhere and run either way round, but all four corners of the bounding box
// must be present. In the last case (0, 0) occurs twice, so (0, 20) is missing although each
// coordinate lies on an edge.
TEST_F(WsHud, AxisAlignedQuads) {
    const int x1[] = {0, 10, 10, 0}, y1[] = {0, 0, 20, 20};
    const int x2[] = {10, 0, 0, 10}, y2[] = {20, 20, 0, 0};
    const int x3[] = {0, 10, 12, 0}, y3[] = {0, 0, 20, 20};
    const int x4[] = {0, 0, 0, 0}, y4[] = {0, 0, 20, 20};
    const int x5[] = {0, 10, 0, 10}, y5[] = {0, 0, 0, 20};
    EXPECT_TRUE(ws_axis_aligned_quad(x1, y1));
    EXPECT_TRUE(ws_axis_aligned_quad(x2, y2));
    EXPECT_FALSE(ws_axis_aligned_quad(x3, y3));
    EXPECT_FALSE(ws_axis_aligned_quad(x4, y4)) << "zero width";
    EXPECT_FALSE(ws_axis_aligned_quad(x5, y5)) << "a corner left empty";
}

// Builds a GPU linked list in guest RAM so that the prepass can walk it before the packets are
// drawn. Each node is a header, with the word count in the top byte and the 24-bit link below,
// followed by its packet words.
class WsPrepass : public WsHud {
protected:
    static constexpr uint32_t kList = 0x80180000u;
    // Where the next node goes. Nodes are laid out back to back, and setting this starts another
    // list elsewhere.
    uint32_t next_node = kList;
    // Appends an ordering-table node holding the words; returns the address of its first packet word.
    uint32_t node(std::initializer_list<uint32_t> words, bool last = false) {
        const uint32_t at = next_node;
        // The link is written before the next node exists, so it assumes that the next call
        // appends directly behind this one. A node of four words links 20 bytes ahead; 0xFFFFFF
        // ends the list.
        const uint32_t next = last ? 0xFFFFFFu : (at + 4 + 4 * uint32_t(words.size())) & 0xFFFFFF;
        ram_word(at, uint32_t(words.size()) << 24 | next);
        uint32_t a = at + 4;
        for (uint32_t w : words) {
            ram_word(a, w);
            a += 4;
        }
        next_node = at + 4 + 4 * uint32_t(words.size());
        return at + 4;
    }
    // Packs a vertex word, y above x. Masking to 11 bits keeps a negative x from spilling into y.
    static uint32_t rect(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }
};

// The empty nodes act as ordering-table steps, so the sprite after the first has rank 0 and the
// two after the second have rank 1. Only sprites of the highest rank are transformed.
TEST_F(WsPrepass, TopLayerSpritesAreSqueezedAboutTheirGroupAnchor) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_SQUASH);
    gpu_ws_set_auto_ui_squash(1);
    node({}, false);                                                     // rank 0
    const uint32_t low = node({0x64808080, rect(280, 20), 0x00010000, 0x00100020});
    node({});                                                            // rank 1
    const uint32_t icon = node({0x64808080, rect(280, 20), 0x00020000, 0x00100020});
    // Opcode 0x74 is a fixed 8 x 8 sprite and carries no size word, unlike 0x64, whose last word
    // here means 32 x 16.
    const uint32_t icon2 = node({0x74808080, rect(270, 40), 0x00020000});
    node({}, true);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(kList);
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.ui_prepass_rank, 1);

    // The prepass results are looked up by packet address, so the source address must be set
    // before each transform.
    packet(icon, {0x00000000});
    int x = 280, w = 32;
    EXPECT_TRUE(ws_auto_ui_transform_rect(&x, 20, &w, 16));
    EXPECT_EQ(x, 290);
    EXPECT_EQ(w, 24);
    packet(icon2, {0x00000000});
    x = 270;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 40, 8), 6) << "an 8 x 8 sprite of the same layer";
    packet(low, {0x00000000});
    x = 280;
    w = 32;
    EXPECT_FALSE(ws_auto_ui_transform_rect(&x, 20, &w, 16)) << "not on the top layer";
    gpu_ws_get_debug(&info);
    // The two icons were counted; the refused sprite of the lower layer was not.
    EXPECT_EQ(info.ui_transform_count, 2u);
}

TEST_F(WsPrepass, BackgroundsAreNoCandidatesAndUnendedListsAreDropped) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_SQUASH);
    gpu_ws_set_auto_ui_squash(1);
    node({});
    // The size word 0x00F00140 is 320 x 240, a sprite that covers the whole screen.
    const uint32_t bg = node({0x64808080, rect(0, 0), 0x00010000, 0x00F00140});
    node({}, true);
    gpu_ws_prepass_linked_list(kList);
    packet(bg, {0x00000000});
    int x = 0, w = 320;
    EXPECT_FALSE(ws_auto_ui_transform_rect(&x, 0, &w, 240));

    // A list that loops forever: the walk gives up and keeps nothing.
    next_node = kList + 0x1000;
    // An empty node whose link is its own address.
    ram_word(kList + 0x1000, (kList + 0x1000) & 0xFFFFFF);
    gpu_ws_prepass_linked_list(kList + 0x1000);
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    // Rank -1 means that no layer was kept, including the one from the first list.
    EXPECT_EQ(info.ui_prepass_rank, -1);
}

}  // namespace
