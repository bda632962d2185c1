/*
 * Runs one seat of a lockstep match over datagrams that may be lost, repeated or reordered: a tick
 * is published only when the inputs of all occupied seats are held and each remote one has
 * confirmed the same hash of them. The pump does the timed work (receiving, handshake, pings,
 * resends), while admission samples, confirms and publishes a tick and a separate advance moves to
 * the next. Hashes and arrival times sit in tables indexed by tick modulo the ring size, so an
 * entry counts only if its stored tick matches. Slot 0 is the host, which starts the match and
 * whose delay the guests adopt before it. A stored time of 0 means never.
 */
#include "net/rnet_session.h"

#include "net/rnet_platform.h"
#include "net/rnet_session_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t kDelayMin = 2;
constexpr uint8_t kDelayMax = 20;
constexpr int64_t kHandshakeIntervalMs = 100;  // HELLO and READY
constexpr int64_t kKeepAliveMs = 250;
constexpr int64_t kPingEveryMs = 100;
constexpr uint32_t kRttSampleMaxMs = 10000;  // an echo later than this answers some other ping
constexpr int64_t kDelaySyncResendMs = 50;
constexpr int64_t kBundleRepeatMs = 7;
constexpr int64_t kConfirmResendMs = 4;
// Allowance in ticks shared by three rules: how far a received input may lie from the current
// tick, how far back confirmations are repeated, and how far ahead a delay change is set.
constexpr uint32_t kInputSlackTicks = 8;
// Used on both ends: a sender repeats at most this many unacknowledged ticks, and a receiver takes
// a missing tick at most this far behind its own.
constexpr uint32_t kResendHorizonTicks = 64;
constexpr uint32_t kConfirmWindowMin = 16;
constexpr uint32_t kConfirmWindowMax = 64;
// Upper bound of datagrams handled in one receive call, so that a full queue cannot hold the
// caller; a running transfer gets the larger bound below.
constexpr int kRecvBurst = 64;
constexpr int kRecvBurstTransfer = 512;
// How long a peer that was never heard may stay silent: the larger of this and the next value
// times the caller's limit.
constexpr int64_t kSilentStartMinMs = 90000;
constexpr int64_t kSilentStartLimits = 60;
constexpr int kByeCopies = 3;

// The relay fallback of an ICE match that does not connect (or connects but never carries a datagram).
struct RelayFallbackSettings {
    bool disabled;
    int64_t fallback_ms;
    int64_t private_ms;
    int64_t dead_ms;
};

// Takes a whole decimal number within lo..hi and otherwise the fallback: unset, empty, "5000ms"
// and out-of-range values all give the fallback, none is clamped.
int64_t env_ms(const char* name, int64_t lo, int64_t hi, int64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (*end || n < lo || n > hi) return fallback;
    return n;
}

