// The SIO section of the machine-state snapshot: registers, pads, memory-card protocol, pacing,
// acknowledge bookkeeping and rumble, little-endian and packed. One field walk drives both the writer and
// the reader, so the two directions cannot drift apart.
#include <cstring>
#include <type_traits>

#include "devices/sio.h"
#include "devices/sio_internal.h"

namespace {

constexpr uint32_t kSectionEnds[5] = {10, 38, 475, 533, 557};  // registers, pads, card, pacing, rest
constexpr uint32_t kBookkeepingEnd = 541;
constexpr uint8_t kDefaultRumbleMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};

// Everything the section covers, staged so that a refused section changes nothing.
struct SioImage {
    SioPortState port;
    PadState pad;
    McProtocol mc;
};

class Writer {
public:
    Writer(uint8_t* buf, uint32_t cap) : buf_(buf), cap_(cap) {}
    template <class Wire, class T>
    void field(T& v) {
        Wire w = static_cast<Wire>(v);
        auto u = static_cast<std::make_unsigned_t<Wire>>(w);
        for (size_t i = 0; i < sizeof(Wire); ++i) put(static_cast<uint8_t>(u >> (8 * i)));
    }
    void bytes(uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) put(p[i]);
    }
    uint32_t pos() const { return pos_; }
    bool ok() const { return ok_; }

private:
    void put(uint8_t b) {
        if (pos_ >= cap_) {
            ok_ = false;
            return;
        }
        buf_[pos_++] = b;
    }
    uint8_t* buf_;
    uint32_t cap_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

class Reader {
public:
    Reader(const uint8_t* buf, uint32_t len) : buf_(buf), len_(len) {}
    template <class Wire, class T>
    void field(T& v) {
        std::make_unsigned_t<Wire> u = 0;
        for (size_t i = 0; i < sizeof(Wire); ++i) u |= static_cast<decltype(u)>(static_cast<decltype(u)>(get()) << (8 * i));
        v = static_cast<T>(static_cast<Wire>(u));
    }
    void bytes(uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) p[i] = get();
    }
    uint32_t pos() const { return pos_; }
    bool ok() const { return ok_; }

private:
    uint8_t get() {
        if (pos_ >= len_) {
            ok_ = false;
            return 0;
        }
        return buf_[pos_++];
    }
    const uint8_t* buf_;
    uint32_t len_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

template <class Io>
void walk_registers(Io& io, SioImage& s) {
    io.template field<uint8_t>(s.port.tx_data);
    io.template field<uint8_t>(s.port.rx_data);
    io.template field<uint16_t>(s.port.stat);
    io.template field<uint16_t>(s.port.mode);
    io.template field<uint16_t>(s.port.ctrl);
    io.template field<uint16_t>(s.port.baud);
}

template <class Io>
void walk_pads(Io& io, SioImage& s) {
    for (PadPort& p : s.pad.port) io.template field<uint8_t>(p.analog);
    io.template field<uint8_t>(s.pad.connected);
    io.template field<uint32_t>(s.pad.state);
    io.template field<uint32_t>(s.port.selected_slot);
    io.bytes(s.pad.reply, kPadReplyBytes);
    io.template field<uint8_t>(s.pad.reply_len);
    io.template field<uint8_t>(s.pad.reply_idx);
    io.template field<uint8_t>(s.pad.cmd);
    for (PadPort& p : s.pad.port) io.template field<uint8_t>(p.in_config);
    // Mode requests travel as i16 (0xFF as 0xFFFF); the reader keeps the low byte.
    for (PadPort& p : s.pad.port) io.template field<int16_t>(p.type_req);
}

template <class Io>
void walk_context(Io& io, McContext& c, uint32_t* slot) {
    io.template field<uint32_t>(c.state);
    if (slot) io.template field<uint32_t>(*slot);
    io.template field<uint8_t>(c.cmd);
    io.template field<uint16_t>(c.sector);
    io.template field<uint8_t>(c.sector_msb);
    io.template field<uint8_t>(c.sector_lsb);
    io.bytes(c.data, kMcDataBytes);
    io.template field<uint32_t>(c.data_idx);
    io.template field<uint8_t>(c.checksum);
    io.template field<uint8_t>(c.flag);
}

