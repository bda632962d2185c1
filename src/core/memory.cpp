/*
 * Decodes guest addresses into RAM, scratchpad, BIOS ROM, mod memory and the I/O registers, and
 * carries out reads and writes of one, two and four bytes on them. An access enters through
 * front_read or front_write, which deal with lockstep, data-shard recording and the read watch,
 * and then goes to decode_read or, by way of store_proper, to decode_write. I/O addresses go on to
 * io_read and io_write, which bring the devices up to date before they touch a register. RAM
 * stores pass through ram_store, which tells the dirty tracking and the armed traces about the
 * change. All regions live in one static state, which memory_init clears and fills with the BIOS
 * image before the guest runs.
 */
#include "core/memory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/timers.h"
#include "core/host_hooks.h"
#include "platform/user_file.h"

// Counts stores that reach store_proper, including those then dropped for an isolated cache or an
// ignored address. Stores answered by a lockstep replay are not counted.
u64 g_guest_store_count = 0;
u64 g_kseg2_ignored_reads = 0;
u64 g_kseg2_ignored_writes = 0;
u64 g_io_openbus_reads = 0;
u64 g_io_openbus_writes = 0;
u64 g_mmio_access_count = 0;
u64 g_shadow_mmio_hits = 0;
int g_psx_load_delay = -1;
int g_ram_read_watch_active = 0;
D44RingEntry g_d44_ring[kD44RingEntries] = {};
u64 g_d44_seq = 0;

