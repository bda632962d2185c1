// Projection hooks: widescreen adjustment of the projected X, the geometry-correction cache, the
// precision timeline and the dome probe.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "devices/gte.h"
#include "devices/gte_internal.h"
#include "devices/pgxp.h"
#include "gte_test_fixture.h"

using Tessaly::GTE::geometry_correction_store;
using Tessaly::GTE::ws_adjust_projection;

namespace {

constexpr uint32_t kRtpsSf = 0x00080001;

// RTPS set-up whose projection is easy to follow: zero rotation, TRX = tx (so IR1 = tx), TRZ = tz, H = 0x80.
// With tz = 0x100, n = 0x8000 and the projected X = OFX + tx * 0x8000 (16.16).
CPUState projector(int32_t tx, int32_t ty, int32_t tz, int32_t ofx = 0, int32_t ofy = 0) {
    CPUState cpu{};
    cpu.gte_ctrl[5] = static_cast<uint32_t>(tx);
    cpu.gte_ctrl[6] = static_cast<uint32_t>(ty);
    cpu.gte_ctrl[7] = static_cast<uint32_t>(tz);
    cpu.gte_ctrl[24] = static_cast<uint32_t>(ofx);
    cpu.gte_ctrl[25] = static_cast<uint32_t>(ofy);
    cpu.gte_ctrl[26] = 0x80;
    return cpu;
}

int16_t sx2(const CPUState& cpu) { return static_cast<int16_t>(cpu.gte_data[14] & 0xFFFF); }

}  // namespace
using GteWidescreen = GteFresh;
using GteGeometryCache = GteFresh;
using GtePrecisionTimeline = GteFresh;
using GteDiagnostics = GteFresh;

TEST_F(GteWidescreen, DisplayAspectSetsSquashScale) {
    gte_set_display_aspect(16, 9);  // 36:48 reduces to 3:4
    EXPECT_EQ(ws_adjust_projection(1000, 100), 750);
    EXPECT_EQ(ws_adjust_projection(-1001, 100), -750);  // truncated toward zero
    gte_set_display_aspect(21, 9);  // 36:63 = 4:7
    EXPECT_EQ(ws_adjust_projection(700, 100), 400);
    gte_set_display_aspect(4, 3);
    EXPECT_EQ(ws_adjust_projection(1000, 100), 1000);
    gte_set_display_aspect(0, 3);  // not positive: 1:1
    EXPECT_EQ(ws_adjust_projection(1000, 100), 1000);
    gte_set_display_aspect(INT32_MAX, 1);  // a scale beyond 32 bits: 1:1
    EXPECT_EQ(ws_adjust_projection(1000, 100), 1000);
    gte_set_display_aspect(1, INT32_MAX);
    EXPECT_EQ(ws_adjust_projection(1000, 100), 1000);
}

TEST_F(GteWidescreen, SquashNarrowsProjectedScreenX) {
    CPUState plain = projector(0x100, 0, 0x100);
    gte_execute(&plain, kRtpsSf);
    EXPECT_EQ(sx2(plain), 128);  // 0x100 * 0x8000 >> 16
    gte_set_display_aspect(16, 9);
    CPUState squashed = projector(0x100, 0, 0x100);
    gte_execute(&squashed, kRtpsSf);
    EXPECT_EQ(sx2(squashed), 96);
    EXPECT_EQ(squashed.gte_data[9], 0x100u);  // IR1 is left alone
}

TEST_F(GteWidescreen, FarDepthExemption) {
    gte_set_display_aspect(16, 9);
    EXPECT_EQ(gte_ws_set_suppress(5), 1);
    gte_ws_set_far_threshold(900);
    EXPECT_EQ(gte_ws_get_far_threshold(), 900);
    EXPECT_EQ(ws_adjust_projection(1000, 899), 750);
    EXPECT_EQ(ws_adjust_projection(1000, 900), 1000);
    EXPECT_EQ(ws_adjust_projection(1000, 2000), 1000);
    int32_t mn = -1, mx = -1, n = -1, far = -1;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 2000);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(far, 2);
    // Reading resets the statistics; an empty reading reports minimum 0.
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(far, 0);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(GteWidescreen, DomeWidening) {
    gte_ws_set_dome_expand(1, 16, 9);  // 48:36, i.e. 4/3 for far projections
    EXPECT_EQ(ws_adjust_projection(900, 899), 900);
    EXPECT_EQ(ws_adjust_projection(900, 900), 1200);
    gte_ws_set_dome_expand(1, 4, 3);  // not wider than 4:3: no widening
    EXPECT_EQ(ws_adjust_projection(900, 5000), 900);
    // With squash, suppression and dome on, a far projection is widened instead of squashed.
    gte_ws_set_dome_expand(1, 16, 9);
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    EXPECT_EQ(ws_adjust_projection(900, 1000), 1200);
    EXPECT_EQ(ws_adjust_projection(900, 100), 675);
}

