// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 PIO, 6 ordering-table
// clear) programmed through 1F801080h-1F8010F7h. GPU, SPU, PIO and OTC transfers move every word inside
// the register write; MDEC and CD-ROM transfers are paced by the cycle clock through dma_advance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdrom/cdrom.h"
#include "core/device_ports.h"

inline constexpr int kDmaChannels = 7;
inline constexpr int kDmaChMdecIn = 0;
inline constexpr int kDmaChMdecOut = 1;
inline constexpr int kDmaChGpu = 2;
inline constexpr int kDmaChCdrom = 3;
inline constexpr int kDmaChSpu = 4;
inline constexpr int kDmaChPio = 5;
inline constexpr int kDmaChOtc = 6;
inline constexpr uint32_t kDmaBase = 0x1F801080;
inline constexpr uint32_t kDmaDpcrAddr = 0x1F8010F0;
inline constexpr uint32_t kDmaDicrAddr = 0x1F8010F4;
inline constexpr uint32_t kDmaDpcrReset = 0x07654321;
inline constexpr uint32_t kDmaIrqLine = 3;
inline constexpr uint32_t kDmaSnapshotBytes = 209;
inline constexpr uint32_t kDmaSnapshotSectionType = 12;

void dma_init();

// The registers and the cycle clock's entry points are in core/device_ports.h.
uint32_t dma_get_dpcr();
// DICR as the guest reads it: bit 31 = force, or master enable with any flag.
uint32_t dma_get_dicr();

// Log of finished CD-ROM transfers into RAM (65,536-entry ring).
inline constexpr uint32_t kCdDmaLogEntries = 65536;
uint32_t cd_dma_log_get_total();
// Entry i (counted from the first ever logged); lba -1 when i is not, or no longer, in the ring.
void cd_dma_log_get_entry(uint32_t i, int32_t* lba, uint32_t* offset, uint32_t* length);

// Diagnostics (never change the emulation).
extern int g_dma_cur_ch;           // channel being executed, -1 when none
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;  // guest PC of the store that started the running channel
extern uint32_t s_dma_ch_initiator_pc[kDmaChannels];
// The sibling game's ordering-table switch (PSX_KQ_SIB_FLAP_LAST): -1 until read, then 0 or 1.
extern int s_kq_flap_last;

struct DmaTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;  // 'S' start, 'C' completion, 'W' DICR write
    int32_t channel;
    uint32_t value;  // word count for 'S', the written value for 'W'
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t istat_before, istat_after;
    uint32_t func;
    uint32_t store_pc;
    uint32_t addr;  // 'W': the register address
    uint32_t mask;  // 'W': the byte-lane mask
    uint32_t reserved[2];
};
static_assert(sizeof(DmaTraceRecord) == 80);
inline constexpr uint32_t kDmaTraceEntries = 16384;
// The ring (slot = seq % kDmaTraceEntries) and, through seq, the number of records ever written.
const DmaTraceRecord* dma_debug_get_trace(uint64_t* seq);
void dma_debug_clear_trace();

struct DmaCdromHistoryEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t ram_start, ram_end;
    uint32_t word_count;
    uint32_t bcr, chcr, dpcr, dicr, istat;
    uint32_t initiator_pc, func;
    CdDebugSnapshot drive;
    uint32_t first_words[15];
    uint32_t last_words[16];  // slot = word index % 16
    uint32_t words_moved;
    uint8_t completed;
};
inline constexpr uint32_t kDmaCdromHistoryEntries = 8192;
// The ring (slot = seq % kDmaCdromHistoryEntries) and the number of entries ever opened.
const DmaCdromHistoryEntry* dma_debug_get_cdrom_history(uint64_t* count);
void dma_debug_clear_cdrom_history();

struct DmaAsyncTransfer {
    uint8_t active;
    uint8_t started;
    uint32_t total;
    uint32_t remaining;
    uint32_t credit;
    uint32_t start;  // CD-ROM only
};
struct DmaDelayedCompletion {
    uint8_t pending;
    uint32_t total;
    uint32_t cycles_left;
};
struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr;  // guest view
    uint32_t madr[kDmaChannels], bcr[kDmaChannels], chcr[kDmaChannels];
    DmaAsyncTransfer mdec_in, mdec_out, cdrom;
    DmaDelayedCompletion delayed[kDmaChannels];
};
void dma_debug_get_state(DmaDebugState* out);

// The devices on the far side of the channels: the real ones unless a test puts fakes in their place
// (null restores the real ones).
struct DmaDevicePorts {
    void (*gpu_write_gp0_from)(uint32_t addr, uint32_t word);
    uint32_t (*gpu_read_gpuread)();
    void (*gpu_set_gp0_linked_list_node)(uint32_t node, uint32_t words);
    void (*gpu_ws_begin_linked_list)();
    void (*gpu_ws_prepass_linked_list)(uint32_t head);
    void (*gpu_ws_end_linked_list)();
    void (*spu_dma_write)(uint32_t word);
    uint32_t (*spu_dma_read)();
    int (*cdrom_dma_ready)();
    uint32_t (*cdrom_dma_read)();
    int (*cdrom_dma_sector_word_count)();
    int (*cdrom_get_setloc_lba)();
    void (*overlay_capture_before_dma)(uint32_t ram_addr, uint32_t bytes);
    void (*overlay_capture_on_dma)(uint32_t ram_offset, uint32_t bytes, const uint8_t* data);
};
void dma_set_device_ports(const DmaDevicePorts* ports);
const DmaDevicePorts& dma_real_device_ports();

// Snapshot section (machine-state snapshot type 12): exactly kDmaSnapshotBytes.
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(uint8_t* buf);
int dma_snapshot_read(const uint8_t* buf, uint32_t len);
void dma_snapshot_dump(char* text, size_t capacity);
