#include "e2e_trace.h"

#include <cstdio>

#include "common/trace_ref.h"
#include "core/clock.h"

namespace e2e {

MachineTrace run_traced(const headless::MachineConfig& config, headless::RunOptions options) {
    MachineTrace t;
    uint64_t chain = 0x243F6A8885A308D3ull;
    uint32_t vblanks = 0;
    options.on_vblank = [&](uint32_t frame) {
        uint64_t point[5] = {frame, psx_get_cycle_count(),
                             tessaly_test::digest64(headless::guest_ram(), 0x200000),
                             tessaly_test::digest64(reinterpret_cast<const uint8_t*>(headless::vram()), 1024 * 512 * 2),
                             tessaly_test::digest64(headless::spu_ram(), 0x80000)};
        chain = tessaly_test::digest64(reinterpret_cast<const uint8_t*>(point), sizeof point) ^ (chain * 31);
        vblanks = frame;
        if (frame % kTraceCheckpointVblanks == 0) {
            char line[128];
            std::snprintf(line, sizeof line, "%u %llu %s %s %s", frame, static_cast<unsigned long long>(point[1]),
                          tessaly_test::hex64(point[2]).c_str(), tessaly_test::hex64(point[3]).c_str(),
                          tessaly_test::hex64(point[4]).c_str());
            t.lines.push_back(line);
        }
    };
    headless::RunResult r = headless::run_machine(config, options);
    t.ok = r.ok;
    t.error = r.error;
    t.lines.push_back("chain " + std::to_string(vblanks) + " " + tessaly_test::hex64(chain));
    return t;
}

}  // namespace e2e