namespace {

// Used as an index mask, so the RAM size must be a power of two.
constexpr u32 kRamMask = kRamBytes - 1;
constexpr u32 kPhysMask = 0x1FFFFFFF;
// 0x80010000 gives 0 and is RAM, while 0x1F801070 gives 0x1F800000 and is not. Addresses such as
// 0xC0000000 give 0 as well, so the decoders must reject everything above 0xBFFFFFFF before this
// test.
constexpr u32 kRamRegionTestMask = 0x1F800000;  // bits 23..28 zero: RAM and its mirrors
// Compared with the low 24 bits of an address. Bit 23 is set in this range, so the RAM test has
// already let such addresses through to the mod region's test.
constexpr u32 kModGpuDmaLow24 = 0xF00000;
constexpr u32 kExp1Base = 0x1F000000;
constexpr u32 kExp1End = 0x1F7FFFFF;
constexpr u32 kScratchBase = 0x1F800000;
constexpr u32 kIoBase = 0x1F801000;
constexpr u32 kIoEnd = 0x1F803FFF;
constexpr u32 kBiosBase = 0x1FC00000;
constexpr u32 kBiosEnd = 0x1FC7FFFF;

constexpr u32 kMemCtrlBase = 0x1F801000;
constexpr u32 kMemCtrlEnd = 0x1F80103F;
constexpr u32 kSioBase = 0x1F801040;
constexpr u32 kSioEnd = 0x1F80105F;
// Byte reads of the serial ports are answered up to here; those from 0x1F801050 on count as open
// bus.
constexpr u32 kSioByteReadEnd = 0x1F80104F;
constexpr u32 kRamSizeAddr = 0x1F801060;
constexpr u32 kIstatAddr = 0x1F801070;
constexpr u32 kImaskAddr = 0x1F801074;
constexpr u32 kDmaBase = 0x1F801080;
constexpr u32 kDmaEnd = 0x1F8010FF;
constexpr u32 kCdromBase = 0x1F801800;
constexpr u32 kCdromEnd = 0x1F801803;
constexpr u32 kGp0Addr = 0x1F801810;
constexpr u32 kGp1Addr = 0x1F801814;
constexpr u32 kMdecData = 0x1F801820;
constexpr u32 kMdecCtrl = 0x1F801824;
constexpr u32 kSpuBase = 0x1F801C00;
constexpr u32 kSpuEnd = 0x1F801FFF;
constexpr u32 kExp2Base = 0x1F802000;
constexpr u32 kExp2End = 0x1F802FFF;

// The BIOS routine that copies display lists word by word into GP0: its words came from RAM at a0 - 4.
constexpr u32 kBiosGp0CopyStorePc = 0xBFC38B1C;
// Word stores to this RAM offset are logged in a ring with their old and new value, store pc and
// frame.
constexpr u32 kD44RamOffset = 0x79D44;

// Once the game runs, these BIOS and game stores would clobber the low boot words the game relies on.
constexpr u32 kLowScratchStorePc = 0xBFC10A00;
// Compared with the pc of the last store. They guard word 0 alone, whereas kLowScratchStorePc
// guards the first four words.
constexpr u32 kRamWord0StorePcs[] = {0x80012434, 0x800125AC, 0xBFC04E90, 0xBFC04EF0, 0xBFC05164,
                                     0xBFC0D634, 0xBFC3EEB4, 0xBFC405E4, 0xBFC40788, 0xBFC41C50};
// The memory-card event block guard.
constexpr u32 kCardEvcbStorePc = 0xBFC117E4;

struct MemoryState {
    u8 ram[kRamBytes];
    u8 scratchpad[kScratchpadBytes];
    u8 bios_rom[kBiosRomBytes];
    u8 mod_memory[kModMemoryBytes];
    u32 mod_memory_used;
    u8 mod_gpu_dma_memory[kModMemoryBytes];
    u32 mod_gpu_dma_memory_used;
    u32 mem_ctrl[16];
    u32 ram_size_reg;
    u32 cache_ctrl;
    // Points at the status register, which is owned elsewhere and must outlive its use here. While
    // it is null the cache counts as not isolated and memory_get_sr returns 0.
    u32* sr_ptr;
    u32 s_bios_checksum;
    int evcb_protect_switch = -1;
    // Set while a recorded access is carried out, so that further accesses made by a device on its
    // behalf do not enter the trace as accesses of the guest.
    bool ls_access_in_progress;
    // The last I/O accesses, by access number modulo kIoRecentReads (bytes 0: a write).
    struct RecentAccess {
        u32 phys;
        int bytes;
        u32 value;  // what a read returned, kept while the I/O recorder is armed
    } recent[kIoRecentReads];
};
MemoryState s_mem;

inline u32 width_mask(int bytes) { return bytes == 4 ? 0xFFFFFFFFu : (bytes == 2 ? 0xFFFFu : 0xFFu); }

// Little-endian assembly from a region; the index wraps inside the region so that an access at its very
// end never leaves the array. An access wholly inside the region is one host access (the host is
// little-endian).
inline u32 load_le(const u8* base, u32 mask, u32 off, int bytes) {
    // With a mask of 0x3FF a word at 0x3FC passes, since 0x400 - 4 is 0x3FC. A word at 0x3FE fails
    // and is put together by the loop from bytes 0x3FE, 0x3FF, 0 and 1.
    if (__builtin_expect(off <= mask + 1 - static_cast<u32>(bytes), 1)) {
        if (bytes == 4) {
            u32 v;
            // A copy instead of a pointer cast, because the offset may be unaligned.
            std::memcpy(&v, base + off, 4);
            return v;
        }
        if (bytes == 2) {
            u16 v;
            std::memcpy(&v, base + off, 2);
            return v;
        }
    }
    u32 v = 0;
    // Single bytes come here too, as the shortcut above returns for words and halves only.
    for (int i = 0; i < bytes; ++i) v |= static_cast<u32>(base[(off + i) & mask]) << (8 * i);
    return v;
}
inline void store_le(u8* base, u32 mask, u32 off, int bytes, u32 value) {
    if (__builtin_expect(off <= mask + 1 - static_cast<u32>(bytes), 1)) {
        if (bytes == 4) {
            std::memcpy(base + off, &value, 4);
            return;
        }
        if (bytes == 2) {
            const u16 v = static_cast<u16>(value);
            std::memcpy(base + off, &v, 2);
            return;
        }
    }
    for (int i = 0; i < bytes; ++i) base[(off + i) & mask] = static_cast<u8>(value >> (8 * i));
}
// Same for the mod regions, whose accesses are checked to lie wholly inside the used part.
inline u32 load_le_exact(const u8* base, u32 off, int bytes) {
    u32 v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<u32>(base[off + i]) << (8 * i);
    return v;
}
inline void store_le_exact(u8* base, u32 off, int bytes, u32 value) {
    for (int i = 0; i < bytes; ++i) base[off + i] = static_cast<u8>(value >> (8 * i));
}

// The first test keeps the subtraction from wrapping. With 8 bytes used, a word at offset 6 has 2
// bytes left and is refused, and one at offset 4 just fits.
inline bool access_below(u32 off, int bytes, u32 used) { return off < used && used - off >= static_cast<u32>(bytes); }

// Says where a narrow access sits in its 32-bit register: a byte at an address ending in 2 or a
// half ending in 2 is shifted by 16, a byte ending in 3 by 24.
inline u32 lane_shift(u32 addr, int bytes) {
    if (bytes == 1) return 8 * (addr & 3);
    if (bytes == 2) return 16 * ((addr >> 1) & 1);
    return 0;
}
inline u32 lane_mask_of(u32 addr, int bytes) { return width_mask(bytes) << lane_shift(addr, bytes); }

// Stands for a register that does not answer at this width or address; it is counted and reads as
// 0.
u32 openbus_read() {
    ++g_io_openbus_reads;
    return 0;
}
void openbus_write() { ++g_io_openbus_writes; }

// Registers whose reads neither show nor move any device's counting: what they return changes only at a device
// event (or never, as far as the clock goes; the GPU is not stepped by it), so the devices' counting up to the
// access may wait for the next pass that needs it. GPUSTAT's reads are such while they only count themselves.
inline bool read_is_settled(u32 aligned, int bytes) {
    return aligned == kIstatAddr || aligned == kImaskAddr ||
           (aligned == kGp1Addr && bytes == 4 && gpu_status_read_is_plain());
}

u32 io_read(u32 phys, int bytes) {
    const u32 aligned = phys & ~3u;
    if (read_is_settled(aligned, bytes)) psx_devices_mmio_sync_settled();
    else psx_devices_mmio_sync();
    // The slot is filled before the count moves on, with a value of 0 that the trace branch at the
    // end may replace.
    s_mem.recent[g_mmio_access_count % kIoRecentReads] = {phys, bytes, 0};
    ++g_mmio_access_count;
    g_shadow_mmio_hits += g_shadow_mmio_watch;
    const u32 shift = lane_shift(phys, bytes);
    const u32 wmask = width_mask(bytes);
    u32 v;
    if (phys >= kMemCtrlBase && phys <= kMemCtrlEnd) {
        v = (s_mem.mem_ctrl[(aligned - kMemCtrlBase) >> 2] >> shift) & wmask;
    } else if (phys >= kSioBase && phys <= kSioEnd) {
        // Reading the port can move its exchange on.
        psx_clock_forget_next_event();
        // A byte read is passed on with the aligned address, so the low two bits are lost; halves
        // and words keep theirs.
        if (bytes == 1) v = phys <= kSioByteReadEnd ? sio_read(aligned) : openbus_read();
        else v = sio_read(phys);
    } else if (aligned == kRamSizeAddr) {
        v = (s_mem.ram_size_reg >> shift) & wmask;
    } else if (aligned == kIstatAddr) {
        // Runs before I_STAT is sampled, so that a bit raised by it is visible in this very read.
        sio_tick(0);
        v = (i_stat >> shift) & wmask;
    } else if (aligned == kImaskAddr) {
        v = (i_mask >> shift) & wmask;
    } else if (phys >= kDmaBase && phys <= kDmaEnd) {
        // The DMA registers are read as whole words and cut down here: a half at 0x1F8010F6 reads
        // 0x1F8010F4 and takes the upper 16 bits.
        v = bytes == 4 ? dma_read(phys) : (dma_read(aligned) >> shift) & wmask;
    } else if (phys >= kTimersBase && phys <= kTimersEnd) {
        v = bytes == 1 ? openbus_read() : timers_read(phys);
    } else if (phys >= kCdromBase && phys <= kCdromEnd) {
        // The status port and the interrupt enable and flag port only report; the response and data ports
        // take bytes out of the drive's FIFOs.
        if ((phys & 3) == 1 || (phys & 3) == 2) psx_clock_forget_next_event();
        // The ports are a byte wide and are told apart by the unaligned address, which is why phys
        // is passed on.
        v = bytes == 2 ? openbus_read() : cdrom_read(phys);
    } else if (aligned == kGp0Addr) {
        v = bytes == 4 ? gpu_read_gpuread() : openbus_read();
    } else if (aligned == kGp1Addr) {
        v = bytes == 4 ? gpu_read_gpustat() : openbus_read();
    } else if (aligned == kMdecData || aligned == kMdecCtrl) {
        // Taken as something that can move the device's next event, so the kept event is dropped
        // before the register is read.
        psx_clock_forget_next_event();
        v = bytes == 4 ? mdec_read(phys) : (mdec_read(aligned) >> shift) & wmask;
    } else if (phys >= kSpuBase && phys <= kSpuEnd) {
        v = bytes == 1 ? openbus_read() : spu_read(phys);
    } else if (phys >= kExp2Base && phys <= kExp2End) {
        v = bytes == 2 ? openbus_read() : 0;
    } else {
        v = openbus_read();
    }
    if (host_armed(kHostArmedMmioTrace)) {
        // The access count has already advanced, so this access is at the count minus 1.
        s_mem.recent[(g_mmio_access_count - 1) % kIoRecentReads].value = v;
        g_host.debug_server_trace_mmio_read(phys, v, 8 * bytes);
    }
    return v;
}

void io_write(u32 phys, int bytes, u32 value) {
    const u32 aligned = phys & ~3u;
    // A word into GP0 is a command or its data: nothing a device counts with, nor anything the GPU takes
    // from a device's counting.
    if (aligned == kGp0Addr) psx_devices_mmio_sync_settled();
    else psx_devices_mmio_sync();
    // A register write can start, stop or move a device's next event; the GPU's ports and I_STAT cannot
    // (the GPU is not stepped by the clock, and no device's timing looks at I_STAT).
    if (aligned != kGp0Addr && aligned != kGp1Addr && aligned != kIstatAddr) psx_clock_forget_next_event();
    // A width of 0 marks the slot as a write, which io_recent_read refuses to report.
    s_mem.recent[g_mmio_access_count % kIoRecentReads] = {phys, 0, 0};
    ++g_mmio_access_count;
    g_shadow_mmio_hits += g_shadow_mmio_watch;
    const u32 shift = lane_shift(phys, bytes);
    const u32 wmask = width_mask(bytes);
    const u32 lane = wmask << shift;
    // Cut to the access width before any shift, so that stray upper bits cannot spill into
    // neighbouring lanes.
    value &= wmask;
    if (host_armed(kHostArmedMmioTrace)) g_host.debug_server_trace_mmio_write(phys, value, 8 * bytes);
    // Replaces just the written lane. A byte 0xAB at 0x1F801061 has shift 8, so an old register of
    // 0x00000B88 becomes 0x0000AB88.
    auto merge = [&](u32 old) { return (old & ~lane) | (value << shift); };
    if (phys >= kMemCtrlBase && phys <= kMemCtrlEnd) {
        u32& reg = s_mem.mem_ctrl[(aligned - kMemCtrlBase) >> 2];
        reg = merge(reg);
    } else if (phys >= kSioBase && phys <= kSioEnd) {
        sio_write(bytes == 1 ? aligned : phys, value);
    } else if (aligned == kRamSizeAddr) {
        s_mem.ram_size_reg = merge(s_mem.ram_size_reg);
    } else if (aligned == kIstatAddr) {
        // The lane goes along with the value: the bits outside it are 0 in the shifted value, and
        // without the mask they could not be told from zeros that the guest wrote.
        interrupt_write_stat_masked(value << shift, lane);
    } else if (aligned == kImaskAddr) {
        interrupt_write_mask_masked(value << shift, lane, 8 * bytes);
    } else if (phys >= kDmaBase && phys <= kDmaEnd) {
        if (bytes == 4) dma_write(phys, value);
        else dma_write_masked(aligned, value << shift, lane);
    } else if (phys >= kTimersBase && phys <= kTimersEnd) {
        // A byte write becomes a write of the whole register, with the other bytes taken from its
        // current contents.
        if (bytes == 1) timers_write(aligned, merge(timers_read(aligned)));
        else timers_write(phys, value);
    } else if (phys >= kCdromBase && phys <= kCdromEnd) {
        if (bytes == 2) openbus_write();
        else cdrom_write(phys, value);
    } else if (aligned == kGp0Addr) {
        if (bytes != 4) {
            openbus_write();
        } else {
            // By default the word's source is the port itself. For the BIOS copy loop it is the
            // RAM offset just read: with a0 at 0x80012344 the result is 0x12340.
            u32 source = kGp0Addr;
            if (g_debug_last_store_pc == kBiosGp0CopyStorePc && debug_cpu_ptr)
                source = (debug_cpu_ptr->gpr[kRegA0] - 4) & 0x1FFFFCu;
            // Set before the word is handed over, so that the GPU has the source at hand when it
            // processes it.
            gpu_set_gp0_source(source);
            gpu_write_gp0(value);
        }
    } else if (aligned == kGp1Addr) {
        if (bytes != 4) openbus_write();
        else gpu_write_gp1(value);
    } else if (aligned == kMdecData || aligned == kMdecCtrl) {
        if (bytes == 4) mdec_write(phys, value);
        else mdec_write(aligned, merge(mdec_read(aligned)));
    } else if (phys >= kSpuBase && phys <= kSpuEnd) {
        if (bytes == 1) openbus_write();
        else spu_write(phys, static_cast<u16>(value));
    } else if (phys >= kExp2Base && phys <= kExp2End) {
        if (bytes == 2) openbus_write();
    } else {
        openbus_write();
    }
}

constexpr u32 kJoyStatAddr = 0x1F801044;
constexpr u32 kSpuCntAddr = 0x1F801DAA;
constexpr u32 kSpuStatAddr = 0x1F801DAE;
// Used both as a cycle that never comes and as an unlimited number of reads.
constexpr u64 kForever = ~0ull;

// What each register's value depends on: registers the CPU alone writes hold for good; those a device
// changes only at one of its events hold until the kept next event; a root counter's count until its next
// tick. Registers whose read takes something out of a device (FIFOs, GPUREAD, the MDEC) make no promise.
IoReadHold read_hold(u32 phys, int bytes) {
    // The first member of the result is the cycle until which the value holds, the second the
    // number of reads allowed without effect. With no event kept there is no limit to give, so
    // nothing is promised.
    const u64 event = psx_clock_kept_next_event();
    if (event == 0) return {0, 0};
    const u32 aligned = phys & ~3u;
    if ((phys >= kMemCtrlBase && phys <= kMemCtrlEnd) || aligned == kRamSizeAddr || aligned == kImaskAddr)
        return {kForever, kForever};
    if (aligned == kIstatAddr || (phys >= kDmaBase && phys <= kDmaEnd)) return {event, kForever};
    if (phys >= kTimersBase && phys <= kTimersEnd && bytes != 1) {
        // The registers of a counter are 16 bytes apart: offset 0x18 gives counter 1 and register
        // 8.
        const int n = static_cast<int>((phys - kTimersBase) >> 4);
        switch (phys & 0xF) {
            // The distance to the next change counts from the cycle the devices were last brought
            // up to, not from the CPU's present one, so the two are added to give an absolute
            // cycle.
            case 0: return {psx_clock_devices_synced_cycle() + timers_cycles_to_count_change(n), kForever};
            case 8: return {kForever, kForever};
            default: return {0, 0};  // the mode: a read clears its reached flags
        }
    }
    if (phys == kCdromBase && bytes != 2) return cdrom_status_read_is_plain() ? IoReadHold{event, kForever} : IoReadHold{0, 0};
    if (phys == kCdromBase + 3 && bytes == 1) return {event, kForever};  // the interrupt enable or flags
    if (aligned == kGp1Addr && bytes == 4) return gpu_status_read_is_plain() ? IoReadHold{event, kForever} : IoReadHold{0, 0};
    if ((phys == kSpuStatAddr || phys == kSpuCntAddr) && bytes == 2) return {event, kForever};
    if (phys == kJoyStatAddr) {
        // The serial status port allows a limited number of reads, and 0 means that even the next
        // one would have an effect.
        const u32 reads = sio_stat_reads_without_effect();
        return reads ? IoReadHold{event, reads} : IoReadHold{0, 0};
    }
    return {0, 0};
}

// Credits n reads that were not carried out, so that the counters and traces agree with a run that
// made them one by one. The device's own tally is kept just for GPUSTAT and the serial status,
// which count their reads.
void count_repeated_reads(u32 phys, int bytes, u32 value, u64 n) {
    if (host_armed(kHostArmedMmioTrace))
        g_host.debug_server_trace_mmio_reads_credited(phys, value, 8 * static_cast<u32>(bytes), n);
    g_mmio_access_count += n;
    g_shadow_mmio_hits += g_shadow_mmio_watch * n;
    if ((phys & ~3u) == kGp1Addr && bytes == 4) gpu_count_status_reads(n);
    else if (phys == kJoyStatAddr) sio_count_stat_reads(static_cast<u32>(n));
}

u32 decode_read(u32 addr, int bytes) {
    // Comes first because the cache control register lies above 0xBFFFFFFF and would otherwise be
    // ignored by the next test.
    if (addr == kCacheCtrlAddr && bytes == 4) return s_mem.cache_ctrl;
    if (addr > 0xBFFFFFFFu) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    if ((addr & kRamRegionTestMask) == 0) return load_le(s_mem.ram, kRamMask, addr & kRamMask, bytes);
    const u32 low24 = addr & 0xFFFFFF;
    // Tested on the low 24 bits before the physical regions, and only the allocated part answers;
    // addresses past it go on to the ordinary decode.
    if (low24 >= kModGpuDmaLow24 && access_below(low24 - kModGpuDmaLow24, bytes, s_mem.mod_gpu_dma_memory_used))
        return load_le_exact(s_mem.mod_gpu_dma_memory, low24 - kModGpuDmaLow24, bytes);
    const u32 phys = addr & kPhysMask;
    // Between the RAM mirrors and the expansion area nothing answers, and reads give 0.
    if (phys < kExp1Base) return 0;
    if (phys <= kExp1End) {
        if (access_below(phys - kExp1Base, bytes, s_mem.mod_memory_used))
            return load_le_exact(s_mem.mod_memory, phys - kExp1Base, bytes);
        // An empty expansion area reads as all ones: 0xFF for a byte, 0xFFFF for a half.
        return width_mask(bytes);
    }
    if (phys >= kScratchBase && phys < kScratchBase + kScratchpadBytes)
        return load_le(s_mem.scratchpad, kScratchpadBytes - 1, phys - kScratchBase, bytes);
    if (phys >= kIoBase && phys <= kIoEnd) return io_read(phys, bytes);
    if (phys >= kBiosBase && phys <= kBiosEnd)
        return load_le(s_mem.bios_rom, kBiosRomBytes - 1, phys - kBiosBase, bytes);
    return 0;
}

// The guard's own tests, past the two that every other store fails (those are inline in the store path).
__attribute__((noinline)) bool card_evcb_store_blocked_at(u32 off) {
    if (!psx_env_off_unless_1("PSX_DRUSK_CARD_EVCB_PROTECT", s_mem.evcb_protect_switch)) return false;
    // The bounds keep the words at off - 4 and off + 8 inside RAM without wrapping.
    if (!fntrace_is_game_started() || off < 4 || off > 0x1FFFF4) return false;
    auto word = [](u32 o) { return load_le(s_mem.ram, kRamMask, o, 4); };
    // The store is held back only while the words around it still form the expected block: the
    // word before, the present one and the one two further on must all have these values.
    if (word(off - 4) != 0xF0000011u || word(off) != 0x00004000u || word(off + 8) != 0x00002000u) return false;
    u32 spec = word(off + 4);
    return spec == 4 || spec == 0x100 || spec == 0x200 || spec == 0x2000 || spec == 0x8000;
}

inline bool card_evcb_store_blocked(u32 off, u32 value) {
    // Two cheap comparisons that nearly every store fails, so that the environment switch and the
    // RAM words are looked at for a single store site.
    if (__builtin_expect(value != 0x00002000u || g_debug_last_store_pc != kCardEvcbStorePc, 1)) return false;
    return card_evcb_store_blocked_at(off);
}

// The store path is specialised by width (every caller passes a constant), so that each width's common
// case is a handful of tests and one host store.
__attribute__((always_inline)) inline void ram_store(u32 addr, int bytes, u32 value) {
    const u32 off = addr & kRamMask;
    // Before the game has started these stores go through, because the BIOS may use the low words
    // during its own boot.
    if (bytes == 4 && off < 16 && fntrace_is_game_started()) {
        if (g_debug_last_store_pc == kLowScratchStorePc) return;
        if (off == 0)
            for (u32 pc : kRamWord0StorePcs)
                if (g_debug_last_store_pc == pc) return;
    }
    if (bytes == 4 && card_evcb_store_blocked(off, value)) return;
    // Read before anything changes, since both the ring and the store trace report the old value.
    const u32 old = load_le(s_mem.ram, kRamMask, off, bytes);
    if (bytes == 4 && off == kD44RamOffset) {
        // The running number is masked, so the number of entries must be a power of two; the
        // oldest entry is overwritten.
        D44RingEntry& e = g_d44_ring[g_d44_seq & (kD44RingEntries - 1)];
        e = D44RingEntry{};
        e.seq = g_d44_seq;
        e.new_value = value;
        e.old_value = old;
        e.store_pc = g_debug_last_store_pc;
        e.dma_depth = static_cast<u32>(g_dma_exec_depth);
        e.frame = psx_frame_number();
        ++g_d44_seq;
    }
    if (host_armed(kHostArmedStoreTrace))
        g_host.debug_server_trace_write_check(off, old, value & width_mask(bytes), static_cast<u32>(bytes));
    if (host_armed(kHostArmedParityTrace))
        g_host.parity_trace_note_write(off, static_cast<u32>(bytes), g_debug_last_store_pc);
    card_data_writes_check(off, value, static_cast<u32>(bytes));
    dirty_ram_note_store(off, static_cast<u32>(bytes), value);
    // Last on purpose: the traces, the card watch and the dirty tracking above are called while
    // RAM still holds the old bytes.
    store_le(s_mem.ram, kRamMask, off, bytes, value);
}

__attribute__((always_inline)) inline void decode_write(u32 addr, int bytes, u32 value) {
    if (addr == kCacheCtrlAddr && bytes == 4) {
        s_mem.cache_ctrl = value;
        return;
    }
    if (addr > 0xBFFFFFFFu) {
        ++g_kseg2_ignored_writes;
        return;
    }
    // From here on the value has no bits above its width, which the region stores and io_write can
    // rely on.
    value &= width_mask(bytes);
    if ((addr & kRamRegionTestMask) == 0) {
        ram_store(addr, bytes, value);
        return;
    }
    const u32 low24 = addr & 0xFFFFFF;
    if (low24 >= kModGpuDmaLow24 && access_below(low24 - kModGpuDmaLow24, bytes, s_mem.mod_gpu_dma_memory_used)) {
        store_le_exact(s_mem.mod_gpu_dma_memory, low24 - kModGpuDmaLow24, bytes, value);
        return;
    }
    const u32 phys = addr & kPhysMask;
    if (phys < kExp1Base) return;
    if (phys <= kExp1End) {
        if (access_below(phys - kExp1Base, bytes, s_mem.mod_memory_used))
            store_le_exact(s_mem.mod_memory, phys - kExp1Base, bytes, value);
        // Writes to expansion addresses outside the allocated part are dropped.
        return;
    }
    if (phys >= kScratchBase && phys < kScratchBase + kScratchpadBytes) {
        store_le(s_mem.scratchpad, kScratchpadBytes - 1, phys - kScratchBase, bytes, value);
        return;
    }
    // BIOS addresses match no case, so writes to the ROM have no effect.
    if (phys >= kIoBase && phys <= kIoEnd) io_write(phys, bytes, value);
}

// Limits the trace to what the CPU itself does: DMA transfers, accesses nested in a recorded one
// and suppressed sections are left out.
bool recording_allowed() {
    return g_ls_mode == 1 && !s_mem.ls_access_in_progress && !g_ls_suppress_record && g_dma_exec_depth == 0;
}

u32 recorded_read(u32 addr, int bytes) {
    const u32 size = static_cast<u32>(bytes);
    // A replay is answered from the trace before anything else, so that no device register is read
    // a second time.
    if (g_ls_mode == 2) return ls_read_hook(addr, size, 0) & width_mask(bytes);
    if (bytes != 1 && g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) ds_note_read(addr, size);
    if (recording_allowed()) {
        s_mem.ls_access_in_progress = true;
        u32 v = decode_read(addr, bytes);
        s_mem.ls_access_in_progress = false;
        // The read comes first because its value is what gets recorded. Reads of an exception
        // handler are carried out but not recorded.
        if (!psx_get_in_exception()) ls_read_hook(addr, size, v);
        return v;
    }
    return decode_read(addr, bytes);
}

u32 front_read(u32 addr, int bytes) {
    // Neither lockstep nor data-shard recording nor the read watch: the plain decode.
    if (__builtin_expect((g_ls_mode | g_ds_recording | g_ram_read_watch_active) == 0, 1))
        return decode_read(addr, bytes);
    const u32 v = recorded_read(addr, bytes);
    // The watch sees the value that the guest receives, also when it came from a replay.
    if (g_ram_read_watch_active && bytes == 4) g_host.debug_server_trace_ram_read_watch(addr, v);
    return v;
}

__attribute__((always_inline)) inline void store_proper(u32 addr, int bytes, u32 value) {
    ++g_guest_store_count;
    // Tested before the isolation check, so that the guest can still change cache control while
    // the cache is isolated.
    if (addr == kCacheCtrlAddr && bytes == 4) {
        s_mem.cache_ctrl = value;
        return;
    }
    if (addr > 0xBFFFFFFFu) {
        ++g_kseg2_ignored_writes;
        return;
    }
    // With the cache isolated, stores on this CPU go to the cache and not to memory. Dropping them
    // keeps the BIOS's cache flush, which writes zeros to low addresses, from wiping RAM.
    if (s_mem.sr_ptr && (*s_mem.sr_ptr & kSrIsolateCache)) return;
    decode_write(addr, bytes, value);
}

__attribute__((always_inline)) inline void front_write(u32 addr, int bytes, u32 value) {
    // No overlay cycles to flush, neither lockstep nor data-shard recording: the plain store.
    if (__builtin_expect((g_overlay_flush_pending_cycles == nullptr) & ((g_ls_mode | g_ds_recording) == 0), 1)) {
        store_proper(addr, bytes, value);
        return;
    }
    const u32 size = static_cast<u32>(bytes);
    // Done before the store, so that a device register written by it is reached with the clock up
    // to date.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    // In a replay the store is compared with the trace and ends here; neither memory nor the store
    // count changes.
    if (g_ls_mode == 2) {
        ls_write_hook(addr, size, value);
        return;
    }
    if (bytes != 1 && g_ds_recording) {
        if (g_dma_exec_depth) ds_note_dma_write();
        else if (!psx_get_in_exception()) ds_note_write(addr, size);
    }
    if (recording_allowed()) {
        // Recorded before it is carried out, whereas a read is recorded afterwards, because a
        // store's value is known at once.
        if (!psx_get_in_exception()) ls_write_hook(addr, size, value);
        s_mem.ls_access_in_progress = true;
        store_proper(addr, bytes, value);
        s_mem.ls_access_in_progress = false;
        return;
    }
    store_proper(addr, bytes, value);
}

// Hands out memory from the front of a region and never takes it back; a result of 0 means
// failure. With 5 bytes used, a request for 8 bytes aligned to 4 starts at offset 8, leaves 16
// used and returns the guest base plus 8.
u32 mod_alloc(u8* region, u32* used, u32 len, u32 align, u32 guest_base) {
    if (len == 0 || align > 4096) return 0;
    if (align == 0) align = 1;
    // Rejects alignments that are not a power of two, for which the rounding mask below would be
    // wrong.
    if (align & (align - 1)) return 0;
    u64 off = (static_cast<u64>(*used) + align - 1) & ~static_cast<u64>(align - 1);
    // Worked out in 64 bits and by subtraction, so that a huge length cannot wrap round and seem
    // to fit.
    if (off > kModMemoryBytes || kModMemoryBytes - off < len) return 0;
    std::memset(region + off, 0, len);
    *used = static_cast<u32>(off + len);
    return guest_base + static_cast<u32>(off);
}

}  // namespace

