/*
 * Measures the round trip to a peer by sending a clock stamp that the peer echoes, so the two
 * machines need no common clock. After opening, the work happens in the pump: it polls the agent,
 * waits for a connection or falls back to the relay, answers and reads incoming messages, then
 * sends a ping when one is due. The getters only report state and do not poll, so the caller has
 * to keep pumping for progress.
 */
#include "net/rnet_ice_rtt.h"

#include "net/rnet_lines.h"
#include "net/rnet_platform.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kTag[] = "RNETIR1";
constexpr size_t kMessageMax = 160;
constexpr int kRttMaxMs = 60000;

}  // namespace

// The agent gets a pointer to this struct as its callback argument, so the struct must stay at one
// address until the agent is destroyed.
struct RNetIceRtt {
    RNetIceAgent* agent = nullptr;
    RNetIceSignalFn emit = nullptr;
    void* user = nullptr;
    int32_t rtt_ms = -1;
    int64_t next_ping_ms = 0;
    int64_t started_ms = 0;
    int32_t relay_fallback_done = 0;
    char path[16] = "pending";
};

namespace {

void forward_signal(const RNetIceSignal* s, void* user) {
    auto* p = static_cast<RNetIceRtt*>(user);
    if (p->emit) p->emit(s, p->user);
}

void set_path(RNetIceRtt* p, const char* path) { std::snprintf(p->path, sizeof p->path, "%s", path); }

bool connected(int state) { return state == RNET_ICE_CONNECTED || state == RNET_ICE_COMPLETED; }

}  // namespace

int rnet_ice_rtt_open(RNetIceRtt** out, const RNetIceConfig* config, RNetIceSignalFn emit, void* user) {
    if (!out) return -1;
    *out = nullptr;
    if (!config) return -1;
    auto* p = new RNetIceRtt;
    // The callback has to be set before the agent is created, since a signal raised during
    // creation or gathering would already pass through forward_signal.
    p->emit = emit;
    p->user = user;
    p->started_ms = rnet_os_monotonic_ms();
    p->agent = rnet_ice_agent_create(config, forward_signal, p);
    if (!p->agent || rnet_ice_agent_start_gathering(p->agent) != 0) {
        rnet_ice_rtt_close(&p);
        return -1;
    }
    *out = p;
    return 0;
}

void rnet_ice_rtt_push_signal(RNetIceRtt* p, const RNetIceSignal* signal) {
    if (p && signal) rnet_ice_agent_push_signal(p->agent, signal);
}

void rnet_ice_rtt_pump(RNetIceRtt* p) { rnet_ice_rtt_pump_at(p, rnet_os_monotonic_ms()); }

void rnet_ice_rtt_pump_at(RNetIceRtt* p, int64_t now) {
    if (!p || !p->agent) return;
    rnet_ice_agent_poll(p->agent);
    int state = rnet_ice_agent_state(p->agent);
    if (!connected(state)) {
        if (state == RNET_ICE_FAILED) {
            set_path(p, "failed");
            return;
        }
        if (p->relay_fallback_done || rnet_ice_agent_is_force_relay(p->agent) || !rnet_ice_agent_has_turn(p->agent))
            return;
        // With started_ms at 1000, the restart is tried at the first pump from 4500 on.
        if (now - p->started_ms < kRNetIceRttFallbackMs) return;
        const int rc = rnet_ice_agent_restart_force_relay(p->agent);
        // Set whether or not the restart worked, so a failed attempt is not repeated at each pump.
        p->relay_fallback_done = 1;
        if (rc == 0) {
            p->started_ms = now;
            p->rtt_ms = -1;
            set_path(p, "pending");
        }
        rnet_ice_agent_poll(p->agent);
        state = rnet_ice_agent_state(p->agent);
        if (state == RNET_ICE_FAILED) set_path(p, "failed");
        if (!connected(state)) return;
    }
    char path[16];
    rnet_ice_agent_selected_info(p->agent, path, sizeof path, nullptr, 0, nullptr, 0);
    set_path(p, path);
    for (;;) {
        uint8_t buf[256];
        size_t len = 0;
        if (rnet_ice_agent_recv(p->agent, buf, sizeof buf - 1, &len) != 0) break;
        // A message of 160 bytes or more is skipped, not cut, and the loop goes on with the next
        // one.
        if (len >= kMessageMax) continue;
        const std::string_view text(reinterpret_cast<const char*>(buf), len);
        if (rnet_line_of(text, 0) != kTag) continue;
        const std::string_view kind = rnet_line_of(text, 1), stamp_text = rnet_line_of(text, 2);
        if (kind == "PONG") {
            uint64_t stamp = 0;
            // The stamp is this side's own earlier clock value: sent at 10000 and read back at
            // 10045, it gives 45 ms. The time a reply waits for the next pump is included. A stamp
            // later than now is ignored, as the unsigned subtraction would wrap.
            if (rnet_parse_stamp(stamp_text, &stamp) && static_cast<uint64_t>(now) >= stamp) {
                const uint64_t rtt = static_cast<uint64_t>(now) - stamp;
                p->rtt_ms = rtt > kRttMaxMs ? kRttMaxMs : static_cast<int32_t>(rtt);
            }
        } else if (kind == "PING") {
            char pong[96];
            // The peer's stamp goes back as text, unparsed. The fixed parts take 14 bytes, so a
            // stamp over 81 characters gets no answer.
            const int n = std::snprintf(pong, sizeof pong, "%s\nPONG\n%.*s\n", kTag, static_cast<int>(stamp_text.size()),
                                        stamp_text.data());
            if (n > 0 && static_cast<size_t>(n) < sizeof pong)
                rnet_ice_agent_send(p->agent, reinterpret_cast<const uint8_t*>(pong), static_cast<size_t>(n));
        }
    }
    if (now >= p->next_ping_ms) {
        char ping[96];
        const int n = std::snprintf(ping, sizeof ping, "%s\nPING\n%llu\n", kTag, static_cast<unsigned long long>(now));
        // The next ping is scheduled only after a complete send; otherwise it stays due and the
        // next pump tries again.
        if (rnet_ice_agent_send(p->agent, reinterpret_cast<const uint8_t*>(ping), static_cast<size_t>(n)) == n)
            p->next_ping_ms = now + kRNetIceRttPingIntervalMs;
    }
}

int rnet_ice_rtt_state(const RNetIceRtt* p) { return p ? rnet_ice_agent_state(p->agent) : RNET_ICE_IDLE; }
int rnet_ice_rtt_ms(const RNetIceRtt* p) { return p ? p->rtt_ms : -1; }
int rnet_ice_rtt_relay_fallback_done(const RNetIceRtt* p) { return p && p->relay_fallback_done ? 1 : 0; }

void rnet_ice_rtt_selected_path(const RNetIceRtt* p, char* out, size_t cap) {
    if (!out || cap == 0) return;
    std::snprintf(out, cap, "%s", !p ? "none" : p->path[0] ? p->path : "pending");
}

void rnet_ice_rtt_close(RNetIceRtt** p) {
    if (!p || !*p) return;
    // The agent goes first because its signals still point at the probe.
    rnet_ice_agent_destroy((*p)->agent);
    delete *p;
    *p = nullptr;
}
