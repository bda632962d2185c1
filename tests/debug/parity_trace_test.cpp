/*
 * Feeds the parity and device traces by calling their recording functions directly, then reads
 * them back through getters or as JSON from the debug server's dump and control commands. Guest
 * memory is a map behind a reader callback, so a test chooses what the trace samples at a
 * dispatch. The parity tests configure and arm the trace before recording anything. The map, the
 * cycle counter and the DMA globals are process-wide, and nothing here clears the map, so a word
 * set by one test is still there for later tests in the same run.
 */
#include "debug/parity_trace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "core/clock.h"
#include "debug_client.h"
#include "devices/dma.h"

using debug_test::ask_json;

namespace {

constexpr u32 kTcbPointer = 0x108;
constexpr u32 kTcbSlot = 0x80007000;  // what the word at 0x108 points to: the current TCB's address
constexpr u32 kTcb = 0x8000E35C;
// Covers the bytes 0x80010010 to 0x80010013.
constexpr u32 kWatched = 0x80010010;

// Guest words the trace reads, by address; absent words read 0.
std::map<u32, u32> s_words;
// The count check keeps a read from inserting an entry, which operator[] would do for an absent
// address.
u32 read_guest(CPUState*, u32 addr) { return s_words.count(addr) ? s_words[addr] : 0; }

// The CPU pointer can be null because read_guest ignores it.
void dispatch(u32 target) { parity_trace_record(kParityDispatch, target, 0x80010008, 0x801FFF00, target, read_guest, nullptr); }

// A filter of 0 records whatever thread is current, and a trigger of 0 leaves the trace running in
// these tests. The 136 and 0 are offsets into the thread record, for its EPC and its state word:
// with kTcb they give 0x8000E3E4 and 0x8000E35C.
void arm(u32 filter, u32 trigger) {
    const u32 watch[1] = {kWatched};
    parity_trace_config(filter, trigger, 136, 0, watch, 1);
    parity_trace_arm(1);
}

}  // namespace

TEST(ParityTrace, TheTriggerIsRecordedAsTriggerAndFreezesTheTrace) {
    const int port = debug_test::start_server();
    arm(0, 0x800CD3F8);
    dispatch(0x80020000);
    // The matching dispatch is itself stored before the freeze, so it is the newest entry and the
    // dispatch after it leaves the total at 2.
    dispatch(0x800CD3F8);
    dispatch(0x80030000);
    EXPECT_TRUE(parity_trace_is_frozen());
    const nlohmann::json j = ask_json(port, R"({"cmd":"parity_dump","id":2})");
    EXPECT_EQ(j["total"], 2);
    EXPECT_EQ(j["frozen"], 1);
    ASSERT_EQ(j["entries"].size(), 2u);
    EXPECT_EQ(j["entries"][0]["kind"], "dispatch");
    EXPECT_EQ(j["entries"][1]["kind"], "trigger");
    EXPECT_EQ(j["entries"][1]["target"], "0x800CD3F8");
    EXPECT_EQ(j["emitted"], 2);
    // A reset unfreezes it and empties the ring; the arm value 5 leaves the armed flag as it is.
    EXPECT_EQ(ask_json(port, R"({"cmd":"parity_ctl","id":3,"reset":1,"arm":5})"),
              nlohmann::json::parse(R"({"id":3,"ok":true,"armed":1,"frozen":0,"total":0})"));
    EXPECT_EQ(ask_json(port, R"({"cmd":"parity_ctl","arm":0})")["armed"], 0);
    dispatch(0x80020000);
    EXPECT_EQ(parity_trace_total(), 0u);
}

