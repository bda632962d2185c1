// Memory-card protocol on SIO0, the card job workarounds and the card logs.
#include "devices/sio_card.h"

#include <cstring>

#include "core/env_switch.h"
#include "devices/memcard.h"
#include "devices/sio_internal.h"

namespace {

// A card access starts with 0x81 and one of these three command bytes; mc_process_byte sends every
// other command back to kIdle without an acknowledge.
constexpr uint8_t kCmdRead = 0x52;
constexpr uint8_t kCmdGetId = 0x53;
constexpr uint8_t kCmdWrite = 0x57;
constexpr uint8_t kStatusGood = 0x47;       // "G"
constexpr uint8_t kStatusBadChecksum = 0x4E;  // "N"
constexpr uint8_t kStatusBadSector = 0xFF;
constexpr uint16_t kSectorUnknown = 0xFFFF;
constexpr uint32_t kImaskBit7 = 1u << 7;

// Protocol states.
enum : uint32_t {
    // The numbering matters: kIdle must stay 0 because a cleared McContext has to mean idle and
    // mc_any_mid_transaction tests for non-zero, and txn_append takes states from kReadAck1 up as
    // having a full address. A read runs 0 to 12, a write 0 to 5 and then 13 to 18, a get ID 0 to
    // 3 and then 19 to 22.
    kIdle = 0, kCommand = 1, kId1 = 2, kId2 = 3, kAddrMsb = 4, kAddrLsb = 5,
    kReadAck1 = 6, kReadAck2 = 7, kReadMsb = 8, kReadLsb = 9, kReadData = 10, kReadChecksum = 11, kReadEnd = 12,
    kWriteFirst = 13, kWriteData = 14, kWriteChecksum = 15, kWriteAck1 = 16, kWriteAck2 = 17, kWriteEnd = 18,
    kIdInfo1 = 19, kIdInfo2 = 20, kIdInfo3 = 21, kIdInfo4 = 22,
};

struct CardCounters {
    uint32_t probes, acks, cmds, reads, reads_done, last_caller;
    uint32_t aborts, abort_state, abort_ctrl, max_state;
};

// State of the interrupt and present workarounds. The cycle fields hold absolute values of
// sio_host_cycle, not durations.
struct CardWorkarounds {
    bool unstick_pending;
    uint32_t pulses;
    uint64_t cooldown_until;
    // Counts down the calls for which the mask bit is still held; 0 means the hold is used up,
    // which is why mc_init has to set -1 after clearing the struct.
    int32_t hold_countdown;  // -1 idle
    uint64_t defer_until;
    bool present_marks_armed;
    uint32_t present_mark_seq;
    uint64_t present_mark_cycle;
};

// The transaction being recorded; mc_txn_close copies it into s_txn_ring at seq modulo the
// capacity and only then advances seq.
struct CardTxnLog {
    CardTxnRecord live;
    bool open;
    uint32_t seq;
};

struct CardHandoffLog {
    CardHandoffEntry ring[kCardHandoffEntries];
    uint32_t count;
    bool armed;
};

// Keeps the first 32 finished reads and then stops, unlike the rings here, which overwrite their
// oldest entry.
struct CardReadSummary {
    CardReadSummaryRecord rec[kCardReadSummaryEntries];
    uint32_t count;
    uint64_t seq;
};

// A one-shot expectation: the next checked write whose low byte equals this byte is logged with
// the card state given when it was armed.
struct CardDataWrites {
    bool armed;
    uint8_t byte;
    uint32_t card_state;
    uint8_t data_idx;
    uint8_t slot;
    CardDataWriteRecord ring[kCardDataWriteEntries];
    uint64_t total;
};

struct CardModule {
    McProtocol proto;
    CardCounters count;
    CardWorkarounds wa;
    CardTxnLog txn;
    CardHandoffLog handoff;
    CardReadSummary reads;
    CardDataWrites data_writes;
};

CardModule s_card;
CardTxnRecord s_txn_ring[kCardTxnRingEntries];
int s_unstick_env = -1;

// Gates the forced interrupts and the mask hold. Torn-read logging, the thread-switch deferral and
// the present hold work without it.
bool unstick_enabled() { return psx_env_on_unless_0("PSX_ORV_CARD_UNSTICK", s_unstick_env); }

McContext power_on_context() {
    McContext c{};
    c.flag = kMcFlagInitial;
    return c;
}

// Drops the transfer but keeps the flag byte, which must outlive a reset: it is sent in reply to
// the command byte and only a finished write clears it.
void idle_context(McContext& c) {
    const uint8_t flag = c.flag;
    c = McContext{};
    c.flag = flag;
}

// Signed on purpose, since failure is a negative value: a guest word of 0xFFFFFFFF reads as -1.
int32_t job_status() { return static_cast<int32_t>(sio_host_guest_word(kCardJobStatusAddr)); }
uint32_t job_waiting() { return sio_host_guest_word(kCardJobWaitingAddr); }
uint32_t job_finished() { return sio_host_guest_word(kCardJobFinishedAddr); }

// Re-raises the SIO line the way a late acknowledge would.
void pulse_sio_line() {
    // Mask on and pending bit off come before the raise, so the new interrupt is neither masked
    // nor merged with one still pending.
    sio_host_imask_force_bit7();
    sio_host_istat_clear_bit7();
    sio_host_raise_irq7(0);
}

// One attempt to wake a waiting card job. Attempts are at least 17640 cycles apart, so a full run
// of 128 pulses spans about four frames.
void unstick_step() {
    CardWorkarounds& wa = s_card.wa;
    const uint64_t now = sio_host_cycle();
    // Leaves unstick_pending set, so a later call tries again once the cooldown is over.
    if (now < wa.cooldown_until) return;
    const int32_t status = job_status();
    // The job ended or failed, so nothing is left to wake; the pulse budget starts afresh for the
    // next job.
    if (job_finished() != 0 || status < 0) {
        wa.unstick_pending = false;
        wa.pulses = 0;
        return;
    }
    // The job is not waiting for an interrupt now. The pulse count is kept, and the next closed
    // transaction sets unstick_pending again.
    if (job_waiting() == 0) {
        wa.unstick_pending = false;
        return;
    }
    pulse_sio_line();
    wa.cooldown_until = now + kCardUnstickCooldownCycles;
    card_handoff_record(kHandoffUnstickPulse, static_cast<uint8_t>(status));
    // Once the budget is spent pending goes off, but pulses stays at the limit: each later closed
    // transaction then gets at most one more pulse until the count is reset.
    if (++wa.pulses >= kCardUnstickMaxPulses) wa.unstick_pending = false;
}

// XOR of both address bytes and the data. For sector 0x0123 with all-zero data it is 0x01 ^ 0x23 =
// 0x22.
uint8_t sector_checksum(const McContext& c) {
    uint8_t x = c.sector_msb ^ c.sector_lsb;
    for (uint32_t i = 0; i < kMcDataBytes; ++i) x ^= c.data[i];
    return x;
}

void load_read_sector(McContext& c, uint32_t slot) {
    // The range test comes first, so an out-of-range number never reaches memcard_read_sector. The
    // 0xFF filler still gets a matching checksum below; for such a sector the refusal shows in the
    // end byte, 0xFF.
    if (c.sector >= kMemcardFrames || memcard_read_sector(static_cast<int>(slot), c.sector, c.data) != 0)
        std::memset(c.data, 0xFF, kMcDataBytes);
    c.checksum = sector_checksum(c);
}

// Checks the received frame and stores it; returns the end status the card reports.
uint8_t finish_write(McContext& c, uint32_t slot) {
    const bool in_range = c.sector < kMemcardFrames;
    // Nothing is stored unless the checksum matches. With a bad checksum and a bad sector
    // together, the bad sector is reported.
    if (c.checksum != sector_checksum(c)) return in_range ? kStatusBadChecksum : kStatusBadSector;
    if (!in_range) return kStatusBadSector;
    // The file follows once the game has finished writing (memcard_flush_idle).
    if (memcard_write_sector(static_cast<int>(slot), c.sector, c.data) != 0) return kStatusBadSector;
    return kStatusGood;
}

// Logs one exchange after the state machine has taken its step, so the state seen here is already
// the next one.
void txn_append(uint8_t sent, uint8_t answered) {
    if (!s_card.txn.open) return;
    CardTxnRecord& r = s_card.txn.live;
    // Bytes past the 256th are counted but not stored, and the count stops at 0xFFFF instead of
    // wrapping.
    if (r.byte_count < kCardTxnBytes) {
        r.sent[r.byte_count] = sent;
        r.answered[r.byte_count] = answered;
    }
    if (r.byte_count < 0xFFFF) ++r.byte_count;
    r.exchange_seq_last = sio_port_state().seq;
    const McContext& c = s_card.proto.live;
    r.cmd = c.cmd;
    // For a read or a write the address is complete from this state on; until then the record
    // keeps 0xFFFF.
    if (c.state >= kReadAck1) r.sector = c.sector;
}

// A read that holds only 0x81 0x52 and one more byte was cut off at its first data byte: the game's
// card job will wait for an interrupt that never comes unless the line is raised again.
void torn_read_check(const CardTxnRecord& r) {
    // The third byte is the one answered with 0x5A in kId1. Longer reads that are cut off are left
    // to the ordinary unstick path.
    if (r.byte_count != 3 || r.sent[0] != 0x81 || r.sent[1] != kCmdRead) return;
    card_handoff_arm();
    s_card.wa.pulses = 0;
    card_handoff_record(kHandoffTornRead, kCmdRead);
    // Done even when the unstick switch is off: thread switches are deferred for two frames from
    // now.
    card_extend_switch_deferral(sio_host_cycle() + kCardSwitchDeferralCycles);
    if (unstick_enabled() && job_status() >= 0 && job_finished() == 0) {
        sio_host_imask_force_bit7();
        sio_host_istat_clear_bit7();
        // Recorded before the raise, so the entry shows the job words as they were when the line
        // was about to go up.
        card_handoff_record(kHandoffReraise, 0);
        sio_host_raise_irq7(0);
    }
}

}  // namespace

