// The SIO section of the machine-state snapshot: registers, pads, memory-card protocol, pacing,
// acknowledge bookkeeping and rumble, little-endian and packed. One field walk drives both the writer and
// the reader (and the text form) through the machine's snapshot cursor, so the directions cannot drift apart.
#include <cstring>
#include <type_traits>

#include "core/snapshot_io.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"

namespace {

// Running byte totals at the end of each part, so a field added, dropped or resized in a walk
// makes walk_section fail. Registers are two bytes plus four 16-bit values, 10 in all; pads add
// 28, giving 38.
constexpr uint32_t kSectionEnds[5] = {10, 38, 475, 533, 557};  // registers, pads, card, pacing, rest
// End of a section without rumble. The bookkeeping adds four bytes and one 32-bit value to the
// pacing end, 533 + 8 = 541, and rumble adds 16 more to reach 557.
constexpr uint32_t kBookkeepingEnd = 541;
// Used when the section carries no rumble part, so that both ports get a definite map and do not
// keep the one in use before the restore.
constexpr uint8_t kDefaultRumbleMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};

// Everything the section covers, staged so that a refused section changes nothing.
struct SioImage {
    SioPortState port;
    PadState pad;
    McProtocol mc;
};

// The order of calls in the walk functions is the byte layout. The template argument of field_as
// is the stored width, which may differ from the member's type.
template <class Io>
void walk_registers(Io& io, SioImage& s) {
    io.template field_as<uint8_t>("tx_data", s.port.tx_data);
    io.template field_as<uint8_t>("rx_data", s.port.rx_data);
    io.template field_as<uint16_t>("stat", s.port.stat);
    io.template field_as<uint16_t>("mode", s.port.mode);
    io.template field_as<uint16_t>("ctrl", s.port.ctrl);
    io.template field_as<uint16_t>("baud", s.port.baud);
}

template <class Io>
void walk_pads(Io& io, SioImage& s) {
    for (PadPort& p : s.pad.port) io.template field_as<uint8_t>("analog", p.analog);
    io.template field_as<uint8_t>("connected", s.pad.connected);
    io.template field_as<uint32_t>("state", s.pad.state);
    // Lives in the port state but is stored among the pads. The reader later derives pad.served
    // from it, because served itself is not in the section.
    io.template field_as<uint32_t>("selected_slot", s.port.selected_slot);
    io.bytes(s.pad.reply, kPadReplyBytes);
    io.template field_as<uint8_t>("reply_len", s.pad.reply_len);
    io.template field_as<uint8_t>("reply_idx", s.pad.reply_idx);
    io.template field_as<uint8_t>("cmd", s.pad.cmd);
    for (PadPort& p : s.pad.port) io.template field_as<uint8_t>("in_config", p.in_config);
    // Mode requests travel as i16 (0xFF as 0xFFFF); the reader keeps the low byte.
    for (PadPort& p : s.pad.port) io.template field_as<int16_t>("type_req", p.type_req);
}

// Only the live context passes a slot, which sits between state and cmd. It therefore takes 147
// bytes, while each saved context takes 143.
template <class Io>
void walk_context(Io& io, McContext& c, uint32_t* slot) {
    io.template field_as<uint32_t>("state", c.state);
    if (slot) io.template field_as<uint32_t>("slot", *slot);
    io.template field_as<uint8_t>("cmd", c.cmd);
    io.template field_as<uint16_t>("sector", c.sector);
    io.template field_as<uint8_t>("sector_msb", c.sector_msb);
    io.template field_as<uint8_t>("sector_lsb", c.sector_lsb);
    io.bytes(c.data, kMcDataBytes);
    io.template field_as<uint32_t>("data_idx", c.data_idx);
    io.template field_as<uint8_t>("checksum", c.checksum);
    io.template field_as<uint8_t>("flag", c.flag);
}

// 147 + 143 + 143 bytes of contexts and 4 of active_device make 437, which carries the count from
// 38 to 475.
template <class Io>
void walk_card(Io& io, SioImage& s) {
    walk_context(io, s.mc.live, &s.mc.slot);
    walk_context(io, s.mc.saved[0], nullptr);
    walk_context(io, s.mc.saved[1], nullptr);
    io.template field_as<uint32_t>("active_device", s.port.active_device);
}

template <class Io>
void walk_pacing(Io& io, SioImage& s) {
    SioPortState& p = s.port;
    io.template field_as<uint32_t>("timing_active", p.timing_active);
    io.template field_as<uint32_t>("shift_active", p.shift_active);
    io.template field_as<uint8_t>("shift_byte", p.shift_byte);
    // The countdowns are signed members stored as 32-bit unsigned values. The conversion keeps the
    // bit pattern, so -1 travels as 0xFFFFFFFF and comes back as -1.
    io.template field_as<uint32_t>("shift_remaining", p.shift_remaining);
    io.template field_as<uint32_t>("tx_buffered", p.tx_buffered);
    io.template field_as<uint8_t>("tx_buffer", p.tx_buffer);
    io.template field_as<uint32_t>("shift_ack_irq_en", p.shift_ack_irq_en);
    io.template field_as<uint32_t>("tx_buffer_ack_irq_en", p.tx_buffer_ack_irq_en);
    io.template field_as<uint32_t>("pending_ack", p.pending_ack);
    io.template field_as<uint32_t>("ack_remaining", p.ack_remaining);
    io.template field_as<uint32_t>("pending_ack_irq_en", p.pending_ack_irq_en);
    io.template field_as<uint32_t>("bus_owner", p.bus_owner);
    io.template field_as<uint32_t>("bus_byte_index", p.bus_byte_index);
    io.template field_as<uint32_t>("legacy_irq_pending", p.legacy_irq_pending);
    io.template field_as<uint32_t>("legacy_irq_countdown", p.legacy_irq_countdown);
    io.template field_as<uint32_t>("ack_visible_reads", p.ack_visible_reads);
}

