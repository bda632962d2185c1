// SIO0 port: registers, byte pacing, the acknowledge interrupt and the routing of bytes to pads and cards.
#include "devices/sio.h"

#include <cstring>

#include "core/env_switch.h"
#include "devices/sio_internal.h"

namespace {

// Dropping the top three address bits makes the cached and uncached mirrors of a register select
// the same case: 0xBF801044 and 0x9F801044 both become 0x1F801044.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint8_t kPadAddressByte = 0x01;
constexpr uint8_t kCardAddressByte = 0x81;
constexpr uint32_t kGuestByteProbeAddr = 0x00007514;
constexpr uint32_t kDebugPollMask = 0x3FF;  // every 1024 register accesses

// Diagnostics, except that trace_seq and irq_seq also pick the ring slots and access_count paces
// the debug poll. sio_init replaces the port alone, so these run on when a machine starts.
struct SioCounters {
    uint64_t tx_writes;
    uint64_t tx_gated;
    uint16_t last_ctrl_on_tx;
    uint64_t tx_buffered_writes;
    uint64_t tx_dropped;
    uint64_t promotions;
    uint64_t promotions_in_card;
    uint64_t shift_completions;
    uint64_t ack_fires;
    uint64_t pad_bytes_in_card_data;
    uint64_t advance_called;
    uint64_t advance_with_work;
    uint32_t access_count;
    uint32_t irq_seq;
    uint32_t trace_seq;
};

struct SioModule {
    SioPortState port;
    SioCounters count;
    SioArmAudit audit[3];
    int32_t card_arm_countdown_after;
    // Cleared at the start of sio_process_byte, set there when an address byte cuts off a card
    // exchange, and read by trace_append at the end of the same byte.
    bool card_abort_this_byte;
};

SioModule s_sio;
// The rings are large and written in place; they live outside the module record so a reset stays cheap.
SioTraceEntry s_trace[kSioTraceEntries];
SioIrqEntry s_irq_ring[kSioIrqRingEntries];
int s_pad_sync_env = -1;

SioPortState& P() { return s_sio.port; }

bool pad_sync_mode() { return psx_env_off_unless_1("PSX_SIO_PAD_SYNC_RX", s_pad_sync_env); }

// Feeds the pad_bytes_in_card_data counter; the routing of bytes does not depend on it.
bool card_data_phase(uint32_t state) { return state == 10 || state == 14; }

// Drops the shifting byte, the buffered byte and the waiting ACK without handling them.
// timing_active, bus_owner and bus_byte_index stay as they are, so callers set those themselves.
void clear_pacing() {
    SioPortState& p = P();
    p.shift_active = 0;
    p.shift_remaining = 0;
    p.tx_buffered = 0;
    p.pending_ack = 0;
    p.ack_remaining = 0;
}

bool pacing_pending() {
    const SioPortState& p = P();
    return p.shift_active || p.tx_buffered || p.pending_ack;
}

void debug_poll_tick() {
    // The test uses the count before the increment, so the poll falls on accesses 1024, 2048 and
    // so on.
    if ((s_sio.count.access_count++ & kDebugPollMask) == kDebugPollMask) sio_host_debug_poll();
}

// The source, slot, delay and exchange number come from the port fields latched when the ACK was
// set up, because the live device may have changed by the time the interrupt is raised.
void irq_ring_append(uint32_t istat_before, uint32_t istat_after) {
    const SioPortState& p = P();
    SioIrqEntry& e = s_irq_ring[s_sio.count.irq_seq % kSioIrqRingEntries];
    e.irq_seq = s_sio.count.irq_seq++;
    e.exchange_seq = p.irq_seq;
    e.istat_before = istat_before;
    e.istat_after = istat_after;
    e.card_state = mc_protocol().live.state;
    e.device = p.active_device;
    e.ctrl = p.ctrl;
    e.guest_func = sio_host_current_func();
    e.guest_byte_7514 = sio_host_guest_byte(kGuestByteProbeAddr);
    e.source = p.irq_source;
    e.slot = p.irq_slot;
    e.delay = p.irq_delay;
}

// Must run after the device has handled the byte, since rx_data, the card state and the active
// device are read here as results; the two "before" values are passed in.
void trace_append(uint8_t tx, uint32_t card_before, uint32_t device_before) {
    const SioPortState& p = P();
    const McProtocol& mc = mc_protocol();
    SioTraceEntry& e = s_trace[s_sio.count.trace_seq % kSioTraceEntries];
    e.seq = s_sio.count.trace_seq++;
    // From the low byte up: sent, received, card state before, card state after. Sending 0x81,
    // receiving 0xFF and moving the card from state 0 to 1 gives 0x0100FF81.
    e.bytes = uint32_t{tx} | uint32_t{p.rx_data} << 8 | (card_before & 0xFF) << 16 | (mc.live.state & 0xFF) << 24;
    e.device_before = static_cast<uint8_t>(device_before);
    e.device_after = static_cast<uint8_t>(p.active_device);
    e.ctrl = p.ctrl;
    e.guest_func = sio_host_current_func();
    e.card_abort = s_sio.card_abort_this_byte ? 1 : 0;
    int32_t cd = p.legacy_irq_countdown;
    e.legacy_countdown = static_cast<uint8_t>(cd < 0 ? 0 : (cd > 255 ? 255 : cd));
    e.in_exception = sio_host_in_exception();
    e.guest_byte_7514 = sio_host_guest_byte(kGuestByteProbeAddr);
    e.sr = sio_host_sr();
    e.saved_state_slot0 = static_cast<uint8_t>(mc.saved[0].state);
    e.saved_state_slot1 = static_cast<uint8_t>(mc.saved[1].state);
}

void raise_sio_irq() {
    SioPortState& p = P();
    // Sampled ahead of the raise so that the ring entry shows whether the interrupt bit was
    // already set.
    const uint32_t before = sio_host_istat();
    p.stat |= sio_stat::kIrq;
    p.pending_ack_irq_en = 0;
    sio_host_raise_irq7(p.irq_source);
    sio_host_note_irq_raised();
    irq_ring_append(before, sio_host_istat());
}

void clear_timing_when_idle() {
    // A promoted byte can still be shifting when the previous byte's ACK fires; clearing the flag
    // then would make sio_advance skip that shift.
    if (!pacing_pending()) P().timing_active = 0;
}

// The acknowledge pulse at the end of a byte, with the pending flag already cleared.
void fire_ack_irq() {
    // The caller clears pending_ack first because this function may set it again to ask for a
    // retry; deselect relies on that to see whether the ACK is still owed.
    SioPortState& p = P();
    p.stat |= sio_stat::kAckLevel;
    // Two status reads will show the level; the second one clears it in sio_read.
    p.ack_visible_reads = 2;
    // The interrupt goes ahead if it was enabled when the byte was written or is enabled now. With
    // neither, the guest can still see the level by polling the status.
    if (!p.pending_ack_irq_en && !(p.ctrl & sio_ctrl::kAckIrqEnable)) return;
    const bool card_path = p.irq_source == kAckSourceCard || p.active_device == kSioDeviceCard;
    if (card_path) {
        if (sio_host_istat() & (1u << kSioIrqLine)) {
            // The guest has not acknowledged the previous SIO interrupt yet: a second edge would be lost.
            p.pending_ack = 1;
            p.ack_remaining = kSioAckRetryCycles;
            // Forces the retry past the enable test above even if the guest has switched the ACK
            // interrupt off in the meantime. The early return also keeps a deferred ACK out of
            // ack_fires.
            p.pending_ack_irq_en = 1;
            if (card_handoff_armed()) card_handoff_record(kHandoffAckDeferred, 0);
            return;
        }
        raise_sio_irq();
        // Takes an absolute time, the current cycle plus the deferral length, not a duration.
        card_extend_switch_deferral(sio_host_cycle() + kCardSwitchDeferralCycles);
        if (card_handoff_armed()) card_handoff_record(kHandoffAckRaised, 0);
    } else {
        raise_sio_irq();
    }
    ++s_sio.count.ack_fires;
    clear_timing_when_idle();
}

// The ACK enable travels with the byte, so a later control write does not take away the interrupt
// of a byte already sent. timing_active must be set or sio_advance would not count the shift down.
void start_shift(uint8_t byte, uint32_t ack_irq_en) {
    SioPortState& p = P();
    p.shift_active = 1;
    p.shift_byte = byte;
    p.shift_remaining = kSioShiftCycles;
    p.shift_ack_irq_en = ack_irq_en;
    p.timing_active = 1;
}

void sio_process_byte(uint8_t byte);

// The device answers at the end of the shift, not when the byte is written. Its answer leaves
// kAckLevel in stat, which is turned here into a delayed ACK before any buffered byte starts
// shifting.
void handle_shift_complete() {
    SioPortState& p = P();
    const uint8_t byte = p.shift_byte;
    p.shift_active = 0;
    p.shift_remaining = 0;
    sio_process_byte(byte);
    ++s_sio.count.shift_completions;
    p.irq_delay = kSioAckDelayCycles;
    // Read after the byte is processed, because the first byte of a select period is the one that
    // chooses the device.
    p.irq_source = p.active_device == kSioDeviceCard ? kAckSourceCard : kAckSourcePad;
    p.irq_slot = static_cast<uint8_t>(p.selected_slot);
    p.irq_card_state = static_cast<uint8_t>(mc_protocol().live.state);
    // sio_process_byte has already advanced the counter, so this is the count including the byte
    // just finished.
    p.irq_seq = sio_get_seq();
    if (p.stat & sio_stat::kAckLevel) {
        p.pending_ack = 1;
        p.ack_remaining = kSioAckDelayCycles;
        p.pending_ack_irq_en = p.shift_ack_irq_en;
    }
    // Hides the level until fire_ack_irq sets it again at the end of the delay; otherwise a
    // polling guest would see the ACK at once.
    p.stat &= static_cast<uint16_t>(~sio_stat::kAckLevel);
    if (p.tx_buffered) {
        p.tx_buffered = 0;
        // The next shift starts while this byte's ACK delay is still running, which is why
        // pacing_walk has to handle both countdowns together.
        start_shift(p.tx_buffer, p.tx_buffer_ack_irq_en);
        ++p.bus_byte_index;
        ++s_sio.count.promotions;
        if (p.active_device == kSioDeviceCard) ++s_sio.count.promotions_in_card;
        p.stat |= sio_stat::kRxPresent | sio_stat::kTxDone;
    } else {
        p.stat |= sio_stat::kShiftDone;
        if (!p.pending_ack) p.timing_active = 0;
    }
}

// Walks the shift and ACK countdowns together until the first of them is due; that event is handled and
// the rest of the step is dropped (the clock ends its steps at the deadlines this port reports).
void pacing_walk(int32_t n) {
    SioPortState& p = P();
    // A shift already at zero completes first and uses none of this step's cycles.
    if (p.shift_active && p.shift_remaining <= 0) {
        handle_shift_complete();
        return;
    }
    if (p.shift_active) {
        const int32_t c = p.shift_remaining;
        if (!p.pending_ack) {
            if (n >= c) handle_shift_complete();
            else p.shift_remaining -= n;
            return;
        }
        // With 100 cycles of shift and 40 of ACK left, a step of 60 fires the ACK and leaves 60 of
        // shift; the other 20 cycles are dropped. On a tie the shift completes first.
        const int32_t d = p.ack_remaining;
        if (d <= 0) {
            p.pending_ack = 0;
            fire_ack_irq();
        } else if (d < c && d <= n) {
            // Charged before firing, and by d rather than n, so that the shift stands exactly at
            // the moment of the ACK.
            p.shift_remaining -= d;
            p.pending_ack = 0;
            fire_ack_irq();
        } else if (c <= n && c <= d) {
            p.ack_remaining -= c;
            handle_shift_complete();
        } else {
            p.shift_remaining -= n;
            p.ack_remaining -= n;
        }
        return;
    }
    if (p.pending_ack) {
        if (p.ack_remaining <= n || p.ack_remaining <= 0) {
            p.pending_ack = 0;
            fire_ack_irq();
        } else {
            p.ack_remaining -= n;
        }
    }
}

// Counts calls, not cycles: register reads, sio_tick and sio_tick_quantum each take one off. A
// countdown of 3 raises the interrupt on the third call.
void legacy_countdown_step() {
    SioPortState& p = P();
    if (!p.legacy_irq_pending || p.legacy_irq_countdown <= 0) return;
    if (--p.legacy_irq_countdown != 0) return;
    p.stat |= sio_stat::kTxReady | sio_stat::kTxDone | sio_stat::kAckLevel | sio_stat::kIrq;
    p.legacy_irq_pending = 0;
    p.ack_visible_reads = 2;
    const uint32_t before = sio_host_istat();
    sio_host_raise_irq7(0);
    irq_ring_append(before, sio_host_istat());
}

// Overwrites the live context, so whatever it held is gone unless it was stored in saved[] before.
void card_load_saved_context(uint32_t slot) {
    McProtocol& mc = mc_protocol();
    mc.live = mc.saved[slot & 1];
}

// The slot and the active device are set and the transaction is opened before the protocol sees
// the byte; the last call can then drop a transaction that got no answer.
void card_start_command(uint8_t byte) {
    McProtocol& mc = mc_protocol();
    mc.slot = P().selected_slot & 1;
    P().active_device = kSioDeviceCard;
    mc_txn_open();
    mc_process_byte(byte);
    mc_txn_drop_if_unanswered();
}

// The guest reads 0xFF and no ACK level is set, so this answer schedules no ACK. active_device is
// left alone.
void nobody_answers() {
    SioPortState& p = P();
    p.stat |= sio_stat::kReset;
    p.rx_data = 0xFF;
}

// With no device active, the first byte picks one and later bytes stay with it until deselect or
// reset. The exception is an idle card, which gives way to a pad address byte.
void sio_process_byte(uint8_t byte) {
    SioPortState& p = P();
    McProtocol& mc = mc_protocol();
    const uint32_t card_before = mc.live.state;
    const uint32_t device_before = p.active_device;
    s_sio.card_abort_this_byte = false;
    switch (p.active_device) {
        case kSioDeviceNone:
            // The slot is latched here, so changing the port bit in the middle of an exchange does
            // not redirect its remaining bytes.
            p.selected_slot = sio_ctrl::port(p.ctrl);
            if (byte == kPadAddressByte) {
                // A pad poll can interrupt a card exchange. Its context is parked under the card's
                // own slot, and the live state is zeroed so that the card looks idle meanwhile.
                if (mc.live.state != 0) {
                    mc.saved[mc.slot & 1] = mc.live;
                    mc.live.state = 0;
                }
                p.active_device = kSioDevicePad;
                pad_process_byte(byte);
                break;
            }
            // Brings back the context parked for this slot, so that a byte other than an address
            // can continue an interrupted exchange below.
            card_load_saved_context(p.selected_slot);
            if (byte == kCardAddressByte) {
                // An address byte means the guest is starting over: the unfinished exchange is
                // noted as aborted and its transaction closed before a new one opens.
                if (mc.live.state != 0) {
                    mc_note_abort();
                    s_sio.card_abort_this_byte = true;
                    if (mc_txn_is_open()) mc_txn_close(kTxnReprobed);
                    mc.live.state = 0;
                }
                // A restored context is continued if it belongs to the selected slot. If slot 1 is
                // selected while mc.slot is still 0, the context is discarded and nobody answers.
                card_start_command(byte);
            } else if (mc.live.state != 0 && mc.slot == p.selected_slot) {
                p.active_device = kSioDeviceCard;
                if (!mc_txn_is_open()) mc_txn_open();
                mc_process_byte(byte);
            } else {
                if (mc.live.state != 0 && mc_txn_is_open()) mc_txn_close(kTxnSlotConflict);
                mc.live.state = 0;
                nobody_answers();
            }
            break;
        case kSioDevicePad:
            if (card_data_phase(mc.live.state) || card_data_phase(mc.saved[0].state) ||
                card_data_phase(mc.saved[1].state))
                ++s_sio.count.pad_bytes_in_card_data;
            pad_process_byte(byte);
            break;
        case kSioDeviceCard:
            // State 0 with the card still active means its command has ended, so a new address
            // byte may start another exchange without a deselect in between.
            if (mc.live.state != 0) {
                mc_process_byte(byte);
            } else if (byte == kCardAddressByte) {
                card_start_command(byte);
            } else if (byte == kPadAddressByte) {
                p.active_device = kSioDevicePad;
                p.selected_slot = sio_ctrl::port(p.ctrl);
                pad_process_byte(byte);
            } else {
                nobody_answers();
            }
            break;
        default:
            nobody_answers();
            break;
    }
    ++p.seq;
    trace_append(byte, card_before, device_before);
}

int audit_index(uint32_t device) {
    switch (device) {
        case kSioDeviceCard: return kSioAuditCard;
        case kSioDevicePad: return kSioAuditPad;
        default: return kSioAuditNone;
    }
}

// Called with the status after arming. Since arming clears kAckLevel in tx_write_pad_sync, both
// that bit and armed have to be tested to tell an answered exchange from an unanswered one.
void audit_update(int idx, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, bool armed, int32_t countdown) {
    SioArmAudit& a = s_sio.audit[idx];
    ++a.exchanges;
    if (armed) ++a.acks_armed;
    if (!(stat_after & sio_stat::kAckLevel) && !armed) ++a.no_ack;
    if ((stat_after & sio_stat::kAckLevel || armed) && !(ctrl & sio_ctrl::kAckIrqEnable)) ++a.ack_without_enable;
    a.ctrl = ctrl;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown_after = countdown;
    if (idx == kSioAuditCard) s_sio.card_arm_countdown_after = countdown;
}

// Pad exchanges without pacing: the byte is answered at once and only the acknowledge is delayed.
void tx_write_pad_sync(uint8_t byte) {
    // The reply is in rx_data before the register write returns. Any byte still shifting or
    // buffered is discarded by clear_pacing without reaching a device.
    SioPortState& p = P();
    const uint16_t stat_before = p.stat;
    ++p.bus_byte_index;
    clear_pacing();
    p.bus_owner = kBusOwnerPad;
    p.timing_active = 0;
    sio_process_byte(byte);
    // With the ACK interrupt disabled, the level the pad set stays visible in stat and no
    // countdown starts.
    const bool armed = (p.stat & sio_stat::kAckLevel) && (p.ctrl & sio_ctrl::kAckIrqEnable);
    if (armed) {
        sio_host_note_ack_armed();
        p.pending_ack = 1;
        p.ack_remaining = kSioPadSyncAckCycles;
        p.pending_ack_irq_en = 1;
        // The level is taken back for the length of the delay; fire_ack_irq sets it again.
        p.stat &= static_cast<uint16_t>(~(sio_stat::kTxReady | sio_stat::kTxDone | sio_stat::kAckLevel));
        p.irq_source = kAckSourcePad;
        p.irq_delay = kSioAckDelayCycles;
        p.timing_active = 1;
    } else {
        p.stat |= sio_stat::kReset;
    }
    audit_update(audit_index(p.active_device), p.ctrl, stat_before, p.stat, armed, p.legacy_irq_countdown);
}

// Selects what goes into the handoff record; it has no influence on how a byte is sent.
bool is_card_command_byte(uint8_t b) { return b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57; }

void tx_write(uint8_t byte) {
    SioPortState& p = P();
    ++s_sio.count.tx_writes;
    p.tx_data = byte;
    s_sio.count.last_ctrl_on_tx = p.ctrl;
    // Done ahead of the transmit-enable test, so a card address written while the transmitter is
    // off still arms the handoff record.
    if (byte == kCardAddressByte && (p.ctrl & sio_ctrl::kSelect)) card_handoff_arm();
    if (card_handoff_armed() && is_card_command_byte(byte)) card_handoff_record(kHandoffTxByte, byte);
    if (!(p.ctrl & sio_ctrl::kTxEnable)) {
        ++s_sio.count.tx_gated;
        return;
    }
    // An active card keeps the paced path even in this mode. Otherwise the pad path is taken once
    // a pad is active or owns the bus, or when the byte is the pad address.
    if (pad_sync_mode() && p.active_device != kSioDeviceCard &&
        (p.active_device == kSioDevicePad || p.bus_owner == kBusOwnerPad || byte == kPadAddressByte)) {
        tx_write_pad_sync(byte);
        return;
    }
    // The first byte after a select names the owner of the bus for the whole period.
    if (p.bus_byte_index == 0) {
        p.bus_owner = byte == kCardAddressByte ? kBusOwnerCard
                      : byte == kPadAddressByte ? kBusOwnerPad
                                                : kBusOwnerOther;
    }
    ++p.bus_byte_index;
    const uint32_t ack_en = (p.ctrl & sio_ctrl::kAckIrqEnable) ? 1 : 0;
    // Skipped when both places are taken, because the byte is then dropped below and will bring no
    // ACK.
    if (ack_en && (!p.shift_active || !p.tx_buffered)) sio_host_note_ack_armed();
    // One byte shifts and one waits. Of three quick writes the first starts shifting, the second
    // is buffered and the third is dropped and counted.
    if (!p.shift_active) {
        p.stat &= static_cast<uint16_t>(~(sio_stat::kTxReady | sio_stat::kTxDone));
        start_shift(byte, ack_en);
    } else if (!p.tx_buffered) {
        p.tx_buffered = 1;
        p.tx_buffer = byte;
        p.tx_buffer_ack_irq_en = ack_en;
        p.stat &= static_cast<uint16_t>(~sio_stat::kTxDone);
        ++s_sio.count.tx_buffered_writes;
    } else {
        ++s_sio.count.tx_dropped;
    }
}

// Leaves flag untouched, so the value deselect has just copied into the saved context survives the
// clearing.
void clear_card_context_fields(McContext& c) {
    c.state = 0;
    c.cmd = 0;
    c.sector = 0;
    c.sector_msb = 0;
    c.sector_lsb = 0;
    c.data_idx = 0;
    c.checksum = 0;
}

// The /JOY line went high: the transaction of this select period ends for every device.
void deselect() {
    SioPortState& p = P();
    McProtocol& mc = mc_protocol();
    bool ack_survives = false;
    int32_t survivor_count = 0;
    if (p.active_device == kSioDeviceCard) {
        // Finishes a byte whose time is already up, so its reply and ACK are not lost. A shift
        // with cycles left is discarded by clear_pacing further down.
        if (p.shift_active && p.shift_remaining <= 0) handle_shift_complete();
        if (p.pending_ack) {
            p.pending_ack = 0;
            if (card_handoff_armed()) card_handoff_record(kHandoffAckEarly, 0);
            // The card's ACK is delivered now, ahead of its delay, because the pacing state is
            // about to be cleared. If the previous interrupt is still unacknowledged, fire_ack_irq
            // puts it back as pending and it must outlive the deselect.
            fire_ack_irq();
            if (p.pending_ack) {
                ack_survives = true;
                survivor_count = p.ack_remaining;
            }
        }
        if (mc_txn_is_open() && mc.live.state != 0) mc_txn_close(kTxnDeselected);
        mc.saved[mc.slot & 1].flag = mc.live.flag;
    }
    clear_card_context_fields(mc.live);
    clear_card_context_fields(mc.saved[0]);
    clear_card_context_fields(mc.saved[1]);
    pad_reset_protocol();
    p.active_device = kSioDeviceNone;
    clear_pacing();
    p.bus_owner = kBusOwnerNone;
    p.bus_byte_index = 0;
    p.timing_active = 0;
    // clear_pacing has wiped the retry, so it is rebuilt here. The source is set to card because
    // active_device is now none and fire_ack_irq would otherwise leave the card path;
    // timing_active keeps the countdown running.
    if (ack_survives) {
        p.pending_ack = 1;
        p.ack_remaining = survivor_count > 0 ? survivor_count : kSioAckRetryCycles;
        p.pending_ack_irq_en = 1;
        p.irq_source = kAckSourceCard;
        p.timing_active = 1;
    }
    p.stat |= sio_stat::kReset;
    if (!mc_txn_is_open()) card_unstick_try();
}

void sio_reset_by_ctrl() {
    SioPortState& p = P();
    // Tested before mc_reset_protocol, while the live state still shows whether an exchange was
    // under way.
    if (mc_protocol().live.state != 0) mc_note_abort();
    if (mc_txn_is_open()) mc_txn_close(kTxnSioReset);
    p.stat = sio_stat::kReset;
    p.mode = 0;
    p.baud = 0;
    // The control register ends at 0 even if the write that asked for the reset carried other
    // bits.
    p.ctrl = 0;
    pad_reset_protocol();
    mc_reset_protocol();
    p.active_device = kSioDeviceNone;
    p.legacy_irq_pending = 0;
    p.legacy_irq_countdown = 0;
    p.ack_visible_reads = 0;
    clear_pacing();
    p.bus_owner = kBusOwnerNone;
    p.bus_byte_index = 0;
    p.timing_active = 0;
}

void ctrl_write(uint16_t v) {
    SioPortState& p = P();
    const uint16_t prev = p.ctrl;
    p.ctrl = v;
    if (v & sio_ctrl::kAcknowledge) {
        p.stat &= static_cast<uint16_t>(~(sio_stat::kAckLevel | sio_stat::kIrq));
        p.ack_visible_reads = 0;
    }
    if (v & sio_ctrl::kReset) sio_reset_by_ctrl();

    // Edges are taken from prev and v, not from p.ctrl, which the reset above may have zeroed.
    const bool was_selected = prev & sio_ctrl::kSelect;
    const bool selected = v & sio_ctrl::kSelect;
    const bool tx_falls = (prev & sio_ctrl::kTxEnable) && !(v & sio_ctrl::kTxEnable);
    if (was_selected) {
        // Switching the transmitter off cancels the bytes and the ACK in flight. Since this comes
        // before deselect, a cancelled ACK is not fired there.
        if (tx_falls && pacing_pending()) {
            clear_pacing();
            p.stat |= sio_stat::kReset;
            // Still selected: the active device, bus owner and byte index are kept, so the
            // exchange can go on once the transmitter is back on.
            if (selected) {
                p.timing_active = 0;
                return;
            }
            p.bus_owner = kBusOwnerNone;
            p.bus_byte_index = 0;
            p.timing_active = 0;
        }
        // Runs on the falling edge of select alone; writes that leave the port unselected do not
        // repeat it.
        if (!selected) deselect();
    } else if (selected) {
        p.bus_owner = kBusOwnerNone;
        p.bus_byte_index = 0;
        if (tx_falls && pacing_pending()) {
            clear_pacing();
            p.stat |= sio_stat::kReset;
            p.timing_active = 0;
        }
    } else if (tx_falls && pacing_pending()) {
        clear_pacing();
        p.bus_owner = kBusOwnerNone;
        p.bus_byte_index = 0;
        p.timing_active = 0;
        p.stat |= sio_stat::kReset;
    }
}

}  // namespace