McProtocol& mc_protocol() { return s_card.proto; }

// Sets up the protocol and the workarounds as at power-on. Counters, finished log entries,
// sequence numbers and the armed handoff flag are left alone.
void mc_init() {
    s_card.proto.live = power_on_context();
    s_card.proto.slot = 0;
    s_card.proto.saved[0] = power_on_context();
    s_card.proto.saved[1] = power_on_context();
    s_card.txn.open = false;
    s_card.wa = CardWorkarounds{};
    s_card.wa.hold_countdown = -1;
}

// Sends the live context and both parked ones to idle, keeping their flag bytes. The selected slot
// and an open log transaction are not touched.
void mc_reset_protocol() {
    idle_context(s_card.proto.live);
    idle_context(s_card.proto.saved[0]);
    idle_context(s_card.proto.saved[1]);
}

bool mc_any_mid_transaction() {
    const McProtocol& m = s_card.proto;
    // The saved contexts count too, so a transfer parked while a pad is polled still holds
    // presents and thread switches.
    return m.live.state != 0 || m.saved[0].state != 0 || m.saved[1].state != 0;
}

// Takes one byte from the guest and gives one reply for the same exchange: the switch picks the
// reply, the acknowledge and the next state. The last byte of a transfer gets no acknowledge, as
// nothing follows it.
void mc_process_byte(uint8_t byte) {
    McProtocol& m = s_card.proto;
    McContext& c = m.live;
    const uint32_t prev = c.state;
    uint8_t rx = 0xFF;
    bool ack = true;
    switch (c.state) {
        case kIdle:
            // Anything but 0x81, or 0x81 with no card in the slot, leaves the state idle and gets
            // 0xFF with no acknowledge.
            ack = false;
            if (byte == 0x81) {
                ++s_card.count.probes;
                s_card.count.last_caller = sio_host_current_func();
                if (memcard_is_present(static_cast<int>(m.slot))) {
                    ++s_card.count.acks;
                    c.state = kCommand;
                    ack = true;
                    if (s_card.txn.open) ++s_card.txn.live.probes_answered;
                }
            }
            break;
        case kCommand:
            ++s_card.count.cmds;
            c.cmd = byte;
            if (byte == kCmdRead || byte == kCmdGetId || byte == kCmdWrite) {
                if (byte == kCmdRead) ++s_card.count.reads;
                // The command byte is answered with the card's flag, not with anything about the
                // command itself.
                rx = c.flag;
                c.state = kId1;
            } else {
                c.state = kIdle;
                ack = false;
            }
            break;
        case kId1: rx = 0x5A; c.state = kId2; break;
        case kId2: rx = 0x5D; c.state = c.cmd == kCmdGetId ? kIdInfo1 : kAddrMsb; break;
        case kAddrMsb: c.sector_msb = byte; rx = 0x00; c.state = kAddrLsb; break;
        case kAddrLsb:
            c.sector_lsb = byte;
            // High byte first: 0x01 and then 0x23 give sector 0x0123. The range is checked later,
            // on load or store.
            c.sector = static_cast<uint16_t>(c.sector_msb << 8 | c.sector_lsb);
            c.data_idx = 0;
            if (c.cmd == kCmdWrite) {
                rx = c.sector_msb;
                c.state = kWriteFirst;
            } else {
                // The whole sector and its checksum are fetched here, so the data states only hand
                // out bytes from the buffer.
                load_read_sector(c, m.slot);
                rx = 0x00;
                c.state = kReadAck1;
            }
            break;
        case kReadAck1: rx = 0x5C; c.state = kReadAck2; break;
        case kReadAck2: rx = 0x5D; c.state = kReadMsb; break;
        case kReadMsb: rx = c.sector_msb; c.state = kReadLsb; break;
        case kReadLsb: rx = c.sector_lsb; c.state = kReadData; break;
        case kReadData:
            rx = c.data_idx < kMcDataBytes ? c.data[c.data_idx] : 0xFF;
            // The index is raised after the byte is picked, so the byte at kMcDataBytes - 1 is
            // sent before the checksum state begins.
            if (++c.data_idx >= kMcDataBytes) c.state = kReadChecksum;
            break;
        case kReadChecksum: rx = c.checksum; c.state = kReadEnd; break;
        case kReadEnd:
            rx = c.sector < kMemcardFrames ? kStatusGood : kStatusBadSector;
            ack = false;
            c.state = kIdle;
            ++s_card.count.reads_done;
            card_read_summary_record(static_cast<uint8_t>(m.slot), c.cmd, c.sector, c.checksum,
                                     static_cast<uint8_t>(c.data_idx), c.data);
            break;
        // The first data byte arrives while the low address byte is being echoed, so it is stored
        // here and kWriteData goes on at index 1.
        case kWriteFirst:
            c.data[0] = byte;
            c.data_idx = 1;
            rx = c.sector_lsb;
            c.state = kWriteData;
            break;
        case kWriteData:
            if (c.data_idx < kMcDataBytes) c.data[c.data_idx] = byte;
            rx = 0x00;
            if (++c.data_idx >= kMcDataBytes) c.state = kWriteChecksum;
            break;
        case kWriteChecksum:
            c.checksum = byte;
            // finish_write compares c.checksum with the data, so the received byte must be in
            // place before this call overwrites it.
            c.checksum = finish_write(c, m.slot);  // from here on it holds the end status
            rx = 0x00;
            c.state = kWriteAck1;
            break;
        case kWriteAck1: rx = 0x5C; c.state = kWriteAck2; break;
        case kWriteAck2: rx = 0x5D; c.state = kWriteEnd; break;
        case kWriteEnd:
            rx = c.checksum;
            ack = false;
            c.state = kIdle;
            // Cleared at the end of any write that gets this far, even one answered with an error
            // status.
            c.flag = 0x00;
            break;
        case kIdInfo1: rx = 0x04; c.state = kIdInfo2; break;
        case kIdInfo2: rx = 0x00; c.state = kIdInfo3; break;
        case kIdInfo3: rx = 0x00; c.state = kIdInfo4; break;
        case kIdInfo4: rx = 0x80; ack = false; c.state = kIdle; break;
        default:
            rx = 0xFF;
            ack = false;
            c.state = kIdle;
            break;
    }
    // Uses the state after the step; falling back to idle never lowers the recorded maximum.
    if (c.state > s_card.count.max_state) s_card.count.max_state = c.state;
    sio_device_reply(rx, ack);
    txn_append(byte, rx);
    // Comes after txn_append so that the closed record includes the final byte. The state is
    // already idle, so state_at_close is 0 for records closed here, whereas a close from elsewhere
    // keeps the state the transfer had reached.
    if (prev != kIdle && c.state == kIdle) {
        const uint8_t reason = (prev == kReadEnd || prev == kWriteEnd || prev == kIdInfo4) ? kTxnCompleted
                               : prev == kCommand                                         ? kTxnBadCommand
                                                                                          : kTxnDeselected;
        mc_txn_close(reason);
    }
}

