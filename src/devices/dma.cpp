// DMA controller: channel registers, transfers, completion flags and the DMA interrupt, the GPU
// ordering-table walk, CD-ROM transfer diagnostics and the snapshot section.
#include "devices/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "core/dirty_ram.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/snapshot_io.h"
#include "devices/audio_trace.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"

// A CHCR write with the start bit set runs a channel through try_execute. GPU, SPU, PIO and
// ordering-table clears move their words during that write, with GPU and SPU completion usually
// delayed by a cycle count; the MDEC and CD-ROM channels just fill a record, and dma_advance moves
// their words as cycle credit builds up. Normal ends meet in complete_transfer, which drops the
// busy bit, sets the DICR flag and raises the interrupt. The controller state lives in s_dma,
// which is what a snapshot holds; traces, logs and device ports stay outside it.
int g_dma_cur_ch = -1;
int g_dma_exec_depth;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;
// Kept per channel because g_dma_initiator_pc is overwritten by the next start on another channel;
// the CD-ROM history reads its own slot.
uint32_t s_dma_ch_initiator_pc[kDmaChannels];
// -1 means the environment has not been read yet; sibling_flap_switch replaces it with 0 or 1 on
// first use.
int s_kq_flap_last = -1;

namespace {

constexpr uint32_t kRamAddrMask = 0x1FFFFC;  // 2 MiB of RAM, word-aligned
constexpr uint32_t kRamBytes = 0x200000;
// 0x80000 words are 2 MiB, exactly the whole RAM. try_execute halts on longer transfers, and
// snapshot loading refuses longer records.
constexpr uint32_t kMaxTransferWords = 0x80000;
constexpr uint32_t kOtEndMarker = 0xFFFFFF;
// Bounds the walk, so a list whose links form a loop still ends.
constexpr uint32_t kOtMaxNodes = 0x40001;
constexpr uint32_t kMdecOutCyclesPerWord = 14;
constexpr uint32_t kSpuCyclesPerWord = 48;
constexpr uint32_t kOverlayCaptureLimit = 0x1C0000;  // transfers from disc below this may be code
constexpr uint32_t kCdHistoryFirstWords = 15;
constexpr uint32_t kCdHistoryLastWords = 16;
constexpr uint32_t kAudioTraceDmaWrite = 8;
constexpr uint32_t kAudioTraceDmaRead = 11;

// DICR: bits 0-6 and 15 read/write, 15 force IRQ, 16-22 channel IRQ enables, 23 master, 24-30 flags.
constexpr uint32_t kDicrWritable = 0x00FF807F;
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMaster = 1u << 23;
constexpr uint32_t kDicrFlags = 0x7F000000;
// Derived by dicr_view on each read and not kept in s_dma.dicr, so it cannot go stale when flags
// or enables change.
constexpr uint32_t kDicrSignal = 1u << 31;

constexpr uint32_t kChcrStartBusy = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;

// The sibling game's ordering-table quirk: an opaque packet drawn past the right edge is skipped.
constexpr uint32_t kFlapOpcode = 0x36;
constexpr uint32_t kFlapMinWords = 6;
constexpr int kFlapFirstEmptyNode = 1600;
constexpr int kFlapLastEmptyNode = 2099;
constexpr int kFlapMinX = 280;

// A copy of the register value, not a live view: a Chcr taken before a write keeps showing the old
// bits.
struct Chcr {
    uint32_t v;
    bool from_ram() const { return v & 1; }
    bool step_back() const { return v & 2; }
    uint32_t sync() const { return (v >> 9) & 3; }
    bool start_busy() const { return v & kChcrStartBusy; }
};

// A size of 0 means 0x10000 words and a count of 0 means one block. For example 0x00020010 is 2
// blocks of 16 words, 32 in total.
struct Bcr {
    uint32_t v;
    uint32_t block_size() const { return v & 0xFFFF; }
    uint32_t block_count() const { return v >> 16; }
    uint32_t words_per_block() const { return block_size() ? block_size() : 0x10000; }
    uint32_t blocks() const { return block_count() ? block_count() : 1; }
};

struct ChannelRegs {
    uint32_t madr, bcr, chcr;
};

struct CdLogEntry {
    int32_t lba;
    uint32_t offset;
    uint32_t length;
};

// A field added here must also be added to snapshot_fields, or a loaded snapshot leaves it zero.
struct DmaState {
    ChannelRegs ch[kDmaChannels];
    uint32_t dpcr;
    uint32_t dicr;
    DmaAsyncTransfer mdec_in, mdec_out, cdrom;
    DmaDelayedCompletion delayed[kDmaChannels];
};
DmaState s_dma;

// seq counts records since the last clear; the next one goes to slot seq % kDmaTraceEntries and
// overwrites the oldest once the ring is full.
struct {
    DmaTraceRecord ring[kDmaTraceEntries];
    uint64_t seq;
} s_dma_trace;

// While open is set, the newest entry belongs to the running CD-ROM transfer and still receives
// words.
struct {
    DmaCdromHistoryEntry ring[kDmaCdromHistoryEntries];
    uint64_t count;
    bool open;
} s_cd_history;

// head indexes the ring directly and wraps by its 16-bit type, while readers use i %
// kCdDmaLogEntries. The two agree as long as the ring has 65536 entries.
struct {
    CdLogEntry ring[kCdDmaLogEntries];
    uint16_t head;
    uint32_t total;
} s_cd_log;

// Overlay capture is the host's; its hooks may change after the table below is made.
void capture_before_dma(uint32_t ram_addr, uint32_t bytes) { g_host.overlay_capture_before_dma(ram_addr, bytes); }
void capture_on_dma(uint32_t ram_offset, uint32_t bytes, const uint8_t* data) {
    g_host.overlay_capture_on_dma(ram_offset, bytes, data);
}

// Filled by position, so the order must match the members of DmaDevicePorts.
const DmaDevicePorts kRealPorts = {
    gpu_write_gp0_from,          gpu_read_gpuread,       gpu_set_gp0_linked_list_node,
    gpu_ws_begin_linked_list,    gpu_ws_prepass_linked_list, gpu_ws_end_linked_list, spu_dma_write,
    spu_dma_read,                cdrom_dma_ready,        cdrom_dma_read,         cdrom_dma_sector_word_count,
    cdrom_get_setloc_lba,        capture_before_dma,     capture_on_dma,
};
DmaDevicePorts s_ports = kRealPorts;

inline Chcr chcr(int ch) { return {s_dma.ch[ch].chcr}; }
// DPCR gives each channel four bits, the top one being the enable: channel 2 is tested at bit 11.
inline bool channel_enabled(int ch) { return (s_dma.dpcr >> (4 * ch + 3)) & 1; }
inline bool channel_running(int ch) { return chcr(ch).start_busy() && channel_enabled(ch); }
// The force bit works without the master enable. Flags need the master, but the per-channel
// enables are not looked at here; they matter when complete_transfer sets a flag.
inline bool irq_signal(uint32_t dicr) {
    return (dicr & kDicrForce) || ((dicr & kDicrMaster) && (dicr & kDicrFlags));
}
inline uint32_t dicr_view(uint32_t dicr) { return dicr | (irq_signal(dicr) ? kDicrSignal : 0); }
inline uint32_t dicr_flags(uint32_t dicr) { return (dicr >> 24) & 0x7F; }
// Stepping back adds 0xFFFFFFFC, which wraps to minus 4 in unsigned arithmetic; callers mask the
// sum back into RAM.
inline uint32_t step(const Chcr& c) { return c.step_back() ? static_cast<uint32_t>(-4) : 4u; }
// The test is arranged so that it cannot overflow itself: a = 0xFFFFFFF0 with b = 0x20 exceeds
// 0xFFFFFFDF and gives 0xFFFFFFFF.
inline uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Null for channels that transfer at once. start_async and finish_async dereference the result
// unchecked, so they may be called just for these three.
DmaAsyncTransfer* async_record(int ch) {
    switch (ch) {
    case kDmaChMdecIn: return &s_dma.mdec_in;
    case kDmaChMdecOut: return &s_dma.mdec_out;
    case kDmaChCdrom: return &s_dma.cdrom;
    default: return nullptr;
    }
}

// ---- diagnostics ----

DmaTraceRecord& trace_append(uint32_t kind, int ch) {
    // The returned reference points into the ring and stays valid for filling in until the ring
    // comes round again.
    DmaTraceRecord& r = s_dma_trace.ring[s_dma_trace.seq % kDmaTraceEntries];
    r = {};
    r.seq = s_dma_trace.seq++;
    r.frame = psx_frame_number();
    r.kind = kind;
    r.channel = ch;
    // DICR writes pass -1, as they belong to no channel; the channel registers then stay zero in
    // the record.
    if (ch >= 0) {
        r.madr = s_dma.ch[ch].madr;
        r.bcr = s_dma.ch[ch].bcr;
        r.chcr = s_dma.ch[ch].chcr;
    }
    r.dpcr = s_dma.dpcr;
    // Before and after start equal, both taken now. A caller that has already changed the state
    // must overwrite the before value itself.
    r.dicr_before = r.dicr_after = dicr_view(s_dma.dicr);
    r.istat_before = r.istat_after = i_stat;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    return r;
}

void cd_history_open(uint32_t words) {
    DmaCdromHistoryEntry& e = s_cd_history.ring[s_cd_history.count % kDmaCdromHistoryEntries];
    e = {};
    e.seq = s_cd_history.count++;
    e.frame = psx_frame_number();
    // Read from the transfer record, so start_async must fill that record before it opens the
    // history entry.
    e.ram_start = s_dma.cdrom.start;
    e.ram_end = s_dma.cdrom.start;
    e.word_count = words;
    e.bcr = s_dma.ch[kDmaChCdrom].bcr;
    e.chcr = s_dma.ch[kDmaChCdrom].chcr;
    e.dpcr = s_dma.dpcr;
    e.dicr = dicr_view(s_dma.dicr);
    e.istat = i_stat;
    e.initiator_pc = s_dma_ch_initiator_pc[kDmaChCdrom];
    e.func = g_debug_current_func_addr;
    cdrom_debug_snapshot(&e.drive);
    s_cd_history.open = true;
}

DmaCdromHistoryEntry* cd_history_current() {
    // Words and closes arriving with no open entry are dropped through this null, for example
    // after the history was cleared in mid-transfer.
    if (!s_cd_history.open || s_cd_history.count == 0) return nullptr;
    return &s_cd_history.ring[(s_cd_history.count - 1) % kDmaCdromHistoryEntries];
}

void cd_history_word(uint32_t addr, uint32_t word) {
    DmaCdromHistoryEntry* e = cd_history_current();
    if (!e) return;
    if (e->words_moved < kCdHistoryFirstWords) e->first_words[e->words_moved] = word;
    // A small ring indexed by words_moved before it is incremented. After 20 words the newest,
    // word 19, is in slot 3 and the oldest kept, word 4, is in slot 4.
    e->last_words[e->words_moved % kCdHistoryLastWords] = word;
    ++e->words_moved;
    e->ram_end = addr + 4;
}

void cd_history_close(bool completed) {
    if (DmaCdromHistoryEntry* e = cd_history_current()) e->completed = completed ? 1 : 0;
    s_cd_history.open = false;
}

// ---- completion ----

void complete_transfer(int ch) {
    // Polling code sees the channel as idle from here on, whether or not an interrupt follows.
    s_dma.ch[ch].chcr &= ~(kChcrStartBusy | kChcrTrigger);
    const uint32_t before = s_dma.dicr;
    // Without the master and this channel's enable the transfer ends silently, with no flag left
    // behind. Channel 2 uses enable bit 18 and flag bit 26.
    if ((s_dma.dicr & kDicrMaster) && (s_dma.dicr & (1u << (16 + ch)))) {
        s_dma.dicr |= 1u << (24 + ch);
        // Raised on the rising edge of the combined signal. If another channel's flag is still
        // unacknowledged, this flag is added but no second interrupt is raised.
        if (!irq_signal(before)) psx_irq_raise(kDmaIrqLine, dicr_flags(s_dma.dicr));
    }
    DmaTraceRecord& r = trace_append('C', ch);
    r.dicr_before = dicr_view(before);
    g_host.event_ring_record_aux(kEventDmaDone, static_cast<uint32_t>(ch), s_dma.ch[ch].chcr);
    g_host.event_ring_record_aux(kEventDeq, static_cast<uint32_t>(ch + 1), s_dma.ch[ch].chcr);
}

void schedule_completion(int ch, uint32_t cycles) {
    // Zero arises, for instance, from an ordering table made of empty nodes, and completes inside
    // the register write.
    if (cycles == 0) {
        complete_transfer(ch);
        return;
    }
    g_host.event_ring_record_aux(kEventDmaSched, static_cast<uint32_t>(ch), s_dma.ch[ch].chcr);
    // The data has already moved; the busy bit stays set until dma_advance has counted these
    // cycles down.
    s_dma.delayed[ch] = {1, cycles, cycles};
}

// Stops a channel without setting a flag or raising an interrupt. Words already moved stay in RAM,
// and an active CD-ROM transfer is logged as incomplete.
void cancel_channel(int ch) {
    if (DmaAsyncTransfer* a = async_record(ch)) {
        if (ch == kDmaChCdrom && a->active) cd_history_close(false);
        *a = {};
    }
    s_dma.delayed[ch] = {};
}

// ---- immediate transfers ----

// Moves n words between RAM at MADR and a device; MADR then holds the address after the last word.
template <class Fn>
void move_words(int ch, uint32_t n, Fn&& per_word) {
    const Chcr c = chcr(ch);
    uint32_t addr = s_dma.ch[ch].madr & kRamAddrMask;
    for (uint32_t i = 0; i < n; ++i) {
        per_word(addr);
        // Masking after each step wraps at both ends of RAM: 0x1FFFFC + 4 becomes 0, and 0 - 4
        // becomes 0x1FFFFC.
        addr = (addr + step(c)) & kRamAddrMask;
    }
    s_dma.ch[ch].madr = addr;
}

void gpu_send(uint32_t addr) {
    s_ports.gpu_write_gp0_from(addr, psx_read_word(addr));
}

// Sign-extends the low 11 bits: 0x7FF becomes 0x3FF - 0x400 = -1, 0x400 becomes -1024, and 280
// stays 280.
inline int sext11(uint32_t v) { return static_cast<int>((v & 0x7FF) ^ 0x400) - 0x400; }

// Reads the environment once. The second variable counts when the first is unset or empty, and a
// value starting with 0 means off. dma_init does not reset the cached answer.
bool sibling_flap_switch() {
    if (s_kq_flap_last < 0) {
        const char* v = std::getenv("PSX_KQ_SIB_FLAP_LAST");
        if (!v || !*v) v = std::getenv("PSX_KQ_OT_OPAQUE_LAST");
        s_kq_flap_last = (v && v[0] != '0') ? 1 : 0;
        if (s_kq_flap_last) std::fputs("tessaly: PSX_KQ_SIB_FLAP_LAST enabled\n", stdout);
    }
    return s_kq_flap_last != 0;
}

// A packet the sibling game draws past the right edge while its far layer is being sorted.
bool flap_packet_skipped(uint32_t first_addr, uint32_t k, int empty_index) {
    // The packet needs its opcode word plus the five words read below, and the number of empty
    // nodes passed so far must lie in the window. These cheap tests come before any memory read.
    if (k < kFlapMinWords || empty_index < kFlapFirstEmptyNode || empty_index > kFlapLastEmptyNode) return false;
    if ((psx_read_word(first_addr) >> 24) != kFlapOpcode) return false;
    uint32_t a = first_addr;
    // The smallest value sext11 can return, so the first vertex replaces it or equals it.
    int max_x = -0x400;
    for (uint32_t i = 1; i <= 5; ++i) {
        a = psx_mod_gpu_dma_resolve_address(a + 4);
        // Words 1, 3 and 5 carry x in their low 11 bits; the even ones are stepped over.
        if (i % 2 == 1) max_x = std::max(max_x, sext11(psx_read_word(a)));
    }
    return max_x >= kFlapMinX;
}

// How the ordering-table walk reads: through the bus, where recorders, the read watch, mod GPU memory and
// the sibling game's switch see every word, or, while none of them is there, straight from RAM.
struct BusWalk {
    // When false, the packet test is short-circuited and causes no extra bus reads.
    bool flap;
    static uint32_t resolve(uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }
    static uint32_t read(uint32_t a) { return psx_read_word(a); }
    bool skipped(uint32_t first, uint32_t k, int empty_index) const {
        return flap && flap_packet_skipped(first, k, empty_index);
    }
};
// read indexes RAM directly and takes the word in host byte order, so its address must have been
// through resolve, which keeps it aligned and inside the 2 MiB.
struct PlainWalk {
    static uint32_t resolve(uint32_t a) { return a & kRamAddrMask; }
    static uint32_t read(uint32_t a) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + a, 4);
        return v;
    }
    static bool skipped(uint32_t, uint32_t, int) { return false; }
};

