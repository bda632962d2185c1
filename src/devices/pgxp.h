// Precision geometry tracking: beside every 32-bit value that can carry a projected screen coordinate,
// a shadow with the exact 16.16 coordinates (and depth) the projection computed. Shadows follow values
// through GTE registers, guest memory and (as far as the tracked instructions allow) CPU registers; the
// GPU asks for the precise position of a vertex word it meets in a drawing command.
#pragma once

#include <cstdint>

#include "core/device_ports.h"

struct CPUState;

struct PGXPValue {
    int32_t x;            // 16.16 coordinate of the low halfword of raw
    int32_t y;            // 16.16 coordinate of the high halfword of raw
    uint16_t z;           // depth (SZ3 of the projection)
    uint16_t flags;       // kPgxpValidX | kPgxpValidY | kPgxpValidZ
    uint32_t raw;         // the 32-bit value this shadow describes
    uint32_t generation;  // counts only while equal to the current generation
};
static_assert(sizeof(PGXPValue) == 20, "PGXPValue is a 20-byte record");

inline constexpr uint16_t kPgxpValidX = 1;
inline constexpr uint16_t kPgxpValidY = 2;
inline constexpr uint16_t kPgxpValidZ = 4;
inline constexpr int kPgxpStatCount = 10;

// Counters, in the order pgxp_get_stats writes them.
enum PgxpStat {
    kPgxpStatQueries,
    kPgxpStatWordAnswers,
    kPgxpStatCacheAnswers,
    kPgxpStatUnanswered,
    kPgxpStatStale,
    kPgxpStatIntegerMismatch,
    kPgxpStatToleranceRejects,
    kPgxpStatDepthAnswers,
    kPgxpStatPushes,
    kPgxpStatRegisterStores,
};

// ---- Hooks of the interpreter and overlay code (nothing while tracking is inactive) ----
// psx_pgxp_load, _store, _alu, _muldiv and _cop2, and g_pgxp_active, are in core/device_ports.h.

// The hook table handed to overlay libraries.
struct PgxpHooksTable {
    void (*load)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*store)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CPUState*, uint32_t, uint32_t, uint32_t);
};
extern const PgxpHooksTable pgxp_hooks_table;

// ---- GTE side ----
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t sz, uint32_t sxy);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
int pgxp_get_gte_sxy(int index, int32_t* out_x, int32_t* out_y);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

// ---- GPU side ----
// x, y: the integer coordinates decoded from the word. Returns 2 (word shadow), 1 (geometry cache) or 0
// (fallback: x << 16, y << 16, depth 0).
int pgxp_get_precise_vertex(uint32_t address, uint32_t raw, int32_t x, int32_t y, int32_t* out_x,
                            int32_t* out_y, uint16_t* out_z);
int pgxp_load_precise_word(uint32_t address, uint32_t raw, int32_t* out_x, int32_t* out_y, uint16_t* out_z);

// ---- Control ----
void pgxp_set_enabled(int on);
int pgxp_enabled();
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance();
int pgxp_invalidate_all();
int pgxp_suppress_begin();
int pgxp_suppress_end();
void pgxp_get_stats(uint64_t* destination);  // kPgxpStatCount counters
// Fresh state (disabled, CPU mode off, tolerance 0.5); the RAM shadow allocation is kept.
void pgxp_reset();

// ---- Test and diagnostic hooks ----
void pgxp_test_seed_gte_sxy(int index, uint32_t raw, int32_t x, int32_t y, uint16_t z, int current);
int pgxp_test_get_gte_sxy(int index, uint32_t* raw, int32_t* x, int32_t* y, uint16_t* z, int* valid);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t value);
int pgxp_test_suppress_depth();
int pgxp_test_active();
