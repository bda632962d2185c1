// The rollback coordinator receiving whatever a peer may send in its rollback messages: the coordinator is
// bound to a session joined by memory to a scripted peer session, both running at tick 41 with snapshots
// of a few ticks in the ring and some digests confirmed. The input is a series of steps: an RB_SYNC,
// RB_SEAL_ROWS, RB_BASELINE, RB_POST or RB_RESOLVED with the fields it gives (sent by the peer session),
// raw datagram bytes of a rollback type delivered to the coordinator's session as they are, a rewind or a
// tip extension of this machine, or time passing. After each step the coordinator pumps and runs its replay
// loop as the front does. Nothing may crash, read out of bounds or run away.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "core/scheduler.h"
#include "fuzz_util.h"
#include "net/rnet_session.h"
#include "netplay/netplay_snap_ring.h"
#include "netplay/psx_netplay_rb_internal.h"

namespace {

constexpr uint32_t kSession = 0x5E55;
constexpr uint32_t kLive = 40;  // the newest tick both machines finished

// Two sessions joined by memory.
struct Pipe {
    struct End {
        std::deque<std::vector<uint8_t>> inbox;
        End* other = nullptr;
    };
    End a, b;
    Pipe() {
        a.other = &b;
        b.other = &a;
    }
    static int send(void* user, const uint8_t* data, size_t len) {
        auto* e = static_cast<End*>(user);
        if (e->other->inbox.size() < 4096) e->other->inbox.emplace_back(data, data + len);
        return static_cast<int>(len);
    }
    static int recv(void* user, uint8_t* buf, size_t cap, size_t* out_len) {
        return fuzz::take_datagram(static_cast<End*>(user)->inbox, buf, cap, out_len);
    }
};

int64_t s_session_clock = 1000000;
uint64_t s_rb_clock = 1000;
uint64_t rb_clock() { return s_rb_clock; }
int64_t session_clock(void*) { return s_session_clock; }

// Each seat's pad: eight bytes, nothing pressed.
void sample(uint32_t, RNetInputRecord* out, void*) {
    out->payload_len = 8;
    std::memset(out->payload, 0, 8);
    out->payload[0] = out->payload[1] = 0xFF;
}
void publish(uint32_t, const RNetInputRecord*, uint8_t, void*) {}
void apply(int, uint32_t, uint16_t, int8_t, int8_t, int) {}

// Reads the fuzz input: small values in one byte (ticks and ids near the match's), any other in five.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool more() const { return n > 0; }
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        const uint8_t b = u8();
        if (b < 0xC0) return b;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{u8()} << (8 * i);
        return v;
    }
};

struct Match {
    Pipe pipe;
    RNetSession* local = nullptr;
    RNetSession* peer = nullptr;
    CPUState cpu{};
    CPUState* cpu_slot = &cpu;
    RbeInputHistory hist{};
    RbeHashConfirm hc{};
    uint32_t bios = 0, entry = 0;
    int32_t players = 2, seat = 0, delay = 2;

    bool open(int local_seat) {
        seat = local_seat;
        RNetSessionCallbacks cb{sample, publish, session_clock, nullptr, nullptr};
        const RNetSessionConfig lc{2, static_cast<uint8_t>(seat), 2, 3, kSession, kRNetMagic, 0};
        const RNetSessionConfig pc{2, static_cast<uint8_t>(1 - seat), 2, 3, kSession, kRNetMagic, 0};
        local = rnet_session_create(&lc, &cb);
        peer = rnet_session_create(&pc, &cb);
        if (!local || !peer) return false;
        rnet_session_start_pipe(local, Pipe::send, Pipe::recv, &pipe.a);
        rnet_session_start_pipe(peer, Pipe::send, Pipe::recv, &pipe.b);
        for (int i = 0; i < 4000 && !(rnet_session_is_running(local) && rnet_session_is_running(peer)); ++i) carry();
        if (!rnet_session_is_running(local) || !rnet_session_is_running(peer)) return false;
        for (int i = 0; i < 20000 && (rnet_session_sim_tick(local) <= kLive || rnet_session_sim_tick(peer) <= kLive); ++i) {
            for (RNetSession* s : {local, peer}) {
                const uint32_t t = rnet_session_sim_tick(s);
                if (t <= kLive && rnet_session_try_admit(s, t)) rnet_session_advance(s);
            }
            carry();
        }
        return rnet_session_sim_tick(local) > kLive;
    }
    ~Match() {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        rnet_session_destroy(local);
        rnet_session_destroy(peer);
    }
    void carry() {
        s_session_clock += 1;
        rnet_session_pump(local);
        rnet_session_pump(peer);
    }
    void bind() {
        rbe_ih_reset(&hist, 2);
        rbe_hc_reset(&hc);
        PsxNetplayRbBinding b{};
        b.session = &local;
        b.cpu = &cpu_slot;
        b.hist = &hist;
        b.hc = &hc;
        b.bios_checksum = &bios;
        b.entry_pc = &entry;
        b.players = &players;
        b.local_slot = &seat;
        b.input_delay = &delay;
        b.apply_frame_slot = apply;
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
    }
};