TEST_F(GteWidescreen, DomeCallSitesSkipSquash) {
    gte_set_display_aspect(16, 9);
    // The caller-address word is 0, so the site compared is (0 - 8) & 0x1FFFFFFF.
    const uint32_t other[] = {0x80012340};
    gte_ws_configure_dome_sites(other, 1);
    EXPECT_EQ(ws_adjust_projection(1000, 100), 750);
    const uint32_t sites[] = {0x80012340, 0xFFFFFFF8};
    gte_ws_configure_dome_sites(sites, 2);
    EXPECT_EQ(ws_adjust_projection(1000, 100), 1000);
    gte_ws_configure_dome_sites(nullptr, 5);
    EXPECT_EQ(ws_adjust_projection(1000, 100), 750);
}

TEST_F(GteWidescreen, DomeProbeRecordsFarProjections) {
    gte_dome_probe(1, 100);
    for (uint32_t sz : {50u, 150u, 400u, 120u}) ws_adjust_projection(10, sz);
    uint32_t sites[10], counts[10], maxima[10];
    ASSERT_EQ(gte_dome_probe_dump(sites, counts, maxima, 10), 1);
    EXPECT_EQ(sites[0], 0u);
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(maxima[0], 400u);
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, maxima, 0), 0);
    // Switching on again clears the table; the sandbox records nothing.
    gte_dome_probe(1, 0);
    gte_replay_side_effects_begin();
    ws_adjust_projection(10, 500);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, maxima, 10), 0);
}

TEST_F(GteGeometryCache, ProjectionIsRememberedByScreenPosition) {
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    // X = 0x4000 + 3 * 0x8000 = 0x1C000 (1.75), Y = 0x1000 + 5 * 0x8000 = 0x29000 (2.0625).
    CPUState cpu = projector(3, 5, 0x100, 0x4000, 0x1000);
    gte_execute(&cpu, kRtpsSf);
    ASSERT_EQ(cpu.gte_data[14], 0x00020001u);  // SX = 1, SY = (0x1000 + 0x28000) >> 16 = 2
    int32_t x = 0, y = 0;
    ASSERT_EQ(gte_geometry_correction_lookup(0x00020001, &x, &y), 1);
    EXPECT_EQ(x, 0x1C000);
    EXPECT_EQ(y, 0x29000);
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(lookups, 1u);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(gte_geometry_correction_hits(), 1u);
    // A position never projected is an unrecorded miss.
    EXPECT_EQ(gte_geometry_correction_lookup(0x00030003, &x, &y), 0);
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(lookups, 2u);
    EXPECT_EQ(unrec, 1u);
}

TEST_F(GteGeometryCache, ConflictingProjectionsBecomeAmbiguous) {
    gte_geometry_correction_set(1);
    const uint32_t key = 0x0010FFF0;  // SX = -16, SY = 16
    geometry_correction_store(key, -16 << 16, 16 << 16);
    geometry_correction_store(key, -16 << 16, 16 << 16);  // the same position again: still usable
    int32_t x, y;
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 1);
    geometry_correction_store(key, (-16 << 16) + 0x100, 16 << 16);
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    uint32_t ambig = 0;
    gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambig);
    EXPECT_EQ(ambig, 2u);
    // A new generation forgets it.
    gte_precision_timeline_invalidate();
    geometry_correction_store(key, 1, 2);
    ASSERT_EQ(gte_geometry_correction_lookup(key, &x, &y), 1);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
}

