/*
 * Tests the native replacement for a game's vertical-blank query routine, which
 * psx_vsync_query_hle_try either handles in full, returning 1, or declines, returning 0. Handled
 * calls have to leave the registers, stack words and elapsed time the routine would leave. For
 * listed callers the query can also jump the clock ahead to the next event while the drive loads
 * data. Settings, site lists and counters are global, so the fixture resets them before a test and
 * the stats text shows which path was taken.
 */
#include <gtest/gtest.h>

#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/load_accel.h"
#include "common/test_util.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"

namespace {

constexpr uint32_t kFunc = 0x80030000;
constexpr uint32_t kCounter = 0x80090100;
constexpr uint32_t kGpuStatPtr = 0x80090104;
constexpr uint32_t kTimer1Ptr = 0x80090108;
constexpr uint32_t kTimer1Cache = 0x8009010C;
constexpr uint32_t kCaller = 0x80011110;

struct VsyncQuery : ::testing::Test {
    CPUState cpu{};
    // Sets up a call that qualifies: the words in memory point at the registers the routine
    // expects, r4 holds -1 as the argument, and r31 is the return address. Resets come first so
    // that they cannot wipe these values. configure() is left to the tests, since one of them
    // needs the unconfigured state.
    void SetUp() override {
        memory_reset();
        psx_vsync_query_hle_reset();
        cpu_state_init(&cpu);
        psx_write_word(kCounter, 1234);
        psx_write_word(kGpuStatPtr, kGpuStatusRegister);
        psx_write_word(kTimer1Ptr, kTimer1CounterRegister);
        psx_write_word(kTimer1Cache, 55);
        cpu.gpr[4] = 0xFFFFFFFFu;
        cpu.gpr[16] = 0xAAAA;
        cpu.gpr[17] = 0xBBBB;
        cpu.gpr[29] = 0x801FFF00;
        cpu.gpr[31] = kCaller;
    }
    void configure() { psx_vsync_query_hle_configure(kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache); }
    std::string stats() {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof(buf));
        return buf;
    }
};

}  // namespace

TEST_F(VsyncQuery, UnconfiguredDoesNothing) {
    // Target 0 is tried as well, so that an address not yet configured cannot match by being zero.
    for (uint32_t target : {0u, kFunc, 0x80010000u}) EXPECT_EQ(psx_vsync_query_hle_try(&cpu, target), 0);
    EXPECT_EQ(stats(),
              "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,\"calls\":0,"
              "\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,\"horizon_sites\":0,"
              "\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":0,\"extra_horizon_hits\":0,"
              "\"extra_horizon_cycles\":0");
    // Starting from 1 shows that the zeros are written by the call.
    uint64_t hits = 1, cycles = 1;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(cycles, 0u);
    psx_vsync_query_hle_horizon_totals(nullptr, nullptr);
}

TEST_F(VsyncQuery, HandledCallLeavesTheRoutinesEffects) {
    configure();
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(cpu.gpr[2], 1234u);
    EXPECT_EQ(cpu.gpr[3], 55u);
    EXPECT_EQ(cpu.gpr[16], 0xAAAAu);
    EXPECT_EQ(cpu.gpr[17], 0xBBBBu);
    EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
    EXPECT_EQ(cpu.pc, kCaller);
    // The frame below the caller's stack pointer holds the saved r31, r17 and r16.
    EXPECT_EQ(psx_read_word(0x801FFF00 - 32 + 24), kCaller);
    EXPECT_EQ(psx_read_word(0x801FFF00 - 32 + 20), 0xBBBBu);
    EXPECT_EQ(psx_read_word(0x801FFF00 - 32 + 16), 0xAAAAu);
    EXPECT_GT(psx_get_cycle_count(), before);
    EXPECT_NE(stats().find("\"handled\":1,"), std::string::npos);
}

TEST_F(VsyncQuery, DeclinedCalls) {
    configure();
    // The four refusals are an argument other than -1, the switch off, precise mode and a changed
    // pointer word. Settings are put back in between so that a call has one reason to decline; the
    // counters 2 + 1 + 1 add up to the four calls.
    cpu.gpr[4] = 0xFFFFFFFEu;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    cpu.gpr[4] = 0xFFFFFFFFu;
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    psx_vsync_query_hle_set_enabled(1);
    g_precise_mode = 1;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    g_precise_mode = 0;
    psx_write_word(kGpuStatPtr, 0x1F801810);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    EXPECT_EQ(cpu.gpr[2], 0u);  // untouched: the translated routine runs
    const std::string s = stats();
    EXPECT_NE(s.find("\"calls\":4,\"handled\":0,\"fallback_mode\":2,\"fallback_diagnostic\":1,\"fallback_layout\":1"),
              std::string::npos)
        << s;
}

