// Shared state of the SIO port, the pad protocol and the card protocol. Only the three SIO modules and
// the SIO snapshot include this header; everything else goes through sio.h, pad.h and sio_card.h.
#pragma once

#include <cstdint>

// ---- SIO port ----

namespace sio_stat {
constexpr uint16_t kTxReady = 1u << 0;
constexpr uint16_t kRxPresent = 1u << 1;
constexpr uint16_t kTxDone = 1u << 2;
constexpr uint16_t kAckLevel = 1u << 7;
constexpr uint16_t kIrq = 1u << 9;
constexpr uint16_t kReset = kTxReady | kTxDone;  // 0x0005
constexpr uint16_t kShiftDone = kTxReady | kRxPresent | kTxDone;
}  // namespace sio_stat

namespace sio_ctrl {
constexpr uint16_t kTxEnable = 1u << 0;
constexpr uint16_t kSelect = 1u << 1;
constexpr uint16_t kAcknowledge = 1u << 4;
constexpr uint16_t kReset = 1u << 6;
constexpr uint16_t kAckIrqEnable = 1u << 12;
constexpr uint16_t kPortSelect = 1u << 13;
inline uint32_t port(uint16_t ctrl) { return (ctrl >> 13) & 1u; }
}  // namespace sio_ctrl

enum SioDevice : uint32_t { kSioDeviceNone = 0, kSioDevicePad = 1, kSioDeviceCard = 2 };
enum SioBusOwner : uint32_t { kBusOwnerNone = 0, kBusOwnerCard = 1, kBusOwnerPad = 2, kBusOwnerOther = 3 };
enum SioAckSource : uint8_t { kAckSourceCard = 1, kAckSourcePad = 2 };

constexpr int32_t kSioShiftCycles = 1088;
constexpr int32_t kSioAckDelayCycles = 170;
constexpr int32_t kSioAckRetryCycles = 16;
constexpr int32_t kSioPadSyncAckCycles = 1258;
constexpr uint32_t kSioIrqLine = 7;

struct SioPortState {
    uint8_t tx_data;
    uint8_t rx_data;
    uint16_t stat, mode, ctrl, baud;

    uint32_t active_device;
    uint32_t selected_slot;

    // Pacing: one byte in the shifter, one buffered behind it, one acknowledge pulse pending.
    uint32_t timing_active;
    uint32_t shift_active;
    uint8_t shift_byte;
    int32_t shift_remaining;
    uint32_t shift_ack_irq_en;
    uint32_t tx_buffered;
    uint8_t tx_buffer;
    uint32_t tx_buffer_ack_irq_en;
    uint32_t pending_ack;
    int32_t ack_remaining;
    uint32_t pending_ack_irq_en;
    uint32_t bus_owner;
    uint32_t bus_byte_index;
    int32_t ack_visible_reads;

    // Countdown that only a restored older snapshot can arm.
    uint32_t legacy_irq_pending;
    int32_t legacy_irq_countdown;

    // Bookkeeping of the next acknowledge.
    uint8_t irq_source, irq_slot, irq_delay, irq_card_state;
    uint32_t irq_seq;

    uint32_t seq;  // exchange sequence number
};

SioPortState& sio_port_state();

// The answering device's byte: sets RX and STAT bits 0..2, and bit 7 when it acknowledges.
void sio_device_reply(uint8_t rx, bool ack);

// ---- Pads ----

struct PadPort {
    uint16_t buttons;
    uint8_t stick[4];  // left X, left Y, right X, right Y
    uint8_t analog;
    int8_t type_req;   // 0 digital, 1 analog, -1 none
    uint8_t in_config;
    uint8_t mode_locked;
    uint8_t supports_config;
    uint8_t rumble_map[6];
    uint8_t rumble_small, rumble_large;
};

enum PadProtocolState : uint32_t { kPadIdle = 0, kPadAwaitCommand = 1, kPadSendReply = 2 };
constexpr uint32_t kPadReplyBytes = 8;

struct PadState {
    PadPort port[2];
    uint8_t connected;  // bit n = port n
    uint8_t legacy_cfg;
    uint8_t multitap_analog;
    uint32_t state;
    int32_t served;  // port being served, -1 none
    uint8_t cmd;
    uint8_t reply[kPadReplyBytes];
    uint8_t reply_len;
    uint8_t reply_idx;
};

PadState& pad_state();

// ---- Card protocol ----

constexpr uint32_t kMcDataBytes = 128;
constexpr uint32_t kMcMaxState = 22;
constexpr uint8_t kMcFlagInitial = 0x08;

struct McContext {
    uint32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[kMcDataBytes];
    uint32_t data_idx;
    uint8_t checksum;
    uint8_t flag;
};

struct McProtocol {
    McContext live;
    uint32_t slot;  // card slot of the current command
    McContext saved[2];
};

McProtocol& mc_protocol();

// Card-side operations the port drives (sio_card.cpp).
void mc_process_byte(uint8_t byte);
void mc_init();                      // power-on protocol, no open transaction
void mc_reset_protocol();            // live protocol and both saved contexts back to idle (FLAG kept)
bool mc_any_mid_transaction();       // live or a saved context
bool mc_txn_is_open();
void mc_txn_open();
void mc_txn_close(uint8_t reason);
void mc_txn_drop_if_unanswered();
void mc_note_abort();
void mc_note_probe_caller();
void card_handoff_record(uint8_t event, uint8_t arg);
bool card_handoff_armed();
void card_handoff_arm();
void card_unstick_try();             // runs a pending unstick step when enabled and no transaction is open
void card_unstick_tick();            // as card_unstick_try, for the register-access paths
bool card_unstick_waiting();         // an unstick step is pending (card_unstick_try may act)
void card_extend_switch_deferral(uint64_t until);

enum McCloseReason : uint8_t {
    kTxnCompleted = 1,
    kTxnReprobed = 2,
    kTxnSioReset = 3,
    kTxnSlotConflict = 4,
    kTxnBadCommand = 5,
    kTxnDeselected = 6,
};

enum CardHandoffEvent : uint8_t {
    kHandoffTornRead = 1,
    kHandoffImaskSet = 2,
    kHandoffImaskClear = 3,
    kHandoffTxByte = 4,
    kHandoffAckRaised = 5,
    kHandoffUnstickPulse = 6,
    kHandoffAckEarly = 7,
    kHandoffAckDeferred = 8,
    kHandoffReraise = 9,
    kHandoffImaskHeld = 10,
};

// ---- Machine services (cycle clock, interrupt controller, guest RAM, diagnostics) ----

uint64_t sio_host_cycle();
void sio_host_raise_irq7(uint32_t detail);
uint32_t sio_host_istat();
uint32_t sio_host_imask();
void sio_host_istat_clear_bit7();
void sio_host_imask_force_bit7();
uint32_t sio_host_guest_word(uint32_t addr);  // little-endian RAM word, no side effects
uint8_t sio_host_guest_byte(uint32_t addr);
uint32_t sio_host_current_func();
uint32_t sio_host_last_store_pc();
uint8_t sio_host_in_exception();
uint32_t sio_host_sr();
void sio_host_note_ack_armed();   // hardware event ring: a written byte arms the acknowledge
void sio_host_note_irq_raised();  // hardware event ring: the acknowledge interrupt
void sio_host_debug_poll();