template <class Io>
void walk_bookkeeping(Io& io, SioImage& s) {
    io.template field_as<uint8_t>("irq_source", s.port.irq_source);
    io.template field_as<uint8_t>("irq_slot", s.port.irq_slot);
    io.template field_as<uint8_t>("irq_delay", s.port.irq_delay);
    io.template field_as<uint8_t>("irq_card_state", s.port.irq_card_state);
    io.template field_as<uint32_t>("irq_seq", s.port.irq_seq);
}

template <class Io>
void walk_rumble(Io& io, SioImage& s) {
    for (PadPort& p : s.pad.port) io.bytes(p.rumble_map, 6);
    for (PadPort& p : s.pad.port) io.template field_as<uint8_t>("rumble_small", p.rumble_small);
    for (PadPort& p : s.pad.port) io.template field_as<uint8_t>("rumble_large", p.rumble_large);
}

// Walks the section part by part, checking each part's end against the layout.
template <class Io>
bool walk_section(Io& io, SioImage& s, bool with_rumble) {
    // The calls must keep this order, since every check compares the running count with a total
    // that includes all earlier parts.
    walk_registers(io, s);
    if (io.count() != kSectionEnds[0]) return false;
    walk_pads(io, s);
    if (io.count() != kSectionEnds[1]) return false;
    walk_card(io, s);
    if (io.count() != kSectionEnds[2]) return false;
    walk_pacing(io, s);
    if (io.count() != kSectionEnds[3]) return false;
    walk_bookkeeping(io, s);
    if (io.count() != kBookkeepingEnd) return false;
    if (with_rumble) {
        walk_rumble(io, s);
        if (io.count() != kSectionEnds[4]) return false;
    }
    return io.ok();
}

// Copies the three live states. Fields the walk never visits, such as the buttons, sticks and
// mode_locked, thus keep their present values through a restore.
SioImage capture_live() { return SioImage{sio_port_state(), pad_state(), mc_protocol()}; }

// The limit itself is allowed: 128 is the index left after the last data byte, with nothing more
// to address.
bool context_indices_valid(const McContext& c) { return c.data_idx <= kMcDataBytes; }

}  // namespace

uint32_t sio_snapshot_bytes() { return kSioSnapshotBytes; }

int sio_snapshot_write(uint8_t* buf, uint32_t capacity) {
    if (!buf) return 0;
    SioImage s = capture_live();
    SnapshotIo io = SnapshotIo::writing(buf, capacity);
    return walk_section(io, s, true) ? 1 : 0;
}

// Runs the same walks as the writer but without the end checks, so it dumps all six parts whatever
// the counts say.
void sio_snapshot_dump(char* text, size_t capacity) {
    SioImage s = capture_live();
    SnapshotIo io = SnapshotIo::dumping(text, capacity);
    walk_registers(io, s);
    walk_pads(io, s);
    walk_card(io, s);
    walk_pacing(io, s);
    walk_bookkeeping(io, s);
    walk_rumble(io, s);
}

int sio_snapshot_read(const uint8_t* buf, uint32_t len) {
    // The length alone tells the two layouts apart, so any other length is refused before a field
    // is read.
    if (!buf || (len != kSioSnapshotBytes && len != kSioSnapshotBytesNoRumble)) return 0;
    SioImage s = capture_live();
    const bool with_rumble = len == kSioSnapshotBytes;
    SnapshotIo io = SnapshotIo::reading(buf, len);
    if (!walk_section(io, s, with_rumble) || !io.consumed_all()) return 0;

    // A reply length beyond the buffer does not refuse the section; the pad exchange goes back to
    // idle instead. This must come before the index check below: with reply_len 9 and reply_idx
    // 200, the index is already 0 when it is tested.
    if (s.pad.reply_len > kPadReplyBytes) {
        s.pad.state = kPadIdle;
        s.pad.reply_len = 0;
        s.pad.reply_idx = 0;
        s.pad.cmd = 0;
    }
    // Every index the protocols use to address their buffers must be in range before anything is applied.
    if (s.mc.slot > 1 || !context_indices_valid(s.mc.live) || !context_indices_valid(s.mc.saved[0]) ||
        !context_indices_valid(s.mc.saved[1]) || s.pad.reply_idx > kPadReplyBytes)
        return 0;

    // Rebuilds served from the stored slot: 0 or 1 names the port, and anything larger means that
    // no port is served and the slot falls back to 0.
    if (s.port.selected_slot <= 1) {
        s.pad.served = static_cast<int32_t>(s.port.selected_slot);
    } else {
        s.pad.served = -1;
        s.port.selected_slot = 0;
    }
    if (!with_rumble) {
        for (PadPort& p : s.pad.port) {
            std::memcpy(p.rumble_map, kDefaultRumbleMap, sizeof(p.rumble_map));
            p.rumble_small = 0;
            p.rumble_large = 0;
        }
    }
    // The exchange sequence number is not stored, so it resumes from the number kept with the last
    // acknowledge.
    s.port.seq = s.port.irq_seq;

    // Nothing can fail from here on. The three states are replaced together, so a refused section
    // has left all of them untouched.
    sio_port_state() = s.port;
    pad_state() = s.pad;
    mc_protocol() = s.mc;
    return 1;
}

// The caller's array needs room for five values; a null pointer is ignored.
void sio_snapshot_section_ends(uint32_t out[5]) {
    if (out) std::memcpy(out, kSectionEnds, sizeof(kSectionEnds));
}
