#include "debug/event_ring.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "debug_client.h"

using debug_test::ask_json;

namespace {

std::vector<char> s_text(1 << 20);

nlohmann::json dump_json(int n) {
    const size_t len = event_ring_dump_json(s_text.data(), s_text.size(), n);
    return nlohmann::json::parse(std::string(s_text.data(), len));
}

nlohmann::json read_json(const std::filesystem::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
}

u32 s_overlay_in_progress = 0;
u32 fake_overlay_in_progress() { return s_overlay_in_progress; }

}  // namespace

TEST(EventRing, RecordsStampTheMachineStateAndTheExecutionMode) {
    event_ring_set_overlay_probe_for_testing(fake_overlay_in_progress);
    i_stat = 0x0005;
    i_mask = 0x000D;
    g_debug_last_store_pc = 0x80012340;
    g_debug_current_func_addr = 0x80012000;
    event_ring_record_aux(kEventDmaKick, 2, 0x01000401);
    dirty_ram_interp_set_active(1);
    event_ring_record(kEventIstatRaise, 0);
    s_overlay_in_progress = 0x80100040;
    event_ring_record(kEventIrqDeliver, 0);
    dirty_ram_interp_set_active(0);

    const nlohmann::json j = dump_json(0);
    ASSERT_EQ(j["total"], 3);
    const auto& e = j["events"];
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], nlohmann::json::parse(R"({"seq":0,"cycle":0,"kind":"DMA_KICK","mode":"STATIC","pc":"0x80012340",
        "func":"0x80012000","ovl":"0x00000000","istat":"0x00000005","imask":"0x0000000D","detail":2,"aux":"0x01000401"})"));
    EXPECT_EQ(e[1]["mode"], "INTERP");
    EXPECT_EQ(e[1]["aux"], "0x00000000");
    // A native overlay function in progress wins over the interpreter.
    EXPECT_EQ(e[2]["mode"], "NATIVE_OVERLAY");
    EXPECT_EQ(e[2]["ovl"], "0x80100040");
    event_ring_set_overlay_probe_for_testing(nullptr);
}

TEST(EventRing, KindAndModeNames) {
    const std::pair<u32, const char*> kinds[] = {{1, "IRQ_DELIVER"}, {2, "IRQ_GATE"}, {3, "ISTAT_RAISE"},
                                                 {4, "ISTAT_CHANGE"}, {5, "DMA_KICK"}, {6, "DMA_DONE"},
                                                 {7, "MODE"}, {8, "DMA_SCHED"}, {9, "ENQ"}, {10, "DEQ"},
                                                 {0, "NONE"}, {11, "NONE"}, {0xFFFF, "NONE"}};
    for (const auto& [kind, name] : kinds) EXPECT_STREQ(event_ring_kind_name(kind), name) << kind;
    EXPECT_STREQ(event_ring_mode_name(0), "UNKNOWN");
    EXPECT_STREQ(event_ring_mode_name(4), "UNKNOWN");
    event_ring_record(7, 0);
    EXPECT_EQ(dump_json(1)["events"][0]["kind"], "MODE");
}

TEST(EventRing, PastCapacityTheFileHoldsExactlyTheNewestRecords) {
    tessaly_test::TempWorkDir dir;
    for (u32 i = 0; i < 70000; ++i) event_ring_record_aux(kEventEnq, 9, i);
    std::string text;
    EXPECT_EQ(event_ring_file_text(&text), static_cast<int>(kEventRingSize));
    const nlohmann::json j = nlohmann::json::parse(text);
    ASSERT_EQ(j.size(), kEventRingSize);
    EXPECT_EQ(j.front()["seq"], 70000 - kEventRingSize);
    EXPECT_EQ(j.front()["aux"], "0x00001170");
    EXPECT_EQ(j.back()["seq"], 69999);
    // The text dump: a small buffer ends the list early and stays valid JSON.
    std::vector<char> small(2000);
    const size_t len = event_ring_dump_json(small.data(), small.size(), 100);
    const nlohmann::json k = nlohmann::json::parse(std::string(small.data(), len));
    EXPECT_EQ(k["total"], 70000);
    EXPECT_GT(k["events"].size(), 0u);
    EXPECT_LT(k["events"].size(), 10u);
    EXPECT_EQ(k["events"].back()["seq"], 70000 - 100 + k["events"].size() - 1);
}

TEST(EventRing, ClearEmptiesTheRingAndItsFile) {
    tessaly_test::TempWorkDir dir;
    event_ring_record(kEventDeq, 16);
    event_ring_clear();
    EXPECT_EQ(dump_json(0), nlohmann::json::parse(R"({"total":0,"events":[]})"));
    std::string text;
    EXPECT_EQ(event_ring_file_text(&text), 0);
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::array());
}