// Hands out the live record itself, so changes made through the reference take effect at once.
SioPortState& sio_port_state() { return s_sio.port; }

// The level set here is a request: after sio_process_byte, the paced and the pad-sync paths look
// for it and turn it into a delayed ACK.
void sio_device_reply(uint8_t rx, bool ack) {
    SioPortState& p = P();
    p.rx_data = rx;
    p.stat |= sio_stat::kShiftDone;
    if (ack) p.stat |= sio_stat::kAckLevel;
}

// A starting machine's port counts its exchanges from 0, as the first machine of the process does: the
// count reaches the snapshot (the sequence of the last interrupt's exchange).
void sio_init() {
    s_sio.port = SioPortState{};
    s_sio.port.rx_data = 0xFF;
    s_sio.port.stat = sio_stat::kReset;
    pad_init();
    mc_init();
}

// Reads change state. The legacy countdown steps first, so a status read can already show the
// interrupt that this very read brought due.
uint32_t sio_read(uint32_t addr) {
    debug_poll_tick();
    legacy_countdown_step();
    card_unstick_tick();
    SioPortState& p = P();
    switch (addr & kPhysMask) {
        case kSioTxRxAddr: {
            const uint8_t v = p.rx_data;
            p.stat &= static_cast<uint16_t>(~sio_stat::kRxPresent);
            const McProtocol& mc = mc_protocol();
            if (p.active_device == kSioDeviceCard && mc.live.state >= 10 && mc.live.state <= 12)
                card_data_writes_arm(v, mc.live.state, static_cast<uint8_t>(mc.live.data_idx),
                                     static_cast<uint8_t>(mc.slot));
            return v;
        }
        case kSioStatAddr: {
            const uint16_t v = p.stat;
            // The value is copied before the level is cleared. Starting from 2, the first and
            // second reads return the level and the third does not.
            if (p.ack_visible_reads > 0 && --p.ack_visible_reads == 0)
                p.stat &= static_cast<uint16_t>(~sio_stat::kAckLevel);
            return v;
        }
        case kSioModeAddr: return p.mode;
        case kSioCtrlAddr: return p.ctrl;
        case kSioBaudAddr: return p.baud;
        default: return 0;
    }
}

