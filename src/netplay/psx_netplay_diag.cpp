// The netplay diagnostics: a machine-readable file of the connection and the admission, the opt-in
// traces that follow the Start button and the CD-ROM drive through sampling, staging, replay and pad
// application (so that two players' logs compare line by line), and the pad continuity fix-up after a
// rollback snapshot load, which shares the traces' pad trackers. Everything here only observes, apart from
// that fix-up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "base/host_clock.h"
#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/mdec.h"
#include "devices/pad.h"
#include "gpu/gpu.h"
#include "net/rnet_ice_agent.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"
#include "platform/user_file.h"

namespace {

// The pad words here are active low throughout: a clear bit means the button is held, so holding
// Start alone clears bit 3 and reads as fff7 in the logs.
constexpr uint16_t kStartBit = 0x0008;  // active low
constexpr const char* kDiagPath = "saves/netplay/net_diag.jsonl";
// These stand in when the environment gives no usable range or span: sim ticks 150 to 250, both
// included, and 48 ticks for a window armed without an explicit span.
constexpr uint32_t kDefaultCdLow = 150, kDefaultCdHigh = 250, kDefaultCdArm = 48;

bool start_down(uint16_t buttons) { return (buttons & kStartBit) == 0; }
// Cutting the clock to 32 bits makes it wrap after about 49.7 days. The interval test subtracts
// unsigned values, so a wrap between two steps still gives the right distance.
uint32_t wall_ms() { return uint32_t(psx_host_mono_ms()); }

// ---- Identity ----

struct DiagIdentity {
    char mode[24] = "off";
    // Stays 0 until np_diag_set_identity runs, which lets a caller of the snapshot tell the
    // defaults here from values that were really set.
    int configured = 0;
    int players = 0;
    int seats = kNpPlayers;
};
DiagIdentity s_id;

// ---- The diagnostics file ----

struct DiagFile {
    bool open = false;  // made afresh for the match of `generation`
    uint32_t generation = 0;
    // Belongs to the current match: it goes back to false with each new file, so the next tick
    // writes a summary line ahead of its first step line.
    bool summary_written = false;
    uint32_t last_ms = 0;  // 0: none written yet
    // Outlives the change of match, unlike the other fields, so the directories are made once per
    // process rather than once per file.
    bool dirs_made = false;
};
DiagFile s_file;

// The variable is read on the first call and kept, so changing the environment later has no
// effect. The interval below works the same way.
bool diag_on() {
    static const bool on = np_env_on("PSX_NET_DIAG");
    return on;
}

uint32_t diag_interval() {
    static const uint32_t ms = np_diag_interval_ms(std::getenv("PSX_NET_DIAG_HZ"));
    return ms;
}

// Appends the escaped text to out, cut at limit characters without splitting an escape.
void append_escaped(std::string* out, const char* text, size_t limit) {
    // Counts characters written, not read, so a backslash added for an escape uses up the limit
    // too.
    size_t n = 0;
    for (const char* c = text ? text : ""; *c; ++c) {
        // Without the unsigned cast, UTF-8 bytes of 128 and above would be negative where char is
        // signed, and the test below would drop them as control characters.
        const auto ch = static_cast<unsigned char>(*c);
        // Control characters are dropped rather than escaped. A newline in a name would otherwise
        // break the rule of one JSON object per line.
        if (ch < 32) continue;
        const size_t width = (ch == '"' || ch == '\\') ? 2 : 1;
        // Both characters of an escape must fit. With a limit of 3, the text ab" stops after ab,
        // because a lone backslash at the end would swallow the closing quote of the JSON string.
        if (n + width > limit) break;
        if (width == 2) out->push_back('\\');
        out->push_back(char(ch));
        n += width;
    }
}

std::string esc(const char* text, size_t limit = 511) {
    std::string s;
    append_escaped(&s, text, limit);
    return s;
}

bool lan_match() { return g_np.started && !g_np.is_ice; }

// The result goes into the JSON unescaped, so the state names must not contain quotes or
// backslashes.
const char* ice_state_text(const RNetSessionStats& st) {
    if (!g_np.is_ice) return "idle";
    const char* n = rnet_ice_state_name(st.ice_state);
    return n && *n ? n : "idle";
}

// These are compared directly with st.ice_state, so they must keep the same numbering as the state
// that the session statistics report.
constexpr int kIceConnected = 3, kIceCompleted = 4, kIceFailed = 5;

// The order matters: a LAN match has no ICE path at all, and a failed state wins over a path name
// still left in the statistics. With no name, the answer is pending until the state is connected
// or completed, and unknown after that. The result may point into st, so it must not outlive it.
const char* ice_path_text(const RNetSessionStats& st) {
    if (lan_match()) return "lan";
    if (st.ice_state == kIceFailed) return "failed";
    if (st.path[0]) return st.path;
    return st.ice_state != kIceConnected && st.ice_state != kIceCompleted ? "pending" : "unknown";
}

// The parent comes first because mkdir makes a single level. A directory that already exists
// counts as success, so this can be repeated freely. The paths are relative to the working
// directory.
bool make_dirs() {
    for (const char* d : {"saves", "saves/netplay"})
        if (::mkdir(d, 0755) != 0 && errno != EEXIST) return false;
    return true;
}

// Returns at once when the file already belongs to this match. Otherwise it resets the state and
// starts the file afresh; if that write fails, open stays false and the next diagnostics tick
// tries again.
bool open_for_match() {
    if (s_file.open && s_file.generation == g_np.match_generation) return true;
    // The right-hand side is built in full before the assignment, so the old dirs_made is carried
    // over while everything else starts again.
    s_file = DiagFile{false, g_np.match_generation, false, 0, s_file.dirs_made};
    if (!s_file.dirs_made) s_file.dirs_made = make_dirs();
    if (!platform_write_user_file(kDiagPath, "", nullptr)) return false;
    s_file.open = true;
    std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", kDiagPath, diag_interval());
    return true;
}

// One whole line onto the file, as the writer of the player's files appends.
template <typename... Args>
void write_line(const char* fmt, Args... args) {
    char line[4096];
    const int n = std::snprintf(line, sizeof line, fmt, args...);
    if (n <= 0) return;
    // snprintf returns the length the whole text would have had, not what it stored. For a result
    // of 5000 the view must stop at 4095, or it would read past the buffer.
    const size_t length = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    platform_append_user_file(kDiagPath, std::string_view(line, length), nullptr);
}

// The escape limits add up to 2046 characters, leaving about half of the 4096-byte line buffer for
// keys and numbers; keep that in mind when adding a field. The strings made by esc live until the
// end of the whole call, so their c_str pointers stay valid while the line is formatted.
void write_summary(const RNetSessionStats& st) {
    const char* path = ice_path_text(st);
    write_line(
        "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\",\"is_host\":%d,"
        "\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,\"transport\":\"%s\",\"bind\":\"%s\","
        "\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\",\"stun_port\":%u,\"turn_host\":\"%s\","
        "\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\",\"ice_nat\":\"%s\",\"ice_local\":\"%s\","
        "\"ice_remote\":\"%s\"}\n",
        wall_ms(), esc(g_np.match_kind[0] ? g_np.match_kind : "unknown").c_str(), esc(g_np.lobby_server, 278).c_str(),
        esc(g_np.lobby_id, 78).c_str(), g_np.is_host, g_np.local_slot, g_np.session_id, g_np.input_delay,
        g_np.force_input_relay, g_np.is_ice ? "ice" : "lan", esc(g_np.bind, 78).c_str(), esc(g_np.peer, 78).c_str(),
        g_np.turn_configured, esc(g_np.stun_host, 138).c_str(), unsigned(g_np.stun_port), esc(g_np.turn_host, 138).c_str(),
        unsigned(g_np.turn_port), ice_state_text(st), esc(path).c_str(), np_diag_ice_nat(path),
        esc(st.ice_local, 118).c_str(), esc(st.ice_remote, 118).c_str());
    s_file.summary_written = true;
}

// The path goes to np_diag_ice_nat unescaped because it is compared with fixed names there. A
// negative time since the peer was heard is written as 0, since the unsigned cast would turn it
// into a huge number.
void write_step(const RNetSessionStats& st) {
    const char* path = ice_path_text(st);
    const char* stall = rnet_admit_stall_name(st.admit_status);
    write_line(
        "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\",\"ice_nat\":\"%s\","
        "\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,\"sim_tick\":%u,\"frames_finished\":%u,"
        "\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,"
        "\"admit_ok\":%u,\"remote_lead\":%d,\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,"
        "\"desync_tick\":%u,\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
        wall_ms(), g_np.local_slot, g_np.session ? (g_np.is_ice ? "ice" : "lan") : "none", ice_state_text(st),
        esc(path).c_str(), np_diag_ice_nat(path), g_np.is_ice && std::strcmp(st.path, "relay") == 0 ? 1 : 0,
        esc(st.ice_local, 118).c_str(), esc(st.ice_remote, 118).c_str(), st.running ? 1 : 0, st.sim_tick,
        g_np.frames_finished, unsigned(st.delay), stall && *stall ? stall : "unknown", st.wait_ms, st.max_wait_ms,
        st.stall_episodes, st.consecutive_stalls, st.admitted_ticks, st.remote_lead, st.remote_highest_tick,
        static_cast<unsigned long long>(st.ms_since_peer_heard > 0 ? st.ms_since_peer_heard : 0), st.bye_seen ? 1 : 0,
        st.input_desync ? 1 : 0, st.desync_tick, st.state_active ? 1 : 0, unsigned(st.state_op), st.datagrams_received,
        st.input_sends);
}

// ---- Pad trackers ----

struct PadTrackers {
    // Each field holds the last word seen at one point of the input path, so an edge is always
    // measured against the same source and not against another stage.
    uint16_t staged = kNpButtonsNone, dev = kNpButtonsNone, live = kNpButtonsNone, tip = kNpButtonsNone;
    uint16_t sio[2] = {kNpButtonsNone, kNpButtonsNone};
    uint32_t sio_tick[2] = {0, 0};
    // Counts applications of the pad within one sim tick. Zero also marks sio_tick as not yet
    // meaningful, which matters because tick 0 is a real tick.
    uint8_t sio_count[2] = {0, 0};
    uint16_t invent[2] = {kNpButtonsNone, kNpButtonsNone};
    int consumer_start[2] = {-1, -1};  // -1: no line yet
    uint32_t consumer_tick[2] = {0, 0};
    uint32_t consumer_lines = 0;
    uint32_t consumer_offline_frame = 0;
    // Remembers a Start release until the next press. The staged, device and live sources share
    // it, so a release seen by one can be paired with a press seen by another.
    bool release_pending = false;
    uint32_t release_tick = 0;
    // The signed 64-bit type leaves room for -1, meaning no press, beside every possible 32-bit
    // tick.
    int64_t last_stage_press = -1;
};
PadTrackers s_pad;
// Kept outside the pad trackers so that resetting the traces does not restart the line numbers.
uint32_t s_bisect_lines = 0;

struct Switches {
    bool pad_log, pad_trace, start_bisect, start_consumer;
    // These three do not change anything in the traces here; they are announced once and handed
    // out through the psx_start_bisect getters for the input code to ask.
    bool no_gc_update, no_tiphold_capture, spin;
};

// Reads all the variables together on first use and prints a banner for each one that announces
// itself. Later calls return the same values, so no trace can be switched on or off while the
// program runs.
const Switches& switches() {
    static const Switches s = [] {
        Switches w{};
        w.pad_log = np_env_exactly_one("PSX_RB_PAD_LOG");
        w.pad_trace = np_env_exactly_one("PSX_RB_PAD_TRACE");
        w.start_bisect = np_env_exactly_one("PSX_START_BISECT");
        w.start_consumer = np_env_exactly_one("PSX_START_CONSUMER");
        w.no_gc_update = np_env_exactly_one("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT");
        w.no_tiphold_capture = np_env_exactly_one("PSX_START_BISECT_NO_TIPHOLD_CAPTURE");
        w.spin = np_env_exactly_one("PSX_START_BISECT_SPIN");
        if (w.pad_log)
            std::fprintf(stderr, "tessaly: rb pad-log ON (PSX_RB_PAD_LOG=1 — local edges + SIO apply; Start = bit3 → "
                                 "buttons=fff7)\n");
        if (w.pad_trace)
            std::fprintf(stderr, "tessaly: rb pad-trace ON (PSX_RB_PAD_TRACE=1 — dev/stage/tip/sio + VERDICT tags for "
                                 "Start doubles)\n");
        if (w.start_bisect)
            std::fprintf(stderr, "tessaly: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; "
                                 "hold Start 1s offline + online; compare streams)\n");
        if (w.no_gc_update) std::fprintf(stderr, "tessaly: start-bisect NO GameControllerUpdate in admit spin\n");
        if (w.no_tiphold_capture) std::fprintf(stderr, "tessaly: start-bisect NO TipHold capture refresh\n");
        if (w.start_consumer)
            std::fprintf(stderr, "tessaly: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; "
                                 "hold Start offline + online; compare game-visible timelines)\n");
        return w;
    }();
    return s;
}

// The pad trace implies the edge trackers, because its verdicts depend on them being up to date.
bool edges_on() { return switches().pad_log || switches().pad_trace; }
bool trace_on() { return switches().pad_trace; }

// With active-low words a press is a bit going from 1 to 0. From ffff to fff7, press is 0008 and
// the down mark is returned; the reverse gives the up mark through second. Both results are always
// valid strings, possibly empty.
const char* start_marks(uint16_t from, uint16_t to, const char** second) {
    const uint16_t press = from & ~to, release = to & ~from;
    *second = (release & kStartBit) ? " START↑" : "";
    return (press & kStartBit) ? " START↓" : "";
}

// The rollback queries are made only when rollback mode is set; otherwise the three flags print as
// 0.
std::string context_text() {
    char text[96];
    const bool rb = g_np.rollback_mode != 0;
    std::snprintf(text, sizeof text, "tip_hold=%d resim=%d episode=%d D=%d", rb && psx_netplay_rb_tip_holding() ? 1 : 0,
                  rb && psx_netplay_rb_is_resimulating() ? 1 : 0, rb && psx_netplay_rb_active() ? 1 : 0,
                  g_np.input_delay);
    return text;
}

void edge_line(const char* source, int seat, uint32_t tick, uint16_t from, uint16_t to) {
    const char* up = "";
    const char* down = start_marks(from, to, &up);
    std::fprintf(stderr, "tessaly: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s\n", source,
                 seat, tick, from, to, unsigned(from & ~to) & 0xFFFF, unsigned(to & ~from) & 0xFFFF, down, up);
}

// A Start release or press on the local seat, as the staged, device or live tracker saw it.
void start_verdicts(const char* source, uint32_t tick, uint16_t from, uint16_t to) {
    // A release is only noted here; the judgement waits for the press that follows it.
    if (start_down(from) && !start_down(to)) {
        s_pad.release_pending = true;
        s_pad.release_tick = tick;
        return;
    }
    // Drops everything that is not a fresh press, including samples where Start did not change, so
    // callers need not filter.
    if (start_down(from) || !start_down(to)) return;
    if (trace_on() && s_pad.release_pending) {
        // After a release at tick 100, a press at 102 is a pulse, one at 130 a multipress, and one
        // at 200 gets no verdict. If a rollback makes the press tick smaller than the release
        // tick, the unsigned difference becomes very large and also falls outside both ranges.
        const uint32_t gap = tick - s_pad.release_tick;
        if (gap < 3)
            std::fprintf(stderr, "tessaly: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce "
                                 "hole ≤2) %s\n", source, tick, gap, context_text().c_str());
        else if (gap <= 60)
            std::fprintf(stderr, "tessaly: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw "
                                 "multiple Start periods) %s\n", source, tick, gap, context_text().c_str());
    }
    // Any press uses up the pending release, so one release yields at most one verdict.
    s_pad.release_pending = false;
    // Only the staged source records its press, since np_trace_sio_apply compares this tick with
    // the moment the same input reaches the pad.
    if (std::strcmp(source, "stage") == 0) s_pad.last_stage_press = tick;
}

// A negative sample means that the calling stage does not know that value and prints as na, which
// keeps it apart from a real 0. The latch, tip_hold and resim values are printed as given.
void bisect_line(const char* path, int tick, int sdl, int cap, int deb, int sio, int latch, int tip_hold, int resim) {
    auto b = [](int v) { return v < 0 ? "na" : v ? "1" : "0"; };
    std::fprintf(stderr, "tessaly: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s "
                         "latch=%d tip_hold=%d resim=%d\n",
                 ++s_bisect_lines, g_np.session ? "online" : "offline", path ? path : "?", wall_ms(), unsigned(tick),
                 b(sdl), b(cap), b(deb), b(sio), latch, tip_hold, resim);
}

// ---- CD bisect ----

struct CdBisect {
    bool initialised = false, enabled = false;
    uint32_t low = kDefaultCdLow, high = kDefaultCdHigh, arm_span = kDefaultCdArm;
    // The first tick after the armed window, so the end is excluded, unlike high. Zero means that
    // nothing has been armed.
    uint32_t arm_until = 0;
    int64_t last_crumb = -1;
};
CdBisect s_cd;

CdBisect& cd_bisect() {
    if (s_cd.initialised) return s_cd;
    // Set before the switch is looked at, so a disabled trace also costs just one look at the
    // environment.
    s_cd.initialised = true;
    s_cd.enabled = np_env_on("PSX_RB_CD_BISECT");
    if (!s_cd.enabled) return s_cd;
    // The result can be ignored because the parser leaves both bounds alone on failure. A value
    // that turns the trace on without being a range therefore keeps 150 to 250.
    np_cd_bisect_parse_range(std::getenv("PSX_RB_CD_BISECT"), &s_cd.low, &s_cd.high);
    int span = 0;
    if (np_parse_small_decimal(std::getenv("PSX_RB_CD_BISECT_ARM"), 1, 4095, &span)) s_cd.arm_span = uint32_t(span);
    std::fprintf(stderr, "tessaly: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                         "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_cd.low, s_cd.high, s_cd.arm_span);
    return s_cd;
}

}  // namespace