// Channel 2 linked-list mode: walks the ordering table from MADR into GP0; returns the words sent.
template <class Walk>
uint32_t walk_ordering_table(const Walk& w) {
    uint32_t node = w.resolve(s_dma.ch[kDmaChGpu].madr);
    // Gets the head of the list before any packet reaches GP0.
    s_ports.gpu_ws_prepass_linked_list(node);
    uint32_t words = 0;
    // Numbers the empty nodes from 0; it is -1 until the first one is met. The skip test uses it
    // to tell how deep into the table the walk is.
    int empty_index = -1;
    bool ended = false;
    for (uint32_t visited = 0; visited < kOtMaxNodes; ++visited) {
        const uint32_t header = w.read(node);
        const uint32_t next = header & 0xFFFFFF;
        const uint32_t k = header >> 24;
        if (k == 0) {
            // Empty nodes are reported too, with a word count of 0.
            s_ports.gpu_set_gp0_linked_list_node(node, 0);
            ++empty_index;
        } else {
            const uint32_t first = w.resolve(node + 4);
            if (!w.skipped(first, k, empty_index)) {
                s_ports.gpu_set_gp0_linked_list_node(node, k);
                uint32_t a = first;
                for (uint32_t i = 0; i < k; ++i) {
                    // Each address is resolved on its own, so a packet that runs over the end of
                    // RAM continues at its start. The first one was resolved above.
                    if (i) a = w.resolve(a + 4);
                    s_ports.gpu_write_gp0_from(a, w.read(a));
                }
                // The header counts as a word, while empty and skipped nodes cost nothing. Packets
                // of 4 and 6 words give 5 + 7 = 12, which run_gpu uses as the delay in cycles.
                words += 1 + k;
            }
        }
        // Tested after the packet has been sent, because the last node may carry one. The marker
        // is compared before resolving, which would mask it into an ordinary RAM address.
        if (next == kOtEndMarker) {
            ended = true;
            break;
        }
        node = w.resolve(next);
    }
    // If the node limit ended the walk, MADR holds the node that would have come next.
    s_dma.ch[kDmaChGpu].madr = ended ? kOtEndMarker : node;
    return words;
}

