// The machine's one way up into the host. Core, the GPU, the devices and the CD-ROM drive call the front
// end, netplay, the mod runtime, the overlay loader, text translation, the renderers and the debug server
// and diagnostics only through this record of function pointers. Every slot starts as a do-nothing
// default (nothing active, nothing recorded, 0 returned), so the machine runs on its own in its tests; the
// front end installs the real implementations at start-up (host_hooks_install), whose functions keep the
// names this record's slots have.
//
// Also here: the few variables the machine shares with those layers (written by one side, read by the
// other), so that neither includes the other's headers.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

struct RenderBackendOps;

// Kinds of the hardware event ring's records that the machine writes.
enum EventRingKind : u32 {
    kEventIrqDeliver = 1,
    kEventIrqGate = 2,
    kEventIstatRaise = 3,
    kEventIstatChange = 4,
    kEventDmaKick = 5,
    kEventDmaDone = 6,
    kEventDmaSched = 8,
    kEventEnq = 9,
    kEventDeq = 10,
};

// Reads a guest word for the parity trace (through the CPU record's accessor).
using ParityWordReader = u32 (*)(CPUState* cpu, u32 addr);

// Registers the overlay fingerprint log keeps of a call.
struct OverlayRegsSnapshot {
    u32 gpr[32];
    u32 hi;
    u32 lo;
};

struct HostHooks {
    // ---- front end ----
    uint64_t (*psx_frame_count)();  // the presented-frame counter; the machine stamps its low 32 bits
    void (*savestate_poll)(CPUState* cpu, u32 resume_pc);
    void (*psx_rewind_poll)(CPUState* cpu, u32 resume_pc);
    void (*boot_state_trigger_capture)(CPUState* cpu);
    // A short notice on the player's screen for ms milliseconds (the machine's full line goes to stderr).
    void (*host_osd_push)(const char* text, int ms);

    // ---- netplay and the determinism self-check ----
    int (*psx_netplay_active)();
    void (*psx_netplay_pump)();
    void (*psx_netplay_poll_snap)(CPUState* cpu, u32 resume_pc);
    int (*psx_netplay_rb_recover_null_pc)(CPUState* cpu, u32* pc);
    u32 (*psx_netplay_rb_sticky_bb_pc)();
    int (*psx_selfcheck_enabled)();
    void (*psx_selfcheck_poll)(CPUState* cpu, u32 resume_pc);
    int (*psx_netplay_cd_bisect_active)();
    u32 (*psx_netplay_sim_tick)();
    int (*psx_netplay_is_resimulating)();

    // ---- mod runtime ----
    void (*mod_runtime_on_dispatch)(u32 pc);
    void (*mod_runtime_on_vblank)();
    // Patches one sector the drive read (kind 0: 2,048 user bytes, 1: the raw frame); never fails a read.
    int (*mod_runtime_patch_disc_sector)(u32 lba, int kind, u8* buffer, int length);

    // ---- overlay loader and capture ----
    int (*overlay_loader_dispatch)(CPUState* ctx, u32 pc);
    int (*overlay_loader_call_native)(CPUState* ctx, u32 pc);
    int (*overlay_loader_is_candidate)(u32 offset);
    void (*overlay_loader_note_code_write)();
    void (*overlay_loader_active_write_check)(u32 addr, u32 size);
    void (*overlay_loader_resync_validation_after_restore)();
    void (*overlay_loader_shadow_escape_fixup)(uint64_t setjmp_epoch);
    void (*overlay_loader_shadow_scheduler_escape_fixup)();
    int (*overlay_loader_shadow_native_thread_switch_bail)();
    int (*overlay_fp_enabled)();
    void (*overlay_regs_snap)(OverlayRegsSnapshot* snap, const CPUState* ctx);
    void (*overlay_fp_log)(u32 pc, const OverlayRegsSnapshot* snap, const CPUState* ctx, int ran_native);
    void (*overlay_capture_before_dma)(u32 ram_addr, u32 bytes);
    void (*overlay_capture_on_dma)(u32 ram_offset, u32 bytes, const u8* data);

    // ---- text translation ----
    void (*text_xlate_on_dispatch)(CPUState* ctx, u32 pc);
    void (*text_xlate_vram_upload)(int x, int y, int w, int h);

    // ---- hardware renderers: their back-end tables, or null when not built ----
    const RenderBackendOps* (*gl_backend_get)();
    const RenderBackendOps* (*vk_backend_get)();