bool mc_txn_is_open() { return s_card.txn.open; }

void mc_txn_open() {
    CardTxnLog& t = s_card.txn;
    // Repeated calls during one transaction keep the first record and its opening sequence number.
    if (t.open) return;
    t.live = CardTxnRecord{};
    t.live.txn_seq = t.seq;
    t.live.exchange_seq_open = sio_port_state().seq;
    t.live.exchange_seq_last = t.live.exchange_seq_open;
    t.live.func_open = sio_host_current_func();
    t.live.slot = static_cast<uint8_t>(s_card.proto.slot);
    t.live.sector = kSectorUnknown;
    t.open = true;
}

void mc_txn_drop_if_unanswered() {
    // An idle live state means no card transfer is in progress, so the record is discarded without
    // using up a sequence number or a ring entry.
    if (s_card.txn.open && s_card.proto.live.state == kIdle) s_card.txn.open = false;
}

void mc_txn_close(uint8_t reason) {
    CardTxnLog& t = s_card.txn;
    if (!t.open) return;
    t.live.func_close = sio_host_current_func();
    t.live.state_at_close = static_cast<uint8_t>(s_card.proto.live.state);
    t.live.close_reason = reason;
    s_txn_ring[t.seq % kCardTxnRingEntries] = t.live;
    ++t.seq;
    t.open = false;
    // Runs after the record is stored and marked closed, since raising the line must not find the
    // transaction still open.
    if (reason == kTxnDeselected) torn_read_check(t.live);
    // Set on every close, whatever the reason. If the job is still in its cooldown or the switch
    // is off, the flag waits for card_unstick_try.
    s_card.wa.unstick_pending = true;
    if (unstick_enabled()) unstick_step();
}

