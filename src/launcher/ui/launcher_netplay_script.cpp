// The netplay screens' script commands: what a player does in the Netplay view and the lobby room, through
// the same functions as its buttons, each waiting (frame by frame) for what the player would wait for.
#include "launcher/launcher_debug.h"
#include "launcher/launcher_netplay.h"
#include "launcher/ui/launcher_lobby.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Table = RirazaLauncherCNetplayCallbacks;

bool take(const char* cmd, const char* name, const char** arg) {
    const size_t n = std::strlen(name);
    if (std::strncmp(cmd, name, n) != 0) return false;
    if (cmd[n] == ':') {
        *arg = cmd + n + 1;
        return true;
    }
    if (cmd[n] != '\0') return false;
    *arg = "";
    return true;
}

int number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

void report(const char* cmd, const char* status) {
    std::fprintf(stderr, "[dbg] %s: %s\n", cmd, status && *status ? status : "refused");
}

bool in_lobby(const Table* t) { return t->in_lobby && t->in_lobby(t->user); }

// Host Lobby's Create Lobby, online ("online") or LAN/Direct IP only ("lan"), once the list has set up the
// addresses and, online, the server answered.
LauncherScriptOutcome host(LauncherModel* m, const Table* t, const char* cmd, const char* arg) {
    const bool lan = std::strcmp(arg, "lan") == 0;
    if (!lan && std::strcmp(arg, "online") != 0) return kLauncherScriptNotMine;
    if (!m->network_settings_taken) return kLauncherScriptNotYet;
    if (!lan && !(t->connected && t->connected(t->user))) return kLauncherScriptNotYet;
    m->lan_only = lan ? 1 : 0;
    if (lan) np_refresh_host_ip(m);
    if (!np_host_create(m)) report(cmd, np_host_status());
    return kLauncherScriptDone;
}

// The command that has pressed its button and now waits for the match to start (which ends the launcher run
// and so the command), or null.
const char* s_acted = nullptr;

// A row's Join, once the list shows that row (meanwhile Refresh is pressed every second or so, as a player
// waiting for a friend's lobby does); then the guest waits in the room for the host to start.
constexpr int kRefreshFrames = 60;
int s_join_waited = 0;

LauncherScriptOutcome join(LauncherModel* m, const Table* t, const char* cmd, const char* arg) {
    if (s_acted == cmd) return kLauncherScriptNotYet;
    const int row = number(arg);
    if (!t->list_count || t->list_count(t->user) <= row) {
        if (++s_join_waited % kRefreshFrames == 0) np_connect_and_list(m);
        return kLauncherScriptNotYet;
    }
    s_join_waited = 0;
    np_join_row(m, row);
    // An online join is answered later; a refusal says why at once.
    if (!in_lobby(t) && m->netplay_status[0]) {
        report(cmd, m->netplay_status);
        return kLauncherScriptDone;
    }
    s_acted = cmd;
    return kLauncherScriptNotYet;
}

// Every other seated player's latency has been measured.
bool latencies_known(const NpRoom& room) {
    for (int seat = 0; seat < room.seat_count; ++seat) {
        if (room.occupied[seat] && !room.members[seat].is_local && room.members[seat].latency_ms < 0) return false;
    }
    return true;
}

// The room's Play, once it may be pressed (two seats taken, nobody waiting) and, with "measured", once every
// other player's latency is known (the automatic input delay follows it); then the wait for the match.
LauncherScriptOutcome start(LauncherModel* m, const Table* t, const char* cmd, const char* arg) {
    if (s_acted == cmd) return kLauncherScriptNotYet;
    if (arg[0] && std::strcmp(arg, "measured") != 0) return kLauncherScriptNotMine;
    if (!in_lobby(t)) return kLauncherScriptNotYet;
    NpRoom room;
    np_room_read(m, &room);
    if (!np_room_can_start(room) || (arg[0] && !latencies_known(room))) return kLauncherScriptNotYet;
    np_room_start(m);
    const bool started = m->result != kLauncherRunning || (t->launch_pending && t->launch_pending(t->user)) ||
                         std::strncmp(m->netplay_status, "Starting", 8) == 0;
    if (!started) {
        report(cmd, m->netplay_status);
        return kLauncherScriptDone;
    }
    s_acted = cmd;
    return kLauncherScriptNotYet;
}

// Lobby Settings, in the room: a manual input delay, Disable Rollback (rollback 0), and force TURN, which
// only the table offers.
LauncherScriptOutcome delay(LauncherModel* m, const Table* t, const char*, const char* arg) {
    if (!in_lobby(t)) return kLauncherScriptNotYet;
    m->manual_input_delay = 1;
    m->input_delay = std::clamp(number(arg), 2, 20);
    if (t->input_delay_set) t->input_delay_set(t->user, m->input_delay);
    return kLauncherScriptDone;
}

LauncherScriptOutcome rollback(LauncherModel* m, const Table* t, const char*, const char* arg) {
    if (!in_lobby(t)) return kLauncherScriptNotYet;
    m->rollback = number(arg) ? 1 : 0;
    if (t->rollback_set) t->rollback_set(t->user, m->rollback);
    return kLauncherScriptDone;
}

LauncherScriptOutcome force_turn(LauncherModel* m, const Table* t, const char*, const char* arg) {
    if (!in_lobby(t)) return kLauncherScriptNotYet;
    m->force_turn = number(arg) ? 1 : 0;
    if (t->force_turn_set) t->force_turn_set(t->user, m->force_turn);
    return kLauncherScriptDone;
}

struct Command {
    const char* name;
    LauncherScriptOutcome (*run)(LauncherModel*, const Table*, const char* cmd, const char* arg);
};
constexpr Command kCommands[] = {
    {"np_host", host},         {"np_join", join},         {"np_start", start},
    {"np_delay", delay},       {"np_rollback", rollback}, {"np_force_turn", force_turn},
};

}  // namespace

LauncherScriptOutcome np_script_command(LauncherModel* m, const char* cmd) {
    for (const Command& c : kCommands) {
        const char* arg = nullptr;
        if (!take(cmd, c.name, &arg)) continue;
        const Table* t = launcher_netplay_table(m);
        if (!t) {
            report(cmd, "no netplay");
            return kLauncherScriptDone;
        }
        return c.run(m, t, cmd, arg);
    }
    return kLauncherScriptNotMine;
}