    // ---- debug server ----
    void (*debug_server_poll)();
    void (*debug_server_wait_if_paused)();
    // The recorders of guest I/O-port accesses and RAM stores, called only while their bit of
    // g_host_armed is set. A read the poll fast-forward credits count times instead of making it is
    // recorded as count reads of the value the read made returned.
    void (*debug_server_trace_mmio_read)(u32 addr, u32 value, u32 width);
    void (*debug_server_trace_mmio_reads_credited)(u32 addr, u32 value, u32 width, u64 count);
    void (*debug_server_trace_mmio_write)(u32 addr, u32 value, u32 width);
    void (*debug_server_trace_write_check)(u32 ram_offset, u32 old_value, u32 new_value, u32 width);
    void (*debug_server_log_thread_event)(u32 kind, u32 from_tcb, u32 to_tcb);
    void (*debug_server_trace_dispatch)(u32 key);
    // Every guest word read while g_ram_read_watch_active is set (the frame recorder's read record).
    void (*debug_server_trace_ram_read_watch)(u32 addr, u32 value);
    u32 (*debug_guest_ra)();
    u32 (*debug_guest_sp)();

    // ---- diagnostics: event ring, traces, watchdog, crash traces ----
    void (*event_ring_record)(u32 kind, u32 detail);
    void (*event_ring_record_aux)(u32 kind, u32 detail, u32 aux);
    void (*device_trace_note)(u32 line, u32 detail);
    void (*parity_trace_note_write)(u32 ram_offset, u32 width, u32 pc);
    int (*parity_trace_is_armed)();
    void (*parity_trace_record)(u32 kind, u32 pc, u32 ra, u32 sp, u32 target, ParityWordReader reader, CPUState* cpu);
    void (*starvation_watchdog_check)();
    void (*starvation_ring_pc_sample)();
    // Writes the last-run report; the report's file name, or null when none was written.
    const char* (*psx_crash_trace_dump)(const char* label, const char* extra);
    u64 (*crash_trace_dispatch_seq_get)();
    u32 (*crash_trace_dispatch_ring_get)(u64 index);
    void (*psx_unknown_dispatch_record)(u32 vaddr, u32 key, u32 ra, u32 a0, u32 a1);
};

// The installed hooks. The machine calls g_host.<slot>(...); every slot is always callable.
extern HostHooks g_host;

// The hooks the machine calls on its hot paths (every dispatch, every interpreted block) that have work to
// do: the layer behind a hook sets its bit while the hook can do anything and clears it when the hook would
// only return, so that an idle hook costs the machine one test of this word instead of a call. A clear bit
// means the hook's call would change nothing; a set bit only means the machine makes the call.
enum HostArmed : u32 {
    kHostArmedModDispatch = 1u << 0,     // mod_runtime_on_dispatch: a mod plan waits for the game's entry
    kHostArmedTextDispatch = 1u << 1,    // text_xlate_on_dispatch: text capture or translation is on
    kHostArmedParityTrace = 1u << 2,     // parity_trace_record and parity_trace_note_write: the trace is armed
    kHostArmedOverlayLoader = 1u << 3,   // overlay_loader_dispatch, _call_native, _is_candidate: libraries loaded
    kHostArmedStoreTrace = 1u << 4,      // debug_server_trace_write_check on every RAM store
    kHostArmedMmioTrace = 1u << 5,       // debug_server_trace_mmio_read, _write and _reads_credited on I/O accesses
    kHostArmedDispatchTrace = 1u << 6,   // debug_server_trace_dispatch on every BIOS dispatch
    // The debug server is listening: the diagnostic rings only its commands read (the GP0 packet ring, the
    // CD-ROM drive's register trace) record; without it they cost their writers one test.
    kHostArmedDebugRings = 1u << 7,
    // psx_netplay_active may answer 1: a match is live (the interrupt check's quiet case tests this bit
    // before it asks).
    kHostArmedNetplay = 1u << 8,
};
extern u32 g_host_armed;
inline bool host_armed(u32 bits) { return (g_host_armed & bits) != 0; }
inline void host_arm(u32 bits, bool on) { g_host_armed = on ? (g_host_armed | bits) : (g_host_armed & ~bits); }

// The record with every slot at its do-nothing default.
HostHooks host_hooks_defaults();
// Installs hooks; a null slot gets its default.
void host_hooks_install(const HostHooks& hooks);

// ---- variables the machine shares with the higher layers ----

// Guest PC of the last store (translated code sets it before every store) and the current guest function
// (the dispatcher sets it); the diagnostics read both.
extern u32 g_debug_last_store_pc;
extern u32 g_debug_current_func_addr;
// The CPU record the machine runs, registered at start-up (debug_server_set_cpu); null until then.
extern CPUState* debug_cpu_ptr;

// Set by the overlay loader while native overlay code runs; every guest store calls it first.
extern void (*g_overlay_flush_pending_cycles)();
// Set by the overlay shadow comparison; added to g_shadow_mmio_hits on every I/O access.
extern uint64_t g_shadow_mmio_watch;
// Nesting depth of native overlay calls; a nonzero depth makes a handler's thread switch deferrable.
extern int g_call_unit_depth;

// The frame number the machine stamps records with: the low 32 bits of the front end's frame counter.
inline uint32_t psx_frame_number() { return static_cast<uint32_t>(g_host.psx_frame_count()); }