// The snapshots the ring starts with, saved once: a state at a game PC, copied under each tick.
struct Blob {
    std::vector<uint8_t> bytes;
};
const Blob& saved_state() {
    static const Blob blob = [] {
        Blob b;
        RbeSnapRing* ring = rbe_snap_ring_create(2);
        CPUState cpu{};
        cpu.pc = 0x80010000u;
        if (ring && netplay_snap_ring_save(ring, 1, &cpu, 0, 0) == 1) {
            size_t size = 0;
            if (const uint8_t* data = rbe_snap_ring_peek(ring, 1, &size)) b.bytes.assign(data, data + size);
        }
        rbe_snap_ring_destroy(ring);
        return b;
    }();
    return blob;
}

void seed_ring() {
    const Blob& b = saved_state();
    if (b.bytes.empty()) return;
    for (uint32_t t : {0u, 16u, 32u, 38u, 39u, 40u}) {
        auto* copy = static_cast<uint8_t*>(std::malloc(b.bytes.size()));
        if (!copy) return;
        std::memcpy(copy, b.bytes.data(), b.bytes.size());
        if (!rbe_snap_ring_store(g_rbs.snaps, t, copy, b.bytes.size())) std::free(copy);
    }
    // The ticks as the frame finish reports them, and a junk blob the loader must refuse.
    for (uint32_t t = 1; t <= kLive; ++t) psx_netplay_rb_request_snap(t);
    g_rbs.pending_save_valid = 0;
    auto* junk = static_cast<uint8_t*>(std::malloc(16));
    if (junk) {
        std::memset(junk, 0xA5, 16);
        if (!rbe_snap_ring_store(g_rbs.snaps, 37, junk, 16)) std::free(junk);
    }
}

void rows_of(Reader& r, RbeInputFrame* rows, int count, uint32_t base) {
    for (int i = 0; i < count; ++i) {
        const uint8_t bits = r.u8();
        rows[i] = RbeInputFrame{};
        rows[i].tick = base + static_cast<uint32_t>(i);
        rows[i].buttons = static_cast<uint16_t>(0xFFFF ^ (bits & 0x0F ? 1u << (bits & 0x0F) : 0));
        rows[i].valid = bits & 0x10 ? 0 : 1;
        rows[i].invented = bits & 0x20 ? 1 : 0;
        rows[i].stick_x = static_cast<int8_t>(bits & 0x40 ? 40 : 0);
    }
}