uint32_t gpu_ordering_table_walk() {
    const bool flap = sibling_flap_switch();
    s_ports.gpu_ws_begin_linked_list();
    // The direct path needs both conditions: the switch reads packets through the bus, and
    // psx_dma_reads_plain must report that nothing has to see the reads.
    const uint32_t words =
        !flap && psx_dma_reads_plain() ? walk_ordering_table(PlainWalk{}) : walk_ordering_table(BusWalk{flap});
    s_ports.gpu_ws_end_linked_list();
    return words;
}

void run_gpu(uint32_t n) {
    const Chcr c = chcr(kDmaChGpu);
    if (c.from_ram()) {
        // The whole list is sent now; just the completion waits. n plays no part, since the length
        // comes from the nodes.
        if (c.sync() == 2) {
            schedule_completion(kDmaChGpu, gpu_ordering_table_walk());
            return;
        }
        // The remaining sync mode, 3, moves nothing but still completes, so a program waiting for
        // the end is not left hanging.
        if (c.sync() > 1) {
            complete_transfer(kDmaChGpu);
            return;
        }
        move_words(kDmaChGpu, n, gpu_send);
        schedule_completion(kDmaChGpu, n);
        return;
    }
    // Reading from the GPU works in block mode alone; other modes complete without touching RAM.
    if (c.sync() != 1) {
        complete_transfer(kDmaChGpu);
        return;
    }
    move_words(kDmaChGpu, n, [](uint32_t addr) { psx_write_word(addr, s_ports.gpu_read_gpuread()); });
    schedule_completion(kDmaChGpu, n);
}