// Reads the live state, so it has to be called before mc_reset_protocol; afterwards abort_state
// would be 0.
void mc_note_abort() {
    ++s_card.count.aborts;
    s_card.count.abort_state = s_card.proto.live.state;
    s_card.count.abort_ctrl = sio_port_state().ctrl;
}

// Nothing in this file clears the flag again: once a torn read has set it, mask changes on bit 7
// keep being logged.
void card_handoff_arm() { s_card.handoff.armed = true; }
bool card_handoff_armed() { return s_card.handoff.armed; }

// Takes a snapshot of the guest's card job at this moment, so where the call stands relative to a
// pulse or mask change decides what the entry shows.
void card_handoff_record(uint8_t event, uint8_t arg) {
    CardHandoffLog& h = s_card.handoff;
    CardHandoffEntry& e = h.ring[h.count % kCardHandoffEntries];
    e.event = event;
    e.arg = arg;
    // Keeps bits 0 to 10, one for each of the eleven interrupt lines.
    e.imask = static_cast<uint16_t>(sio_host_imask() & 0x7FF);
    e.last_store_pc = sio_host_last_store_pc();
    e.guest_func = sio_host_current_func();
    e.status_word = static_cast<uint32_t>(job_status());
    e.waiting_word = job_waiting();
    e.finished_word = job_finished();
    e.cycle = sio_host_cycle();
    ++h.count;
}

