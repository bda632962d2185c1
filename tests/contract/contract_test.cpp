// The generated-code contract, checked over a translation of guest/contract (the game program
// contract.S and the BIOS bios_contract.S). The same cases run over the hand-written units of
// tests/contract/mini and over the stand-in translator's output.
#include <gtest/gtest.h>

#include <cstring>

#include "contract_probe.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/psx_generated.h"
#include "debug/debug_server.h"

// Units of the translation that the tests call by name.
void func_80001000(CPUState* ctx);
void psx_alias_body_8001004C(CPUState* ctx, u32 entry);

namespace {

using contract_test::probe;

constexpr u32 kStop = 0x80007F00u;
constexpr u32 kStack = 0x801FFF00u;

// Guest addresses of contract.S.
constexpr u32 kCaller = 0x80010000u, kCallerReturn = 0x80010010u, kCallerBranchTarget = 0x80010020u;
constexpr u32 kCallerFallThrough = 0x8001001Cu;
constexpr u32 kLeaf = 0x80010030u;
constexpr u32 kFallA = 0x80010038u, kFallB = 0x80010040u;
constexpr u32 kMulti = 0x8001004Cu, kMultiMid = 0x80010050u, kCallMid = 0x8001005Cu;
constexpr u32 kJumpAway = 0x8001007Cu;
constexpr u32 kLoop = 0x80010084u, kLoopHead = 0x80010088u, kLoopExit = 0x80010094u;
constexpr u32 kPopReturnNull = 0x8001009Cu, kPushJumpT1 = 0x800100A8u;

// Guest addresses of bios_contract.S.
constexpr u32 kKernelSevenRam = 0x80000500u, kKernelSevenRom = 0xBFC1E4D4u;
constexpr u32 kKernelSumReturnKey = 0x52Cu;    // RAM form of kernel_sum's return point
constexpr u32 kShellMainRam = 0x80030000u;
constexpr u32 kShellReturnKey = 0x1FC0A518u;   // ROM form of shell_main's return point

class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        const contract_test::Images& img = contract_test::images();
        memory_reset();
        psx_cycles_reset_for_boot();
        psx_dispatch_reset();
        dirty_ram_reset_for_boot();
        psx_icache_reset();
        g_psx_precise_slice = 0;
        std::memcpy(memory_get_bios_ptr(), img.rom.data(), img.rom.size());
        // The game program as loaded, and the kernel and shell as the BIOS copies them.
        u8* ram = memory_get_ram_ptr();
        std::memcpy(ram + (img.game_load & kRamOffsetMask), img.game_text.data(), img.game_text.size());
        dirty_ram_register_text_image(img.game_load & kRamOffsetMask, img.game_text.data(),
                                      static_cast<u32>(img.game_text.size()));
        std::memcpy(ram + kKernelRamStart, img.rom.data() + 0x1E4D4, kKernelRamEnd - kKernelRamStart);
        std::memcpy(ram + kShellRamStart, img.rom.data() + 0xA500, kShellRamEnd - kShellRamStart);
        ASSERT_EQ(psx_bios_activate(psx_bios_find("OPENBIOS")), 1);
        cpu_state_init(&cpu_);
        cpu_.gpr[kRegSp] = kStack;
        cpu_.gpr[kRegRa] = kStop;
        probe().clear();
    }
    void TearDown() override {
        g_psx_bios_hle_hook = nullptr;
        probe().clear();
    }

    static const GameDispatchEntry& game(u32 addr) {
        const GameDispatchEntry* e = psx_game_table_find(addr);
        if (!e) ADD_FAILURE() << "no game table entry for " << std::hex << addr;
        static const GameDispatchEntry none{};
        return e ? *e : none;
    }
    std::vector<u32> check_pcs() const {
        std::vector<u32> v;
        for (const auto& c : probe().checks) v.push_back(c.next_pc);
        return v;
    }

    CPUState cpu_{};
};

