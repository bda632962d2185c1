#include "core/bios_hle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "mini_guest.h"

namespace {

using mini_guest::cpu;

constexpr u32 kBlocks = 0x80008000;
constexpr u32 kBlockBytes = 28;
constexpr u32 kShellEntry = 0x80030000;
constexpr u32 kDeliverRet = 0x80001F00;
constexpr u32 kCallerRet = 0x80010100;
constexpr u32 kEventHandler = 0x80012000;

std::vector<std::string> g_trace;
u32 g_v0_seen = 0;

void caller_ret(CPUState* c) {
    g_v0_seen = c->gpr[kRegV0];
    g_trace.push_back("returned");
    c->pc = 0;
}
void translated_b0(CPUState* c) {
    g_trace.push_back("translated B0");
    c->pc = c->gpr[kRegRa];
}
void translated_shell(CPUState* c) {
    g_trace.push_back("shell");
    c->pc = c->gpr[kRegRa];
}
void event_handler(CPUState* c) {
    g_trace.push_back("event handler ra=" + std::to_string(c->gpr[kRegRa] == kDeliverRet));
    c->pc = c->gpr[kRegRa];
}

u32 status_of(u32 index) { return psx_read_word(kBlocks + index * kBlockBytes + 4); }

class BiosEvents : public ::testing::Test {
protected:
    void SetUp() override {
        mini_guest::reset_machine();
        g_trace.clear();
        install(kDeliverRet);
        psx_bios_hle_configure(1, 1);
        psx_write_word(0x80000120, kBlocks);
        psx_write_word(0x80000124, 3 * kBlockBytes);
    }
    static void install(u32 deliver_ret) {
        mini_guest::install({{kCallerRet, caller_ret},
                             {0x800000B0, translated_b0},
                             {0xBFC0A500, translated_shell},  // the shell runs from RAM under its ROM name
                             {kEventHandler, event_handler}},
                            kShellEntry, deliver_ret);
    }
    // A B-function call as the game makes it: jump to 0xB0 with t1 = the number, return to ra.
    static u32 call_b0(u32 fn, u32 a0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
        cpu.gpr[kRegT1] = fn;
        cpu.gpr[kRegA0] = a0;
        cpu.gpr[kRegA1] = a1;
        cpu.gpr[kRegA2] = a2;
        cpu.gpr[kRegA3] = a3;
        cpu.gpr[kRegRa] = kCallerRet;
        psx_dispatch(&cpu, 0xB0);
        return g_v0_seen;
    }
};

TEST_F(BiosEvents, PlanFollowsWhatIsAskedAndWhatTheImageOffers) {
    struct Case {
        BiosHlePlanInput in;
        BiosHlePlan expected;
    };
    const Case cases[] = {
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // events imply boot skip unless the intro is kept
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
        {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},  // built-in image: neither anchor
        {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},
        {{0, 0, 1, 0, 1, 0}, {0, 0, 0, 0}},  // boot skip not permitted
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        BiosHlePlan out{9, 9, 9, 9};
        psx_bios_hle_plan(&out, &k.in);
        EXPECT_EQ(out.event_hle, k.expected.event_hle);
        EXPECT_EQ(out.boot_skip, k.expected.boot_skip);
        EXPECT_EQ(out.event_hle_unavailable, k.expected.event_hle_unavailable);
        EXPECT_EQ(out.boot_skip_unavailable, k.expected.boot_skip_unavailable);
    }
}

TEST_F(BiosEvents, WithoutTheDeliveryAnchorEventsStayOff) {
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    install(0);  // activating a back end switches both off
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    // The call goes to the translated BIOS and is recorded as not handled.
    call_b0(8, 0xF0000001, 2, 0x2000, 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"translated B0", "returned"}));
    const BiosHleRingEntry* e = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->vector, 0xB0u);
    EXPECT_EQ(e->function, 8u);
    EXPECT_EQ(e->handled, 0u);
}

TEST_F(BiosEvents, OpenEnableDeliverAndTestAnEvent) {
    u64 before = psx_get_cycle_count();
    EXPECT_EQ(call_b0(8, 0xF0000001, 0x20, 0x2000, 0), 0xF1000000u);  // OpenEvent
    EXPECT_EQ(psx_get_cycle_count() - before, 46u);
    EXPECT_EQ(status_of(0), 0x1000u);
    EXPECT_EQ(call_b0(8, 0xF0000002, 0x20, 0x2000, 0), 0xF1000001u);
    EXPECT_EQ(call_b0(12, 0xF1000000), 1u);  // EnableEvent
    EXPECT_EQ(status_of(0), 0x2000u);
    EXPECT_EQ(call_b0(11, 0xF1000000), 0u);  // TestEvent: nothing delivered yet
    before = psx_get_cycle_count();
    EXPECT_EQ(call_b0(7, 0xF0000001, 0x20), 0u);  // DeliverEvent
    EXPECT_EQ(psx_get_cycle_count() - before, 36u + 12 * 3);
    EXPECT_EQ(status_of(0), 0x4000u);
    EXPECT_EQ(status_of(1), 0x1000u);  // still disabled: not delivered
    EXPECT_EQ(call_b0(11, 0xF1000000), 1u);
    EXPECT_EQ(call_b0(11, 0xF1000000), 0u);  // once
    EXPECT_EQ(status_of(0), 0x2000u);
    EXPECT_EQ(call_b0(13, 0xF1000000), 1u);  // DisableEvent
    EXPECT_EQ(status_of(0), 0x1000u);
    EXPECT_EQ(call_b0(9, 0xF1000000), 1u);  // CloseEvent
    EXPECT_EQ(status_of(0), 0u);
    for (const std::string& t : g_trace) EXPECT_EQ(t, "returned");  // the translated BIOS never ran
}

