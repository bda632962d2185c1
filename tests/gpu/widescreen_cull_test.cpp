// Widescreen cull sites, automatic screen-cull detection, the aspect cone and angle widening.
#include "gpu/widescreen_cull.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cpu_state.h"
#include "core/device_ports.h"
#include "ws_fixture.h"

namespace {

// The empty subclass gives these tests a suite name of their own and a base that the cone fixture
// further down extends with its memory layout.
class WsCull : public ws_test::WsTest {};

// The source register comes first and the target second, the reverse of assembler order, so
// slti(2, 3, 320) is "slti r3, r2, 320", or 0x28430140. Immediates are cut to 16 bits, but
// register numbers are not masked and must stay within 0 to 31, or they spill into the
// neighbouring fields.
constexpr uint32_t slti(uint32_t rs, uint32_t rt, uint32_t imm) { return 0x28000000u | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr uint32_t sltiu(uint32_t rs, uint32_t rt, uint32_t imm) { return 0x2C000000u | rs << 21 | rt << 16 | (imm & 0xFFFF); }
// The offset counts instruction words from the delay slot, as MIPS branches do; masking it lets a
// negative offset be passed.
constexpr uint32_t bltz(uint32_t rs, uint32_t off) { return 0x04000000u | rs << 21 | (off & 0xFFFF); }
// Here the destination comes first, unlike in the compare encoders above. The primary opcode is 0,
// so the low six bits (0x21 for ADDU, 0x23 for SUBU) select the operation.
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x23; }
constexpr uint32_t kNop = 0;

TEST_F(WsCull, ScreenEdgeComparesWidenByTheMargin) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing, and it
        // lets the same call be repeated under both configurations.
        int (*hook)();
        int squash, off;
    };
    // With a margin of 53, an upper bound of 320 becomes 373, so 350 passes and 373 just fails. A
    // lower bound of 0 becomes -53, which is why -40 survives and -54 does not. The unsigned
    // compare has to cover both edges at once: -16 passes, as does 370, while 373 is the first
    // value out on the right. The vxrange value FFF0h is -16 as a signed halfword. The player
    // bound holds pixels in its upper half: 0x0140 is 320 and 0x01AA is 426, or 320 + 2 * 53.
    const Case cases[] = {
        {"slti 350 < 320", [] { return psx_ws_cull_slti(350, 320); }, 1, 0},
        {"slti 373 < 320", [] { return psx_ws_cull_slti(373, 320); }, 0, 0},
        {"slti_lower -40 < 0", [] { return psx_ws_cull_slti_lower(-40, slti(2, 3, 0)); }, 0, 1},
        {"slti_lower -60 < 0", [] { return psx_ws_cull_slti_lower(-60, slti(2, 3, 0)); }, 1, 1},
        {"sltiu -16 < 320", [] { return psx_ws_cull_sltiu(-16, 320); }, 1, 0},
        {"sltiu 370 < 320", [] { return psx_ws_cull_sltiu(370, 320); }, 1, 0},
        {"sltiu 373 < 320", [] { return psx_ws_cull_sltiu(373, 320); }, 0, 0},
        {"vxrange FFF0h", [] { return psx_ws_cull_vxrange(0xFFF0, slti(2, 3, 320)); }, 1, 0},
        {"vxrange 300", [] { return psx_ws_cull_vxrange(300, slti(2, 3, 320)); }, 1, 1},
        {"bltz -40", [] { return psx_ws_cull_bltz(-40); }, 0, 1},
        {"bltz -54", [] { return psx_ws_cull_bltz(-54); }, 1, 1},
        {"xclip", [] { return int(psx_ws_xclip_bound(100) == 0x7FFFFFFF); }, 1, 0},
        {"player bound", [] { return int(psx_ws_player_x_bound(0x01400000)); }, 0x01AA0000, 0x01400000},
    };
    wide(WS_SQUASH, 16, 9);
    // The numbers in the squash column hold only for this margin, so a different one stops the
    // test here instead of failing case after case. It comes from 320 * (16/9) / (4/3) = 426.7,
    // which leaves about 53 extra pixels on each side.
    ASSERT_EQ(psx_ws_x_margin(), 53);
    for (const Case& c : cases) EXPECT_EQ(c.hook(), c.squash) << c.what << " at 16:9";
    gpu_ws_configure(4, 3, 0, 0, WS_OFF);
    for (const Case& c : cases) EXPECT_EQ(c.hook(), c.off) << c.what << " with widescreen off";
}

