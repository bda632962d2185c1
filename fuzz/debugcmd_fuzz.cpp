// A debug-server request line as every reading command of the debug families takes it: counts,
// offsets, sequence and frame windows and addresses come from the line, and the rings hold a few records,
// so windows that reach past a ring's ends, wrap or underflow are exercised.
#include <cstdint>
#include <cstring>
#include <string>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/debug_commands.h"
#include "debug/dispatch_miss.h"
#include "debug/fntrace_rings.h"
#include "debug/frame_record.h"
#include "debug/probes.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "debug/wtrace.h"
#include "debug/debug_server.h"

namespace {

// Runs one input line through a fixed list of debug commands. The names here select entries of
// kDebugCommands; set_up prepares the machine and fills the recorders once, before the first line
// is run. Nothing is reset afterwards, so state that a command changes is still there for the next
// command and the next input.
const char* const kReaders[] = {
    "history", "get_frame", "frame_range", "frame_timeseries", "read_frame_ram", "frame_fingerprint",
    "record_frame_dump", "record_reads_dump", "capture_freeze", "get_snapshots", "wtrace_dump",
    "wtrace_boot_dump", "wtrace_boot_summary", "wtrace_all_dump", "wtrace_trans_dump", "call_focus_dump",
    "d44_ring", "wtrace_ranges", "wtrace_stats", "fn_entry_tail", "fn_entry_dump", "fn_exit_dump", "fntrace_dump",
    "unknown_dispatch_log", "bioscall_dump", "hle_dump", "freeze_check", "dispatch_check", "mmio_dump",
    "rtrace_dump", "probe_trace", "sreg_trace_dump", "sreg_trace_find", "thread_trace", "thread_ctx_ring",
    "restore_trace", "restore_trace_window", "irqctx_ring", "sp_ring", "starv_ring", "callret_watch",
    "dirty_block_log", "dirty_flow_log", "dirty_insn_log", "cyc_watch", "cyc_watch_dump", "read_ram",
    "mem_words", "phase_hot", "phase_profile", "pc_probe_arm", "pc_probe_dump", "input_route_append",
    "insn_freeze_status", "xprobe_watch", "dirty_break_range", "dirty_ram_stats", "dma_trace_dump",
    "dma_cdrom_history", "cd_read_log", "cdrom_trace_dump", "cdrom_command_history", "cdrom_sector_history",
    "cdrom_sector_dump", "cdrom_timing_dump", "cdrom_bursts", "load_transitions", "sio_trace", "sio_trace_window",
    "sio_irq_dump", "sio_irq_window", "card_txn_dump", "card_handoff", "imask_trace", "card_data_writes",
    "card_buffer_dump", "evcb_walk_dump", "card_mgr_trace", "sio_ctrl_reg_trace", "sio_ctrl_reg_window",
    "card_trace_dump", "spu_ram", "spu_events", "audio_events", "mdec_trace", "gpu_frame_dump", "gp1_dump",
    "vram_peek", "disp_ring", "ws_dome_probe", "gte_ring_dump", "gte_intpl_dump", "gte_latch_dump",
    "gte_frame_stats", "present_ring", "gl_present_ring", "gl_coh_ring", "vk_perf",
};

// Static because set_up hands out its address once, and it has to stay valid for all later inputs.
CPUState s_cpu;

// The result is always true; it exists so that a static initialiser can make the call. The setups
// come before the loops, which need the recorders ready.
bool set_up() {
    memory_reset();
    cpu_state_init(&s_cpu);
    debug_server_set_cpu(&s_cpu);
    frame_record_setup();
    wtrace_setup();
    fntrace_rings_setup();
    probes_setup();
    spu_init();
    gpu_init();
    sio_init();
    cdrom_init(nullptr);
    // Reads the CD-ROM status register, with the drive initialised without an image path.
    for (u32 i = 0; i < 300; ++i) cdrom_read(0x1F801800);
    for (u32 i = 0; i < 70; ++i) {
        // The remainder repeats nine address pairs, so over 70 rounds the first seven pairs occur
        // eight times and the last two seven times. For i = 10 the pair is 0x80100004 and
        // 0x00100004, the same location in cached and physical form.
        psx_unknown_dispatch_record(0x80100000u + 4 * (i % 9), 0x00100000u + 4 * (i % 9), i, 0, 0);
        // Five addresses, 0x1000 to 0x1010, come round 14 times each, with i and i + 1 making each
        // record differ.
        wtrace_append_for_testing(0x1000 + 4 * (i % 5), i, i + 1, 4);
        // The same five words by their KSEG0 addresses, this time written through the memory path.
        psx_write_word(0x80001000u + 4 * (i % 5), i);  // the store and I/O recorders' rings
        (void)psx_read_word(0x1F801070u);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Initialised on the first call only, so the setup cost is not paid for each input.
    static const bool ready = set_up();
    (void)ready;
    // The copy supplies the terminating NUL that the input lacks. At most 8191 bytes are kept,
    // 8192 with the NUL; a NUL inside the input ends the line early for the commands.
    const std::string line(reinterpret_cast<const char*>(data), size < 8191 ? size : 8191);
    // A name with no entry in the table is passed over silently, so a command renamed there must
    // be renamed in kReaders to stay covered.
    for (const char* name : kReaders)
        for (const DebugCommand* c = kDebugCommands; c->name; ++c)
            if ((c->handler || c->not_recorded) && std::strcmp(c->name, name) == 0)
                debug_run_command(*c, 1, line.c_str());
    return 0;
}