void sio_write(uint32_t addr, uint32_t value) {
    debug_poll_tick();
    SioPortState& p = P();
    switch (addr & kPhysMask) {
        case kSioTxRxAddr: tx_write(static_cast<uint8_t>(value)); break;
        case kSioModeAddr: p.mode = static_cast<uint16_t>(value); break;
        case kSioCtrlAddr: ctrl_write(static_cast<uint16_t>(value)); break;
        case kSioBaudAddr: p.baud = static_cast<uint16_t>(value); break;
        default: break;
    }
    // Zero cycles leave the byte pacing alone, but the legacy countdown and the card unstick check
    // still take a step.
    sio_tick(0);
}

void sio_tick(int32_t cycles) {
    if (cycles > 0) pacing_walk(cycles);
    legacy_countdown_step();
    card_unstick_tick();
}

// Moves the shift and ACK countdowns only, unlike sio_tick, and returns at once while
// timing_active is 0.
void sio_advance(int32_t cycles) {
    ++s_sio.count.advance_called;
    if (!P().timing_active) return;
    ++s_sio.count.advance_with_work;
    if (cycles > 0) pacing_walk(cycles);
}

// Gives the distance to the nearest countdown, or 0xFFFFFFFF if there is none or the line is
// masked. With 200 cycles of shift and 30 of ACK left it returns 30. The end of a shift counts
// too, because it can start an ACK delay.
uint32_t sio_cycles_to_irq(uint32_t imask) {
    if (!(imask & (1u << kSioIrqLine))) return 0xFFFFFFFFu;
    const SioPortState& p = P();
    uint32_t best = 0xFFFFFFFFu;
    auto consider = [&best](int32_t v) {
        // Countdowns at zero or below are passed over; sio_is_quiet reports those as not quiet
        // instead.
        if (v > 0 && static_cast<uint32_t>(v) < best) best = static_cast<uint32_t>(v);
    };
    if (p.legacy_irq_pending) consider(p.legacy_irq_countdown);
    if (p.timing_active) {
        if (p.pending_ack) consider(p.ack_remaining);
        if (p.shift_active) consider(p.shift_remaining);
    }
    return best;
}