// Every table the interpreter asks about notes whether it holds a site in g_ws_interp_sites, so that the
// interpreter asks none while all are empty; one table emptied leaves the others' sites asked about.
TEST_F(WsCull, EachSiteTableTellsTheInterpreterWhetherItHoldsASite) {
    // Static storage lets the lambdas below use these arrays without capturing them, which they
    // must not do if they are to convert to function pointers.
    static const uint32_t at[] = {0x80050000u}, word[] = {0x24050200u};
    static const int forced[] = {1};
    const struct {
        const char* what;
        void (*set)(bool one);
    } tables[] = {
        {"bias", [](bool one) { gpu_ws_set_explicit_cull_sites(one ? at : nullptr, one, nullptr, 0, nullptr, 0); }},
        {"slti", [](bool one) { gpu_ws_set_explicit_cull_sites(nullptr, 0, one ? at : nullptr, one, nullptr, 0); }},
        {"range", [](bool one) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, one ? at : nullptr, one); }},
        {"slti lower", [](bool one) { gpu_ws_set_slti_lower_cull_sites(one ? at : nullptr, one); }},
        {"negsub", [](bool one) { gpu_ws_set_negsub_cull_sites(one ? at : nullptr, one); }},
        {"vxrange", [](bool one) { gpu_ws_set_vxrange_cull_sites(one ? at : nullptr, one); }},
        {"depth", [](bool one) { gpu_ws_set_depth_cull_sites(one ? at : nullptr, one); }},
        {"plane nx", [](bool one) { gpu_ws_set_plane_nx_sites(one ? at : nullptr, one); }},
        {"xclip load", [](bool one) { gpu_ws_set_xclip_load_sites(one ? at : nullptr, one); }},
        {"keep", [](bool one) { gpu_ws_set_cull_keep_sites(one ? at : nullptr, word, forced, one); }},
        {"signed bound", [](bool one) { gpu_ws_set_signed_x_bound_sites(one ? at : nullptr, word, one); }},
        {"automatic culls", [](bool one) { gpu_ws_set_auto_hooks(one, 0); }},
        {"automatic backdrops", [](bool one) { gpu_ws_set_auto_hooks(0, one); }},
        {"aspect cone",
         [](bool one) {
             // The arrays are passed even when the table is being emptied, so in this row the
             // count alone decides whether a site is held.
             gpu_ws_set_aspect_cone(at, word, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, one, 0, 0, 0, 0,
                                    nullptr, nullptr, nullptr);
         }},
        {"angle", [](bool one) { gpu_ws_set_angle_sites(one ? at : nullptr, word, one); }},
        {"backdrop", [](bool one) { psx_ws_set_backdrop_sites(one ? at : nullptr, one); }},
    };
    // Every table is emptied first, so that a nonzero flag in the loop below can come only from
    // the table just filled.
    for (const auto& t : tables) t.set(false);
    ASSERT_EQ(g_ws_interp_sites, 0);
    for (const auto& t : tables) {
        t.set(true);
        EXPECT_NE(g_ws_interp_sites, 0) << t.what;
        t.set(false);
        EXPECT_EQ(g_ws_interp_sites, 0) << t.what;
    }
    // The loop above has one table filled at a time, so it would not notice a setter that clears
    // the whole flag when given no sites. Filling two and emptying the first does.
    gpu_ws_set_angle_sites(at, word, 1);
    psx_ws_set_backdrop_sites(at, 1);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    EXPECT_NE(g_ws_interp_sites, 0) << "the backdrop site is still there";
    psx_ws_set_backdrop_sites(nullptr, 0);
    EXPECT_EQ(g_ws_interp_sites, 0);
}

