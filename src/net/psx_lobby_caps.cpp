// The match capabilities the host chooses for everyone, their JSON member, the local BIOS offer and the
// settlement of the session BIOS from every member's offer.
#include "net/psx_lobby.h"

#include "net/psx_lobby_internal.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The bound on a whole request; one that would be cut is refused with -1.
constexpr int kRequestTextBytes = 896;

const char* flag(int32_t v) { return v ? "true" : "false"; }

// The only two names accepted. Both the writer and the reader turn any other into an empty text,
// which means that no BIOS has been settled.
bool known_bios(const char* token) {
    return token && (std::strcmp(token, "openbios") == 0 || std::strcmp(token, "scph1001") == 0);
}

void read_text(const nlohmann::json& o, const char* key, char* out, size_t cap) {
    const auto it = o.find(key);
    // The type is checked first because get throws on a value that is not a string; a missing or
    // mistyped member reads as empty.
    const std::string v = it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    std::snprintf(out, cap, "%s", v.c_str());
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A seat counts as taken with either an id or a name.
bool occupied(const PsxLobbySlot& s) { return s.player_id[0] || s.display_name[0]; }

// Null capabilities give a bare request holding only the op. Otherwise the member brings its own
// leading comma. Before the handshake the request stays queued and 0 is returned.
int post_request(const char* op, const PsxLobbyMatchCaps* caps) {
    char member[1024] = "";
    if (caps && append_match_caps_json(member, sizeof member, caps) < 0) return -1;
    char text[kRequestTextBytes];
    const int n = std::snprintf(text, sizeof text, "{\"op\":\"%s\"%s}", op, member);
    if (n < 0 || n >= kRequestTextBytes) return -1;
    lobby_queue(text);
    if (psx_lobby_connected() && g_lc.upgraded) lobby_flush_queue();
    return 0;
}

}  // namespace

void psx_lobby_match_caps_reset(PsxLobbyMatchCaps* c) {
    if (!c) return;
    *c = PsxLobbyMatchCaps{};
    c->aspect_num = 4;
    c->aspect_den = 3;
    c->input_delay = 2;
    c->input_prediction = 4;
}

int append_match_caps_json(char* buf, size_t size, const PsxLobbyMatchCaps* c) {
    if (!buf || size == 0 || !c) return -1;
    char language[16];
    size_t n = 0;
    // Keeps letters, digits, underscore and hyphen, up to 15 of them, so the language needs no
    // JSON escaping: e"n becomes en. If nothing remains, en is used.
    for (const char* p = c->language; *p && n < 15 && p < c->language + sizeof c->language; ++p) {
        const char ch = *p;
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-')
            language[n++] = ch;
    }
    language[n] = '\0';
    if (!n) std::strcpy(language, "en");
    char bios[16] = "";
    if (known_bios(c->session_bios)) std::snprintf(bios, sizeof bios, "%s", c->session_bios);
    const int written = std::snprintf(
        buf, size,
        ",\"match_caps\":{\"v\":1,\"aspect_num\":%d,\"aspect_den\":%d,\"turbo_loads\":%s,\"bios_hle\":%s,"
        "\"fast_boot\":%s,\"auto_skip_fmv\":%s,\"input_delay\":%d,\"input_prediction\":%d,\"force_input_relay\":%s,"
        "\"force_turn\":%s,\"rollback\":%s,\"multitap_analog\":%s,\"language\":\"%s\",\"session_bios\":\"%s\"}",
        c->aspect_num, c->aspect_den, flag(c->turbo_loads), flag(c->bios_hle), flag(c->fast_boot),
        flag(c->auto_skip_fmv), c->input_delay, c->input_prediction, flag(c->force_input_relay), flag(c->force_turn),
        flag(c->rollback), flag(c->multitap_analog), language, bios);
    // snprintf returns the length it would have needed, so reaching size means the text was cut.
    // The buffer is emptied to keep half a member out of a request.
    if (written < 0 || static_cast<size_t>(written) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return written;
}

// Reads "match_caps" as an object of the message's top level; anything else leaves the copy as it was.
void lobby_ingest_match_caps(const nlohmann::json& message) {
    if (!message.is_object()) return;
    const auto it = message.find("match_caps");
    if (it == message.end() || !it->is_object()) return;
    const nlohmann::json& o = *it;
    PsxLobbyMatchCaps c;
    // Starts from the defaults, not from the present copy, so a member the server leaves out does
    // not keep an old value.
    psx_lobby_match_caps_reset(&c);
    c.aspect_num = lobby_json_int(o, "aspect_num", 4);
    c.aspect_den = lobby_json_int(o, "aspect_den", 3);
    c.turbo_loads = lobby_json_bool(o, "turbo_loads", 0);
    // Counts as on when left out, unlike the other switches.
    c.bios_hle = lobby_json_bool(o, "bios_hle", 1);
    c.fast_boot = lobby_json_bool(o, "fast_boot", 0);
    c.auto_skip_fmv = lobby_json_bool(o, "auto_skip_fmv", 0);
    // Brought into range here, since the message may hold any number: a delay of 50 becomes 20,
    // and a prediction of 1 becomes 2.
    c.input_delay = clamp(lobby_json_int(o, "input_delay", 2), 0, 20);
    c.input_prediction = clamp(lobby_json_int(o, "input_prediction", 4), 2, 16);
    c.force_input_relay = lobby_json_bool(o, "force_input_relay", 0);
    c.force_turn = lobby_json_bool(o, "force_turn", 0);
    c.rollback = lobby_json_bool(o, "rollback", 0);
    c.multitap_analog = lobby_json_bool(o, "multitap_analog", 0);
    read_text(o, "language", c.language, sizeof c.language);
    read_text(o, "session_bios", c.session_bios, sizeof c.session_bios);
    if (!known_bios(c.session_bios)) c.session_bios[0] = '\0';
    c.valid = 1;
    // Replaced in one step, once every member has been read.
    g_lc.caps = c;
}

void ingest_match_caps_from_json(const char* message) {
    if (!message) return;
    // Parsed without exceptions: malformed text gives a discarded value and changes nothing.
    const nlohmann::json j = nlohmann::json::parse(message, nullptr, false);
    if (!j.is_discarded()) lobby_ingest_match_caps(j);
}

int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host || !caps || !caps->valid) return -1;
    // The host's own copy changes at once, without waiting for the server's answer.
    g_lc.caps = *caps;
    return post_request("set_match_caps", caps);
}

