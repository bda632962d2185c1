// The devices' entry points that core calls: the ports the bus reads and writes, the events the cycle
// clock steps the devices to, the vblank's work, what the bus and the scheduler note for the data shards,
// the drive's load acceleration offered every dispatched function, and the GTE instructions, precise
// vertices and widescreen sites of the interpreter and translated code. Core declares them here and the
// device libraries (gpu, devices, cdrom) implement them; a device's own header includes this one instead of
// declaring them again. The calls stay direct (no table of pointers on the bus's path), so core's objects
// need the device libraries at link time: the machine's four libraries link as one group.
#pragma once

#include <cstdint>

struct CPUState;

// ---- The CD-ROM drive (1F801800h-1F801803h) ----
uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t imask);
void cdrom_advance(uint32_t cycles);
// 1 when the drive has nothing under way but what cdrom_cycles_to_irq reports: no read, no CD-DA play, no
// data-ready or end-of-data response held back, no command queued. An advance short of that event then
// changes nothing, and a read of the status port changes nothing the clock looks at.
int cdrom_is_quiet();
// 1 when a read of the status port changes nothing, not even the starved-ring count.
int cdrom_status_read_is_plain();
// The game's own code started: the drive takes the game's speed.
void cdrom_notify_game_started();
// Load acceleration around the game's vsync-query routine, offered every dispatched game function:
// 1 = handled (the translated routine must not run). g_vsync_query_func is the routine's address (0: none
// configured), which the dispatcher tests before offering a function.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target);
extern uint32_t g_vsync_query_func;

// ---- The data shards ----
// Nonzero while a capture is armed: the memory bus then reports every access to the noting functions.
extern int g_ds_recording;
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write();
void ds_note_thread_switch();

// ---- The DMA controller (1F801080h-1F8010FFh) ----
// Registers: 1F801080h + 16*ch + 0/4/8 = MADR/BCR/CHCR; 1F8010F0h DPCR; 1F8010F4h DICR.
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
// Byte or halfword store: the register becomes (old & ~mask) | (value & mask).
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
// Cycle clock.
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_cycles_to_internal_event();
// 1 when nothing but whole-transfer completions is under way, each of them a channel that runs (and so
// an event of dma_cycles_to_internal_event): an advance short of that event only counts down.
int dma_is_quiet();
int dma_cdrom_transfer_active();
extern int g_dma_exec_depth;  // nonzero while a transfer moves words

// ---- SIO0, the controller ports (1F801040h-1F80105Fh) ----
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
void sio_tick(int32_t cycles);
void sio_advance(int32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t imask);
// 1 when an advance short of the port's next event only counts down towards it: no legacy interrupt
// counting register accesses, no card transaction or unstick step pending, and a byte shifting or an ACK
// delay (if any) still ahead. Then a register read that is no exchange (I_STAT's included, which ticks the
// legacy countdown) changes nothing the clock looks at.
int sio_is_quiet();
// How many JOY_STAT reads from now change nothing but the port's access count (0 when the next one would
// do more: drop the ACK level or reach the host's debug poll); sio_count_stat_reads counts n of them.
uint32_t sio_stat_reads_without_effect();
void sio_count_stat_reads(uint32_t n);
uint32_t sio_get_seq();
// The memory-card side of the port: whether a card transfer is under way, the interrupt mask's bit 7 held
// while this game's card job waits for its interrupt, the hand-off at a mask write and the unstick pulse.
int sio_card_protocol_active();
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_orv_card_unstick_pump();
// Called by the memory bus on every guest RAM store (card protocol diagnostics, sio_card.cpp).
int card_data_writes_check(uint32_t ram_offset, uint32_t value, uint32_t width);
// 1 while that check watches the stores (it notes the next one of a given byte).
int card_data_writes_armed();

// ---- The memory cards ----
// Called at every vblank: a card the game wrote frames to is flushed once a whole vblank went by without a
// write. A game saves one block as 64 frames (and a file write with its syncs takes several milliseconds), so
// the card is written once for the whole save, not once a frame.
void memcard_flush_idle();

// ---- The MDEC (1F801820h, 1F801824h) ----
// Ports: address bits 0-2 select the data/command port (0) or the status/control port (anything else).
void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read(uint32_t address);

// ---- The SPU (1F801C00h-1F801FFFh) ----
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint16_t value);