void card_unstick_try() {
    // An open transaction blocks the pulse, so a forced interrupt does not land in the middle of a
    // transfer.
    if (unstick_enabled() && s_card.wa.unstick_pending && !s_card.txn.open) unstick_step();
}

void card_unstick_tick() { card_unstick_try(); }

bool card_unstick_waiting() { return s_card.wa.unstick_pending; }

void card_extend_switch_deferral(uint64_t until) {
    // The deadline only moves later; a shorter request cannot cut a running deferral short.
    if (until > s_card.wa.defer_until) s_card.wa.defer_until = until;
}

int sio_card_protocol_active() { return mc_any_mid_transaction() ? 1 : 0; }

// Holds the present while a card transfer makes progress. Each new exchange restarts the ten-frame
// limit, so a stalled transfer cannot freeze the picture for good.
int sio_hold_present_for_card() {
    CardWorkarounds& wa = s_card.wa;
    if (!mc_any_mid_transaction()) {
        wa.present_marks_armed = false;
        return 0;
    }
    const uint32_t seq = sio_port_state().seq;
    const uint64_t now = sio_host_cycle();
    // With a mark at cycle 1000000 and no further exchange, calls return 1 up to cycle 6644799 and
    // 0 from 6644800 on.
    if (wa.present_marks_armed && seq == wa.present_mark_seq)
        return now - wa.present_mark_cycle < kCardPresentHoldCycles ? 1 : 0;
    wa.present_marks_armed = true;
    wa.present_mark_seq = seq;
    wa.present_mark_cycle = now;
    return 1;
}