TEST_F(WsCull, DepthBoundAndPlaneNormalRoundToNearest) {
    wide(WS_SQUASH, 16, 9);
    // The bound grows by 4/3 and is rounded away from truncation: 2 gives 2.67 and so 3, and -2
    // mirrors it. The 900 row tells the exact aspect ratio from the pixel margin, since 900 *
    // 213/160 would give 1198.
    const int32_t bounds[][2] = {{2, 3}, {-2, -3}, {3, 4}, {900, 1200}};
    for (const auto& b : bounds) EXPECT_EQ(psx_ws_depth_bound(b[0]), b[1]) << b[0];
    // The normal component shrinks by the inverse ratio, 3/4. For -3 that is -2.25, which must
    // give -2; an arithmetic shift rounding down would give -3.
    EXPECT_EQ(psx_ws_plane_nx(4096), 3072);
    EXPECT_EQ(psx_ws_plane_nx(-3), -2);
    // A margin override of 0 turns both scalings into the identity even though the aspect is still
    // 16:9.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_depth_bound(2), 2);
    EXPECT_EQ(psx_ws_plane_nx(4096), 4096);
}

TEST_F(WsCull, SiteTablesMatchOnTheLow29BitsAndKeepSixtyFour) {
    std::vector<uint32_t> bias;
    for (uint32_t i = 0; i < 70; ++i) bias.push_back(0x80010000u + 4 * i);
    const uint32_t slti_sites[] = {0x00020000u};
    // The list is six longer than the table, and the surplus is dropped from its end. The range
    // list is null with a negative count, which must leave that table empty.
    gpu_ws_set_explicit_cull_sites(bias.data(), int(bias.size()), slti_sites, 1, nullptr, -3);
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x00010000u));
    // Entry 63 is the last one kept. The 0xA0000000 prefix names the same physical memory as
    // 0x80000000, so the match ignores the top three bits.
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0xA0010000u + 4 * 63));
    EXPECT_FALSE(psx_ws_is_cull_bias_site(0x80010000u + 4 * 64));
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80020000u));
    EXPECT_FALSE(psx_ws_is_cull_range_site(0x80020000u));

    // This is "lui r2, 0x0140", which loads 0x01400000, the same 320-pixel bound as in the player
    // case above. These sites compare the whole instruction word too, so changing only the
    // immediate loses the match.
    const uint32_t lui = 0x3C020140u;
    const uint32_t addrs[] = {0x80030000u}, words[] = {lui};
    gpu_ws_set_signed_x_bound_sites(addrs, words, 1);
    EXPECT_TRUE(psx_ws_is_signed_x_bound_site(0x00030000u, lui));
    EXPECT_FALSE(psx_ws_is_signed_x_bound_site(0x00030000u, lui + 1));
}

TEST_F(WsCull, KeepSitesNeedTheExpectedWordAndAMargin) {
    const uint32_t addrs[] = {0x80040000u}, expected[] = {slti(4, 2, 320)};
    const int results[] = {5};
    gpu_ws_set_cull_keep_sites(addrs, expected, results, 1);
    // -1 is neither possible result, so finding it unchanged after the mismatch shows that the
    // output is not written when the hook declines.
    int out = -1;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, slti(4, 2, 321), 0, &out), 0) << "another instruction word";
    EXPECT_EQ(out, -1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, expected[0], 0, &out), 1);
    EXPECT_EQ(out, 0) << "no margin: the game's own result";
    wide(WS_SQUASH, 16, 9);
    EXPECT_EQ(psx_ws_cull_keep_site(0x00040000u, expected[0], 0, &out), 1);
    EXPECT_EQ(out, 1) << "forced results are stored as 0 or 1";
    EXPECT_EQ(psx_ws_cull_keep_result(0, 7), 1);
}

