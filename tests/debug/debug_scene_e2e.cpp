// The scene program on the headless machine as the diagnostics see it: the event ring records the
// devices' events with their details, and the parity and device traces armed from the environment
// record the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "common/png_picture.h"
#include "common/test_util.h"
#include "debug_client.h"
#include "core/memory.h"
#include "debug/event_ring.h"
#include "debug/freeze_heartbeat.h"
#include "debug/parity_trace.h"
#include "e2e_fixture.h"
#include "gpu/gpu_render.h"

namespace {

using KindDetail = std::pair<u32, u32>;

struct SeenEvents {
    std::map<KindDetail, u64> count;
    std::map<KindDetail, std::set<u32>> aux;  // the aux words of the pairs whose aux the test checks
    u64 next = 0;
    u64 lost = 0;

    void take() {
        const u64 total = event_ring_total();
        if (total - next > kEventRingSize) {
            lost += total - kEventRingSize - next;
            next = total - kEventRingSize;
        }
        for (; next < total; ++next) {
            const EventRingRecord& r = event_ring_slot(next);
            const KindDetail key{r.kind, r.detail};
            ++count[key];
            if (aux[key].size() < 64) aux[key].insert(r.aux);
        }
    }
    u64 n(u32 kind, u32 detail) const {
        auto it = count.find({kind, detail});
        return it == count.end() ? 0 : it->second;
    }
    bool has(u32 kind, u32 detail) const { return n(kind, detail) != 0; }
    std::set<u32> aux_of(u32 kind, u32 detail) const {
        auto it = aux.find({kind, detail});
        return it == aux.end() ? std::set<u32>{} : it->second;
    }
};

}  // namespace

TEST(DebugScene, EventRingRecordsTheDevicesOfTheRun) {
    SeenEvents seen;
    e2e::play_scene(E2E_DISC_CUE, kRendererSoftware, [&](uint32_t) { seen.take(); });
    seen.take();
    ASSERT_EQ(seen.lost, 0u);

    // Vblank: raised, then its event answered and armed again one period on.
    EXPECT_GE(seen.n(kEventIstatRaise, 0), 299u);
    EXPECT_EQ(seen.n(kEventDeq, 16), seen.n(kEventEnq, 16));
    // Deliveries resume somewhere, and a changed I_STAT is noted without a detail.
    EXPECT_TRUE(seen.has(kEventIrqDeliver, 0));
    EXPECT_EQ(seen.aux_of(kEventIrqDeliver, 0).count(0), 0u);
    EXPECT_TRUE(seen.has(kEventIstatChange, 0));
    for (const auto& [key, times] : seen.count) {
        if (key.first == kEventIstatChange) {
            EXPECT_EQ(key.second, 0u);
        }
        if (key.first == kEventIstatRaise) {
            EXPECT_NE(key.second, 7u) << "SIO records its own pair";
        }
    }
    // DMA: the GPU's and the CD-ROM's channels start (CHCR with its start bit), are armed with their word
    // counts at channel + 1, and complete.
    for (u32 ch : {2u, 3u}) {
        EXPECT_TRUE(seen.has(kEventDmaKick, ch)) << ch;
        for (u32 chcr : seen.aux_of(kEventDmaKick, ch)) EXPECT_NE(chcr & 0x01000000u, 0u) << ch;
        EXPECT_EQ(seen.n(kEventDmaDone, ch), seen.n(kEventDmaKick, ch)) << ch;
        EXPECT_EQ(seen.n(kEventDeq, ch + 1), seen.n(kEventDmaDone, ch)) << ch;
        EXPECT_EQ(seen.n(kEventEnq, ch + 1), seen.n(kEventDmaKick, ch)) << ch;
    }
    EXPECT_TRUE(seen.has(kEventDmaSched, 2));
    // Root counters: a mode write arms one (24 + index), an interrupt answers it.
    EXPECT_TRUE(seen.has(kEventEnq, 24) || seen.has(kEventEnq, 25) || seen.has(kEventEnq, 26));
    EXPECT_TRUE(seen.has(kEventDeq, 24) || seen.has(kEventDeq, 25) || seen.has(kEventDeq, 26));
    // SIO: a written byte arms the acknowledge 1,258 cycles on; the acknowledge interrupt answers it.
    EXPECT_EQ(seen.aux_of(kEventEnq, 28), std::set<u32>{1258});
    EXPECT_EQ(seen.aux_of(kEventDeq, 28), std::set<u32>{1});
    // CD-ROM: commands (their bytes), read streams (their sector period) and responses (INT1..INT5).
    EXPECT_TRUE(seen.has(kEventEnq, 17));
    for (u32 cmd : seen.aux_of(kEventEnq, 17)) EXPECT_LT(cmd, 0x20u);
    EXPECT_TRUE(seen.has(kEventEnq, 18));
    EXPECT_TRUE(seen.has(kEventDeq, 19));
    for (u32 code : seen.aux_of(kEventDeq, 19)) EXPECT_TRUE(code >= 1 && code <= 5) << code;
}

