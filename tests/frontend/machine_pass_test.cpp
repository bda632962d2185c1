// The pieces of machine construction that read the environment or a text, and the exit trace of a run whose
// guest returned from its top level.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "core/fntrace.h"
#include "core/scheduler.h"
#include "frontend/frontend_settings.h"
#include "frontend/machine_pass.h"

#include "fake_services.h"

namespace fs = std::filesystem;

namespace {

TEST(MachinePass, EnvironmentSwitchesAreOnWhenSetNotEmptyAndNotStartingWithZero) {
    // Only the first character decides, so "0abc" is off although it is no number. The empty
    // string is a variable that is set, a different case from the unset one after the loop.
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"00", false}, {"0abc", false}, {"", false}};
    for (const Case& c : cases) {
        // The last argument makes setenv overwrite; with 0 the first value, "1", would stay for
        // all the cases.
        setenv("PSX_GEOMETRY_CORRECTION", c.value, 1);
        EXPECT_EQ(env_truthy("PSX_GEOMETRY_CORRECTION"), c.on) << '"' << c.value << '"';
    }
    unsetenv("PSX_GEOMETRY_CORRECTION");
    EXPECT_FALSE(env_truthy("PSX_GEOMETRY_CORRECTION"));
}

TEST(MachinePass, DiscSpeedTextsAndParityWatchLists) {
    EXPECT_EQ(disc_speed_divisor_for("instant"), 0);
    EXPECT_EQ(disc_speed_divisor_for("4x"), 4);
    EXPECT_EQ(disc_speed_divisor_for("2x"), 2);
    // An unknown text and an empty one both fall back to divisor 1, while 0 is kept for "instant".
    EXPECT_EQ(disc_speed_divisor_for("8x"), 1);
    EXPECT_EQ(disc_speed_divisor_for(""), 1);
    uint32_t watch[6] = {};
    // Empty items are skipped and take no place. The prefix picks the base: 0x10 is hexadecimal 16
    // and 020 is octal, 2 * 8 = 16.
    ASSERT_EQ(parse_parity_watch(",0x10,,020", watch), 2);
    EXPECT_EQ(watch[0], 16u);
    EXPECT_EQ(watch[1], 16u);
    // Eight items for six places: 7 and 8 are dropped, and the result counts what was stored, not
    // what was listed.
    EXPECT_EQ(parse_parity_watch("1,2,3,4,5,6,7,8", watch), 6);
    EXPECT_EQ(watch[5], 6u);
}