TEST_F(WsCull, AutomaticDetectionOfScreenCulls) {
    EXPECT_TRUE(psx_ws_is_cull_w_imm(320));
    gpu_ws_set_cull_imms(nullptr, 5, nullptr, 0);
    EXPECT_TRUE(psx_ws_is_cull_w_imm(321)) << "a null list keeps the built-in widths";
    // A width compare and a height compare together mark a function as holding a screen cull; two
    // width compares, as in the next list, do not.
    const std::vector<uint32_t> func = {kNop, slti(2, 3, 320), kNop, sltiu(4, 5, 224)};
    EXPECT_TRUE(psx_ws_func_has_screen_cull(func.data(), int(func.size())));
    const std::vector<uint32_t> width_only = {slti(2, 3, 320), slti(2, 3, 321)};
    EXPECT_FALSE(psx_ws_func_has_screen_cull(width_only.data(), 2));
    // The same two-width function is tested again with 320 in the height list as well, so only
    // counting one compare twice could change the answer.
    const uint32_t heights[] = {320};
    gpu_ws_set_cull_imms(nullptr, 0, heights, 1);
    EXPECT_FALSE(psx_ws_func_has_screen_cull(width_only.data(), 2)) << "a width is not also a height";

    // BLTZ with the width compare in its delay slot, and the ADDU/SUBU pattern.
    const std::vector<uint32_t> direct = {bltz(2, 4), slti(2, 3, 320)};
    EXPECT_TRUE(psx_ws_cull_bltz_at(direct.data(), 2, 0));
    // The sum and the difference use the same two operands: r6 = r4 + r5 is tested for being
    // negative (off the left edge) and r7 = r4 - r5 against the width (off the right edge). The
    // index passed must be that of the BLTZ, here 1, and the compare sits at index 5, so a count
    // of 5 hides it.
    const std::vector<uint32_t> pattern = {addu(6, 4, 5), bltz(6, 8), kNop, subu(7, 4, 5), kNop, sltiu(7, 8, 321)};
    EXPECT_TRUE(psx_ws_cull_bltz_at(pattern.data(), int(pattern.size()), 1));
    EXPECT_FALSE(psx_ws_cull_bltz_at(pattern.data(), 5, 1)) << "the compare lies beyond the words given";
    EXPECT_FALSE(psx_ws_cull_bltz_at(pattern.data(), int(pattern.size()), 0));
    EXPECT_FALSE(psx_ws_cull_bltz_at(direct.data(), 2, 7));
}

TEST_F(WsCull, AnglesWidenByTheMargin) {
    // A full turn is 4096, and the tangent of the angle is scaled by (160 + margin) / 160. For
    // 512, or 45 degrees, at margin 53 the tangent becomes 1.331, whose angle is 53.1 degrees, or
    // 604. Inputs outside the first quarter turn, negative ones included, give 1023, one step
    // short of 90 degrees.
    const int32_t cases[][3] = {{512, 53, 604}, {256, 53, 329}, {1000, 53, 1006}, {512, 120, 686},
                                {512, 0, 512},  {0, 53, 0},     {2000, 53, 1023}, {-5, 53, 1023}};
    for (const auto& c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c[0], c[1]), c[2]) << c[0] << " at " << c[1];

    const uint32_t addiu = 0x24050200u;  // addiu a1, zero, 512
    const uint32_t addrs[] = {0x80050000u}, words[] = {addiu};
    gpu_ws_set_angle_sites(addrs, words, 1);
    int32_t out = 0;
    EXPECT_EQ(psx_ws_angle_site(0x80050000u, addiu + 1, &out), 0);
    EXPECT_EQ(psx_ws_angle_site(0x80050000u, addiu, &out), 1);
    EXPECT_EQ(out, 512) << "4:3: identity";
    wide(WS_SQUASH, 16, 9);
    EXPECT_EQ(psx_ws_angle_site(0x00050000u, addiu, &out), 1);
    EXPECT_EQ(out, 604);
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    // Three calls were made, but the one with the wrong instruction word is not counted.
    EXPECT_EQ(info.angle_calls, 2u);
    EXPECT_EQ(info.angle_43_identity, 1u);
    EXPECT_EQ(info.angle_max_widened, 604);
}

