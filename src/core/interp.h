// The single-instruction interpreter for guest code in RAM: one R3000A instruction on the CPU record
// with the timing, hooks and side effects translated code has for it. The dirty-RAM dispatcher and the
// precise slicer drive it; the lockstep replays run it on a copy of the context.
#pragma once

#include "core/cpu_state.h"

u8* memory_get_ram_ptr();  // the memory bus's guest RAM
extern u8* g_psx_ram;      // the same, read where the interpreter fetches

// Last unsupported instruction (callers clear g_unsupported_seen before a run).
extern int g_unsupported_seen;
extern u32 g_unsupported_pc;
extern u32 g_unsupported_insn;
extern const char* g_unsupported_reason;
extern u64 g_dirty_ram_aborts;
// Instructions interpreted (delay slots included); owned by the dirty-RAM dispatcher.
extern u64 g_dirty_ram_insns_run;

inline constexpr u32 kExceptionVectorRam = 0x80000080u;
inline constexpr u32 kExceptionVectorRom = 0xBFC00180u;
inline constexpr u32 kExcCodeAdel = 4;
inline constexpr u32 kExcCodeAdes = 5;
inline constexpr u32 kCop0BadVaddr = 8;

// Executes the word fetched from pc, with the delayed loads of the kernel area. 0 = sequential (*next
// holds the next address, normally pc + 4, and the context's pc is untouched); 1 = the straight line
// ended and the context's pc holds where to go on (unsupported words also answer 1, with
// g_unsupported_seen set).
int exec_one_fetched(CPUState* ctx, u32 pc, u32 word, u32* next);
// The same without delayed-load emulation.
int exec_one_fetched_inner(CPUState* ctx, u32 pc, u32 word, u32* next);
// What exec_one_fetched does with a word its common case does not take (a word not marked as executed yet,
// a delayed load pending or to be made, a mode that bars the cycle batch, a cache miss), whatever the word;
// the two ways leave the same machine.
int exec_one_fetched_general(CPUState* ctx, u32 pc, u32 word, u32* next);
// Executes the delay-slot instruction of a branch at slot.
void exec_delay_slot(CPUState* ctx, u32 slot);
// Little-endian RAM word at a physical RAM offset.
inline u32 fetch_word(u32 offset) {
    const u8* p = g_psx_ram + (offset & 0x1FFFFCu);
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}
// The word is an instruction of the interpreted set.
int dirty_ram_word_looks_decodable(u32 word);

// The delayed-load slot, shared by every nesting level of the interpreter.
struct DirtyRamLoadDelay {
    int armed = 0;
    int age = 0;  // 0: the load was the previous instruction; 1: one has passed, commit before the next
    u32 rt = 0;
    u32 val = 0;
};
extern DirtyRamLoadDelay g_dirty_ram_ld;
// Delayed loads: commits a pending load into regs (r0 kept 0) and answers its register (0 if none).
u32 dirty_ram_ld_delay_flush(u32* regs);
// Commits a pending load into the context (what the dispatcher does at every exit: nearly always none).
inline void dirty_ram_ld_delay_commit(CPUState* ctx) {
    if (g_dirty_ram_ld.armed) (void)dirty_ram_ld_delay_flush(ctx->gpr);
}
int dirty_ram_ld_delay_pending();

// Widescreen screen-cull classification of the RAM code around pc (cached per address and code
// generation).
int ws_cull_site(u32 pc);
// Backdrop idiom scan over count RAM words starting at guest address base: the kind of pc (0 none,
// 1 or 2) with its magnitude through *magnitude.
int psx_ws_backdrop_kind_at(const u32* words, int count, u32 base, u32 pc, int* magnitude);
// Backdrop bounds the interpreter leaves when it runs a backdrop site.
extern u32 g_ws_backdrop_lo;
extern u32 g_ws_backdrop_hi;

// Call glue of JAL and JALR (the dirty-RAM dispatcher): the link is written and the delay slot ran.
// 0 = go on interpreting at *next; 1 = leave with the context's pc as set.
int dirty_ram_call_glue(CPUState* ctx, u32 target, u32 ret, int is_jalr, u32 link_reg, u32* next);
