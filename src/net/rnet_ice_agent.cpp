#include "net/rnet_ice_agent.h"

#include "net/rnet_ice_sdp.h"
#include "net/rnet_platform.h"

#include <arpa/inet.h>
#include <nice/agent.h>
#include <nice/debug.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint16_t kDefaultServerPort = 3478;
// A session repeats its unacknowledged inputs every few milliseconds, so a peer's main thread that stalls
// for a second (loading, a slow first frame) finds a few hundred datagrams waiting; they must not push out
// the few that are sent once or twice (a tick's digest), as a UDP socket's buffer would not.
constexpr int kRecvQueueEntries = 1024;
constexpr size_t kRecvEntryBytes = 2048;
constexpr int kCandidateQueueEntries = 32;
constexpr size_t kCandidateChars = 279;
constexpr size_t kSignalTextChars = sizeof(RNetIceSignal::text) - 1;
constexpr guint kComponent = 1;
constexpr int kCloseWaitMs = 1000;
// libnice parses a remote description only for a named stream, and only of a few media names.
constexpr char kStreamName[] = "application";
constexpr size_t kUfragChars = 63;
constexpr int kRetiredUfrags = 8;
constexpr char kUfragAttribute[] = "a=ice-ufrag:";
constexpr char kAnswerAttribute[] = "a=rnet-answer-ufrag:";
// A fresh guest agent asks for the host's description when none came within a second (normally it is on
// its way already), and again every 3 s while it waits; a restarted one asks at once.
constexpr int64_t kFirstRequestMs = 1000;
constexpr int64_t kRequestRepeatMs = 3000;

struct LibAgent;

}  // namespace

struct RNetIceAgent {
    LibAgent* lib = nullptr;
    std::mutex lock;
    std::atomic<int32_t> state{RNET_ICE_IDLE};
    RNetIceSignalFn on_signal = nullptr;
    void* user = nullptr;
    bool local_gathering_done = false;

    uint8_t recv_data[kRecvQueueEntries][kRecvEntryBytes] = {};
    size_t recv_len[kRecvQueueEntries] = {};
    int recv_read = 0, recv_write = 0, recv_count = 0;

    char candidates[kCandidateQueueEntries][kCandidateChars + 1] = {};
    int cand_read = 0, cand_write = 0, cand_count = 0;

    char stun_host[128] = {};
    char turn_host[128] = {};
    char turn_user[192] = {};
    char turn_password[128] = {};
    char bind_address[64] = {};
    uint16_t stun_port = 0;
    uint16_t turn_port = 0;
    uint16_t local_port = 0;
    int turn_count = 0;

    bool controlling = false;
    bool gathering_started = false;
    bool gathering_deferred = false;
    std::atomic<bool> pair_logged{false};
    bool force_relay = false;
    bool relay_fallback_done = false;
    bool remote_description_applied = false;

    int remote_candidates = 0;
    int remote_public_candidates = 0;

    // User name fragments: the current library agent's, the applied description's, those of the peer's
    // agents that were replaced by newer ones (a ring) and the last asker a description request was served.
    char local_ufrag[kUfragChars + 1] = {};
    char remote_ufrag[kUfragChars + 1] = {};
    char retired_ufrags[kRetiredUfrags][kUfragChars + 1] = {};
    int retired_next = 0;
    char served_request[kUfragChars + 1] = {};
    int64_t request_due_ms = 0;  // while gathering is deferred: when to ask the peer for its description
};