// Says whether bit 7 of the interrupt mask should stay set. It changes state, so each call uses up
// one of the 32 holds.
int sio_card_should_hold_imask_bit7() {
    CardWorkarounds& wa = s_card.wa;
    if (!unstick_enabled() || (!s_card.handoff.armed && !wa.unstick_pending) || job_status() < 0 ||
        job_finished() != 0) {
        // Back to -1, so the next time the conditions are met a full set of holds is available.
        wa.hold_countdown = -1;
        return 0;
    }
    if (wa.hold_countdown < 0) {
        // This first call is itself a hold, hence 31: calls 2 to 32 count down to 0 and still
        // return 1, and call 33 returns 0.
        wa.hold_countdown = kCardImaskHoldCalls - 1;
    } else if (wa.hold_countdown == 0) {
        return 0;
    } else {
        --wa.hold_countdown;
    }
    card_handoff_record(kHandoffImaskHeld, 0);
    return 1;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_card.handoff.armed) return;
    // Only a change of bit 7 is logged. The guest turning it off is also a moment to try a pulse,
    // after the clear has been recorded.
    const bool was = old_mask & kImaskBit7, now = new_mask & kImaskBit7;
    if (was && !now) {
        card_handoff_record(kHandoffImaskClear, 0);
        card_unstick_try();
    } else if (!was && now) {
        card_handoff_record(kHandoffImaskSet, 0);
    }
}

void sio_orv_card_unstick_pump() { card_unstick_try(); }

int sio_should_defer_thread_switch() {
    // The deadline covers the time after a torn read, when neither a transfer nor a log record
    // need be open.
    return (mc_any_mid_transaction() || s_card.txn.open || sio_host_cycle() < s_card.wa.defer_until) ? 1 : 0;
}

const CardHandoffEntry* sio_get_card_handoff(uint32_t* out_index, uint32_t* out_count) {
    // The index is the next entry to be written: after 300 events it is 44, the newest entry is 43
    // and, the ring being full, 44 is the oldest.
    if (out_index) *out_index = s_card.handoff.count % kCardHandoffEntries;
    if (out_count) *out_count = s_card.handoff.count;
    return s_card.handoff.ring;
}

uint32_t sio_card_handoff_cap() { return kCardHandoffEntries; }
int sio_card_handoff_armed() { return s_card.handoff.armed ? 1 : 0; }

uint32_t sio_get_card_txns(const CardTxnRecord** out_ring, uint32_t* out_index, int* out_open) {
    if (out_ring) *out_ring = s_txn_ring;
    if (out_index) *out_index = s_card.txn.seq % kCardTxnRingEntries;
    if (out_open) *out_open = s_card.txn.open ? 1 : 0;
    return s_card.txn.seq;
}

// Null between transactions. The pointer refers to the live record, which goes on changing with
// each byte.
const CardTxnRecord* sio_get_card_txn_live() { return s_card.txn.open ? &s_card.txn.live : nullptr; }

