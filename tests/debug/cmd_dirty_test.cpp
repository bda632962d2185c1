/*
 * Sends JSON requests to a debug server running in the test process and checks its replies about
 * the dirty RAM logs, statistics, break and cycle watch. Requests go through ask_value, which
 * hands back the parsed reply. The server reports on process-wide state that the tests also change
 * directly, by filling globals or by calling the hooks a running guest would reach. The order of
 * steps therefore matters: arm by request, trigger by a direct call, then read back by another
 * request.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/test_util.h"
#include "core/dirty_ram.h"
#include "debug/dirty_watch.h"
#include "debug_client.h"
#include "guest_machine.h"

using debug_test::ask_value;
using nlohmann::json;

namespace {
// A file that cannot be opened gives an empty string rather than an exception, so a dump that was
// never written shows up as a failed comparison in the caller.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(DirtyRamCommands, LogsAndTheirFiles) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::start_server();
    for (const char* name : {"dirty_block_log", "dirty_flow_log", "dirty_insn_log"}) {
        const json j = ask_value(port, std::string(R"({"cmd":")") + name + "\"}");
        EXPECT_EQ(j["total"], 0) << name;
        EXPECT_EQ(j["available"], 0) << name;
        EXPECT_EQ(j["entries"], json::array()) << name;
    }
    // Without a path the file is named after the log. An empty log still produces a file holding
    // an empty array. In this reply "entries" is a count, while in the log replies above it is the
    // list itself.
    EXPECT_EQ(ask_value(port, R"({"cmd":"dirty_block_dump_file"})")["entries"], 0);
    EXPECT_EQ(read_file(dir / "dirty_block_log.json"), "[]\n");
    // Missing parent folders are not created; the reply carries the system's own message after the
    // path.
    EXPECT_EQ(ask_value(port, R"({"cmd":"dirty_insn_dump_file","path":"missing/dir/log.json"})")["error"],
              "cannot write missing/dir/log.json: No such file or directory");
    // The third path is relative and starts inside the folder, but a/../../log.json resolves to
    // ../log.json, so looking only at the start of the path would not catch it.
    for (const char* path : {"/tmp/log.json", "../log.json", "a/../../log.json"})
        EXPECT_EQ(ask_value(port, std::string(R"({"cmd":"dirty_insn_dump_file","path":")") + path + "\"}")["error"],
                  "path must be relative and stay inside the working directory")
            << path;

    // One logged instruction that left s0 as it was: listed, but not with changed_only.
    debug_test::GuestMachine m;
    m.cpu.gpr[16] = 5;
    // The second address comes back as next_pc in the logged entry.
    dirty_ram_log_marker(0x800A0000u, 0x800A0100u, 1);
    const json all = ask_value(port, R"({"cmd":"dirty_insn_log"})");
    ASSERT_EQ(all["emitted"], 1);
    EXPECT_EQ(all["entries"][0]["next_pc"], "0x800A0100");
    EXPECT_EQ(ask_value(port, R"({"cmd":"dirty_insn_log","changed_only":1})")["emitted"], 0);
    // The request reader takes no escapes: the name holds two backslashes, echoed escaped.
    const json file = ask_value(port, R"({"cmd":"dirty_insn_dump_file","path":"we\\ird.json"})");
    // The request holds two backslashes, the reply doubles them to four on the wire, and parsing
    // the reply brings them back to two. The file on disk carries the same two, which is why the
    // path below is spelled with four in C++ source.
    EXPECT_EQ(file["file"], "we\\\\ird.json");
    EXPECT_EQ(file["entries"], 1);
    const json written = json::parse(read_file(dir / "we\\\\ird.json"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(written[0].contains("k0"));
}

TEST(DirtyRamCommands, StatsAndTheUnsupportedRecord) {
    const int port = debug_test::start_server();
    g_dirty_ram_pc_table[7] = DirtyEntrySlot{0x000A0000u, 3, 12, 2};
    // This slot has an address but zero counts, so it must not be listed: two slots are filled and
    // per_pc has one row. The filled slots are not at the start of the table, so a listing that
    // stopped at the first empty slot would miss slot 7.
    g_dirty_ram_pc_table[9] = DirtyEntrySlot{0x000A0100u, 0, 0, 0};
    const json stats = ask_value(port, R"({"cmd":"dirty_ram_stats"})");
    ASSERT_EQ(stats["per_pc"].size(), 1u);
    EXPECT_EQ(stats["per_pc"][0]["hits"], 3);
    for (const char* list : {"dirty_bitmap_words", "text_modified_bitmap_words", "text_diverged_bitmap_words"})
        EXPECT_EQ(stats[list].size(), 16u) << list;
    EXPECT_EQ(ask_value(port, R"({"cmd":"dirty_ram_unsupported"})")["reason"], "");
    // The quotes and the newline have to be escaped in the reply, or it would not parse as JSON.
    // The comparison then shows that the text survives the round trip unchanged.
    g_dirty_last_stop.reason = "cop2 \"move\"\n";
    EXPECT_EQ(ask_value(port, R"({"cmd":"dirty_ram_unsupported"})")["reason"], "cop2 \"move\"\n");
}

TEST(DirtyRamCommands, OneShotBreakAndCycleWatch) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_value(port, R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80010000"})")["error"],
              "invalid range");
    ask_value(port, R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80010100"})");
    json state = ask_value(port, R"({"cmd":"dirty_break_state"})");
    EXPECT_EQ(state["active"], true);
    EXPECT_EQ(state["hits"], 0);
    EXPECT_EQ(state["paused"], false);
    // An address outside the range returns 0 and does not use up the shot. The first one inside
    // returns 1, and the same address afterwards returns 0 because the break has disarmed itself,
    // leaving hits at 1.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020000u, nullptr), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040u, nullptr), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010040u, nullptr), 0);  // fired once
    state = ask_value(port, R"({"cmd":"dirty_break_state"})");
    EXPECT_EQ(state["hits"], 1);
    EXPECT_EQ(state["target"], "0x80010040");

    struct Clamp {
        int n, max_hits;
    };
    // The hit limit is clamped to 1 through 1024: a request for 0 reports 1, and 5000 reports
    // 1024.
    for (const Clamp c : {Clamp{0, 1}, Clamp{5000, 1024}}) {
        const json w = ask_value(port, R"({"cmd":"cyc_watch","pc":"0x80010000","n":)" + std::to_string(c.n) + "}");
        EXPECT_EQ(w["max_hits"], c.max_hits);
        EXPECT_EQ(w["region"], 0);
    }
    EXPECT_EQ(ask_value(port, R"({"cmd":"cyc_watch"})")["error"], "cyc_watch requires pc");
    // Arms with room for two hits, so that the single counted hit below leaves the watch armed.
    ask_value(port, R"({"cmd":"cyc_watch","pc":"0x80010000","n":2})");
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);  // the same dispatch again: not counted
    json dump = ask_value(port, R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(dump["hits"], 1);
    EXPECT_EQ(dump["armed"], 1);
    // The watch reports the address without its segment bits: 0x80010000 becomes 0x00010000.
    EXPECT_EQ(dump["entries"][0]["pc"], "0x00010000");
    ask_value(port, R"({"cmd":"cyc_watch_clear"})");
    dump = ask_value(port, R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(dump["armed"], 0);
    EXPECT_EQ(dump["anchor"], "0x00000000");
    // Clearing disarms the watch and zeroes the anchor, but the limit of 2 from the last arming
    // stays.
    EXPECT_EQ(dump["max_hits"], 2);
}