TEST(DebugScene, ParityAndDeviceTracesArmedFromTheEnvironmentRecordTheRun) {
    // Any thread (the default filter names a thread of another BIOS), no trigger.
    setenv("PSX_PARITY_TRACE", "1", 1);
    setenv("PSX_PARITY_TCB", "0", 1);
    setenv("PSX_PARITY_TRIGGER", "0", 1);
    setenv("PSX_PARITY_WATCH", "0x80180000,,0x80000200", 1);
    tessaly_test::CapturedOutput out;
    out.capture();
    e2e::play_scene(E2E_DISC_CUE, kRendererSoftware);
    out.collect();
    EXPECT_TRUE(out.said("tessaly: parity trace ARMED tcb=0x00000000 trigger=0x00000000 (2 watch)"));
    EXPECT_TRUE(out.said("tessaly: device-event trace ARMED"));
    EXPECT_TRUE(parity_trace_is_armed());
    EXPECT_FALSE(parity_trace_is_frozen());
    ASSERT_GT(parity_trace_total(), 1000u);
    ParityRecord last;
    ASSERT_EQ(parity_trace_get(&last, 1), 1u);
    EXPECT_EQ(last.kind, kParityDispatch);
    EXPECT_NE(last.target, 0u);

    ASSERT_GT(device_trace_total(), 300u);
    static DeviceTraceRecord records[4096];
    const u32 n = device_trace_get(records, 4096);
    std::set<u32> sources;
    for (u32 i = 0; i < n; ++i) sources.insert(records[i].source);
    EXPECT_TRUE(sources.count(0)) << "vblank";
    EXPECT_TRUE(sources.count(7)) << "sio0";
}

TEST(DebugScene, WithADebugPortTheRunningMachineAnswersAScript) {
    tessaly_test::TempDir cards;
    headless::MachineConfig config = e2e::machine_config(E2E_DISC_CUE, cards.path().string());
    config.debug_port = debug_test::free_tcp_port();
    headless::RunOptions options;
    options.vblanks = 600;
    std::future<std::string> reply;
    // Asked once the machine runs; the machine's own safe points answer it, and the run stops then.
    options.on_vblank = [&](uint32_t frame) {
        if (frame == 30) reply = std::async(std::launch::async, [&] { return debug_test::send_raw(config.debug_port, "ping\n"); });
    };
    options.stop_at = [&](uint32_t frame) {
        return frame > 30 && reply.valid() && reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    tessaly_test::CapturedOutput out;
    out.capture();
    const headless::RunResult r = headless::run_machine(config, options);
    out.collect();
    EXPECT_TRUE(out.said("tessaly: debug server LISTENING on 127.0.0.1:" + std::to_string(config.debug_port)));
    ASSERT_TRUE(reply.valid());
    const nlohmann::json j = nlohmann::json::parse(reply.get());
    EXPECT_EQ(j["ok"], true);
    EXPECT_FALSE(j.contains("io_thread"));
    EXPECT_LT(r.frames, 600u) << "the reply came while the machine ran";
}

TEST(DebugScene, ScreenshotOfTheSceneIsTheSoftwareRenderersPicture) {
    tessaly_test::TempWorkDir dir;
    tessaly_test::TempDir cards;
    headless::MachineConfig config = e2e::machine_config(E2E_DISC_CUE, cards.path().string());
    config.debug_port = debug_test::free_tcp_port();
    headless::RunOptions options;
    options.vblanks = 240;
    ASSERT_TRUE(headless::run_machine(config, options).ok);
    // The run's end shut its server down; one started again answers for the machine as the run left it.
    const int port = debug_test::start_server();
    const nlohmann::json shot = debug_test::ask_json(port, R"({"cmd":"screenshot_file","path":"scene.png"})");
    ASSERT_EQ(shot["ok"], true) << shot.dump();
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> picture = headless::display_picture(&w, &h);
    EXPECT_GT(w, 0u);
    EXPECT_EQ(shot["width"], w);
    EXPECT_EQ(shot["height"], h);
    const tessaly_test::Picture png = tessaly_test::load_png(dir / "scene.png");
    ASSERT_EQ(png.w, static_cast<int>(w));
    ASSERT_EQ(png.h, static_cast<int>(h));
    size_t differing = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t argb = picture[y * w + x];
            const uint8_t* p = png.at(static_cast<int>(x), static_cast<int>(y));
            differing += p[0] != ((argb >> 16) & 0xFF) || p[1] != ((argb >> 8) & 0xFF) || p[2] != (argb & 0xFF);
        }
    EXPECT_EQ(differing, 0u);
}