// ---- The pure rules ----

uint32_t np_diag_interval_ms(const char* hz_text) {
    if (!hz_text || !*hz_text) return 500;
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an old error
    // would otherwise make a good number look bad.
    errno = 0;
    unsigned long hz = std::strtoul(hz_text, &end, 10);
    // Trailing text and overflow fall back to 500 ms. The minus sign needs its own test, because
    // strtoul accepts it and returns the negated value as a large unsigned number.
    if (*end || errno || hz_text[0] == '-') return 500;
    // The rate is held between 1 and 30 per second, which also avoids dividing by zero: 0 gives
    // 1000 ms, 5 gives 200 ms, and 100 becomes 30 and gives 33 ms.
    hz = hz == 0 ? 1 : hz > 30 ? 30 : hz;
    return uint32_t(1000 / hz);
}

// Adds to what out already holds rather than replacing it. A null text adds nothing.
void np_diag_escape(const char* text, size_t limit, std::string* out) { append_escaped(out, text, limit); }

// Sums up the ICE candidate type as the way through the NAT: relay becomes turn, and both srflx
// and prflx become stun. A LAN match answers lan whatever the path says, and a name not listed
// here becomes unknown.
const char* np_diag_ice_nat(const char* path) {
    if (lan_match()) return "lan";
    if (!path || !*path || std::strcmp(path, "pending") == 0) return "pending";
    if (std::strcmp(path, "failed") == 0) return "failed";
    if (std::strcmp(path, "relay") == 0) return "turn";
    if (std::strcmp(path, "srflx") == 0 || std::strcmp(path, "prflx") == 0) return "stun";
    if (std::strcmp(path, "host") == 0) return "host";
    return "unknown";
}