namespace {

// One libnice agent with the GLib main context that runs its timers and sockets on a thread of its own.
// Its callbacks only fill the owner's queues under the owner's lock.
struct LibAgent {
    RNetIceAgent* owner = nullptr;
    GMainContext* context = nullptr;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::thread thread;
    char ufrag[kUfragChars + 1] = {};
};

void copy_text(char* dst, size_t cap, const char* src) {
    if (cap == 0) return;
    if (!src) src = "";
    const size_t n = std::min(std::strlen(src), cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// libnice takes server addresses as numbers only.
bool numeric_address(const char* host, uint16_t port, char* out, size_t cap) {
    RNetSockAddr a{};
    if (rnet_os_resolve_sockaddr(host, port, &a) != 0 || a.sin_addr.s_addr == 0) return false;
    return inet_ntop(AF_INET, &a.sin_addr, out, static_cast<socklen_t>(cap)) != nullptr;
}

const char* candidate_type_name(const NiceCandidate* c) {
    if (!c) return nullptr;
    switch (c->type) {
        case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
        case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
        case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
        case NICE_CANDIDATE_TYPE_HOST: return "host";
    }
    return nullptr;
}

void format_address(const NiceCandidate* c, char* out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = '\0';
    if (!c) return;
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, ip);
    std::snprintf(out, cap, "%s:%u", ip, nice_address_get_port(&c->addr));
}

void log_selected_pair(RNetIceAgent* a, LibAgent* lib) {
    if (a->pair_logged.exchange(true)) return;
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    nice_agent_get_selected_pair(lib->agent, lib->stream, kComponent, &local, &remote);
    char local_text[256], remote_text[256];
    format_address(local, local_text, sizeof local_text);
    format_address(remote, remote_text, sizeof remote_text);
    std::fprintf(stderr, "rnet_ice: selected candidates\n  local:  %s\n  remote: %s\n",
                 local_text[0] ? local_text : "(none)", remote_text[0] ? remote_text : "(none)");
    const char* local_type = candidate_type_name(local);
    const char* remote_type = candidate_type_name(remote);
    const bool local_relay = local && local->type == NICE_CANDIDATE_TYPE_RELAYED;
    const bool remote_relay = remote && remote->type == NICE_CANDIDATE_TYPE_RELAYED;
    if (a->force_relay && (!local_relay || !remote_relay))
        std::fprintf(stderr,
                     "rnet_ice: force_relay but pair is local=%s remote=%s (libjuice still gathers local host; "
                     "non-relay was stripped from signaled SDP/trickle)\n",
                     local_type ? local_type : "unknown", remote_type ? remote_type : "unknown");
    std::fprintf(stderr, "rnet_ice: selected addresses local=%s remote=%s\n", local_text, remote_text);
    std::fflush(stderr);
}

void on_state_changed(NiceAgent*, guint, guint, guint state, gpointer data) {
    auto* lib = static_cast<LibAgent*>(data);
    RNetIceAgent* a = lib->owner;
    const int32_t value = state >= 1 && state <= 5 ? static_cast<int32_t>(state) : RNET_ICE_IDLE;
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->state.store(value);
    }
    if (value == RNET_ICE_CONNECTED || value == RNET_ICE_COMPLETED) log_selected_pair(a, lib);
    if (value == RNET_ICE_FAILED) {
        std::fprintf(stderr, "rnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
        std::fflush(stderr);
    }
}

void on_new_candidate(NiceAgent* agent, NiceCandidate* candidate, gpointer data) {
    auto* lib = static_cast<LibAgent*>(data);
    RNetIceAgent* a = lib->owner;
    gchar* line = nice_agent_generate_local_candidate_sdp(agent, candidate);
    if (!line) return;
    if (line[0] && (!a->force_relay || rnet_ice_candidate_is_relay(line))) {
        // The line names its agent; one too long for that goes out as it is.
        char tagged[kCandidateChars + 1];
        const int n = std::snprintf(tagged, sizeof tagged, "%s ufrag %s", line, lib->ufrag);
        const bool fits = lib->ufrag[0] && n > 0 && static_cast<size_t>(n) < sizeof tagged;
        std::lock_guard<std::mutex> hold(a->lock);
        if (a->cand_count == kCandidateQueueEntries) {
            a->cand_read = (a->cand_read + 1) % kCandidateQueueEntries;
            --a->cand_count;
        }
        copy_text(a->candidates[a->cand_write], sizeof a->candidates[0], fits ? tagged : line);
        a->cand_write = (a->cand_write + 1) % kCandidateQueueEntries;
        ++a->cand_count;
    }
    g_free(line);
}

void on_gathering_done(NiceAgent*, guint, gpointer data) {
    RNetIceAgent* a = static_cast<LibAgent*>(data)->owner;
    std::lock_guard<std::mutex> hold(a->lock);
    a->local_gathering_done = true;
}

void on_receive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    RNetIceAgent* a = static_cast<LibAgent*>(data)->owner;
    if (len < 1 || len > kRecvEntryBytes) return;
    std::lock_guard<std::mutex> hold(a->lock);
    if (a->recv_count == kRecvQueueEntries) {
        a->recv_read = (a->recv_read + 1) % kRecvQueueEntries;
        --a->recv_count;
    }
    std::memcpy(a->recv_data[a->recv_write], buf, len);
    a->recv_len[a->recv_write] = len;
    a->recv_write = (a->recv_write + 1) % kRecvQueueEntries;
    ++a->recv_count;
}

void run_context(LibAgent* lib) {
    g_main_context_push_thread_default(lib->context);
    while (!lib->stop.load()) g_main_context_iteration(lib->context, TRUE);
    g_main_context_pop_thread_default(lib->context);
}

void on_closed(GObject*, GAsyncResult*, gpointer data) { static_cast<LibAgent*>(data)->closed.store(true); }

// libnice finishes a close in the main context that is current where it starts, so it starts on the
// agent's own thread.
gboolean start_close(gpointer data) {
    auto* lib = static_cast<LibAgent*>(data);
    nice_agent_close_async(lib->agent, on_closed, lib);
    return G_SOURCE_REMOVE;
}

void destroy_library(RNetIceAgent* a) {
    LibAgent* lib = a->lib;
    if (!lib) return;
    a->lib = nullptr;
    // Relay allocations are released on the TURN server rather than left to expire there; a server
    // that no longer answers holds the teardown up for a second at most.
    if (lib->thread.joinable() && lib->agent) {
        g_main_context_invoke(lib->context, start_close, lib);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        while (!lib->closed.load() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (lib->thread.joinable()) {
        lib->stop.store(true);
        g_main_context_wakeup(lib->context);
        lib->thread.join();
    }
    if (lib->agent) {
        g_signal_handlers_disconnect_by_data(lib->agent, lib);
        nice_agent_attach_recv(lib->agent, lib->stream, kComponent, lib->context, nullptr, nullptr);
        g_object_unref(lib->agent);
    }
    if (lib->context) g_main_context_unref(lib->context);
    delete lib;
}

bool create_library(RNetIceAgent* a) {
    auto* lib = new LibAgent;
    lib->owner = a;
    lib->context = g_main_context_new();
    lib->agent = nice_agent_new_full(lib->context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    // Its debug output can carry the TURN credentials: keep it off whatever the environment asks.
    nice_debug_disable(TRUE);
    a->lib = lib;
    if (!lib->agent) {
        destroy_library(a);
        return false;
    }
    g_object_set(lib->agent, "ice-tcp", FALSE, "controlling-mode", a->controlling ? TRUE : FALSE, "force-relay",
                 a->force_relay ? TRUE : FALSE, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(lib->agent), "upnp"))
        g_object_set(lib->agent, "upnp", FALSE, nullptr);
    char ip[INET_ADDRSTRLEN];
    if (!a->force_relay && a->stun_host[0] && numeric_address(a->stun_host, a->stun_port, ip, sizeof ip))
        g_object_set(lib->agent, "stun-server", ip, "stun-server-port", static_cast<guint>(a->stun_port), nullptr);

    lib->stream = nice_agent_add_stream(lib->agent, 1);
    if (lib->stream == 0 || !nice_agent_set_stream_name(lib->agent, lib->stream, kStreamName)) {
        destroy_library(a);
        return false;
    }
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (nice_agent_get_local_credentials(lib->agent, lib->stream, &ufrag, &pwd)) {
        copy_text(lib->ufrag, sizeof lib->ufrag, ufrag);
        g_free(ufrag);
        g_free(pwd);
    }
    copy_text(a->local_ufrag, sizeof a->local_ufrag, lib->ufrag);
    // libnice leaves loopback out of the addresses it finds by itself, so a bind address is given to it.
    if (a->bind_address[0]) {
        NiceAddress local;
        nice_address_init(&local);
        if (!nice_address_set_from_string(&local, a->bind_address) ||
            !nice_agent_add_local_address(lib->agent, &local)) {
            destroy_library(a);
            return false;
        }
    }
    if (a->local_port) nice_agent_set_port_range(lib->agent, lib->stream, kComponent, a->local_port, a->local_port);
    if (a->turn_count) {
        if (!numeric_address(a->turn_host, a->turn_port, ip, sizeof ip) ||
            !nice_agent_set_relay_info(lib->agent, lib->stream, kComponent, ip, a->turn_port, a->turn_user,
                                       a->turn_password, NICE_RELAY_TYPE_TURN_UDP)) {
            destroy_library(a);
            return false;
        }
    }
    g_signal_connect(lib->agent, "component-state-changed", G_CALLBACK(on_state_changed), lib);
    g_signal_connect(lib->agent, "new-candidate-full", G_CALLBACK(on_new_candidate), lib);
    g_signal_connect(lib->agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), lib);
    if (!nice_agent_attach_recv(lib->agent, lib->stream, kComponent, lib->context, on_receive, lib)) {
        destroy_library(a);
        return false;
    }
    lib->thread = std::thread(run_context, lib);
    return true;
}

bool is_retired(const RNetIceAgent* a, const char* ufrag) {
    for (const auto& r : a->retired_ufrags)
        if (r[0] && std::strcmp(r, ufrag) == 0) return true;
    return false;
}

// Back to a fresh start before a new library agent: queues, flags and counters cleared. When the peer
// replaced its agent, the one this side had applied is remembered as gone, so that nothing of it is taken
// again; after a restart of this side's own the peer's agent may still answer.
void reset_for_restart(RNetIceAgent* a, bool peer_replaced) {
    if (peer_replaced && a->remote_ufrag[0] && !is_retired(a, a->remote_ufrag)) {
        copy_text(a->retired_ufrags[a->retired_next], sizeof a->retired_ufrags[0], a->remote_ufrag);
        a->retired_next = (a->retired_next + 1) % kRetiredUfrags;
    }
    a->remote_ufrag[0] = '\0';
    a->served_request[0] = '\0';
    destroy_library(a);
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->recv_read = a->recv_write = a->recv_count = 0;
        a->cand_read = a->cand_write = a->cand_count = 0;
        a->local_gathering_done = false;
        a->state.store(RNET_ICE_IDLE);
    }
    a->remote_description_applied = false;
    a->gathering_started = false;
    a->gathering_deferred = false;
    a->pair_logged.store(false);
    a->remote_candidates = 0;
    a->remote_public_candidates = 0;
}

void emit(RNetIceAgent* a, int32_t type, const char* text, uint8_t flag = 0) {
    if (!a->on_signal) return;
    RNetIceSignal sig{};
    sig.type = type;
    sig.flag = flag;
    copy_text(sig.text, kSignalTextChars + 1, text);
    a->on_signal(&sig, a->user);
}

void log_line(const char* line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
}

// The peer restarts in relay-only mode, and this side follows it there for good.
void adopt_force_relay(RNetIceAgent* a) {
    a->force_relay = true;
    a->relay_fallback_done = true;
    log_line("rnet_ice: peer ICE restart — adopting force_relay\n");
}

// The local description as the library has it now (with the candidates gathered so far), naming the peer's
// agent it answers when a description of the peer's is applied.
void emit_description(RNetIceAgent* a) {
    gchar* sdp = nice_agent_generate_local_sdp(a->lib->agent);
    if (!sdp) return;
    char text[kRNetIceDescriptionBytes];
    const size_t len = std::strlen(sdp);
    int n = -1;
    if (a->remote_description_applied && a->remote_ufrag[0])
        n = std::snprintf(text, sizeof text, "%s%s%s%s\n", sdp, len && sdp[len - 1] != '\n' ? "\n" : "",
                          kAnswerAttribute, a->remote_ufrag);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) copy_text(text, sizeof text, sdp);
    g_free(sdp);
    const char* description = text;
    char relay_only[kRNetIceDescriptionBytes];
    if (a->force_relay && rnet_ice_relay_only_description(text, relay_only, sizeof relay_only) == 0)
        description = relay_only;
    emit(a, RNET_ICE_SIGNAL_LOCAL_DESCRIPTION, description);
}