TEST_F(VsyncQuery, SiteLists) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    // i % 49 yields 49 distinct addresses, 0x80010000 to 0x80010180, and one repeat. The list
    // stops at 48, so further sites are dropped.
    for (uint32_t i = 0; i < 50; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80010000 + 8 * (i % 49));
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    const std::string s = stats();
    EXPECT_NE(s.find("\"horizon_sites\":48,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"extra_horizon_sites\":1,"), std::string::npos) << s;
}

TEST_F(VsyncQuery, HorizonThresholds) {
    // A distance of 64 is too short to skip and one above 1,200,000 too long; both give 0. With
    // the next event 64 cycles away, a drive interrupt at 5,000 supplies the distance instead.
    struct Case {
        uint32_t next_event, drive_irq, skip;
    } cases[] = {
        {65, 0, 65},
        {64, 0xFFFFFFFFu, 0},
        {64, 5000, 5000},
        {10, 64, 0},
        {1200000, 0, 1200000},
        {1200001, 0, 0},
        {0xFFFFFFFFu, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_vsync_query_hle_horizon_distance(c.next_event, c.drive_irq), c.skip)
            << c.next_event << " / " << c.drive_irq;
}

// Without a data load in the drive no skip happens, but the call is still handled.
TEST_F(VsyncQuery, NoSkipWhileTheDriveIsIdle) {
    configure();
    // The caller is listed and the any-caller switch is on, which leaves the idle drive as the
    // reason for no skip.
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    psx_vsync_query_hle_set_horizon_any(1);
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(cpu.gpr[2], 1234u);
    EXPECT_NE(stats().find("\"horizon_hits\":0,"), std::string::npos);
}

// While the drive streams data, a listed caller's query jumps the clock to the next enabled event (here
// the vertical blank); an unlisted caller and an extra-list caller with its switch off do not skip.
TEST_F(VsyncQuery, ListedCallerSkipsToTheNextEventWhileTheDriveLoads) {
    tessaly_test::TempDir dir;
    tessaly_test::write_file(dir / "disc.bin", std::vector<uint8_t>(2352 * 64, 0));
    psx_cycle_count = 0;
    interrupts_init();
    cdrom_init((dir / "disc.bin").c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x06);  // ReadN
    // Clock and drive move together in steps of 100 cycles. The bound of 1,000 steps turns a drive
    // that does not start into a failed assertion instead of an endless loop.
    for (int i = 0; i < 1000 && !cdrom_load_in_progress(); ++i) {
        psx_cycle_count += 100;
        cdrom_advance(100);
    }
    ASSERT_EQ(cdrom_load_in_progress(), 1);
    i_mask = 1;  // only the vertical blank is enabled

    configure();
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    psx_vsync_query_hle_add_extra_event_horizon_site(kCaller + 8);
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    struct Call {
        uint32_t caller;
        bool skips;
    } calls[] = {{kCaller + 8, false}, {kCaller + 16, false}, {kCaller, true}};
    uint64_t skipped = 0;
    for (const auto& c : calls) {
        cpu.gpr[31] = c.caller;
        cpu.gpr[29] = 0x801FFF00;
        // Measured right before the call, because handled calls move the clock and shorten the
        // distance.
        const uint32_t next = cycles_to_next_event();
        ASSERT_GE(next, kHorizonMinCycles);
        const uint64_t before = psx_get_cycle_count();
        ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
        const uint64_t took = psx_get_cycle_count() - before;
        if (c.skips) {
            // The routine's own cycles come on top of the skip, so the elapsed time may exceed
            // next, while the horizon counter below holds the skip alone.
            EXPECT_GE(took, next) << c.caller;
            skipped = next;
        } else {
            EXPECT_LT(took, 1000u) << c.caller;  // the routine's own few dozen cycles
        }
    }
    // With its switch on, the extra list skips too and is counted apart.
    psx_vsync_query_hle_set_extra_horizon_enabled(1);
    cpu.gpr[31] = kCaller + 8;
    cpu.gpr[29] = 0x801FFF00;
    const uint32_t extra = cycles_to_next_event();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    const std::string s = stats();
    EXPECT_NE(s.find("\"horizon_hits\":1,\"horizon_cycles\":" + std::to_string(skipped) + ","), std::string::npos) << s;
    EXPECT_NE(s.find("\"extra_horizon_hits\":1,\"extra_horizon_cycles\":" + std::to_string(extra)), std::string::npos)
        << s;
    uint64_t hits = 0, cycles = 0;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(cycles, skipped + extra);
    // The interrupt mask and the drive are globals that SetUp does not touch, so they are put back
    // here, while the folder with the disc image still exists.
    i_mask = 0;
    cdrom_init(nullptr);
}
