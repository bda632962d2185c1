/*
 * Drives the serial port, the memory cards and guest memory directly, then asks the debug server
 * what it saw of them. The card tests build a CardBench first, which resets the shared machine
 * state and mounts two cards in a temporary folder, while the last test runs on a GuestMachine and
 * writes guest words. The checks concentrate on the edges of each command: offsets at the end of a
 * card, a transaction that is still open, windows past the newest byte and tables too small for
 * one block.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug_client.h"
#include "devices/memcard.h"
#include "devices/sio_test_driver.h"
#include "guest_machine.h"

using debug_test::ask_json;
using debug_test::ask_value;
using nlohmann::json;
using sio_test::SioDriver;

namespace {

// The port and two formatted cards in a folder of the test's own.
struct CardBench {
    // A member, so the folder with the card files exists for as long as the bench does.
    tessaly_test::TempDir dir;
    CardBench() {
        // The clock, the interrupt registers and the RAM are globals that an earlier test in the
        // same process may have changed, so they are cleared before the devices start.
        psx_cycle_count = 0;
        i_stat = i_mask = 0;
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        sio_init();
        memcard_init_slots(dir.path().string().c_str(), nullptr);
    }
};

}  // namespace

TEST(SioCommands, CardImagesAndTheirBounds) {
    const int port = debug_test::start_server();
    CardBench bench;
    const json status = ask_json(port, R"({"cmd":"mc_status"})");
    EXPECT_EQ(status["slot0"]["present"], true);
    EXPECT_EQ(status["slot0"]["magic"], "MC");
    EXPECT_EQ(status["slot0"]["magic_hex"], "4D43");
    EXPECT_NE(status["slot1"]["path"].get<std::string>().find("card2.mcd"), std::string::npos);

    EXPECT_EQ(ask_json(port, R"({"cmd":"card_buffer_dump","len":2})")["hex"], "4d43");
    struct Refused {
        const char* request;
        const char* error;
    };
    // A card holds 131072 bytes. An offset equal to that size passes the range check and fails
    // only at the read, while one byte further is refused as a bad offset.
    for (const Refused& r : {Refused{R"({"cmd":"card_buffer_dump","offset":131072})", "slot empty or read failed"},
                             Refused{R"({"cmd":"card_buffer_dump","offset":131073})", "bad offset"},
                             Refused{R"({"cmd":"card_buffer_dump","slot":2})", "bad slot"},
                             Refused{R"({"cmd":"card_buffer_dump","len":0})", "bad len"}})
        EXPECT_EQ(ask_json(port, r.request)["error"], r.error) << r.request;
    // Only 131072 - 131070 = 2 bytes remain, so a length of 9 is shortened instead of refused.
    EXPECT_EQ(ask_json(port, R"({"cmd":"card_buffer_dump","offset":131070,"len":9})")["len"], 2);
}

TEST(SioCommands, TransactionsTheByteTraceAndItsWindow) {
    const int port = debug_test::start_server();
    CardBench bench;
    // A transaction still open: the card has its select and two bytes.
    SioDriver d;
    // The transaction stays open until the deselect below, so the dump must show it as live
    // without counting it as closed.
    d.select();
    d.xfer(0x81);
    d.xfer(0x52);
    const json open = ask_value(port, R"({"cmd":"card_txn_dump"})");
    EXPECT_EQ(open["total_closed"], 0);
    EXPECT_EQ(open["open"], true);
    ASSERT_EQ(open["emitted"], 1);
    EXPECT_EQ(open["entries"][0]["live"], true);
    EXPECT_EQ(open["entries"][0]["tx"], json::array({"0x81", "0x52"}));
    d.deselect();
    // The closed total covers both slots, while the slot filter affects only the emitted entries:
    // this transaction went to slot 0, so slot 1 lists none.
    const json closed = ask_value(port, R"({"cmd":"card_txn_dump","slot":1})");
    EXPECT_EQ(closed["total_closed"], 1);
    EXPECT_EQ(closed["emitted"], 0);

    const json trace = ask_value(port, R"({"cmd":"sio_trace"})");
    ASSERT_EQ(trace["count"], 2);
    EXPECT_EQ(trace["entries"][1]["tx"], "0x52");
    // A window asked for beyond the total shows what lies between its start and the newest byte.
    const json window = ask_value(port, R"({"cmd":"sio_trace_window","seq":5,"before":4})");
    // The two transferred bytes have seq 0 and 1. The window starts at 5 - 4 = 1 and is cut at the
    // newest byte, which leaves one entry.
    ASSERT_EQ(window["emitted"], 1);
    EXPECT_EQ(window["entries"][0]["seq"], 1);
    EXPECT_EQ(ask_json(port, R"({"cmd":"sio_trace_window"})")["error"], "missing seq");
    EXPECT_TRUE(ask_value(port, R"({"cmd":"sio_state"})").contains("mc_max_state"));
    EXPECT_TRUE(ask_value(port, R"({"cmd":"pace_state"})").contains("timing_active"));
    EXPECT_EQ(ask_value(port, R"({"cmd":"sio_irq_window"})")["error"], "missing byte_seq");
}

TEST(SioCommands, ImaskTraceAndEventBlocks) {
    const int port = debug_test::start_server();
    debug_test::GuestMachine m;
    const json empty = ask_value(port, R"({"cmd":"imask_trace"})");
    EXPECT_EQ(empty["total"], 0);
    EXPECT_EQ(empty["count"], 0);
    EXPECT_EQ(empty["entries"], json::array());
    psx_write_word(0x1F801074u, 0x81u);
    // A count of 0 still lists the entry here, unlike a request for zero entries. The written 0x81
    // has bits 0 and 7 set.
    const json one = ask_value(port, R"({"cmd":"imask_trace","count":0})");
    ASSERT_EQ(one["count"], 1);
    EXPECT_EQ(one["entries"][0]["new"], "0x081");
    EXPECT_EQ(one["entries"][0]["b7s"], 1);

    // A table size below one block gives no entries.
    psx_write_word(0x80000120u, 0x80010000u);
    // The word at 0x80000120 holds the table's address and the next one its size in bytes. A block
    // takes 28 bytes, so 27 gives 27 / 28 = 0 entries.
    psx_write_word(0x80000124u, 27u);
    const json small = ask_value(port, R"({"cmd":"evcb_snapshot"})")["snapshot"];
    EXPECT_EQ(small["entry_count"], 0);
    EXPECT_EQ(small["entries"], json::array());
    psx_write_word(0x80000124u, 2 * 28u);
    // The class is the first word of a block, so this write at 28 bytes into the table fills the
    // class of entry 1.
    psx_write_word(0x80010000u + 28u, 0xF0000011u);
    const json two = ask_value(port, R"({"cmd":"evcb_snapshot"})")["snapshot"];
    ASSERT_EQ(two["entries"].size(), 2u);
    EXPECT_EQ(two["entries"][1]["class"], "0xF0000011");
    EXPECT_EQ(two["tag"], "entry");

    EXPECT_TRUE(ask_value(port, R"({"cmd":"pad_status"})")["slot0"].contains("sticks"));
}