void sio_tick_quantum() {
    pacing_walk(static_cast<int32_t>(kSioPacingQuantumCycles));
    legacy_countdown_step();
    card_unstick_tick();
}

uint16_t sio_peek_stat() { return P().stat; }
uint16_t sio_peek_ctrl() { return P().ctrl; }
uint8_t sio_peek_rx_data() { return P().rx_data; }
int sio_get_timing_active() { return P().timing_active ? 1 : 0; }

// Returns the total number of entries written, while out_index is the slot the next one will use.
// A total above the ring size means the oldest entries have been overwritten.
uint32_t sio_get_trace(const SioTraceEntry** out_ring, uint32_t* out_index) {
    if (out_ring) *out_ring = s_trace;
    if (out_index) *out_index = s_sio.count.trace_seq % kSioTraceEntries;
    return s_sio.count.trace_seq;
}

uint32_t sio_get_irq_ring(const SioIrqEntry** out_ring, uint32_t* out_index) {
    if (out_ring) *out_ring = s_irq_ring;
    if (out_index) *out_index = s_sio.count.irq_seq % kSioIrqRingEntries;
    return s_sio.count.irq_seq;
}

uint32_t sio_get_seq() { return P().seq; }

// Tells how many status reads can be skipped without missing a debug poll. With the low bits of
// the count at 1000 it returns 23, because the 24th read polls; at 1023 it returns 0.
uint32_t sio_stat_reads_without_effect() {
    if (P().ack_visible_reads > 0 || !sio_is_quiet()) return 0;
    return kDebugPollMask - (s_sio.count.access_count & kDebugPollMask);
}