namespace {

// The watchdog's dumps in the folder: their wedge kind names, oldest first.
std::vector<std::string> wedge_dumps(const std::filesystem::path& dir) {
    std::map<std::string, std::string> by_name;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) != 0 || e.path().extension() != ".json") continue;
        const nlohmann::json d = nlohmann::json::parse(tessaly_test::read_text(e.path()), nullptr, false);
        by_name[name] = d.is_discarded() ? "(not JSON)" : d.value("wedge_kind_name", "?");
    }
    std::vector<std::string> kinds;
    for (const auto& [name, kind] : by_name) kinds.push_back(kind);
    return kinds;
}

// The scene with the watchdog on, paced at four times the guest's rate so that the emulation thread waits
// between frames as it does behind the real pacer; `stall` runs at every vblank before the pace.
headless::RunResult play_watched(const tessaly_test::TempDir& cards, uint32_t vblanks,
                                 const std::function<void(uint32_t)>& stall = {},
                                 const std::function<std::optional<uint32_t>(const headless::FrameSafePoint&)>& on_frame = {}) {
    headless::MachineConfig config = e2e::machine_config(E2E_DISC_CUE, cards.path().string());
    config.freeze_heartbeat = true;
    headless::RunOptions options;
    options.vblanks = vblanks;
    options.on_vblank = [&](uint32_t frame) {
        if (stall) stall(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    };
    options.on_frame = on_frame;
    return headless::run_machine(config, options);
}

}  // namespace

TEST(DebugScene, TheWatchdogSeesNoWedgeInTheScenesPlay) {
    tessaly_test::TempWorkDir dir;
    tessaly_test::TempDir cards;
    const headless::RunResult r = play_watched(cards, 2000);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(wedge_dumps(dir.path()), std::vector<std::string>{});
    const nlohmann::json hb = nlohmann::json::parse(tessaly_test::read_text(dir / kHeartbeatFile), nullptr, false);
    ASSERT_FALSE(hb.is_discarded());
    EXPECT_EQ(hb["freeze_dumps_written"], 0);
}

TEST(DebugScene, FramesThatStopForThreeSecondsAreOneHardFreeze) {
    tessaly_test::TempWorkDir dir;
    tessaly_test::TempDir cards;
    const headless::RunResult r = play_watched(cards, 1200, [](uint32_t frame) {
        if (frame == 600) std::this_thread::sleep_for(std::chrono::seconds(3));
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(wedge_dumps(dir.path()), std::vector<std::string>{"hard_freeze"});
}

// The guest sent into a loop of its own (a branch to itself) at frame 600: its vblank interrupts still come and
// frames are still presented, but its main line stays in one place.
TEST(DebugScene, AGuestSpinningInOneLoopIsASpinFreeze) {
    tessaly_test::TempWorkDir dir;
    tessaly_test::TempDir cards;
    constexpr u32 kLoop = 0x80170000u;
    const headless::RunResult r = play_watched(cards, 1800, {}, [&](const headless::FrameSafePoint& point) -> std::optional<uint32_t> {
        if (point.frame != 600) return std::nullopt;
        psx_write_word(kLoop, 0x1000FFFFu);  // beq $0, $0, kLoop
        psx_write_word(kLoop + 4, 0);        // nop in the delay slot
        point.cpu->pc = kLoop;
        return point.frame;
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(wedge_dumps(dir.path()), std::vector<std::string>{"spin_freeze"});
}
