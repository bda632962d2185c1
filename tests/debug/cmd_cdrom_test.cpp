#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc_fixture.h"
#include "common/test_util.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug_client.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "frontend/frontend_settings.h"

using debug_test::ask_json;
using debug_test::ask_value;
using nlohmann::json;

namespace {

constexpr u32 kStatus = 0x1F801800, kCmd = 0x1F801801, kParam = 0x1F801802, kFlags = 0x1F801803;

u8 bcd(int v) { return static_cast<u8>(((v / 10) << 4) | (v % 10)); }

// A data disc of Mode 2 sectors whose bytes count up from their LBA, as the drive reads it through a cue sheet.
std::string make_disc(const tessaly_test::TempDir& dir, int sectors) {
    std::vector<u8> bin;
    for (int lba = 0; lba < sectors; ++lba) {
        u8 data[disc_fixture::kUser];
        for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<u8>(lba + static_cast<int>(i));
        const disc_fixture::Bytes f = disc_fixture::mode2_form1_frame(static_cast<u32>(lba), data);
        bin.insert(bin.end(), f.begin(), f.end());
    }
    tessaly_test::write_file(dir / "disc.bin", bin);
    tessaly_test::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return (dir / "disc.cue").string();
}

// Steps the drive like the core's service pass until it raises its interrupt line.
bool run_to_irq() {
    for (u64 end = psx_cycle_count + 100000000; psx_cycle_count < end;) {
        if (i_stat & 4) {
            i_stat &= ~4u;
            return true;
        }
        const u32 bound = cdrom_cycles_to_irq(0xFF);
        const u32 step = static_cast<u32>(std::min<u64>({bound ? bound : 1, 0x4000, end - psx_cycle_count}));
        psx_cycle_count += step;
        cdrom_advance(step);
    }
    return false;
}

void ack() {
    cdrom_write(kStatus, 1);
    cdrom_write(kFlags, 0x1F);
    cdrom_write(kStatus, 0);
}

void exchange(u8 cmd, std::vector<u8> params = {}) {
    cdrom_write(kStatus, 0);
    for (u8 p : params) cdrom_write(kParam, p);
    cdrom_write(kCmd, cmd);
    ASSERT_TRUE(run_to_irq());
    while (cdrom_read(kStatus) & 0x20) cdrom_read(kCmd);
    ack();
}

// Seeks to lba and reads two sectors there.
void read_two_at(int lba) {
    const int abs = lba + 150;
    exchange(0x02, {bcd(abs / 4500), bcd((abs / 75) % 60), bcd(abs % 75)});  // Setloc
    exchange(0x06);                                                            // ReadN
    for (int s = 0; s < 2; ++s) {
        ASSERT_TRUE(run_to_irq());
        ack();
    }
    exchange(0x09);  // Pause
    run_to_irq();
    ack();
}

}  // namespace

