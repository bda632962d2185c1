// SIO0: the serial port through which the guest talks to the game pads and memory cards of the two
// controller ports. A written byte shifts for 1088 cycles, the device answers at the end of the shift and
// its acknowledge pulse follows 170 cycles later, raising interrupt line 7 when enabled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_ports.h"
#include "devices/pad.h"
#include "devices/sio_card.h"

constexpr uint32_t kSioBase = 0x1F801040;
constexpr uint32_t kSioTxRxAddr = 0x1F801040;
constexpr uint32_t kSioStatAddr = 0x1F801044;
constexpr uint32_t kSioModeAddr = 0x1F801048;
constexpr uint32_t kSioCtrlAddr = 0x1F80104A;
constexpr uint32_t kSioBaudAddr = 0x1F80104E;
constexpr uint32_t kSioPacingQuantumCycles = 64;

constexpr uint32_t kSioTraceEntries = 1u << 20;
constexpr uint32_t kSioIrqRingEntries = 1u << 20;

// One exchanged byte.
struct SioTraceEntry {
    uint32_t seq;
    uint32_t bytes;  // TX, RX, card state before, card state after (low to high)
    uint8_t device_before;
    uint8_t device_after;
    uint16_t ctrl;
    uint32_t guest_func;
    uint8_t card_abort;
    uint8_t legacy_countdown;
    uint8_t in_exception;
    uint8_t guest_byte_7514;
    uint32_t sr;
    uint8_t saved_state_slot0;
    uint8_t saved_state_slot1;
};

// One raised (or armed) SIO interrupt.
struct SioIrqEntry {
    uint32_t irq_seq;
    uint32_t exchange_seq;
    uint32_t istat_before;
    uint32_t istat_after;
    uint32_t card_state;
    uint32_t device;
    uint32_t ctrl;
    uint32_t guest_func;
    uint32_t guest_byte_7514;
    uint8_t source;
    uint8_t slot;
    uint8_t delay;
};

struct SioArmAudit {
    uint32_t exchanges;
    uint32_t acks_armed;
    uint32_t no_ack;
    uint32_t ack_without_enable;
    uint16_t ctrl;
    uint16_t stat_before;
    uint16_t stat_after;
    int32_t countdown_after;
};

enum SioAuditDevice { kSioAuditCard = 0, kSioAuditPad = 1, kSioAuditNone = 2 };

struct SioPaceState {
    int64_t v[16];
};

void sio_init();
// The registers and the cycle clock's entry points are in core/device_ports.h.
void sio_tick_quantum();

uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
// 1 while a byte shifts or its acknowledge is still ahead (the cycle-paced exchange is under way).
int sio_get_timing_active();

// Rings indexed by sequence modulo their capacity; the result is the sequence count.
uint32_t sio_get_trace(const SioTraceEntry** out_ring, uint32_t* out_index);
uint32_t sio_get_irq_ring(const SioIrqEntry** out_ring, uint32_t* out_index);
void sio_get_freeze_diag(int* out_armed, int* out_countdown, uint16_t* out_stat, uint16_t* out_ctrl,
                         int* out_card_busy);
void sio_get_pace_state(SioPaceState* out);
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
uint64_t sio_get_tx_writes();
uint64_t sio_get_tx_gated();
uint16_t sio_get_last_ctrl_on_tx();
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown);
void sio_get_card_arm_audit(SioArmAudit out[3]);
int32_t sio_get_card_arm_countdown_after();

// Snapshot section (type 13 of the machine-state snapshot).
constexpr uint32_t kSioSnapshotBytes = 557;
constexpr uint32_t kSioSnapshotBytesNoRumble = 541;
uint32_t sio_snapshot_bytes();
int sio_snapshot_write(uint8_t* buf, uint32_t capacity = kSioSnapshotBytes);
int sio_snapshot_read(const uint8_t* buf, uint32_t len);
void sio_snapshot_dump(char* text, size_t capacity);
void sio_snapshot_section_ends(uint32_t out[5]);