TEST_F(Contract, GameTableListsEntriesAndInteriorPoints) {
    // Function entries resume at 0; interior points resume at their own address inside their function.
    const GameDispatchEntry& caller = game(kCaller);
    EXPECT_EQ(caller.resume_pc, 0u);
    EXPECT_EQ(caller.range_count, 1u);
    for (u32 a : {kCallerReturn, kCallerFallThrough, kCallerBranchTarget}) {
        const GameDispatchEntry& e = game(a);
        EXPECT_EQ(e.resume_pc, a) << std::hex << a;
        EXPECT_EQ(e.fn, caller.fn) << std::hex << a;
        EXPECT_EQ(e.range_index, caller.range_index);
    }
    EXPECT_EQ(k_psx_game_code_ranges[caller.range_index].start, kCaller);
    EXPECT_EQ(k_psx_game_code_ranges[caller.range_index].length, kLeaf - kCaller);
    // A secondary entry is an entry of its own with its own unit.
    const GameDispatchEntry& mid = game(kMultiMid);
    EXPECT_EQ(mid.resume_pc, 0u);
    EXPECT_NE(mid.fn, game(kMulti).fn);
    EXPECT_EQ(mid.range_index, game(kMulti).range_index);
    // Sorted by physical address, ended by an all-zero entry, no unknown stubs.
    u32 n = psx_game_table_count();
    for (u32 i = 1; i < n; ++i)
        EXPECT_LT(k_psx_game_dispatch[i - 1].address & kPhysMask, k_psx_game_dispatch[i].address & kPhysMask);
    EXPECT_EQ(k_psx_game_dispatch[n].address, 0u);
    EXPECT_EQ(k_psx_game_dispatch[n].fn, nullptr);
    EXPECT_EQ(psx_game_table_find(0x80001000u), nullptr);
    EXPECT_EQ(g_psx_cps_mode, 1);
}

TEST_F(Contract, FunctionEnteredAtItsStartLeavesForTheCall) {
    g_psx_last_fn_entry = 0;
    game(kCaller).fn(&cpu_);
    EXPECT_EQ(g_psx_last_fn_entry, kCaller);
    // The JAL leaves with pc = its target and the link pointing at an interior point of the caller.
    EXPECT_EQ(cpu_.pc, kLeaf);
    EXPECT_EQ(cpu_.gpr[kRegRa], kCallerReturn);
    EXPECT_EQ(game(kCallerReturn).resume_pc, kCallerReturn);
    EXPECT_EQ(cpu_.gpr[kRegA0], 5u);  // the delay slot ran
    EXPECT_EQ(cpu_.gpr[kRegSp], kStack - 8);
    EXPECT_EQ(psx_read_word(kStack - 4), kStop);
    EXPECT_EQ(check_pcs(), std::vector<u32>{kLeaf});
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Contract, FunctionEnteredAtAnInteriorPointResumesThere) {
    // Both sides of the conditional branch after the return point: one interrupt check each, always
    // with the batch flushed, then the return.
    struct Case {
        u32 v0;
        u32 result;
        u32 branch_next;
    };
    for (Case c : {Case{15, 16, kCallerBranchTarget}, Case{0, 99, kCallerFallThrough}}) {
        SetUp();
        psx_write_word(kStack - 4, kStop);
        cpu_.gpr[kRegSp] = kStack - 8;
        cpu_.gpr[kRegV0] = c.v0;
        g_psx_last_fn_entry = 0xDEADBEEFu;
        ASSERT_EQ(psx_dispatch_game_compiled(&cpu_, kCallerReturn), 1);
        EXPECT_EQ(cpu_.gpr[kRegV0], c.result);
        EXPECT_EQ(cpu_.pc, kStop);
        EXPECT_EQ(cpu_.gpr[kRegSp], kStack);
        EXPECT_EQ(g_psx_last_fn_entry, 0xDEADBEEFu);  // an interior entry is not a function entry
        std::vector<u32> pcs = check_pcs();
        // The dispatcher's entry check may come first; the function's own checks follow.
        ASSERT_GE(pcs.size(), 2u);
        EXPECT_EQ(pcs[pcs.size() - 2], c.branch_next);
        EXPECT_EQ(pcs.back(), kStop);
        for (const auto& chk : probe().checks) EXPECT_EQ(chk.batch, 0u);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    }
}

TEST_F(Contract, GameCompiledRefusesAddressesBetweenEntries) {
    cpu_.pc = 0;
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu_, kCaller + 4), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu_, 0x80001000u), 0);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_TRUE(probe().checks.empty());
}

TEST_F(Contract, LoopChargesStepsAndLineRefillsAndFetchesPerBlockAndLine) {
    u64 t0 = psx_get_cycle_count();
    game(kLoop).fn(&cpu_);
    EXPECT_EQ(cpu_.pc, kStop);
    EXPECT_EQ(cpu_.gpr[kRegV0], 0u);
    // Taken, taken, not taken, then the return.
    EXPECT_EQ(check_pcs(), (std::vector<u32>{kLoopHead, kLoopHead, kLoopExit, kStop}));
    for (const auto& c : probe().checks) EXPECT_EQ(c.batch, 0u);
    // The block start, the line that holds the delay slot, the loop head entered by its branch.
    EXPECT_EQ(probe().fetches, (std::vector<u32>{kLoop, 0x80010090u, kLoopHead, 0x80010090u, kLoopHead,
                                                  0x80010090u, kLoopExit}));
    // 12 instructions at one cycle each, two line refills (at word 1 of its line: 6, at word 0: 7).
    EXPECT_EQ(psx_get_cycle_count() - t0, 12u + 6u + 7u);
}

