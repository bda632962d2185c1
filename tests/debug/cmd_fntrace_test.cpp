/*
 * Checks the debug commands that arm and dump function traces, summarise dispatch misses and
 * report on freezes, the BIOS and HLE state. Trace records and misses are put in directly through
 * globals and psx_unknown_dispatch_record, then read through the server. Most replies are parsed
 * as JSON; the raw ask is used where the exact bytes count or where there is no reply.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/dispatch.h"
#include "core/fntrace.h"
#include "debug/dispatch_miss.h"
#include "debug_client.h"

using debug_test::ask;
using debug_test::ask_json;
using nlohmann::json;

TEST(FunctionTracing, ArmedTargetsAndTheirTrace) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"fntrace_arm"})")["error"], "missing target");
    // One target more than the list holds. The 33rd, 0x80010200, does not raise the count, and
    // neither does naming the first one again below. The addresses go out as bare decimal numbers,
    // while the later request uses a hex string.
    for (u32 i = 0; i < 33; ++i)
        ask_json(port, R"({"cmd":"fntrace_arm","target":)" + std::to_string(0x80010000u + 16 * i) + "}");
    EXPECT_EQ(ask_json(port, R"({"cmd":"fntrace_arm","target":"0x80010000"})")["armed"], 32);
    const json armed = ask_json(port, R"({"cmd":"fntrace_armed"})");
    EXPECT_EQ(armed["count"], 32);
    EXPECT_EQ(armed["targets"][1], "0x80010010");
    // Target 0 empties the list. Comparing the raw text also pins the key order, the echoed id and
    // the closing newline.
    EXPECT_EQ(ask(port, R"({"id":5,"cmd":"fntrace_arm","target":0})"), "{\"id\":5,\"ok\":true}\n");
    EXPECT_EQ(ask_json(port, R"({"cmd":"fntrace_armed"})")["count"], 0);

    // Five recorded dispatches: newest first without a window, oldest first with one.
    for (u32 i = 0; i < 5; ++i) g_fntrace_ring[i] = FntraceRecord{i, 0x80020000u + 4 * i, 0, 0, 0, 0, 0, 0, 0};
    // The sequence number is the one the next record would take, so it has to be 5 for records 0
    // to 4 to count as written.
    g_fntrace_seq = 5;
    const json newest = debug_test::ask_value(port, R"({"cmd":"fntrace_dump","count":2})");
    EXPECT_EQ(newest["seq_lo"], 0);
    EXPECT_EQ(newest["seq_hi"], 0);
    ASSERT_EQ(newest["emitted"], 2);
    EXPECT_EQ(newest["entries"][0]["seq"], 4);
    // An upper bound of 0 stands for the current end, here 5. The window from 1 up to but not
    // including 5 holds records 1, 2, 3 and 4.
    const json window = debug_test::ask_value(port, R"({"cmd":"fntrace_dump","seq_lo":1,"seq_hi":0})");
    EXPECT_EQ(window["seq_hi"], 5);
    ASSERT_EQ(window["emitted"], 4);
    EXPECT_EQ(window["entries"][0]["target"], "0x80020004");
    ask_json(port, R"({"cmd":"fntrace_clear"})");
    EXPECT_EQ(g_fntrace_seq, 0u);
}

TEST(FunctionTracing, DispatchMissSummariesRebuildFromTheRing) {
    const int port = debug_test::start_server();
    // Four misses over two addresses, so the summary has two rows, with a count of 3 in the first.
    for (int i = 0; i < 3; ++i) psx_unknown_dispatch_record(0x80123450, 0x00123450, 0, 0, 0);
    psx_unknown_dispatch_record(0x80200000, 0x00200000, 0, 0, 0);
    const json first = debug_test::ask_value(port, R"({"cmd":"unknown_dispatch_log"})");
    ASSERT_EQ(first["summary"].size(), 2u);
    EXPECT_EQ(first["summary"][0]["phys"], "0x00123450");
    EXPECT_EQ(first["summary"][0]["count"], 3);
    // The second summary lists what the ring still holds, not an empty list.
    EXPECT_EQ(debug_test::ask_value(port, R"({"cmd":"unknown_dispatch_log"})")["summary"], first["summary"]);

    // A tail longer than the log is cut to the 4 misses recorded. Entries run oldest first, which
    // puts 0x00200000 at index 3.
    const json tail = debug_test::ask_value(port, R"({"cmd":"unknown_dispatch_log","tail":5})");
    EXPECT_EQ(tail["tail"], 4);
    EXPECT_EQ(tail["entries"].size(), 4u);
    EXPECT_EQ(tail["entries"][3]["phys"], "0x00200000");
    EXPECT_EQ(debug_test::ask_value(port, R"({"cmd":"dispatch_stats"})")["miss_unique"], 2);
}

TEST(FunctionTracing, FreezeCheckBiosInfoAndSilentCommands) {
    const int port = debug_test::start_server();
    struct Window {
        int asked, reported;
    };
    // The window is clamped to 1 through 65536; a value inside that range, such as 300, passes
    // unchanged.
    for (const Window w : {Window{0, 1}, Window{70000, 65536}, Window{300, 300}}) {
        const json f = ask_json(port, R"({"cmd":"freeze_check","window":)" + std::to_string(w.asked) + "}");
        EXPECT_EQ(f["window"], w.reported);
        EXPECT_EQ(f["step_count"], 0);
        EXPECT_EQ(f["recent_total"], 0);
        EXPECT_EQ(f["hist"], json::array());
    }
    // The loaded BIOS (none here) sums to something else than the image record expects.
    const u32 saved = psx_bios_image.word_sum;
    psx_bios_image.word_sum = 0x12345678u;
    EXPECT_EQ(debug_test::ask_value(port, R"({"cmd":"bios_info"})")["match"], 0);
    // The image record is shared by the whole process, so the sum is put back for the tests that
    // follow.
    psx_bios_image.word_sum = saved;
    EXPECT_TRUE(debug_test::ask_value(port, R"({"cmd":"hle_dump"})").contains("backend"));
    EXPECT_EQ(debug_test::ask_value(port, R"({"cmd":"hle_dump","tail":4,"since":99})")["truncated"], 0);
    // The command is sent as a bare word and answers with nothing, so a JSON parse of the reply
    // would fail.
    EXPECT_EQ(ask(port, "synth_recurse"), "");
}