// Adds skipped reads to the count without polling, so n must not exceed what
// sio_stat_reads_without_effect returned or a poll is passed over.
void sio_count_stat_reads(uint32_t n) { s_sio.count.access_count += n; }

int sio_is_quiet() {
    const SioPortState& p = P();
    if (p.legacy_irq_pending || card_unstick_waiting() || mc_any_mid_transaction()) return 0;
    if (!p.timing_active) return 1;
    // A byte shifting or an ACK delay counts down to an event sio_cycles_to_irq reports; one already at 0
    // completes at whatever step comes next.
    if (p.shift_active && p.shift_remaining <= 0) return 0;
    if (p.pending_ack && p.ack_remaining <= 0) return 0;
    return 1;
}

void sio_get_freeze_diag(int* out_armed, int* out_countdown, uint16_t* out_stat, uint16_t* out_ctrl,
                         int* out_card_busy) {
    const SioPortState& p = P();
    if (out_armed) *out_armed = p.legacy_irq_pending ? 1 : 0;
    if (out_countdown) *out_countdown = p.legacy_irq_countdown;
    if (out_stat) *out_stat = p.stat;
    if (out_ctrl) *out_ctrl = p.ctrl;
    if (out_card_busy) *out_card_busy = mc_any_mid_transaction() ? 1 : 0;
}

