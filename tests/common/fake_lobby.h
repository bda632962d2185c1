// An in-process stand-in for the network layer's side of the launcher's netplay table: every slot is
// filled, answers from state the test scripts (lobby list, members, error code, pending launch, call
// results) and records each call with its arguments. A test nulls slots of `table` to play a host
// that fills fewer. The table's user pointer is the fake itself.
#pragma once

#include "launcher/riraza_launcher.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly_test {

// A test sets the public fields, hands `table` to the launcher code, then checks calls(), count()
// or index_of(). The lambdas in fill() reach the object through the user pointer, so the fake has
// to outlive every use of the table. The mutex covers the call log alone; the scripted fields are
// read and written without it, so change them while no callback is running on another thread.
class FakeLobby {
public:
    // Scripted state; the calls below read and change it as a lobby client would.
    std::string url = "wss://lobby.test/ws";
    // With connect_connects false, connect() only raises `connecting`; the test itself then sets
    // `connected` and lowers `connecting` to play the moment the link comes up.
    bool connected = false;
    bool connecting = false;
    bool connect_connects = false;  // connect() succeeds at once
    std::string player_name;
    std::vector<RirazaLauncherCNetplayLobby> lobbies;
    std::vector<RirazaLauncherCNetplayMember> members;
    bool in_lobby = false;
    bool is_host = false;
    // An engaged but empty string comes back as a pointer to empty text, which is a different
    // answer from null.
    std::optional<std::string> last_error;  // nullopt: the slot returns null
    bool launch_pending = false;
    // The launch struct is copied out whatever this value is, so a result of 0 still leaves
    // `launch` in the caller's struct.
    int fill_launch_result = 1;
    RirazaLauncherCNetplayLaunch launch{};
    std::vector<RirazaLauncherCNetplayLocalAddress> addresses;
    // Returned as it stands. The text in local_ip is written to the buffer on a failing result
    // too, so leave local_ip empty when a failure should yield no address.
    int local_ip_result = 0;
    std::string local_ip;
    int external_ip_result = 0;
    std::string external_ip;
    // Any non-zero value makes create return it right after logging, with the endpoint not
    // rewritten and in_lobby and is_host unchanged.
    int create_result = 0;
    std::string create_endpoint;    // non-empty: create rewrites the endpoint to this
    int join_result = 0;
    std::string join_bind;          // non-empty: join rewrites the bind endpoint to this
    int request_start_result = 0;
    // Takes effect only while request_start_result is 0; a refused start leaves launch_pending as
    // it was.
    bool start_arms_launch = false;  // request_start makes a launch pending
    int input_delay = 2;
    int input_prediction = 4;
    int rollback = 1;
    int force_input_relay = 0;
    int force_turn = 0;
    int multitap_analog = 0;
    int max_slots = 0;
    int link_supported = 0;
    int lobby_kind = 0;
    std::vector<RirazaLauncherCNetplayLobbyMod> lobby_mods;
    int lobby_mods_missing = 0;
    int download_progress = -1;
    int download_start_result = 0;
    // The text also decides the slot's result: empty returns 0, anything else returns 1.
    std::string transfer_error;
    int request_seat_result = 0;
    int request_swap_result = 0;
    // While this is false the slot returns 0 and writes neither the name nor the seat. Answering
    // the request sets it back to false.
    bool swap_pending = false;
    std::string swap_name;
    int swap_seat = -1;
    int swap_status = 0;

    // Value-initialised, so a slot that fill() does not assign is null. A copy of the table still
    // refers to this object through its user pointer.
    RirazaLauncherCNetplayCallbacks table{};

    FakeLobby() { fill(); }
    // A copied fake would carry a table whose user pointer still names the source object, so
    // copying is ruled out.
    FakeLobby(const FakeLobby&) = delete;
    FakeLobby& operator=(const FakeLobby&) = delete;

