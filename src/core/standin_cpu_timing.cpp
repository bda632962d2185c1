// Stand-in until the multiply/divide and GTE timing module lands: the latency table, and no busy mark
// (there is no clock yet).
#include "core/cpu_timing.h"

namespace {
constexpr u8 kGteLatency[64] = {
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,      // 0x00..0x0F
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,  // 0x10..0x1F
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,      // 0x20..0x2F
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,      // 0x30..0x3F
};
}  // namespace

u32 psx_gte_cmd_latency(u32 instruction) { return kGteLatency[instruction & 0x3F]; }

void psx_gte_set(CPUState*, u32) {}