template <class Io>
void walk_card(Io& io, SioImage& s) {
    walk_context(io, s.mc.live, &s.mc.slot);
    walk_context(io, s.mc.saved[0], nullptr);
    walk_context(io, s.mc.saved[1], nullptr);
    io.template field<uint32_t>(s.port.active_device);
}

template <class Io>
void walk_pacing(Io& io, SioImage& s) {
    SioPortState& p = s.port;
    io.template field<uint32_t>(p.timing_active);
    io.template field<uint32_t>(p.shift_active);
    io.template field<uint8_t>(p.shift_byte);
    io.template field<uint32_t>(p.shift_remaining);
    io.template field<uint32_t>(p.tx_buffered);
    io.template field<uint8_t>(p.tx_buffer);
    io.template field<uint32_t>(p.shift_ack_irq_en);
    io.template field<uint32_t>(p.tx_buffer_ack_irq_en);
    io.template field<uint32_t>(p.pending_ack);
    io.template field<uint32_t>(p.ack_remaining);
    io.template field<uint32_t>(p.pending_ack_irq_en);
    io.template field<uint32_t>(p.bus_owner);
    io.template field<uint32_t>(p.bus_byte_index);
    io.template field<uint32_t>(p.legacy_irq_pending);
    io.template field<uint32_t>(p.legacy_irq_countdown);
    io.template field<uint32_t>(p.ack_visible_reads);
}

template <class Io>
void walk_bookkeeping(Io& io, SioImage& s) {
    io.template field<uint8_t>(s.port.irq_source);
    io.template field<uint8_t>(s.port.irq_slot);
    io.template field<uint8_t>(s.port.irq_delay);
    io.template field<uint8_t>(s.port.irq_card_state);
    io.template field<uint32_t>(s.port.irq_seq);
}

template <class Io>
void walk_rumble(Io& io, SioImage& s) {
    for (PadPort& p : s.pad.port) io.bytes(p.rumble_map, 6);
    for (PadPort& p : s.pad.port) io.template field<uint8_t>(p.rumble_small);
    for (PadPort& p : s.pad.port) io.template field<uint8_t>(p.rumble_large);
}

// Walks the section part by part, checking each part's end against the layout.
template <class Io>
bool walk_section(Io& io, SioImage& s, bool with_rumble) {
    walk_registers(io, s);
    if (io.pos() != kSectionEnds[0]) return false;
    walk_pads(io, s);
    if (io.pos() != kSectionEnds[1]) return false;
    walk_card(io, s);
    if (io.pos() != kSectionEnds[2]) return false;
    walk_pacing(io, s);
    if (io.pos() != kSectionEnds[3]) return false;
    walk_bookkeeping(io, s);
    if (io.pos() != kBookkeepingEnd) return false;
    if (with_rumble) {
        walk_rumble(io, s);
        if (io.pos() != kSectionEnds[4]) return false;
    }
    return io.ok();
}

SioImage capture_live() { return SioImage{sio_port_state(), pad_state(), mc_protocol()}; }

bool context_indices_valid(const McContext& c) { return c.data_idx <= kMcDataBytes; }

}  // namespace

uint32_t sio_snapshot_bytes() { return kSioSnapshotBytes; }

int sio_snapshot_write(uint8_t* buf, uint32_t capacity) {
    if (!buf) return 0;
    SioImage s = capture_live();
    Writer w(buf, capacity);
    return walk_section(w, s, true) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* buf, uint32_t len) {
    if (!buf || (len != kSioSnapshotBytes && len != kSioSnapshotBytesNoRumble)) return 0;
    SioImage s = capture_live();
    const bool with_rumble = len == kSioSnapshotBytes;
    Reader r(buf, len);
    if (!walk_section(r, s, with_rumble) || r.pos() != len) return 0;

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
    s.port.seq = s.port.irq_seq;

    sio_port_state() = s.port;
    pad_state() = s.pad;
    mc_protocol() = s.mc;
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (out) std::memcpy(out, kSectionEnds, sizeof(kSectionEnds));
}