TEST(MachinePass, ALoadSlotIsRequestedOnlyOfflineWithAKnownEntryAndASlotThatExists) {
    // Refusal is about the text alone: a good slot with entry 0 or in netplay is not requested,
    // but nothing is said on standard error. 11 is the last slot and 12 the first refused, and a
    // blank before the number or a letter after it spoils the whole text.
    struct Case {
        const char* value;
        bool netplay;
        uint32_t entry;
        int requested;  // -1: none
        bool refused;   // said so on standard error
    } cases[] = {{"3", false, 0x80010000, 3, false},   {"3", false, 0, -1, false},
                 {"3", true, 0x80010000, -1, false},   {"11", false, 0x80010000, 11, false},
                 {"12", false, 0x80010000, -1, true},  {"-1", false, 0x80010000, -1, true},
                 {"abc", false, 0x80010000, -1, true}, {"3x", false, 0x80010000, -1, true},
                 {"", false, 0x80010000, -1, true},    {" 3", false, 0x80010000, -1, true}};
    tessaly_test::TempDir slots;
    for (const Case& c : cases) {
        // A load requested by one case stays pending, so without these resets the row after the
        // first would find slot 3 still waiting.
        fake_services_reset();
        savestate_reset_for_testing();
        psx_hle_scheduler_set_default(1);
        savestate_configure(slots.path(), 1, 0x80010000, "openbios", 0);
        setenv("PSX_LOAD_SLOT", c.value, 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_load_slot_request(c.netplay, c.entry);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Comparing with c.refused checks both ways: the message must appear for a bad text and
        // must be absent for the others.
        EXPECT_EQ(err.find(std::string("tessaly: PSX_LOAD_SLOT=") + c.value + " refused: not a slot number from 0 to 11\n") !=
                      std::string::npos,
                  c.refused)
            << c.value << ": " << err;
        if (c.requested < 0) {
            EXPECT_FALSE(savestate_pending()) << c.value;
        } else {
            ASSERT_TRUE(savestate_pending()) << c.value;
            char status[160];
            savestate_status_json(status, sizeof status);
            EXPECT_NE(std::string(status).find("\"last_op\":\"load\",\"last_slot\":" + std::to_string(c.requested)),
                      std::string::npos)
                << status;
            // The request is only staged here, which is why savestate_pending still holds after
            // the call.
            EXPECT_NE(out.find("tessaly: PSX_LOAD_SLOT=" + std::to_string(c.requested) + " staged"), std::string::npos);
        }
        EXPECT_EQ(out.find("ignored") != std::string::npos, c.netplay) << out;
    }
    unsetenv("PSX_LOAD_SLOT");
}

// The value is made from the address, so the trace shows which address each word was read from:
// 0x801FFEC0 gives 0x25BA5B65, the first stack line expected below.
u32 stack_word(u32 addr) { return addr ^ 0xA5A5A5A5u; }

TEST(MachinePass, TheExitTraceHoldsTheLastEntriesAndTheStack) {
    tessaly_test::TempDir t;
    CPUState cpu{};
    cpu.pc = 0x80012340;
    // Register 29 is the MIPS stack pointer, here off a word boundary on purpose: the trace must
    // print it unchanged as final_sp, yet start the stack at the aligned 0x801FFF00 - 0x40 =
    // 0x801FFEC0.
    cpu.gpr[29] = 0x801FFF02;
    cpu.gpr[31] = 0x80010008;
    cpu.read_word = stack_word;
    // No entries, fewer than the 128 the trace keeps, and more. With 300 the kept ones run from
    // 300 - 128 = 172 to 299, and entry 172 has target 0x80020000 + 0xAC.
    for (uint64_t n : {uint64_t(0), uint64_t(5), uint64_t(300)}) {
        g_fntrace_seq = n;
        // The ring has to be filled to agree with g_fntrace_seq, the count of entries ever
        // written: entry i lies at i modulo the ring size, later ones replacing earlier ones.
        for (uint64_t i = 0; i < n; ++i) g_fntrace_ring[i % kFntraceRingEntries] = {uint32_t(i), 0x80020000u + uint32_t(i), 0, 0, 0, 0, 0, 0, 0};
        ASSERT_TRUE(write_exit_trace(cpu, t / "trace.json"));
        const std::string text = tessaly_test::read_text(t / "trace.json");
        size_t tail = 0, stack = 0;
        for (size_t at = 0; (at = text.find("{\"seq\":", at)) != std::string::npos; ++at) ++tail;
        for (size_t at = 0; (at = text.find("{\"addr\":", at)) != std::string::npos; ++at) ++stack;
        EXPECT_EQ(tail, std::min<uint64_t>(n, 128)) << n;
        EXPECT_EQ(stack, 40u);
        EXPECT_EQ(text.rfind("{\n  \"final_pc\": \"0x80012340\",\n  \"final_ra\": \"0x80010008\",\n  \"final_sp\": \"0x801FFF02\",\n", 0), 0u);
        if (n == 300) {
            EXPECT_NE(text.find("    {\"seq\":172,\"frame\":172,\"target\":\"0x800200AC\""), std::string::npos);
            EXPECT_NE(text.find("{\"seq\":299,"), std::string::npos);
            EXPECT_NE(text.find("\"a1\":\"0x00000000\"}\n  ],\n  \"stack\": [\n    {\"addr\":\"0x801FFEC0\",\"val\":\"0x25BA5B65\"},"),
                      std::string::npos) << text.substr(text.find("\"stack\""), 200);
        }
        EXPECT_NE(text.find("\"}\n  ]\n}\n"), std::string::npos);
    }
    // The count is global, so it goes back to 0 and later tests do not see these made-up entries.
    g_fntrace_seq = 0;
}

TEST(MachinePassDeathTest, ExitHaltStopsFatallyAfterTheTraceFile) {
    tessaly_test::TempWorkDir t;
    CPUState cpu{};
    cpu.read_word = stack_word;
    setenv("PSX_EXIT_HALT", "0", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(machine_pass_normal_end(cpu), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("tessaly runtime: execution completed, PC=0x00000000"),
              std::string::npos);
    // The first call left its own trace; with that gone, the file found at the end can only come
    // from the halting run.
    fs::remove(t / "psx_cps_exit_trace.json");
    setenv("PSX_EXIT_HALT", "1", 1);
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test. Nothing the
    // child changes in memory comes back; its exit code, its standard error and the file on disk
    // are what can be checked.
    EXPECT_EXIT(machine_pass_normal_end(cpu), testing::ExitedWithCode(1), "top-level dispatch returned PC=0");
    EXPECT_TRUE(fs::exists(t / "psx_cps_exit_trace.json"));
    unsetenv("PSX_EXIT_HALT");
}

}  // namespace