bool np_cd_bisect_parse_range(const char* text, uint32_t* low, uint32_t* high) {
    // Splits at the first dash and needs text on both sides. In 1-2-3 the second part is 2-3,
    // which the digit check then refuses.
    const char* dash = text ? std::strchr(text, '-') : nullptr;
    if (!dash || dash == text || !dash[1]) return false;
    auto number = [](const char* from, const char* to, uint32_t* out) {
        uint64_t n = 0;
        for (const char* c = from; c < to; ++c) {
            // The limit is tested after every digit, so the 64-bit total can never overflow
            // however long the text is; 4294967295 passes and 4294967296 does not.
            if (*c < '0' || *c > '9' || (n = n * 10 + uint64_t(*c - '0')) > 0xFFFFFFFFu) return false;
        }
        *out = uint32_t(n);
        return true;
    };
    uint32_t a = 0, b = 0;
    // Both numbers go into locals first, so the caller's values change only when the whole range
    // is good. Equal bounds are allowed: 200-200 means that single tick.
    if (!number(text, dash, &a) || !number(dash + 1, dash + std::strlen(dash), &b) || b < a) return false;
    *low = a;
    *high = b;
    return true;
}

// ---- Identity and the file ----

void np_diag_set_identity(const char* mode, int player_count) {
    // A name longer than 23 characters is cut to fit, and a null one is stored as off.
    std::snprintf(s_id.mode, sizeof s_id.mode, "%s", mode ? mode : "off");
    s_id.configured = 1;
    s_id.players = player_count;
    s_id.seats = kNpPlayers;
}

