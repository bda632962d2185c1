// The guest CPU context: the one record that stands for the R3000A. Translated functions receive a
// pointer to it, keep every guest register in it and reach guest memory only through its accessor slots.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

// Coprocessor-0 registers the core interprets.
inline constexpr int kCop0Sr = 12;
inline constexpr int kCop0Cause = 13;
inline constexpr int kCop0Epc = 14;

// General register numbers used by the core.
inline constexpr int kRegAt = 1;
inline constexpr int kRegV0 = 2;
inline constexpr int kRegV1 = 3;
inline constexpr int kRegA0 = 4;
inline constexpr int kRegA1 = 5;
inline constexpr int kRegA2 = 6;
inline constexpr int kRegA3 = 7;
inline constexpr int kRegT0 = 8;
inline constexpr int kRegT1 = 9;
inline constexpr int kRegT2 = 10;
inline constexpr int kRegK0 = 26;
inline constexpr int kRegK1 = 27;
inline constexpr int kRegGp = 28;
inline constexpr int kRegSp = 29;
inline constexpr int kRegFp = 30;
inline constexpr int kRegRa = 31;

// A byte of the load-delay scoreboard (a count or a register number).
using LoadDelayByte = char8_t;

// Load-delay scoreboard index that stands for "no register".
inline constexpr u8 kNoLoadReg = 32;

inline constexpr u32 kResetVector = 0xBFC00000u;
inline constexpr u32 kResetSr = 0x00400000u;  // BEV set, everything else clear

using PsxReadFn = u32 (*)(u32 addr);
using PsxWriteFn = void (*)(u32 addr, u32 value);

struct CPUState {
    // Architectural state: exactly what the snapshot's CPU section stores, in this order.
    u32 gpr[32];
    u32 pc;  // resume address; zero while translated code runs normally
    u32 hi;
    u32 lo;
    u32 cop0[32];
    u32 gte_data[32];
    u32 gte_ctrl[32];

    // Memory accessor slots; always the guest memory bus's six functions.
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;

    // Derived timing state, rebuilt after a restore and never saved. The load-delay scoreboard is
    // updated by every guest instruction; its bytes are of a type that, unlike u8, cannot alias other
    // objects, so the compiler keeps them in registers from one inlined step to the next.
    u64 muldiv_busy_until;
    u64 gte_busy_until;
    LoadDelayByte load_countdown[33];
    LoadDelayByte load_check_slot;
    LoadDelayByte last_load_dest;
    LoadDelayByte pending_load_dest;
    u32 pending_load_latency;
};

// Number of 32-bit words of architectural state and the snapshot's CPU section size.
inline constexpr std::size_t kCpuArchWords = 131;
inline constexpr std::size_t kCpuSnapshotBytes = kCpuArchWords * 4;  // 524

static_assert(offsetof(CPUState, gpr) == 0 && offsetof(CPUState, gte_ctrl) + sizeof(u32) * 32 == kCpuSnapshotBytes,
              "architectural words must be contiguous and in snapshot order");

// Sets the record to its creation state: zero, no pending load, accessor slots on the memory bus,
// pc at the reset vector and SR with BEV set.
void cpu_state_init(CPUState* cpu);

// The 524-byte CPU snapshot section (little-endian words in record order).
void cpu_state_write_snapshot(const CPUState* cpu, u8 out[kCpuSnapshotBytes]);
// Refuses (returns 0) any length but 524; otherwise writes the architectural words and returns 1.
int cpu_state_read_snapshot(CPUState* cpu, const u8* data, std::size_t len);