TEST(ParityTrace, WritesOverlappingAWatchedWordUpdateItsLastWriter) {
    arm(0, 0);
    psx_cycle_count = 1234;
    // Writes are noted by physical address, here 0x00010010, although the watch was configured
    // with the kseg0 address 0x80010010.
    parity_trace_note_write(kWatched & 0x1FFFFFFF, 1, 0x80011110);      // below the word: nothing
    parity_trace_note_write((kWatched & 0x1FFFFFFF) - 1, 2, 0x80011114);  // a half-word reaching its first byte
    parity_trace_note_write((kWatched & 0x1FFFFFFF) + 3, 0, 0x80011118);  // size 0 counts as one byte: the last
    // If this write at 0x00010014 counted, the last writer below would be 0x8001111C instead of
    // 0x80011118.
    parity_trace_note_write((kWatched & 0x1FFFFFFF) + 4, 1, 0x8001111C);  // just after it: nothing
    s_words[kWatched] = 0xCAFE0001;
    dispatch(0x80020000);
    ParityRecord r;
    ASSERT_EQ(parity_trace_get(&r, 1), 1u);
    EXPECT_EQ(r.w[0], 0xCAFE0001u);
    EXPECT_EQ(r.wwpc[0], 0x80011118u);
    EXPECT_EQ(r.wwcy[0], 1234u);
    // Only one watch is configured, so the next slot stays 0.
    EXPECT_EQ(r.w[1], 0u);
    // Words a DMA transfer moves belong to the store that started the channel.
    g_dma_exec_depth = 1;
    // While the DMA depth is nonzero this PC replaces the one passed to the note, so 0x80011120
    // must not appear in the record.
    g_dma_initiator_pc = 0x80015550;
    parity_trace_note_write(kWatched & 0x1FFFFFFF, 4, 0x80011120);
    g_dma_exec_depth = 0;
    dispatch(0x80020000);
    // Two records are held now; asking for one gives the newest.
    ASSERT_EQ(parity_trace_get(&r, 1), 1u);
    EXPECT_EQ(r.wwpc[0], 0x80015550u);
}

TEST(ParityTrace, ThreadFilterNeedsTheBiosPointerAndReadsTheThreadRecord) {
    arm(kTcb, 0);
    dispatch(0x80020000);  // 0x108 holds null
    EXPECT_EQ(parity_trace_total(), 0u);
    s_words[kTcbPointer] = kTcbSlot;
    s_words[kTcbSlot] = kTcb + 0x100;  // another thread runs
    dispatch(0x80020000);
    EXPECT_EQ(parity_trace_total(), 0u);
    // The filter follows two steps, from 0x108 to the slot and from the slot to the TCB address.
    // Only now does the result equal the filter, so this dispatch is the first one recorded.
    s_words[kTcbSlot] = kTcb;
    s_words[kTcb] = 0x4000;
    s_words[kTcb + 136] = 0x80012344;
    dispatch(0x80020000);
    ParityRecord r;
    ASSERT_EQ(parity_trace_get(&r, 4), 1u);
    EXPECT_EQ(r.cur_tcb, kTcb);
    EXPECT_EQ(r.epc, 0x80012344u);
    EXPECT_EQ(r.state, 0x4000u);
}

TEST(ParityTrace, TransitionsFoldRunsOfUnchangedDispatchesIntoReps) {
    const int port = debug_test::start_server();
    arm(0, 0);
    for (int i = 0; i < 3; ++i) dispatch(0x80020000 + 4 * i);
    // The new value ends the run of three, because a run lasts only while the watched words stay
    // the same.
    s_words[kWatched] = 7;
    dispatch(0x80021000);
    // A different kind also ends a run, so the dispatches after the yield start a fresh entry
    // although the watched word is still 7.
    parity_trace_record(kParityYield, 0x80022000, 0, 0, 0x80022000, read_guest, nullptr);
    dispatch(0x80023000);
    dispatch(0x80023004);
    nlohmann::json j = ask_json(port, R"({"cmd":"parity_dump","transitions":1})");
    EXPECT_EQ(j["count"], 7);
    ASSERT_EQ(j["emitted"], 4);
    const int reps[] = {3, 1, 1, 2};
    const char* kinds[] = {"dispatch", "dispatch", "yield", "dispatch"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(j["entries"][i]["reps"], reps[i]) << i;
        EXPECT_EQ(j["entries"][i]["kind"], kinds[i]) << i;
    }
    EXPECT_EQ(j["entries"][0]["target"], "0x80020008");  // the last of its run
    EXPECT_EQ(j["entries"][1]["w"][0], "0x00000007");
    EXPECT_EQ(j["entries"][1]["wwcy"].size(), 6u);
    // The count may be given as a string. It selects the newest three of the seven records, and
    // without transitions nothing is folded, so reps stays 1.
    j = ask_json(port, R"({"cmd":"parity_dump","count":"3"})");
    EXPECT_EQ(j["count"], 3);
    EXPECT_EQ(j["entries"][0]["kind"], "yield");
    EXPECT_EQ(j["entries"][2]["reps"], 1);
}

