// Throughput of the GTE's perspective projection: RTPT commands per host second, plain and with
// precision tracking and geometry correction on. Not part of the test suite; run build/bench_gte.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "devices/gte.h"
#include "devices/pgxp.h"

namespace {

constexpr uint32_t kRtptSfLm = 0x00080430;

void setup(CPUState& cpu) {
    cpu = CPUState{};
    // A slightly rotated view: RT close to the identity, the scene 0x800 units ahead.
    const uint32_t rt[5] = {0x00800FF0, 0x0000FF80, 0x00800FF0, 0xFF800000, 0x00000FF0};
    for (int i = 0; i < 5; ++i) gte_write_ctrl(&cpu, static_cast<uint32_t>(i), rt[i]);
    gte_write_ctrl(&cpu, 7, 0x800);
    gte_write_ctrl(&cpu, 24, 160u << 16);
    gte_write_ctrl(&cpu, 25, 120u << 16);
    gte_write_ctrl(&cpu, 26, 0x155);
    gte_write_ctrl(&cpu, 27, static_cast<uint32_t>(-0x100));
    gte_write_ctrl(&cpu, 28, 0x1400000);
}

double run(long commands) {
    CPUState cpu;
    setup(cpu);
    uint32_t seed = 0x12345678;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < commands; ++i) {
        for (uint32_t r = 0; r < 6; r += 2) {
            seed = seed * 1664525u + 1013904223u;
            cpu.gte_data[r] = seed & 0x03FF03FF;           // VXY in 0..0x3FF
            cpu.gte_data[r + 1] = (seed >> 22) & 0x3FF;    // VZ
        }
        gte_execute(&cpu, kRtptSfLm);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Keep the results observable so the loop is not optimised away.
    if (cpu.gte_data[14] == 0xDEADBEEF) std::puts("");
    return commands / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const long commands = argc > 1 ? std::atol(argv[1]) : 5000000;
    if (commands <= 0) {
        std::fprintf(stderr, "usage: bench_gte [command count]\n");
        return 1;
    }
    std::printf("bench_gte: plain projection: %.0f RTPT commands per host second\n", run(commands));
    pgxp_set_enabled(1);
    gte_geometry_correction_set(1);
    std::printf("bench_gte: with precision tracking and geometry correction: %.0f RTPT commands per host second\n",
                run(commands));
    return 0;
}