void run_spu(uint32_t n) {
    // Saved first because move_words advances MADR, and the audio trace wants the start address.
    const uint32_t madr = s_dma.ch[kDmaChSpu].madr;
    // 256 words take 256 * 48 = 12288 cycles. The product is 64 bits wide and clamped below to fit
    // the delay field.
    const uint64_t delay = static_cast<uint64_t>(n) * kSpuCyclesPerWord;
    if (chcr(kDmaChSpu).from_ram()) {
        move_words(kDmaChSpu, n, [](uint32_t addr) { s_ports.spu_dma_write(psx_read_word(addr)); });
        audio_trace_event(kAudioTraceDmaWrite, static_cast<int32_t>(n), madr);
    } else {
        move_words(kDmaChSpu, n, [](uint32_t addr) { psx_write_word(addr, s_ports.spu_dma_read()); });
        audio_trace_event(kAudioTraceDmaRead, static_cast<int32_t>(n), madr);
    }
    schedule_completion(kDmaChSpu, static_cast<uint32_t>(std::min<uint64_t>(delay, 0xFFFFFFFFu)));
}

void run_pio(uint32_t n) {
    // No device is attached here: words read from RAM are dropped, and transfers to RAM store
    // zeros.
    if (chcr(kDmaChPio).from_ram()) move_words(kDmaChPio, n, [](uint32_t addr) { (void)psx_read_word(addr); });
    else move_words(kDmaChPio, n, [](uint32_t addr) { psx_write_word(addr, 0); });
    complete_transfer(kDmaChPio);
}

// Ordering-table clear: each entry points at the one below it; the last holds the end marker.
void run_otc() {
    // The block size alone gives the entry count. MADR is left unchanged and the direction is
    // always downwards, whatever CHCR says.
    const uint32_t n = Bcr{s_dma.ch[kDmaChOtc].bcr}.words_per_block();
    uint32_t addr = s_dma.ch[kDmaChOtc].madr & kRamAddrMask;
    for (uint32_t i = 0; i < n; ++i) {
        // With MADR 0x100C and 4 entries, 0x100C links to 0x1008, then 0x1004, then 0x1000, which
        // gets the end marker. At address 0 the link is 0xFFFFFC, which the walk masks to
        // 0x1FFFFC, the very place where this loop goes on.
        psx_write_word(addr, i + 1 == n ? kOtEndMarker : (addr - 4) & 0xFFFFFF);
        addr = (addr - 4) & kRamAddrMask;
    }
    complete_transfer(kDmaChOtc);
}