// A symbolic link inside the working folder does not take a command's file out of it: on the way or in the
// file's place, the link is refused with the path refusal, and what lies outside is left as it was.
TEST(DebugFiles, ACommandAimedThroughALinkIsRefused) {
    tessaly_test::TempWorkDir dir;
    tessaly_test::TempDir outside;
    tessaly_test::write_text(outside / "victim", "kept");
    std::filesystem::create_directory_symlink(outside.path(), dir / "out");
    std::filesystem::create_symlink(outside / "victim", dir / "victim");
    const int port = debug_test::start_server();
    for (const std::string& file : {std::string("out/victim"), std::string("victim"), std::string("out/new")}) {
        for (const std::string& request :
             {R"({"cmd":"event_ring_dump","path":")" + file + "\"}", R"({"cmd":"dirty_block_dump_file","path":")" + file + "\"}",
              R"({"cmd":"overlay_fp_dump","path":")" + file + "\"}", R"({"cmd":"overlay_dump","dir":")" + file + "\"}"}) {
            const nlohmann::json j = debug_test::ask_value(port, request);
            EXPECT_EQ(j["ok"], false) << request;
            EXPECT_EQ(j["error"], "path must be relative and stay inside the working directory") << request;
        }
    }
    EXPECT_EQ(tessaly_test::read_text(outside / "victim"), "kept");
    EXPECT_FALSE(std::filesystem::exists(outside / "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "victim"));
}

TEST(EventRingCommands, TailClampsAndClearEmpties) {
    const int port = debug_test::start_server();
    for (u32 i = 0; i < 4100; ++i) event_ring_record_aux(kEventDeq, 19, i);
    struct Case {
        const char* request;
        size_t events;
    };
    const Case cases[] = {{R"({"cmd":"event_ring_tail","id":3})", 64},
                          {R"({"cmd":"event_ring_tail","id":3,"n":0})", 1},
                          {R"({"cmd":"event_ring_tail","id":3,"n":-8})", 1},
                          {R"({"cmd":"event_ring_tail","id":3,"n":5000})", 4000}};
    for (const Case& c : cases) {
        const nlohmann::json j = ask_json(port, c.request);
        EXPECT_EQ(j["id"], 3);
        EXPECT_EQ(j["ring"]["total"], 4100);
        ASSERT_EQ(j["ring"]["events"].size(), c.events) << c.request;
        EXPECT_EQ(j["ring"]["events"].back()["seq"], 4099);
    }
    EXPECT_EQ(ask_json(port, R"({"cmd":"event_ring_clear","id":4})"),
              nlohmann::json::parse(R"({"id":4,"ok":true,"cleared":true})"));
    EXPECT_EQ(ask_json(port, R"({"cmd":"event_ring_tail"})")["ring"]["total"], 0);
}

TEST(EventRingCommands, DumpWritesOnlyUnderTheWorkingDirectory) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::start_server();
    event_ring_record(kEventIrqGate, 3);

    nlohmann::json j = ask_json(port, R"({"cmd":"event_ring_dump","id":1})");
    // The default name goes into the diagnostics folder (the test's folder is both).
    EXPECT_EQ(j["file"], (dir / "event_ring.json").string());
    EXPECT_EQ(j["entries"], 1);
    EXPECT_EQ(read_json(dir / "event_ring.json")[0]["kind"], "IRQ_GATE");

    // A name with a quote and a backslash (given bare) is echoed escaped.
    j = ask_json(port, R"({"cmd":"event_ring_dump","id":2,"path":a"b\c.json})");
    EXPECT_EQ(j["file"], "a\"b\\c.json");
    EXPECT_TRUE(std::filesystem::exists(dir / "a\"b\\c.json"));

    const std::filesystem::path outside = dir.path().parent_path() / "outside_ring.json";
    for (const std::string& path : {outside.string(), std::string("../outside_ring.json"), std::string("x/../../y.json")}) {
        j = ask_json(port, R"({"cmd":"event_ring_dump","id":5,"path":")" + path + "\"}");
        EXPECT_EQ(j["id"], 5);
        EXPECT_EQ(j["ok"], false) << path;
        EXPECT_FALSE(j["error"].get<std::string>().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    j = ask_json(port, R"({"cmd":"event_ring_dump","id":6,"path":"missing/ring.json"})");
    EXPECT_EQ(j["error"], "cannot write missing/ring.json: No such file or directory");
}
