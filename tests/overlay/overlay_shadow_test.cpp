// The shadow comparison with real shards on the mini machine. A native function agrees with the
// interpreter when it leaves the registers, the resume pc and the cycle count the interpreted run of
// "li v0, 1; jr ra; nop" leaves; the test measures those first (instruction cache off) and builds the
// shard from them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/lockstep.h"
#include "mini_guest.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "shard_builder.h"

namespace fs = std::filesystem;
using namespace overlay_test;

namespace {

constexpr u32 kEntry = 0x80100000u;
constexpr u32 kPhys = 0x100000u;
constexpr u32 kStop = 0x80101000u;  // where the call returns to
constexpr u32 kStack = 0x801FFF00u;

void prepare_call() {
    mini_guest::cpu.gpr[2] = 0;
    mini_guest::cpu.gpr[kRegRa] = kStop;
    mini_guest::cpu.gpr[kRegSp] = kStack;
    mini_guest::cpu.pc = 0;
}

std::string shadow_dump() {
    char buf[16384];
    overlay_loader_dump_shadow(buf, sizeof buf);
    return buf;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::jmp_buf s_escape;
int s_bail_answer = -1;
s32 s_bail_flag_seen = -1;

class OverlayShadowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PSX_ICACHE", "0", 1);
        setenv("PSX_OVERLAY_DIFF", "1", 1);
        mini_guest::reset_machine();
        mini_guest::install({});
        g_fake_resimulating = 0;
        fn_ = place(kPhys, returns(1));
        // What the interpreter leaves after the call.
        prepare_call();
        const u64 c0 = psx_get_cycle_count();
        dirty_ram_dispatch(&mini_guest::cpu, kEntry, kStop);
        cycles_ = static_cast<u32>(psx_get_cycle_count() - c0);
        resume_pc_ = mini_guest::cpu.pc;
        ASSERT_EQ(mini_guest::cpu.gpr[2], 1u);
    }

    // The native body that does what the interpreter does, with v0 = v0.
    std::string body(u32 v0) const {
        return "if (s_hook) s_hook();\nctx->gpr[2] = " + std::to_string(v0) + "u; ctx->pc = " +
               std::to_string(resume_pc_) + "u; s_cb->advance_cycles(" + std::to_string(cycles_) + "u);";
    }

    ShardSpec spec(u32 v0) const {
        ShardSpec s = shard_of({fn_}, {}, body(v0));
        s.extra = "static void (*s_hook)(void);\nvoid shard_set_hook(void (*h)(void)) { s_hook = h; }\n";
        return s;
    }

    fs::path add_shard(const std::string& stem, u32 v0, bool resident = true) {
        const fs::path dll = cache.add("gcc", stem, spec(v0), manifest_text({fn_}));
        if (resident) tessaly_test::write_text(fs::path(dll).replace_extension(".resident"), "tessaly bios resident shard v1");
        return dll;
    }

    // Points the loaded shard's hook at fn.
    void set_hook(const fs::path& dll, void (*fn)()) {
        void* h = dlopen(dll.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        auto set = reinterpret_cast<void (*)(void (*)())>(dlsym(h, "shard_set_hook"));
        ASSERT_NE(set, nullptr);
        set(fn);
        dlclose(h);
    }

    int call() {
        prepare_call();
        return overlay_loader_dispatch(&mini_guest::cpu, kEntry);
    }

    OverlayCache cache;
    ManifestFunction fn_{};
    u32 cycles_ = 0;
    u32 resume_pc_ = 0;
};

TEST_F(OverlayShadowTest, ACorrectCandidateIsComparedThirtyTwoTimesThenRunsNatively) {
    add_shard("00100000_00000001", 1);
    cache.init();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(call(), 1);
        EXPECT_EQ(mini_guest::cpu.gpr[2], 1u);
    }
    const std::string dump = shadow_dump();
    EXPECT_NE(dump.find("\"shadow_calls\":32,\"divergences\":0"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"records\":[]"), std::string::npos) << dump;
    EXPECT_EQ(overlay_loader_native_calls_total(), 8u);
}

