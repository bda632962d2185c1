// The guest's physical memory and its address decoder: 2 MiB of main RAM, the 1 KiB scratchpad, the
// 512 KiB BIOS ROM, two 1 MiB regions mods can allocate from, the memory-control registers and the
// routing of every I/O port to its device. Every guest load and store passes the six accessors below.
#pragma once

#include "core/cpu_state.h"

inline constexpr u32 kRamBytes = 0x200000;
inline constexpr u32 kScratchpadBytes = 0x400;
inline constexpr u32 kBiosRomBytes = 0x80000;  // 524,288
inline constexpr u32 kModMemoryBytes = 0x100000;
inline constexpr u32 kModMemoryGuestBase = 0x9F000000;
inline constexpr u32 kModGpuDmaGuestBase = 0x80F00000;
inline constexpr u32 kCacheCtrlAddr = 0xFFFE0130;
inline constexpr u32 kSrIsolateCache = 1u << 16;

// Diagnostic counters, never reset.
extern u64 g_guest_store_count;
extern u64 g_kseg2_ignored_reads;
extern u64 g_kseg2_ignored_writes;
extern u64 g_io_openbus_reads;
extern u64 g_io_openbus_writes;
extern u64 g_mmio_access_count;
extern u64 g_shadow_mmio_hits;
// Cached PSX_LOAD_DELAY switch: -1 not read yet, 0 off, 1 on.
extern int g_psx_load_delay;
// While nonzero, every word read through the bus is handed to the debug server's read watch.
extern int g_ram_read_watch_active;
// Base of guest RAM for the inline load fast paths of translated code.
extern u8* g_psx_ram;

// Stores into RAM word 0x79D44, kept for the debug server.
struct D44RingEntry {
    u64 seq;
    u32 new_value;
    u32 old_value;
    u32 store_pc;
    u32 dma_depth;
    u32 dma_channel;
    u32 dma_addr;
    u32 dma_bcr;
    u32 frame;
};
inline constexpr u32 kD44RingEntries = 32;
extern D44RingEntry g_d44_ring[kD44RingEntries];
extern u64 g_d44_seq;

// Clears RAM, scratchpad, the memory-control registers, I_STAT and I_MASK, then loads the BIOS image.
// A file that cannot be opened or is not exactly 524,288 bytes prints its "FATAL: ..." line on standard
// error and returns -1; the start-up function then ends with status 1. Returns 0 on success.
int memory_init(const char* bios_path);
// The clearing part of memory_init alone (no BIOS file); bios_rom is zeroed too.
void memory_reset();

u32 psx_read_word(u32 addr);
u32 psx_read_half(u32 addr);
u32 psx_read_byte(u32 addr);
void psx_write_word(u32 addr, u32 value);
void psx_write_half(u32 addr, u32 value);
void psx_write_byte(u32 addr, u32 value);

// n word stores to the RAM word at addr by the store instruction at g_debug_last_store_pc, of the values
// first, first + step, ..., as that many psx_write_word calls would make them: the word ends with the last,
// and everything the stores count and mark is counted and marked. Made in one step unless something
// watches stores one by one (then they are made one by one).
void psx_write_word_repeated(u32 addr, u32 first, u32 step, u64 n);

// The decoder alone, without the access-mode front.
u32 psx_read_word_raw(u32 addr);
u32 psx_read_half_raw(u32 addr);
u32 psx_read_byte_raw(u32 addr);

u32 psx_guest_read_word(u32 addr);
u32 psx_guest_read_half(u32 addr);
u32 psx_guest_read_byte(u32 addr);

u8* memory_get_ram_ptr();
u8* memory_get_scratchpad_ptr();
u8* memory_get_bios_ptr();
void memory_clear_low_boot_scratch();
void memory_set_sr_ptr(u32* sr);
u32 memory_get_sr();
u32 memory_get_bios_checksum();

u32 psx_mod_memory_alloc(u32 len, u32 align);
u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align);
u32 psx_mod_gpu_dma_resolve_address(u32 addr);
// True while psx_read_word of a RAM address is the plain load of the RAM word and
// psx_mod_gpu_dma_resolve_address only masks the address into RAM: nothing records or watches reads (lockstep,
// data-shard recording, the read watch) and no mod GPU DMA memory is allocated. A device walking RAM word by
// word may then read g_psx_ram itself.
bool psx_dma_reads_plain();

int psx_load_delay_enabled();

// The I/O reads the guest made last: the one of I/O access number n (g_mmio_access_count before it) while
// fewer than kIoRecentReads accesses followed it, and the value it returned when the I/O recorder was armed
// (else 0). False when that access was a write or is gone.
inline constexpr u32 kIoRecentReads = 4;
bool io_recent_read(u64 n, u32* phys, int* bytes, u32* value);

// A read of the I/O register at phys repeated from now on without anything else touching the machine: it
// returns what it returns now, and changes nothing but counts, until the clock reaches `until` or `reads`
// more reads were made, whichever comes first. until 0: no such promise.
struct IoReadHold {
    u64 until;
    u64 reads;
};
IoReadHold io_read_hold(u32 phys, int bytes);
// Counts n further reads of the register, as io_read would have counted (and recorded) them; value is what
// each returns.
void io_count_repeated_reads(u32 phys, int bytes, u32 value, u64 n);
