// The rollback coordinator bound to cells of a test's own on a fake clock: a peer session, a CPU context,
// the input history and the digest confirmation; and a match of it against a scripted peer, a second real
// session on loopback that the test drives and that speaks the rollback messages the test writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "net/session_harness.h"
#include "netplay/netplay_snap_ring.h"
#include "netplay/psx_netplay_rb_internal.h"
#include "netplay/rb_cells.h"

namespace rb_test {

using session_test::LoopbackPair;
using session_test::Peer;

inline uint64_t s_now = 1000;
inline uint64_t fake_now() { return s_now; }

inline constexpr uint32_t kGamePc = 0x80010000u;   // a safe resume PC in guest RAM
inline constexpr uint32_t kBiosPc = 0xBFC01230u;   // and one in BIOS ROM

struct Coordinator : Cells {
    Peer peer;  // the session the coordinator works on (not started unless a test starts it)
    CPUState cpu{};
    std::vector<int> applied;  // slots the replay applied, in order

    static Coordinator*& current() {
        static Coordinator* c = nullptr;
        return c;
    }
    static void apply(int slot, uint32_t, uint16_t, int8_t, int8_t, int) { current()->applied.push_back(slot); }

    explicit Coordinator(bool with_session = true) {
        current() = this;
        cpu_slot = &cpu;
        s_now = 1000;
        psx_netplay_rb_set_clock(fake_now);
        psx_hle_scheduler_set_default(0);
        rbe_ih_reset(&hist, 8);
        rbe_hc_reset(&hc);
        if (with_session) {
            EXPECT_TRUE(peer.create(2, 0, 5));
            session = peer.s;
        }
        cpu.pc = kGamePc;
    }
    ~Coordinator() {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_set_clock(nullptr);
        session = nullptr;
    }
    PsxNetplayRbBinding binding() { return Cells::binding(apply); }
    void start() {
        const PsxNetplayRbBinding b = binding();
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
    }
    void sim(uint32_t tick) { rnet_session_set_sim_tick(session, tick); }
    // An episode of the local seat, sealed from load to target, in the given phase.
    void episode(uint32_t load, uint32_t target, uint32_t phase) {
        RNetEpisodeDesc d{};
        d.epoch_id = 8;
        d.mismatch_tick = load + 1;
        d.load_tick = load;
        d.target_tick = target;
        d.corrected_seat = 1;
        d.initiator = 1;
        rnet_rb_begin_episode(g_rbs.rb, &d);
        rnet_rb_seal_inputs(g_rbs.rb, load, target);
        rnet_rb_set_phase(g_rbs.rb, phase);
    }
    void confirm(int seat, uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; ++t) {
            RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0, 0};
            rbe_ih_promote(&hist, seat, &f);
        }
    }
    // Ticks the snapshot ring holds, ascending.
    std::vector<uint32_t> ring() const {
        std::vector<uint32_t> out;
        for (uint32_t t = 0; t < 400; ++t)
            if (rbe_snap_ring_has(g_rbs.snaps, t)) out.push_back(t);
        return out;
    }
    // A live frame's end: the request and the safe-point take with the context's own PC as the hint.
    void live_snapshot(uint32_t tick) {
        sim(tick);
        psx_netplay_rb_request_snap(tick);
        psx_netplay_rb_poll(&cpu, cpu.pc);
    }
};

