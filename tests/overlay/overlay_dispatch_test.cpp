// Native overlay dispatch with real shards on the mini machine: the guest bytes at the entry say
// "li v0, 1" while the native function sets v0 = 7, so v0 after a call tells who ran it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "mini_guest.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "shard_builder.h"

namespace fs = std::filesystem;
using namespace overlay_test;

namespace {

constexpr u32 kEntry = 0x80100000u;  // RAM code above the overlay region floor
constexpr u32 kPhys = 0x100000u;

u32 run_call(u32 entry = kEntry) {
    mini_guest::cpu.gpr[2] = 0;
    mini_guest::cpu.pc = 0;
    const int ran = overlay_loader_dispatch(&mini_guest::cpu, entry);
    EXPECT_EQ(ran, mini_guest::cpu.gpr[2] == 7 ? 1 : 0);
    return mini_guest::cpu.gpr[2];
}

uint64_t rehashes() {
    uint64_t n = 0;
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr);
    return n;
}

std::string candidates_at(u32 addr) {
    char buf[2048];
    overlay_loader_dump_candidates_at(addr, buf, sizeof buf);
    return buf;
}

class OverlayDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        mini_guest::reset_machine();
        mini_guest::install({});
        g_fake_resimulating = 0;
    }
    // One shard of one function at kEntry whose native body is body, loaded at start (resident).
    fs::path resident_shard(const std::string& body = "ctx->gpr[2] = 7; ctx->pc = 0;") {
        const ManifestFunction f = place(kPhys, returns(1));
        const fs::path dll = cache.add("gcc", "00100000_00000001", shard_of({f}, {}, body), manifest_text({f}));
        tessaly_test::write_text(fs::path(dll).replace_extension(".resident"), "tessaly bios resident shard v1");
        cache.init();
        EXPECT_EQ(overlay_loader_registered_count(), 1);
        return dll;
    }
    OverlayCache cache;
};

TEST_F(OverlayDispatchTest, AValidCandidateRunsNativelyAndAnInactiveLoaderRunsNothing) {
    const ManifestFunction f = place(kPhys, returns(1));
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, kEntry), 0);  // before init
    cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    cache.init();
    EXPECT_EQ(overlay_loader_is_candidate(kPhys), 1);
    EXPECT_EQ(overlay_loader_is_candidate(kPhys + 4), 0);
    // The first call loads the cached shard and runs it natively.
    EXPECT_EQ(run_call(), 7u);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    EXPECT_EQ(run_call(), 7u);
    EXPECT_EQ(overlay_loader_native_calls_total(), 2u);
    EXPECT_EQ(overlay_loader_gen_fastpath(), 2u);  // registration hashed; the calls did not
}

TEST_F(OverlayDispatchTest, DmaOverTheCodeMakesItStaleUntilTheBytesAreBack) {
    resident_shard();
    EXPECT_EQ(run_call(), 7u);
    // The ordering-table DMA writes its list over the function's words.
    psx_write_word(0x1F8010F0, 0x08000000u);  // DPCR: channel 6 on
    psx_write_word(0x1F8010E0, kEntry + 8);   // MADR: the list ends at the last word
    psx_write_word(0x1F8010E4, 3);
    psx_write_word(0x1F8010E8, 0x11000002u);
    psx_devices_service_to_now();
    ASSERT_NE(psx_read_word(kEntry), 0x24020001u);
    const uint64_t before = rehashes();
    EXPECT_EQ(run_call(), 0u);  // stale: the interpreter's turn (nothing ran here)
    EXPECT_EQ(rehashes(), before + 1);
    EXPECT_EQ(run_call(), 0u);  // still stale, known without hashing
    EXPECT_EQ(rehashes(), before + 1);
    put_words(kPhys, returns(1));
    EXPECT_EQ(run_call(), 7u);
    EXPECT_EQ(rehashes(), before + 2);
}