// Set from the start (the array is static), so that a fetch before the first reset reads the zeroed RAM.
u8* g_psx_ram = s_mem.ram;

// Leaves the mod allocations and the status register pointer alone, so addresses handed out to
// mods stay valid across a reset.
void memory_reset() {
    std::memset(s_mem.ram, 0, sizeof s_mem.ram);
    std::memset(s_mem.scratchpad, 0, sizeof s_mem.scratchpad);
    std::memset(s_mem.bios_rom, 0, sizeof s_mem.bios_rom);
    std::memset(s_mem.mem_ctrl, 0, sizeof s_mem.mem_ctrl);
    s_mem.ram_size_reg = 0;
    s_mem.s_bios_checksum = 0;
    s_mem.ls_access_in_progress = false;
    interrupts_clear_registers();
    g_psx_ram = s_mem.ram;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    // Follows the reset of the dirty tracking, which would otherwise forget that all of RAM has
    // just been rewritten.
    dirty_ram_note_written(0, kRamBytes);
}

// Returns 0 when exactly one full image was read, otherwise -1 after a message, with the ROM left
// zeroed. RAM and registers are reset in either case, so it must not be called on a running guest.
int memory_init(const char* bios_path) {
    memory_reset();
    // Only a regular file is read: a FIFO would block the start for ever and /dev/zero never ends.
    std::string why;
    int err = 0;
    std::FILE* f = bios_path ? platform_open_regular_file(bios_path, &why, &err) : nullptr;
    if (!f) {
        if (!bios_path) std::fprintf(stderr, "FATAL: cannot open BIOS file: (null)\n");
        else if (err == EISDIR || err == EINVAL) std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", why.c_str());
        else std::fprintf(stderr, "FATAL: cannot open BIOS file: %s (%s)\n", bios_path, std::strerror(err));
        return -1;
    }
    struct stat st {};
    // The read below stops at the ROM size, so an oversized file would look right by its byte
    // count; the file's own size exposes it. If that cannot be had, the count read stands in.
    const bool sized = ::fstat(::fileno(f), &st) == 0;
    const std::size_t got = std::fread(s_mem.bios_rom, 1, kBiosRomBytes, f);
    std::fclose(f);
    const std::size_t total = sized ? static_cast<std::size_t>(st.st_size) : got;
    if (total != kBiosRomBytes || got != kBiosRomBytes) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, total,
                     static_cast<int>(kBiosRomBytes));
        // A short or oversized file has already put bytes into the ROM, and they must not be left
        // to run.
        std::memset(s_mem.bios_rom, 0, sizeof s_mem.bios_rom);
        return -1;
    }
    // The sum of the image's little-endian words, wrapping at 32 bits.
    u32 sum = 0;
    for (u32 i = 0; i < kBiosRomBytes; i += 4) sum += load_le_exact(s_mem.bios_rom, i, 4);
    s_mem.s_bios_checksum = sum;
    return 0;
}

