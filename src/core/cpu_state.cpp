/*
 * Brings the CPU record to its creation state and turns its architectural words into bytes and
 * back. Both snapshot functions go through a word array and shift each byte by hand, so the format
 * is little-endian on any host.
 */
#include "core/cpu_state.h"

#include <cstring>

#include "core/memory.h"

void cpu_state_init(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->pending_load_dest = kNoLoadReg;
    cpu->last_load_dest = 0;
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    cpu->pc = kResetVector;
    cpu->cop0[kCop0Sr] = kResetSr;
}

void cpu_state_write_snapshot(const CPUState* cpu, u8 out[kCpuSnapshotBytes]) {
    u32 words[kCpuArchWords];
    std::memcpy(words, cpu, kCpuSnapshotBytes);  // contiguous from gpr, checked in the header
    for (std::size_t i = 0; i < kCpuArchWords; ++i) {
        u32 w = words[i];
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<u8>(w >> (8 * b));
    }
}

int cpu_state_read_snapshot(CPUState* cpu, const u8* data, std::size_t len) {
    if (!data || len != kCpuSnapshotBytes) return 0;
    u32 words[kCpuArchWords];
    for (std::size_t i = 0; i < kCpuArchWords; ++i) {
        u32 w = 0;
        for (int b = 0; b < 4; ++b) w |= static_cast<u32>(data[i * 4 + b]) << (8 * b);
        words[i] = w;
    }
    // Nothing past the architectural words is written, so the accessor slots and the timing state
    // keep what they held.
    std::memcpy(cpu, words, kCpuSnapshotBytes);
    return 1;
}