TEST(CdromCommands, HistoriesOfARealDriveReadingTwoPlaces) {
    tessaly_test::TempDir dir;
    const int port = debug_test::start_server();
    psx_cycle_count = 0;
    i_stat = i_mask = 0;
    spu_init();
    cdrom_init(make_disc(dir, 300).c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    read_two_at(100);
    read_two_at(256);

    // A quoted lba is hex text: "100" is LBA 256; a bare 100 is LBA 100.
    const json hex = ask_json(port, R"({"cmd":"cdrom_sector_history","lba":"100"})");
    ASSERT_GE(hex["emitted"], 1);
    for (const json& e : hex["entries"]) EXPECT_EQ(e["lba"], 256);
    const json dec = ask_json(port, R"({"cmd":"cdrom_sector_history","lba":100})");
    ASSERT_GE(dec["emitted"], 1);
    for (const json& e : dec["entries"]) EXPECT_EQ(e["lba"], 100);
    EXPECT_EQ(dec["entries"][0]["hex"].get<std::string>().substr(0, 8), "64656667");

    // Newest first in the histories of commands and sectors, oldest first in the trace.
    const json all = ask_json(port, R"({"cmd":"cdrom_sector_history"})");
    EXPECT_GT(all["entries"][0]["seq"], all["entries"][1]["seq"]);
    const json cmds = ask_json(port, R"({"cmd":"cdrom_command_history","count":3})");
    ASSERT_EQ(cmds["emitted"], 3);
    EXPECT_GT(cmds["entries"][0]["seq"], cmds["entries"][1]["seq"]);
    const json trace = ask_json(port, R"({"cmd":"cdrom_trace_dump","count":4})");
    ASSERT_EQ(trace["emitted"], 4);
    EXPECT_LT(trace["entries"][0]["seq"], trace["entries"][1]["seq"]);

    EXPECT_EQ(ask_json(port, R"({"cmd":"cdrom_state"})")["has_disc"], 1);
    const json past = ask_json(port, R"({"cmd":"cdrom_sector_dump","offset":5000})");
    EXPECT_EQ(past["len"], 0);
    EXPECT_EQ(past["hex"], "");
    ask_json(port, R"({"cmd":"cdrom_sector_history_clear"})");
    EXPECT_EQ(ask_json(port, R"({"cmd":"cdrom_sector_history"})")["total"], 0);
}

namespace {
u32 s_sector_words_left = 0;
int s_setloc_lba = -1;
}  // namespace

TEST(CdromCommands, DmaTraceAndReadLogOfCdromTransfers) {
    const int port = debug_test::start_server();
    memory_reset();
    interrupts_init();
    dma_init();
    DmaDevicePorts ports = dma_real_device_ports();
    ports.cdrom_dma_ready = [] { return s_sector_words_left ? 1 : 0; };
    ports.cdrom_dma_read = [] { return s_sector_words_left ? (--s_sector_words_left, 0xCD000000u) : 0u; };
    ports.cdrom_dma_sector_word_count = [] { return static_cast<int>(s_sector_words_left); };
    ports.cdrom_get_setloc_lba = [] { return s_setloc_lba; };
    ports.overlay_capture_before_dma = [](u32, u32) {};
    ports.overlay_capture_on_dma = [](u32, u32, const u8*) {};
    dma_set_device_ports(&ports);
    dma_write(kDmaDpcrAddr, 0x0FEDCBA9);
    for (int i = 0; i < 3; ++i) {
        s_sector_words_left = 8;
        s_setloc_lba = 1000 + i;
        dma_write(kDmaBase + 0x30, 0x10000 + 0x100 * i);
        dma_write(kDmaBase + 0x34, 0);
        dma_write(kDmaBase + 0x38, 0x11000000);
        dma_advance(200);
    }
    dma_set_device_ports(nullptr);

    EXPECT_EQ(ask_value(port, R"({"cmd":"cd_read_log","tail":0})")["entries"], json::array());
    const json all = ask_value(port, R"({"cmd":"cd_read_log","tail":-1})");
    EXPECT_EQ(all["count"], 3);
    ASSERT_EQ(all["entries"].size(), 3u);
    EXPECT_EQ(all["entries"][2]["lba"], 1002);
    EXPECT_EQ(all["entries"][1]["dest"], "0x00010100");
    EXPECT_EQ(ask_value(port, R"({"cmd":"cd_read_log","tail":-1,"lba_lo":1001,"lba_hi":1001})")["entries"].size(), 1u);

    const json trace = ask_json(port, R"({"cmd":"dma_trace_dump"})");
    ASSERT_GE(trace["emitted"], 2);
    EXPECT_LT(trace["entries"][0]["seq"], trace["entries"][1]["seq"]);
    EXPECT_EQ(trace["entries"][0]["kind"], "start");
    EXPECT_EQ(trace["entries"][0]["ch"], 3);
    EXPECT_EQ(trace["entries"][1]["kind"], "complete");
    const json hist = ask_json(port, R"({"cmd":"dma_cdrom_history","newest":1,"count":1})");
    ASSERT_EQ(hist["emitted"], 1);
    EXPECT_EQ(hist["entries"][0]["moved_words"], 8);
    EXPECT_EQ(hist["entries"][0]["last_words"].size(), 8u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"dma_state"})")["channels"].size(), 7u);
}

TEST(CdromCommands, SwitchesKeepTheirRangesAndCountersStayZero) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_value(port, R"({"cmd":"cdrom_instant_rate","n":10000})")["instant_max_per_frame"], 4096);
    EXPECT_EQ(ask_value(port, R"({"cmd":"cdrom_instant_rate"})")["instant_max_per_frame"], 4096);
    const int loads = g_turbo_loads_enabled;
    EXPECT_EQ(ask_value(port, R"({"cmd":"turbo_loads","n":2})")["enabled"], loads);
    EXPECT_EQ(ask_value(port, R"({"cmd":"turbo_loads","n":1})")["enabled"], 1);
    EXPECT_TRUE(ask_value(port, R"({"cmd":"cdrom_timing"})").contains("records"));
    EXPECT_TRUE(ask_value(port, R"({"cmd":"data_shards"})").contains("enabled"));
    EXPECT_TRUE(ask_value(port, R"({"cmd":"warm_cd_route","enable":7})").contains("configured"));
    EXPECT_EQ(ask_value(port, R"({"cmd":"cdrom_bursts"})")["bursts"], json::array());
    EXPECT_EQ(ask_value(port, R"({"cmd":"load_transitions"})")["edges"], json::array());
}