u32 psx_read_word(u32 addr) { return front_read(addr, 4); }
u32 psx_read_half(u32 addr) { return front_read(addr, 2); }
u32 psx_read_byte(u32 addr) { return front_read(addr, 1); }
void psx_write_word(u32 addr, u32 value) { front_write(addr, 4, value); }
void psx_write_half(u32 addr, u32 value) { front_write(addr, 2, value & 0xFFFF); }
void psx_write_byte(u32 addr, u32 value) { front_write(addr, 1, value & 0xFF); }

// Gives the same end state as n word stores of first, first + step and so on to one address. With
// first 5, step 1 and n 3 the values are 5, 6 and 7, and 7 remains. Sums wrap at 32 bits, so a
// step of 0xFFFFFFFF counts down.
void psx_write_word_repeated(u32 addr, u32 first, u32 step, u64 n) {
    if (n == 0) return;
    const u32 off = addr & kRamMask;
    // What the store path does besides the word and its counts and marks: the fronts' hooks, the guards of
    // particular words and store sites, the traces and the card protocol's watch.
    const bool plain = g_overlay_flush_pending_cycles == nullptr && (g_ls_mode | g_ds_recording) == 0 &&
                       addr <= 0xBFFFFFFFu && (addr & kRamRegionTestMask) == 0 && (addr & 3u) == 0 &&
                       !(s_mem.sr_ptr && (*s_mem.sr_ptr & kSrIsolateCache)) && off >= 16 && off != kD44RamOffset &&
                       g_debug_last_store_pc != kCardEvcbStorePc && !host_armed(kHostArmedStoreTrace) &&
                       !host_armed(kHostArmedParityTrace) && !card_data_writes_armed();
    if (!plain) {
        // Where one of the stores could have an effect of its own, all of them are carried out in
        // order.
        for (u64 k = 0; k < n; ++k) front_write(addr, 4, first + static_cast<u32>(k) * step);
        return;
    }
    g_guest_store_count += n;
    // The dirty tracking is given the whole series, including the values in between that never
    // reach RAM here.
    dirty_ram_note_repeated_word_store(off, first, step, n);
    store_le(s_mem.ram, kRamMask, off, 4, first + static_cast<u32>(n - 1) * step);
}

