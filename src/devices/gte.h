// Geometry coprocessor (coprocessor 2): register moves, command entry, the replay sandbox, and the
// geometry hooks inside perspective projection (widescreen adjustment, geometry-correction cache,
// precision timeline). The 64 GTE words live in CPUState; every command runs on a working GTEState.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_ports.h"

struct CPUState;

namespace Tessaly::GTE {

struct GteVector {
    int16_t x, y, z;
};

// Working record of one command. Field order and packing follow the register groups: nine halves
// followed by a pad half, 32-bit words afterwards.
struct GTEState {
    GteVector v[3];          // V0, V1, V2
    uint16_t pad_v;
    uint32_t sxy[3];         // SXY0..SXY2: SX in the low half, SY in the high half
    uint32_t sxyp;
    uint16_t sz[4];          // SZ0..SZ3
    uint32_t rgbc;           // R, G, B, CODE from bit 0 up
    uint32_t rgb[3];         // colour FIFO RGB0..RGB2
    int16_t rt[3][3];        // rotation matrix RT11..RT33
    uint16_t pad_rt;
    int32_t tr[3];           // TRX, TRY, TRZ
    int16_t l[3][3];         // light matrix L11..L33
    uint16_t pad_l;
    int32_t bk[3];           // RBK, GBK, BBK
    int16_t lcm[3][3];       // light colour matrix LR1..LB3
    uint16_t pad_lcm;
    int32_t fc[3];           // RFC, GFC, BFC
    int32_t ofx, ofy;
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];           // IR0..IR3
    int32_t mac[4];          // MAC0..MAC3
    uint16_t otz;
    uint16_t pad_otz;
    uint32_t lzcs, lzcr, flag;
};

// Record-level register moves with the same extension rules as the CPUState moves (no precision
// notifications; an MTC2 to IRGB only sets IR1..IR3).
void gte_mtc2(GTEState& g, uint32_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState& g, uint32_t reg);
void gte_ctc2(GTEState& g, uint32_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState& g, uint32_t reg);

// Leading-bit count of LZCS: how many leading bits equal bit 31 (32 for 0 and 0xFFFFFFFF).
uint32_t gte_leading_count(uint32_t lzcs);
// 15-bit colour of IR1..IR3 (IRGB/ORGB).
uint32_t gte_ir_to_rgb15(int32_t ir1, int32_t ir2, int32_t ir3);

}  // namespace Tessaly::GTE

// FLAG register bits.
inline constexpr uint32_t kGteFlagError = 1u << 31;
inline constexpr uint32_t kGteFlagMac1Pos = 1u << 30;
inline constexpr uint32_t kGteFlagMac2Pos = 1u << 29;
inline constexpr uint32_t kGteFlagMac3Pos = 1u << 28;
inline constexpr uint32_t kGteFlagMac1Neg = 1u << 27;
inline constexpr uint32_t kGteFlagMac2Neg = 1u << 26;
inline constexpr uint32_t kGteFlagMac3Neg = 1u << 25;
inline constexpr uint32_t kGteFlagIr1 = 1u << 24;
inline constexpr uint32_t kGteFlagIr2 = 1u << 23;
inline constexpr uint32_t kGteFlagIr3 = 1u << 22;
inline constexpr uint32_t kGteFlagColR = 1u << 21;
inline constexpr uint32_t kGteFlagColG = 1u << 20;
inline constexpr uint32_t kGteFlagColB = 1u << 19;
inline constexpr uint32_t kGteFlagSz3Otz = 1u << 18;
inline constexpr uint32_t kGteFlagDivide = 1u << 17;
inline constexpr uint32_t kGteFlagMac0Pos = 1u << 16;
inline constexpr uint32_t kGteFlagMac0Neg = 1u << 15;
inline constexpr uint32_t kGteFlagSx2 = 1u << 14;
inline constexpr uint32_t kGteFlagSy2 = 1u << 13;
inline constexpr uint32_t kGteFlagIr0 = 1u << 12;
// Bits that count towards the error summary (bit 31).
inline constexpr uint32_t kGteFlagErrorMask = 0x7F87E000u;
// Bits a CTC2 to FLAG can set.
inline constexpr uint32_t kGteFlagWritableMask = 0x7FFFF000u;

// ---- Register moves and commands on the CPU context ----
// The moves (MFC2, MTC2, CFC2, CTC2), the command entry and the SWC2 precision note the interpreter and
// translated code call are in core/device_ports.h.
// Canonical form of all 64 words, then the precision timeline is invalidated (after a state load).
void gte_canonicalize_cpu_state(CPUState* ctx);

// Replay sandbox: while active, commands compute as usual but leave the widescreen statistics and the
// precision shadows alone. Does not nest: a second begin returns 0.
int gte_replay_side_effects_begin();
void gte_replay_side_effects_end();
int gte_replay_sandbox_active();
uint64_t gte_get_exec_count();

// Fresh file-level state of the GTE (sandbox, widescreen settings, cache generation, timeline).
void gte_reset();

// ---- Precision timeline and entry points ----
void gte_precision_timeline_invalidate();
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
void gte_precision_tracking_set(int on);
void gte_precision_invalidate_word();
int gte_precision_load_word(uint32_t address, uint32_t raw, int32_t* out_x, int32_t* out_y,
                            uint16_t* out_z);

// ---- Geometry correction (precise screen positions by integer screen position) ----
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
uint32_t gte_geometry_correction_hits();
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous);
int gte_geometry_correction_lookup(uint32_t raw_vertex, int32_t* out_x, int32_t* out_y);

// ---- Widescreen settings of projection ----
void gte_set_display_aspect(int32_t num, int32_t den);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int32_t value);
int32_t gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* count, int32_t* far_count);
void gte_ws_set_dome_expand(int on, int32_t num, int32_t den);
void gte_ws_configure_dome_sites(const uint32_t* addresses, int count);
void gte_dome_probe(int on, int32_t threshold);
int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* maxima, int capacity);

// ---- Diagnostic rings (none is recorded: totals 0, dumps empty) ----
uint32_t gte_rtp_ring_total();
uint32_t gte_latch_total();
uint32_t gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char* buffer, size_t size, int max_entries);
int gte_latch_dump_json(char* buffer, size_t size, int max_entries);
int gte_intpl_ring_dump_json(char* buffer, size_t size, int max_entries);
int gte_fstat_dump_json(char* buffer, size_t size, int max_entries);
