// Load acceleration around the game's vsync-query routine (called with -1 it returns its vertical-blank
// counter): a high-level emulation of that path with the routine's exact register, stack and cycle
// effects, and an event-horizon skip that jumps the clock to the next device event while the drive loads
// data and a listed caller polls. Nothing takes effect until a routine is configured.
#pragma once

#include <cstdint>

#include "core/device_ports.h"

struct CPUState;

inline constexpr uint32_t kVsyncQueryMaxSites = 48;
inline constexpr uint32_t kHorizonMinCycles = 65;
inline constexpr uint32_t kHorizonMaxCycles = 1200000;
inline constexpr uint32_t kGpuStatusRegister = 0x1F801814;
inline constexpr uint32_t kTimer1CounterRegister = 0x1F801110;

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
// Caller return addresses whose polling may skip ahead; 0, duplicates and a 49th site are ignored.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);

// The offer of every dispatched game function (psx_vsync_query_hle_try) is in core/device_ports.h.
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

// The skip for a next device event `next_event` cycles away and a drive interrupt `drive_irq` cycles away
// (0xFFFFFFFF: none): the cycles to jump, or 0 for no skip.
uint32_t psx_vsync_query_hle_horizon_distance(uint32_t next_event, uint32_t drive_irq);

// The statistics as JSON members without braces; returns the formatter's count.
int psx_vsync_query_hle_stats_json(char* buffer, int size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
// Back to the start-up state: nothing configured, switches on, no sites, counters zero.
void psx_vsync_query_hle_reset();