// The raw reads skip lockstep, recording and the read watch, but they use the same decoder: on an
// I/O address they still bring the devices up to date and can take data out of a FIFO.
u32 psx_read_word_raw(u32 addr) { return decode_read(addr, 4); }
u32 psx_read_half_raw(u32 addr) { return decode_read(addr, 2); }
u32 psx_read_byte_raw(u32 addr) { return decode_read(addr, 1); }

u32 psx_guest_read_word(u32 addr) { return front_read(addr, 4); }
u32 psx_guest_read_half(u32 addr) { return front_read(addr, 2); }
u32 psx_guest_read_byte(u32 addr) { return front_read(addr, 1); }

// Writes made through this pointer bypass ram_store, so the caller has to report them to the dirty
// tracking, as memory_clear_low_boot_scratch does.
u8* memory_get_ram_ptr() { return s_mem.ram; }
u8* memory_get_scratchpad_ptr() { return s_mem.scratchpad; }
u8* memory_get_bios_ptr() { return s_mem.bios_rom; }
void memory_clear_low_boot_scratch() {
    std::memset(s_mem.ram, 0, 16);
    // Needed because the clearing above did not go through the store path.
    dirty_ram_note_written(0, 16);
}
void memory_set_sr_ptr(u32* sr) { s_mem.sr_ptr = sr; }
u32 memory_get_sr() { return s_mem.sr_ptr ? *s_mem.sr_ptr : 0; }
u32 memory_get_bios_checksum() { return s_mem.s_bios_checksum; }