TEST_F(OverlayDispatchTest, AStoreIntoRunningNativeCodeBlacklistsItAndOneFromOutsideOnlyMakesItStale) {
    resident_shard("ctx->gpr[2] = 7; if (ctx->gpr[4]) ctx->write_word(0x80100008u, 0); ctx->pc = 0;");
    mini_guest::cpu.gpr[4] = 0;
    put_words(kPhys + 8, {0x00000020u});  // another word from outside: stale
    EXPECT_EQ(run_call(), 0u);
    put_words(kPhys + 8, {0u});
    EXPECT_EQ(run_call(), 7u);
    EXPECT_NE(candidates_at(kPhys).find("\"state\":0"), std::string::npos);

    mini_guest::cpu.gpr[4] = 1;  // the native code stores into itself while it runs
    EXPECT_EQ(run_call(), 7u);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00100000 (write 0x00100008)");
    EXPECT_NE(candidates_at(kPhys).find("\"state\":2"), std::string::npos);
    mini_guest::cpu.gpr[4] = 0;
    EXPECT_EQ(run_call(), 0u);  // never again, though the bytes still match
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

TEST_F(OverlayDispatchTest, WithNativeExecutionOffNothingRunsNativelyAndWouldRunCounts) {
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    resident_shard();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run_call(), 0u);
    EXPECT_EQ(overlay_loader_would_run(), 3u);
    EXPECT_EQ(overlay_loader_call_native(&mini_guest::cpu, kEntry), 0);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(run_call(), 7u);
    // The block list refuses the same way.
    overlay_loader_native_block_add(kEntry);
    EXPECT_EQ(run_call(), 0u);
    EXPECT_EQ(overlay_loader_would_run(), 4u);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
}

TEST_F(OverlayDispatchTest, KernelAddressesAreNeverStaticAndStaticOnesNeverLoadLazily) {
    g_overlay_region_floor = 0x98000;
    cache.init();
    // Below 0x10000: a miss is remembered, so only the first call searches the cache.
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, 0x80008000u), 0);
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, 0x80008000u), 0);
    EXPECT_EQ(overlay_loader_lazy_load_attempts(), 1u);
    // Clean code below the region floor is static: no search at all.
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, 0x80020000u), 0);
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, 0x80020000u), 0);
    EXPECT_EQ(overlay_loader_lazy_load_attempts(), 1u);
    // Above the floor misses are remembered too, until something that could change the answer happens.
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, kEntry), 0);
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, kEntry), 0);
    EXPECT_EQ(overlay_loader_lazy_load_attempts(), 2u);
    overlay_loader_clear_lazy_miss();  // as after a state load
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, kEntry), 0);
    EXPECT_EQ(overlay_loader_lazy_load_attempts(), 3u);
}

TEST_F(OverlayDispatchTest, ARememberedMissIsForgottenWhenCodeIsWrittenOrRamRestored) {
    const ManifestFunction f = place(kPhys, returns(1));
    cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    put_words(kPhys, returns(2));  // not the bytes the shard was built from
    cache.init();
    EXPECT_EQ(run_call(), 0u);
    EXPECT_EQ(run_call(), 0u);
    EXPECT_EQ(overlay_loader_lazy_load_attempts(), 1u);
    put_words(kPhys, returns(1));  // a store into the watched code
    EXPECT_EQ(run_call(), 7u);
    EXPECT_EQ(overlay_loader_lazy_load_attempts(), 2u);

    // A restore puts other bytes into RAM without a store: the loader rehashes what it validated before.
    std::memcpy(memory_get_ram_ptr() + kPhys, "\x02\x00\x02\x24", 4);  // li v0, 2
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(run_call(), 0u);
}

TEST_F(OverlayDispatchTest, ARateLimitOfThreeLetsEveryThirdInterruptCheckThrough) {
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "3", 1);
    resident_shard("for (int i = 0; i < 9; ++i) s_cb->check_interrupts(ctx); ctx->gpr[2] = 7; ctx->pc = 0;");
    EXPECT_EQ(run_call(), 7u);
    uint64_t unit = 0, suppressed = 0, none = 0, sr = 0, delivery = 0, entered = 0;
    overlay_loader_get_ci_skip_diag(&unit, &suppressed, &none, &sr, &delivery, &entered);
    EXPECT_EQ(suppressed, 6u);
    EXPECT_EQ(none, 3u);  // the three let through found nothing pending
    // Inside a call unit (a call from the interpreter) every check waits for the unit's end.
    mini_guest::cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_call_native(&mini_guest::cpu, kEntry), 1);
    overlay_loader_get_ci_skip_diag(&unit, &suppressed, &none, &sr, &delivery, &entered);
    EXPECT_EQ(unit, 9u);
    EXPECT_EQ(suppressed, 6u);
}

