// MDEC (movie decoder): its two I/O ports, the DMA word paths for channels 0 and 1, the movie-activity
// queries, diagnostics and the MDEC section of the machine-state snapshot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_ports.h"

inline constexpr uint32_t kMdecDataPort = 0x1F801820;
inline constexpr uint32_t kMdecStatusPort = 0x1F801824;

// Resets the MDEC and runs the decoder's start-up self-test (a failure is a fatal halt).
void mdec_init();

// The two ports are in core/device_ports.h.

// DMA paths (channel 0 into the MDEC, channel 1 out of it).
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t* destination, uint32_t count);
int mdec_dma_write_ready();
int mdec_dma_read_ready();
void mdec_debug_dma_in_start(uint32_t madr);
void mdec_debug_dma_in_end(uint32_t madr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t madr);
void mdec_debug_dma_out_end();

// Movie activity.
uint32_t mdec_get_decode_count();
// 1 when the last colour decode is at most n*10 ms + 5 ms of guest time ago.
int mdec_recently_active(uint32_t n);
// Guest cycles since the last colour decode, -1 before the first one.
int64_t mdec_color_age_cycles();

// Diagnostics: 21 words in this order.
struct MdecDebugState {
    uint32_t command_word, param_expected, param_received, out_len, out_pos, out_depth, out_signed, out_bit15,
        receiving, flag_reserved, dma_in_enable, dma_out_enable, last_status, decode_units, decode_blocks,
        decode_end, decode_consumed, decode_input, dma_in_words, out_words_read, out_underruns;
};
MdecDebugState* mdec_debug_get_state(MdecDebugState* out);

struct MdecTraceEvent {
    uint64_t seq;
    uint64_t cycle;
    uint32_t kind;
    uint32_t a, b, c;
};
inline constexpr uint32_t kMdecTraceEntries = 4096;
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t from, uint64_t to, MdecTraceEvent* destination, uint32_t max);
void mdec_debug_clear();

// Snapshot section (machine-state snapshot type 15).
inline constexpr uint32_t kMdecSnapshotVersion = 1;
inline constexpr uint32_t kMdecSnapshotHeaderBytes = 340;
uint64_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t* buffer);
// 1 when the section was restored; 0 when it was refused (the live state is then unchanged).
int mdec_snapshot_read(const uint8_t* buffer, uint64_t length);
void mdec_snapshot_dump(char* text, size_t capacity);
