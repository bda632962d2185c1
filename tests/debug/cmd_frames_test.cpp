/*
 * Follows one frame's recording of guest word reads, from arming through the environment to
 * rearming and disarming by request. Reads are made directly with psx_read_word, and count only if
 * the current frame is the armed one and the address lies in the watch window.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "base/frame_counter.h"
#include "core/memory.h"
#include "debug_client.h"
#include "guest_machine.h"

using debug_test::ask_json;
using nlohmann::json;

TEST(FrameRecords, ArmedFrameRecordsTheWordReadsInsideTheWatch) {
    // Both variables must be set before the server starts, since that is when they take effect.
    // They are removed straight afterwards so that a later server start does not inherit them.
    setenv("PSX_READ_WATCH", "0x80010000,0x80010010", 1);
    setenv("PSX_RECORD_FRAME", "0", 1);
    const int port = debug_test::start_server();
    unsetenv("PSX_READ_WATCH");
    unsetenv("PSX_RECORD_FRAME");
    debug_test::GuestMachine m;
    m.put(0x80010000u, {0x11u, 0x22u});
    psx_read_word(0x80010004u);
    psx_read_word(0x80010010u);  // outside the window
    psx_frame_count_advance();
    psx_read_word(0x80010000u);  // frame 1: not armed
    const json dump = ask_json(port, R"({"cmd":"record_frame_dump"})");
    EXPECT_EQ(dump["frame"], 0);
    EXPECT_EQ(dump["total"], 1);
    ASSERT_EQ(dump["entries"].size(), 1u);
    EXPECT_EQ(dump["entries"][0]["kind"], "ramr");
    EXPECT_EQ(dump["entries"][0]["addr"], "0x80010004");
    EXPECT_EQ(dump["entries"][0]["val"], "0x00000022");
    EXPECT_EQ(ask_json(port, R"({"cmd":"record_frame_dump","kind":3})")["entries"], json::array());
    // Arming again clears the record; a negative frame disarms it.
    const json armed = ask_json(port, R"({"cmd":"record_frame","frame":1})");
    EXPECT_EQ(armed["armed_frame"], 1);
    EXPECT_EQ(armed["cur_frame"], 1);
    psx_read_word(0x80010000u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"record_frame_dump"})")["total"], 1);
    // Any negative frame asked for here is reported as -1. Disarming also drops the entry just
    // recorded, so the total below returns to 0.
    EXPECT_EQ(ask_json(port, R"({"cmd":"record_frame","frame":-5})")["armed_frame"], -1);
    psx_read_word(0x80010000u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"record_frame_dump"})")["total"], 0);
    // The read watch is a process-wide flag and would otherwise stay on for later tests.
    g_ram_read_watch_active = 0;
}