// The environment is read once per process, at the first call; later changes to the variables have
// no effect.
const RelayFallbackSettings& relay_fallback_settings() {
    static const RelayFallbackSettings settings = [] {
        RelayFallbackSettings r{};
        const char* off = std::getenv("RNET_ICE_NO_RELAY_FALLBACK");
        // Unset, empty or a text starting with 0 keeps the fallback enabled; other texts disable
        // it.
        r.disabled = off && *off && off[0] != '0';
        r.fallback_ms = env_ms("RNET_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
        r.private_ms = env_ms("RNET_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
        r.dead_ms = env_ms("RNET_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
        return r;
    }();
    return settings;
}

bool delay_in_range(unsigned d) { return d >= kDelayMin && d <= kDelayMax; }

// An occupied mask of 0 means that all seats are taken. With three players and mask 5 (binary
// 101), slots 0 and 2 are occupied and slot 1 is empty.
bool occupied(const RNetSession* s, unsigned slot) {
    if (slot >= s->config.players) return false;
    return s->config.occupied_mask == 0 || (s->config.occupied_mask >> slot) & 1;
}

bool remote_occupied(const RNetSession* s, unsigned slot) { return slot != s->config.local_slot && occupied(s, slot); }

// Marked valid although its payload is empty, so that it counts as a held input and admission does
// not wait for it.
RNetInputRecord neutral(uint32_t tick) {
    RNetInputRecord r{};
    r.tick = tick;
    r.valid = 1;
    return r;
}

// The first D ticks have no sampled input: every machine plays them with an empty record.
void fill_neutral_delay(RNetSession* s) {
    // With a delay of 4 ticks 0 to 3 are filled, because the first sample, taken at tick 0, is
    // stored for tick 4. Ticks already held are left alone, so this may run again after the delay
    // changes.
    for (uint32_t t = 0; t < s->delay; ++t)
        if (!rnet_ring_get(s->local_ring, t, nullptr)) {
            const RNetInputRecord r = neutral(t);
            rnet_ring_store(s->local_ring, &r);
        }
}

// One FNV-1a step per byte; the running hash is passed in, so several pieces can be chained into
// one hash.
uint32_t fnv_feed(uint32_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Must give the same value on each machine for the same inputs, so the tick is fed byte by byte,
// lowest first, instead of as raw memory.
uint32_t row_hash(uint32_t tick, const RNetInputRecord* row, unsigned players) {
    const uint8_t t[4] = {static_cast<uint8_t>(tick), static_cast<uint8_t>(tick >> 8), static_cast<uint8_t>(tick >> 16),
                          static_cast<uint8_t>(tick >> 24)};
    uint32_t h = fnv_feed(0x811C9DC5u, t, 4);
    for (unsigned i = 0; i < players; ++i) {
        // The length goes in ahead of the payload, so that "ab" then "c" and "a" then "bc" in
        // neighbouring seats do not hash alike.
        const uint8_t len = static_cast<uint8_t>(std::min<size_t>(row[i].payload_len, kRNetInputPayloadMax));
        const uint8_t head[2] = {len, 0};
        h = fnv_feed(h, head, 2);
        h = fnv_feed(h, row[i].payload, len);
    }
    return h;
}

// The whole row of a tick in slot order; false when an occupied seat's record is missing.
bool collect_row(const RNetSession* s, uint32_t t, RNetInputRecord* row) {
    for (unsigned k = 0; k < s->config.players; ++k) {
        if (k == s->config.local_slot) {
            if (!rnet_ring_get(s->local_ring, t, &row[k])) return false;
        } else if (occupied(s, k)) {
            if (!rnet_ring_get(s->remote_ring[k], t, &row[k])) return false;
        } else {
            // An empty seat gets the same neutral record on each machine; otherwise the row hashes
            // would differ.
            row[k] = neutral(t);
        }
    }
    return true;
}

void flag_desync(RNetSession* s, uint32_t tick, uint32_t local_hash, uint32_t remote_hash) {
    // The flag stays set, and blocks admission, until the inputs are restarted.
    if (s->desync) return;  // the first divergence is the one worth reporting
    s->desync = 1;
    s->desync_tick = tick;
    s->desync_local_hash = local_hash;
    s->desync_remote_hash = remote_hash;
}

void send_confirm(RNetSession* s, uint32_t t, uint32_t hash, int64_t now) {
    uint8_t buf[kRNetShortDatagramBytes];
    const int n = rnet_proto_encode_input_confirm(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                  s->config.local_slot, s->epoch, t, hash);
    rnet_session_send(s, buf, n);
    // The table is shared by ticks a ring length apart; a new tick may find the time of a much
    // older one there, which is long enough ago to count as due.
    s->confirm_sent_ms[t % kRNetRingTicks] = rnet_session_stamp(now);
}

bool confirm_due(const RNetSession* s, uint32_t t, int64_t now) {
    const int64_t last = s->confirm_sent_ms[t % kRNetRingTicks];
    return last == 0 || now - last >= kConfirmResendMs;
}

// Hashes the row of t into the local table and confirms it to the peers: 1, or 0 when the row is not
// complete yet or a peer confirmed another hash for it.
int confirm_row(RNetSession* s, uint32_t t, uint32_t* hash_out) {
    RNetInputRecord row[kRNetSlots];
    if (!collect_row(s, t, row)) return 0;
    const uint32_t h = row_hash(t, row, s->config.players);
    if (hash_out) *hash_out = h;
    // Stored before the peers' entries are compared, so that a confirmation arriving later is
    // checked against it on receipt. Whichever of the two hashes comes second finds the
    // difference.
    s->local_confirm[t % kRNetRingTicks] = RNetConfirmEntry{t, h, 1};
    // Our hash goes out even when a peer's differs, so that the peer sees the divergence too.
    const int64_t now = rnet_session_now(s);
    if (confirm_due(s, t, now)) send_confirm(s, t, h, now);
    for (unsigned k = 0; k < s->config.players; ++k) {
        if (!remote_occupied(s, k)) continue;
        const RNetConfirmEntry& e = s->remote_confirm[t % kRNetRingTicks][k];
        // The tick has to match too, since the entry may still belong to a tick one ring length
        // earlier.
        if (e.present && e.tick == t && e.hash != h) {
            flag_desync(s, t, h, e.hash);
            return 0;
        }
    }
    return 1;
}

bool local_confirmed(const RNetSession* s, uint32_t t) {
    const RNetConfirmEntry& e = s->local_confirm[t % kRNetRingTicks];
    return e.present && e.tick == t;
}

// Puts a pending delay into force once the simulation reaches its activation tick. It runs
// wherever the tick moves, so that the peers switch at the same tick rather than when the message
// arrived.
void apply_due_delay(RNetSession* s) {
    if (!s->delay_pending || s->sim < s->pending_activation) return;
    const uint32_t old_delay = s->delay;
    s->delay = s->pending_delay;
    s->config.input_delay = s->pending_delay;
    s->delay_pending = 0;
    // A longer delay moves the sampling horizon past ticks nobody sampled: they hold the newest local input,
    // on every machine at the same tick, so that admission does not wait for them forever.
    RNetInputRecord last{};
    // Example: the delay goes from 3 to 5 at tick 100. Tick 99 sampled for 102, and tick 100 will
    // sample for 105, so 103 and 104 get copies of 102. A shorter delay needs no filling: those
    // ticks are already sampled, and sampling pauses until the new horizon passes them.
    if (s->delay <= old_delay || !rnet_ring_get(s->local_ring, s->sim + old_delay - 1, &last)) return;
    for (uint64_t t = uint64_t{s->sim} + old_delay; t < uint64_t{s->sim} + s->delay; ++t) {
        if (rnet_ring_get(s->local_ring, static_cast<uint32_t>(t), nullptr)) continue;
        last.tick = static_cast<uint32_t>(t);
        rnet_ring_store(s->local_ring, &last);
    }
}

void send_delay_sync(RNetSession* s) {
    uint8_t buf[kRNetShortDatagramBytes];
    const int n = rnet_proto_encode_delay_sync(buf, sizeof buf, s->config.magic, s->config.session_id,
                                               s->pending_delay, s->pending_activation);
    rnet_session_send(s, buf, n);
    s->last_delay_sync_ms = rnet_session_stamp(rnet_session_now(s));
}

void send_hello(RNetSession* s, int64_t now) {
    uint8_t buf[kRNetShortDatagramBytes];
    const int n = rnet_proto_encode_hello(buf, sizeof buf, s->config.magic, s->config.session_id,
                                          s->config.local_slot, s->config.players, s->delay);
    rnet_session_send(s, buf, n);
    s->last_hello_ms = rnet_session_stamp(now);
}

void send_start(RNetSession* s) {
    uint8_t buf[kRNetShortDatagramBytes];
    rnet_session_send(s, buf, rnet_proto_encode_start(buf, sizeof buf, s->config.magic, s->config.session_id, 0));
}

// The neutral ticks are stored before the first bundle goes out, so that the peer receives them at
// once and can complete its first rows.
void enter_running(RNetSession* s, uint32_t start_tick) {
    s->state = RNET_SESSION_RUNNING;
    s->sim = start_tick;
    fill_neutral_delay(s);
    rnet_session_send_bundle(s, false);
}

bool every_seat_ready(const RNetSession* s) {
    for (unsigned k = 0; k < s->config.players; ++k)
        if (occupied(s, k) && !s->ready[k]) return false;
    return true;
}

// A last time of 0 means not sent yet and is due at once, whatever the clock says.
bool due(int64_t last, int64_t now, int64_t interval) { return last == 0 || now - last >= interval; }

void on_hello(RNetSession* s, const RNetDatagram& m) {
    // A peer configured for another number of seats is ignored, so its HELLO moves no state and
    // its delay is not adopted.
    if (m.hello.players != s->config.players) return;
    if (!s->is_host && m.sender_slot == 0) s->hello_heard = 1;
    // Ends this side's HELLO; READY goes on being sent in the new state until the match runs.
    if (s->state == RNET_SESSION_HANDSHAKE) s->state = RNET_SESSION_HANDSHAKE_PEER;
    // A guest still shaking hands after the host started has lost START.
    if (s->is_host && s->state == RNET_SESSION_RUNNING && m.sender_slot != 0 && m.sender_slot < s->config.players)
        send_start(s);
    // From here on only a guest listens, and only to slot 0: the host's delay is the one that
    // counts, and the host never takes a guest's.
    if (s->is_host || m.sender_slot != 0 || !delay_in_range(m.hello.delay) || m.hello.delay == s->delay) return;
    if (s->state != RNET_SESSION_RUNNING) {
        s->delay = m.hello.delay;
        s->config.input_delay = m.hello.delay;
        // A longer delay leaves more opening ticks without a sample, and these need neutral
        // records too.
        fill_neutral_delay(s);
    } else if (s->sim == 0) {
        s->delay = m.hello.delay;
        s->config.input_delay = m.hello.delay;
    } else {
        // Static, so the message appears once per process and not once per session.
        static bool s_mismatch_logged = false;
        if (!s_mismatch_logged) {
            s_mismatch_logged = true;
            std::fprintf(stderr, "riraza-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                         static_cast<unsigned>(s->delay), static_cast<unsigned>(m.hello.delay));
            std::fflush(stderr);
        }
    }
}

// A peer that plays another match: its seat never becomes ready, so no match starts.
bool refuse_ready(RNetSession* s, const RNetDatagram& m) {
    if (!s->identity_set) return false;
    if (m.ready.has_identity && std::memcmp(m.ready.identity, s->identity, kRNetIdentityBytes) == 0) return false;
    if (!s->refused) {
        s->refused = 1;
        s->refused_has_identity = m.ready.has_identity;
        std::memcpy(s->refused_identity, m.ready.identity, kRNetIdentityBytes);
    }
    return true;
}

void on_ready(RNetSession* s, const RNetDatagram& m) {
    if (m.sender_slot >= s->config.players || refuse_ready(s, m)) return;
    s->ready[m.sender_slot] = 1;
    // A READY that comes after the start shows that this guest missed START, so it is sent again;
    // the host sends START only once by itself.
    if (s->is_host && s->state == RNET_SESSION_RUNNING && m.sender_slot != 0) send_start(s);
}

bool accept_input_tick(const RNetSession* s, unsigned sender, uint32_t tick) {
    // Before the match the current tick says nothing about the peer, which may have started
    // already, so its early inputs are kept.
    if (s->state != RNET_SESSION_RUNNING) return true;
    // Example with redundancy 3, delay 4 and tick 100: the slack is 11, so ticks 89 to 115 pass.
    // An older one passes only if it is newer than the newest held from that sender and not below
    // 36. The sums are done in 64 bits so that they cannot wrap near the top of the tick range.
    const uint64_t slack = uint64_t{s->config.redundancy} + kInputSlackTicks;
    const uint64_t sim = s->sim;
    if (tick > sim + s->delay + slack) return false;
    if (sim > slack && tick < sim - slack) {
        if (rnet_ring_highest_valid(s->remote_ring[sender]) >= tick) return false;
        return sim <= kResendHorizonTicks || uint64_t{tick} + kResendHorizonTicks >= sim;
    }
    return true;
}

void on_input(RNetSession* s, const RNetDatagram& m) {
    // Inputs from before a restart carry the old epoch. Their tick numbers would look right again
    // after the restart, so the epoch is what keeps them out.
    if (m.input.epoch != s->epoch) return;
    const unsigned sender = m.sender_slot;
    if (sender >= s->config.players || sender == s->config.local_slot) return;
    const int64_t now = rnet_session_now(s);
    for (int i = 0; i < m.input.count; ++i) {
        RNetInputRecord r = m.input.records[i];
        if (!accept_input_tick(s, sender, r.tick)) continue;
        // The first copy of a tick wins: redundant repeats never change an input already held.
        if (rnet_ring_get(s->remote_ring[sender], r.tick, nullptr)) continue;
        r.valid = 1;
        rnet_ring_store(s->remote_ring[sender], &r);
        // The tick is stored beside the time, so that a later reader can tell this entry from one
        // a ring length away.
        s->arrival[sender][r.tick % kRNetRingTicks] = RNetArrival{rnet_session_stamp(now), r.tick};
    }
    // Acknowledgements may arrive out of order; the highest one stands.
    s->peer_ack = std::max(s->peer_ack, m.input.ack);
}

void on_delay_sync(RNetSession* s, const RNetDatagram& m) {
    // Every sender asks 2..20, and rings of 128 ticks hold no more.
    if (!delay_in_range(m.delay_sync.delay)) return;
    // Before the match, or when the message comes after its activation tick, there is nothing to
    // wait for and the delay applies at once. Otherwise it is parked until the simulation gets
    // there.
    if (s->state != RNET_SESSION_RUNNING || s->sim >= m.delay_sync.activation_tick) {
        s->delay = m.delay_sync.delay;
        s->config.input_delay = m.delay_sync.delay;
        s->delay_pending = 0;
    } else {
        s->delay_pending = 1;
        s->pending_delay = m.delay_sync.delay;
        s->pending_activation = m.delay_sync.activation_tick;
    }
}

void on_input_confirm(RNetSession* s, const RNetDatagram& m) {
    if (m.confirm.epoch != s->epoch || m.sender_slot >= s->config.players) return;
    const uint32_t t = m.confirm.tick;
    // Kept even when the local row is not hashed yet; confirm_row compares it once that row is
    // complete.
    s->remote_confirm[t % kRNetRingTicks][m.sender_slot] = RNetConfirmEntry{t, m.confirm.hash, 1};
    const RNetConfirmEntry& mine = s->local_confirm[t % kRNetRingTicks];
    if (mine.present && mine.tick == t && mine.hash != m.confirm.hash) flag_desync(s, t, mine.hash, m.confirm.hash);
}

void send_stamp(RNetSession* s, bool pong, uint32_t stamp) {
    uint8_t buf[kRNetShortDatagramBytes];
    rnet_session_send(s, buf,
                      pong ? rnet_proto_encode_pong(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_slot, stamp)
                           : rnet_proto_encode_ping(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_slot, stamp));
}

void on_pong(RNetSession* s, const RNetDatagram& m) {
    // Both stamps are the low 32 bits of this machine's clock, and unsigned subtraction survives
    // their wrap: a stamp of 4294967290 answered at 10 gives 16 ms. A stamp from the future
    // becomes a huge number and falls to the limit below.
    const uint32_t sample = static_cast<uint32_t>(rnet_session_now(s)) - m.ping.stamp;
    if (sample > kRttSampleMaxMs) return;
    s->rtt_samples[s->rtt_count % kRNetRttSamples] = sample;
    ++s->rtt_count;
}

// Routes a datagram that has already passed the magic and session checks. Types not handled here
// go to the state transfer code.
void dispatch(RNetSession* s, const RNetDatagram& m) {
    // Two machines on one seat: neither counts the other, and no match can start.
    if ((m.type == RNET_MSG_HELLO || m.type == RNET_MSG_READY) && m.sender_slot == s->config.local_slot) {
        s->seat_clash = 1;
        return;
    }
    switch (m.type) {
        case RNET_MSG_HELLO: on_hello(s, m); break;
        case RNET_MSG_READY: on_ready(s, m); break;
        case RNET_MSG_START:
            // START may come several times; once the match runs it is ignored, so that a repeat
            // does not throw the simulation back to the start tick.
            if (s->state != RNET_SESSION_RUNNING && !s->refused) enter_running(s, m.start.tick);
            break;
        case RNET_MSG_INPUT: on_input(s, m); break;
        case RNET_MSG_DELAY_SYNC: on_delay_sync(s, m); break;
        case RNET_MSG_INPUT_CONFIRM: on_input_confirm(s, m); break;
        case RNET_MSG_PING:
            // The stamp goes back unchanged, since only the sender's own clock can interpret it.
            if (m.sender_slot != s->config.local_slot) send_stamp(s, true, m.ping.stamp);
            break;
        case RNET_MSG_PONG:
            if (m.sender_slot != s->config.local_slot) on_pong(s, m);
            break;
        case RNET_MSG_BYE:
            // Datagrams prove nothing of who sent them: before the match a guest takes a goodbye only once it
            // has heard the host's HELLO, so one sent from the host's address before the host is there (or
            // binds) ends nothing.
            if (m.sender_slot == s->config.local_slot ||
                !(s->is_host || s->state == RNET_SESSION_RUNNING || s->hello_heard))
                break;
            // A goodbye is sent in several copies; the reason and tick of the first one are kept.
            if (!s->bye_seen) {
                s->bye_reason = m.bye.reason;
                s->bye_tick = m.bye.tick;
            }
            s->bye_seen = 1;
            break;
        default: rnet_state_on_datagram(s, m); break;
    }
}

// Every attempt that admits nothing counts towards the running stall; answers 0.
int stall(RNetSession* s, uint32_t status) {
    s->admit_status = status;
    const int64_t now = rnet_session_now(s);
    // A run of failed attempts is one episode, however often the caller tries; a successful
    // admission resets the count and so ends it.
    if (s->consecutive_stalls == 0) ++s->stall_episodes;
    ++s->consecutive_stalls;
    // Set at the first failure of the run and left until a tick is admitted, so the wait covers
    // the whole run and not just the last attempt.
    if (s->stall_first_ms == 0) s->stall_first_ms = rnet_session_stamp(now);
    s->last_wait_ms = static_cast<uint32_t>(std::max<int64_t>(0, now - s->stall_first_ms));
    s->max_wait_ms = std::max(s->max_wait_ms, s->last_wait_ms);
    return 0;
}

int ice_send(void* agent, const uint8_t* data, size_t len) {
    return rnet_ice_agent_send(static_cast<RNetIceAgent*>(agent), data, len);
}

int ice_recv(void* agent, uint8_t* buf, size_t cap, size_t* out_len) {
    return rnet_ice_agent_recv(static_cast<RNetIceAgent*>(agent), buf, cap, out_len);
}

// The ICE path has not come up (or came up but carries nothing): restart it relay-only, once.
void relay_fallback_check(RNetSession* s) {
    RNetIceAgent* a = s->ice;
    const RelayFallbackSettings& cfg = relay_fallback_settings();
    if (cfg.disabled || rnet_ice_agent_is_force_relay(a) || rnet_ice_agent_relay_fallback_done(a) ||
        !rnet_ice_agent_has_turn(a))
        return;
    const int64_t now = rnet_session_now(s);
    const int64_t elapsed = s->ice_start_ms != 0 && s->ice_start_ms <= now ? now - s->ice_start_ms : 0;
    // Private-only remote candidates shorten the wait: with the defaults 2500 ms instead of 5000.
    // The minimum keeps the short wait from exceeding the general one when the settings are
    // changed.
    const int64_t early = std::min(cfg.private_ms, cfg.fallback_ms);
    const int state = rnet_ice_agent_state(a);
    const bool only_private = rnet_ice_agent_remote_only_private(a) != 0;
    bool fall_back = state == RNET_ICE_FAILED;
    if (!fall_back && state != RNET_ICE_CONNECTED && state != RNET_ICE_COMPLETED)
        fall_back = (only_private && elapsed >= early) || elapsed >= cfg.fallback_ms;
    if (!fall_back && (state == RNET_ICE_CONNECTED || state == RNET_ICE_COMPLETED) && s->last_heard_ms == 0 &&
        s->ice_connected_ms != 0 && now - s->ice_connected_ms >= cfg.dead_ms) {
        char path[32] = "";
        rnet_ice_agent_selected_info(a, path, sizeof path, nullptr, 0, nullptr, 0);
        // A path that already runs over the relay, or is not known yet, is left alone; restarting
        // would gain nothing.
        fall_back = path[0] && std::strcmp(path, "relay") != 0;
    }
    if (!fall_back) return;
    if (only_private)
        std::fprintf(stderr,
                     "rnet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides "
                     "can gather typ relay (early=%llums stall=%llums)\n",
                     static_cast<unsigned long long>(early), static_cast<unsigned long long>(cfg.fallback_ms));
    else
        std::fprintf(stderr, "rnet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                     static_cast<unsigned long long>(cfg.fallback_ms));
    std::fflush(stderr);
    if (rnet_ice_agent_restart_force_relay(a) != 0) return;
    // The transport is attached again and the timers restart, so that the relay attempt gets its
    // full time. The state goes back to waiting because the old path is gone.
    rnet_transport_start_ice(&s->transport, ice_send, ice_recv, a);
    s->ice_start_ms = rnet_session_stamp(now);
    s->ice_connected_ms = 0;
    s->state = RNET_SESSION_WAIT_ICE;
}

// Hands the agent's signals on to the session's owner; the session itself is the user pointer
// given to the agent.
void signal_bridge(const RNetIceSignal* signal, void* user) {
    auto* s = static_cast<RNetSession*>(user);
    if (s->cb.signal_out) s->cb.signal_out(signal, s->cb.user);
}

int start_udp(RNetSession* s, int result) {
    if (result != 0) return -1;
    s->state = RNET_SESSION_HANDSHAKE;
    // Zero makes the first HELLO due in the next pump.
    s->last_hello_ms = 0;
    return 0;
}

}  // namespace

// Session times come from here, so an owner that supplies a clock callback controls the timeouts
// and resends. Without one the platform's monotonic clock is used.
int64_t rnet_session_now(const RNetSession* s) { return s->cb.clock ? s->cb.clock(s->cb.user) : rnet_os_monotonic_ms(); }

void rnet_session_send(RNetSession* s, const uint8_t* data, int len) {
    // Encoder results are passed in unchecked by most callers; a failure, which is not a positive
    // length, is dropped here.
    if (len > 0) rnet_transport_send(&s->transport, data, static_cast<size_t>(len));
}

void rnet_session_receive(RNetSession* s) {
    uint8_t buf[kRNetDatagramMaxBytes];
    RNetDatagram m;
    const int burst = s->xfer.active ? kRecvBurstTransfer : kRecvBurst;
    for (int i = 0; i < burst; ++i) {
        const int n = rnet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        if (rnet_proto_decode(buf, static_cast<size_t>(n), s->config.magic, &m) != 0) continue;
        if (m.session_id != s->config.session_id) continue;
        // Only now, with the magic and the session id matched, is a pending peer accepted. Doing
        // it earlier would let an unrelated datagram take the peer's place or count as a sign of
        // life below.
        rnet_transport_accept_pending_peer(&s->transport);
        s->last_heard_ms = rnet_session_stamp(rnet_session_now(s));
        ++s->datagrams_received;
        dispatch(s, m);
    }
}

// Sends the local inputs up to the current tick plus the delay. It is called freely, from the pump
// and from each admission attempt, and decides for itself whether anything is to go out;
// ignore_hold overrides only the hold of a transfer, not the suppress flag.
void rnet_session_send_bundle(RNetSession* s, bool ignore_hold) {
    if (s->state != RNET_SESSION_RUNNING || s->input_suppress || (s->xfer.hold && !ignore_hold)) return;
    // In 64 bits: a tick near the top of the range must not wrap the walk below into billions of ticks.
    const uint64_t end = uint64_t{s->sim} + s->delay;
    const int64_t now = rnet_session_now(s);
    // The same range goes out again only after more than 7 ms, while a new newest tick is sent at
    // once.
    if (s->bundle_sent && s->bundle_end == static_cast<uint32_t>(end) && now - s->bundle_ms <= kBundleRepeatMs) return;
    // Example: tick 100, delay 4 and redundancy 3 give the end 104 and a window of 5, so the walk
    // starts at 100. This overlap covers a lost datagram without waiting for an acknowledgement.
    const uint64_t window = std::max<uint64_t>(s->config.redundancy ? s->config.redundancy : 1, s->delay + 1u);
    uint64_t start = end + 1 >= window ? end + 1 - window : 0;
    if (s->peer_ack < end) {
        // Unacknowledged ticks travel again, but never more than 64 back.
        const bool far = end >= kResendHorizonTicks && end >= uint64_t{s->peer_ack} + kResendHorizonTicks + 1;
        // Continuing the example, an acknowledgement of 97 moves the start back to 98. One of 20
        // is too far behind, and the start becomes 41, which makes 64 ticks up to 104.
        start = std::min(start, far ? end - (kResendHorizonTicks - 1) : uint64_t{s->peer_ack} + 1);
    }
    const uint8_t acked_slot = static_cast<uint8_t>((s->config.local_slot + 1) % s->config.players);
    const uint32_t ack = rnet_ring_highest_valid(s->remote_ring[acked_slot]);
    RNetInputRecord batch[kRNetInputRecordsMax];
    int count = 0;
    bool sent = false;
    uint8_t buf[kRNetDatagramMaxBytes];
    auto flush = [&] {
        if (count == 0) return;
        const int n = rnet_proto_encode_input(buf, sizeof buf, s->config.magic, s->config.session_id,
                                              s->config.local_slot, s->epoch, ack, batch, count);
        rnet_session_send(s, buf, n);
        ++s->input_sends;
        sent = true;
        count = 0;
    };
    for (uint64_t t = start; t <= end; ++t) {
        // Ticks not sampled yet are skipped. The record is read straight into the batch, so a miss
        // does not advance the count.
        if (!rnet_ring_get(s->local_ring, static_cast<uint32_t>(t), &batch[count])) continue;
        if (++count == kRNetInputRecordsMax) flush();
    }
    flush();
    // If no tick was held, nothing is noted, and the next call may try again without waiting out
    // the repeat interval.
    if (sent) {
        s->bundle_end = static_cast<uint32_t>(end);
        s->bundle_sent = 1;
        s->bundle_ms = rnet_session_stamp(now);
    }
}

// Starts a new input timeline at tick 0 with empty rings; the state, the delay and the peers stay
// as they are. Inputs are not sent again until the suppress flag is lifted, which priming the
// delay inputs does.
void rnet_session_restart_inputs(RNetSession* s) {
    rnet_ring_clear(s->local_ring);
    for (RNetInputRecord* ring : s->remote_ring) rnet_ring_clear(ring);
    for (RNetConfirmEntry& e : s->local_confirm) e.present = 0;
    for (auto& row : s->remote_confirm)
        for (RNetConfirmEntry& e : row) e.present = 0;
    std::memset(s->confirm_sent_ms, 0, sizeof s->confirm_sent_ms);
    s->desync = 0;
    s->desync_tick = s->desync_local_hash = s->desync_remote_hash = 0;
    // Both machines have to restart the same number of times, because inputs and confirmations of
    // another epoch are ignored.
    ++s->epoch;
    s->bundle_sent = 0;
    s->sim = 0;
    s->peer_ack = 0;
    s->input_suppress = 1;
    s->delay_pending = 0;
}

RNetSession* rnet_session_create(const RNetSessionConfig* config, const RNetSessionCallbacks* callbacks) {
    // Sampling and publishing are called without a null check during admission, so both callbacks
    // are required here.
    if (!config || !callbacks || !callbacks->sample_local_input || !callbacks->publish_inputs) return nullptr;
    if (config->players < 2 || config->players > kRNetSlots || config->local_slot >= config->players) return nullptr;
    // Zeroed memory is the starting state: no agent, no flags, and times that read as never. No
    // constructor runs, so a member that needs one would not work here; the memory goes back with
    // free.
    auto* s = static_cast<RNetSession*>(std::calloc(1, sizeof(RNetSession)));
    if (!s) return nullptr;
    s->config = *config;
    s->cb = *callbacks;
    s->state = RNET_SESSION_WAIT_ICE;
    s->delay = config->input_delay;
    // The role follows from the seat: slot 0 is the host and there is no separate setting.
    s->is_host = config->local_slot == 0;
    s->created_ms = rnet_session_stamp(rnet_session_now(s));
    s->rb_peer_slot = -1;
    rnet_transport_init(&s->transport);
    rnet_transport_set_session(&s->transport, config->magic, config->session_id);
    return s;
}

void rnet_session_destroy(RNetSession* s) {
    if (!s) return;
    rnet_state_release(s);
    // The transport holds the agent as its user pointer, so it is shut down before the agent is
    // destroyed.
    rnet_transport_shutdown(&s->transport);
    if (s->ice) rnet_ice_agent_destroy(s->ice);
    std::free(s);
}

int rnet_session_start_lan(RNetSession* s, const char* bind, const char* peer) {
    if (!s) return -1;
    return start_udp(s, rnet_transport_start_lan(&s->transport, bind, peer));
}

int rnet_session_start_lan_hub(RNetSession* s, const char* bind) {
    if (!s) return -1;
    return start_udp(s, rnet_transport_start_lan_hub(&s->transport, bind));
}

// Runs the session over the caller's own send and receive functions, using the transport's ICE
// mode without creating an agent. There is no connection to wait for, so the handshake starts at
// once.
int rnet_session_start_pipe(RNetSession* s, RNetTransportSendFn send_fn, RNetTransportRecvFn recv_fn, void* user) {
    if (!s || !send_fn || !recv_fn) return -1;
    rnet_transport_start_ice(&s->transport, send_fn, recv_fn, user);
    s->state = RNET_SESSION_HANDSHAKE;
    s->last_hello_ms = 0;
    return 0;
}

int rnet_session_start_ice(RNetSession* s, const RNetIceConfig* config) {
    if (!s || !config) return -1;
    // Starting again replaces the former agent, which the session owns.
    if (s->ice) {
        rnet_ice_agent_destroy(s->ice);
        s->ice = nullptr;
    }
    RNetIceConfig copy = *config;
    s->ice = rnet_ice_agent_create(&copy, signal_bridge, s);
    if (!s->ice) return -1;
    rnet_transport_start_ice(&s->transport, ice_send, ice_recv, s->ice);
    s->ice_start_ms = rnet_session_stamp(rnet_session_now(s));
    s->ice_connected_ms = 0;
    // On failure the agent stays with the session and is destroyed with it or by the next start.
    if (rnet_ice_agent_start_gathering(s->ice) != 0) return -1;
    s->state = RNET_SESSION_WAIT_ICE;
    return 0;
}

void rnet_session_push_signal(RNetSession* s, const RNetIceSignal* signal) {
    if (s && s->ice && signal) rnet_ice_agent_push_signal(s->ice, signal);
}

// To be called regularly in all states, since resends and keep-alives have no other timer.
// Datagrams are read first, so that the sends after them already answer what has arrived.
void rnet_session_pump(RNetSession* s) {
    if (!s) return;
    if (s->ice && s->state != RNET_SESSION_RUNNING) relay_fallback_check(s);
    if (s->ice) {
        rnet_ice_agent_poll(s->ice);
        if (s->state == RNET_SESSION_WAIT_ICE && rnet_ice_agent_state(s->ice) == RNET_ICE_COMPLETED) {
            s->state = RNET_SESSION_HANDSHAKE;
            if (s->ice_connected_ms == 0) s->ice_connected_ms = rnet_session_stamp(rnet_session_now(s));
        }
    }
    rnet_session_receive(s);
    int64_t now = rnet_session_now(s);
    if (s->state == RNET_SESSION_HANDSHAKE && due(s->last_hello_ms, now, kHandshakeIntervalMs)) send_hello(s, now);
    if (s->state == RNET_SESSION_HANDSHAKE || s->state == RNET_SESSION_HANDSHAKE_PEER) {
        // READY is repeated until the match runs, because it may be lost and the host cannot start
        // without it.
        if (!s->first_ready_sent || due(s->last_ready_ms, now, kHandshakeIntervalMs)) {
            uint8_t buf[kRNetDatagramMaxBytes];
            rnet_session_send(s, buf, rnet_proto_encode_ready(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                              s->config.local_slot, s->identity_set ? s->identity : nullptr));
            s->first_ready_sent = 1;
            s->last_ready_ms = rnet_session_stamp(now);
            // This machine's own seat becomes ready only by sending READY, so the host cannot
            // start before it has sent its own at least once.
            s->ready[s->config.local_slot] = 1;
        }
        // Only the host decides the start, and it begins at tick 0 without waiting for an answer.
        // Guests that miss START get it again when their HELLO or READY arrives.
        if (s->is_host && !s->start_sent && every_seat_ready(s)) {
            send_start(s);
            s->start_sent = 1;
            enter_running(s, 0);
        }
    }
    if (s->state != RNET_SESSION_WAIT_ICE && due(s->last_ping_ms, now, kPingEveryMs)) {
        send_stamp(s, false, static_cast<uint32_t>(now));
        s->last_ping_ms = rnet_session_stamp(now);
    }
    // May take time or change the hold, so the clock is read again afterwards.
    rnet_state_pump(s);
    now = rnet_session_now(s);
    // While inputs are suppressed or held no bundles flow; a HELLO every 250 ms keeps the peer's
    // record of when it last heard this machine fresh. The START it may draw from the host is
    // ignored by a running guest.
    if (s->state == RNET_SESSION_RUNNING && (s->input_suppress || s->xfer.hold) && due(s->last_hello_ms, now, kKeepAliveMs))
        send_hello(s, now);
    rnet_session_send_bundle(s, false);
    // Repeated every 50 ms until the activation tick is reached. A machine that received the
    // change holds it as pending too and so repeats it as well.
    if (s->state == RNET_SESSION_RUNNING && s->delay_pending && due(s->last_delay_sync_ms, now, kDelaySyncResendMs))
        send_delay_sync(s);
}

// Answers 1 only for a UDP socket with something to read. Other transports have no socket to wait
// on here, so the whole time is slept and the answer is 0 even if a datagram came in.
int rnet_session_wait_recv(RNetSession* s, int ms) {
    if (s && s->transport.kind == RNET_TRANSPORT_UDP && rnet_os_socket_valid(s->transport.socket))
        return rnet_os_poll_recv(s->transport.socket, ms) == 1 ? 1 : 0;
    if (ms > 0) rnet_os_sleep_micros(static_cast<uint32_t>(ms) * 1000u);
    return 0;
}

int rnet_session_send_bye(RNetSession* s) { return rnet_session_send_bye_reason(s, RNET_BYE_QUIT, 0); }

int rnet_session_send_bye_reason(RNetSession* s, uint8_t reason, uint32_t tick) {
    if (!s || s->transport.kind == RNET_TRANSPORT_NONE) return -1;
    uint8_t buf[kRNetShortDatagramBytes];
    const int n =
        rnet_proto_encode_bye(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_slot, reason, tick);
    if (n < 0) return -1;
    // A refusal is preceded by this machine's READY once more, so that the other machine can name the disc it
    // refuses even when the handshake's READY was lost or is overtaken by the goodbye.
    if (reason == RNET_BYE_REFUSED && s->identity_set) {
        uint8_t ready[kRNetDatagramMaxBytes];
        const int r = rnet_proto_encode_ready(ready, sizeof ready, s->config.magic, s->config.session_id,
                                              s->config.local_slot, s->identity);
        if (r > 0)
            for (int i = 0; i < kByeCopies; ++i) rnet_session_send(s, ready, r);
    }
    // A goodbye is not acknowledged or sent again later, so copies are what covers a loss.
    for (int i = 0; i < kByeCopies; ++i) rnet_session_send(s, buf, n);
    return 0;
}

// To be set before the handshake: READY carries it from then on, and without one this machine
// refuses nobody.
void rnet_session_set_identity(RNetSession* s, const uint8_t* identity) {
    if (!s || !identity) return;
    std::memcpy(s->identity, identity, kRNetIdentityBytes);
    s->identity_set = 1;
}

// The copied identity means something only when the has-identity result is nonzero; a peer is also
// refused for sending none.
int rnet_session_refused(const RNetSession* s, uint8_t* peer_identity, int* peer_has_identity) {
    if (!s || !s->refused) return 0;
    if (peer_identity) std::memcpy(peer_identity, s->refused_identity, kRNetIdentityBytes);
    if (peer_has_identity) *peer_has_identity = s->refused_has_identity;
    return 1;
}

// The median of the latest samples, so that a single late pong does not move it: 20, 22, 24 and
// 180 give 24, the upper of the two middle values. 0 means that nothing was measured yet.
uint32_t rnet_session_rtt_ms(const RNetSession* s) {
    if (!s || s->rtt_count == 0) return 0;
    const uint32_t n = std::min(s->rtt_count, kRNetRttSamples);
    uint32_t sorted[kRNetRttSamples];
    // Sorting happens on a copy, since the samples are overwritten in arrival order.
    std::copy(s->rtt_samples, s->rtt_samples + n, sorted);
    std::nth_element(sorted, sorted + n / 2, sorted + n);
    return sorted[n / 2];
}

void rnet_session_link_trouble(const RNetSession* s, RNetLinkTrouble* out) {
    if (!out) return;
    *out = RNetLinkTrouble{};
    if (!s) return;
    out->seat_clash = s->seat_clash;
    RNetSockAddr from{};
    if (rnet_transport_stranger(&s->transport, &from)) {
        out->stranger = 1;
        rnet_sockaddr_text(from, out->stranger_address, sizeof out->stranger_address);
    }
}

// RNET_BYE_QUIT is also the answer when no goodbye was seen, and tick is then left unwritten.
int rnet_session_bye_reason(const RNetSession* s, uint32_t* tick) {
    if (!s || !s->bye_seen) return RNET_BYE_QUIT;
    if (tick) *tick = s->bye_tick;
    return s->bye_reason;
}

int rnet_session_is_running(const RNetSession* s) { return s && s->state == RNET_SESSION_RUNNING ? 1 : 0; }
uint32_t rnet_session_sim_tick(const RNetSession* s) { return s ? s->sim : 0; }
uint8_t rnet_session_committed_delay(const RNetSession* s) { return s ? s->delay : 0; }
int rnet_session_local_slot(const RNetSession* s) { return s ? s->config.local_slot : -1; }
int rnet_session_ice_state(const RNetSession* s) { return s && s->ice ? rnet_ice_agent_state(s->ice) : 0; }

int rnet_session_input_desync(const RNetSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
    if (!s || !s->desync) return 0;
    if (tick) *tick = s->desync_tick;
    if (local_hash) *local_hash = s->desync_local_hash;
    if (remote_hash) *remote_hash = s->desync_remote_hash;
    return 1;
}

const char* rnet_admit_stall_name(uint32_t status) {
    // The status is the index, so the order must follow the numeric values of the admission codes.
    // A value past the end gives "unknown".
    static const char* const kNames[] = {"ok",      "not_running",      "state_xfer",        "sim_mismatch",
                                         "desync",  "wait_local_input", "wait_remote_input", "wait_confirm"};
    return status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "unknown";
}

void rnet_session_get_stats(RNetSession* s, RNetSessionStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!s) return;
    const int64_t now = rnet_session_now(s);
    out->sim_tick = s->sim;
    out->rtt_ms = rnet_session_rtt_ms(s);
    out->delay = s->delay;
    out->local_slot = s->config.local_slot;
    out->players = s->config.players;
    out->running = s->state == RNET_SESSION_RUNNING;
    out->bye_seen = s->bye_seen;
    // 0 stands both for heard just now and for never heard.
    out->ms_since_peer_heard = s->last_heard_ms ? std::max<int64_t>(0, now - s->last_heard_ms) : 0;
    bool any_remote = false;
    for (unsigned k = 0; k < s->config.players; ++k) {
        if (!remote_occupied(s, k)) continue;
        any_remote = true;
        out->remote_highest_tick = std::max(out->remote_highest_tick, rnet_ring_highest_valid(s->remote_ring[k]));
    }
    // The unsigned difference is read as signed: a newest remote tick of 98 at tick 100 gives -2.
    // With several remotes it is the one furthest ahead that counts.
    out->remote_lead = any_remote ? static_cast<int32_t>(out->remote_highest_tick - s->sim) : 0;
    out->admit_status = s->admit_status;
    out->consecutive_stalls = s->consecutive_stalls;
    out->admitted_ticks = s->admitted;
    out->stall_episodes = s->stall_episodes;
    // During a stall the wait is computed up to this moment, so it grows between attempts;
    // otherwise it is the wait before the last admitted tick.
    out->wait_ms = s->stall_first_ms ? static_cast<uint32_t>(std::max<int64_t>(0, now - s->stall_first_ms)) : s->last_wait_ms;
    out->max_wait_ms = std::max(s->max_wait_ms, out->wait_ms);
    out->input_desync = s->desync;
    out->desync_tick = s->desync_tick;
    out->desync_local_hash = s->desync_local_hash;
    out->desync_remote_hash = s->desync_remote_hash;
    if (!s->ice) {
        std::snprintf(out->path, sizeof out->path, "%s", "lan");
    } else {
        out->ice_state = rnet_ice_agent_state(s->ice);
        rnet_ice_agent_selected_info(s->ice, out->path, sizeof out->path, out->ice_local, sizeof out->ice_local,
                                     out->ice_remote, sizeof out->ice_remote);
        if (out->ice_state == RNET_ICE_FAILED)
            std::snprintf(out->path, sizeof out->path, "%s", "failed");
        else if (!out->path[0] && out->ice_state != RNET_ICE_CONNECTED && out->ice_state != RNET_ICE_COMPLETED)
            std::snprintf(out->path, sizeof out->path, "%s", "pending");
    }
    const RNetTransfer& x = s->xfer;
    if (x.active) {
        out->state_active = 1;
        out->state_op = x.op;
        out->state_sender = x.sender;
        out->state_size = x.total;
        out->state_progress = x.sender ? x.acked : x.received;
        out->state_stalled = x.sender && !x.done && x.progress_ms && now - x.progress_ms >= kRNetStateStallMs;
        if (x.sender) {
            out->state_window_bytes = x.window_bytes;
            out->state_window_chunks = x.window_chunks;
            out->state_timeout_ms = x.timeout_ms;
        }
    } else if (s->probe.active) {
        out->state_active = 1;
        out->state_op = s->probe.op;
        out->state_size = s->probe.size;
    }
    out->datagrams_received = s->datagrams_received;
    out->input_sends = s->input_sends;
    out->state_assemblies_hashed = s->assemblies_hashed;
}

// Tries to release tick n: 1 when its row was published, 0 with the reason in the admission
// status. It does not wait, so the caller pumps and tries again. The tick itself is not advanced
// here, and a second call before the advance could publish the same tick twice.
int rnet_session_try_admit(RNetSession* s, uint32_t n) {
    if (!s) return 0;
    if (s->state != RNET_SESSION_RUNNING) return stall(s, RNET_ADMIT_NOT_RUNNING);
    if (s->xfer.hold && rnet_state_active(s)) return stall(s, RNET_ADMIT_STATE_XFER);
    if (n != s->sim) return stall(s, RNET_ADMIT_SIM_MISMATCH);
    if (s->desync) return stall(s, RNET_ADMIT_DESYNC);
    const uint32_t D = s->delay;
    // Sampled once per tick, however often the attempt is repeated; the peer may already hold the
    // first sample, and a second one would diverge from it. With delay 4, tick 100 samples the
    // input that is played at 104.
    if (!rnet_ring_get(s->local_ring, n + D, nullptr)) {
        RNetInputRecord sample{};
        s->cb.sample_local_input(n, &sample, s->cb.user);
        sample.tick = n + D;
        sample.payload_len = static_cast<uint16_t>(std::min<size_t>(sample.payload_len, kRNetInputPayloadMax));
        sample.valid = 1;
        rnet_ring_store(s->local_ring, &sample);
    }
    rnet_session_send_bundle(s, false);
    // With delay 4 and redundancy 3 the sum is 15 and is raised to 16, so at tick 100 the loop
    // covers 84 to 104.
    const uint32_t window = std::clamp<uint32_t>(D + s->config.redundancy + kInputSlackTicks, kConfirmWindowMin,
                                                 kConfirmWindowMax);
    const int64_t now = rnet_session_now(s);
    // Past ticks are included because a peer that missed a confirmation is still waiting for it.
    // Ticks ahead are hashed as soon as their rows are complete, so that the confirmations can be
    // there before the tick is due.
    for (uint64_t wide = n > window ? n - window : 0; wide <= uint64_t{n} + D; ++wide) {
        const uint32_t t = static_cast<uint32_t>(wide);
        if (local_confirmed(s, t)) {
            if (confirm_due(s, t, now)) send_confirm(s, t, s->local_confirm[t % kRNetRingTicks].hash, now);
        } else {
            confirm_row(s, t, nullptr);
        }
    }
    if (!rnet_ring_get(s->local_ring, n, nullptr)) {
        rnet_session_send_bundle(s, false);
        return stall(s, RNET_ADMIT_WAIT_LOCAL_INPUT);
    }
    for (unsigned k = 0; k < s->config.players; ++k)
        if (remote_occupied(s, k) && !rnet_ring_get(s->remote_ring[k], n, nullptr)) {
            rnet_session_send_bundle(s, false);
            return stall(s, RNET_ADMIT_WAIT_REMOTE_INPUT);
        }
    RNetInputRecord row[kRNetSlots];
    // Cannot miss a record: the checks above found the local one and those of all occupied remote
    // seats.
    collect_row(s, n, row);
    const uint32_t hash = row_hash(n, row, s->config.players);
    uint32_t confirmed = 0;
    if (!confirm_row(s, n, &confirmed)) return stall(s, s->desync ? RNET_ADMIT_DESYNC : RNET_ADMIT_WAIT_CONFIRM);
    if (s->desync) return stall(s, RNET_ADMIT_DESYNC);
    // The confirmed hash was made from a second reading of the rings. If it differs from the row
    // about to be published, the two no longer agree and nothing is published.
    if (hash != confirmed) {
        flag_desync(s, n, hash, confirmed);
        return stall(s, RNET_ADMIT_DESYNC);
    }
    for (unsigned k = 0; k < s->config.players; ++k) {
        if (!remote_occupied(s, k)) continue;
        const RNetConfirmEntry& e = s->remote_confirm[n % kRNetRingTicks][k];
        // Holding all inputs is not enough: each remote seat must have confirmed this very tick
        // with this very hash, so that no machine plays a row another one sees differently.
        if (!e.present || e.tick != n || e.hash != hash) {
            confirm_row(s, n, nullptr);
            rnet_session_send_bundle(s, false);
            return stall(s, RNET_ADMIT_WAIT_CONFIRM);
        }
    }
    // Reached only with the full row confirmed on all sides; empty seats are passed as neutral
    // records.
    s->cb.publish_inputs(n, row, s->config.players, s->cb.user);
    if (s->stall_first_ms) {
        s->last_wait_ms = static_cast<uint32_t>(std::max<int64_t>(0, now - s->stall_first_ms));
        s->max_wait_ms = std::max(s->max_wait_ms, s->last_wait_ms);
        s->stall_first_ms = 0;
    } else {
        s->last_wait_ms = 0;
    }
    ++s->admitted;
    s->admit_status = RNET_ADMIT_OK;
    s->consecutive_stalls = 0;
    return 1;
}

// Belongs after the admitted tick has been played. A delay change that falls due on the new tick
// takes effect before that tick samples its input.
void rnet_session_advance(RNetSession* s) {
    if (!s) return;
    ++s->sim;
    apply_due_delay(s);
}

// Fills all missing local ticks from sim up to sim plus the delay with a single sample, so the
// callback runs at most once, and not at all when nothing is missing. Answers 0 if sim is not the
// current tick.
int rnet_session_prepare_local_tip(RNetSession* s, uint32_t sim) {
    if (!s || s->state != RNET_SESSION_RUNNING || sim != s->sim) return 0;
    bool sampled = false;
    RNetInputRecord sample{};
    for (uint64_t wide = sim; wide <= uint64_t{sim} + s->delay; ++wide) {
        const uint32_t t = static_cast<uint32_t>(wide);
        if (rnet_ring_get(s->local_ring, t, nullptr)) continue;
        if (!sampled) {
            s->cb.sample_local_input(sim, &sample, s->cb.user);
            sample.payload_len = static_cast<uint16_t>(std::min<size_t>(sample.payload_len, kRNetInputPayloadMax));
            sample.valid = 1;
            sampled = true;
        }
        sample.tick = t;
        rnet_ring_store(s->local_ring, &sample);
    }
    rnet_session_send_bundle(s, false);
    return 1;
}

int rnet_session_peek_input(const RNetSession* s, int slot, uint32_t tick, RNetInputRecord* out) {
    if (!s || slot < 0 || slot >= s->config.players) return 0;
    const RNetInputRecord* ring = slot == s->config.local_slot ? s->local_ring : s->remote_ring[slot];
    return rnet_ring_get(ring, tick, out);
}

// Answers 1 with a neutral record for an empty seat, as nothing will ever arrive for it. For an
// occupied seat a null out gives 0 even if the input is held.
int rnet_session_peek_remote_input(const RNetSession* s, int slot, uint32_t tick, RNetInputRecord* out) {
    if (!s || slot < 0 || slot >= s->config.players || slot == s->config.local_slot) return 0;
    if (!occupied(s, static_cast<unsigned>(slot))) {
        if (out) *out = neutral(tick);
        return 1;
    }
    if (!out) return 0;
    return rnet_ring_get(s->remote_ring[slot], tick, out);
}

// Jumps without touching the rings, so inputs already held stay usable. A pending delay whose
// activation tick is reached by the jump takes effect.
void rnet_session_set_sim_tick(RNetSession* s, uint32_t tick) {
    if (!s) return;
    s->sim = tick;
    apply_due_delay(s);
}

void rnet_session_clear_remote_inputs(RNetSession* s) {
    if (!s) return;
    for (unsigned k = 0; k < kRNetSlots; ++k)
        if (k != s->config.local_slot) rnet_ring_clear(s->remote_ring[k]);
    // With no acknowledgement on record, the next bundle reaches back over older local ticks
    // again, up to the resend horizon.
    s->peer_ack = 0;
}

int64_t rnet_session_remote_arrival_age_ms(const RNetSession* s, int slot, uint32_t tick) {
    if (!s || slot < 0 || slot >= s->config.players || slot == s->config.local_slot) return -1;
    const RNetArrival& a = s->arrival[slot][tick % kRNetRingTicks];
    // The entry may belong to another tick that shares its place; then the arrival time is
    // unknown, and the answer is -1 rather than a wrong age.
    if (a.at_ms == 0 || a.tick != tick) return -1;
    return std::max<int64_t>(0, rnet_session_now(s) - a.at_ms);
}

// Gives the first ticks after a restart a payload, as no sample exists for them: at tick 0 with
// delay 4 it overwrites ticks 0 to 3. It then lifts the suppress flag and sends at once, even
// during a transfer's hold.
int rnet_session_prime_delay_inputs(RNetSession* s, const uint8_t* payload, size_t len) {
    if (!s || !payload || len < 1 || len > kRNetInputPayloadMax || s->state != RNET_SESSION_RUNNING) return -1;
    for (uint64_t t = s->sim; t < uint64_t{s->sim} + s->delay; ++t) {
        RNetInputRecord r = neutral(static_cast<uint32_t>(t));
        r.payload_len = static_cast<uint16_t>(len);
        std::memcpy(r.payload, payload, len);
        rnet_ring_store(s->local_ring, &r);
    }
    // Forgets the last bundle, since the same end tick sent moments ago would otherwise hold this
    // one back.
    s->bundle_sent = 0;
    s->input_suppress = 0;
    rnet_session_send_bundle(s, true);
    return 0;
}

// Stops only the input bundles; sampling, confirmations and pings go on.
void rnet_session_set_input_send_suppress(RNetSession* s, int flag) {
    if (s) s->input_suppress = flag ? 1 : 0;
}

void rnet_session_hard_resync(RNetSession* s) {
    if (s) rnet_session_restart_inputs(s);
}

// Schedules the change for a later tick, so that the message has time to arrive before both sides
// switch. At tick 1000 with delay 4 the activation tick is 1000 + 8 + 8 = 1016.
int rnet_session_request_delay_change(RNetSession* s, int new_delay) {
    if (!s || s->state != RNET_SESSION_RUNNING) return 0;
    const uint8_t d = std::clamp<uint8_t>(static_cast<uint8_t>(new_delay & 0xFF), kDelayMin, kDelayMax);
    if (d == s->delay && !s->delay_pending) return 0;
    const uint32_t activation = s->sim + 2u * s->delay + kInputSlackTicks;
    // Asking again for the delay already pending only repeats the message. Moving the activation
    // tick each time would keep putting the change off.
    if (s->delay_pending && s->sim < s->pending_activation && d == s->pending_delay) {
        send_delay_sync(s);
        return 1;
    }
    s->delay_pending = 1;
    s->pending_delay = d;
    s->pending_activation = activation;
    send_delay_sync(s);
    return 1;
}

// A goodbye counts at once and whatever the limit; a limit of 0 or less turns off only the
// judgement by silence. A peer that was never heard is not reported while ICE is still connecting.
int rnet_session_peer_disconnected(const RNetSession* s, int64_t limit_ms) {
    if (!s) return 0;
    if (s->bye_seen) return 1;
    if (limit_ms <= 0) return 0;
    const int64_t now = rnet_session_now(s);
    if (s->last_heard_ms != 0 || s->state == RNET_SESSION_WAIT_ICE || s->state == RNET_SESSION_HANDSHAKE_PEER)
        return s->last_heard_ms != 0 && s->last_heard_ms < now && now - s->last_heard_ms >= limit_ms;
    // A peer never heard may simply not have started yet, so it gets much longer: a limit of 1000
    // ms gives 90 seconds, one of 5000 ms gives 300.
    return now - s->created_ms > std::max(kSilentStartMinMs, kSilentStartLimits * limit_ms);
}

// Restarts the silence count without a datagram. After a goodbye it does nothing, as the peer is
// gone for good.
void rnet_session_touch_peer_liveness(RNetSession* s) {
    if (s && !s->bye_seen) s->last_heard_ms = rnet_session_stamp(rnet_session_now(s));
}