void start_async(int ch, uint32_t n) {
    DmaAsyncTransfer& a = *async_record(ch);
    if (a.active) return;  // a second start while one runs changes nothing
    const uint32_t madr = s_dma.ch[ch].madr;
    if (ch == kDmaChCdrom) {
        // A CD-ROM transfer out of RAM just drops the busy bit: no flag, no interrupt.
        if (chcr(ch).from_ram()) {
            s_dma.ch[ch].chcr &= ~(kChcrStartBusy | kChcrTrigger);
            return;
        }
        if (n == 0) {
            complete_transfer(ch);
            return;
        }
        // total and remaining start equal, which is how advance_cdrom recognises the first word.
        // start is kept because MADR moves along with the transfer.
        a = {1, 0, n, n, 0, madr & kRamAddrMask};
        cd_history_open(n);
        return;
    }
    a = {1, 1, n, n, 0, 0};
    if (ch == kDmaChMdecIn) mdec_debug_dma_in_start(madr);
    else mdec_debug_dma_out_start(madr);
}

uint32_t transfer_words(int ch) {
    const Bcr b{s_dma.ch[ch].bcr};
    // A zero block size lets the drive decide the length, instead of the usual meaning of 0x10000
    // words.
    if (ch == kDmaChCdrom && b.block_size() == 0) return s_ports.cdrom_dma_sector_word_count();
    // The largest product, 0x10000 * 0xFFFF = 0xFFFF0000, still fits in 32 bits.
    if (chcr(ch).sync() == 1) return static_cast<uint32_t>(static_cast<uint64_t>(b.words_per_block()) * b.blocks());
    return b.words_per_block();
}

void try_execute(int ch) {
    ChannelRegs& r = s_dma.ch[ch];
    if (!chcr(ch).start_busy() || !channel_enabled(ch)) return;
    r.chcr &= ~kChcrTrigger;
    const uint32_t n = transfer_words(ch);
    trace_append('S', ch).value = n;
    g_host.event_ring_record_aux(kEventDmaKick, static_cast<uint32_t>(ch), r.chcr);
    g_host.event_ring_record_aux(kEventEnq, static_cast<uint32_t>(ch + 1), n);
    // A linked list takes its length from its nodes, so whatever BCR holds must not trip the
    // length check.
    const bool linked_list = ch == kDmaChGpu && chcr(ch).sync() == 2;
    if (!linked_list && n > kMaxTransferWords) {
        char msg[160];
        std::snprintf(msg, sizeof(msg), "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                      ch, n, r.madr, r.bcr, r.chcr);
        psx_fatal_halt(msg);
    }
    // Saved and restored so that a transfer started while another one is executing gives the outer
    // channel number back.
    const int prev_ch = g_dma_cur_ch;
    g_dma_cur_ch = ch;
    g_dma_cur_madr = r.madr;
    g_dma_cur_bcr = r.bcr;
    // The last store is taken to be the CHCR write that started the channel; cd_history_open reads
    // this slot, so it must be set before start_async runs.
    g_dma_initiator_pc = s_dma_ch_initiator_pc[ch] = g_debug_last_store_pc;
    ++g_dma_exec_depth;
    switch (ch) {
    case kDmaChMdecIn:
    case kDmaChMdecOut:
    case kDmaChCdrom: start_async(ch, n); break;
    case kDmaChGpu: run_gpu(n); break;
    case kDmaChSpu: run_spu(n); break;
    case kDmaChPio: run_pio(n); break;
    case kDmaChOtc: run_otc(); break;
    default: break;
    }
    --g_dma_exec_depth;
    g_dma_cur_ch = prev_ch;
}

// ---- register writes ----

void write_chcr(int ch, uint32_t value) {
    // Stored before anything else, since try_execute and its helpers read the mode bits from the
    // register.
    s_dma.ch[ch].chcr = value;
    if (!(value & kChcrStartBusy)) {
        cancel_channel(ch);
        return;
    }
    try_execute(ch);
}

void write_dicr(uint32_t value, uint32_t mask) {
    const uint32_t before = s_dma.dicr;
    const uint32_t istat_before = i_stat;
    // Flag bits are outside the writable set, so they carry over here; writing 0 to a flag keeps
    // it.
    uint32_t next = (before & ~(kDicrWritable & mask)) | (value & kDicrWritable & mask);
    // The mask limits acknowledgement to the bits really written. Writing 0x04840000 over
    // 0x04840000 clears flag 26 and leaves 0x00840000.
    next &= ~(value & mask & kDicrFlags);  // flags written as 1 are acknowledged
    s_dma.dicr = next;
    // A write can raise the interrupt by itself, by setting the force bit or by turning on the
    // master while a flag is pending.
    if (!irq_signal(before) && irq_signal(next)) psx_irq_raise(kDmaIrqLine, dicr_flags(next));
    DmaTraceRecord& r = trace_append('W', -1);
    r.addr = kDmaDicrAddr;
    r.value = value;
    r.mask = mask;
    r.dicr_before = dicr_view(before);
    r.istat_before = istat_before;
}

void write_register(uint32_t addr, uint32_t value, uint32_t mask) {
    // Bits 4 to 6 select the channel and bits 2 to 3 the register: offset 0x28 is channel 2 CHCR,
    // and 0x74 is DICR.
    const uint32_t off = addr & 0x7C;
    const int ch = static_cast<int>(off >> 4);
    const uint32_t reg = (off >> 2) & 3;
    if (ch == 7) {
        // Clearing an enable cancels nothing: a paced transfer keeps its record and credit and
        // pauses until the bit is set again.
        if (reg == 0) s_dma.dpcr = (s_dma.dpcr & ~mask) | (value & mask);
        else if (reg == 1) write_dicr(value, mask);
        else ++g_io_openbus_writes;
        return;
    }
    uint32_t* regs[3] = {&s_dma.ch[ch].madr, &s_dma.ch[ch].bcr, &s_dma.ch[ch].chcr};
    // Must come before the lookup below, as regs has three entries.
    if (reg == 3) return;
    const uint32_t merged = (*regs[reg] & ~mask) | (value & mask);
    // A narrow write that does not cover bit 24 changes the mode bits but neither starts nor
    // cancels the channel.
    if (reg == 2 && (mask & kChcrStartBusy)) write_chcr(ch, merged);
    else *regs[reg] = merged;
}

// ---- paced transfers ----

void finish_async(int ch) {
    *async_record(ch) = {};
    complete_transfer(ch);
}

void advance_mdec_in(uint32_t n) {
    DmaAsyncTransfer& a = s_dma.mdec_in;
    if (!a.active || !channel_running(kDmaChMdecIn)) return;
    ChannelRegs& r = s_dma.ch[kDmaChMdecIn];
    const Chcr c = chcr(kDmaChMdecIn);
    // The direction bit can change while the transfer runs, by a later CHCR write; it then ends at
    // once with the words moved so far.
    if (!c.from_ram()) {
        mdec_debug_dma_in_end(r.madr, a.total - a.remaining);
        finish_async(kDmaChMdecIn);
        return;
    }
    if (!mdec_dma_write_ready()) return;
    // One credit per cycle and one word per credit. Cycles passed while the decoder is not ready
    // earn nothing, because of the return above.
    a.credit = sat_add(a.credit, n);
    uint32_t allowance = a.credit;
    uint32_t madr = r.madr & kRamAddrMask;
    const uint8_t* ram = memory_get_ram_ptr();
    ++g_dma_exec_depth;
    if (!c.step_back()) {
        while (a.remaining && allowance) {
            // The run also stops at the end of RAM, since the decoder reads it through a plain
            // pointer. From 0x1FFFF0 at most 4 words go first, then the address wraps to 0.
            const uint32_t want = std::min({a.remaining, (kRamBytes - madr) / 4, allowance});
            const uint32_t took = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + madr), want);
            madr = (madr + 4 * took) & kRamAddrMask;
            a.remaining -= took;
            a.credit -= took;
            allowance -= took;
            // A short count means the decoder will take no more for now; the unspent credit stays
            // for the next call.
            if (took < want) break;
        }
    } else {
        // Descending addresses cannot be passed as one run, so words go singly and readiness is
        // asked before each.
        while (a.remaining && allowance && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(madr));
            madr = (madr - 4) & kRamAddrMask;
            --a.remaining;
            --a.credit;
            --allowance;
        }
    }
    --g_dma_exec_depth;
    r.madr = madr;
    if (a.remaining == 0) {
        mdec_debug_dma_in_end(madr, a.total);
        finish_async(kDmaChMdecIn);
    }
}

