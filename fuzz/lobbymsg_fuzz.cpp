// The online lobby client facing whatever its server sends. The input's first byte says what the player
// did before (identity, a lobby created or joined, the address the server was reached at, a BIOS offer);
// every following line is one text message, framed as the server frames it (cut where a frame would no
// longer fit the receive buffer) and handed to the pump's drain as received bytes on a connected client.
// After each message every record must keep inside its array and its texts terminated, the numbers the
// launcher reads must stay in their ranges, and the readers the launcher calls must keep to the records.
//
// Listed lobbies are pinged at the addresses the list names, so the process first moves into a network
// namespace of its own with only a loopback interface: nothing it sends leaves the machine.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "net/psx_lobby.h"
#include "net/psx_lobby_internal.h"
#include "net/rnet_ice_agent.h"

namespace {

constexpr size_t kLongestText = kRNetWsLobbyBufferBytes - 4;  // a 16-bit length header and the text

uint64_t s_now_ms = 1000;
uint64_t fake_clock() { return s_now_ms; }

template <size_t N>
void check_text(const char (&text)[N]) {
    if (!std::memchr(text, '\0', N)) std::abort();
}

void check_range(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) std::abort();
}

// Every record the messages wrote, and the readers the launcher and the match call on them.
void check_client() {
    const PsxLobbyClientState& c = g_lc;
    check_range(c.list_count, 0, kPsxLobbyListMax);
    check_range(c.slot_count, 0, kPsxLobbySeats);
    check_range(c.send_count, 0, kPsxLobbySendQueue);
    check_range(c.signal_count, 0, kPsxLobbySignalQueue);
    check_range(c.signal_head, 0, kPsxLobbySignalQueue - 1);
    check_range(c.signal_tail, 0, kPsxLobbySignalQueue - 1);
    if ((c.signal_head + c.signal_count) % kPsxLobbySignalQueue != c.signal_tail) std::abort();
    check_range(g_lrtt.pend_count, 0, PsxLobbyRttState::kPendingMax);
    check_text(c.player_id);
    check_text(c.host_player_id);
    for (int i = 0; i < c.send_count; ++i) check_text(c.send_queue[i]);
    const PsxLobbyJoinInfo& j = c.join;
    check_text(j.lobby_id);
    check_text(j.host_endpoint);
    check_text(j.guest_endpoint);
    check_text(j.bind);
    check_text(j.peer);
    check_text(j.last_error);
    for (int i = 0; i < c.list_count; ++i) {
        const PsxLobbyListEntry& e = c.list[i];
        check_text(e.lobby_id);
        check_text(e.name);
        check_text(e.game_name);
        check_text(e.game_version);
        check_text(e.host_endpoint);
        check_range(e.lan_endpoint_count, 0, 4);
        for (int k = 0; k < e.lan_endpoint_count; ++k) check_text(e.lan_endpoints[k]);
        if (!e.game_version[0]) std::abort();  // a versionless lobby lists as "dev"
    }
    check_range(j.local_slot, 0, kPsxLobbySeats - 1);
    for (int i = 0; i < c.slot_count; ++i) {
        check_range(c.slots[i].slot, 0, kPsxLobbySeats - 1);
        check_text(c.slots[i].player_id);
        check_text(c.slots[i].display_name);
    }
    for (int32_t l : c.member_latency) check_range(l, -1, 60000);
    for (int i = 0; i < c.signal_count; ++i) check_text(c.signals[(c.signal_head + i) % kPsxLobbySignalQueue].text);
    const PsxLobbyTurnCredentials& t = c.turn;
    check_text(t.stun_host);
    check_text(t.turn_host);
    check_text(t.username);
    check_text(t.password);
    if (t.ok && (!t.turn_host[0] || !t.username[0] || !t.password[0])) std::abort();
    if (t.ok) {
        check_range(t.turn_port, 1, 65535);
        check_range(t.stun_port, 1, 65535);
    }
    if (const PsxLobbyMatchCaps* caps = psx_lobby_match_caps(); caps && caps->valid) {
        check_range(caps->input_delay, 0, 20);
        check_range(caps->input_prediction, 2, 16);
        check_text(caps->language);
        if (caps->session_bios[0] && std::strcmp(caps->session_bios, "openbios") != 0 &&
            std::strcmp(caps->session_bios, "scph1001") != 0)
            std::abort();
    }

    PsxLobbySlot s{};
    for (int i = 0; i < psx_lobby_member_count(); ++i) {
        if (!psx_lobby_member_get(i, &s)) std::abort();
        psx_lobby_member_is_host(&s);
    }
    for (int seat = -1; seat <= kPsxLobbySeats; ++seat) check_range(psx_lobby_member_latency_ms(seat), -1, 60000);
    PsxLobbyListEntry e{};
    for (int i = 0; i < psx_lobby_list_count(); ++i)
        if (!psx_lobby_list_get(i, &e)) std::abort();
    char bios[16];
    if (psx_lobby_settle_session_bios(bios, sizeof bios) != 0 ||
        (std::strcmp(bios, "openbios") != 0 && std::strcmp(bios, "scph1001") != 0))
        std::abort();
    using_server_input_relay();
    psx_lobby_all_ready();
}