// ---- The GPU (GP0 1F801810h, GP1 1F801814h) and its vblank ----
// Guest address of the next GP0 word (DMA: the RAM address; the bus: 1F801810h); -1 after reset.
void gpu_set_gp0_source(uint32_t addr);
void gpu_write_gp0(uint32_t word);
// Both in one call: the source of the word, then the word.
void gpu_write_gp0_from(uint32_t addr, uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat();
// 1 when a GPUSTAT read only counts itself (the vblank poll workaround is off): n further reads are then
// gpu_count_status_reads(n).
int gpu_status_read_is_plain();
void gpu_count_status_reads(uint64_t n);
uint32_t gpu_read_gpuread();
void gpu_vblank_tick();
void gpu_vblank_flush_present();
void gpu_vblank_clear_deferred_present();

// ---- The GTE (coprocessor 2) ----
// Register numbers are taken modulo 256; 32..255 are ignored on writes and read as 0.
uint32_t gte_read_data(CPUState* ctx, uint32_t reg);               // MFC2, SWC2
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value);  // MTC2, LWC2
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg);               // CFC2
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value);  // CTC2
// Runs one COP2 command (the whole instruction word). An undefined command number is fatal.
void gte_execute(CPUState* ctx, uint32_t instruction);
void gte_precision_store_word(uint32_t address, uint32_t reg);  // after every SWC2

// ---- Precise vertices: hooks of the interpreter and overlay code (nothing while tracking is inactive) ----
// Nonzero while tracking is enabled and not suppressed; every hook tests it first (and a caller may, to skip
// the call).
extern int g_pgxp_active;
void psx_pgxp_load(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* ctx, uint32_t instruction, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState* ctx, uint32_t instruction, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_muldiv(CPUState* ctx, uint32_t instruction, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(CPUState* ctx, uint32_t instruction, uint32_t value, uint32_t address);

// ---- Widescreen sites the interpreter runs ----
// Nonzero while the widescreen layer holds a site the interpreter must ask about (a site table that is not
// empty, the automatic culls or backdrops); zero means every lookup below answers no, so the interpreter
// asks none. Kept by the widescreen layer at every change of its tables.
extern int g_ws_interp_sites;
// Every writer of g_pgxp_active or g_ws_interp_sites calls this after the change: the interpreter picks the
// form of its instructions' functions (with or without these hooks) by them once per change, not at every
// instruction.
void psx_interp_hooks_changed();
// Pixels by which the visible picture extends beyond the 4:3 picture on each side.
int psx_ws_x_margin();
// Backdrop sites.
int psx_ws_is_backdrop_site(uint32_t addr);
int psx_ws_backdrop_x(int x);
int psx_ws_backdrop_preload();
int psx_ws_backdrop_value(int value, int is_upper, int extra);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int extra, int before, int after, uint32_t count_word,
                               int camera, int count_byte, uint32_t base, uint32_t display_list);
extern int g_ws_bd_from_interp;
// Cull sites: lookups (address compared on its low 29 bits).
int psx_ws_is_cull_bias_site(uint32_t addr);
int psx_ws_is_cull_slti_site(uint32_t addr);
int psx_ws_is_cull_range_site(uint32_t addr);
int psx_ws_is_cull_slti_lower_site(uint32_t addr);
int psx_ws_is_cull_negsub_site(uint32_t addr);
int psx_ws_is_cull_vxrange_site(uint32_t addr);
int psx_ws_is_cull_depth_site(uint32_t addr);
int psx_ws_is_cull_plane_nx_site(uint32_t addr);
int psx_ws_is_cull_xclip_load_site(uint32_t addr);
int psx_ws_is_signed_x_bound_site(uint32_t addr, uint32_t word);
int psx_ws_is_cull_w_imm(int32_t value);
int psx_ws_auto_cull_on();
// Cull sites: value hooks (each returns the game's own result while the x margin is 0).
int psx_ws_cull_slti(int32_t value, int32_t imm);
int psx_ws_cull_slti_lower(int32_t value, uint32_t word);
int psx_ws_cull_sltiu(int32_t value, int32_t imm);
int psx_ws_cull_vxrange(int32_t value, uint32_t word);
int psx_ws_cull_bltz(int32_t value);
int psx_ws_activation_margin();
int psx_ws_cull_keep_site(uint32_t addr, uint32_t word, int unwidened, int* out);
int32_t psx_ws_depth_bound(int32_t bound);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_player_x_bound(int32_t bound);
int32_t psx_ws_xclip_bound(int32_t bound);
// Automatic detection of screen culls.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int i);
// The aspect cone and angle widening.
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t addr, uint32_t word, int unwidened, int* out);
int psx_ws_angle_site(uint32_t addr, uint32_t word, int32_t* out);