void advance_mdec_out(uint32_t n) {
    DmaAsyncTransfer& a = s_dma.mdec_out;
    if (!a.active || !channel_running(kDmaChMdecOut)) return;
    ChannelRegs& r = s_dma.ch[kDmaChMdecOut];
    const Chcr c = chcr(kDmaChMdecOut);
    if (c.from_ram()) {
        mdec_debug_dma_out_end();
        finish_async(kDmaChMdecOut);
        return;
    }
    if (!mdec_dma_read_ready()) return;
    a.credit = sat_add(a.credit, n);
    // Credit is in cycles here: 30 pays for 2 words and leaves 2 for the next call.
    uint32_t allowance = a.credit / kMdecOutCyclesPerWord;
    uint32_t madr = r.madr & kRamAddrMask;
    ++g_dma_exec_depth;
    while (a.remaining && allowance && mdec_dma_read_ready()) {
        psx_write_word(madr, mdec_dma_read_word());
        madr = (madr + step(c)) & kRamAddrMask;
        --a.remaining;
        --allowance;
        a.credit -= kMdecOutCyclesPerWord;
    }
    --g_dma_exec_depth;
    r.madr = madr;
    if (a.remaining == 0) {
        mdec_debug_dma_out_end();
        finish_async(kDmaChMdecOut);
    }
}

void advance_cdrom(uint32_t n) {
    DmaAsyncTransfer& a = s_dma.cdrom;
    if (!a.active || !channel_running(kDmaChCdrom)) return;
    ChannelRegs& r = s_dma.ch[kDmaChCdrom];
    const Chcr c = chcr(kDmaChCdrom);
    if (c.from_ram()) {
        cd_history_close(false);
        s_dma.delayed[kDmaChCdrom] = {};
        finish_async(kDmaChCdrom);
        return;
    }
    if (!s_ports.cdrom_dma_ready()) return;
    a.credit = sat_add(a.credit, n);
    // True before the first word is stored, so the hook still sees the old RAM contents. The byte
    // count is cut at the end of RAM.
    if (a.remaining == a.total && a.start < kOverlayCaptureLimit)
        s_ports.overlay_capture_before_dma(a.start, static_cast<uint32_t>(std::min<uint64_t>(4ull * a.total, kRamBytes - a.start)));
    uint32_t madr = r.madr & kRamAddrMask;
    ++g_dma_exec_depth;
    while (a.remaining && a.credit && s_ports.cdrom_dma_ready()) {
        const uint32_t word = s_ports.cdrom_dma_read();
        psx_write_word(madr, word);
        cd_history_word(madr, word);
        dirty_ram_mark_executable_range(madr, 4);
        madr = (madr + step(c)) & kRamAddrMask;
        --a.remaining;
        --a.credit;
    }
    --g_dma_exec_depth;
    // Stored on each call, so MADR read by the program shows the progress of a partial transfer.
    r.madr = madr;
    if (a.remaining) return;
    cd_history_close(true);
    // start and length describe the filled range just for ascending transfers, so descending ones
    // are neither logged nor captured.
    if (!c.step_back() && a.total && a.start < kOverlayCaptureLimit) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(4ull * a.total, kRamBytes - a.start));
        const int32_t lba = s_ports.cdrom_get_setloc_lba();
        // Without a valid disc position the log entry is left out, but the capture hook below
        // still runs.
        if (lba >= 0) {
            s_cd_log.ring[s_cd_log.head] = {lba, a.start, length};
            s_cd_log.head = static_cast<uint16_t>(s_cd_log.head + 1);
            ++s_cd_log.total;
        }
        s_ports.overlay_capture_on_dma(a.start, length, memory_get_ram_ptr() + a.start);
    }
    s_dma.delayed[kDmaChCdrom] = {};
    finish_async(kDmaChCdrom);
}