class WsAspectCone : public WsCull {
protected:
    static constexpr uint32_t kSite = 0x80060000u;
    static constexpr uint32_t kForward = 0x80070000u;
    static constexpr uint32_t kQueueCount = 0x80070100u;
    static constexpr uint32_t kObject = 0x80071000u;
    // Cone of 45 degrees each side (cos 0.707), looking along the first axis.
    void configure(int queue_guard, int32_t capacity, int reserve) {
        const uint32_t addrs[] = {kSite}, expected[] = {0};
        // Cosines are scaled by 1024, so 724 stands for 0.707.
        const int32_t cos[] = {724};
        // The first four arrays hold register numbers: the object pointer in r4 and the three
        // position components in r5 to r7.
        const uint8_t obj[] = {4}, p0[] = {5}, p1[] = {6}, p2[] = {7}, guard[] = {uint8_t(queue_guard)};
        // Each mask has one bit per object type, so bit 3 assigns type 3 to the first queue; the
        // other two queues have no types.
        const uint32_t counts[3] = {kQueueCount, 0, 0}, masks[3] = {1u << 3, 0, 0};
        const int32_t caps[3] = {capacity, 0, 0};
        // The 8 is the byte offset of the type within an object, and the 10 is the hysteresis in
        // pixels.
        gpu_ws_set_aspect_cone(addrs, expected, cos, obj, p0, p1, p2, guard, 1, kForward, 8, 10, reserve, counts, caps,
                               masks);
        // The forward vector is three consecutive halfwords in which 4096 is unit length.
        ram_half(kForward, 4096);
        ram_half(kForward + 2, 0);
        ram_half(kForward + 4, 0);
    }
    // Object at depth 1000 and lateral offset x: the plain cone holds |x| <= 1000.
    static int decide(int32_t lateral, int unwidened = 1) {
        // A result of 1 means the object is culled and 0 that it is drawn. The object address is
        // also the key under which the earlier decision is remembered, so repeated calls depend on
        // each other.
        return psx_ws_aspect_cone_result(kSite, unwidened, kObject, 1000, lateral, 0);
    }
};

TEST_F(WsAspectCone, ConeContainment) {
    // At 45 degrees the object lies on the cone's edge, which counts as inside: 1000 / 1414.2 is
    // 0.7071, just above 724 / 1024.
    EXPECT_TRUE(psx_ws_aspect_cone_contains(1000, 1000, 0, 4096, 0, 0, 724, 0));
    EXPECT_FALSE(psx_ws_aspect_cone_contains(1000, 1100, 0, 4096, 0, 0, 724, 0));
    // At depth 1000 the widened limit is about 1331.
    EXPECT_TRUE(psx_ws_aspect_cone_contains(1000, 1300, 0, 4096, 0, 0, 724, 53)) << "widened by 213/160";
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 0, 1000, 0, 0, 4096, 724, 53)) << "a vertical forward vector";
    EXPECT_FALSE(psx_ws_aspect_cone_contains(-1000, 0, 0, 4096, 0, 0, 724, 53)) << "behind the camera";
    EXPECT_FALSE(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, 1024, 0)) << "threshold out of range";
}