// Each output pointer may be null if the caller does not want that value. The mode is cut to the
// caller's size and terminated.
int psx_netplay_diag_snapshot(char* mode, size_t size, int* seats, int* players) {
    if (mode && size) std::snprintf(mode, size, "%s", s_id.mode);
    if (seats) *seats = s_id.seats;
    if (players) *players = s_id.players;
    return s_id.configured;
}

void psx_netplay_diag_tick() {
    if (!diag_on() || !g_np.started || !g_np.session) return;
    RNetSessionStats st{};
    rnet_session_get_stats(g_np.session, &st);
    // True until the file is open for this very match and holds its summary, so a new match
    // generation makes it due again.
    const bool summary_due = !(s_file.open && s_file.generation == g_np.match_generation && s_file.summary_written);
    // On ICE the first lines wait until a path is named or the state is connected or completed, so
    // that the summary does not record a half-made connection. A failed state is let through,
    // since otherwise the failure would never reach the file.
    if (g_np.is_ice && summary_due && st.ice_state != kIceFailed) {
        const bool no_path = !st.path[0] || std::strcmp(st.path, "pending") == 0 || std::strcmp(st.path, "unknown") == 0;
        if (no_path && st.ice_state != kIceConnected && st.ice_state != kIceCompleted) return;
    }
    const uint32_t now = wall_ms();
    // A summary that is due ignores the interval, so a new match is not held back by the timing of
    // the previous one.
    if (!summary_due && s_file.last_ms != 0 && now - s_file.last_ms < diag_interval()) return;
    if (!open_for_match()) return;
    if (!s_file.summary_written) write_summary(st);
    write_step(st);
    // Zero is reserved for nothing written yet, so a clock reading of exactly 0 is stored as 1.
    s_file.last_ms = now ? now : 1;
}

