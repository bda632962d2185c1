/*
 * Checks the commands that dump changed RAM as overlay files and those that switch or report
 * overlay execution. The dump test writes guest memory itself, marks the pages executable and
 * compares the files with a CRC taken from RAM. The switch test reads settings back from the reply
 * and, for some, from the globals or the loader as well.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "cdrom/crc32.h"
#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug_client.h"
#include "guest_machine.h"
#include "overlay/overlay_loader.h"

using debug_test::ask_json;
using debug_test::ask_value;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(OverlayCommands, ChangedRamRegionsAreDumpedByTheirCrc) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::start_server();
    debug_test::GuestMachine m;
    // Forgets earlier changes, so that only the pages written below can appear as regions.
    dirty_ram_reset_for_boot();
    // Nothing has changed in this range, yet the default folder is still created and left empty.
    const json none = ask_value(port, R"({"cmd":"overlay_dump","lo":"0x1F0000"})");
    EXPECT_EQ(none["regions"], json::array());
    EXPECT_TRUE(fs::is_directory(dir / "overlays"));
    EXPECT_TRUE(fs::is_empty(dir / "overlays"));

    // Two changed pages with the same bytes, apart: two regions, one file name.
    for (u32 base : {0x801A0000u, 0x801A2000u}) {
        // 1024 words fill exactly one 4096-byte page. The mask then turns the guest address into
        // an offset in the 2 MB RAM: 0x801A0000 becomes 0x1A0000.
        for (u32 i = 0; i < 1024; ++i) psx_write_word(base + 4 * i, 0x01020304u + i);
        dirty_ram_mark_executable_range(base & 0x1FFFFF, 4096);
    }
    const json dump = ask_value(port, R"({"cmd":"overlay_dump","lo":"0x1A0000","dir":"out"})");
    ASSERT_EQ(dump["regions"].size(), 2u) << dump.dump();
    EXPECT_EQ(dump["regions"][0]["addr"], "0x001A0000");
    EXPECT_EQ(dump["regions"][0]["size"], 4096);
    EXPECT_EQ(dump["regions"][0]["file"], dump["regions"][1]["file"]);
    // The name is the CRC of the region's bytes as eight upper-case hex digits. Equal contents
    // therefore share a file, and the folder ends up with one entry for two regions.
    const u32 crc = crc32_compute(memory_get_ram_ptr() + 0x1A0000, 4096);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    EXPECT_EQ(dump["regions"][0]["file"], name);
    EXPECT_EQ(tessaly_test::read_file(dir / "out" / name).size(), 4096u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 1);
    // A bare number is decimal: 1,712,128 is page 0x1A2.
    EXPECT_EQ(ask_value(port, R"({"cmd":"overlay_dump","lo":1712128,"dir":"out"})")["regions"].size(), 1u);
    EXPECT_EQ(ask_value(port, R"({"cmd":"overlay_dump","dir":"/tmp/elsewhere"})")["error"],
              "path must be relative and stay inside the working directory");
}

TEST(OverlayCommands, SwitchesAndTheirReadBack) {
    const int port = debug_test::start_server();
    // An unknown mode falls back to normal and is not refused; only a missing mode is an error.
    EXPECT_EQ(ask_value(port, R"({"cmd":"overlay_native_event_granularity","mode":"fast"})")["event_granularity"],
              "normal");
    EXPECT_EQ(g_event_step_conservative, 0);
    EXPECT_EQ(ask_value(port, R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})")["event_granularity"],
              "conservative");
    EXPECT_EQ(ask_value(port, R"({"cmd":"overlay_native_event_granularity"})")["error"],
              "missing mode (conservative|normal)");
    // A limit of 0 is raised to 1. Setting it also turns suppression on, as the flag read back
    // from the loader shows.
    EXPECT_EQ(ask_value(port, R"({"cmd":"overlay_irq_ratelimit","n":0})")["ratelimit"], 1);
    int flag = 0;
    u32 rate = 0;
    u64 suppressed = 0;
    overlay_loader_get_irq_suppress(&flag, &rate, &suppressed);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(rate, 1u);
    const json off = ask_value(port, R"({"cmd":"overlay_irq_suppress_off"})");
    EXPECT_EQ(off["irq_suppress"], 0);
    // Nothing runs between the two readings, so switching off must report the same count the
    // loader gave.
    EXPECT_EQ(off["was_suppressed"], suppressed);

    const json status = ask_value(port, R"({"cmd":"autocompile_status"})");
    EXPECT_TRUE(status["autocapture"].contains("provider_attempts"));
    EXPECT_TRUE(status["compile"].is_object());
    // No compile command is configured: the provider starts nothing and names itself.
    const json run = ask_value(port, R"({"cmd":"autocompile_run"})");
    EXPECT_EQ(run["started"], 0);
    EXPECT_EQ(run["backend"], "gcc");
    const json loader = ask_value(port, R"({"cmd":"overlay_loader_status"})");
    EXPECT_TRUE(loader.contains("last_msg"));
    EXPECT_TRUE(loader.contains("image_warm_pending"));
    EXPECT_EQ(ask_value(port, R"({"cmd":"overlay_fp_dump","path":"../fp.json"})")["error"],
              "path must be relative and stay inside the working directory");
}