TEST_F(BiosEvents, OpenEventOnAFullTableChangesNothing) {
    for (u32 i = 0; i < 3; ++i) call_b0(8, 0xF0000001, i, 0x2000, 0);
    std::vector<u32> words;
    for (u32 off = 0; off < 3 * kBlockBytes; off += 4) words.push_back(psx_read_word(kBlocks + off));
    const u64 before = psx_get_cycle_count();
    EXPECT_EQ(call_b0(8, 0xF0000009, 9, 0x2000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(psx_get_cycle_count() - before, 40u + 6 * 3);
    for (u32 off = 0; off < 3 * kBlockBytes; off += 4) EXPECT_EQ(psx_read_word(kBlocks + off), words[off / 4]);
}

TEST_F(BiosEvents, DeliveryCallsTheHandlerOfACallbackEvent) {
    call_b0(8, 0xF2000003, 0x10, 0x1000, kEventHandler);
    call_b0(12, 0xF1000000);
    g_trace.clear();
    cpu.gpr[kRegRa] = kCallerRet;
    call_b0(7, 0xF2000003, 0x10);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"event handler ra=1", "returned"}));
    EXPECT_EQ(status_of(0), 0x2000u);  // a callback event is not marked delivered
}

TEST_F(BiosEvents, RepeatedCallsShareOneRingEntry) {
    const u64 start = psx_hle_ring_seq();
    EXPECT_EQ(psx_hle_ring_entry(start), nullptr);  // not written yet
    for (int i = 0; i < 5; ++i) call_b0(11, 0xF1000002);
    EXPECT_EQ(psx_hle_ring_seq(), start + 1);
    const BiosHleRingEntry* e = psx_hle_ring_entry(start);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->repeat, 4u);
    EXPECT_EQ(e->handled, 1u);
    EXPECT_EQ(e->function, 11u);
    EXPECT_EQ(e->a0, 0xF1000002u);
    call_b0(11, 0xF1000001);  // another argument: a new entry
    EXPECT_EQ(psx_hle_ring_seq(), start + 2);
    // A0 and C0 calls are recorded and left to the translated BIOS.
    cpu.gpr[kRegT1] = 0x3F;
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0), 0);
    EXPECT_EQ(psx_hle_ring_entry(start + 2)->vector, 0xA0u);
}

TEST_F(BiosEvents, BootSkipReturnsFromTheFirstShellCallOnly) {
    // The shell window lies inside the game text: the BIOS's copy of its shell (here a plain return)
    // differs from the game's reference text, so before the game starts the shell runs from the table.
    static std::vector<u8> text(0x40000, 0xFF);
    dirty_ram_register_text_image(0x10000, text.data(), static_cast<u32>(text.size()));
    psx_write_word(kShellEntry, 0x03E00008);  // jr ra
    psx_write_word(kShellEntry + 4, 0);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    cpu.gpr[kRegRa] = kCallerRet;
    cpu.gpr[kRegV0] = 5;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"returned"}));
    EXPECT_EQ(g_v0_seen, 0u);
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1)->handled, 2u);
    g_trace.clear();
    cpu.gpr[kRegRa] = kCallerRet;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"shell", "returned"}));

    // A new configuration arms it again, but not once the game has started. From then on the shell
    // window is the game's RAM, which the dirty-RAM dispatcher runs (here a plain return).
    psx_bios_hle_configure(1, 1);
    fntrace_mark_game_started();
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    g_trace.clear();
    u64 seq = psx_hle_ring_seq();
    cpu.gpr[kRegRa] = kCallerRet;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"returned"}));
    EXPECT_EQ(psx_hle_ring_seq(), seq);  // no boot skip
}

TEST_F(BiosEvents, BootSkipAloneLeavesTheDispatchOnceTheShellWasSkipped) {
    static std::vector<u8> text(0x40000, 0xFF);
    dirty_ram_register_text_image(0x10000, text.data(), static_cast<u32>(text.size()));
    psx_write_word(kShellEntry, 0x03E00008);  // jr ra
    psx_write_word(kShellEntry + 4, 0);
    psx_bios_hle_configure(0, 1);
    ASSERT_NE(g_psx_bios_hle_hook, nullptr);
    cpu.gpr[kRegRa] = kCallerRet;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"returned"}));
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    g_trace.clear();
    cpu.gpr[kRegRa] = kCallerRet;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"shell", "returned"}));
    // The kernel calls' tier keeps it.
    psx_bios_hle_configure(1, 1);
    g_trace.clear();
    cpu.gpr[kRegRa] = kCallerRet;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"returned"}));
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);
}

}  // namespace