TEST_F(OverlayDispatchTest, NativeCallsNestedPastSixtyFourRun) {
    resident_shard(
        "if (ctx->gpr[4] < 70) { ++ctx->gpr[4]; s_cb->dispatch_call(ctx, 0x80100000u, 0); }\n"
        "ctx->gpr[2] = 7; ctx->pc = 0;");
    mini_guest::cpu.gpr[4] = 0;
    EXPECT_EQ(run_call(), 7u);
    EXPECT_EQ(mini_guest::cpu.gpr[4], 70u);
    EXPECT_EQ(overlay_loader_native_calls_total(), 71u);
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

TEST_F(OverlayDispatchTest, ADelaySlotOutsideTheRangesOrABranchLikelyKeepsACandidateStale) {
    struct {
        const char* name;
        std::vector<u32> words;
        bool valid;
    } cases[] = {
        {"branch with its delay slot", {0x10000002u, 0x24020001u, 0x03E00008u, 0u}, true},
        {"branch in the last word", {0x24020001u, 0x03E00008u, 0u, 0x1000FFFFu}, false},
        {"branch-likely", {0x50000002u, 0u, 0x03E00008u, 0u}, false},
        {"jump in a delay slot", {0x03E00008u, 0x08000000u, 0u, 0u}, false},
        {"coprocessor branch", {0x45000002u, 0u, 0x03E00008u, 0u}, false},
        {"unknown REGIMM", {0x04020002u, 0u, 0x03E00008u, 0u}, false},
    };
    for (const auto& c : cases) {
        put_words(kPhys, c.words);
        const u32 start[1] = {kPhys}, len[1] = {16};
        EXPECT_EQ(overlay_detail::ranges_delay_slots_hashed(start, len, 1), c.valid ? 1 : 0) << c.name;
    }
    // Registered (a resident shard) with a CRC that matches, such a candidate still never runs.
    const ManifestFunction f = place(kPhys, {0x24020001u, 0x03E00008u, 0u, 0x1000FFFFu});
    const fs::path dll = cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    tessaly_test::write_text(fs::path(dll).replace_extension(".resident"), "tessaly bios resident shard v1");
    cache.init();
    EXPECT_EQ(run_call(), 0u);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_NE(candidates_at(kPhys).find("\"match\":1"), std::string::npos) << candidates_at(kPhys);
}

// The guest's interrupt handler (a translated function of the mini BIOS table): counts vblanks in RAM,
// acknowledges what is pending and returns with RFE.
constexpr u32 kHandlerPc = 0x8000FFF0u;
constexpr u32 kVblankCountAddr = 0x80180000u;

void guest_handler(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    c->write_word(kVblankCountAddr, c->read_word(kVblankCountAddr) + 1);
    const u32 pending = c->read_word(0x1F801070) & c->read_word(0x1F801074);
    c->write_word(0x1F801070, ~pending);
    mini_guest::rfe_return(c);
}

TEST_F(OverlayDispatchTest, AVblankWhileNativeCodeLoopsIsDeliveredThroughItsInterruptChecks) {
    mini_guest::install({{kHandlerPc, guest_handler}, {0xBFC00180u, guest_handler}});
    mini_guest::install_vector_stub(kHandlerPc);
    // A loop of a little over three frames of guest time with an interrupt check at every block end.
    resident_shard(
        "for (int i = 0; i < 1700; ++i) { s_cb->advance_cycles(1000); s_cb->check_interrupts(ctx); }\n"
        "ctx->gpr[2] = 7; ctx->pc = 0;");
    mini_guest::cpu.cop0[kCop0Sr] = 0x401;  // IEc and IM2
    psx_write_word(0x1F801074, 1u);          // vblank enabled
    psx_write_word(kVblankCountAddr, 0);
    EXPECT_EQ(run_call(), 7u);
    EXPECT_EQ(psx_read_word(kVblankCountAddr), 3u);
    uint64_t entered = 0;
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &entered);
    EXPECT_EQ(entered, 3u);
    EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(OverlayDispatchTest, ANativeBadEntryHandsTheCallToTheInterpreter) {
    resident_shard("s_cb->native_bad_entry(ctx, 0, 0x80100000u); ctx->pc = 0;");
    mini_guest::cpu.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&mini_guest::cpu, kEntry), 0);
    uint64_t native = 0, interp = 0, count = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, &interp, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native, 0u);
    EXPECT_EQ(interp, 1u);
    overlay_loader_bad_entry_stats(nullptr, nullptr, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(g_native_bad_entry, 0);
}

}  // namespace
