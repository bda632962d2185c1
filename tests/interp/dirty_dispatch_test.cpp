// The dirty-RAM dispatcher and the precise slicer meeting translated code: calls from interpreted code
// into intact translated units and back, the call contract and its bail, the instruction guard, the
// recursion guard, a precise slice delivering an interrupt between the exact two instructions, game
// start on intact game text, and the host-stack guard on a fiber's own stack.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/code_positions.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "core/psx_generated.h"
#include "devices/machine.h"
#include "mini_guest.h"
#include "platform/fiber.h"

namespace {

using mini_guest::cpu;

constexpr u32 kStop = 0x80000F00u;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kTextLo = 0x50000u;
constexpr u32 kAddOne = 0x80050000u;    // v0 = a0 + 1, return
constexpr u32 kBroken = 0x80050100u;    // pops the caller's frame and "returns" to kStop
constexpr u32 kInline = 0x80050300u;    // v0 = 99, finishes with pc = 0 like an inline call
constexpr u32 kSliced = 0x80050200u;    // 20 x addiu s0, s0, 1; jr ra; nop
constexpr u32 kDirty = 0x800A0000u;     // above the game text: always interpreted
constexpr u32 kHandlerPc = 0x8000FFF0u;
constexpr u32 kSliceInsns = 22;

int g_add_calls = 0;
int g_sliced_native_insns = 0;

void leave_to(CPUState* ctx, u32 next) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, next);
    ctx->pc = next;
    psx_cyc_bb_defer_end();
}

void unit_add_one(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_psx_last_fn_entry = kAddOne;
    ++g_add_calls;
    psx_icache_fetch(ctx, kAddOne);
    psx_cyc_step(ctx, 0x00000014u);
    ctx->gpr[kRegV0] = ctx->gpr[kRegA0] + 1;
    psx_cyc_step(ctx, 0x80000001u);
    const u32 target = ctx->gpr[kRegRa];
    psx_cyc_step(ctx, 0x00000001u);
    leave_to(ctx, target);
}

void unit_broken(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    ctx->gpr[kRegSp] += 16;
    ctx->gpr[kRegRa] = kStop;
    psx_cyc_bb_defer_end();
}

void unit_inline(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    ctx->gpr[kRegV0] = 99;
    psx_cyc_bb_defer_end();
}

void unit_sliced(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_psx_last_fn_entry = kSliced;
    if (g_psx_precise_slice && psx_slice_block_impl(ctx, kSliced, kSliceInsns, 0)) {
        psx_cyc_bb_defer_end();
        return;
    }
    psx_icache_fetch(ctx, kSliced);
    for (u32 i = 0; i < 20; ++i) {
        if (i && (i % 4) == 0) psx_icache_fetch(ctx, kSliced + 4 * i);
        psx_cyc_step(ctx, 1u << 16);
        ctx->gpr[16] += 1;
        ++g_sliced_native_insns;
    }
    psx_icache_fetch(ctx, kSliced + 80);
    psx_cyc_step(ctx, 0x80000001u);
    const u32 target = ctx->gpr[kRegRa];
    psx_cyc_step(ctx, 0x00000001u);
    leave_to(ctx, target);
}

}  // namespace

// The test's game translation: function entries and their guest code ranges.
extern const GameDispatchEntry k_psx_game_dispatch[] = {
    {kAddOne, 0, 0, 1, unit_add_one},
    {kBroken, 0, 1, 1, unit_broken},
    {kSliced, 0, 2, 1, unit_sliced},
    {kInline, 0, 3, 1, unit_inline},
};
extern const u32 k_psx_game_dispatch_count = 4;
extern const GameCodeRange k_psx_game_code_ranges[] = {
    {kAddOne, 12}, {kBroken, 12}, {kSliced, kSliceInsns * 4}, {kInline, 12}};
extern const u32 k_psx_game_code_range_count = 4;