u32 psx_mod_memory_alloc(u32 len, u32 align) {
    return mod_alloc(s_mem.mod_memory, &s_mem.mod_memory_used, len, align, kModMemoryGuestBase);
}
u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align) {
    return mod_alloc(s_mem.mod_gpu_dma_memory, &s_mem.mod_gpu_dma_memory_used, len, align, kModGpuDmaGuestBase);
}

// Word-aligns a DMA address. 0x80F00010 stays 0xF00010 if at least 0x14 bytes of the mod region
// are allocated; otherwise it folds into RAM as 0x100010.
u32 psx_mod_gpu_dma_resolve_address(u32 addr) {
    u32 a = addr & 0xFFFFFCu;
    if (a >= kModGpuDmaLow24 && access_below(a - kModGpuDmaLow24, 4, s_mem.mod_gpu_dma_memory_used)) return a;
    return addr & 0x1FFFFCu;
}

bool psx_dma_reads_plain() {
    // True when a DMA read of RAM needs neither a hook nor a look at the mod region, which would
    // otherwise answer for part of the 24-bit range.
    return (g_ls_mode | g_ds_recording | g_ram_read_watch_active) == 0 && s_mem.mod_gpu_dma_memory_used == 0;
}

int psx_load_delay_enabled() { return psx_env_on_unless_0("PSX_LOAD_DELAY", g_psx_load_delay) ? 1 : 0; }

bool io_recent_read(u64 n, u32* phys, int* bytes, u32* value) {
    // n is the running number of an access, and older slots have been reused. With a count of 100
    // the latest is 99; 100 itself has not happened yet and is refused.
    if (n >= g_mmio_access_count || g_mmio_access_count - n > kIoRecentReads) return false;
    const MemoryState::RecentAccess& a = s_mem.recent[n % kIoRecentReads];
    // The slot holds a write, so the outputs stay unset and the caller must test the result first.
    if (a.bytes == 0) return false;
    *phys = a.phys;
    *bytes = a.bytes;
    *value = a.value;
    return true;
}

IoReadHold io_read_hold(u32 phys, int bytes) { return read_hold(phys, bytes); }

void io_count_repeated_reads(u32 phys, int bytes, u32 value, u64 n) { count_repeated_reads(phys, bytes, value, n); }