// Cycles until an asynchronous transfer could finish, counting one word per cycle of credit.
uint32_t async_cycles_left(const DmaAsyncTransfer& a) {
    if (!a.active || a.remaining == 0) return 0xFFFFFFFFu;
    return a.credit >= a.remaining ? 0 : a.remaining - a.credit;
}

uint32_t cycles_to_irq(uint32_t imask, bool deliverable_only) {
    if (!(imask & (1u << kDmaIrqLine))) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    for (int ch = 0; ch < kDmaChannels; ++ch) {
        // The same condition under which complete_transfer sets a flag: other channels may finish,
        // but cause no interrupt.
        if (deliverable_only && !((s_dma.dicr & kDicrMaster) && (s_dma.dicr & (1u << (16 + ch))))) continue;
        if (const DmaAsyncTransfer* a = async_record(ch)) best = std::min(best, async_cycles_left(*a));
        if (s_dma.delayed[ch].pending) best = std::min(best, s_dma.delayed[ch].cycles_left);
    }
    return best;
}

// ---- snapshot ----

template <class Io>
void snapshot_fields(Io& io, DmaState& s) {
    // The same walk measures, writes, dumps and reads, so the order and set of fields here are the
    // snapshot layout. Changing either breaks the reading of snapshots made before.
    for (ChannelRegs& c : s.ch) {
        io.field("madr", c.madr);
        io.field("bcr", c.bcr);
        io.field("chcr", c.chcr);
    }
    io.field("dpcr", s.dpcr);
    io.field("dicr", s.dicr);
    for (DmaAsyncTransfer* a : {&s.mdec_in, &s.mdec_out, &s.cdrom}) {
        io.field("async_active", a->active);
        io.field("async_started", a->started);
        io.field("async_total", a->total);
        io.field("async_remaining", a->remaining);
        io.field("async_credit", a->credit);
        io.field("async_start", a->start);
    }
    for (DmaDelayedCompletion& d : s.delayed) {
        io.field("delayed_pending", d.pending);
        io.field("delayed_total", d.total);
        io.field("delayed_cycles_left", d.cycles_left);
    }
}
constexpr auto kSnapshotWalk = [](auto& io, DmaState& s) { snapshot_fields(io, s); };

}  // namespace

// The table is copied, so the caller need not keep it alive; null puts the real devices back.
void dma_set_device_ports(const DmaDevicePorts* ports) { s_ports = ports ? *ports : kRealPorts; }

const DmaDevicePorts& dma_real_device_ports() { return kRealPorts; }

void dma_init() {
    // Clears registers, records and delays without raising anything. The device ports, the disc
    // log and the cached switch keep their values.
    s_dma = {};
    s_dma.dpcr = kDmaDpcrReset;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    g_dma_cur_ch = -1;
    g_dma_exec_depth = 0;
}

uint32_t dma_read(uint32_t addr) {
    const uint32_t off = addr & 0x7C;
    const int ch = static_cast<int>(off >> 4);
    const uint32_t reg = (off >> 2) & 3;
    if (ch == 7) {
        if (reg == 0) return s_dma.dpcr;
        // Goes through the view so that the program sees bit 31 worked out from the current flags.
        if (reg == 1) return dma_get_dicr();
        ++g_io_openbus_reads;
        return 0;
    }
    switch (reg) {
    case 0: return s_dma.ch[ch].madr;
    case 1: return s_dma.ch[ch].bcr;
    case 2: return s_dma.ch[ch].chcr;
    default: return 0;
    }
}

void dma_write(uint32_t addr, uint32_t value) { write_register(addr, value, 0xFFFFFFFFu); }

// value must already sit in the bit positions that mask selects; nothing is shifted here.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) { write_register(addr, value, mask); }

void dma_advance(uint32_t n) {
    if (n == 0) return;
    // Paced channels move first. Their completions go directly through finish_async, while the
    // loop below serves the delayed ones.
    advance_mdec_in(n);
    advance_mdec_out(n);
    advance_cdrom(n);
    for (int ch = 0; ch < kDmaChannels; ++ch) {
        DmaDelayedCompletion& d = s_dma.delayed[ch];
        if (!d.pending) continue;
        // With 100 cycles left, a step of 60 leaves 40 and the next step of 60 completes. The
        // record is cleared before completing, so the channel is free by then.
        if (d.cycles_left <= n) {
            d = {};
            complete_transfer(ch);
        } else {
            d.cycles_left -= n;
        }
    }
}

uint32_t dma_cycles_to_irq(uint32_t imask) { return cycles_to_irq(imask, false); }

uint32_t dma_cycles_to_deliverable_irq(uint32_t imask) { return cycles_to_irq(imask, true); }

int dma_is_quiet() {
    if (s_dma.mdec_in.active || s_dma.mdec_out.active || s_dma.cdrom.active) return 0;
    // A pending delay on a running channel still counts as quiet, because
    // dma_cycles_to_internal_event reports it exactly. On a stopped channel it is not reported
    // there, so it must show up here.
    for (int ch = 0; ch < kDmaChannels; ++ch)
        if (s_dma.delayed[ch].pending && !channel_running(ch)) return 0;
    return 1;
}