TEST_F(WsAspectCone, HysteresisKeepsObjectsThatWereKept) {
    configure(0, 0, 0);
    EXPECT_EQ(decide(1200), 1) << "4:3: the game's own result";
    // Lateral limits at depth 1000 are about 1331 for the cone (213/160) and about 1394 with
    // hysteresis (223/160), so 1335 falls between them. The order of the calls matters: 1300 marks
    // the object as kept, 1500 clears that mark, and 1335 therefore gets a different answer before
    // and after.
    wide(WS_SQUASH, 16, 9);
    // Guard band is the cone widened by 53; hysteresis adds 10 more pixels' worth.
    EXPECT_EQ(decide(1300), 0) << "inside the widened cone";
    EXPECT_EQ(decide(1335), 0) << "just outside, but kept before and inside the hysteresis band";
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 1, kObject + 4, 1000, 1335, 0), 1) << "never kept: rejected";
    EXPECT_EQ(decide(1500), 1) << "outside the hysteresis band";
    EXPECT_EQ(decide(1335), 1) << "no longer kept";
    EXPECT_EQ(decide(1500, 0), 0) << "the game keeps it itself";
    WsAspectConeSiteDebug d{};
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &d), 1);
    EXPECT_EQ(d.addr, 0x80060000u);
    // The seven calls are the 4:3 one, the plain keep at 1300, one hysteresis keep, three
    // rejections (the other object, 1500, then 1335 again) and the game's own keep.
    EXPECT_EQ(d.calls, 7u);
    EXPECT_EQ(d.identity_43, 1u);
    EXPECT_EQ(d.hysteresis_keep, 1u);
    EXPECT_EQ(d.outside_reject, 3u);
    EXPECT_EQ(d.vanilla_keep, 1u);
}

TEST_F(WsAspectCone, FullQueuesRejectObjectsOutsideTheVisibleCone) {
    configure(1, 10, 2);
    wide(WS_SQUASH, 16, 9);
    // At depth 1000 the guard band reaches about 1581 (253/160), so 1500 lies in it but outside
    // the visible limit of about 1331.
    gpu_ws_set_cull_guard_pixels(40);  // visible cone: margin 53 + 40 - 40 = 53, guard band 93
    memory_get_ram_ptr()[(kObject + 8) & 0x1FFFFF] = 3;  // type 3 belongs to queue 0
    // Capacity 10 minus reserve 2 makes 8 the first count at which guard-band objects are turned
    // away; visible ones are still accepted.
    ram_half(kQueueCount, 8);
    EXPECT_EQ(decide(1300), 0) << "visible";
    EXPECT_EQ(decide(1500), 1) << "guard band, queue at capacity minus reserve";
    ram_half(kQueueCount, 7);
    EXPECT_EQ(decide(1500), 0) << "room left in the queue";
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.cone_queue_reject, 1u);
    EXPECT_EQ(info.cone_guard_keep, 1u);
    // The high-water mark stays at 8 although the queue count has since dropped to 7.
    EXPECT_EQ(info.cone_queue_highwater01 & 0xFFFF, 8u);
}

TEST_F(WsAspectCone, SiteHookReadsTheConfiguredRegisters) {
    configure(0, 0, 0);
    wide(WS_SQUASH, 16, 9);
    CPUState cpu{};
    cpu.gpr[4] = kObject;
    cpu.gpr[5] = 1000;
    // Registers 5 to 7 hold the position; r7 keeps its zero from the initialiser and serves as the
    // third component.
    cpu.gpr[6] = 0x10000 + 1300;  // only the low half counts
    // Taken as a full word this would be 66836, far outside the cone, so the result of 0 below
    // shows that the upper half is dropped.
    int out = -1;
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, 0x12345678, 1, &out), 0) << "another instruction word";
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, 0, 1, &out), 1) << "a word of 0 matches on the address";
    EXPECT_EQ(out, 0);
    // The return value says only whether the address is a configured site; the decision itself
    // goes to the output.
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite + 4, 0, 1, &out), 0);
}

}  // namespace