// There is no file handle to close, as each line is appended by path. Clearing open means that a
// later tick starts the file afresh, even for the same match generation.
void np_diag_close() {
    s_file.open = false;
    s_file.summary_written = false;
    s_file.last_ms = 0;
}

// This also restarts the line and offline frame counters of the Start consumer, which live in the
// same structure.
void np_diag_reset_traces() { s_pad = PadTrackers{}; }

// ---- Pad traces ----

void np_trace_local_sample(uint32_t tick, uint16_t buttons, bool latched) {
    const Switches& w = switches();
    if (!edges_on() && !w.start_bisect) return;
    const uint16_t live_was = s_pad.live;
    // Updated for latched samples as well, so a later live-only sample is compared with the newest
    // reading and not with an older live-only one.
    s_pad.live = buttons;
    // A latched sample is the one staged for its tick. A later reading of the same tick takes the
    // path below and must leave the staged tracker alone, because np_trace_tip_produce compares
    // against it.
    if (latched) {
        const uint16_t was = s_pad.staged;
        s_pad.staged = buttons;
        if (edges_on() && was != buttons) edge_line("local", g_np.local_slot, tick, was, buttons);
        if (trace_on()) {
            const char* up = "";
            const char* down = start_marks(was, buttons, &up);
            std::fprintf(stderr, "tessaly: rb pad-trace stage sim=%u buttons=%04x→%04x latch=new%s%s %s\n", tick, was,
                         buttons, down, up, context_text().c_str());
        }
        if (edges_on()) start_verdicts("stage", tick, was, buttons);
        if (w.start_bisect) bisect_line("stage", int(tick), -1, start_down(buttons), -1, -1, 1, 0, 0);
        return;
    }
    if (trace_on()) {
        const char* up = "";
        const char* down = start_marks(live_was, buttons, &up);
        std::fprintf(stderr, "tessaly: rb pad-trace live-only sim=%u (latched) buttons=%04x→%04x%s%s %s\n", tick,
                     live_was, buttons, down, up, context_text().c_str());
    }
    if (edges_on() && live_was != buttons) start_verdicts("live", tick, live_was, buttons);
}

