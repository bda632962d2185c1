/*
 * Exercises the probes that help explain a guest that hangs: the instruction freeze, the register
 * and call-return watches, the crossing probe and the stack profile. Their settings live in the
 * server between requests, so a request without parameters mostly reads back or keeps what an
 * earlier one set. The call-return test also runs a small hand-assembled guest program to give the
 * watch real calls to record.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "debug_client.h"
#include "guest_machine.h"

using debug_test::ask_value;
using nlohmann::json;
using namespace debug_test;

TEST(FreezeProbes, InsnFreezeKeepsItsAddressAndLiftsTheFreeze) {
    const int port = start_server();
    EXPECT_EQ(ask_value(port, R"({"cmd":"insn_freeze","addr":"0x800B0000","nth":3})")["freeze_addr"], "0x000B0000");
    // Puts the probe in the state it has after firing, so the next request has something to undo.
    // That request names no address: it keeps 0x000B0000, sets nth back to 1, zeroes the count and
    // lifts the freeze.
    g_insn_log_frozen = 1;
    g_insn_freeze_count = 3;
    const json again = ask_value(port, R"({"cmd":"insn_freeze"})");
    EXPECT_EQ(again["freeze_addr"], "0x000B0000");
    EXPECT_EQ(again["nth"], 1);
    const json status = ask_value(port, R"({"cmd":"insn_freeze_status"})");
    EXPECT_EQ(status["count"], 0);
    EXPECT_EQ(status["frozen"], 0);
    EXPECT_EQ(status["insn_log_seq"], 0);

    // With only lo given, hi stays 0 and the window is empty, so nothing is armed. The bound is
    // still stored, as the next request shows.
    EXPECT_EQ(ask_value(port, R"({"cmd":"s3_smear_watch","lo":"0x100"})")["armed"], false);
    const json kept = ask_value(port, R"({"cmd":"s3_smear_watch"})");
    EXPECT_EQ(kept["lo"], "0x00000100");
    EXPECT_EQ(kept["hi"], "0x00000000");
}

TEST(FreezeProbes, CallReturnWatchWindowRules) {
    const int port = start_server();
    struct Case {
        const char* request;
        bool ok, armed;
        const char* note;  // null: no note
    };
    // The cases run in order against one server and depend on it. The request with only lo is
    // refused yet reports armed, because the window set by the case before it is still in force.
    const Case cases[] = {
        {R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010000"})", true, false,
         "empty window (hi <= lo) - NOT recording"},
        {R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010100"})", true, true, nullptr},
        {R"({"cmd":"callret_watch","lo":"0x80020000"})", false, true,
         "pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged"},
        {R"({"cmd":"callret_watch","lo":"0"})", true, false, "disarmed (legacy lo=0 spelling; prefer disarm=true)"},
        {R"({"cmd":"callret_watch","disarm":1})", true, false, nullptr},
    };
    for (const Case& c : cases) {
        const json j = ask_value(port, c.request);
        EXPECT_EQ(j["ok"], c.ok) << c.request;
        EXPECT_EQ(j["armed"], c.armed) << c.request;
        if (c.note) EXPECT_EQ(j["note"], c.note) << c.request;
        else EXPECT_FALSE(j.contains("note")) << c.request;
    }
}

TEST(FreezeProbes, CallReturnWatchListsTheLast64OfAGuestsCalls) {
    const int port = start_server();
    GuestMachine m;
    // for (s0 = 100; s0; --s0) sub();  with sub: jr ra
    constexpr u32 kCode = 0x800A0000u;
    // The program keeps its own return address in s1 because jal overwrites ra. The jal is the
    // third word, at 0x800A0008, and sub is the twelfth, at 0x800A002C. The branch offset 0xFFFC
    // is -4 words counted from the delay slot at 0x800A0018, which leads back to the jal.
    m.put(kCode, {mips_r(0x21, 31, 0, 17),         // addu s1, ra, zero
                  mips_i(0x09, 0, 16, 100),         // addiu s0, zero, 100
                  mips_j(0x03, kCode + 44),         // loop: jal sub
                  kNop,
                  mips_i(0x09, 16, 16, 0xFFFF),     // addiu s0, s0, -1
                  mips_i(0x05, 16, 0, 0xFFFC),      // bne s0, zero, loop
                  kNop,
                  mips_r(0x08, 17, 0, 0),           // jr s1
                  kNop, kNop, kNop,
                  mips_jr_ra(),                     // sub
                  kNop});
    // The window only has to cover the calling instruction at 0x800A0008; the callee at 0x800A002C
    // lies outside it.
    ask_value(port, R"({"cmd":"callret_watch","lo":"0x800A0000","hi":"0x800A0010"})");
    m.call(kCode);
    const json j = ask_value(port, R"({"cmd":"callret_watch"})");
    // The total counts all 100 calls, while the listing holds the last 64, oldest first.
    EXPECT_EQ(j["total"], 100);
    ASSERT_EQ(j["entries"].size(), 64u);
    const json& last = j["entries"][63];
    EXPECT_EQ(last["pc"], "0x800A0008");
    EXPECT_EQ(last["tgt"], "0x800A002C");
    // A jal returns past its delay slot: 0x800A0008 + 8.
    EXPECT_EQ(last["ra_a"], "0x800A0010");
    EXPECT_EQ(last["pc_a"], "0x800A002C");
    EXPECT_EQ(last["path"], 14);
}

TEST(FreezeProbes, CrossingProbeAndConstantProfiles) {
    const int port = start_server();
    const json none = ask_value(port, R"({"cmd":"xprobe_watch","targets":""})");
    EXPECT_EQ(none["count"], 0);
    EXPECT_TRUE(none.contains("note"));
    // Targets are a comma-separated list, and are echoed without their segment bits.
    const json two = ask_value(port, R"({"cmd":"xprobe_watch","targets":"0x80010000,0x80020000"})");
    EXPECT_EQ(two["count"], 2);
    EXPECT_EQ(two["watching"], json::array({"0x00010000", "0x00020000"}));
    EXPECT_FALSE(two.contains("note"));
    EXPECT_TRUE(ask_value(port, R"({"cmd":"xprobe"})")["xprobe"].contains("tripped"));
    EXPECT_TRUE(ask_value(port, R"({"cmd":"stack_profile"})")["sp"].contains("max_kb"));
}
