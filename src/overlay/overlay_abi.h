// The binary contract between the runtime and a native overlay library (a shard). A shard is a shared
// object built outside the program from captured guest code; it includes this header and exports
//
//   int overlay_abi(void)                           returns kOverlayAbi
//   uint64_t overlay_pair_id(void)                  only when its manifest has a P line: the same id
//   void overlay_init(const OverlayCallbacks*)      called once before any function runs
//   void overlay_flush_cycles(void)                 moves locally counted cycles into the guest clock
//   void func_XXXXXXXX(CPUState*)                   one per manifest entry, KSEG0 address in upper-case hex
//
// all with C linkage. The services table's slot order is part of the contract: a slot is never moved,
// only appended under a new ABI number.
#pragma once

#include "core/cpu_state.h"

#define OVERLAY_ABI_VERSION 21
#define OVERLAY_CALLBACK_SLOTS 43

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OverlayCtxFn)(CPUState* ctx);
typedef void (*OverlayCtxPcFn)(CPUState* ctx, uint32_t pc);

// The five precision (geometry) hooks, reached through slot 42.
struct OverlayPrecisionHooks {
    void (*load)(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value);
    void (*store)(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value);
    void (*alu)(CPUState* ctx, uint32_t instruction, uint32_t result, uint32_t op1, uint32_t op2);
    void (*muldiv)(CPUState* ctx, uint32_t instruction, uint32_t hi, uint32_t lo);
    void (*cop2)(CPUState* ctx, uint32_t instruction, uint32_t value, uint32_t address);
};

struct OverlayCallbacks {
    void (*dispatch_call)(CPUState* ctx, uint32_t pc, uint32_t stop);           // 0
    OverlayCtxFn check_interrupts;                                               // 1
    OverlayCtxPcFn check_interrupts_at;                                          // 2
    void (*advance_cycles)(uint32_t n);                                          // 3
    void (*gte_execute)(CPUState* ctx, uint32_t instruction);                    // 4
    int (*syscall)(CPUState* ctx, uint32_t pc);                                  // 5
    void (*unknown_dispatch)(CPUState* ctx, uint32_t vaddr, uint32_t key);       // 6
    void* unused7;                                                               // 7
    void (*restore_state_escape)(void);                                          // 8
    int32_t* call_bail;                                                          // 9
    uint64_t* bail_first;                                                        // 10
    uint64_t* bail_resolved;                                                     // 11
    int (*ws_backdrop_x)(int x);                                                 // 12
    int (*ws_x_margin)(void);                                                    // 13
    OverlayCtxFn ws_sprite_tag;                                                  // 14
    int (*ws_backdrop_value)(int value, int is_upper, int extra);                // 15
    void (*native_bad_entry)(CPUState* ctx, int owner, uint32_t pc);             // 16
    uint32_t (*load_word_slow)(CPUState* ctx, uint32_t addr, uint8_t dest, uint32_t mask);  // 17
    uint32_t (*load_half_slow)(CPUState* ctx, uint32_t addr, uint8_t dest, uint32_t mask);  // 18
    uint32_t (*load_byte)(CPUState* ctx, uint32_t addr, uint8_t dest, uint32_t mask);       // 19
    uint32_t (*lwc2_read)(CPUState* ctx, uint32_t addr);                         // 20
    OverlayCtxPcFn icache_fetch;                                                 // 21
    void (*muldiv_set)(CPUState* ctx, uint32_t cycles);                          // 22
    OverlayCtxFn muldiv_stall;                                                   // 23
    uint32_t (*mult_latency_s)(int32_t operand);                                 // 24
    uint32_t (*mult_latency_u)(uint32_t operand);                                // 25
    OverlayCtxFn gte_stall;                                                      // 26
    void (*gte_read)(CPUState* ctx, uint8_t dest);                               // 27
    int (*slice_block)(CPUState* ctx, uint32_t block_pc, uint32_t insn_count, uint32_t force);  // 28
    uint32_t (*gte_read_data)(CPUState* ctx, uint32_t reg);                      // 29
    uint32_t (*gte_read_ctrl)(CPUState* ctx, uint32_t reg);                      // 30
    void (*gte_write_data)(CPUState* ctx, uint32_t reg, uint32_t value);         // 31
    void (*gte_write_ctrl)(CPUState* ctx, uint32_t reg, uint32_t value);         // 32
    void (*rfe_mark_escape)(void);                                               // 33
    int32_t (*ws_player_x_bound)(int32_t bound);                                 // 34
    void (*gte_precision_store_word)(uint32_t address, uint32_t reg);            // 35
    int32_t (*ws_depth_bound)(int32_t bound);                                    // 36
    int32_t (*ws_plane_nx)(int32_t nx);                                          // 37
    int32_t (*ws_xclip_bound)(int32_t bound);                                    // 38
    int (*ws_cull_keep_result)(int unwidened, int forced);                       // 39
    int (*ws_aspect_cone_result)(uint32_t addr, int unwidened, uint32_t object, int32_t p0, int32_t p1,
                                 int32_t p2);                                    // 40
    int32_t (*ws_angle_widen)(int32_t angle);                                    // 41
    const struct OverlayPrecisionHooks* precision_hooks;                         // 42
};

typedef int (*OverlayAbiFn)(void);
typedef uint64_t (*OverlayPairIdFn)(void);
typedef void (*OverlayInitFn)(const struct OverlayCallbacks* services);
typedef void (*OverlayFlushFn)(void);
typedef void (*OverlayNativeFn)(CPUState* ctx);

#ifdef __cplusplus
}
static_assert(sizeof(OverlayCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*), "one pointer per slot");
#endif