int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host) return -1;
    if (caps && caps->valid) {
        // A copy, because the caller's capabilities are const and the session BIOS may have to be
        // filled in. One the caller has already chosen is kept.
        PsxLobbyMatchCaps copy = *caps;
        if (!copy.session_bios[0]) psx_lobby_settle_session_bios(copy.session_bios, sizeof copy.session_bios);
        g_lc.caps = copy;
        return post_request("start", &copy);
    }
    return post_request("start", nullptr);
}

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) {
    if (!offer) {
        g_lc.bios_offer = PsxLobbyBiosOffer{};
        return;
    }
    g_lc.bios_offer = *offer;
    // An offer that can run neither image is turned into one for openbios, so a present offer
    // names at least one.
    if (g_lc.bios_offer.present && !g_lc.bios_offer.can_openbios && !g_lc.bios_offer.can_scph1001)
        g_lc.bios_offer.can_openbios = 1;
}

const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &g_lc.bios_offer; }

int psx_lobby_settle_session_bios(char* out, size_t cap) {
    // Nine bytes hold the longer answer, scph1001, and its terminator.
    if (!out || cap < 9) return -1;
    bool any = false, blocker = false, wants_builtin = false, host_wants_retail = false;
    for (int i = 0; i < g_lc.slot_count; ++i) {
        const PsxLobbySlot& s = g_lc.slots[i];
        if (!occupied(s)) continue;
        any = true;
        // One member who made no offer or cannot run scph1001 rules it out for everyone, since all
        // must run the same BIOS.
        if (!s.has_bios_offer || !s.can_scph1001) blocker = true;
        if (s.has_bios_offer && s.prefer_openbios) wants_builtin = true;
        // The host's wish for scph1001 is kept apart because it outweighs other members' wish for
        // openbios.
        if (g_lc.host_player_id[0] && std::strcmp(s.player_id, g_lc.host_player_id) == 0 && s.has_bios_offer &&
            s.can_scph1001 && !s.prefer_openbios)
            host_wants_retail = true;
    }
    const PsxLobbyBiosOffer& local = g_lc.bios_offer;
    bool retail;
    if (!local.present) {
        // Without a local offer the member table alone decides, and an empty table gives openbios.
        retail = !(g_lc.slot_count == 0 || !any || blocker || (wants_builtin && !host_wants_retail));
    } else if (!local.can_scph1001) {
        retail = false;
    } else if (!g_lc.is_host || local.prefer_openbios) {
        wants_builtin = wants_builtin || local.prefer_openbios;
        // If everyone can run scph1001, the host prefers it and a guest prefers openbios, both
        // wishes are set and the host's wins. Without the host's wish, a single wish for openbios
        // is enough.
        retail = !blocker && (host_wants_retail || !wants_builtin);
    } else {
        // Here the local player is the host and prefers scph1001, so only a member who cannot run
        // it stands in the way.
        retail = !blocker;
    }
    std::snprintf(out, cap, "%s", retail ? "scph1001" : "openbios");
    return 0;
}