TEST(ParityTrace, PastCapacityTheTotalExceedsTheCount) {
    const int port = debug_test::start_server();
    arm(0, 0);
    for (u32 i = 0; i < kParityRingSize + 100; ++i) dispatch(0x80020000);
    const nlohmann::json j = ask_json(port, R"({"cmd":"parity_dump","count":999999})");
    EXPECT_EQ(j["total"], kParityRingSize + 100);
    EXPECT_EQ(j["count"], kParityRingSize);
    // The 12 MiB text stops adding entries before the end, and stays valid.
    EXPECT_LT(j["emitted"].get<u32>(), kParityRingSize);
    EXPECT_EQ(j["entries"].size(), j["emitted"].get<size_t>());
    // Sequence numbers start at 0 and the first 100 records were overwritten, so the oldest one
    // left is 100. The dump begins there, so the text limit cuts off the newest records.
    EXPECT_EQ(j["entries"][0]["seq"], 100);
}

TEST(DeviceTrace, DumpFiltersBySourceAndCycleWindow) {
    const int port = debug_test::start_server();
    device_trace_note(7, 1);  // disarmed: not recorded
    EXPECT_EQ(ask_json(port, R"({"cmd":"devtrace_ctl","arm":1})"),
              nlohmann::json::parse(R"({"id":0,"ok":true,"armed":1,"total":0})"));
    const std::pair<u32, u64> events[] = {{0, 100}, {7, 200}, {2, 300}, {7, 400}, {3, 500}};
    for (const auto& [line, cycle] : events) {
        psx_cycle_count = cycle;
        device_trace_note(line, line * 10);
    }
    // The filter affects only emitted: total and count still cover all five events, and seq keeps
    // an event's place among them.
    nlohmann::json j = ask_json(port, R"({"cmd":"devtrace_dump","id":8,"src":7})");
    EXPECT_EQ(j["total"], 5);
    EXPECT_EQ(j["count"], 5);
    ASSERT_EQ(j["emitted"], 2);
    EXPECT_EQ(j["events"][0], nlohmann::json::parse(R"({"seq":1,"cycle":200,"frame":0,"srcn":7,"src":"sio0","detail":70})"));
    EXPECT_EQ(j["events"][1]["cycle"], 400);
    // The window includes its lower bound but not its upper one, so 300 to 300 is empty. Below,
    // 0x12C is 300, and the window up to 500 yields the events at 300 and 400.
    EXPECT_EQ(ask_json(port, R"({"cmd":"devtrace_dump","cyc_lo":300,"cyc_hi":300})")["emitted"], 0);
    j = ask_json(port, R"({"cmd":"devtrace_dump","cyc_lo":"0x12C","cyc_hi":500})");
    ASSERT_EQ(j["emitted"], 2);
    EXPECT_EQ(j["events"][0]["src"], "cdrom");
    EXPECT_EQ(ask_json(port, R"({"cmd":"devtrace_dump","count":2})")["events"][0]["src"], "sio0");
    EXPECT_STREQ(device_source_str(10), "pio");
    EXPECT_STREQ(device_source_str(11), "?");
    EXPECT_EQ(ask_json(port, R"({"cmd":"devtrace_ctl","reset":1,"arm":0})"),
              nlohmann::json::parse(R"({"id":0,"ok":true,"armed":0,"total":0})"));
}
