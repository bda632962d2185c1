#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/memory.h"
#include "debug/frame_record.h"
#include "debug_client.h"
#include "frontend/frame_counter.h"
#include "gpu/gpu.h"
#include "guest_machine.h"

using debug_test::ask_json;
using nlohmann::json;

TEST(FrameRecords, EmptyHistoryAnswersZerosAndRefusals) {
    const int port = debug_test::start_server();
    const json h = ask_json(port, R"({"cmd":"history"})");
    EXPECT_EQ(h["count"], 0);
    EXPECT_EQ(h["oldest"], 0);
    EXPECT_EQ(h["newest"], 0);
    struct Case {
        const char* request;
        const char* error;
    };
    for (const Case& c : {Case{R"({"cmd":"get_frame"})", "missing frame"},
                          Case{R"({"cmd":"get_frame","frame":0})", "frame not in buffer"},
                          Case{R"({"cmd":"frame_range","start":10})", "missing start/end"},
                          Case{R"({"cmd":"frame_range","start":10,"end":209})", "max 200 frames per request"},
                          Case{R"({"cmd":"frame_timeseries","start":0,"end":300})", "max 200 frames per request"},
                          Case{R"({"cmd":"read_frame_ram","frame":0})", "missing addr"},
                          Case{R"({"cmd":"set_snapshot","slot":4,"addr":"0x80010000"})", "invalid slot (0-3)"}})
        EXPECT_EQ(ask_json(port, c.request)["error"], c.error) << c.request;
    EXPECT_EQ(ask_json(port, R"({"cmd":"frame_range","start":10,"end":5})")["frames"], json::array());
    EXPECT_EQ(ask_json(port, R"({"cmd":"first_failure"})")["message"], "no failures found");
    EXPECT_EQ(ask_json(port, R"({"cmd":"frame_fingerprint"})")["total"], 0);

    const json disarmed = ask_json(port, R"({"cmd":"record_frame","frame":-5})");
    EXPECT_EQ(disarmed["armed_frame"], -1);
    // capture_freeze keeps its frame when none is given.
    EXPECT_EQ(ask_json(port, R"({"cmd":"capture_freeze","frame":7})")["freeze_frame"], 7);
    const json kept = ask_json(port, R"({"cmd":"capture_freeze"})");
    EXPECT_EQ(kept["freeze_frame"], 7);
    EXPECT_EQ(kept["frozen"], 0);
}