void np_trace_sio_apply(int seat, uint32_t tick, uint16_t buttons) {
    const Switches& w = switches();
    if (seat < 0 || seat > 1) return;
    // This comes before the edge check because the Start consumer has its own switch and must work
    // with the pad traces off.
    if (w.start_consumer) psx_start_consumer_note(seat, int(tick), buttons);
    if (w.start_bisect && seat == g_np.local_slot)
        bisect_line("sio", int(tick), -1, -1, -1, start_down(buttons), g_np.tip_staged, 0, 0);
    if (!edges_on()) return;
    const uint16_t was = s_pad.sio[seat];
    // The count must be checked too: sio_tick starts at 0, so the first application at tick 0
    // would otherwise look like a repeat.
    const bool repeat = s_pad.sio_tick[seat] == tick && s_pad.sio_count[seat] > 0;
    // Stops at 255 instead of wrapping, since a wrap to 0 would make the next application in the
    // same tick look like the first.
    s_pad.sio_count[seat] = repeat ? uint8_t(s_pad.sio_count[seat] == 255 ? 255 : s_pad.sio_count[seat] + 1) : 1;
    s_pad.sio_tick[seat] = tick;
    s_pad.sio[seat] = buttons;
    if (was != buttons) edge_line("sio", seat, tick, was, buttons);
    if (!trace_on()) return;
    if (was != buttons || repeat) {
        const char* up = "";
        const char* down = start_marks(was, buttons, &up);
        std::fprintf(stderr, "tessaly: rb pad-trace sio sim=%u slot=%d buttons=%04x→%04x apply_n=%u%s%s %s\n", tick, seat,
                     was, buttons, unsigned(s_pad.sio_count[seat]), down, up, context_text().c_str());
    }
    // Goes on only while Start is down, and then only for a repeat or a fresh press; Start simply
    // held into a new tick needs no verdict.
    if (!start_down(buttons) || (!repeat && start_down(was))) return;
    if (repeat)
        std::fprintf(stderr, "tessaly: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start↓ re-applied "
                             "— §63 class) %s\n", seat, tick, unsigned(s_pad.sio_count[seat]), context_text().c_str());
    const int64_t stage = s_pad.last_stage_press;
    // Recognises one press seen at two points. With a delay of 4, a press staged at tick 100 and
    // applied at 104 gives a delta of 4; an application at 100 itself is accepted as well.
    if (stage >= 0 && (int64_t(tick) - stage == g_np.input_delay || int64_t(tick) == stage))
        std::fprintf(stderr, "tessaly: rb pad-trace VERDICT sample_vs_apply stage_sim=%u sio_sim=%u delta=%u D=%d "
                             "(real-delay pair — not a double press) %s\n", unsigned(stage), tick,
                     unsigned(int64_t(tick) - stage), g_np.input_delay, context_text().c_str());
}

void np_trace_tip_produce(uint32_t tick, uint32_t wire, uint16_t buttons) {
    const Switches& w = switches();
    if (w.start_bisect) bisect_line("tip", int(tick), -1, start_down(buttons), -1, -1, g_np.tip_staged, 1, 0);
    if (!trace_on()) return;
    const uint16_t was = s_pad.tip;
    s_pad.tip = buttons;
    if (was != buttons) {
        const char* up = "";
        const char* down = start_marks(was, buttons, &up);
        std::fprintf(stderr, "tessaly: rb pad-trace tip-produce sim=%u wire=%u buttons=%04x→%04x%s%s path=replay/finish "
                             "%s\n", tick, wire, was, buttons, down, up, context_text().c_str());
    }
    // Compares the word produced for the tip with the last staged one. This runs on every call and
    // not just on edges, so the verdict repeats for as long as the mismatch lasts.
    if (start_down(buttons) && !start_down(s_pad.staged))
        std::fprintf(stderr, "tessaly: rb pad-trace VERDICT tip_without_stage sim=%u (produce Start↓ with no staged Start — "
                             "§58-class bypass) %s\n", tick, context_text().c_str());
}

