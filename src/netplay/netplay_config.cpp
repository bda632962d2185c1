// The match configuration record: its defaults, the environment's overrides, and the front's tuning
// switches, each read once per process at its first use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/psx_netplay_internal.h"

namespace {

// A variable set to empty text counts as unset.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A value out of range is not clamped but replaced by the default: 65 with a limit of 64 gives
// dflt. valid tells a given value from a default that is equal to it.
int env_small(const char* name, int lo, int hi, int dflt, bool* valid = nullptr) {
    int n = 0;
    const bool ok = np_parse_small_decimal(std::getenv(name), lo, hi, &n);
    if (valid) *valid = ok;
    return ok ? n : dflt;
}

NpTunables read_tunables() {
    NpTunables t{};
    t.starvation_enter = env_small("PSX_NET_STARVATION_ENTER_FRAMES", 0, 64, 4);
    t.starvation_exit = env_small("PSX_NET_STARVATION_EXIT_FRAMES", 0, 64, 3);
    t.starvation_hr_lead = env_small("PSX_NET_STARVATION_EXIT_HR_LEAD", 0, 64, 0, &t.hr_lead_valid);
    t.recovery_burst = env_small("PSX_NET_STARVATION_RECOVERY_BURST", 0, 64, 0, &t.recovery_burst_valid);
    // The default 0 lies outside the accepted range of 1 to 64, so 0 can only mean that no valid
    // cap was given.
    t.catchup_cap = env_small("PSX_NET_CATCHUP_CAP", 1, 64, 0);
    // When the first variable has text it decides alone: set to 0, it keeps the diagnostics off
    // even if the second is on.
    t.starvation_diag = env_text("PSX_NET_DELAY_SYNC_DIAG") ? np_env_on("PSX_NET_DELAY_SYNC_DIAG")
                                                            : np_env_on("PSX_NET_STARVATION_DIAG");
    t.spu_parts = np_env_exactly_one("PSX_RB_SPU_PARTS");
    t.no_catchup = np_env_exactly_one("PSX_START_BISECT_NO_CATCHUP");
    t.no_replay_produce = np_env_exactly_one("PSX_START_BISECT_NO_REPLAY_PRODUCE");
    if (t.spu_parts)
        std::fprintf(stderr, "tessaly: rb SPU part digests on (PSX_RB_SPU_PARTS=1 \xE2\x80\x94 regs/voices/tail)\n");
    if (t.no_catchup) std::fprintf(stderr, "tessaly: start-bisect NO catch-up budget\n");
    if (t.no_replay_produce) std::fprintf(stderr, "tessaly: start-bisect NO Replay tip produce\n");
    return t;
}

}  // namespace

bool np_env_on(const char* name) {
    const char* v = env_text(name);
    // Only the first character counts, so "0" and "01" are off, while "no" is on.
    return v && v[0] != '0';
}

bool np_env_exactly_one(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

bool np_parse_small_decimal(const char* text, int lo, int hi, int* out) {
    if (!text || !*text) return false;
    long n = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        n = n * 10 + (*c - '0');
        // Checked after every digit, so a long number stops early instead of overflowing: with hi
        // 64, "65000" ends at 65. A sign or a space is refused above, and out is written only on
        // success.
        if (n > hi) return false;
    }
    if (n < lo) return false;
    *out = static_cast<int>(n);
    return true;
}

const NpTunables& np_tunables() {
    // The first call reads the environment and prints the notices; later changes to the variables
    // have no effect.
    static const NpTunables s_tunables = read_tunables();
    return s_tunables;
}

int np_relay_only(int configured_force_turn) {
    // A leading 1 or 0 overrides the configuration in either direction; any other text leaves the
    // decision to it.
    const char* v = env_text("PSX_NET_FORCE_TURN");
    if (v && v[0] == '1') return 1;
    if (v && v[0] == '0') return 0;
    return configured_force_turn ? 1 : 0;
}

void psx_netplay_config_defaults(PsxNetplayConfig* c) {
    if (!c) return;
    // Fields not set below stay zero, so a fresh record is disabled, uses slot 0, has rollback off
    // and names no peer.
    std::memset(c, 0, sizeof *c);
    c->slot_count = 2;
    c->input_player = -1;
    c->input_delay = 2;
    c->input_prediction = 4;
    c->session_id = 1;
    psx_netplay_copy_endpoint(c->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env_transport(PsxNetplayConfig* c) {
    if (!c) return;
    if (const char* v = env_text("PSX_NET_TRANSPORT")) {
        // Only the all-lower and all-upper spellings match; other text keeps the transport already
        // configured.
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
        if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
    }
}

void psx_netplay_apply_env(PsxNetplayConfig* c) {
    if (!c) return;
    // This switch can only turn netplay on: PSX_NETPLAY=0 leaves enabled as it was.
    if (np_env_on("PSX_NETPLAY")) c->enabled = 1;
    struct {
        const char* name;
        int32_t* field;
    } ints[] = {{"PSX_NET_SLOT", &c->local_slot},           {"PSX_NET_SLOTS", &c->slot_count},
                {"PSX_NET_INPUT_PLAYER", &c->input_player}, {"PSX_NET_DELAY", &c->input_delay},
                {"PSX_NET_PREDICTION", &c->input_prediction}};
    for (const auto& i : ints)
        if (const char* v = env_text(i.name)) *i.field = std::atoi(v);
    if (const char* v = env_text("PSX_NET_SESSION_ID")) c->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    if (const char* v = env_text("PSX_NET_BIND")) psx_netplay_copy_endpoint(c->bind, v);
    if (const char* v = env_text("PSX_NET_PEER")) psx_netplay_copy_endpoint(c->peer, v);
    psx_netplay_apply_env_transport(c);
    // Only turns the flag on; a leading 0 takes effect later, in np_relay_only, which reads the
    // same variable.
    if (np_env_on("PSX_NET_FORCE_TURN")) c->force_turn = 1;
    if (const char* v = env_text("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) c->rollback = 1;
        if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) c->rollback = 0;
    }
}