TEST_F(Contract, FallThroughCallsTheNextFunctionWithTheDepthRaised) {
    game(kFallA).fn(&cpu_);
    EXPECT_EQ(cpu_.gpr[kRegV1], 7u);
    EXPECT_EQ(cpu_.pc, kStop);
    EXPECT_EQ(g_psx_last_fn_entry, kFallB);
    ASSERT_EQ(probe().checks.size(), 1u);
    EXPECT_EQ(probe().checks[0].next_pc, kStop);
    EXPECT_EQ(probe().checks[0].depth, 2);  // inside fall_b, called by fall_a
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Contract, SecondaryEntryRunsTheAliasBodyFromItsEntry) {
    cpu_.gpr[kRegV0] = 5;
    psx_dispatch_call(&cpu_, kCallMid, kStop);
    EXPECT_EQ(cpu_.gpr[kRegV0], 21u);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(cpu_.gpr[kRegSp], kStack);
    EXPECT_EQ(g_psx_last_fn_entry, kMultiMid);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_first, 0u);

    // An entry argument that is not one of the body's entries does nothing.
    probe().clear();
    CPUState before = cpu_;
    psx_alias_body_8001004C(&cpu_, kMulti + 8);
    EXPECT_EQ(cpu_.gpr[kRegV0], before.gpr[kRegV0]);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_TRUE(probe().checks.empty());
}

TEST_F(Contract, JumpWithoutCodeGoesToTheUnknownStub) {
    game(kJumpAway).fn(&cpu_);
    EXPECT_EQ(cpu_.pc, 0x80001000u);
    func_80001000(&cpu_);
    ASSERT_EQ(probe().unknown.size(), 1u);
    EXPECT_EQ(probe().unknown[0].vaddr, 0x80001000u);
    EXPECT_EQ(probe().unknown[0].key, 0x1000u);
}

TEST_F(Contract, PreciseSliceTakesTheBlockOverBeforeItRuns) {
    g_psx_precise_slice = 1;
    probe().slice_takes_over_to = 0x80012345u;
    cpu_.gpr[kRegA0] = 1;
    cpu_.gpr[kRegV0] = 0;
    game(kLeaf).fn(&cpu_);
    g_psx_precise_slice = 0;
    EXPECT_EQ(cpu_.gpr[kRegV0], 0u);  // none of the block's instructions ran
    EXPECT_EQ(cpu_.pc, 0x80012345u);
    ASSERT_EQ(probe().slices.size(), 1u);
    EXPECT_EQ(probe().slices[0].block_pc, kLeaf);
    EXPECT_EQ(probe().slices[0].insn_count, 2u);
    EXPECT_TRUE(probe().fetches.empty());
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Contract, VectorStubsRunWithoutATableSearch) {
    for (u32 vec : {0xA0u, 0xB0u, 0xC0u}) {
        SetUp();
        // lui t0, 0x8001; addiu t0, t0, 0x0030; jr t0; nop
        psx_write_word(vec, 0x3C088001u);
        psx_write_word(vec + 4, 0x25080030u);
        psx_write_word(vec + 8, 0x01000008u);
        psx_write_word(vec + 12, 0);
        cpu_.gpr[kRegA0] = 5;
        g_debug_current_func_addr = 0x12345678u;
        psx_dispatch_call(&cpu_, vec, kStop);
        EXPECT_EQ(cpu_.gpr[kRegT0], kLeaf);
        EXPECT_EQ(cpu_.gpr[kRegV0], 15u);
        EXPECT_EQ(cpu_.pc, 0u);
        EXPECT_EQ(g_dispatch_vector_stubs, 1u);
        EXPECT_EQ(g_dispatch_static_hits, 0u);
        EXPECT_EQ(g_debug_current_func_addr, 0x12345678u);
        ASSERT_FALSE(probe().fetches.empty());
        EXPECT_EQ(probe().fetches[0], vec);
        EXPECT_TRUE(probe().unknown.empty());
    }
    // A vector that does not hold the stub is not emulated: it goes the way of any other address.
    SetUp();
    psx_write_word(0xB0, 0x3C088001u);
    psx_write_word(0xB4, 0x25080030u);
    psx_write_word(0xB8, 0x01200008u);  // jr t1
    cpu_.gpr[kRegRa] = 0;
    cpu_.gpr[9] = 0;
    psx_dispatch(&cpu_, 0xB0);
    EXPECT_EQ(g_dispatch_vector_stubs, 0u);
    EXPECT_NE(cpu_.gpr[kRegT0], kLeaf + 0x100000u);
}