    // The calls so far, each "name(arguments)".
    std::vector<std::string> calls() const {
        // Returns a snapshot taken under the lock, so a test can walk it while another thread goes
        // on logging.
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The opening parenthesis is part of the comparison, so only whole names match: after
    // request_seat(1) and request_swap(1), count("request_seat") is 1 and count("request_s") is 0.
    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& c : calls()) n += c.compare(0, name.size() + 1, name + "(") == 0 ? 1 : 0;
        return n;
    }
    // Position of the first call that begins with the text, or -1.
    int index_of(const std::string& prefix) const {
        // The prefix may reach into the arguments, as in "join(abc", and comparing two results
        // shows which call came first. An empty prefix matches the first entry, if there is one.
        const std::vector<std::string> all = calls();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
        }
        return -1;
    }
    // Empties the log only; the scripted state, including what earlier calls changed, stays as it
    // is.
    void clear_calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    // Readiness follows the host flag, so a guest starts as not ready; a test that needs a ready
    // guest sets m.ready on the result.
    static RirazaLauncherCNetplayMember member(int seat, const char* name, bool host = false, bool local = false,
                                               int latency_ms = -1) {
        RirazaLauncherCNetplayMember m{};
        m.seat = seat;
        copy(m.name, name);
        m.ready = host ? 1 : 0;
        m.is_host = host ? 1 : 0;
        m.is_local = local ? 1 : 0;
        m.latency_ms = latency_ms;
        return m;
    }
    // The game title is fixed. Ids and names too long for their fields are cut by copy(), so a
    // test that compares long ones sees the shortened text.
    static RirazaLauncherCNetplayLobby lobby(const char* id, const char* name, int players = 1, int max_players = 2,
                                             bool locked = false, int latency_ms = -1) {
        RirazaLauncherCNetplayLobby l{};
        copy(l.id, id);
        copy(l.name, name);
        copy(l.game, "Test Game");
        l.players = players;
        l.max_players = max_players;
        l.locked = locked ? 1 : 0;
        l.latency_ms = latency_ms;
        return l;
    }

