// The SPU: 24 ADPCM voices with Gaussian interpolation, ADSR envelopes and volume sweeps, noise, reverb,
// CD-audio input, capture buffers and the SPU interrupt; the register file at 0x1F801C00-0x1F801DFF, SPU RAM
// and the DMA channel 4 data port; the SPU's two machine-state snapshot sections.
//
// The SPU is not clocked by the guest's cycle clock: the host pulls output frames (one 44,100 Hz step of the
// whole SPU each) when its audio ring needs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_ports.h"

constexpr uint32_t kSpuRamBytes = 0x80000;
constexpr uint32_t kSpuSnapshotBytes = 3120;
constexpr uint32_t kSpuVoiceCount = 24;
constexpr uint32_t kSpuCdFifoFrames = 352800;  // 8 s at 44,100 Hz
constexpr uint32_t kSpuEventRingSize = 1u << 20;
constexpr uint32_t kSpuIrqLine = 9;

// Interpolation weights: at phase i (bits 4..11 of the pitch counter) the newest sample is weighted by
// entry i, the three older ones by 256 + i, 511 - i and 255 - i; the weighted sum is shifted down by 15.
extern const int16_t spu_gauss_table[512];

// Snapshot section types of the SPU in the machine-state snapshot.
constexpr uint32_t kSpuSnapshotSectionType = 9;
constexpr uint32_t kSpuRamSnapshotSectionType = 10;

enum SpuEventType : uint8_t {
    kSpuEventKeyOn = 1,
    kSpuEventKeyOff = 2,
    kSpuEventLoopEndNoRepeat = 3,
    kSpuEventLoop = 4,
    kSpuEventIrq = 5,
};

struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t type;
    uint8_t voice;  // 0xFF for none
    uint16_t pitch;
    uint32_t value;
    uint32_t adsr;  // ADSR low in bits 0..15, high in bits 16..31
    uint16_t vol_left;
    uint16_t vol_right;
};

struct SpuVoiceState {
    uint16_t vol_left_reg, vol_right_reg, pitch_reg, start_reg, adsr_low_reg, adsr_high_reg, repeat_reg;
    uint32_t current_address, loop_address;
    uint8_t block_flags;
    int32_t sample_index;
    uint16_t envelope_level;
    uint32_t pitch_counter;
    uint8_t phase;  // 0 attack, 1 decay, 2 sustain, 3 release
    int16_t current_vol_left, current_vol_right;
    int32_t active;
};

struct SpuGlobalState {
    uint16_t spucnt, main_vol_left_reg, main_vol_right_reg;
    uint32_t kon_latch, koff_latch, pmon, non, eon, endx, active_mask;
    uint8_t irq_flag, reverb_enabled;
    uint32_t irq_address_bytes, reverb_base_bytes, reverb_current_address, capture_position;
    uint16_t noise_level;
    uint32_t sweep_left_mask, sweep_right_mask;
    uint8_t main_sweep_left, main_sweep_right;
};

struct SpuDebugInfo {
    uint16_t spucnt;
    uint32_t active_mask;
    int32_t main_vol_left, main_vol_right;
    int16_t cd_vol_left, cd_vol_right;
    uint32_t key_on_count;
    uint64_t rendered_frames, nonsilent_frames;
    int32_t last_peak, overall_peak;
    uint32_t cd_fifo_frames;
    uint64_t cd_pushed, cd_overflow, cd_underflow;
};

// Mixer.
void spu_init();
void spu_render(int16_t* out, int frames);
void spu_cd_audio_push(const int16_t* frames_lr, int frames);
void spu_cd_audio_reset();
uint64_t spu_event_total();
size_t spu_event_get(SpuEvent* out, size_t count);
void spu_event_reset();

// Registers (their ports are in core/device_ports.h) and transfers.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();
uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();
size_t spu_ram_peek(uint32_t position, void* out, size_t length);
// How many times each page of SPU RAM has been written (transfers, DMA, reverb, capture, resets, loads): a
// reader that keeps the counts it saw (the state digest) knows which pages changed since. Counts only grow,
// wrapping.
inline constexpr uint32_t kSpuRamPageBytes = 4096;
inline constexpr uint32_t kSpuRamPages = kSpuRamBytes / kSpuRamPageBytes;
const uint32_t* spu_ram_page_write_counts();
// SPU RAM bytes written from outside (a snapshot load): their pages count as written.
void spu_ram_note_written(uint32_t offset, size_t length);

// Snapshot section 9 (section 10 is the raw SPU RAM).
uint32_t spu_snapshot_bytes();
void spu_snapshot_write(uint8_t* out);
int spu_snapshot_read(const uint8_t* data, size_t length);
void spu_snapshot_dump(char* text, size_t capacity);
void spu_snapshot_part_digests(uint32_t out[3]);

// Diagnostics.
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
void spu_debug_info(SpuDebugInfo* out);