TEST_F(OverlayShadowTest, AWrongResultIsRecordedOnceAndTheCandidateNeverRunsNativelyAgain) {
    add_shard("00100000_00000001", 7);
    cache.init();
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(mini_guest::cpu.gpr[2], 1u);  // the interpreter's result is the guest's
    EXPECT_EQ(call(), 0);                   // marked: the interpreter's turn from now on
    const std::string dump = shadow_dump();
    EXPECT_EQ(count_of(dump, "\"kind\":"), 1) << dump;
    EXPECT_NE(dump.find("\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00000007\",\"reg_interp\":\"0x00000001\""),
              std::string::npos)
        << dump;
    char detail[1024];
    overlay_loader_dump_shadow_detail(detail, sizeof detail);
    EXPECT_NE(std::string(detail).find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000007\",\"interp\":\"0x00000001\"}"),
              std::string::npos)
        << detail;
}

TEST_F(OverlayShadowTest, AnEntryWithSixteenRecordsCountsFurtherDivergencesWithoutRecords) {
    cache.init();
    for (int i = 0; i < 17; ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "00100000_%08X", i + 1);
        const fs::path dll = add_shard(stem, 7, false);
        ASSERT_EQ(overlay_detail::load_one_dll(dll.c_str(), nullptr), 1);
        EXPECT_EQ(call(), 1);  // the newest candidate of the entry is compared
    }
    uint64_t calls = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
    EXPECT_EQ(divergences, 17u);
    EXPECT_EQ(count_of(shadow_dump(), "\"kind\":2"), 16);
}

TEST_F(OverlayShadowTest, AThreadSwitchDuringTheNativeRunIsRefusedAndBlacklists) {
    const fs::path dll = add_shard("00100000_00000001", 1);
    cache.init();
    set_hook(dll, [] {
        s_bail_answer = overlay_loader_shadow_native_thread_switch_bail();
        s_bail_flag_seen = g_psx_call_bail;
    });
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(s_bail_answer, 1);
    EXPECT_EQ(s_bail_flag_seen, 1);
    EXPECT_EQ(g_psx_call_bail, 0);  // the flag is the native pass's own
    EXPECT_NE(shadow_dump().find("\"kind\":18"), std::string::npos) << shadow_dump();
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x00100000");
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    // Outside a comparison a switch goes ahead.
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0);
}

TEST_F(OverlayShadowTest, AnEscapeInTheMiddleIsCleanedUpAndEverySavedValueRestored) {
    const fs::path dll = add_shard("00100000_00000001", 1);
    cache.init();
    set_hook(dll, [] {
        overlay_loader_shadow_escape_fixup(0);
        std::longjmp(s_escape, 1);
    });
    g_shadow_mmio_watch = 5;
    g_exec_phase = 1;
    g_debug_current_func_addr = 0x1234;
    g_psx_call_bail = 0;
    if (setjmp(s_escape) == 0) {
        call();
        FAIL() << "the native run did not escape";
    }
    EXPECT_EQ(g_shadow_mmio_watch, 5u);
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(g_debug_current_func_addr, 0x1234u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    int suppress = -1;
    overlay_loader_get_irq_suppress(&suppress, nullptr, nullptr);
    EXPECT_EQ(suppress, 0);
    const std::string dump = shadow_dump();
    EXPECT_NE(dump.find("\"in_shadow\":0,\"native_exec\":1,\"escapes\":1,\"escapes_native\":1"), std::string::npos)
        << dump;
    char cands[1024];
    overlay_loader_dump_candidates_at(kPhys, cands, sizeof cands);
    EXPECT_NE(std::string(cands).find("\"device_touch\":1"), std::string::npos) << cands;
    // The recorders are free again.
    EXPECT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();
    EXPECT_EQ(call(), 0);  // and the candidate runs interpreted
}

TEST(OverlayFingerprints, AnEmptyRingIsTheTwoBrackets) {
    std::string text;
    EXPECT_EQ(overlay_loader_fp_json(&text), 0);
    EXPECT_EQ(text, "[]\n");
}

}  // namespace