TEST_F(GteGeometryCache, ScreenEdgesAreNeverStored) {
    gte_geometry_correction_set(1);
    int32_t x, y;
    for (uint32_t key : {0x000003FFu, 0x0000FC00u, 0x03FF0000u, 0xFC000000u}) {
        SCOPED_TRACE(key);
        geometry_correction_store(key, 7, 7);
        EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    }
    uint32_t lookups = 0, unrec = 0;
    gte_geometry_correction_stats(&lookups, nullptr, &unrec, nullptr);
    EXPECT_EQ(lookups, 4u);
    EXPECT_EQ(unrec, 4u);
    // Outside -1024..1023 nothing is even looked up.
    EXPECT_EQ(gte_geometry_correction_lookup(0x00000400, &x, &y), 0);
    gte_geometry_correction_stats(&lookups, nullptr, nullptr, nullptr);
    EXPECT_EQ(lookups, 4u);
}

TEST_F(GteGeometryCache, DisabledSandboxedAndSpeculative) {
    int32_t x, y;
    const uint32_t key = 0x00050005;
    geometry_correction_store(key, 1, 1);  // disabled and unallocated
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    gte_geometry_correction_set(1);
    gte_replay_side_effects_begin();
    geometry_correction_store(key, 1, 1);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    geometry_correction_store(key, 1, 1);
    // Inside a speculative section lookups answer nothing and are not counted.
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    uint32_t before = 0, after = 0;
    gte_geometry_correction_stats(&before, nullptr, nullptr, nullptr);
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    gte_geometry_correction_stats(&after, nullptr, nullptr, nullptr);
    EXPECT_EQ(after, before);
    // An invalidation inside the section takes effect when the outermost section ends.
    gte_precision_timeline_invalidate();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    gte_geometry_correction_stats(nullptr, nullptr, &after, nullptr);
    EXPECT_EQ(after, 2u);  // the miss after the sandboxed store and this one
    // Switching off and on again also starts a new generation (and clears the counters).
    geometry_correction_store(key, 1, 1);
    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_lookup(key, &x, &y), 0);
    EXPECT_EQ(gte_geometry_correction_hits(), 0u);
}

TEST_F(GtePrecisionTimeline, StateLoadForgetsPrecisionData) {
    pgxp_set_enabled(1);
    gte_geometry_correction_set(1);
    CPUState cpu = projector(3, 5, 0x100);
    gte_execute(&cpu, kRtpsSf);
    int32_t x, y;
    ASSERT_EQ(pgxp_get_gte_sxy(2, &x, &y), 1);
    ASSERT_EQ(gte_geometry_correction_lookup(cpu.gte_data[14], &x, &y), 1);
    cpu.gte_data[23] = 5;  // a loaded snapshot in non-canonical form
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(cpu.gte_data[23], 0u);
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(cpu.gte_data[14], &x, &y), 0);
}

TEST_F(GtePrecisionTimeline, SpeculativeSectionSuppressesTracking) {
    pgxp_set_enabled(1);
    gte_precision_speculative_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_test_suppress_depth(), 1);
    CPUState cpu = projector(3, 5, 0x100);
    gte_execute(&cpu, kRtpsSf);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 0);
    EXPECT_EQ(gte_precision_load_word(0x100, 0, &x, &y, &z), 0);
    gte_precision_speculative_end();
    gte_precision_speculative_end();  // unbalanced end: nothing
    EXPECT_EQ(pgxp_test_active(), 1);
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
}

TEST_F(GteDiagnostics, RingsAreEmpty) {
    EXPECT_EQ(gte_rtp_ring_total(), 0u);
    EXPECT_EQ(gte_latch_total(), 0u);
    EXPECT_EQ(gte_intpl_ring_total(), 0u);
    EXPECT_EQ(gte_get_exec_count(), 0u);
    char buffer[8] = "xyz";
    EXPECT_EQ(gte_rtp_ring_dump_json(buffer, sizeof buffer, 4), 0);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'q';
    EXPECT_EQ(gte_fstat_dump_json(buffer, 0, 4), 0);
    EXPECT_EQ(buffer[0], 'q');
    EXPECT_EQ(gte_latch_dump_json(nullptr, 16, 4), 0);
    EXPECT_EQ(gte_intpl_ring_dump_json(buffer, sizeof buffer, 4), 0);
}