// One front frame's worth of the coordinator: pump, the replay loop, the safe-point poll.
void front_step(Match& m) {
    for (int i = 0; i < 4; ++i) m.carry();
    psx_netplay_rb_pump();
    psx_netplay_rb_poll_replay_stall();
    psx_netplay_rb_flush_resume();
    if (psx_netplay_rb_try_admit()) {
        psx_netplay_rb_poll(&m.cpu, m.cpu.pc);
        psx_netplay_rb_finish_frame();
    }
    psx_netplay_rb_poll(&m.cpu, m.cpu.pc);
    psx_netplay_rb_pump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Reader r{data, size};
    const uint8_t setup = r.u8();
    s_rb_clock = 1000;
    psx_netplay_rb_set_clock(rb_clock);
    psx_hle_scheduler_set_default(0);
    Match m;
    if (!m.open(setup & 1)) return 0;
    m.cpu.pc = 0x80010000u;
    m.bind();
    if (!g_rbs.rb || !g_rbs.snaps) return 0;
    seed_ring();
    if (setup & 2) rbe_hc_prime_after(&m.hc, setup & 4 ? 32 : 16);
    if (setup & 8) {
        g_rbs.agreed_valid = 1;
        g_rbs.agreed_span_lo = g_rbs.agreed_through = 32;
    }
    const uint8_t peer_seat = static_cast<uint8_t>(1 - m.seat);

    for (int steps = 0; r.more() && steps < 64; ++steps) {
        const uint8_t op = r.u8();
        switch (op % 9) {
        case 0: {  // RB_SYNC
            const uint32_t e = r.u32(), a = r.u32(), b = r.u32();
            const int32_t c = static_cast<int32_t>(r.u32());
            const uint8_t slot = r.u8(), kind = r.u8(), flags = r.u8();
            rnet_session_send_rb_sync(m.peer, e, a, b, c, slot, kind, flags);
            break;
        }
        case 1: {  // RB_SEAL_ROWS
            const uint32_t e = r.u32(), base = r.u32(), target = r.u32();
            const uint8_t slot = r.u8();
            const uint32_t first = r.u32();
            const int count = r.u8() % (kRNetSealRowsMax + 1);
            RbeInputFrame rows[kRNetSealRowsMax];
            rows_of(r, rows, count, base + first);
            rnet_session_send_rb_seal_rows(m.peer, e, base, target, slot, first, rows, count);
            break;
        }
        case 2: {  // RB_BASELINE; the core digest may be this machine's own
            const uint32_t e = r.u32(), load = r.u32();
            const uint8_t pick = r.u8();
            const uint32_t core = pick & 1 ? g_rbs.wire.local_baseline_digest : r.u32();
            const uint32_t flags = r.u32();
            const uint32_t av = pick & 2 ? g_rbs.wire.local_baseline_av : r.u32();
            const uint32_t ext = pick & 4 ? g_rbs.wire.local_baseline_aux : r.u32();
            rnet_session_send_rb_baseline(m.peer, e, load, core, flags, av, ext);
            break;
        }
        case 3: {  // RB_POST; the digests may be this machine's own
            const uint32_t e = r.u32(), tip = r.u32();
            const uint8_t pick = r.u8();
            const uint32_t core = pick & 1 ? g_rbs.post_digest : r.u32();
            const uint32_t av = pick & 2 ? g_rbs.wire.post_av : r.u32();
            rnet_session_send_rb_post(m.peer, e, tip, core, av, r.u8());
            break;
        }
        case 4:  // RB_RESOLVED
            rnet_session_send_rb_resolved(m.peer, r.u32());
            break;
        case 5: {  // raw bytes of a rollback datagram, header and trailer made right
            const size_t len = r.u8();
            std::vector<uint8_t> d(kRNetHeaderBytes + 1 + len + kRNetTrailerBytes);
            const uint32_t magic = kRNetMagic, session = kSession;
            const uint16_t type = static_cast<uint16_t>(RNET_MSG_RB_SYNC + op / 9 % 6);
            std::memcpy(d.data(), &magic, 4);
            std::memcpy(d.data() + 4, &type, 2);
            std::memcpy(d.data() + 6, &session, 4);
            d[kRNetHeaderBytes] = peer_seat;
            for (size_t i = 0; i < len; ++i) d[kRNetHeaderBytes + 1 + i] = r.u8();
            const uint32_t sum = rnet_proto_checksum(d.data(), d.size() - kRNetTrailerBytes);
            std::memcpy(d.data() + d.size() - kRNetTrailerBytes, &sum, 4);
            m.pipe.a.inbox.push_back(std::move(d));
            break;
        }
        case 6: {  // this machine asks for a rewind or a tip extension, at a tick its front may name: one
                   // of the reconcile's window behind the session tick or of the tip runway after it
            const uint32_t sim = rnet_session_sim_tick(m.local);
            const uint32_t tick = r.u32() % (sim + 25);
            const uint8_t how = r.u8();
            if (how & 1) psx_netplay_rb_tip_extend(tick, how & 2 ? peer_seat : m.seat);
            else psx_netplay_rb_begin_rewind(tick, how & 2 ? peer_seat : m.seat);
            break;
        }
        case 7: {  // a frame of the live game: the sim tick moves on and is snapshotted
            const uint32_t sim = rnet_session_sim_tick(m.local);
            if (!psx_netplay_rb_active() && sim < 200) {
                psx_netplay_rb_request_snap(sim);
                psx_netplay_rb_poll(&m.cpu, m.cpu.pc);
                rnet_session_set_sim_tick(m.local, sim + 1);
            }
            break;
        }
        default:  // time passes
            s_rb_clock += 1 + uint64_t{r.u8()} * 40;
            break;
        }
        front_step(m);
    }
    return 0;
}