TEST_F(Contract, DispatchCallFinishesWhenTheCalleeReturnsToTheStop) {
    cpu_.gpr[kRegA0] = 1;
    psx_dispatch_call(&cpu_, kLeaf, kStop);
    EXPECT_EQ(cpu_.gpr[kRegV0], 11u);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_bail_first + g_psx_bail_flattened + g_psx_bail_resolved, 0u);
}

TEST_F(Contract, StopReachedFromTheOtherSideOfTheScratchpadStackFinishes) {
    // The call starts on a scratchpad stack and reaches the stop on a RAM stack, with the link naming
    // the stop: finished although sp differs.
    cpu_.gpr[kRegSp] = 0x1F800000u;
    cpu_.gpr[9] = kStop;
    psx_dispatch_call(&cpu_, kPushJumpT1, kStop);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(cpu_.gpr[kRegSp], 0x1F7FFFF8u);
    EXPECT_TRUE(probe().unknown.empty());
    EXPECT_EQ(g_psx_bail_first, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Contract, CalleeReturningWithAnotherFrameBailsToItsLink) {
    // pop_return_null leaves pc 0 with sp moved: the outermost loop flattens the bail and goes on at
    // ra, where push_jump_t1 restores sp and jumps to the stop.
    cpu_.gpr[kRegRa] = kPushJumpT1;
    cpu_.gpr[9] = kStop;
    psx_dispatch_call(&cpu_, kPopReturnNull, kStop);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(cpu_.gpr[kRegSp], kStack);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// An emulated call at 0x80007000 that runs pop_return_null as a nested dispatch-call (the way BIOS
// event emulation calls guest code) and then puts the frame back.
int nested_call_hook(CPUState* ctx, u32 phys) {
    if (phys != 0x7000u) return 0;
    u32 sp = ctx->gpr[kRegSp];
    psx_dispatch_call(ctx, kPopReturnNull, 0x80007F80u);
    EXPECT_EQ(g_psx_call_bail, 1);  // the inner level handed the bail up
    ctx->gpr[kRegSp] = sp;
    return 1;
}

TEST_F(Contract, BailFromAnInnerLevelIsResolvedByTheLevelThatOwnsTheStop) {
    g_psx_bios_hle_hook = nested_call_hook;
    psx_dispatch_call(&cpu_, 0x80007000u, kStop);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Contract, KernelCodeRunsFromItsRomCopyAndRamAddresses) {
    for (u32 a : {kKernelSevenRom, kKernelSevenRam, 0xA0000500u}) {
        cpu_.gpr[kRegV0] = 0;
        cpu_.gpr[kRegRa] = kStop;
        g_debug_current_func_addr = 0;
        u64 hits = g_dispatch_static_hits;
        psx_dispatch_call(&cpu_, a, kStop);
        EXPECT_EQ(cpu_.gpr[kRegV0], 7u) << std::hex << a;
        EXPECT_EQ(g_debug_current_func_addr, 0x500u) << std::hex << a;
        EXPECT_EQ(g_dispatch_static_hits, hits + 1) << std::hex << a;
    }
    EXPECT_EQ(g_psx_last_fn_entry, 0x500u);
}

TEST_F(Contract, ShellInRamRunsItsRomTranslation) {
    // Before the game has started, with the RAM at 0x30000 neither dirty nor equal to the game's
    // text there, the shell runs the translation registered for its ROM copy. The game's text is
    // registered over the shell window; the shell arrives in RAM by stores, as the BIOS copies it.
    static std::vector<u8> text;
    const contract_test::Images& img = contract_test::images();
    const u32 lo = img.game_load & kRamOffsetMask;
    text.assign(kShellRamEnd - lo, 0xFF);
    std::memcpy(text.data(), img.game_text.data(), img.game_text.size());
    dirty_ram_register_text_image(lo, text.data(), static_cast<u32>(text.size()));
    for (u32 off = 0; off < 0x40; off += 4) {
        const u8* w = img.rom.data() + 0xA500 + off;
        psx_write_word(0x80030000u + off, u32(w[0]) | (u32(w[1]) << 8) | (u32(w[2]) << 16) | (u32(w[3]) << 24));
    }
    cpu_.gpr[kRegA0] = 3;
    psx_dispatch_call(&cpu_, kShellMainRam, kStop);
    EXPECT_EQ(cpu_.gpr[kRegV0], 53u);  // (1 + 2 + 3 + 7) * 4 + 1, through the kernel
    EXPECT_EQ(cpu_.pc, 0u);
    EXPECT_EQ(cpu_.gpr[kRegSp], kStack);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_GE(g_dispatch_static_hits, 3u);  // shell, kernel, kernel return, shell return
}

TEST_F(Contract, KernelCodeNamesItsStoresByTheirRomAddress) {
    cpu_.gpr[kRegA0] = 1;
    g_debug_last_store_pc = 0;
    psx_bios_table_find(0x508u)->fn(&cpu_);
    EXPECT_EQ(cpu_.pc, kKernelSevenRam);  // left for the call
    EXPECT_EQ(cpu_.gpr[kRegRa], 0x8000052Cu);
    EXPECT_EQ(g_debug_last_store_pc, 0xBFC1E4E0u);  // sw ra, 4(sp) at RAM 0x8000050C
    EXPECT_EQ(psx_read_word(kStack - 4), kStop);
    EXPECT_EQ(g_psx_last_fn_entry, 0x508u);
}

TEST_F(Contract, BiosRegistryAndActivation) {
    const BiosBackend* b = psx_bios_active;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find("OPENBIO"), nullptr);
    EXPECT_EQ(psx_bios_bundled(), b);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    BiosBackend no_image = *b;
    no_image.image = nullptr;
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_active, b);
    EXPECT_EQ(psx_bios_kernel_bodies, b->kernel_bodies);
    EXPECT_EQ(psx_bios_kernel_body_count, b->kernel_body_count);
    EXPECT_EQ(psx_bios_image.kernel_rom_offset, 0x1E4D4u);
    // Without an active back end the dispatch entry points do nothing.
    psx_dispatch_reset();
    cpu_.pc = 0x1234u;
    psx_dispatch(&cpu_, kLeaf);
    psx_dispatch_call(&cpu_, kLeaf, kStop);
    EXPECT_EQ(cpu_.pc, 0x1234u);
    EXPECT_TRUE(probe().checks.empty());
}

