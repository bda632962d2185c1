// Shared between the GTE's own files: the command table and the projection hooks.
#pragma once

#include <cstdint>

#include "devices/gte.h"

namespace Tessaly::GTE {

// Runs the command numbered by instruction bits 0..5 on the record (FLAG already 0, bit 31 summarised
// at the end). Returns false for an undefined command number, leaving the record untouched.
bool run_command(GTEState& g, uint32_t instruction);

// Caller-address word used by the per-site widescreen rules (never fed: stays 0 outside the sandbox
// save/restore).
uint32_t caller_ra();

// Widescreen adjustment of the projected X term P = IR1 * n for a projection with the new SZ3.
int64_t ws_adjust_projection(int64_t p, uint32_t sz3);

// Geometry-correction store of one projection: the new SXY2 word and its precise 16.16 position.
void geometry_correction_store(uint32_t sxy2, int32_t x, int32_t y);

// Fresh state of the projection hooks, the cache generation and the timeline.
void reset_precision_state();

// Unsigned reciprocal table of the perspective division (257 entries, built on first use).
const uint8_t* unr_table();

}  // namespace Tessaly::GTE