// What the player did before the messages arrive, from the input's first byte.
void arrange_client(uint8_t setup, int socket) {
    static const char* const kNames[] = {"", "Ana", "Ana", ""};
    static const char* const kGames[][2] = {{"", "0.0.0"}, {"Game", "1.0"}, {"Game", "dev"}, {"", "dev"}};
    static const char* const kServerPeers[] = {"", "192.168.1.10", "127.0.0.1", "203.0.113.7"};
    const int identity = setup & 3;
    psx_lobby_set_display_name(kNames[identity]);
    psx_lobby_set_game_identity(kGames[identity][0], kGames[identity][1]);
    psx_lobby_set_max_slots(setup & 0x40 ? 4 : 2);

    g_lc.socket = socket;
    g_lc.open = 1;
    g_lc.upgraded = 1;
    std::snprintf(g_lc.server_peer_address, sizeof g_lc.server_peer_address, "%s", kServerPeers[(setup >> 4) & 3]);
    std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "%s", setup & 0x40 ? "lobby.example" : "127.0.0.1");
    switch ((setup >> 2) & 3) {
        case 1: psx_lobby_create("Room", "Game", "1.0", "pw", "192.168.7.2:7777", nullptr); break;
        case 2: psx_lobby_join("L1", "", nullptr); break;
        case 3: psx_lobby_join("L1", "pw", "10.0.0.3:7778"); break;
        default: break;
    }
    if (setup & 0x80) {
        psx_lobby_set_ice_signal_accept(1);
        const PsxLobbyBiosOffer offer{1, 1, 1, identity == 2};
        psx_lobby_set_bios_offer(&offer);
    }
}

// One message as the server frames it, received whole, and the drain the pump runs on received bytes.
void receive(const char* text, size_t len) {
    if (len > kLongestText) len = kLongestText;
    uint8_t* rx = g_lc.rx;
    size_t header = 2;
    rx[0] = 0x81;  // a final text frame
    if (len < 126) {
        rx[1] = static_cast<uint8_t>(len);
    } else {
        rx[1] = 126;
        rx[2] = static_cast<uint8_t>(len >> 8);
        rx[3] = static_cast<uint8_t>(len);
        header = 4;
    }
    std::memcpy(rx + header, text, len);
    g_lc.rx_len = header + len;
    drain_ws_pending();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!fuzz::enter_private_network()) {
        std::fprintf(stderr, "fuzz_lobbymsg: no network namespace of its own (unshare); not pinging the world\n");
        std::exit(1);
    }
    lobby_set_clock_for_tests(fake_clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    s_now_ms = 1000;
    arrange_client(data[0], pair[0]);
    check_client();

    const char* text = reinterpret_cast<const char*>(data) + 1;
    const char* const end = reinterpret_cast<const char*>(data) + size;
    while (text < end && psx_lobby_connected()) {
        const char* line_end = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
        if (!line_end) line_end = end;
        receive(text, static_cast<size_t>(line_end - text));
        check_client();
        s_now_ms += 250;
        text = line_end + 1;
    }

    // The match takes the signals as the remote side's.
    RNetIceSignal signal{};
    int left = g_lc.signal_count;
    while (psx_lobby_poll_ice_signal(&signal)) {
        check_text(signal.text);
        if (--left < 0) std::abort();
    }
    if (left != 0) std::abort();

    lobby_teardown();  // closes pair[0] and resets the client for the next input
    ::close(pair[1]);
    return 0;
}