private:
    // Mutable because calls() is const and still has to lock. It is not recursive, so code holding
    // it must not call calls(), count(), index_of() or log().
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    // One buffer backs default_url, player_name and last_error. A pointer returned by one of them
    // holds good only until the next call to any of the three: reading the player name overwrites
    // the text returned for the URL.
    std::string returned_text_;

    // Takes the array by reference so that N is the field's real size. strncpy writes no
    // terminator when the text has N - 1 characters or more, hence the explicit one in the last
    // byte; null is treated as empty text.
    template <size_t N>
    static void copy(char (&field)[N], const char* text) {
        std::strncpy(field, text ? text : "", N - 1);
        field[N - 1] = '\0';
    }
    static FakeLobby& self(void* user) { return *static_cast<FakeLobby*>(user); }
    // Logging slots call this before they look at scripted results, so a call that is made to fail
    // is still in the log.
    void log(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Building a std::string from null is undefined, so null is logged as "(null)". The setters
    // for the URL and player name store this same text when they are given null.
    static std::string s(const char* text) { return text ? text : "(null)"; }
    static std::string n(long long v) { return std::to_string(v); }
    // Holds a copy so that the returned pointer does not depend on the scripted field, which a
    // test may change afterwards.
    const char* keep(const std::string& text) {
        returned_text_ = text;
        return returned_text_.c_str();
    }

    // The lambdas capture nothing, which is what lets them convert to plain function pointers; all
    // state therefore arrives through the user argument and self().
    void fill() {
        RirazaLauncherCNetplayCallbacks& t = table;
        t.user = this;
        t.default_url = [](void* u) { auto& f = self(u); f.log("default_url()"); return f.keep(f.url); };
        t.set_lobby_url = [](void* u, const char* url) { auto& f = self(u); f.log("set_lobby_url(" + s(url) + ")"); f.url = s(url); };
        t.connect = [](void* u) {
            auto& f = self(u);
            f.log("connect()");
            // Success sets `connected` without touching `connecting`, so a test that raised
            // `connecting` beforehand still sees it raised.
            if (f.connect_connects) f.connected = true; else f.connecting = true;
            return 0;
        };
        // Plain state queries such as this one leave no entry in the log, so count("connected")
        // stays 0 and frequent polling does not bury the calls a test looks for.
        t.connected = [](void* u) { return self(u).connected ? 1 : 0; };
        t.pump = [](void* u) { self(u).log("pump()"); };
        t.set_player_name = [](void* u, const char* name) { auto& f = self(u); f.log("set_player_name(" + s(name) + ")"); f.player_name = s(name); };
        t.player_name = [](void* u) { auto& f = self(u); f.log("player_name()"); return f.keep(f.player_name); };
        t.request_list = [](void* u) { self(u).log("request_list()"); };
        t.list_count = [](void* u) { return static_cast<int>(self(u).lobbies.size()); };
        // Logged before the range check, so out-of-range requests can be seen too; for those it
        // returns 0 and leaves *out untouched.
        t.list_get = [](void* u, int i, RirazaLauncherCNetplayLobby* out) {
            auto& f = self(u);
            f.log("list_get(" + n(i) + ")");
            if (i < 0 || i >= static_cast<int>(f.lobbies.size())) return 0;
            *out = f.lobbies[static_cast<size_t>(i)];
            return 1;
        };
        // The buffer size is logged as the argument, and snprintf cuts the address to fit it.
        t.local_ip = [](void* u, char* buf, size_t size) {
            auto& f = self(u);
            f.log("local_ip(" + n(static_cast<long long>(size)) + ")");
            std::snprintf(buf, size, "%s", f.local_ip.c_str());
            return f.local_ip_result;
        };
        t.external_ip = [](void* u, char* buf, size_t size) {
            auto& f = self(u);
            f.log("external_ip(" + n(static_cast<long long>(size)) + ")");
            // This may block in the test's hook. external_ip_result is read only afterwards, so
            // the hook can still change the result of the call in progress.
            f.external_ip_answer(buf, size);
            return f.external_ip_result;
        };
        t.create = [](void* u, const char* name, char* endpoint, const char* password, const RirazaLauncherCSettings*,
                      int lan_only, int max_players) {
            auto& f = self(u);
            // Logged before the rewrite below, so the entry shows the endpoint as the caller
            // passed it.
            f.log("create(" + s(name) + "," + s(endpoint) + "," + s(password) + ",lan=" + n(lan_only) + ",max=" +
                  n(max_players) + ")");
            if (f.create_result != 0) return f.create_result;
            // The slot receives no buffer size, so 96 is the length the caller's endpoint buffer
            // must have; a longer scripted text is cut to 95 characters.
            if (!f.create_endpoint.empty()) std::snprintf(endpoint, 96, "%s", f.create_endpoint.c_str());
            f.in_lobby = f.is_host = true;
            return 0;
        };
        t.join = [](void* u, const char* id, const char* password, char* bind) {
            auto& f = self(u);
            f.log("join(" + s(id) + "," + s(password) + "," + s(bind) + ")");
            if (f.join_result != 0) return f.join_result;
            // Same arrangement as in create, but the bind buffer has to hold 64 bytes.
            if (!f.join_bind.empty()) std::snprintf(bind, 64, "%s", f.join_bind.c_str());
            f.in_lobby = true;
            // Cleared explicitly, because is_host may still be set from a lobby created earlier
            // without a leave in between.
            f.is_host = false;
            return 0;
        };
        // Only the two membership flags drop; `members` and launch_pending keep their values until
        // the test changes them.
        t.leave = [](void* u) { auto& f = self(u); f.log("leave()"); f.in_lobby = f.is_host = false; };
        t.in_lobby = [](void* u) { return self(u).in_lobby ? 1 : 0; };
        t.is_host = [](void* u) { return self(u).is_host ? 1 : 0; };
        t.member_count = [](void* u) { return static_cast<int>(self(u).members.size()); };
        t.member_get = [](void* u, int i, RirazaLauncherCNetplayMember* out) {
            auto& f = self(u);
            if (i < 0 || i >= static_cast<int>(f.members.size())) return 0;
            *out = f.members[static_cast<size_t>(i)];
            return 1;
        };
        // Records the request and reports 0 without reordering `members`; a test that expects the
        // new order has to script it.
        t.move_member = [](void* u, int from, int to) { self(u).log("move_member(" + n(from) + "," + n(to) + ")"); return 0; };
        // The ready queries answer 0 whatever set_ready was given or the members hold.
        t.local_ready = [](void*) { return 0; };
        t.all_ready = [](void*) { return 0; };
        t.set_ready = [](void* u, int ready) { self(u).log("set_ready(" + n(ready) + ")"); return 0; };
        t.request_start = [](void* u, const RirazaLauncherCSettings*) {
            auto& f = self(u);
            f.log("request_start()");
            // Both conditions are needed, and the settings argument is neither logged nor used.
            if (f.request_start_result == 0 && f.start_arms_launch) f.launch_pending = true;
            return f.request_start_result;
        };
        t.launch_pending = [](void* u) { return self(u).launch_pending ? 1 : 0; };
        t.clear_launch_pending = [](void* u) { auto& f = self(u); f.log("clear_launch_pending()"); f.launch_pending = false; };
        // Leaves launch_pending alone; only clear_launch_pending or the test lowers it.
        t.fill_launch = [](void* u, RirazaLauncherCNetplayLaunch* out) {
            auto& f = self(u);
            f.log("fill_launch()");
            *out = f.launch;
            return f.fill_launch_result;
        };
        t.local_address_get = [](void* u, int i, RirazaLauncherCNetplayLocalAddress* out) {
            auto& f = self(u);
            if (i < 0 || i >= static_cast<int>(f.addresses.size())) return 0;
            *out = f.addresses[static_cast<size_t>(i)];
            return 1;
        };
        t.kick_member = [](void* u, int seat) { self(u).log("kick_member(" + n(seat) + ")"); return 0; };
        // Reading does not consume the error: it is returned again until clear_last_error resets
        // it.
        t.last_error = [](void* u) -> const char* {
            auto& f = self(u);
            f.log("last_error()");
            return f.last_error ? f.keep(*f.last_error) : nullptr;
        };
        t.clear_last_error = [](void* u) { auto& f = self(u); f.log("clear_last_error()"); f.last_error.reset(); };
        t.input_delay_get = [](void* u) { return self(u).input_delay; };
        t.input_delay_set = [](void* u, int v) { auto& f = self(u); f.log("input_delay_set(" + n(v) + ")"); f.input_delay = v; };
        t.force_input_relay_get = [](void* u) { return self(u).force_input_relay; };
        t.force_input_relay_set = [](void* u, int v) { auto& f = self(u); f.log("force_input_relay_set(" + n(v) + ")"); f.force_input_relay = v; };
        t.lobby_max_slots = [](void* u) { return self(u).max_slots; };
        t.force_turn_get = [](void* u) { return self(u).force_turn; };
        t.force_turn_set = [](void* u, int v) { auto& f = self(u); f.log("force_turn_set(" + n(v) + ")"); f.force_turn = v; };
        t.rollback_get = [](void* u) { return self(u).rollback; };
        t.rollback_set = [](void* u, int v) { auto& f = self(u); f.log("rollback_set(" + n(v) + ")"); f.rollback = v; };
        t.input_prediction_get = [](void* u) { return self(u).input_prediction; };
        t.input_prediction_set = [](void* u, int v) { auto& f = self(u); f.log("input_prediction_set(" + n(v) + ")"); f.input_prediction = v; };
        t.multitap_analog_get = [](void* u) { return self(u).multitap_analog; };
        t.multitap_analog_set = [](void* u, int v) { auto& f = self(u); f.log("multitap_analog_set(" + n(v) + ")"); f.multitap_analog = v; };
        t.connecting = [](void* u) { return self(u).connecting ? 1 : 0; };
        t.mods_download_cancel = [](void* u) { self(u).log("mods_download_cancel()"); };
        t.mods_download_progress = [](void* u) { return self(u).download_progress; };
        t.mods_transfer_error = [](void* u, char* buf, size_t size) {
            auto& f = self(u);
            std::snprintf(buf, size, "%s", f.transfer_error.c_str());
            return f.transfer_error.empty() ? 0 : 1;
        };
        t.link_supported = [](void* u) { return self(u).link_supported; };
        t.lobby_kind_get = [](void* u) { return self(u).lobby_kind; };
        t.lobby_kind_set = [](void* u, int kind) { auto& f = self(u); f.log("lobby_kind_set(" + n(kind) + ")"); f.lobby_kind = kind; };
        t.mods_changed = [](void* u) { self(u).log("mods_changed()"); };
        t.lobby_mod_count = [](void* u) { return static_cast<int>(self(u).lobby_mods.size()); };
        t.lobby_mod_get = [](void* u, int i, RirazaLauncherCNetplayLobbyMod* out) {
            auto& f = self(u);
            if (i < 0 || i >= static_cast<int>(f.lobby_mods.size())) return 0;
            *out = f.lobby_mods[static_cast<size_t>(i)];
            return 1;
        };
        t.lobby_mods_missing = [](void* u) { return self(u).lobby_mods_missing; };
        t.mods_download_start = [](void* u) { auto& f = self(u); f.log("mods_download_start()"); return f.download_start_result; };
        t.request_seat = [](void* u, int seat) { auto& f = self(u); f.log("request_seat(" + n(seat) + ")"); return f.request_seat_result; };
        t.request_swap = [](void* u, int seat) { auto& f = self(u); f.log("request_swap(" + n(seat) + ")"); return f.request_swap_result; };
        // from_seat may be null, while the name buffer is written without a check and must be
        // valid when a request is pending.
        t.swap_request_pending = [](void* u, char* name, size_t size, int* from_seat) {
            auto& f = self(u);
            if (!f.swap_pending) return 0;
            std::snprintf(name, size, "%s", f.swap_name.c_str());
            if (from_seat) *from_seat = f.swap_seat;
            return 1;
        };
        // Whether the request was accepted shows only in the log; no seats change and swap_status
        // keeps its scripted value.
        t.swap_request_answer = [](void* u, int accept) {
            auto& f = self(u);
            f.log("swap_request_answer(" + n(accept) + ")");
            f.swap_pending = false;
        };
        t.swap_status = [](void* u) { return self(u).swap_status; };
        t.swap_status_clear = [](void* u) { auto& f = self(u); f.log("swap_status_clear()"); f.swap_status = 0; };
    }

public:
    // external_ip's answer; a test that must see the call block overrides it through external_ip_hook.
    std::function<void(char* buf, size_t size)> external_ip_hook;

private:
    // The hook runs first and external_ip is written after it, so text the hook puts in buf is
    // replaced; a hook alters the answer by setting external_ip. The log lock is already released
    // by then, so a test can read calls() while the hook blocks.
    void external_ip_answer(char* buf, size_t size) {
        if (external_ip_hook) external_ip_hook(buf, size);
        std::snprintf(buf, size, "%s", external_ip.c_str());
    }
};

}  // namespace tessaly_test