TEST_F(Contract, BiosContinuationsResumeWithACopyOrThroughTheirOwner) {
    auto find = [&](u32 key) -> PsxHostFn {
        const BiosDispatchEntry* e = psx_bios_table_find(key);
        if (!e) ADD_FAILURE() << "no BIOS table entry for " << std::hex << key;
        return e ? e->fn : nullptr;
    };
    u32 frame = kStack - 8;
    // kernel_sum's return point: v0 += t2, then return to the saved link.
    PsxHostFn k = find(kKernelSumReturnKey);
    ASSERT_NE(k, nullptr);
    psx_write_word(frame + 4, kStop);
    cpu_.gpr[kRegSp] = frame;
    cpu_.gpr[kRegV0] = 7;
    cpu_.gpr[10] = 10;
    k(&cpu_);
    EXPECT_EQ(cpu_.gpr[kRegV0], 17u);
    EXPECT_EQ(cpu_.pc, kStop);
    EXPECT_EQ(g_psx_last_fn_entry, 0x508u);
    ASSERT_FALSE(probe().fetches.empty());
    EXPECT_EQ(probe().fetches[0], 0x8000052Cu);  // kernel code fetches at the RAM address it runs at
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    // shell_main's return point: v0 * 4 + 1, then return.
    PsxHostFn s = find(kShellReturnKey);
    ASSERT_NE(s, nullptr);
    psx_write_word(frame + 4, kStop);
    cpu_.gpr[kRegSp] = frame;
    cpu_.gpr[kRegV0] = 13;
    cpu_.pc = 0;
    s(&cpu_);
    EXPECT_EQ(cpu_.gpr[kRegV0], 53u);
    EXPECT_EQ(cpu_.pc, kStop);
    EXPECT_EQ(g_psx_last_fn_entry, 0x1FC0A500u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    // Kernel entries are listed in their RAM form only, shell entries in their ROM form only.
    EXPECT_EQ(psx_bios_table_find(0x1FC1E500u), nullptr);
    EXPECT_EQ(psx_bios_table_find(0x30018u), nullptr);
}

}  // namespace