uint32_t dma_cycles_to_internal_event() {
    uint32_t best = 0xFFFFFFFFu;
    if (s_dma.mdec_in.active && channel_running(kDmaChMdecIn)) {
        // 1 asks for an advance on the very next cycle: either a word can move, or a changed
        // direction has to end the transfer.
        if (!chcr(kDmaChMdecIn).from_ram() || mdec_dma_write_ready()) best = 1;
    }
    if (s_dma.mdec_out.active && channel_running(kDmaChMdecOut)) {
        if (chcr(kDmaChMdecOut).from_ram()) best = 1;
        else if (mdec_dma_read_ready())
            best = std::min(best, s_dma.mdec_out.credit >= kMdecOutCyclesPerWord - 1
                                      ? 1u
                                      : kMdecOutCyclesPerWord - s_dma.mdec_out.credit);
    }
    if (s_dma.cdrom.active && channel_running(kDmaChCdrom)) {
        if (chcr(kDmaChCdrom).from_ram() || s_ports.cdrom_dma_ready()) best = 1;
    }
    for (int ch = 0; ch < kDmaChannels; ++ch)
        if (s_dma.delayed[ch].pending && channel_running(ch)) best = std::min(best, s_dma.delayed[ch].cycles_left);
    return best;
}

uint32_t dma_get_dpcr() { return s_dma.dpcr; }

uint32_t dma_get_dicr() { return dicr_view(s_dma.dicr); }

int dma_cdrom_transfer_active() {
    return s_dma.cdrom.active && channel_running(kDmaChCdrom) && !chcr(kDmaChCdrom).from_ram() ? 1 : 0;
}

uint32_t cd_dma_log_get_total() { return s_cd_log.total; }

void cd_dma_log_get_entry(uint32_t i, int32_t* lba, uint32_t* offset, uint32_t* length) {
    CdLogEntry e{-1, 0, 0};
    // i is the running number of a transfer, not a slot. Testing it against the total first keeps
    // the subtraction from wrapping; numbers not yet reached or already overwritten yield lba -1.
    if (i < s_cd_log.total && s_cd_log.total - i <= kCdDmaLogEntries) e = s_cd_log.ring[i % kCdDmaLogEntries];
    if (lba) *lba = e.lba;
    if (offset) *offset = e.offset;
    if (length) *length = e.length;
}

// Returns the live ring: with seq records written, the newest is at (seq - 1) % kDmaTraceEntries.
const DmaTraceRecord* dma_debug_get_trace(uint64_t* seq) {
    if (seq) *seq = s_dma_trace.seq;
    return s_dma_trace.ring;
}

void dma_debug_clear_trace() { std::memset(&s_dma_trace, 0, sizeof(s_dma_trace)); }

const DmaCdromHistoryEntry* dma_debug_get_cdrom_history(uint64_t* count) {
    if (count) *count = s_cd_history.count;
    return s_cd_history.ring;
}

// Also drops the open mark, so the rest of a running CD-ROM transfer goes unrecorded.
void dma_debug_clear_cdrom_history() { std::memset(&s_cd_history, 0, sizeof(s_cd_history)); }

void dma_debug_get_state(DmaDebugState* out) {
    if (!out) return;
    out->dpcr = s_dma.dpcr;
    out->dicr = dma_get_dicr();
    for (int ch = 0; ch < kDmaChannels; ++ch) {
        out->madr[ch] = s_dma.ch[ch].madr;
        out->bcr[ch] = s_dma.ch[ch].bcr;
        out->chcr[ch] = s_dma.ch[ch].chcr;
        out->delayed[ch] = s_dma.delayed[ch];
    }
    out->mdec_in = s_dma.mdec_in;
    out->mdec_out = s_dma.mdec_out;
    out->cdrom = s_dma.cdrom;
}

uint32_t dma_snapshot_bytes() { return static_cast<uint32_t>(snapshot_measure(kSnapshotWalk, s_dma)); }

void dma_snapshot_write(uint8_t* buf) {
    // buf must have room for kDmaSnapshotBytes.
    if (buf) snapshot_write(kSnapshotWalk, s_dma, buf, kDmaSnapshotBytes);
}

void dma_snapshot_dump(char* text, size_t capacity) { snapshot_dump(kSnapshotWalk, s_dma, text, capacity); }

int dma_snapshot_read(const uint8_t* buf, uint32_t len) {
    // Decoded into a local copy, so each refusal below returns 0 with the running controller
    // untouched.
    DmaState next{};
    if (!snapshot_read(kSnapshotWalk, next, buf, len)) return 0;
    // Only states the channels can reach: a transfer record starts with remaining = total, no longer than
    // the longest transfer the channels run, and is cleared when it ends; flags are 0 or 1. Anything else
    // (a record of billions of words would stall the next advance) is refused before the live state changes.
    for (const DmaAsyncTransfer* a : {&next.mdec_in, &next.mdec_out, &next.cdrom}) {
        if (a->active > 1 || a->started > 1 || a->total > kMaxTransferWords || a->remaining > a->total ||
            (a->start & ~kRamAddrMask) != 0)
            return 0;
        // An idle record must be entirely zero, just as finish_async and cancel_channel leave it.
        if (!a->active && (a->started || a->total || a->remaining || a->credit || a->start)) return 0;
    }
    for (const DmaDelayedCompletion& d : next.delayed)
        if (d.pending > 1 || (!d.pending && (d.total || d.cycles_left))) return 0;
    // The open entry describes the transfer about to be replaced, so it is closed as incomplete;
    // otherwise words of the restored transfer would be added to it.
    if (s_cd_history.open) cd_history_close(false);
    s_dma = next;
    return 1;
}