TEST(FrameRecords, TheRecorderFillsHistoryDisplayAndFingerprintRings) {
    const int port = debug_test::start_server();
    debug_test::GuestMachine m;
    gpu_init();
    gpu_write_gp1(0x03000000u);                              // display on: 256 x 240 from the reset state
    gpu_write_gp1(0x05000000u | (8u << 10) | 16u);           // display area at (16, 8)
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 256; ++x) vram[(8 + y) * 1024 + 16 + x] = static_cast<uint16_t>(x ^ (y << 5));
    m.put(0x80010000u, {0x03020100u, 0x07060504u});

    EXPECT_EQ(ask_json(port, R"({"cmd":"set_snapshot","slot":1,"addr":"0x80010000"})")["addr"], "0x80010000");
    ask_json(port, R"({"cmd":"set_snapshot","slot":2,"addr":"0"})");
    const json snaps = ask_json(port, R"({"cmd":"get_snapshots"})")["snapshots"];
    EXPECT_EQ(snaps[1]["active"], 1);
    EXPECT_EQ(snaps[2]["addr"], "0x00000000");
    EXPECT_EQ(snaps[2]["active"], 0);

    for (u32 f = 0; f < 3; ++f) {
        m.cpu.gpr[8] = 0x100 + f;
        debug_server_record_frame();
    }
    EXPECT_EQ(psx_frame_count(), 3u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"history"})")["newest"], 2);

    const json f1 = ask_json(port, R"({"cmd":"get_frame","frame":1})");
    EXPECT_EQ(f1["frame"], 1);
    EXPECT_EQ(f1["gpr"][8], "0x00000101");
    EXPECT_EQ(f1["verify_pass"], -1);
    EXPECT_EQ(f1["last_func"], "(no tracking)");
    EXPECT_EQ(f1["display"]["w"], 256);
    EXPECT_EQ(f1["display"]["h"], 240);
    EXPECT_EQ(f1["display"]["disabled"], 0);

    const json range = ask_json(port, R"({"cmd":"frame_range","start":1,"end":4})")["frames"];
    ASSERT_EQ(range.size(), 4u);
    EXPECT_EQ(range[1]["frame"], 2);
    EXPECT_EQ(range[2]["available"], false);
    EXPECT_TRUE(ask_json(port, R"({"cmd":"frame_timeseries","start":2,"end":3})")["ts"][1].is_null());

    const json inside = ask_json(port, R"({"cmd":"read_frame_ram","frame":2,"addr":"0x80010002","len":4})");
    EXPECT_EQ(inside["hex"], "02030405");
    EXPECT_EQ(ask_json(port, R"({"cmd":"read_frame_ram","frame":2,"addr":"0x8001007E","len":4})")["error"],
              "address not in any snapshot region for this frame");
    EXPECT_EQ(ask_json(port, R"({"cmd":"read_frame_ram","frame":9,"addr":"0x80010000"})")["error"],
              "frame not in buffer");

    const json fp = ask_json(port, R"({"cmd":"frame_fingerprint","frame_lo":2})");
    EXPECT_EQ(fp["total"], 3);
    ASSERT_EQ(fp["entries"].size(), 2u);
    EXPECT_EQ(fp["entries"][0]["frame"], 2);

    const DisplayRingSlot* ring = debug_display_ring();
    ASSERT_NE(ring, nullptr);
    const DisplayRingSlot& slot = ring[2];
    EXPECT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.frame, 2u);
    ASSERT_EQ(slot.width, 256);
    ASSERT_EQ(slot.height, 240);
    for (int y = 0; y < 240; y += 17)
        for (int x = 0; x < 256; x += 13) ASSERT_EQ(slot.pixels[y * 256 + x], vram[(8 + y) * 1024 + 16 + x]);
    EXPECT_EQ(slot.vram[8 * 1024 + 16 + 5], vram[8 * 1024 + 16 + 5]);

    // capture_freeze: frozen once the frame count reaches the stored frame.
    EXPECT_EQ(ask_json(port, R"({"cmd":"capture_freeze","frame":3})")["frozen"], 1);
}

TEST(FrameRecords, ArmedFrameRecordsTheWordReadsInsideTheWatch) {
    setenv("PSX_READ_WATCH", "0x80010000,0x80010010", 1);
    setenv("PSX_RECORD_FRAME", "0", 1);
    const int port = debug_test::start_server();
    debug_test::GuestMachine m;
    m.put(0x80010000u, {0x11u, 0x22u});
    psx_read_word(0x80010004u);
    psx_read_word(0x80010010u);  // outside the window
    debug_server_record_frame();
    psx_read_word(0x80010000u);  // frame 1: not armed
    const json dump = ask_json(port, R"({"cmd":"record_frame_dump"})");
    EXPECT_EQ(dump["frame"], 0);
    EXPECT_EQ(dump["total"], 1);
    ASSERT_EQ(dump["entries"].size(), 1u);
    EXPECT_EQ(dump["entries"][0]["kind"], "ramr");
    EXPECT_EQ(dump["entries"][0]["addr"], "0x80010004");
    EXPECT_EQ(dump["entries"][0]["val"], "0x00000022");
    EXPECT_EQ(ask_json(port, R"({"cmd":"record_frame_dump","kind":3})")["entries"], json::array());
    EXPECT_EQ(ask_json(port, R"({"cmd":"record_reads_dump"})")["entries"], json::array());
    // Arming again clears the record.
    const json armed = ask_json(port, R"({"cmd":"record_frame","frame":1})");
    EXPECT_EQ(armed["armed_frame"], 1);
    EXPECT_EQ(armed["cur_frame"], 1);
    psx_read_word(0x80010000u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"record_frame_dump"})")["total"], 1);
}
