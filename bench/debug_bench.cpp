// The diagnostics' costs: nanoseconds per hardware event-ring record (the machine appends one for every
// interrupt and device event), a debug-server poll with nothing posted (the core polls at its safe points)
// before and after the server starts, loopback round trips of one request (median and 95th percentile): a
// JSON ping the I/O thread answers, and commands run on a polling emulation thread (ping, an event-ring
// tail, freeze_check, a 2,048-entry write-trace dump, a full CD-ROM trace dump and a PNG screenshot);
// then, in a scratch
// folder, a heartbeat's sample and its file with a full ring, and the last-run report with its rings full.
//
//   bench_debug [ROUNDS]
#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/cdrom.h"
#include "common/tcp_client.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/freeze_heartbeat.h"
#include "debug/wtrace.h"
#include "gpu/gpu.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t) { return std::chrono::duration<double, std::nano>(Clock::now() - t).count(); }

template <typename F>
double best_ns_per_call(int rounds, int calls, F f) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t = Clock::now();
        for (int i = 0; i < calls; ++i) f(i);
        best = std::min(best, ns_since(t) / calls);
    }
    return best;
}

// One request on its own connection; the microseconds until the server closed it.
double round_trip_us(int port, const std::string& line) {
    const auto t = Clock::now();
    if (tessaly_test::send_raw(port, line) == "<connect failed>") return -1;
    return ns_since(t) / 1000;
}

void report_trips(const char* what, int port, const std::string& line, int count) {
    std::vector<double> us;
    for (int i = 0; i < count; ++i) us.push_back(round_trip_us(port, line));
    std::sort(us.begin(), us.end());
    std::printf("loopback round trip, %s: p50 %.1f us, p95 %.1f us (%d requests)\n", what, us[us.size() / 2],
                us[static_cast<size_t>(0.95 * (us.size() - 1))], count);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("event ring record: %.2f ns (best of %d rounds of 1,000,000)\n",
                best_ns_per_call(rounds, 1000000, [](int i) { event_ring_record_aux(kEventEnq, 28, static_cast<u32>(i)); }),
                rounds);
    std::printf("poll, server not started: %.2f ns\n",
                best_ns_per_call(rounds, 1000000, [](int) { debug_server_poll(); }));

    const int port = tessaly_test::free_tcp_port();
    debug_server_init(port);
    std::printf("poll, listening, nothing posted: %.2f ns\n",
                best_ns_per_call(rounds, 1000000, [](int) { debug_server_poll(); }));

    report_trips("JSON ping (I/O thread)", port, "{\"cmd\":\"ping\"}\n", 2000);
    std::atomic<bool> stop{false};
    // The emulation thread polls at its safe points, a few microseconds of guest work apart.
    auto emulate = [&] {
        while (!stop) {
            debug_server_poll();
            const auto until = Clock::now() + std::chrono::microseconds(5);
            while (Clock::now() < until) {
            }
        }
    };
    std::thread emulation(emulate);
    report_trips("ping command (emulation thread polling)", port, "ping\n", 2000);
    report_trips("event_ring_tail n 64", port, "{\"cmd\":\"event_ring_tail\",\"n\":64}\n", 500);
    report_trips("freeze_check", port, "{\"cmd\":\"freeze_check\"}\n", 500);
    stop = true;
    emulation.join();
    // The ranged write trace full of stores (the store path does not feed it in this program).
    for (u32 i = 0; i < 4096; ++i) wtrace_append_for_testing(0x79D40 + 4 * (i % 16), i, i + 1, 4);
    stop = false;
    emulation = std::thread(emulate);
    report_trips("wtrace_dump count 2048", port, "{\"cmd\":\"wtrace_dump\",\"count\":2048}\n", 200);
    stop = true;
    emulation.join();
    // A full CD-ROM register trace (every status read is one record) and a 320 x 240 display.
    cdrom_init(nullptr);
    for (u32 i = 0; i < kCdTraceEntries + 100; ++i) cdrom_read(0x1F801800);
    gpu_init();
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    const std::filesystem::path shots = std::filesystem::temp_directory_path() / ("bench_debug_shots_" + std::to_string(getpid()));
    std::filesystem::create_directories(shots);
    std::filesystem::current_path(shots);
    stop = false;
    emulation = std::thread(emulate);
    report_trips("cdrom_trace_dump of the full ring (65,536)", port, "{\"cmd\":\"cdrom_trace_dump\",\"count\":65536}\n", 50);
    report_trips("screenshot_file 320 x 240", port, "{\"cmd\":\"screenshot_file\",\"path\":\"shot.png\"}\n", 200);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(shots);
    stop = true;
    emulation.join();
    debug_server_shutdown();

    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("bench_debug_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    std::printf("heartbeat sample: %.2f us\n",
                best_ns_per_call(rounds, 10000, [](int) { (void)freeze_heartbeat_sample(); }) / 1000);
    HeartbeatSample s;
    for (int i = 0; i < kHeartbeatRingSize; ++i) {  // a full ring of healthy samples
        s.frame += 6;
        s.cur_fn += 4;
        freeze_heartbeat_step(s);
    }
    std::printf("heartbeat with its file (64 samples): %.1f us\n", best_ns_per_call(rounds, 200, [&](int) {
                    s.frame += 6;
                    s.cur_fn += 4;
                    freeze_heartbeat_step(s);
                }) / 1000);
    for (u32 i = 0; i < 100; ++i) psx_unknown_dispatch_record(0x80100000 + 4 * i, 0x00100000 + 4 * i, 0, 0, 0);
    std::printf("last-run report (dispatch-miss tail full): %.1f us\n",
                best_ns_per_call(rounds, 50, [](int) { psx_crash_trace_dump("bench", nullptr); }) / 1000);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(scratch);
    return 0;
}