namespace {

std::vector<u8> s_text;

void put(u32 addr, std::initializer_list<u32> words) {
    for (u32 w : words) {
        psx_write_word(addr, w);
        addr += 4;
    }
}

struct HandlerLog {
    int entries = 0;
    u32 epc = 0;
    u32 s0 = 0;
    u64 cycle = 0;
};
HandlerLog g_handler;

void guest_handler(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    ++g_handler.entries;
    g_handler.epc = c->cop0[kCop0Epc];
    g_handler.s0 = c->gpr[16];
    g_handler.cycle = psx_get_cycle_count();
    c->write_word(0x1F801070, ~(c->read_word(0x1F801070) & c->read_word(0x1F801074)));
    mini_guest::rfe_return(c);
}

class DirtyDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        mini_guest::reset_machine();
        mini_guest::install({{kHandlerPc, guest_handler}});
        psx_icache_reset();
        fntrace_reset();
        dirty_ram_dispatch_reset_switches();
        g_overlay_region_floor = kDefaultOverlayRegionFloor;
        g_text_image_lo = kDefaultTextImageLo;
        g_psx_precise_slice = 0;
        g_add_calls = 0;
        g_sliced_native_insns = 0;
        g_handler = HandlerLog{};
        // The game text the units were translated from, loaded and registered.
        s_text.assign(0x400, 0);
        auto word = [](u32 addr, u32 w) {
            for (u32 b = 0; b < 4; ++b) s_text[(addr & 0x3FF) + b] = static_cast<u8>(w >> (8 * b));
        };
        word(kAddOne, 0x24820001u);
        word(kAddOne + 4, 0x03E00008u);
        word(kBroken, 0x27BD0010u);
        word(kBroken + 4, 0x03E00008u);
        word(kInline, 0x24020063u);
        word(kInline + 4, 0x03E00008u);
        for (u32 i = 0; i < 20; ++i) word(kSliced + 4 * i, 0x26100001u);
        word(kSliced + 80, 0x03E00008u);
        std::memcpy(memory_get_ram_ptr() + kTextLo, s_text.data(), s_text.size());
        dirty_ram_register_text_image(kTextLo, s_text.data(), static_cast<u32>(s_text.size()));
        cpu.gpr[kRegSp] = kStack;
        cpu.gpr[kRegRa] = kStop;
    }
};

TEST_F(DirtyDispatch, DirtyCallerContinuesAfterAJalIntoTranslatedCode) {
    put(kDirty, {0x27BDFFF8u,                                   // addiu sp, sp, -8
                 0xAFBF0004u,                                   // sw    ra, 4(sp)
                 0x24040029u,                                   // addiu a0, zero, 41
                 0x0C000000u | ((kAddOne >> 2) & 0x03FFFFFFu),  // jal   add_one
                 0x00000000u,                                   // nop
                 0x24430064u,                                   // addiu v1, v0, 100
                 0x8FBF0004u,                                   // lw    ra, 4(sp)
                 0x03E00008u,                                   // jr    ra
                 0x27BD0008u});                                 // addiu sp, sp, 8
    const u64 insns = g_dirty_ram_insns_run;
    psx_dispatch_impl(&cpu, kDirty, kStop);
    EXPECT_EQ(cpu.gpr[3], 142u);
    EXPECT_EQ(g_add_calls, 1);
    EXPECT_EQ(g_dirty_ram_compiled_calls, 1u);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, 9u);  // the translated callee was not interpreted
    EXPECT_EQ(cpu.gpr[kRegSp], kStack);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DirtyDispatch, CalleeThatFinishesInlineIsContinuedInTheSameRun) {
    put(kDirty, {0x27BDFFF8u, 0xAFBF0004u, 0x0C000000u | ((kInline >> 2) & 0x03FFFFFFu), 0, 0x24430001u,
                 0x8FBF0004u, 0x03E00008u, 0x27BD0008u});
    const u64 runs = g_dirty_ram_blocks_run;
    psx_dispatch_impl(&cpu, kDirty, kStop);
    EXPECT_EQ(cpu.gpr[3], 100u);
    EXPECT_EQ(g_dirty_ram_blocks_run - runs, 1u);  // one interpreted run from the entry to the return
    EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(DirtyDispatch, CalleeThatMovesSpBailsAndTheDispatcherResolvesAtTheStop) {
    put(kDirty, {0x27BDFFF0u,                                  // addiu sp, sp, -16
                 0x0C000000u | ((kBroken >> 2) & 0x03FFFFFFu),  // jal broken
                 0x00000000u,
                 0x24030001u,  // addiu v1, zero, 1: never runs
                 0x03E00008u, 0x27BD0010u});
    cpu.gpr[3] = 0;
    const u64 first = g_psx_bail_first, resolved = g_psx_bail_resolved;
    psx_dispatch_impl(&cpu, kDirty, kStop);
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(g_psx_bail_resolved - resolved, 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(cpu.gpr[3], 0u);
    EXPECT_EQ(cpu.gpr[kRegSp], kStack);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DirtyDispatch, DirtyGameTextFallingIntoAnIntactUnitHandsOverAtItsEntry) {
    dirty_ram_mark_executable_range(0x4F000, 0x1000);  // code loaded over the page before the unit
    put(0x8004FFF8u, {0x24040006u, 0x00000000u});      // addiu a0, zero, 6; nop; then add_one's entry
    const u64 handoffs = g_dirty_ram_native_handoffs;
    psx_dispatch_impl(&cpu, 0x8004FFF8u, kStop);
    EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 1u);
    EXPECT_EQ(g_add_calls, 1);
    EXPECT_EQ(cpu.gpr[kRegV0], 7u);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(DirtyDispatch, InstructionGuardCutsARunThatNeverLeaves) {
    put(kDirty, {0x1000FFFFu, 0x26100001u});  // b . ; addiu s0, s0, 1 in the delay slot
    const u64 yields = g_dirty_ram_guard_yields;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields - yields, 1u);
    EXPECT_EQ(cpu.pc, kDirty);  // the dispatcher goes on there
    EXPECT_EQ(cpu.gpr[16], 1000000u);
    EXPECT_STREQ(g_dirty_last_stop.reason, "instruction guard");
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(DirtyDispatch, StraightLineIntoACleanPageLeavesAtItsFirstInstruction) {
    put(0x80008FF8u, {0x26100001u, 0x26100001u});  // the stores make page 8 dirty, page 9 stays clean
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80008FF8u, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80009000u);
    EXPECT_EQ(cpu.gpr[16], 2u);
}

TEST_F(DirtyDispatch, UnrunnableWordsAreUnknownAtTheEntryAndReservedInsideARun) {
    put(kDirty, {0xFC000000u});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 0);
    EXPECT_STREQ(g_unsupported_reason, "primary opcode");
    // Later in a run it is a reserved instruction: the exception vector, as translated code enters it.
    put(kDirty, {0x26100001u, 0xFC000000u});
    cpu.cop0[kCop0Sr] = 0x401;
    cpu.cop0[kCop0Cause] = 0x80000000u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[kCop0Epc], kDirty + 4);
    EXPECT_EQ(cpu.cop0[kCop0Cause], 10u << 2);
    EXPECT_EQ(cpu.cop0[kCop0Sr], 0x404u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, 1u);
    EXPECT_STREQ(g_dirty_last_stop.reason, "primary opcode");
}

