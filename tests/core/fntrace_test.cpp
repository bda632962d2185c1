// Function-entry trace: game start at the entry address, the armed trace with its freeze, the
// dispatch rings, the site records and the crossing probe.
#include "core/fntrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/memory.h"

namespace {

// Each test drives the trace through fntrace_record with a CPU state the fixture owns, then checks
// the global rings, counters and JSON output. The recorder reads registers from that CPU state
// (a0, sp) and words from guest RAM, so a test sets these up before the call it wants recorded.
// The trace state is global and SetUp resets it, so sequence counts start at zero in each test.
// The starting stack pointer in main RAM is the baseline for the stack-domain test.
class Fntrace : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        psx_cycles_reset_for_boot();
        psx_dispatch_reset();
        fntrace_reset();
        cpu_state_init(&cpu);
        cpu.gpr[kRegSp] = 0x801FFF00;
        g_overlay_region_floor = kDefaultOverlayRegionFloor;
        g_text_image_lo = kDefaultTextImageLo;
    }
    CPUState cpu{};
};

// Entry matching goes by physical address: 0x00010000 and 0xA0010000 both name offset 0x10000, the
// same place as the registered 0x80010000.
TEST_F(Fntrace, GameStartsAtTheEntryInAnySegment) {
    for (u32 a : {0x00010000u, 0xA0010000u}) {
        // Also puts the started state back. Without that the second pass would fail the check for
        // 0 below, since the first pass ended with the game started.
        fntrace_set_game_range(0x80010000);
        // Nonzero words make the clearing of the first 16 RAM bytes at game start visible.
        for (u32 i = 0; i < 16; i += 4) psx_write_word(i, 0x11111111u);
        // Covers 0x10000 up to 0x6FFFF, so page 0x6F000 checked below is the last one marked.
        dirty_ram_mark_executable_range(0x10000, 0x60000);  // the boot-time load of the executable
        psx_write_word(0x80008000, 1);
        fntrace_record(&cpu, 0x80020000);  // elsewhere: not the start
        ASSERT_EQ(fntrace_is_game_started(), 0);
        fntrace_record(&cpu, a);
        EXPECT_EQ(fntrace_is_game_started(), 1) << std::hex << a;
        for (u32 i = 0; i < 16; i += 4) EXPECT_EQ(psx_read_word(i), 0u) << "RAM byte " << i;
        EXPECT_EQ(dirty_ram_is_dirty(0x10000), 0);  // the text's dirty marks are gone
        EXPECT_EQ(dirty_ram_is_dirty(0x6F000), 0);
        EXPECT_EQ(dirty_ram_is_dirty(0x8000), 1);  // kernel marks stay
    }
}

TEST_F(Fntrace, WithoutAKnownEntryTheGameNeverStarts) {
    fntrace_record(&cpu, 0x80010000);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    // The dirty-RAM dispatcher's test counts only the exact entry.
    fntrace_set_game_range(0x80010000);
    // Four bytes past the entry is not accepted, and it does not spoil the exact match that
    // follows.
    fntrace_maybe_mark_game_started(&cpu, 0x80010004);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    EXPECT_EQ(fntrace_is_game_started(), 1);
}