// Standard error of the block as text.
template <typename F>
inline std::string stderr_of(F&& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the scripted peer received from the coordinator.
struct Inbox {
    struct Sync {
        uint32_t episode, a, b;
        int32_t c;
        uint8_t slot, kind, flags;
    };
    struct Rows {
        uint32_t episode, base, target, first;
        uint8_t slot;
        int count;
    };
    struct Baseline {
        uint32_t episode, load, core, flags, av, ext;
    };
    struct Post {
        uint32_t episode, tip, core, av;
    };
    std::vector<Sync> syncs;
    std::vector<Rows> rows;
    std::vector<Baseline> baselines;
    std::vector<Post> posts;
    size_t count(uint8_t kind) const {
        size_t n = 0;
        for (const Sync& s : syncs) n += s.kind == kind;
        return n;
    }
    size_t ready() const {
        size_t n = 0;
        for (const Baseline& b : baselines) n += b.flags & 1;
        return n;
    }
};

// The coordinator on one end of a running loopback match, the test's scripted peer on the other.
struct EpisodeMatch {
    int64_t clock = 0;
    LoopbackPair pair;
    Coordinator c;
    RNetSession* peer = nullptr;
    uint8_t peer_seat = 1;
    Inbox in;

    // The coordinator plays the seat given; snapshots of ticks 1..live are in its ring, and the digests
    // confirmed through the tick given (none when 0: the first load choice then bootstraps the agreed tick
    // to the newest interval snapshot).
    bool open(int seat, uint32_t live, uint32_t confirmed = 0) {
        if (!pair.open(5, &clock)) return false;
        if (!session_test::pump_until(pair.host, pair.guest, [&] {
                return rnet_session_is_running(pair.host.s) && rnet_session_is_running(pair.guest.s);
            }))
            return false;
        c.session = seat == 0 ? pair.host.s : pair.guest.s;
        peer = seat == 0 ? pair.guest.s : pair.host.s;
        peer_seat = seat == 0 ? 1 : 0;
        c.local = seat;
        c.start();
        for (uint32_t t = 1; t <= live; ++t) c.live_snapshot(t);
        c.sim(live + 1);
        if (confirmed) rbe_hc_prime_after(&c.hc, confirmed);
        return g_rbs.rb != nullptr;
    }
    ~EpisodeMatch() { c.session = nullptr; }

    // Datagrams across, the coordinator's pump, then what reached the peer.
    void pump(int passes = 1) {
        for (int i = 0; i < passes; ++i) {
            carry();
            psx_netplay_rb_pump();
            carry();
        }
    }
    void carry() {
        for (int i = 0; i < 8; ++i) {
            rnet_session_pump(pair.host.s);
            rnet_session_pump(pair.guest.s);
            take();
        }
    }
    void take() {
        Inbox::Sync s{};
        while (rnet_session_take_rb_sync(peer, &s.episode, &s.a, &s.b, &s.c, &s.slot, &s.kind, &s.flags)) in.syncs.push_back(s);
        Inbox::Rows r{};
        RbeInputFrame rows[kRNetSealRowsMax];
        while (rnet_session_take_rb_seal_rows(peer, &r.episode, &r.base, &r.target, &r.slot, &r.first, rows, &r.count))
            in.rows.push_back(r);
        Inbox::Baseline b{};
        while (rnet_session_take_rb_baseline(peer, &b.episode, &b.load, &b.core, &b.flags, &b.av, &b.ext))
            in.baselines.push_back(b);
        Inbox::Post p{};
        uint8_t flag = 0;
        while (rnet_session_take_rb_post(peer, &p.episode, &p.tip, &p.core, &p.av, &flag)) in.posts.push_back(p);
        for (uint32_t t = 0; rnet_session_take_rb_resolved(peer, &t);) {
        }
    }

    void begin(uint32_t episode, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t flags = 0) {
        rnet_session_send_rb_sync(peer, episode, mismatch, load, static_cast<int32_t>(target), peer_seat, kRbSyncBegin, flags);
    }
    void sync(uint32_t episode, uint32_t a, uint32_t b, int32_t c_field, RbSyncKind kind) {
        rnet_session_send_rb_sync(peer, episode, a, b, c_field, 0, kind, 0);
    }
    // The peer seat's rows load..target: nothing pressed, real inputs.
    void rows(uint32_t episode, uint32_t load, uint32_t target) {
        const uint32_t span = target - load + 1;
        for (uint32_t first = 0; first < span; first += kRNetSealRowsMax) {
            RbeInputFrame f[kRNetSealRowsMax];
            const uint32_t n = span - first < kRNetSealRowsMax ? span - first : kRNetSealRowsMax;
            for (uint32_t i = 0; i < n; ++i) f[i] = RbeInputFrame{load + first + i, 0xFFFF, 0, 0, 0, 1, 0, 0};
            rnet_session_send_rb_seal_rows(peer, episode, load, target, peer_seat, first, f, static_cast<int>(n));
        }
    }
    // The coordinator's own baseline digests sent back, with the ready bit as given.
    void echo_baseline(uint32_t ready, uint32_t av_xor = 0) {
        const Inbox::Baseline& b = in.baselines.back();
        for (int i = 0; i < 2; ++i)
            rnet_session_send_rb_baseline(peer, b.episode, b.load, b.core, ready, b.av ^ av_xor, b.ext);
    }
    void echo_post() {
        const Inbox::Post& p = in.posts.back();
        rnet_session_send_rb_post(peer, p.episode, p.tip, p.core, p.av, 1);
    }
    // Replays frames as the front does until the episode leaves the replay phase (at most n frames).
    int replay(int n = 64) {
        int frames = 0;
        for (int attempt = 0; attempt < 16 * n && frames < n && psx_netplay_rb_phase() == kRbReplay; ++attempt) {
            psx_netplay_rb_flush_resume();
            if (!psx_netplay_rb_try_admit()) {
                pump();
                continue;
            }
            psx_netplay_rb_finish_frame();
            ++frames;
        }
        return frames;
    }
};

}  // namespace rb_test