TEST_F(DirtyDispatch, RecursionGuardTripsAboveTheLimit) {
    put(kDirty, {0x03E00008u, 0});
    g_psx_dispatch_depth = 256;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 1);
    g_psx_dispatch_depth = 257;
    EXPECT_EXIT(dirty_ram_dispatch(&cpu, kDirty, 0), ::testing::ExitedWithCode(1),
                "dispatch recursion guard tripped");
}

TEST_F(DirtyDispatch, RecursionLimitFromTheEnvironmentIsAtLeast32) {
    setenv("PSX_RECURSION_LIMIT", "5", 1);
    put(kDirty, {0x03E00008u, 0});
    g_psx_dispatch_depth = 32;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 1);
    g_psx_dispatch_depth = 33;
    EXPECT_EXIT(dirty_ram_dispatch(&cpu, kDirty, 0), ::testing::ExitedWithCode(1),
                "dispatch recursion guard tripped");
}

TEST_F(DirtyDispatch, PreciseSliceTakesTheInterruptBetweenTheExactInstructions) {
    setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_init_from_env();
    ASSERT_EQ(g_psx_precise_slice, 1);
    mini_guest::install_vector_stub(kHandlerPc);
    g_psx_icache_active = 0;  // one cycle per instruction
    cpu.cop0[kCop0Sr] = 0x401;
    psx_write_word(0x1F801074, 1u << kIrqVblank);
    // Vblank falls due 10 cycles from now: during the tenth instruction of the block.
    interrupts_set_cycles_since_vblank(kVblankPeriodCycles - 10);
    psx_devices_service_to_now();
    const u64 t0 = psx_get_cycle_count();
    cpu.gpr[16] = 0;
    psx_dispatch_impl(&cpu, kSliced, kStop);
    EXPECT_EQ(g_slice_fired, 1u);
    EXPECT_EQ(g_slice_irq_taken, 1u);
    ASSERT_EQ(g_handler.entries, 1);
    EXPECT_EQ(g_handler.epc, kSliced + 40);  // after the tenth, before the eleventh instruction
    EXPECT_EQ(g_handler.s0, 10u);
    EXPECT_EQ(g_handler.cycle - t0, 10u);
    EXPECT_EQ(cpu.gpr[16], 20u);
    EXPECT_EQ(g_sliced_native_insns, 0);  // the block was interpreted, not run translated
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_precise_mode, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(DirtyDispatch, BlockWithoutADueEventRunsTranslated) {
    g_psx_precise_slice = 1;
    psx_dispatch_impl(&cpu, kSliced, kStop);
    EXPECT_EQ(g_slice_fired, 0u);
    EXPECT_EQ(g_sliced_native_insns, 20);
    EXPECT_EQ(cpu.gpr[16], 20u);
}

TEST_F(DirtyDispatch, GameStartsOnTheFirstIntactGameTextAfterRegistration) {
    fntrace_set_game_range(0x80010000u);
    for (u32 i = 0; i < 16; i += 4) psx_write_word(i, 0x22222222u);
    fntrace_record(&cpu, kAddOne);
    EXPECT_EQ(fntrace_is_game_started(), 1);  // intact translated game code
    EXPECT_EQ(psx_read_word(0), 0u);
}

TEST_F(DirtyDispatch, ChangedGameTextIsInterpreted) {
    // The same call, but the callee's code was patched: the interpreter runs the new bytes.
    psx_write_word(kAddOne, 0x24820002u);  // addiu v0, a0, 2
    cpu.gpr[kRegA0] = 5;
    psx_dispatch_impl(&cpu, kAddOne, kStop);
    EXPECT_EQ(g_add_calls, 0);
    EXPECT_EQ(cpu.gpr[kRegV0], 7u);
}

// The answer that a translated function's text is the image's is kept between calls: every way RAM or the
// image can change must reach it. Each row makes one such change to the text of kAddOne after a first check.
TEST_F(DirtyDispatch, EveryWriteIntoTranslatedTextReachesTheNextCall) {
    constexpr u32 kText = kAddOne & kRamOffsetMask;
    constexpr u32 kAddTwo = 0x24820002u;  // addiu v0, a0, 2
    struct Row {
        const char* path;
        void (*write)();
    };
    const Row rows[] = {
        {"a store of translated code", [] { cpu.write_word(kAddOne, kAddTwo); }},
        {"a byte store (debug server, mods)", [] { psx_write_byte(kAddOne, 0x02); }},
        {"a halfword store", [] { psx_write_half(kAddOne, 0x0002); }},
        {"a store through an uncached mirror", [] { psx_write_word(kAddOne | 0x20000000u, kAddTwo); }},
        {"a store through the RAM mirror at 2 MiB", [] { psx_write_word(kText | 0x200000u, kAddTwo); }},
        {"an unaligned word store from below the page",
         [] { psx_write_word((kText - 2) | 0x80000000u, 0x00020000u); }},
        {"a store of interpreted code",
         [] {
             put(kDirty, {0xAD280000u, 0x03E00008u, 0});  // sw t0, 0(t1); jr ra; nop
             cpu.gpr[8] = kAddTwo;
             cpu.gpr[9] = kAddOne;
             psx_dispatch_impl(&cpu, kDirty, kStop);
         }},
        {"an ordering-table DMA",
         [] {
             psx_write_word(0x1F8010F0u, 0x08000000u);  // channel 6 enabled
             psx_write_word(0x1F8010E0u, kText + 8);
             psx_write_word(0x1F8010E4u, 3);
             psx_write_word(0x1F8010E8u, 0x11000002u);
         }},
        {"a machine-state load",
         [] {
             const MachineDevice* ram = machine_device_for_section(kSectionRam);
             std::vector<uint8_t> state(ram->snapshot_bytes(&cpu));
             ASSERT_TRUE(ram->snapshot_write(&cpu, state.data(), state.size()));
             state[kText] = 0x02;
             ASSERT_TRUE(ram->snapshot_read(&cpu, state.data(), state.size()));
         }},
        {"a write past the bus that names its bytes",
         [] {
             memory_get_ram_ptr()[kText] = 0x02;
             dirty_ram_note_written(kText, 1);
         }},
        {"a memory reset", [] { memory_reset(); }},
        {"the image taking other bytes",
         [] {
             const u8 other[4] = {0x02, 0x00, 0x82, 0x24};
             dirty_ram_text_bless(kText, other, 4);
         }},
        {"another image registered",
         [] {
             static std::vector<u8> other;
             other = s_text;
             other[kText - kTextLo] = 0x02;
             dirty_ram_register_text_image(kTextLo, other.data(), static_cast<u32>(other.size()));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        SetUp();
        ASSERT_TRUE(psx_game_text_native_ok(kAddOne));
        ASSERT_TRUE(psx_game_text_native_ok(kAddOne));  // the kept answer
        row.write();
        EXPECT_FALSE(psx_game_text_native_ok(kAddOne));
        EXPECT_EQ(psx_dispatch_game_compiled(&cpu, kAddOne), 0);
    }
    // A store of the bytes the image holds, and stores elsewhere, leave the answer as it was.
    SetUp();
    ASSERT_TRUE(psx_game_text_native_ok(kAddOne));
    cpu.write_word(kAddOne, 0x24820001u);
    psx_write_word(kAddOne + 0x1000, 1);
    EXPECT_TRUE(psx_game_text_native_ok(kAddOne));
    // Refusing the function's range (another release of the program) reaches it too, and so does the end
    // of the refusal.
    psx_game_refuse_translated_range(0);
    EXPECT_FALSE(psx_game_text_native_ok(kAddOne));
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, kAddOne), 0);
    psx_game_forget_refused_ranges();
    EXPECT_TRUE(psx_game_text_native_ok(kAddOne));
}

TEST_F(DirtyDispatch, CallAfterItsTextWasPatchedRunsTheNewBytes) {
    cpu.gpr[kRegA0] = 5;
    psx_dispatch_impl(&cpu, kAddOne, kStop);
    ASSERT_EQ(g_add_calls, 1);
    ASSERT_EQ(cpu.gpr[kRegV0], 6u);
    cpu.write_word(kAddOne, 0x24820002u);  // addiu v0, a0, 2
    psx_dispatch_impl(&cpu, kAddOne, kStop);
    EXPECT_EQ(g_add_calls, 1);
    EXPECT_EQ(cpu.gpr[kRegV0], 7u);
    // Patched back to the translated bytes: translated again.
    cpu.write_word(kAddOne, 0x24820001u);
    psx_dispatch_impl(&cpu, kAddOne, kStop);
    EXPECT_EQ(g_add_calls, 2);
    EXPECT_EQ(cpu.gpr[kRegV0], 6u);
}

// ---- Host-stack guard ------------------------------------------------------------------------------

struct FiberRun {
    PlatformFiber* main = nullptr;
    u64 used = 0;
    int entered = 0;
    s32 bail = 0;
    int depth_frames = 0;
};
FiberRun g_fiber;

// Uses about 8 KiB of stack per level before it tries the translated call.
int __attribute__((noinline)) deep_call(int levels) {
    volatile char pad[8192];
    pad[0] = static_cast<char>(levels);
    if (levels > 0) return deep_call(levels - 1) + pad[0];
    g_fiber.used = dirty_ram_host_stack_used_bytes();
    g_fiber.entered = interp_enter_compiled(&cpu, kAddOne);
    g_fiber.bail = g_psx_call_bail;
    return pad[0];
}

void fiber_entry(void*) {
    deep_call(g_fiber.depth_frames);
    platform_fiber_switch(g_fiber.main);
}

void run_on_fiber(int frames) {
    g_fiber = FiberRun{};
    g_fiber.depth_frames = frames;
    g_fiber.main = platform_fiber_convert_thread();
    ASSERT_NE(g_fiber.main, nullptr);
    PlatformFiber* f = platform_fiber_create(256 * 1024, fiber_entry, nullptr);
    ASSERT_NE(f, nullptr);
    platform_fiber_switch(f);
    platform_fiber_destroy(f);
}

TEST_F(DirtyDispatch, HostStackGuardMeasuresTheRunningFibersOwnStack) {
    cpu.gpr[kRegRa] = kStop;
    run_on_fiber(0);
    EXPECT_LT(g_fiber.used, 64u * 1024);  // a fresh fiber stack, not the distance to the thread's base
    EXPECT_EQ(g_fiber.entered, 1);
    EXPECT_EQ(g_fiber.bail, 0);
    EXPECT_EQ(g_add_calls, 1);
    EXPECT_LT(dirty_ram_host_stack_used_bytes(), 1024u * 1024);  // the thread's own stack
}

TEST_F(DirtyDispatch, HostStackGuardBailsAboveItsLimitOnAFiber) {
    setenv("PSX_MIXED_STACK_KB", "64", 1);
    run_on_fiber(12);  // about 96 KiB deep
    EXPECT_GT(g_fiber.used, 64u * 1024);
    EXPECT_EQ(g_fiber.entered, 1);
    EXPECT_EQ(g_fiber.bail, 1);  // the call is left to the dispatcher, from a shallower frame
    EXPECT_EQ(cpu.pc, kAddOne);
    EXPECT_EQ(g_add_calls, 0);
}

// Clean game text with no text image registered, as the player's --interpret runs it: every instruction is
// a pass of its own. The next pass is started in place and the checks at a straight line's later boundaries
// are credited; the line must end where the passes one by one take an interrupt, meet a device or leave the
// line, and leave the machine, the check counts and the dispatcher's records exactly as those passes leave
// them (PSX_INTERP_LINE=0 makes them one by one).
constexpr u32 kLine = 0x80060000u;     // game text above the image's start, below the overlay region
constexpr u32 kAddiuS0 = 0x26100001u;  // addiu s0, s0, 1
constexpr u32 kJrRa = 0x03E00008u;

struct LineCase {
    const char* name;
    std::vector<u32> code;
    u32 vblank_in;     // cycles until vblank falls due (0: not within the run)
    u32 poll_in = 0;   // checks until the one that polls the host (0: not within the run)
    bool forwards = false;  // the polling fast-forward credits iterations of its loop
    u32 bios_at = 0;        // the word of the line that a BIOS function owns (0: none)
};

// The handler of these lines also sets a word on the stack that a waiting loop reads, and clears the software
// interrupts.
constexpr u32 kHandlerFlag = kStack + 16;
void line_handler(CPUState* c) {
    c->write_word(kHandlerFlag, 1);
    c->cop0[kCop0Cause] &= ~0x300u;
    guest_handler(c);
}

// A BIOS function at a word of a line: the dispatcher runs it instead of the word; it returns to ra.
void line_bios_function(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    c->gpr[16] += 1000;
    leave_to(c, c->gpr[kRegRa]);
}

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

struct LineOutcome {
    std::array<u32, 32> gpr{};
    u32 epc = 0;
    u64 cycles = 0, checks = 0, quiet = 0, maintenance = 0, insns = 0, blocks = 0;
    HandlerLog handler;
    std::vector<u64> entries, insns_at, fresh;
    std::vector<bool> marks;
    u64 positions = 0;
    std::vector<u32> polls;  // the resume address of each host poll
    u64 forwarded = 0, forwarded_cycles = 0;  // iterations the polling fast-forward credited, their cycles
};

std::vector<u32> g_line_polls;
void note_line_poll(CPUState*, u32 resume_pc) { g_line_polls.push_back(resume_pc); }

bool operator==(const HandlerLog& a, const HandlerLog& b) {
    return a.entries == b.entries && a.epc == b.epc && a.s0 == b.s0 && a.cycle == b.cycle;
}

std::vector<u32> addius(u32 n) { return std::vector<u32>(n, kAddiuS0); }
std::vector<u32> operator+(std::vector<u32> a, const std::vector<u32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CleanLine : public ::testing::TestWithParam<LineCase> {
protected:
    // The machine as the other fixture sets it up, without the text image; the line in place or not.
    void reset(bool in_place) {
        if (in_place) unsetenv("PSX_INTERP_LINE");
        else setenv("PSX_INTERP_LINE", "0", 1);
        mini_guest::reset_machine();
        if (const u32 at = GetParam().bios_at) {
            mini_guest::install({{kHandlerPc, line_handler}, {kLine + 4 * at, line_bios_function}});
        } else {
            mini_guest::install({{kHandlerPc, line_handler}});
        }
        mini_guest::install_vector_stub(kHandlerPc);
        psx_icache_reset();
        g_psx_icache_active = 0;  // one cycle per instruction
        fntrace_reset();
        dirty_ram_dispatch_reset_switches();
        dirty_ram_irq_ambient_resync_after_restore();
        poll_forward_forget();
        g_overlay_region_floor = kDefaultOverlayRegionFloor;
        g_text_image_lo = kDefaultTextImageLo;
        g_handler = HandlerLog{};
        std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
        (void)psx_code_positions_take();
        // Loaded as the disc's text is: not a store the guard notes, so the page stays clean.
        const std::vector<u32>& code = GetParam().code;
        std::memcpy(memory_get_ram_ptr() + (kLine & 0x1FFFFFu), code.data(), code.size() * 4);
        cpu.gpr[kRegSp] = kStack;
        cpu.gpr[kRegRa] = kStop;
        cpu.gpr[16] = 0;
        psx_write_word(kHandlerFlag, 0);
        cpu.cop0[kCop0Sr] = 0x401;
        psx_write_word(0x1F801074, 1u << kIrqVblank);
        const u32 due = GetParam().vblank_in ? GetParam().vblank_in : kVblankPeriodCycles / 2;
        interrupts_set_cycles_since_vblank(kVblankPeriodCycles - due);
        psx_devices_service_to_now();
        if (const u32 poll_in = GetParam().poll_in) {
            for (u32 left = psx_quiet_checks_to_poll(); left != poll_in; left = psx_quiet_checks_to_poll())
                psx_count_quiet_checks(left > poll_in ? left - poll_in : left);
        }
    }

    LineOutcome run(bool in_place) {
        reset(in_place);
        LineOutcome o;
        const QuietCheckCounts q0 = psx_quiet_check_counts();
        const u64 t0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run, b0 = g_dirty_ram_blocks_run;
        const PollForwardStats f0 = poll_forward_stats();
        g_line_polls.clear();
        const auto saved_poll = g_host.savestate_poll;
        g_host.savestate_poll = note_line_poll;
        psx_dispatch_impl(&cpu, kLine, kStop);
        g_host.savestate_poll = saved_poll;
        o.polls = g_line_polls;
        o.forwarded = poll_forward_stats().iterations - f0.iterations;
        o.forwarded_cycles = poll_forward_stats().cycles - f0.cycles;
        const QuietCheckCounts q1 = psx_quiet_check_counts();
        for (u32 r = 0; r < 32; ++r) o.gpr[r] = cpu.gpr[r];
        o.epc = cpu.cop0[kCop0Epc];
        o.cycles = psx_get_cycle_count() - t0;
        o.checks = q1.checks - q0.checks;
        o.quiet = q1.quiet - q0.quiet;
        o.maintenance = q1.maintenance - q0.maintenance;
        o.insns = g_dirty_ram_insns_run - i0;
        o.blocks = g_dirty_ram_blocks_run - b0;
        o.handler = g_handler;
        if (o.handler.cycle) o.handler.cycle -= t0;
        for (u32 k = 0; k < GetParam().code.size(); ++k) {
            const u32 off = (kLine & 0x1FFFFFu) + 4 * k;
            const DirtyEntrySlot& e = g_dirty_ram_pc_table[(off >> 2) & (kDirtyEntryTableSlots - 1)];
            const bool here = e.offset == off;
            o.entries.push_back(here ? e.entries : 0);
            o.insns_at.push_back(here ? e.insns : 0);
            o.fresh.push_back(here ? e.fresh_entries : 0);
            o.marks.push_back(((g_dirty_ram_dispatch_pc_bitmap[(off >> 2) >> 3] >> ((off >> 2) & 7)) & 1) != 0);
        }
        o.positions = psx_code_positions_peek();
        return o;
    }

    void TearDown() override { unsetenv("PSX_INTERP_LINE"); }
};

TEST_P(CleanLine, EndsWhereTheInstructionByInstructionPassesWouldAndLeavesTheSameMachine) {
    if (dirty_ram_text_image_registered()) GTEST_SKIP() << "an earlier test of this process registered a text image";
    const LineOutcome one_by_one = run(false);
    const u64 credited = g_dirty_ram_line_checks;
    const LineOutcome in_place = run(true);
    EXPECT_GT(g_dirty_ram_line_checks, credited) << "no check was credited";
    if (GetParam().vblank_in) {
        EXPECT_EQ(one_by_one.handler.entries, 1);
    }
    if (GetParam().poll_in) {
        EXPECT_EQ(one_by_one.polls.size(), 1u);
    }
    if (GetParam().forwards) {
        EXPECT_GT(one_by_one.forwarded, 0u);
    }
    EXPECT_EQ(in_place.forwarded, one_by_one.forwarded);
    EXPECT_EQ(in_place.forwarded_cycles, one_by_one.forwarded_cycles);
    EXPECT_EQ(in_place.polls, one_by_one.polls);
    EXPECT_EQ(in_place.gpr, one_by_one.gpr);
    EXPECT_EQ(in_place.epc, one_by_one.epc);
    EXPECT_EQ(in_place.cycles, one_by_one.cycles);
    EXPECT_EQ(in_place.checks, one_by_one.checks);
    EXPECT_EQ(in_place.quiet, one_by_one.quiet);
    EXPECT_EQ(in_place.maintenance, one_by_one.maintenance);
    EXPECT_EQ(in_place.insns, one_by_one.insns);
    EXPECT_EQ(in_place.blocks, one_by_one.blocks);
    EXPECT_TRUE(in_place.handler == one_by_one.handler);
    EXPECT_EQ(in_place.entries, one_by_one.entries);
    EXPECT_EQ(in_place.insns_at, one_by_one.insns_at);
    EXPECT_EQ(in_place.fresh, one_by_one.fresh);
    EXPECT_EQ(in_place.marks, one_by_one.marks);
    EXPECT_EQ(in_place.positions, one_by_one.positions);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

// The loop's branch: lines of six between its back edges.
const std::vector<u32> kLoop = std::vector<u32>{0x34080005u} + addius(6) +
                               std::vector<u32>{0x2508FFFFu, 0x1500FFF8u, 0u, kJrRa, 0u};
// An I_STAT read in the middle: a device access.
const std::vector<u32> kIo = addius(6) + std::vector<u32>{0x3C011F80u, 0x8C291070u} + addius(6) +
                             std::vector<u32>{kJrRa, 0u};
// A store of addiu s0, s0, 2 over the line's own word at kLine + 40: the page turns dirty under the line.
const std::vector<u32> kStore = addius(4) +
                                std::vector<u32>{0x3C018006u, 0x3C0A2610u, 0x354A0002u, 0xAC2A0028u} +
                                addius(8) + std::vector<u32>{kJrRa, 0u};
// A load from the stack: the instructions after it that do not name its register are free, so the clock
// stands at their boundaries.
const std::vector<u32> kFree = addius(4) + std::vector<u32>{0x8FA90000u} + addius(10) + std::vector<u32>{kJrRa, 0u};
// A divide whose remainder is read at once: the read waits for the unit, and the wait moves the clock inside
// the line (li t0, 7; li t1, 3; divu t0, t1; mfhi t2).
const std::vector<u32> kWait = std::vector<u32>{0x34080007u, 0x34090003u, 0x0109001Bu, 0x00005010u} + addius(12) +
                               std::vector<u32>{kJrRa, 0u};

// Branches inside a loop of twelve: a conditional one taken on every other turn, one not taken then with a
// jump over its target, and the back edge (li t0, 12; loop: 2 x addiu; andi t1, t0, 1; beq t1, zero, skip;
// addiu; addiu s0, s0, 2; j join; addiu; skip: addiu s0, s0, 3; join: addiu t0, t0, -1; bne t0, zero, loop;
// addiu; jr ra).
const std::vector<u32> kBranches = std::vector<u32>{0x3408000Cu} + addius(2) +
                                   std::vector<u32>{0x31090001u, 0x11200004u, kAddiuS0, 0x26100002u, 0x0801800Au,
                                                    kAddiuS0, 0x26100003u, 0x2508FFFFu, 0x1500FFF5u, kAddiuS0,
                                                    kJrRa, 0u};
// An I_STAT read in a branch's delay slot (lui at, 0x1F80; beq zero, zero over one word; lw t1, 0x1070(at)).
const std::vector<u32> kIoInSlot = addius(4) + std::vector<u32>{0x3C011F80u, 0x10000002u, 0x8C291070u, kAddiuS0} +
                                   addius(4) + std::vector<u32>{kJrRa, 0u};
// A software interrupt raised in a branch's delay slot, which the status register lets through (li t0, 0x701;
// mtc0 t0, SR; li t1, 0x100; 4 x addiu; beq zero, zero over one word; mtc0 t1, Cause).
const std::vector<u32> kSoftInSlot = std::vector<u32>{0x34080701u, 0x40886000u, 0x34090100u} + addius(4) +
                                     std::vector<u32>{0x10000002u, 0x40896800u, kAddiuS0} + addius(4) +
                                     std::vector<u32>{kJrRa, 0u};
// A wait for the word the handler sets: a pure polling loop, whose iterations the fast-forward credits up to
// vblank (loop: lw t1, 16(sp); 3 x nop; beq t1, zero, loop; nop).
const std::vector<u32> kWaitForFlag = std::vector<u32>{0x8FA90010u, 0u, 0u, 0u, 0x1120FFFBu, 0u, kJrRa, 0u};

// The same wait, four passes a turn after 56 others, so that the 64th pass's entry check falls on its second
// back edge, before the fast-forward credits any (loop: lw t1, 16(sp); 2 x nop; beq t1, zero, loop; nop).
const std::vector<u32> kEntryAtBranch = addius(56) + std::vector<u32>{0x8FA90010u, 0u, 0u, 0x1120FFFCu, 0u, kJrRa, 0u};

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanLine,
    ::testing::Values(LineCase{"branch", kLoop, 0}, LineCase{"io_access", kIo, 0},
                      LineCase{"store_into_its_code", kStore, 0}, LineCase{"load_in_flight", kFree, 0},
                      // The unit's wait short of vblank, and a wait that reaches it (vblank falls due inside it).
                      LineCase{"unit_wait", kWait, 0}, LineCase{"unit_wait_reaches_an_interrupt", kWait, 12},
                      LineCase{"interrupt_after_a_unit_wait", kWait, 50},
                      // Vblank falls due inside a line of forty, at its 20th cycle, and at its last.
                      LineCase{"interrupt_inside", addius(40) + std::vector<u32>{kJrRa, 0u}, 20},
                      LineCase{"interrupt_at_its_end", addius(40) + std::vector<u32>{kJrRa, 0u}, 40},
                      // Long enough for the entry poll's every-64th check to fall inside it, twice.
                      LineCase{"entry_polls_inside", addius(150) + std::vector<u32>{kJrRa, 0u}, 0},
                      // The check that polls the host inside a line: at a boundary, and at the 64th pass's
                      // entry (its 63 boundaries checked before it).
                      LineCase{"host_poll_at_a_boundary", addius(100) + std::vector<u32>{kJrRa, 0u}, 0, 30},
                      LineCase{"host_poll_at_an_entry_check", addius(100) + std::vector<u32>{kJrRa, 0u}, 0, 64},
                      // Through branches: taken, not taken and a jump, vblank after the loop and inside it; an
                      // entry check at a back edge; a device access and a software interrupt raised in a delay
                      // slot; the check that polls the host at a branch's end (the 25th check: the loop's third
                      // back edge); a wait whose iterations the fast-forward credits.
                      LineCase{"branches", kBranches, 0}, LineCase{"interrupt_among_branches", kBranches, 61},
                      LineCase{"entry_check_at_a_branch", kEntryAtBranch, 500, 0, true},
                      LineCase{"io_access_in_a_delay_slot", kIoInSlot, 0},
                      LineCase{"software_interrupt_in_a_delay_slot", kSoftInSlot, 0},
                      LineCase{"host_poll_at_a_branch", kLoop, 0, 25},
                      LineCase{"wait_forwarded_to_an_interrupt", kWaitForFlag, 400, 0, true},
                      // A word a BIOS function owns, in the page after the line's first one (a page holds 1024
                      // words): the line goes on into that page and ends before the word.
                      LineCase{"bios_function_inside", addius(1040) + std::vector<u32>{kJrRa, 0u}, 0, 0, false, 1030}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