// The loop offers 33 addresses, 0x80020000 to 0x80020080. The last finds the list full and is
// dropped, so index 31 holds 0x80020000 + 4 * 31 = 0x8002007C and index 32 reads as 0.
TEST_F(Fntrace, ArmedTraceKeepsThirtyTwoAddressesAndFreezesAtAJumpToZero) {
    for (u32 i = 0; i < 33; ++i) fntrace_arm(0x80020000u + 4 * i);
    fntrace_arm(0x80020000u);  // already armed
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(31), 0x8002007Cu);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
    cpu.gpr[kRegA0] = 7;
    fntrace_record(&cpu, 0x80020004);
    fntrace_record(&cpu, 0x80030000);  // not armed
    ASSERT_EQ(g_fntrace_seq, 1u);
    EXPECT_EQ(g_fntrace_ring[0].target, 0x80020004u);
    EXPECT_EQ(g_fntrace_ring[0].a0, 7u);
    // The jump to zero is not itself recorded. It stops the ring, so the armed address that comes
    // next leaves the count at 1.
    fntrace_record(&cpu, 0x80000000);  // freezes the trace that led here
    fntrace_record(&cpu, 0x80020004);
    EXPECT_EQ(g_fntrace_seq, 1u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    // Address 0 is a command here, not an entry: it empties the list.
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(Fntrace, ArmFromTheEnvironment) {
    // Space, comma, semicolon and tab all separate items. The words junk and ALLx are skipped, the
    // second because only the whole word all switches to recording everything, which leaves three
    // addresses.
    setenv("TESSALY_TEST_ARM", " 0x80020000,0x80020010;junk\tALLx 0x80020020", 1);
    fntrace_arm_from_env("TESSALY_TEST_ARM");
    EXPECT_EQ(fntrace_arm_count(), 3u);
    EXPECT_EQ(fntrace_arm_get(2), 0x80020020u);
    setenv("TESSALY_TEST_ARM", "all", 1);
    fntrace_arm_from_env("TESSALY_TEST_ARM");
    // This address is in neither list, so only the all setting can have recorded it.
    fntrace_record(&cpu, 0x80055550);
    EXPECT_EQ(g_fntrace_seq, 1u);
}

TEST_F(Fntrace, RecordAllSwitchOffWithZero) {
    setenv("PSX_FNTRACE_ALL", "0", 1);
    fntrace_record(&cpu, 0x80020000);
    EXPECT_EQ(g_fntrace_seq, 0u);
}

// No address is armed in this test, so the one record comes from the switch alone.
TEST_F(Fntrace, RecordAllSwitchOn) {
    setenv("PSX_FNTRACE_ALL", "yes", 1);
    fntrace_record(&cpu, 0x80020000);
    EXPECT_EQ(g_fntrace_seq, 1u);
}

TEST_F(Fntrace, DispatchTailAndStackDomainRings) {
    fntrace_record(&cpu, 0x80020000);
    cpu.gpr[kRegSp] = 0x801FFE00;  // same domain
    fntrace_record(&cpu, 0x80020010);
    EXPECT_EQ(g_spdom_seq, 0u);
    // The word at 0x108 is used as a pointer: the ring keeps the value found at 0x80001000,
    // 0xABCD, and not the pointer.
    psx_write_word(0x108, 0x80001000);
    psx_write_word(0x80001000, 0xABCD);
    cpu.gpr[kRegSp] = 0x1F8003F0;  // a switch to the scratchpad stack
    fntrace_record(&cpu, 0x80020020);
    ASSERT_EQ(g_spdom_seq, 1u);
    // The previous pointer is the one from the first record, not 0x801FFE00 from the second: a
    // move within the same domain does not update it.
    EXPECT_EQ(g_spdom_ring[0].prev_sp, 0x801FFF00u);
    EXPECT_EQ(g_spdom_ring[0].new_sp, 0x1F8003F0u);
    EXPECT_EQ(g_spdom_ring[0].word_108, 0xABCDu);
    EXPECT_EQ(g_disp_tail_seq, 3u);
    EXPECT_EQ(g_disp_tail[2].target, 0x80020020u);
}

// No frame ends during the test, so the three notes stay in the current count while the maximum is
// 0 and the history empty.
TEST_F(Fntrace, SiteRecordsCountPerFrame) {
    for (int i = 0; i < 3; ++i) fntrace_site_note(kFntraceSiteDispatch954);
    char buf[2048];
    int n = dirty_ram_re954_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string s(buf, static_cast<size_t>(n));
    EXPECT_NE(s.find("\"dispatch_8001A954\":{\"max_per_frame\":0,\"cur_frame\":0,\"cur_count\":3,\"history\":[]},"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"reentry_interp_8001A954\""), std::string::npos);
}

TEST_F(Fntrace, CrossingProbeWatchesOnlyItsList) {
    dirty_ram_xprobe_watch_set("0x8001A954, 0x80020000");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2u);
    u32 w = 0;
    ASSERT_EQ(dirty_ram_xprobe_watch_get(0, &w), 1);
    // Watched addresses are kept without their segment bits, so 0x8001A954 reads back as
    // 0x0001A954.
    EXPECT_EQ(w, 0x0001A954u);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(2, &w), 0);
    // A threshold of 0 means no trip: the two watched crossings below are counted and tripped
    // stays 0.
    dirty_ram_xprobe_arm(0, 0, 0);
    dirty_ram_xprobe_call_note(&cpu, 0x8001A954, 0x80030000, 0);
    dirty_ram_xprobe_call_note(&cpu, 0x8001A954, 0x80030000, 1);
    dirty_ram_xprobe_call_note(&cpu, 0x80040000, 0x80030000, 1);  // not watched
    std::string s(8192, '\0');
    int n = dirty_ram_xprobe_json(s.data(), s.size());
    s.resize(static_cast<size_t>(n));
    EXPECT_EQ(s.rfind("{\n    \"tripped\": 0,", 0), 0u) << s;
    EXPECT_NE(s.find("\"cr\":2,\"a954\":2"), std::string::npos) << s;
    EXPECT_NE(s.find("\"op\":\"RES\",\"site\":21"), std::string::npos) << s;
}

// The trip comes when the count passes the threshold: with 2, the first two calls return and the
// third exits. EXPECT_EXIT runs that call in a child process, so the test program survives it.
TEST_F(Fntrace, CrossingProbeTripsAtItsThreshold) {
    dirty_ram_xprobe_watch_set("0x80020000");
    dirty_ram_xprobe_arm(2, 0, 0);
    dirty_ram_xprobe_call_note(&cpu, 0x80020000, 0, 0);
    dirty_ram_xprobe_call_note(&cpu, 0x80020000, 0, 0);
    EXPECT_EXIT(dirty_ram_xprobe_call_note(&cpu, 0x80020000, 0, 0), ::testing::ExitedWithCode(1),
                "xprobe: interp<->compiled boundary onset trip");
}

}  // namespace