void psx_netplay_trace_invent(int seat, uint32_t tick, uint16_t buttons) {
    if (seat < 0 || seat > 1 || !edges_on()) return;
    const uint16_t was = s_pad.invent[seat];
    s_pad.invent[seat] = buttons;
    if (was != buttons) edge_line("invent", seat, tick, was, buttons);
}

// attempt: 1 the player's own binding, 2 the other one as a fallback, 0 no device.
void psx_netplay_pad_trace_dev(int card, int attempt, int start_held, u32 buttons32) {
    if (!trace_on()) return;
    const auto buttons = uint16_t(buttons32);
    const uint16_t was = s_pad.dev;
    // The device is logged on changes only, and the tracker spans all cards, so two devices
    // reporting different words in turn show up as edges.
    if (was == buttons) return;
    s_pad.dev = buttons;
    // Without a session there is no sim tick, so offline device lines carry 0 and have to be
    // ordered by their ms value.
    const uint32_t tick = g_np.session ? rnet_session_sim_tick(g_np.session) : 0;
    const char* up = "";
    const char* down = start_marks(was, buttons, &up);
    std::fprintf(stderr, "tessaly: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                         "buttons=%04x→%04x%s%s %s\n", tick, wall_ms(), card, attempt == 2 ? 1 : 0, start_held ? 1 : 0,
                 start_down(buttons) ? 1 : 0, was, buttons, down, up, context_text().c_str());
    start_verdicts("dev", tick, was, buttons);
}

// ---- Pad continuity after a rollback snapshot load ----

int psx_netplay_on_rb_snap_loaded() {
    // The load has replaced the pad words behind the trackers' backs, so both seats are read
    // again. Clearing the counts keeps the first application after the load from being taken for a
    // repeat when it falls on a tick already seen.
    for (int seat = 0; seat < 2; ++seat) {
        s_pad.sio[seat] = uint16_t(sio_get_pad_buttons_slot(seat));
        s_pad.sio_count[seat] = 0;
    }
    const int seat = g_np.local_slot;
    if (seat < 0 || seat > 1) {
        np_diag_reset_traces();
        return 0;
    }
    // With no sample from the player there is nothing to merge, so the restored word stands and
    // just the sio trackers have been updated.
    if (!g_np.staged_valid && !g_np.live_valid) return 1;
    // The staged sample is preferred because it is what was latched for the session; the live one
    // serves when nothing is staged.
    const uint16_t sample = g_np.staged_valid ? g_np.staged_pad.buttons : g_np.live_pad.buttons;
    const uint16_t sio = s_pad.sio[seat];
    // In active-low words AND joins the held buttons: a sample of fff7 and a restored bfff give
    // bff7, with both buttons down.
    const uint16_t merged = uint16_t(sample & sio);
    // A button held in the sample or in the restored word stays held.
    if (merged != sio) {
        sio_set_pad_state_slot(seat, merged);
        s_pad.sio[seat] = merged;
    }
    if (edges_on())
        std::fprintf(stderr, "tessaly: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x sio=%04x "
                             "merged=%04x\n", seat, g_np.live_valid ? g_np.live_pad.buttons : kNpButtonsNone, sample,
                     sample, sio, merged);
    if (switches().start_consumer) psx_start_consumer_note(seat, g_np.session ? int(rnet_session_sim_tick(g_np.session)) : 0, merged);
    // All trackers start again from the current sample, so the jump caused by the load is not
    // reported as a press or release by the player.
    s_pad.staged = s_pad.dev = s_pad.live = s_pad.tip = sample;
    s_pad.invent[0] = s_pad.invent[1] = sample;
    // The release may belong to the timeline that was just left, so it must not be paired with a
    // press after the load.
    s_pad.release_pending = false;
    // A staged press is forgotten only if Start is up now. While it is still held, the coming
    // application may yet belong to that press.
    if (!start_down(sample)) s_pad.last_stage_press = -1;
    return 1;
}

// ---- Start bisect and the Start consumer ----

int psx_start_bisect_enabled() { return switches().start_bisect ? 1 : 0; }
int psx_start_bisect_spin_log() { return switches().spin ? 1 : 0; }
int psx_start_bisect_no_tiphold_capture() { return switches().no_tiphold_capture ? 1 : 0; }
int psx_start_bisect_no_gc_update_in_admit() { return switches().no_gc_update ? 1 : 0; }

