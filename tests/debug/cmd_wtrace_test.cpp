/*
 * Checks how guest memory writes reach the debugging tools: byte watchpoints, a trace limited to
 * address ranges, a trace of all stores and a small ring for one fixed word. Most of the data
 * comes from short MIPS loops that a GuestMachine runs, so the stores take the same path as those
 * of real guest code. One test appends entries directly to control address and order. The
 * watchpoints or ranges must be in place before the stores, and the replies are then checked for
 * counts, old and new values, and the order of entries.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/memory.h"
#include "debug/wtrace.h"
#include "debug_client.h"
#include "guest_machine.h"

using debug_test::ask_json;
using nlohmann::json;
using namespace debug_test;

// for (s0 = 40; s0; --s0) *(u32*)0x80079EB4 = s0; a word in the first default range of the ranged trace.
void store_forty_times(GuestMachine& m) {
    constexpr u32 kCode = 0x800A0000u;
    // The store's offset is signed: 0x80080000 - 0x614C = 0x80079EB4. The branch counts from its
    // delay slot, so -3 leads back to the store and not to the setup. The nops fill the delay
    // slots of the branch and of the return.
    m.put(kCode, {mips_i(0x09, 0, 16, 40),      // addiu s0, zero, 40
                  mips_i(0x0F, 0, 8, 0x8008),    // lui t0, 0x8008
                  mips_i(0x2B, 8, 16, 0x9EB4),   // sw s0, -0x614C(t0)
                  mips_i(0x09, 16, 16, 0xFFFF),  // addiu s0, s0, -1
                  mips_i(0x05, 16, 0, 0xFFFD),   // bne s0, zero, -3
                  kNop, mips_jr_ra(), kNop});
    m.call(kCode);
}

// The guest's own stores reach the store recorder: the ranged trace and the trace of every store list each
// store to the word, and the watchpoint on one of its bytes counts every change of that byte.
TEST(WriteTraces, TheGuestsStoresReachTheWatchpointsAndTheTraces) {
    const int port = start_server();
    GuestMachine m;
    // A watchpoint covers a single byte, so the low byte of the word and the byte above it take
    // two slots.
    ASSERT_EQ(ask_json(port, R"({"cmd":"watch","addr":"0x80079EB4"})")["slot"], 0);
    ASSERT_EQ(ask_json(port, R"({"cmd":"watch","addr":"0x80079EB5"})")["slot"], 1);
    store_forty_times(m);

    const json ranged = ask_json(port, R"({"cmd":"wtrace_dump","count":2048})");
    EXPECT_EQ(ranged["total"], 40);
    ASSERT_EQ(ranged["emitted"], 40);
    // The guest stored through 0x80079EB4, but the trace lists the address in its physical form,
    // without the segment bits.
    EXPECT_EQ(ranged["entries"][0]["addr"], "0x00079EB4");
    EXPECT_EQ(ranged["entries"][0]["old"], "0x00000000");
    EXPECT_EQ(ranged["entries"][0]["new"], "0x00000028");
    // The value written by one store is the old value of the next: 40 (0x28) goes in first and is
    // then replaced by 39.
    EXPECT_EQ(ranged["entries"][1]["old"], "0x00000028");
    EXPECT_EQ(ranged["entries"][39]["new"], "0x00000001");
    EXPECT_EQ(ranged["entries"][39]["w"], 4);
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_stats"})")["total"], 40);
    const json every = ask_json(port, R"({"cmd":"wtrace_all_dump","addr_lo":"0x79EB4","addr_hi":"0x79EB8","count":100})");
    EXPECT_EQ(every["emitted"], 40);
    EXPECT_GE(every["total"], 40) << "the code's own words were stored too";

    const json low = ask_json(port, R"({"cmd":"unwatch","addr":"0x80079EB4"})");
    // The byte goes from 0 to 40 and then down to 1, which makes 40 changes.
    EXPECT_EQ(low["changes"], 40);
    // The old value is the one from when the watch was set, not the one before the last change,
    // which was 2.
    EXPECT_EQ(low["old"], "0x00");
    EXPECT_EQ(low["new"], "0x01");
    const json high = ask_json(port, R"({"cmd":"unwatch","addr":"0x80079EB5"})");
    // Values up to 40 fit into the low byte, so the stores rewrite this byte with 0 each time, and
    // a write without a change is not counted.
    EXPECT_EQ(high["changes"], 0) << "the byte above stayed 0";
}

TEST(WriteTraces, RangeTableEditing) {
    const int port = start_server();
    const json defaults = ask_json(port, R"({"cmd":"wtrace_ranges"})");
    ASSERT_EQ(defaults["count"], 22);
    EXPECT_EQ(defaults["ranges"][0]["lo"], "0x00079EB0");
    EXPECT_EQ(defaults["ranges"][21]["hi"], "0x00007270");

    ask_json(port, R"({"cmd":"wtrace_del","slot":0})");
    // Deleting a slot moves the later ranges down by one, so slot numbers read earlier are no
    // longer valid. With 21 ranges left, the highest slot is 20 and slot 21 is refused.
    const json shifted = ask_json(port, R"({"cmd":"wtrace_ranges"})");
    EXPECT_EQ(shifted["count"], 21);
    EXPECT_EQ(shifted["ranges"][0]["lo"], "0x00079DF0");
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_disarm","slot":21})")["error"], "invalid slot");

    // Masked to physical; up to 64 ranges.
    const json added = ask_json(port, R"({"cmd":"wtrace_add","lo":"0x80001000","hi":"0x80001010"})");
    EXPECT_EQ(added["slot"], 21);
    EXPECT_EQ(added["lo"], "0x00001000");
    // The table now holds 22 ranges, so 42 more fill it to 64. They are all identical, which shows
    // that duplicates each take a slot.
    for (int i = 22; i < 64; ++i) ask_json(port, R"({"cmd":"wtrace_arm","lo":"0x2000","hi":"0x2004"})");
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_ranges"})")["count"], 64);
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_add","lo":"0x3000","hi":"0x3004"})")["error"],
              "max ranges reached (64)");

    // This command replaces the whole table. Equal bounds describe an empty range, so nothing is
    // added and the table ends up empty.
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_range","lo":"0x1000","hi":"0x1000"})")["lo"], "0x00001000");
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_ranges"})")["count"], 0);
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_range","lo":"0x1000"})")["error"], "missing hi");
    ask_json(port, R"({"cmd":"wtrace_range","lo":"0x1000","hi":"0x1010"})");
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_stats"})")["ranges"], 1);
}

TEST(WriteTraces, WatchpointSlotsAreTakenFirstFree) {
    const int port = start_server();
    GuestMachine m;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ask_json(port, R"({"cmd":"watch","addr":)" + std::to_string(0x80010000 + i) + "}")["slot"], i);
    EXPECT_EQ(ask_json(port, R"({"cmd":"watch","addr":"0x80020000"})")["error"], "all watchpoint slots full (max 8)");
    EXPECT_EQ(ask_json(port, R"({"cmd":"unwatch","addr":"0x80020000"})")["error"], "watchpoint not found");
    // The address is read as hexadecimal even without its prefix. It frees slot 3, and the next
    // watch takes that gap.
    ask_json(port, R"({"cmd":"unwatch","addr":"80010003"})");
    EXPECT_EQ(ask_json(port, R"({"cmd":"watch","addr":"0x80020000"})")["slot"], 3);
}

TEST(WriteTraces, RangedDumpFiltersByAddressAndFrameBothWays) {
    const int port = start_server();
    GuestMachine m;
    for (u32 i = 0; i < 6; ++i) {
        // Register 4 is a0, which each entry captures from the CPU at the time of the store, so
        // entry 5 shows 5.
        m.cpu.gpr[4] = i;
        wtrace_append_for_testing(0x1000 + 4 * (i % 3), i, i + 1, 4);
    }
    const json all = ask_json(port, R"({"cmd":"wtrace_dump"})");
    EXPECT_EQ(all["total"], 6);
    ASSERT_EQ(all["emitted"], 6);
    EXPECT_EQ(all["entries"][0]["seq"], 0);
    EXPECT_EQ(all["entries"][5]["a0"], "0x00000005");
    // The addresses repeat as 0x1000, 0x1004 and 0x1008. The lower bound is masked to 0x1004 and
    // the upper bound is exclusive, which leaves seq 1 and 4, and newest first with a count of 1
    // picks seq 4. An inclusive bound would have given seq 5.
    const json picked = ask_json(port, R"({"cmd":"wtrace_dump","addr_lo":"0x80001004","addr_hi":"0x1008","newest":1,"count":1})");
    ASSERT_EQ(picked["emitted"], 1);
    EXPECT_EQ(picked["entries"][0]["seq"], 4);
    ask_json(port, R"({"cmd":"wtrace_clear"})");
    EXPECT_EQ(ask_json(port, R"({"cmd":"wtrace_stats"})")["total"], 0);
}

TEST(WriteTraces, FixedWordRingKeepsTheLast32StoresOfAGuestLoop) {
    const int port = start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"d44_ring"})")["total"], 0);
    GuestMachine m;
    // for (s0 = 40; s0; --s0) *(u32*)0x80079D44 = s0;
    constexpr u32 kCode = 0x800A0000u;
    m.put(kCode, {mips_i(0x09, 0, 16, 40),           // addiu s0, zero, 40
                  mips_i(0x0F, 0, 8, 0x8008),         // lui t0, 0x8008
                  mips_i(0x2B, 8, 16, 0x9D44),        // sw s0, -0x62BC(t0)
                  mips_i(0x09, 16, 16, 0xFFFF),       // addiu s0, s0, -1
                  mips_i(0x05, 16, 0, 0xFFFD),        // bne s0, zero, -3
                  kNop, mips_jr_ra(), kNop});
    m.call(kCode);
    const json ring = ask_json(port, R"({"cmd":"d44_ring"})");
    // The total goes on counting after the ring is full, so it exceeds the number of entries.
    EXPECT_EQ(ring["total"], 40);
    ASSERT_EQ(ring["entries"].size(), 32u);
    // Of 40 stores the first 8 were overwritten. The oldest one left has seq 8 and wrote 40 - 8 =
    // 32 (0x20) over 33 (0x21).
    EXPECT_EQ(ring["entries"][0]["seq"], 8);
    EXPECT_EQ(ring["entries"][0]["new"], "0x00000020");
    EXPECT_EQ(ring["entries"][0]["old"], "0x00000021");
    EXPECT_EQ(ring["entries"][31]["new"], "0x00000001");
}