int gather(RNetIceAgent* a) {
    if (a->gathering_started) return 0;
    if (!a->lib || !nice_agent_gather_candidates(a->lib->agent, a->lib->stream)) return -1;
    a->gathering_started = true;
    a->gathering_deferred = false;
    emit_description(a);
    return 0;
}

void request_description(RNetIceAgent* a, int64_t now) {
    a->request_due_ms = now + kRequestRepeatMs;
    emit(a, RNET_ICE_SIGNAL_DESCRIPTION_REQUEST, a->local_ufrag, a->force_relay ? 1 : 0);
}

// A guest's agent that waits for a description asks its peer for one: the peer's description may have gone
// to an earlier agent of this side, or the peer does not know that this one exists.
void defer_gathering(RNetIceAgent* a, bool restarted) {
    a->gathering_deferred = true;
    const int64_t now = rnet_os_monotonic_ms();
    if (restarted)
        request_description(a, now);
    else
        a->request_due_ms = now + kFirstRequestMs;
}

void add_remote_candidate(RNetIceAgent* a, const char* text) {
    if (a->force_relay && !rnet_ice_candidate_is_relay(text)) return;
    char ufrag[kUfragChars + 1];
    if (rnet_ice_candidate_ufrag(text, ufrag, sizeof ufrag) && std::strcmp(ufrag, a->remote_ufrag) != 0) return;
    ++a->remote_candidates;
    if (rnet_ice_candidate_public_ipv4(text) == 1) ++a->remote_public_candidates;
    // libnice reads only the "a=candidate:" form.
    char line[sizeof(RNetIceSignal::text) + 2];
    if (std::strncmp(text, "a=", 2) == 0)
        copy_text(line, sizeof line, text);
    else
        std::snprintf(line, sizeof line, "a=%s", text);
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(a->lib->agent, a->lib->stream, line);
    if (!c) return;
    GSList* list = g_slist_append(nullptr, c);
    nice_agent_set_remote_candidates(a->lib->agent, a->lib->stream, kComponent, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

// Whether a description of the peer's is for this agent: not one it has had, not one of an agent the peer
// replaced, not an answer to an earlier agent of this side, and no second answer once one is applied.
bool description_is_current(const RNetIceAgent* a, const char* text) {
    char ufrag[kUfragChars + 1], answers[kUfragChars + 1];
    if (!rnet_ice_description_value(text, kUfragAttribute, ufrag, sizeof ufrag)) return true;
    rnet_ice_description_value(text, kAnswerAttribute, answers, sizeof answers);
    if (std::strcmp(ufrag, a->remote_ufrag) == 0 || is_retired(a, ufrag)) {
        log_line("rnet_ice: dropped a description the agent had already or of a replaced peer agent\n");
        return false;
    }
    if (answers[0] && (std::strcmp(answers, a->local_ufrag) != 0 || a->remote_description_applied)) {
        log_line("rnet_ice: dropped a description that answers an earlier agent of this side\n");
        return false;
    }
    return true;
}

void apply_remote_description(RNetIceAgent* a, const char* text) {
    if (!description_is_current(a, text)) return;
    if (a->remote_description_applied) {
        if (a->turn_count && !a->force_relay) adopt_force_relay(a);
        // The controlling side gathered before: its fresh library agent gathers again, or it would have no
        // candidates of its own.
        const bool gathered = a->gathering_started || a->gathering_deferred;
        reset_for_restart(a, true);
        a->gathering_deferred = gathered;
        if (!create_library(a)) return;
    }
    if (!a->lib) return;
    const char* description = text;
    char relay_only[kRNetIceDescriptionBytes];
    if (a->force_relay && rnet_ice_relay_only_description(text, relay_only, sizeof relay_only) == 0)
        description = relay_only;
    if (nice_agent_parse_remote_sdp(a->lib->agent, description) < 0) return;
    a->remote_description_applied = true;
    rnet_ice_description_value(text, kUfragAttribute, a->remote_ufrag, sizeof a->remote_ufrag);
    if (a->gathering_deferred || !a->controlling) gather(a);
}

// A peer's agent that waits for a description: the current one again when no answer is applied yet and the
// relay mode fits, else a fresh library agent's (relay-only when the asker is). Only a controlling agent
// that has gathered answers, once per asker, and not an asker it already talks to.
void serve_description_request(RNetIceAgent* a, const RNetIceSignal* request, const char* asker) {
    if (!a->controlling || !a->lib || !a->gathering_started || !asker[0]) return;
    if (std::strcmp(asker, a->remote_ufrag) == 0) return;
    const bool relay_wanted = request->flag != 0 && a->turn_count && !a->force_relay;
    if (!a->remote_description_applied && !relay_wanted) {
        copy_text(a->served_request, sizeof a->served_request, asker);
        emit_description(a);
        return;
    }
    if (std::strcmp(asker, a->served_request) == 0) return;  // restarted for it already
    if (relay_wanted) adopt_force_relay(a);
    log_line("rnet_ice: a new peer agent asks for a description — restarting\n");
    reset_for_restart(a, false);
    if (!create_library(a)) return;
    copy_text(a->served_request, sizeof a->served_request, asker);
    gather(a);
}

}  // namespace

RNetIceAgent* rnet_ice_agent_create(const RNetIceConfig* config, RNetIceSignalFn on_signal, void* user) {
    if (!config) return nullptr;
    auto* a = new (std::nothrow) RNetIceAgent;
    if (!a) return nullptr;
    a->on_signal = on_signal;
    a->user = user;
    copy_text(a->stun_host, sizeof a->stun_host, config->stun_host);
    a->stun_port = config->stun_port ? config->stun_port : kDefaultServerPort;
    copy_text(a->turn_host, sizeof a->turn_host, config->turn_host);
    a->turn_port = config->turn_port ? config->turn_port : kDefaultServerPort;
    copy_text(a->turn_user, sizeof a->turn_user, config->turn_user);
    copy_text(a->turn_password, sizeof a->turn_password, config->turn_password);
    copy_text(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->local_port = config->local_port;
    a->turn_count = a->turn_host[0] && a->turn_user[0] && a->turn_password[0] ? 1 : 0;
    a->controlling = config->controlling != 0;
    a->force_relay = config->force_relay != 0;
    if (!create_library(a)) {
        delete a;
        return nullptr;
    }
    if (a->force_relay) {
        std::fprintf(stderr, a->turn_count
                                 ? "rnet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; libjuice "
                                   "may still gather local host)\n"
                                 : "rnet_ice: force_relay set but no TURN server in RNetIceConfig — agent created "
                                   "without relay\n");
        std::fflush(stderr);
    }
    return a;
}

void rnet_ice_agent_destroy(RNetIceAgent* agent) {
    if (!agent) return;
    destroy_library(agent);
    delete agent;
}

int rnet_ice_agent_start_gathering(RNetIceAgent* agent) {
    if (!agent || !agent->lib) return -1;
    if (!agent->controlling && !agent->remote_description_applied) {
        if (!agent->gathering_deferred) defer_gathering(agent, false);
        return 0;
    }
    return gather(agent);
}

void rnet_ice_agent_poll(RNetIceAgent* agent) {
    if (!agent) return;
    char taken[kCandidateQueueEntries][kCandidateChars + 1];
    int count = 0;
    bool done = false;
    {
        std::lock_guard<std::mutex> hold(agent->lock);
        while (agent->cand_count > 0) {
            std::memcpy(taken[count++], agent->candidates[agent->cand_read], sizeof taken[0]);
            agent->cand_read = (agent->cand_read + 1) % kCandidateQueueEntries;
            --agent->cand_count;
        }
        done = agent->local_gathering_done;
        agent->local_gathering_done = false;
    }
    for (int i = 0; i < count; ++i) emit(agent, RNET_ICE_SIGNAL_LOCAL_CANDIDATE, taken[i]);
    if (done) emit(agent, RNET_ICE_SIGNAL_GATHERING_DONE, agent->local_ufrag);
    if (agent->gathering_deferred && !agent->controlling && agent->lib) {
        const int64_t now = rnet_os_monotonic_ms();
        if (now >= agent->request_due_ms) request_description(agent, now);
    }
}

void rnet_ice_agent_push_signal(RNetIceAgent* agent, const RNetIceSignal* signal) {
    if (!agent || !signal) return;
    char text[sizeof(RNetIceSignal::text)];
    copy_text(text, sizeof text, signal->text);
    switch (signal->type) {
        case RNET_ICE_SIGNAL_REMOTE_DESCRIPTION:
            if (text[0]) apply_remote_description(agent, text);
            break;
        case RNET_ICE_SIGNAL_REMOTE_CANDIDATE:
            if (text[0] && agent->lib) add_remote_candidate(agent, text);
            break;
        case RNET_ICE_SIGNAL_GATHERING_DONE:
            // The text names the agent that finished (empty from a peer that does not say).
            if (agent->lib && (!text[0] || std::strcmp(text, agent->remote_ufrag) == 0))
                nice_agent_peer_candidate_gathering_done(agent->lib->agent, agent->lib->stream);
            break;
        case RNET_ICE_SIGNAL_DESCRIPTION_REQUEST:
            serve_description_request(agent, signal, text);
            break;
        case RNET_ICE_SIGNAL_SET_CONTROLLING:
            agent->controlling = signal->flag != 0;
            if (agent->lib) g_object_set(agent->lib->agent, "controlling-mode", agent->controlling, nullptr);
            if (agent->controlling && agent->gathering_deferred && agent->lib) gather(agent);
            break;
        default: break;
    }
}

int rnet_ice_agent_send(RNetIceAgent* agent, const uint8_t* data, size_t len) {
    if (!agent || !agent->lib || !data || len == 0) return -1;
    const int state = agent->state.load();
    if (state != RNET_ICE_CONNECTED && state != RNET_ICE_COMPLETED) return -1;
    const gint sent = nice_agent_send(agent->lib->agent, agent->lib->stream, kComponent, static_cast<guint>(len),
                                      reinterpret_cast<const gchar*>(data));
    return sent == static_cast<gint>(len) ? sent : -1;
}

int rnet_ice_agent_recv(RNetIceAgent* agent, uint8_t* buf, size_t cap, size_t* out_len) {
    if (out_len) *out_len = 0;
    if (!agent || !buf || !out_len) return -1;
    std::lock_guard<std::mutex> hold(agent->lock);
    if (agent->recv_count == 0) return -1;
    const size_t n = std::min(cap, agent->recv_len[agent->recv_read]);
    std::memcpy(buf, agent->recv_data[agent->recv_read], n);
    *out_len = n;
    agent->recv_read = (agent->recv_read + 1) % kRecvQueueEntries;
    --agent->recv_count;
    return 0;
}

int rnet_ice_agent_state(const RNetIceAgent* agent) { return agent ? agent->state.load() : RNET_ICE_IDLE; }

void rnet_ice_agent_selected_info(RNetIceAgent* agent, char* path, size_t path_cap, char* local, size_t local_cap,
                                  char* remote, size_t remote_cap) {
    if (path && path_cap) path[0] = '\0';
    if (local && local_cap) local[0] = '\0';
    if (remote && remote_cap) remote[0] = '\0';
    if (!agent || !agent->lib) return;
    NiceCandidate* lc = nullptr;
    NiceCandidate* rc = nullptr;
    if (!nice_agent_get_selected_pair(agent->lib->agent, agent->lib->stream, kComponent, &lc, &rc) || !lc || !rc) {
        if (path && path_cap) copy_text(path, path_cap, "unknown");
        return;
    }
    const char* local_type = candidate_type_name(lc);
    const char* remote_type = candidate_type_name(rc);
    const char* kind = "unknown";
    if (lc->type == NICE_CANDIDATE_TYPE_RELAYED || rc->type == NICE_CANDIDATE_TYPE_RELAYED)
        kind = "relay";
    else if (remote_type)
        kind = remote_type;
    else if (local_type)
        kind = local_type;
    if (path && path_cap) copy_text(path, path_cap, kind);
    format_address(lc, local, local_cap);
    format_address(rc, remote, remote_cap);
}

int rnet_ice_agent_has_turn(const RNetIceAgent* agent) { return agent && agent->turn_count ? 1 : 0; }
int rnet_ice_agent_is_force_relay(const RNetIceAgent* agent) { return agent && agent->force_relay ? 1 : 0; }
int rnet_ice_agent_relay_fallback_done(const RNetIceAgent* agent) {
    return agent && agent->relay_fallback_done ? 1 : 0;
}
void rnet_ice_agent_mark_relay_fallback_done(RNetIceAgent* agent) {
    if (agent) agent->relay_fallback_done = true;
}
int rnet_ice_agent_remote_only_private(const RNetIceAgent* agent) {
    return agent && agent->remote_candidates > 0 && agent->remote_public_candidates == 0 ? 1 : 0;
}

int rnet_ice_agent_restart_force_relay(RNetIceAgent* agent) {
    if (!agent || !agent->turn_count || agent->relay_fallback_done) return -1;
    agent->force_relay = true;
    agent->relay_fallback_done = true;
    std::fprintf(stderr,
                 "rnet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
    std::fflush(stderr);
    reset_for_restart(agent, false);
    if (!create_library(agent)) return -1;
    if (!agent->controlling && !agent->remote_description_applied) {
        defer_gathering(agent, true);
        return 0;
    }
    return gather(agent);
}

const char* rnet_ice_state_name(int state) {
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state <= 5 ? kNames[state] : "unknown";
}