uint32_t sio_get_mc_probe_count() { return s_card.count.probes; }
uint32_t sio_get_mc_ack_count() { return s_card.count.acks; }
uint32_t sio_get_mc_cmd_count() { return s_card.count.cmds; }
uint32_t sio_get_mc_read_count() { return s_card.count.reads; }
uint32_t sio_get_mc_read_done() { return s_card.count.reads_done; }
uint32_t sio_get_mc_last_caller() { return s_card.count.last_caller; }
uint32_t sio_get_mc_abort_count() { return s_card.count.aborts; }
uint32_t sio_get_mc_abort_state() { return s_card.count.abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return s_card.count.abort_ctrl; }
uint32_t sio_get_mc_max_state() { return s_card.count.max_state; }

void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data) {
    CardReadSummary& s = s_card.reads;
    // When full, new reads are dropped until card_read_summary_reset, and count then no longer
    // says how many took place.
    if (s.count >= kCardReadSummaryEntries) return;
    CardReadSummaryRecord& r = s.rec[s.count++];
    r = CardReadSummaryRecord{};
    r.seq = s.seq++;
    r.cycle = sio_host_cycle();
    r.guest_func = sio_host_current_func();
    r.last_store_pc = sio_host_last_store_pc();
    r.sector = sector;
    r.slot = slot;
    r.cmd = cmd;
    r.checksum = checksum;
    r.data_idx = data_idx;
    // Copies 16 bytes, so a non-null data pointer must have at least that many behind it.
    if (data) std::memcpy(r.first_bytes, data, sizeof(r.first_bytes));
}

const CardReadSummaryRecord* card_read_summary_get(uint32_t* out_count) {
    if (out_count) *out_count = s_card.reads.count;
    return s_card.reads.rec;
}

void card_read_summary_reset() { s_card.reads = CardReadSummary{}; }

void card_read_summary_set_dest(int32_t dest) {
    // Applies to the newest record, so it has to follow the read it belongs to before another one
    // finishes; without records it does nothing.
    if (s_card.reads.count > 0) s_card.reads.rec[s_card.reads.count - 1].dest = dest;
}

// Arming again before a match replaces the earlier expectation, which then leaves no record.
void card_data_writes_arm(uint8_t byte, uint32_t card_state, uint8_t data_idx, uint8_t slot) {
    CardDataWrites& w = s_card.data_writes;
    w.armed = true;
    w.byte = byte;
    w.card_state = card_state;
    w.data_idx = data_idx;
    w.slot = slot;
}

int card_data_writes_check(uint32_t ram_offset, uint32_t value, uint32_t width) {
    CardDataWrites& w = s_card.data_writes;
    // Only the low byte is compared, whatever the width: armed with 0x12, a 32-bit write of
    // 0xABCD0012 matches. A mismatch leaves the expectation armed.
    if (!w.armed || (value & 0xFF) != w.byte) return 0;
    CardDataWriteRecord& r = w.ring[w.total % kCardDataWriteEntries];
    r.seq = w.total++;
    r.cycle = sio_host_cycle();
    r.ram_offset = ram_offset;
    r.last_store_pc = sio_host_last_store_pc();
    r.guest_func = sio_host_current_func();
    r.value = value;
    r.card_state = static_cast<uint16_t>(w.card_state);
    r.data_idx = w.data_idx;
    r.width = static_cast<uint8_t>(width);
    r.slot = w.slot;
    w.armed = false;
    return 1;
}

int card_data_writes_armed() { return s_card.data_writes.armed ? 1 : 0; }

uint32_t card_data_writes_get(const CardDataWriteRecord** out_ring, uint64_t* out_total, uint32_t* out_head) {
    const CardDataWrites& w = s_card.data_writes;
    if (out_ring) *out_ring = w.ring;
    if (out_total) *out_total = w.total;
    if (out_head) *out_head = static_cast<uint32_t>(w.total % kCardDataWriteEntries);
    // The return value is the number of valid entries, at most 4096, while out_total keeps
    // counting past that.
    return static_cast<uint32_t>(w.total < kCardDataWriteEntries ? w.total : kCardDataWriteEntries);
}

void card_data_writes_reset() {
    CardDataWrites& w = s_card.data_writes;
    // Old entries stay in the ring, but a total of 0 marks them as not valid.
    w.armed = false;
    w.total = 0;
}