void psx_start_bisect_log(const char* path, int tick, int sdl, int cap, int deb, int sio, int latch, int tip_holding,
                          int resimulating) {
    if (switches().start_bisect) bisect_line(path, tick, sdl, cap, deb, sio, latch, tip_holding, resimulating);
}

int psx_start_consumer_enabled() { return switches().start_consumer ? 1 : 0; }

// Supplies a tick substitute for offline play, counting from 1; 0 means that the trace is off.
// Each call advances it, so it should be called once per frame.
int psx_start_consumer_offline_frame() { return switches().start_consumer ? int(++s_pad.consumer_offline_frame) : 0; }

void psx_start_consumer_note(int seat, int tick, u32 buttons) {
    if (!switches().start_consumer || seat < 0 || seat > 1) return;
    const int start = start_down(uint16_t(buttons)) ? 1 : 0;
    const int was = s_pad.consumer_start[seat];
    // Skips an exact repeat within a tick, but a change of Start within the same tick is still
    // logged. For a held button each new tick gives a line, so the length of the press can be
    // counted.
    if (was >= 0 && s_pad.consumer_tick[seat] == uint32_t(tick) && was == start) return;
    // The first line for a seat has nothing to compare with and shows no edge, even if Start is
    // already down.
    const char* edge = was < 0 || was == start ? "-" : start ? "↓" : "↑";
    s_pad.consumer_start[seat] = start;
    s_pad.consumer_tick[seat] = uint32_t(tick);
    std::fprintf(stderr, "tessaly: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                         "resim=%d\n", ++s_pad.consumer_lines, g_np.session ? "online" : "offline", unsigned(tick), seat,
                 start, edge, unsigned(buttons) & 0xFFFF, wall_ms(),
                 g_np.rollback_mode && psx_netplay_rb_is_resimulating() ? 1 : 0);
}

// ---- CD bisect ----

void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span) {
    CdBisect& cd = cd_bisect();
    if (!cd.enabled) return;
    // The sum is made in 64 bits and then capped, so arming near the top of the tick range cannot
    // wrap to a small end. At tick 1000 with the default span the end is 1048, and the log shows
    // 1000 to 1047. A new call replaces the earlier end, even with a nearer one.
    const uint64_t until = uint64_t(tick) + (span ? span : cd.arm_span);
    cd.arm_until = until > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(until);
    std::fprintf(stderr, "tessaly: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick, cd.arm_until - 1);
}

int psx_netplay_cd_bisect_active() {
    const CdBisect& cd = cd_bisect();
    if (!cd.enabled) return 0;
    if (np_live()) {
        const uint32_t tick = rnet_session_sim_tick(g_np.session);
        return (tick >= cd.low && tick <= cd.high) || tick < cd.arm_until ? 1 : 0;
    }
    // Outside live play there is no session tick to compare, so the trace counts as active if its
    // range starts at 0 or if it has been armed at any time.
    return cd.low == 0 || cd.arm_until != 0 ? 1 : 0;
}

void np_cd_bisect_crumb(uint32_t tick) {
    CdBisect& cd = cd_bisect();
    // Several calls for the same tick in a row leave one crumb. Just the last tick is remembered,
    // so ticks run again after a rollback are logged again.
    if (!cd.enabled || !g_np.cpu || int64_t(tick) == cd.last_crumb) return;
    if (!((tick >= cd.low && tick <= cd.high) || tick < cd.arm_until)) return;
    // Set after the window test, so a tick outside the window does not count as logged and can
    // still be written if a window is armed over it later.
    cd.last_crumb = tick;
    CdDebugSnapshot d{};
    cdrom_debug_snapshot(&d);
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(g_np.cpu, &parts);
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // A negative age is printed as 0 below, since the unsigned cast would otherwise show a huge
    // cycle count and spoil the comparison of two logs.
    const int64_t age = mdec_color_age_cycles();
    std::fprintf(stderr, "tessaly: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d "
                         "reading=%d present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x "
                         "irq_f=%02x irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d "
                         "xa=%d fmv_pend=%d\n",
                 tick, static_cast<unsigned long long>(psx_cycle_count), interrupts_get_cycles_since_vblank(), g_np.cpu->pc,
                 i_stat, parts.clk, netplay_cdrom_digest(), int(d.read_delay), int(d.reading), int(d.cycles_to_present),
                 int(d.pending_active), int(d.pending_issued), unsigned(d.pending_cmd), int(d.active_divisor),
                 int(d.last_sector_lba), int(d.read_min), int(d.read_sec), int(d.read_sect), unsigned(d.mode_reg),
                 unsigned(d.irq_flag), unsigned(d.irq_enable), int(d.slot_unread), int(d.slot_pos),
                 static_cast<unsigned long long>(age < 0 ? 0 : age), unsigned(m.receiving), m.param_received, m.out_pos,
                 m.out_len, gpu_display_is_depth24(), cdrom_xa_stream_active(), cdrom_fmv_stream_pending());
}
