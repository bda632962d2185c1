// Memory-card side of the SIO port: the card command set (read, write, get ID) byte by byte, the per-slot
// saved protocol context that lets a card transfer survive pad polls, the two timing workarounds that keep
// this game's card job from waiting forever for an SIO interrupt, the present hold, and the card logs.
#pragma once

#include <cstdint>

#include "core/device_ports.h"

// Guest words of this game's card job, read by the workarounds.
constexpr uint32_t kCardJobStatusAddr = 0x800A6C10;    // negative: the card job failed
constexpr uint32_t kCardJobWaitingAddr = 0x800B4E30;   // non-zero: waits for an SIO interrupt
constexpr uint32_t kCardJobFinishedAddr = 0x800B4E38;  // non-zero: done

constexpr uint64_t kCardSwitchDeferralCycles = 1128960;  // two frames
constexpr uint64_t kCardUnstickCooldownCycles = 17640;   // 1/32 of a frame
constexpr uint32_t kCardUnstickMaxPulses = 128;
constexpr uint64_t kCardPresentHoldCycles = 5644800;     // ten frames
constexpr int32_t kCardImaskHoldCalls = 32;

constexpr uint32_t kCardTxnRingEntries = 65536;
constexpr uint32_t kCardTxnBytes = 256;
constexpr uint32_t kCardHandoffEntries = 256;
constexpr uint32_t kCardReadSummaryEntries = 32;
constexpr uint32_t kCardDataWriteEntries = 4096;

struct CardTxnRecord {
    uint32_t txn_seq;
    uint32_t exchange_seq_open;
    uint32_t exchange_seq_last;
    uint32_t func_open;
    uint32_t func_close;
    uint8_t slot;
    uint8_t cmd;
    uint16_t sector;  // 0xFFFF until known
    uint16_t probes_answered;
    uint8_t state_at_close;
    uint8_t close_reason;
    uint16_t byte_count;
    uint8_t sent[kCardTxnBytes];
    uint8_t answered[kCardTxnBytes];
};

struct CardHandoffEntry {
    uint8_t event;
    uint8_t arg;
    uint16_t imask;
    uint32_t last_store_pc;
    uint32_t guest_func;
    uint32_t status_word;
    uint32_t waiting_word;
    uint32_t finished_word;
    uint64_t cycle;
};

struct CardReadSummaryRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t guest_func;
    uint32_t last_store_pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;
    int32_t dest;
    uint8_t first_bytes[16];
};

struct CardDataWriteRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t ram_offset;
    uint32_t last_store_pc;
    uint32_t guest_func;
    uint32_t value;
    uint16_t card_state;
    uint8_t data_idx;
    uint8_t width;
    uint8_t slot;
};

// What the interrupt controller and the bus ask of the card protocol is in core/device_ports.h.
int sio_hold_present_for_card();
int sio_should_defer_thread_switch();

const CardHandoffEntry* sio_get_card_handoff(uint32_t* out_index, uint32_t* out_count);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();
uint32_t sio_get_card_txns(const CardTxnRecord** out_ring, uint32_t* out_index, int* out_open);
const CardTxnRecord* sio_get_card_txn_live();

uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();

void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data);
const CardReadSummaryRecord* card_read_summary_get(uint32_t* out_count);
void card_read_summary_reset();
void card_read_summary_set_dest(int32_t dest);

void card_data_writes_arm(uint8_t byte, uint32_t card_state, uint8_t data_idx, uint8_t slot);
uint32_t card_data_writes_get(const CardDataWriteRecord** out_ring, uint64_t* out_total, uint32_t* out_head);
void card_data_writes_reset();
