/*
 * Describes the emulated machine as one table of devices, each row giving a name, a section type
 * and functions to start, size, write, read, resync and dump that part of the state. Most
 * functions are thin adapters that give the modules' differing interfaces one signature and check
 * buffers before calling them. Start-up walks the table in order and stops at the first failure.
 * Snapshot sections are written in a separate order, and a section type found in a state leads
 * back to its row. The resync functions are for after a restore, when state derived from the
 * loaded sections has to be rebuilt.
 */
#include "devices/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

// Builds the word byte by byte, so it works at any alignment and on any host byte order: 78 56 34
// 12 gives 0x12345678.
u32 le32(const uint8_t* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// A section that is one block of bytes the machine keeps as it is.
bool write_block(const void* from, size_t n, uint8_t* out, size_t capacity) {
    if (!from || !out || capacity < n) return false;
    std::memcpy(out, from, n);
    return true;
}
bool read_block(void* to, size_t n, const uint8_t* data, size_t length) {
    if (!to || !data || length != n) return false;
    std::memcpy(to, data, n);
    return true;
}

// A block loaded page by page: only the pages that differ are written and named to `written` (offset,
// length), so that what follows the writes (the state digests) reads again only what the load changed.
template <class Written>
bool read_pages(uint8_t* to, size_t n, const uint8_t* data, size_t length, size_t page, Written written) {
    if (!to || !data || length != n) return false;
    for (size_t at = 0; at < n; at += page) {
        // The last page may be short: 10 bytes in pages of 4 are handled as 4, 4 and 2.
        const size_t k = std::min(page, n - at);
        if (std::memcmp(to + at, data + at, k) == 0) continue;
        std::memcpy(to + at, data + at, k);
        written(at, k);
    }
    return true;
}

// ---- the cycle clock ----
bool clock_start(const MachineSetup&, std::string*) {
    psx_cycles_reset_for_boot();
    return true;
}
size_t clock_bytes(CPUState*) { return psx_clock_snapshot_bytes(); }
bool clock_write(CPUState*, uint8_t* out, size_t capacity) { return psx_clock_snapshot_write(out, capacity); }
bool clock_read(CPUState*, const uint8_t* data, size_t length) { return psx_clock_snapshot_read(data, length); }
void clock_resync(CPUState* cpu) { psx_cycles_resync_after_restore(cpu); }

// ---- the code guard's dirty-page bitmap ----
bool dirty_start(const MachineSetup&, std::string*) {
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    return true;
}
size_t dirty_bytes(CPUState*) { return 4u * dirty_ram_get_bitmap_word_count(); }
bool dirty_write(CPUState* cpu, uint8_t* out, size_t capacity) {
    if (!out || capacity < dirty_bytes(cpu)) return false;
    for (u32 i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) {
        const u32 w = dirty_ram_get_bitmap_word(i);
        // Stored lowest byte first, the order le32 reads back, so the section does not depend on
        // the host.
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
    }
    return true;
}
// The whole bitmap: a shorter one would leave the running machine's marks beside the state's.
bool dirty_read(CPUState* cpu, const uint8_t* data, size_t length) {
    if (!data || length != dirty_bytes(cpu)) return false;
    const size_t n = length / 4;
    // The words are decoded into a buffer of their own because the incoming bytes need not be
    // aligned for u32, and the bitmap is then set in one call.
    std::vector<u32> words(n);
    for (size_t i = 0; i < n; ++i) words[i] = le32(data + 4 * i);
    dirty_ram_set_bitmap_words(words.data(), static_cast<u32>(n));
    return true;
}

// ---- RAM and the scratchpad ----
bool memory_start(const MachineSetup& setup, std::string* error) {
    if (memory_init(setup.bios_path.c_str()) == 0) return true;
    if (error) *error = "the BIOS image " + setup.bios_path + " cannot be used";
    return false;
}
size_t ram_bytes(CPUState*) { return kRamBytes; }
bool ram_write(CPUState*, uint8_t* out, size_t capacity) {
    return write_block(memory_get_ram_ptr(), kRamBytes, out, capacity);
}
bool ram_read(CPUState*, const uint8_t* data, size_t length) {
    // The page size equals that of the dirty bitmap, so each note covers one of its pages.
    if (!read_pages(memory_get_ram_ptr(), kRamBytes, data, length, size_t{1} << kDirtyPageShift,
                    [](size_t at, size_t n) { dirty_ram_note_written(static_cast<u32>(at), static_cast<u32>(n)); }))
        return false;
    // Kernel routines in RAM may have changed under the translation that vouched for them.
    psx_kernel_bless_note_range(0, kRamBytes);
    return true;
}
// Kept out of ram_read so that it runs in the resync pass and not while sections are still being
// loaded.
void ram_resync(CPUState*) { overlay_watch_invalidate_after_ram_restore(); }
size_t scratchpad_bytes(CPUState*) { return kScratchpadBytes; }
bool scratchpad_write(CPUState*, uint8_t* out, size_t capacity) {
    return write_block(memory_get_scratchpad_ptr(), kScratchpadBytes, out, capacity);
}
bool scratchpad_read(CPUState*, const uint8_t* data, size_t length) {
    return read_block(memory_get_scratchpad_ptr(), kScratchpadBytes, data, length);
}

// ---- the GPU and VRAM ----
bool gpu_start(const MachineSetup& setup, std::string*) {
    gr_set_backend(setup.renderer);
    gpu_init();
    gr_set_scale(setup.render_scale);
    gr_set_texture_filter(setup.texture_filter);
    return true;
}
size_t gpu_bytes(CPUState*) { return gpu_snapshot_bytes(); }
bool gpu_write(CPUState*, uint8_t* out, size_t capacity) {
    if (!out || capacity < gpu_snapshot_bytes()) return false;
    gpu_snapshot_write(out);
    return true;
}
bool gpu_read(CPUState*, const uint8_t* data, size_t length) { return gpu_snapshot_read(data, length) != 0; }

// VRAM goes through the active back end, which may keep it elsewhere than the CPU-side copy.
std::vector<uint16_t>& vram_staging() {
    static std::vector<uint16_t> pixels(kGpuVramWidth * kGpuVramHeight);
    return pixels;
}
size_t vram_bytes(CPUState*) { return kGpuVramBytes; }
bool vram_write(CPUState*, uint8_t* out, size_t capacity) {
    if (!out || capacity < kGpuVramBytes) return false;
    std::vector<uint16_t>& px = vram_staging();
    // Fetches the whole of VRAM at its native size from the renderer, then copies it out as bytes
    // in host order.
    gr_vram_transfer_out(0, 0, kGpuVramWidth, kGpuVramHeight, px.data());
    std::memcpy(out, px.data(), kGpuVramBytes);
    return true;
}
bool vram_read(CPUState*, const uint8_t* data, size_t length) {
    // Checked before the staging buffer is filled, so a section of the wrong size never reaches
    // the renderer.
    if (!data || length != kGpuVramBytes) return false;
    std::vector<uint16_t>& px = vram_staging();
    std::memcpy(px.data(), data, kGpuVramBytes);
    gr_vram_transfer_in(0, 0, kGpuVramWidth, kGpuVramHeight, px.data());
    return true;
}

// ---- DMA, MDEC, root counters, interrupt controller, SIO ----
bool dma_start(const MachineSetup&, std::string*) {
    dma_init();
    return true;
}
size_t dma_bytes(CPUState*) { return dma_snapshot_bytes(); }
bool dma_write(CPUState*, uint8_t* out, size_t capacity) {
    if (!out || capacity < dma_snapshot_bytes()) return false;
    dma_snapshot_write(out);
    return true;
}
bool dma_read(CPUState*, const uint8_t* data, size_t length) {
    // The length is checked before it is narrowed: 0x100000004 would otherwise arrive as 4 and
    // could pass for a short section.
    return length <= 0xFFFFFFFFu && dma_snapshot_read(data, static_cast<uint32_t>(length)) != 0;
}

bool mdec_start(const MachineSetup&, std::string*) {
    mdec_init();
    return true;
}
size_t mdec_bytes(CPUState*) { return static_cast<size_t>(mdec_snapshot_bytes()); }
bool mdec_write(CPUState*, uint8_t* out, size_t capacity) {
    const uint64_t n = mdec_snapshot_bytes();
    // A reported size of zero counts as failure here, so an empty MDEC section is never taken as
    // written.
    if (!out || n == 0 || capacity < n) return false;
    mdec_snapshot_write(out);
    return true;
}
bool mdec_read(CPUState*, const uint8_t* data, size_t length) { return mdec_snapshot_read(data, length) != 0; }

bool timers_start(const MachineSetup&, std::string*) {
    timers_init();
    return true;
}
size_t timers_bytes(CPUState*) { return timers_snapshot_bytes(); }
bool timers_write(CPUState*, uint8_t* out, size_t capacity) { return timers_snapshot_write(out, capacity); }
bool timers_read(CPUState*, const uint8_t* data, size_t length) { return timers_snapshot_read(data, length); }

bool interrupts_start(const MachineSetup&, std::string*) {
    interrupts_init();
    return true;
}
size_t interrupts_bytes(CPUState*) { return interrupts_snapshot_bytes(); }
bool interrupts_write(CPUState*, uint8_t* out, size_t capacity) { return interrupts_snapshot_write(out, capacity); }
bool interrupts_read(CPUState*, const uint8_t* data, size_t length) { return interrupts_snapshot_read(data, length); }
void interrupts_resync(CPUState*) { interrupts_resync_after_restore(); }

// The interrupt controller is started earlier in the table, so the notice below reaches one that
// is already initialised.
bool sio_start(const MachineSetup&, std::string*) {
    sio_init();
    // The port's exchange count started again after the controller took it: no exchange happened.
    interrupts_sio_restarted();
    return true;
}
size_t sio_bytes(CPUState*) { return sio_snapshot_bytes(); }
bool sio_write(CPUState*, uint8_t* out, size_t capacity) {
    // A capacity beyond 32 bits is refused rather than cut down, since 0x100000010 would be passed
    // on as 16.
    return out && capacity <= 0xFFFFFFFFu && sio_snapshot_write(out, static_cast<uint32_t>(capacity)) != 0;
}
bool sio_read(CPUState*, const uint8_t* data, size_t length) {
    return length <= 0xFFFFFFFFu && sio_snapshot_read(data, static_cast<uint32_t>(length)) != 0;
}

// ---- the SPU and its RAM ----
bool spu_start(const MachineSetup& setup, std::string*) {
    // The quality choice is made before spu_init, so it is already in place when the SPU starts.
    spu_shadow_set_enabled(setup.spu_high_quality);
    spu_init();
    return true;
}
size_t spu_bytes(CPUState*) { return spu_snapshot_bytes(); }
bool spu_write(CPUState*, uint8_t* out, size_t capacity) {
    if (!out || capacity < spu_snapshot_bytes()) return false;
    spu_snapshot_write(out);
    return true;
}
bool spu_read(CPUState*, const uint8_t* data, size_t length) { return spu_snapshot_read(data, length) != 0; }
size_t spu_ram_bytes(CPUState*) { return spu_get_ram_bytes(); }
bool spu_ram_write(CPUState*, uint8_t* out, size_t capacity) {
    // Pointer and size both come from the SPU module; a null pointer makes the write fail instead
    // of being copied from.
    return write_block(spu_get_ram_ptr(), spu_get_ram_bytes(), out, capacity);
}
bool spu_ram_read(CPUState*, const uint8_t* data, size_t length) {
    // Only pages that differ are copied and reported, so loading a state close to the running one
    // touches little of the sound RAM.
    return read_pages(spu_get_ram_ptr(), spu_get_ram_bytes(), data, length, kSpuRamPageBytes,
                      [](size_t at, size_t n) { spu_ram_note_written(static_cast<uint32_t>(at), n); });
}

// ---- the CD-ROM drive ----
bool cdrom_start(const MachineSetup& setup, std::string* error) {
    // Always a path: a null one would keep the disc of the previous run in the drive.
    cdrom_init(setup.disc_path.c_str());
    // An empty path means starting without a disc and succeeds; a path that was given but left no
    // disc in the drive is a failure.
    if (setup.disc_path.empty() || cdrom_has_disc()) return true;
    if (error) {
        *error = "the disc image " + setup.disc_path + " cannot be read";
        // The drive's own reason is added only when it has one, so the message does not end in an
        // empty sentence.
        if (*cdrom_disc_error()) *error += std::string(". ") + cdrom_disc_error();
    }
    return false;
}
size_t cdrom_bytes(CPUState*) { return static_cast<size_t>(cdrom_snapshot_bytes()); }
bool cdrom_write(CPUState*, uint8_t* out, size_t capacity) {
    if (!out || capacity < static_cast<size_t>(cdrom_snapshot_bytes())) return false;
    cdrom_snapshot_write(out);
    return true;
}
bool cdrom_read(CPUState*, const uint8_t* data, size_t length) { return cdrom_snapshot_read(data, length) != 0; }
void cdrom_resync(CPUState*) { cdrom_resync_deadlines_after_restore(); }

// ---- the instruction cache ----
bool icache_start(const MachineSetup&, std::string*) {
    psx_icache_reset();
    return true;
}
size_t icache_bytes(CPUState*) { return kIcacheSnapshotBytes; }
bool icache_write(CPUState*, uint8_t* out, size_t capacity) {
    if (!out || capacity < kIcacheSnapshotBytes) return false;
    psx_icache_write_snapshot(out);
    return true;
}
bool icache_read(CPUState*, const uint8_t* data, size_t length) { return psx_icache_read_snapshot(data, length) != 0; }

// ---- the CPU record ----
void cpu_bind(CPUState* cpu) {
    memory_set_sr_ptr(&cpu->cop0[kCop0Sr]);
    psx_irq_set_cause_ptr(&cpu->cop0[kCop0Cause]);
}
bool cpu_start(const MachineSetup& setup, std::string* error) {
    if (!setup.cpu) {
        if (error) *error = "no CPU record to start";
        return false;
    }
    // The record is initialised before it is bound, so the other modules first see its start-up
    // values.
    cpu_state_init(setup.cpu);
    cpu_bind(setup.cpu);
    return true;
}
size_t cpu_bytes(CPUState*) { return kCpuSnapshotBytes; }
bool cpu_write(CPUState* cpu, uint8_t* out, size_t capacity) {
    if (!cpu || !out || capacity < kCpuSnapshotBytes) return false;
    cpu_state_write_snapshot(cpu, out);
    return true;
}
bool cpu_read(CPUState* cpu, const uint8_t* data, size_t length) {
    if (!cpu || !cpu_state_read_snapshot(cpu, data, length)) return false;
    // Loaded register values are brought to the form the GTE code expects before anything runs on
    // them; this happens only after the snapshot was accepted.
    gte_canonicalize_cpu_state(cpu);
    return true;
}
// Binds again after a restore, as the record passed in may not be the one bound at start-up. A
// null record is skipped.
void cpu_resync(CPUState* cpu) {
    if (cpu) cpu_bind(cpu);
}

// ---- the program: whether the game's own code has started (before it, the BIOS boots) ----
size_t program_bytes(CPUState*) { return 1; }
bool program_write(CPUState*, uint8_t* out, size_t capacity) {
    if (!out || capacity < 1) return false;
    out[0] = fntrace_is_game_started() ? 1 : 0;
    return true;
}
bool program_read(CPUState*, const uint8_t* data, size_t length) {
    // Any byte other than 0 or 1 is refused, so a damaged section cannot set the flag.
    if (!data || length != 1 || data[0] > 1) return false;
    fntrace_restore_game_started(data[0]);
    return true;
}
void program_dump(char* text, size_t capacity) {
    std::snprintf(text, capacity, " game_started %d", fntrace_is_game_started() ? 1 : 0);
}

// Start-up order: the clock and the code guard are reset before memory maps the BIOS; the devices follow
// in the order their interrupts and transfers depend on one another; the CPU record comes last.
constexpr MachineDevice kDevices[] = {
    {"clock", kSectionClock, clock_start, clock_bytes, clock_write, clock_read, clock_resync, psx_clock_snapshot_dump},
    {"dirty_ram", kSectionDirtyRam, dirty_start, dirty_bytes, dirty_write, dirty_read, nullptr, nullptr},
    {"ram", kSectionRam, memory_start, ram_bytes, ram_write, ram_read, ram_resync, nullptr},
    {"scratchpad", kSectionScratchpad, nullptr, scratchpad_bytes, scratchpad_write, scratchpad_read, nullptr, nullptr},
    {"gpu", kSectionGpu, gpu_start, gpu_bytes, gpu_write, gpu_read, nullptr, gpu_cosim_dump},
    {"vram", kSectionVram, nullptr, vram_bytes, vram_write, vram_read, nullptr, nullptr},
    {"dma", kSectionDma, dma_start, dma_bytes, dma_write, dma_read, nullptr, dma_snapshot_dump},
    {"mdec", kSectionMdec, mdec_start, mdec_bytes, mdec_write, mdec_read, nullptr, mdec_snapshot_dump},
    {"timers", kSectionTimers, timers_start, timers_bytes, timers_write, timers_read, nullptr, timers_snapshot_dump},
    {"interrupts", kSectionInterrupts, interrupts_start, interrupts_bytes, interrupts_write, interrupts_read,
     interrupts_resync, interrupts_snapshot_dump},
    {"sio", kSectionSio, sio_start, sio_bytes, sio_write, sio_read, nullptr, sio_snapshot_dump},
    {"spu", kSectionSpu, spu_start, spu_bytes, spu_write, spu_read, nullptr, spu_snapshot_dump},
    {"spu_ram", kSectionSpuRam, nullptr, spu_ram_bytes, spu_ram_write, spu_ram_read, nullptr, nullptr},
    {"cdrom", kSectionCdrom, cdrom_start, cdrom_bytes, cdrom_write, cdrom_read, cdrom_resync, cdrom_snapshot_dump},
    {"icache", kSectionIcache, icache_start, icache_bytes, icache_write, icache_read, nullptr, nullptr},
    {"cpu", kSectionCpu, cpu_start, cpu_bytes, cpu_write, cpu_read, cpu_resync, nullptr},
    {"program", kSectionProgram, nullptr, program_bytes, program_write, program_read, nullptr, program_dump},
};

// The order in which sections are written, separate from the start-up order above: the CPU comes
// first here and nearly last there. A new row in kDevices needs its type added here once, and the
// assertion below compares the lengths alone.
constexpr uint32_t kSnapshotOrder[] = {kSectionCpu,   kSectionRam,     kSectionScratchpad, kSectionInterrupts,
                                       kSectionTimers, kSectionClock,  kSectionGpu,        kSectionVram,
                                       kSectionSpu,    kSectionSpuRam, kSectionCdrom,      kSectionDma,
                                       kSectionSio,    kSectionMdec,   kSectionIcache,     kSectionDirtyRam,
                                       kSectionProgram};
static_assert(std::size(kSnapshotOrder) == std::size(kDevices), "every section is written once");

}  // namespace

// The span refers to a constant table with static storage, so callers may keep it or pointers into
// it.
std::span<const MachineDevice> machine_devices() { return kDevices; }

// Returns null for a type that no row has, and for kSectionNone even if a row were to carry it, so
// a caller reading a state must check the result.
const MachineDevice* machine_device_for_section(uint32_t type) {
    for (const MachineDevice& d : kDevices)
        if (d.section == type && type != kSectionNone) return &d;
    return nullptr;
}

std::span<const uint32_t> machine_snapshot_order() { return kSnapshotOrder; }

// Rows without a start function are passed over. A failure leaves the devices before it started
// and those after it untouched: with an unusable BIOS image the clock and the dirty bitmap have
// been reset, but the GPU has not been initialised.
bool machine_start(const MachineSetup& setup, std::string* error) {
    for (const MachineDevice& d : kDevices)
        if (d.start && !d.start(setup, error)) return false;
    return true;
}

// Call this once all sections are loaded, since a resync may depend on more than its own section.
// It follows table order: clock, RAM, interrupts, CD-ROM, then the CPU binding.
void machine_resync_after_restore(CPUState* cpu) {
    for (const MachineDevice& d : kDevices)
        if (d.resync_after_restore) d.resync_after_restore(cpu);
}