void sio_get_pace_state(SioPaceState* out) {
    if (!out) return;
    const SioPortState& p = P();
    const SioCounters& c = s_sio.count;
    // Readers depend on this order. Entries 0, 11 and 15 are constants that hold their places.
    const int64_t v[16] = {1,
                           kSioPacingQuantumCycles,
                           p.shift_active,
                           p.shift_remaining,
                           p.tx_buffered,
                           p.pending_ack,
                           p.ack_remaining,
                           p.bus_owner,
                           p.bus_byte_index,
                           static_cast<int64_t>(c.tx_buffered_writes),
                           static_cast<int64_t>(c.tx_dropped),
                           0,
                           static_cast<int64_t>(c.promotions),
                           static_cast<int64_t>(c.promotions_in_card),
                           static_cast<int64_t>(c.pad_bytes_in_card_data),
                           0};
    // Copies 128 bytes, 16 values of 8 bytes, so the destination array must be at least that
    // large.
    std::memcpy(out->v, v, sizeof(v));
}

uint64_t sio_get_advance_called() { return s_sio.count.advance_called; }
uint64_t sio_get_advance_with_work() { return s_sio.count.advance_with_work; }
uint64_t sio_get_tx_writes() { return s_sio.count.tx_writes; }
uint64_t sio_get_tx_gated() { return s_sio.count.tx_gated; }
uint16_t sio_get_last_ctrl_on_tx() { return s_sio.count.last_ctrl_on_tx; }

// device is an index into the audit records, 0 to 2; other values are ignored.
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown) {
    if (device < 0 || device > 2) return;
    audit_update(device, ctrl, stat_before, stat_after, armed != 0, countdown);
}

// The array parameter is really a pointer, so null can be tested, but the caller must provide room
// for all three records.
void sio_get_card_arm_audit(SioArmAudit out[3]) {
    if (out) std::memcpy(out, s_sio.audit, sizeof(s_sio.audit));
}

int32_t sio_get_card_arm_countdown_after() { return s_sio.card_arm_countdown_after; }

