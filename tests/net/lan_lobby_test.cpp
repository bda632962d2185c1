// The LAN lobby between machines: each instance is a process with a network namespace of its own on one
// bridge (host, guests, browsers and strangers), since lobbies announce themselves by broadcast and tell
// guests apart by address. Without namespaces these tests skip. The join pulse's timing runs on
// loopback with a clock of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/lan_lab.h"
#include "common/test_util.h"
#include "frontend/frontend_settings.h"
#include "frontend/rematch.h"
#include "net/lan_lobby_browse.h"
#include "net/lan_lobby_proto.h"
#include "net/lan_lobby_pump.h"
#include "net/lnch_netplay_internal.h"

namespace {

using tessaly_test::LanLab;

// Datagram texts contain line feeds, so commands write them as a backslash followed by n and this
// turns the pair back into one byte: "ZEPH1 KICK\n" typed as 12 characters becomes 11 bytes. A
// backslash before anything else, or at the very end, is kept as it is. There is no way to write a
// literal backslash followed by n.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Turns line feeds back into the two-character form, so that a received datagram compares as one
// line with the texts written in the tests.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

std::vector<std::string> fields_of(const std::string& command) {
    std::vector<std::string> f;
    std::stringstream in(command);
    std::string part;
    while (std::getline(in, part, '\t')) f.push_back(unescape(part));
    return f;
}

// Expects a dotted IPv4 address, a colon and a decimal port; std::stoi throws when the port is not
// a number. The port is stored in network byte order, as the socket calls need it.
RNetSockAddr sockaddr_of(const std::string& endpoint) {
    RNetSockAddr a{};
    a.sin_family = AF_INET;
    const size_t colon = endpoint.rfind(':');
    inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(endpoint.substr(colon + 1))));
    return a;
}

std::string address_text(const RNetSockAddr& a, bool with_port) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return with_port ? std::string(ip) + ":" + std::to_string(ntohs(a.sin_port)) : std::string(ip);
}

// One instance of the program as far as the LAN lobby goes: what the launcher would do, by command.
struct Instance {
    // Holds back only the pump and the browse tick in idle(). The "watch" command calls the pump
    // itself and so still works on a paused instance, which is how the tests let a guest receive
    // without sending join pulses.
    bool paused = false;
    RNetSocket raw = kRNetInvalidSocket;  // a bare socket for datagrams of our own making
    // Sent in this order to the source of each datagram that idle() reads. While the list is
    // empty, idle() leaves the raw socket alone, so that "recv" finds its datagrams still queued.
    std::vector<std::string> auto_replies;

    // The lab's idle callback. It reads at most one datagram from the raw socket per call, and
    // does so before looking at paused, so a paused instance still sends its automatic replies.
    void idle() {
        if (rnet_os_socket_valid(raw) && !auto_replies.empty()) {
            char buf[2048];
            RNetSockAddr from{};
            const int n = rnet_os_recvfrom(raw, buf, sizeof buf, &from, nullptr);
            if (n > 0)
                for (const std::string& t : auto_replies) rnet_os_sendto(raw, t.data(), t.size(), &from);
        }
        if (paused) return;
        ae_np_lan_udp_pump();
        ae_np_lan_browse_tick();
    }

    // Puts the joined flags, the guest's seat and the stored lobby state into one line that a test
    // can compare whole. Seats are written as name/id, so an empty seat is a bare "/". When no
    // state can be read the line says usable=0 and shows what st then holds, which a dropped
    // guest's test expects to be two empty seats and seq=1.
    std::string lobby() const {
        AeLanLobbyState st;
        const bool usable = ae_np_read_lan_state(&st);
        // The fixed text takes 48 characters and the six numbers at most 65 more, so 160 is
        // enough. Names and ids have no such bound and are therefore appended to the string
        // afterwards.
        char head[160];
        std::snprintf(head, sizeof head, "joined=%d remote=%d my=%d usable=%d started=%d seq=%u seats=", g_lnch_joined_lan,
                      g_lnch_remote_lan, g_lnch_lan_my_slot, usable, st.started, st.start_seq);
        std::string s = head;
        for (int i = 0; i < st.seat_count; ++i) s += (i ? "," : "") + st.seat_names[i] + "/" + st.seat_ids[i];
        return s;
    }

    // Runs one tab-separated command against this process's own lobby globals and returns the
    // answer as text. Numeric arguments go through std::stoi, which throws on an empty string, so
    // the numbers a test may omit are tested for emptiness first.
    std::string serve(const std::string& command) {
        const std::vector<std::string> f = fields_of(command);
        const std::string& op = f[0];
        // Gives an empty string for a field that is not there, which also covers the trailing
        // empty field that fields_of drops, such as an empty password.
        auto arg = [&f](size_t i) { return i < f.size() ? f[i] : std::string(); };
        if (op == "setup") {  // id, display name, BIOS offer (present can_open can_retail prefer_open)
            g_lnch_lan_player_id = arg(1);
            psx_lobby_set_display_name(arg(2).c_str());
            // The order here is present, can_open, can_retail, prefer_open. The "bios" command
            // prints the preference second, so the two lists cannot be compared position by
            // position.
            const PsxLobbyBiosOffer o{std::stoi(arg(3)), std::stoi(arg(4)), std::stoi(arg(5)), std::stoi(arg(6))};
            ae_np_fix_bios_offer_for_tests(&o);
            psx_lobby_set_bios_offer(&o);
            return "ok";
        }
        if (op == "name") {
            psx_lobby_set_display_name(arg(1).c_str());
            return "ok";
        }
        if (op == "options") {
            g_lnch_lobby_input_delay = std::stoi(arg(1));
            g_lnch_lobby_input_prediction = std::stoi(arg(2));
            g_lnch_rollback = std::stoi(arg(3));
            // Without a fourth argument the session token stays as it was; "options\t5\t6\t0"
            // changes the three numbers alone.
            if (!arg(4).empty()) ae_np_set_session_bios_token(arg(4).c_str());
            return "ok";
        }
        // Puts the host itself in seat 0 and leaves start_seq at its default, which the tests see
        // as seq=1. The state is written before the socket is opened, and a failed write means the
        // socket is not opened at all.
        if (op == "host") {  // endpoint, seats, password, started
            AeLanLobbyState st;
            st.name = "Lobby";
            st.game = "Game";
            st.host_endpoint = arg(1);
            st.seat_count = std::stoi(arg(2));
            st.password = arg(3);
            st.started = arg(4) == "started" ? 1 : 0;
            st.seat_names[0] = psx_lobby_display_name();
            st.seat_ids[0] = ae_np_lan_local_player_id();
            g_lnch_hosting_lan = true;
            g_lnch_lan_endpoint = st.host_endpoint;
            const bool ok = ae_np_write_lan_state(st) &&
                            ae_np_lan_udp_ensure(true, ae_np_lan_endpoint_port(st.host_endpoint.c_str()));
            return ok ? "ok" : "failed";
        }
        // Reads the stored state, changes the flag and writes it back, so seats and start_seq
        // survive. That is why the tests see started=1 together with seq=1.
        if (op == "started") {  // a hosted lobby whose start was asked for
            AeLanLobbyState st;
            if (!ae_np_read_lan_state(&st)) return "failed";
            st.started = 1;
            return ae_np_write_lan_state(st) ? "ok" : "failed";
        }
        // Starts from a blank remote state so that nothing of an earlier lobby remains, then
        // stores the password there, since the pulse takes it from that state. Zeroing the pulse
        // time makes a pulse due at the next pump. The socket is asked for with port 0, so the
        // guest's port is not known beforehand and has to be read with "port".
        if (op == "join") {  // endpoint, password: the pulse does the rest
            g_lnch_remote_lan_state = AeLanLobbyState{};
            g_lnch_remote_lan_state.password = arg(2);
            g_lnch_lan_endpoint = arg(1);
            g_lnch_joined_lan = g_lnch_remote_lan = true;
            g_lnch_lan_join_pulse_ms = 0;
            return ae_np_lan_udp_ensure(false, 0) ? "ok" : "failed";
        }
        if (op == "pause" || op == "resume") {
            paused = op == "pause";
            return "ok";
        }
        if (op == "watch") {  // pump for a while without sending join pulses
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(arg(1)));
            while (std::chrono::steady_clock::now() < end) {
                // Setting the last pulse time to now before each pump means the 400 ms interval
                // has never run out when the pump looks. Incoming datagrams are still handled.
                // After the command the time is recent, so an instance that is not paused pulses
                // again only after a further interval.
                g_lnch_lan_join_pulse_ms = ae_np_lan_now_ms();
                ae_np_lan_udp_pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return "ok";
        }
        if (op == "lobby") return lobby();
        // Prints the first three seats as present, prefers open, can open, can retail. A guest set
        // up with "1 1 1 0" (present, can open, can retail, prefers open) thus appears as
        // "1,0,1,1".
        if (op == "bios") {
            std::string s;
            for (int i = 0; i < 3; ++i) {
                const AeLanSeatBios& b = g_lnch_lan_slot_bios[i];
                s += (i ? ";" : "") + std::to_string(b.present) + "," + std::to_string(b.prefer_openbios) + "," +
                     std::to_string(b.can_openbios) + "," + std::to_string(b.can_scph1001);
            }
            return s;
        }
        if (op == "match") {
            return "delay=" + std::to_string(g_lnch_lobby_input_delay) + " prediction=" +
                   std::to_string(g_lnch_lobby_input_prediction) + " rollback=" + std::to_string(g_lnch_rollback) +
                   " token=" + g_lnch_session_bios;
        }
        if (op == "peers") {
            std::string s;
            for (int i = 0; i < kAeLanSeatsMax; ++i)
                if (g_lnch_lan_peer_ok[i]) s += (s.empty() ? "" : " ") + std::to_string(i) + "=" + address_text(g_lnch_lan_peers[i], false);
            return s;
        }
        // Asks the socket itself, because a guest's lobby socket is opened without a fixed port.
        if (op == "port") {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            getsockname(static_cast<int>(g_lnch_lan_udp), reinterpret_cast<sockaddr*>(&a), &len);
            return std::to_string(ntohs(a.sin_port));
        }
        // Using the lobby socket matters: a guest obeys datagrams from the address and port it
        // joined, so the same text sent from the raw socket would be ignored. The seat is used
        // directly as an index and must be below kAeLanSeatsMax.
        if (op == "hostsend") {  // seat, text: from the lobby socket to the seat's recorded guest
            const int seat = std::stoi(arg(1));
            if (!g_lnch_lan_peer_ok[seat]) return "no guest";
            ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], arg(2));
            return "ok";
        }
        if (op == "rematch") {
            lobby_return_teardown();
            return "ok";
        }
        if (op == "rescan") {
            ae_np_lan_rescan();
            return "ok";
        }
        if (op == "latency") {  // of the row with this endpoint
            for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
                if (arg(1) == g_lnch_lan_discovered[i].endpoint) return std::to_string(g_lnch_lan_discovered[i].latency_ms);
            return "no row";
        }
        // Runs the browse tick itself until the window closes, giving up after 1000 turns of at
        // least 2 ms each, so about two seconds. A real round trip differs from run to run, so a
        // known latency is reduced to "+"; the "latency" command gives the exact number.
        if (op == "rows") {  // once the window has closed; a latency as -1 (unknown) or + (known)
            for (int i = 0; i < 1000 && ae_np_lan_browse_open(); ++i) {
                ae_np_lan_browse_tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::string s;
            for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
                const AeLanDiscoveredLobby& r = g_lnch_lan_discovered[i];
                std::ostringstream line;
                line << r.endpoint << ' ' << r.name << ' ' << r.occupied << '/' << r.seat_count << " pw" << r.has_password
                     << ' ' << (r.latency_ms >= 0 ? std::string("+") : std::to_string(r.latency_ms)) << ' '
                     << r.input_delay << '/' << r.input_prediction << '/' << r.rollback << " seq" << r.start_seq << ';';
                s += line.str();
            }
            return s;
        }
        if (op == "visible") return ae_np_lan_list_visible() ? "1" : "0";
        // Binds to all local addresses. Non-blocking mode is required, because both idle() and
        // "recv" call recvfrom without knowing whether anything has arrived and would otherwise
        // hang the instance.
        if (op == "raw") {  // bind port (0: any)
            raw = rnet_os_socket_create_dgram();
            RNetSockAddr any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(static_cast<uint16_t>(std::stoi(arg(1))));
            const bool ok = rnet_os_set_nonblocking(raw) == 0 && rnet_os_bind(raw, &any) == 0;
            return ok ? "ok" : "failed";
        }
        if (op == "send") {  // endpoint, text, copies
            const RNetSockAddr to = sockaddr_of(arg(1));
            const int copies = arg(3).empty() ? 1 : std::stoi(arg(3));
            for (int i = 0; i < copies; ++i) rnet_os_sendto(raw, arg(2).data(), arg(2).size(), &to);
            return "ok";
        }
        // Ends at the time limit or at the nth datagram, whichever comes first. Tests that wait
        // for an answer pass n and finish early; tests that show nothing more arrives leave it out
        // and so listen for the whole time. An empty result means that no datagram came.
        if (op == "recv") {  // for ms, at most n datagrams; each escaped, " | " between them
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(arg(1)));
            const int most = arg(2).empty() ? 1000 : std::stoi(arg(2));
            std::string s;
            int got = 0;
            while (got < most && std::chrono::steady_clock::now() < end) {
                char buf[2048];
                const int n = rnet_os_recvfrom(raw, buf, sizeof buf, nullptr, nullptr);
                if (n > 0) {
                    s += (got++ ? " | " : "") + escape(std::string(buf, static_cast<size_t>(n)));
                } else {
                    // Waits at most 5 ms at a time, so the loop returns to its deadline check soon
                    // even when nothing arrives.
                    rnet_os_poll_recv(raw, 5);
                }
            }
            return s;
        }
        if (op == "autoreply") {  // answer any datagram on the raw socket with these texts
            // Each field after the command name becomes a reply of its own, so a single command
            // can set up several datagrams for one request.
            auto_replies.assign(f.begin() + 1, f.end());
            return "ok";
        }
        return "unknown command " + op;
    }
};

// A lab run: machines and their instances; check() collects what differs from the expectation.
struct LabRun {
    LanLab lab;
    // Holds only the directories that machine() made itself. One passed in by a test stays the
    // test's own and is not deleted here.
    std::vector<tessaly_test::TempDir*> dirs;
    // Expectations are gathered as text because the body's result leaves the private network as a
    // string; LAN_LAB_RUN then expects that string to be empty. A failed check does not stop the
    // run, so later differences are reported as well.
    std::string failures;

    ~LabRun() {
        for (tessaly_test::TempDir* d : dirs) delete d;
    }

    // Without a directory the machine gets a fresh temporary one, so it starts with no lobby state
    // file. Passing one lets a test put a state file there first or share it. A machine that fails
    // to start is recorded in failures, and its negative number is still returned.
    int machine(const std::string& cidr, const std::filesystem::path& dir = {}) {
        std::filesystem::path where = dir;
        if (where.empty()) {
            dirs.push_back(new tessaly_test::TempDir);
            where = dirs.back()->path();
        }
        // Being static, the instance can be used by lambdas that capture nothing. The parent runs
        // no commands on its own copy, so each new machine is forked from an untouched one.
        static Instance instance;  // each machine's own copy after the fork
        const int m = lab.add_machine(
            cidr, where, [](const std::string& c) { return instance.serve(c); }, [] { instance.idle(); });
        if (m < 0) failures += "machine " + cidr + " did not come up\n";
        return m;
    }
    std::string ask(int m, const std::string& command) { return lab.ask(m, command); }
    void check(const std::string& what, const std::string& got, const std::string& expected) {
        if (got != expected) failures += what + ":\n  got      " + got + "\n  expected " + expected + "\n";
    }
    // For states that take a few datagrams to settle. Whatever answer ask_until ends with goes
    // through check, so a state that is never reached is reported with the text seen instead. The
    // command may be asked several times and should therefore be one that only reads.
    void check_until(int m, const std::string& command, const std::string& expected) {
        check(command, lab.ask_until(m, command, expected), expected);
    }
};

// Runs body in a lab of its own; skips the test when the machine cannot make network namespaces.
#define LAN_LAB_RUN(body)                                                                      \
    do {                                                                                       \
        const auto result = tessaly_test::run_with_private_network([] {                        \
            LabRun run;                                                                           \
            if (!run.lab.ready()) return std::string("no bridge");                             \
            body(run);                                                                         \
            return run.failures;                                                               \
        });                                                                                    \
        if (!result) GTEST_SKIP() << "no network namespaces on this machine";                  \
        if (*result == "no bridge") GTEST_SKIP() << "no bridge can be made in a network namespace"; \
        EXPECT_EQ(*result, "");                                                                \
    } while (0)

constexpr const char* kHost = "10.77.0.2";
constexpr const char* kHostLobby = "10.77.0.2:7777";

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Host 10.77.0.2 ("Host", open BIOS only) and guest 10.77.0.3 ("Guest", both BIOSes, prefers the
// retail one), seated in seat 1.
void seat_a_guest(LabRun& run, int host, int guest, const std::string& seats = "2", const std::string& password = "") {
    // The steps run in this order because a join can only be answered once the host's socket is
    // open. The function returns when the guest itself shows seat 1, which proves that the join
    // reached the host and the update came back.
    run.check("host setup", run.ask(host, "setup\thost-id\tHost\t1\t1\t0\t1"), "ok");
    run.check("host", run.ask(host, "host\t0.0.0.0:7777\t" + seats + "\t" + password), "ok");
    run.check("guest setup", run.ask(guest, "setup\tguest-id\tGuest\t1\t1\t1\t0"), "ok");
    run.check("join", run.ask(guest, std::string("join\t") + kHostLobby + "\t" + password), "ok");
    std::string empty;
    // Seats beyond the first two are expected empty: "2" adds nothing, "4" adds ",/,/". The count
    // must be at least 2, since host and guest are both in the expected line.
    for (int s = 2; s < std::stoi(seats); ++s) empty += ",/";
    run.check_until(guest, "lobby",
                    "joined=1 remote=1 my=1 usable=1 started=0 seq=1 seats=Host/host-id,Guest/guest-id" + empty);
}

TEST(LanLobbyNet, AGuestFindsTheHostByBrowsingAndJoins) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        const int guest = run.machine("10.77.0.3/24");
        const int other = run.machine("10.77.0.4/24");
        run.ask(host, "setup\thost-id\tHost\t1\t1\t0\t1");
        // These three numbers travel in the beacon and come back as 5/6/0 in the guest's row.
        run.ask(host, "options\t5\t6\t0");
        run.check("host", run.ask(host, "host\t0.0.0.0:7777\t3\tpw"), "ok");
        // Fields on the wire are separated by line feeds, so a line feed kept inside a name would
        // shift every field after it. This name checks that it is replaced.
        run.ask(guest, "setup\tguest-id\tGus\\nbert\t1\t1\t1\t0");
        run.ask(guest, "rescan");
        run.check_until(guest, "rows", "10.77.0.2:7777 Lobby 1/3 pw1 + 5/6/0 seq1;");

        run.ask(other, "raw\t0");
        run.ask(other, std::string("send\t") + kHostLobby + "\tZEPH3 JOIN\\nray-id\\nRay\\nnope\\n");
        run.check("wrong password", run.ask(other, "recv\t2000\t1"), "ZEPH1 ERR\\nbad_password\\n");
        // The password is right and two seats are free, so the refusal can only come from the id,
        // which already belongs to seat 0. The answer is the same "full" that a lobby without room
        // would give.
        run.ask(other, std::string("send\t") + kHostLobby + "\tZEPH3 JOIN\\nhost-id\\nMe\\npw\\n");
        run.check("the host's own id", run.ask(other, "recv\t1000"), "ZEPH1 ERR\\nfull\\n");

        run.ask(guest, std::string("join\t") + kHostLobby + "\tpw");
        // The line break in the guest's name arrives as a blank.
        run.check_until(guest, "lobby",
                        "joined=1 remote=1 my=1 usable=1 started=0 seq=1 seats=Host/host-id,Gus bert/guest-id,/");
        // Seat 0 holds the host's offer and seat 1 the guest's. The third entry is the untaken
        // seat, marked by the leading 0.
        run.check("guest's BIOS table", run.ask(guest, "bios"), "1,1,1,0;1,0,1,1;0,1,1,0");

        // A third player's join is answered with the seat list in both forms, BIOS entries and all.
        run.ask(other, std::string("send\t") + kHostLobby + "\tZEPH3 JOIN\\nray-id\\nRay\\npw\\nopenbios\\n0\\n1\\n");
        run.check("updates", run.ask(other, "recv\t2000\t2"),
                  "ZEPH3 UPDATE\\n3\\n0\\n0\\n1\\nhost-id\\nHost\\nguest-id\\nGus bert\\nray-id\\nRay\\n | "
                  "ZEPH4 UPDATE\\n3\\n0\\n0\\n1\\nhost-id\\nHost\\n1\\n1\\n1\\n0\\nguest-id\\nGus bert\\n1\\n0\\n1\\n1\\n"
                  "ray-id\\nRay\\n1\\n1\\n0\\n1\\n");

        // A new name under the same id keeps the seat.
        run.ask(guest, "name\tGus");
        // The host's own line has joined=0 and my=-1, because those values describe a guest's
        // membership. The new name needs no command of its own; it arrives with the guest's next
        // join pulse.
        run.check_until(host, "lobby", "joined=0 remote=0 my=-1 usable=1 started=0 seq=1 seats=Host/host-id,Gus/guest-id,Ray/ray-id");

        // A leave for the guest from another address is dropped; the other player's own leave is not.
        run.ask(other, std::string("send\t") + kHostLobby + "\tZEPH3 LEAVE\\nguest-id\\n");
        // Sent after the forged leave on purpose. When this one has emptied the third seat the
        // host has been through the earlier one too, so finding Gus still seated shows that it was
        // dropped rather than late.
        run.ask(other, std::string("send\t") + kHostLobby + "\tZEPH3 LEAVE\\nray-id\\n");
        run.check_until(host, "lobby", "joined=0 remote=0 my=-1 usable=1 started=0 seq=1 seats=Host/host-id,Gus/guest-id,/");
        run.check("recorded guests", run.ask(host, "peers"), "1=10.77.0.3");
    });
}

// The lobby is marked started first, so that the check covers the start as well as the seats. A
// ZEPH3 leave names the player's id and a ZEPH1 leave the display name; both forms are tried.
TEST(LanLobbyNet, OnlyAGuestsOwnLeaveChangesTheLobby) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        const int guest = run.machine("10.77.0.3/24");
        const int other = run.machine("10.77.0.4/24");
        seat_a_guest(run, host, guest);
        run.ask(guest, "pause");  // no join pulse clears the start meanwhile
        run.ask(host, "watch\t100");  // nor one still on its way
        run.check("start", run.ask(host, "started"), "ok");
        run.ask(other, "raw\t0");
        // No seat named, the host's own seat, nobody's, and the guest's seat from another address.
        for (const char* text : {"ZEPH3 LEAVE\\n\\n", "ZEPH1 LEAVE\\n", "ZEPH3 LEAVE\\nhost-id\\n", "ZEPH1 LEAVE\\nHost\\n",
                                 "ZEPH3 LEAVE\\nnobody\\n", "ZEPH3 LEAVE\\nguest-id\\n", "ZEPH1 LEAVE\\nGuest\\n"})
            run.ask(other, std::string("send\t") + kHostLobby + "\t" + text);
        // Pumps the host long enough to take in all the datagrams above before its state is read.
        run.ask(host, "watch\t300");
        run.check("lobby", run.ask(host, "lobby"),
                  "joined=0 remote=0 my=-1 usable=1 started=1 seq=1 seats=Host/host-id,Guest/guest-id");
        run.check("recorded guests", run.ask(host, "peers"), "1=10.77.0.3");
    });
}

TEST(LanLobbyNet, OnlyTheJoinedHostSteersAGuest) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        const int guest = run.machine("10.77.0.3/24");
        const int other = run.machine("10.77.0.4/24");
        seat_a_guest(run, host, guest);
        // Sets values that differ from those in the stranger's START, so a start that was wrongly
        // obeyed would show in "match".
        run.ask(guest, "options\t3\t4\t1\tscph1001");
        run.ask(guest, "pause");
        // Lets updates already on their way arrive first. With the guest paused no new pulse goes
        // out, so the host has no reason to send an update that would hide the effect of the
        // datagrams below.
        run.ask(guest, "watch\t200");
        const std::string seated = "joined=1 remote=1 my=1 usable=1 started=0 seq=1 seats=Host/host-id,Guest/guest-id";
        const std::string guest_lobby = "10.77.0.3:" + run.ask(guest, "port");

        run.ask(other, "raw\t0");
        // Each of these would change the guest if it came from its host: an update without its id,
        // a start with other options, a kick and a refusal.
        for (const char* text : {"ZEPH3 UPDATE\\n2\\n0\\n0\\n1\\nhost-id\\nHost\\nx\\nX\\n", "ZEPH1 START\\n9\\n5\\n5\\n0\\nopenbios\\n",
                                 "ZEPH1 KICK\\n", "ZEPH1 ERR\\nfull\\n"})
            run.ask(other, "send\t" + guest_lobby + "\t" + text);
        run.ask(guest, "watch\t300");
        run.check("after a stranger's datagrams", run.ask(guest, "lobby"), seated);
        run.check("options", run.ask(guest, "match"), "delay=3 prediction=4 rollback=1 token=scph1001");

        // The first field alone: only the start generation and the started flag.
        run.ask(host, "hostsend\t1\tZEPH1 START\\n7");
        run.ask(guest, "watch\t300");
        run.check("short start", run.ask(guest, "lobby"),
                  "joined=1 remote=1 my=1 usable=1 started=1 seq=7 seats=Host/host-id,Guest/guest-id");
        run.check("short start options", run.ask(guest, "match"), "delay=3 prediction=4 rollback=1 token=scph1001");
        // Here the delay is present, the prediction is empty and the rest is missing. The delay
        // becomes 9, while prediction and rollback keep 4 and 1. The token does not keep its
        // value: once the start goes beyond its first field, a missing token means openbios.
        run.ask(host, "hostsend\t1\tZEPH1 START\\n8\\n9\\n\\n");
        run.ask(guest, "watch\t300");
        run.check("start", run.ask(guest, "match"), "delay=9 prediction=4 rollback=1 token=openbios");

        // An update from the host that no longer lists the guest: it leaves.
        run.ask(host, "hostsend\t1\tZEPH3 UPDATE\\n2\\n0\\n0\\n1\\nhost-id\\nHost\\nother-id\\nX\\n");
        run.ask(guest, "watch\t300");
        run.check("dropped", run.ask(guest, "lobby"), "joined=0 remote=0 my=-1 usable=0 started=0 seq=1 seats=/,/");
    });
}

TEST(LanLobbyNet, AnotherMachineCannotTakeOverASeatedGuestsId) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        const int guest = run.machine("10.77.0.3/24");
        const int other = run.machine("10.77.0.4/24");
        seat_a_guest(run, host, guest);
        run.ask(other, "raw\t0");
        // The id is the seated guest's, but the sender's address is not. The refusal leaves both
        // the recorded address and the seat's name as they were.
        run.ask(other, std::string("send\t") + kHostLobby + "\tZEPH3 JOIN\\nguest-id\\nMallory\\n\\n");
        run.check("takeover", run.ask(other, "recv\t2000\t1"), "ZEPH1 ERR\\nfull\\n");
        run.check("recorded guests", run.ask(host, "peers"), "1=10.77.0.3");
        run.check("seats", run.ask(host, "lobby"),
                  "joined=0 remote=0 my=-1 usable=1 started=0 seq=1 seats=Host/host-id,Guest/guest-id");

        // Once the guest's machine has been silent for several pulses its id may move.
        run.ask(guest, "pause");
        sleep_ms(static_cast<int>(kAeLanSeatClaimSilenceMs) + 500);
        run.ask(other, std::string("send\t") + kHostLobby + "\tZEPH3 JOIN\\nguest-id\\nMallory\\n\\n");
        const std::string answer = run.ask(other, "recv\t2000\t1");
        // The first 17 characters are "ZEPH3 UPDATE", the seat count and their two escaped line
        // feeds. This is enough to tell an accepted join from an error.
        run.check("after the silence", answer.substr(0, 17), "ZEPH3 UPDATE\\n2\\n");
        run.check("recorded guests", run.ask(host, "peers"), "1=10.77.0.4");
    });
}

TEST(LanLobbyNet, BrowsersOutsideTheLocalNetworksGetNoBeaconAndAnswersAreRationed) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        const int outsider = run.machine("198.51.100.7/24");
        const int neighbour = run.machine("10.77.0.5/24");
        run.ask(host, "setup\thost-id\tHost\t0\t0\t0\t0");
        run.check("host", run.ask(host, "host\t0.0.0.0:7777\t2\t"), "ok");
        run.ask(outsider, "raw\t0");
        run.ask(outsider, std::string("send\t") + kHostLobby + "\tZEPH1 BROWSE\\n");
        run.check("public source", run.ask(outsider, "recv\t1000"), "");
        // The ping shows that the outsider's datagrams do reach the host and can be answered, so
        // the silence after BROWSE is the host's decision and not a lost route.
        run.ask(outsider, std::string("send\t") + kHostLobby + "\tZEPH1 PING\\n");
        run.check("public ping", run.ask(outsider, "recv\t2000\t1"), "ZEPH1 PONG\\n");

        run.ask(neighbour, "raw\t0");
        run.ask(neighbour, std::string("send\t") + kHostLobby + "\tZEPH1 BROWSE\\n");
        run.check("private source", run.ask(neighbour, "recv\t2000\t1").substr(0, 21), "ZEPH1 BEACON\\nLobby\\n");
        // A burst of forty: a few are answered, the rest wait for the budget to refill.
        run.ask(neighbour, std::string("send\t") + kHostLobby + "\tZEPH1 PING\\n\t40");
        const std::string pongs = run.ask(neighbour, "recv\t500");
        int answered = 0;
        // Counts the answers by searching on from one character past the last hit. At least one is
        // required, so that a host which answers nothing at all fails too, and at most
        // kAeLanAnswersBurst.
        for (size_t p = pongs.find("PONG"); p != std::string::npos; p = pongs.find("PONG", p + 1)) ++answered;
        if (answered < 1 || answered > kAeLanAnswersBurst)
            run.failures += "pongs to a burst of forty: " + std::to_string(answered) + "\n";
    });
}

TEST(LanLobbyNet, AStartedLobbyStaysQuietButAnswersPingAndJoin) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        const int listener = run.machine("10.77.0.4/24");
        const int joiner = run.machine("10.77.0.5/24");
        // Bound to the lobby port, this machine receives the host's broadcast announcements
        // without asking for them.
        run.check("listener", run.ask(listener, "raw\t7777"), "ok");
        run.ask(host, "setup\thost-id\tHost\t0\t0\t0\t0");
        // The empty field before "started" is the password. It lies in the middle of the command,
        // so it is kept and the flag stays the fourth argument.
        run.check("host", run.ask(host, "host\t0.0.0.0:7777\t2\t\tstarted"), "ok");
        run.check("no announcement", run.ask(listener, "recv\t1200"), "");

        run.ask(joiner, "raw\t0");
        run.ask(joiner, std::string("send\t") + kHostLobby + "\tZEPH1 BROWSE\\n");
        run.ask(joiner, std::string("send\t") + kHostLobby + "\tZEPH1 PING\\n");
        // Listens for the full second, so one PONG and nothing else means that BROWSE went
        // unanswered.
        run.check("ping only", run.ask(joiner, "recv\t1000"), "ZEPH1 PONG\\n");
        run.ask(joiner, std::string("send\t") + kHostLobby + "\tZEPH3 JOIN\\njo-id\\nJo\\n\\n");
        run.check("join", run.ask(joiner, "recv\t2000\t1"), "ZEPH3 UPDATE\\n2\\n0\\n0\\n1\\nhost-id\\nHost\\njo-id\\nJo\\n");
        // The join has cleared the started flag, so the host announces the lobby again. The 21
        // characters compared cover the beacon's header and the lobby name.
        run.check("announced again", run.ask(listener, "recv\t3000\t1").substr(0, 21), "ZEPH1 BEACON\\nLobby\\n");
    });
}

TEST(LanLobbyNet, AfterTheRematchTheHostWaitsForTheNextJoinPulse) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        const int guest = run.machine("10.77.0.3/24");
        seat_a_guest(run, host, guest);
        run.ask(guest, "pause");
        run.ask(guest, "watch\t200");
        // Goes to the guest alone; the host's stored state stays not started. The guest's
        // started=1 can therefore serve as a marker that an update from the host would clear.
        run.ask(host, "hostsend\t1\tZEPH1 START\\n5\\n");
        run.ask(guest, "watch\t300");
        run.check("started", run.ask(guest, "lobby"),
                  "joined=1 remote=1 my=1 usable=1 started=1 seq=5 seats=Host/host-id,Guest/guest-id");

        run.check("rematch", run.ask(host, "rematch"), "ok");
        run.check("forgotten", run.ask(host, "peers"), "");
        // Twice the pulse interval passes while the guest receives but does not pulse. Its
        // unchanged started=1 and seq=5 show that the host, having forgotten the guest's address,
        // sent it no update.
        run.ask(guest, "watch\t800");
        run.check("nothing sent", run.ask(guest, "lobby"),
                  "joined=1 remote=1 my=1 usable=1 started=1 seq=5 seats=Host/host-id,Guest/guest-id");
        run.ask(guest, "resume");
        // The first pulse after the resume makes the host record the address again and answer with
        // its own state, which takes the guest back to started=0 and seq=1.
        run.check_until(guest, "lobby", "joined=1 remote=1 my=1 usable=1 started=0 seq=1 seats=Host/host-id,Guest/guest-id");
        run.check("recorded again", run.ask(host, "peers"), "1=10.77.0.3");
    });
}

TEST(LanBrowsing, BeaconsFromOneHostMakeOneRowWithTheLaterValues) {
    LAN_LAB_RUN([](LabRun& run) {
        const int fake_host = run.machine("10.77.0.5/24");
        const int browser = run.machine("10.77.0.6/24");
        run.check("raw", run.ask(fake_host, "raw\t7777"), "ok");
        // The first two beacons share port 7777, so the second replaces the first: its password
        // flag of 0 wins and 12 seats are cut to 8. The third has a host part that is no address;
        // the sender's address is used with port 7778. Its seat count of 0 becomes 2, its start
        // number 0 becomes 1, and the missing options read as 2/4/1. The fourth ends one field
        // earlier and gets no row.
        run.ask(fake_host,
                "autoreply\tZEPH1 BEACON\\nFirst\\nG\\n0.0.0.0:7777\\n1\\n12\\n1\\n5\\n7\\n9\\n0\\n"
                "\tZEPH1 BEACON\\nSecond\\nG\\n0.0.0.0:7777\\n1\\n12\\n0\\n5\\n7\\n9\\n0\\n"
                "\tZEPH1 BEACON\\nThird\\nG\\nx:7778\\n0\\n0\\n0\\n0\\n"
                "\tZEPH1 BEACON\\nBroken\\nG\\nx:7779\\n0\\n0\\n0");
        run.ask(browser, "rescan");
        run.check_until(browser, "rows",
                        "10.77.0.5:7777 Second 1/8 pw0 + 7/9/0 seq5;10.77.0.5:7778 Third 0/2 pw0 + 2/4/1 seq1;");
    });
}

TEST(LanBrowsing, OwnSameMachineAndStartedLobbies) {
    LAN_LAB_RUN([](LabRun& run) {
        const int host = run.machine("10.77.0.2/24");
        run.ask(host, "setup\thost-id\tHost\t0\t0\t0\t0");
        run.check("host", run.ask(host, "host\t0.0.0.0:7777\t4\tpw"), "ok");
        run.ask(host, "rescan");
        const std::string rows = run.ask(host, "rows");
        run.check("own lobby first", rows.substr(0, rows.find(';') + 1), "0.0.0.0:7777 Lobby 1/4 pw1 + 2/4/1 seq1;");
        run.check("own lobby's latency", run.ask(host, "latency\t0.0.0.0:7777"), "0");

        // Another instance's lobby in the working directory that never answers: listed, latency unknown.
        tessaly_test::TempDir shared;
        // The file is read line by line: the third line is the endpoint, the fifth the empty
        // password, the sixth the started flag. The 3 is the start number and the 2 the seat
        // count, followed by the two names and the two ids. This gives "1/2 pw0" and "seq3" in the
        // row below.
        tessaly_test::write_text(shared / kAeLanStateFileName,
                                 "Upstairs\nG\n10.99.0.1:7790\nHank\n\n0\n0\n\n3\n2\nHank\n\nhank-id\n\n");
        const int neighbour = run.machine("10.77.0.3/24", shared.path());
        // Asked before any scan, so the answer rests on the state file in the working directory
        // alone.
        run.check("visible", run.ask(neighbour, "visible"), "1");
        run.ask(neighbour, "rescan");
        // The host next door answers too; its row is keyed by its address, not by the file's text.
        const std::string next_door = "10.77.0.2:7777 Lobby 1/4 pw1 + 2/4/1 seq1;";
        run.check_until(neighbour, "rows", next_door + "10.99.0.1:7790 Upstairs 1/2 pw0 -1 2/4/1 seq3;");

        tessaly_test::TempDir started;
        // Differs from the file above in the sixth line only, where the started flag is now 1.
        // That alone makes the lobby invisible and keeps it out of the rows.
        tessaly_test::write_text(started / kAeLanStateFileName,
                                 "Upstairs\nG\n10.99.0.1:7790\nHank\n\n1\n0\n\n3\n2\nHank\n\nhank-id\n\n");
        const int late = run.machine("10.77.0.4/24", started.path());
        run.check("started: not visible", run.ask(late, "visible"), "0");
        run.ask(late, "rescan");
        run.check_until(late, "rows", next_door);
    });
}

// The join pulse on loopback with a clock of the test's own: every 400 ms, and none once kicked.
uint64_t s_fake_now = 0;
uint64_t fake_now() { return s_fake_now; }

// Unlike the lab tests this one runs in the test process itself, so it sets the lobby globals
// directly and plays the host with a plain socket.
TEST(LanPump, AGuestPulsesEvery400msUntilItsHostKicksIt) {
    tessaly_test::TempWorkDir dir;
    ae_np_lan_set_clock_for_test(fake_now);
    s_fake_now = 50000;
    RNetSocket host = rnet_os_socket_create_dgram();
    RNetSockAddr local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(rnet_os_bind(host, &local), 0);
    ASSERT_EQ(rnet_os_set_nonblocking(host), 0);
    socklen_t len = sizeof local;
    // The socket was bound to port 0, so the port the system chose has to be read back before it
    // can go into the endpoint.
    getsockname(static_cast<int>(host), reinterpret_cast<sockaddr*>(&local), &len);

    g_lnch_lan_player_id = "me";
    g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    g_lnch_remote_lan_state.password = "pw";
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    // Drains the host's socket and counts the joins, checking each text in full. It stops once 20
    // ms pass with nothing to read, which is also how a count of 0 is reached. The sender's
    // address goes to from, so that the test can answer the guest.
    auto joins = [&](RNetSockAddr* from) {
        int n = 0;
        char buf[512];
        for (int tries = 0; tries < 50; ++tries) {
            const int got = rnet_os_recvfrom(host, buf, sizeof buf, from, nullptr);
            if (got > 0) {
                ++n;
                EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "ZEPH3 JOIN\nme\nPlayer\npw\nopenbios\n1\n0\n");
            } else if (rnet_os_poll_recv(host, 20) != 1) {
                break;
            }
        }
        return n;
    };
    RNetSockAddr guest{};
    // Nothing here has opened the guest's socket; the pump does that itself and sends the first
    // join in the same call.
    ae_np_lan_udp_pump();
    EXPECT_EQ(joins(&guest), 1);
    // The first join went out at 50000. At 50399 none is due yet, and at 50400 the next one is, so
    // the interval is checked to the millisecond.
    s_fake_now += 399;
    ae_np_lan_udp_pump();
    EXPECT_EQ(joins(nullptr), 0);
    s_fake_now += 1;
    ae_np_lan_udp_pump();
    EXPECT_EQ(joins(nullptr), 1);

    // A kick from another port of the same machine is not the host's.
    RNetSocket stranger = rnet_os_socket_create_dgram();
    // Eleven bytes are "ZEPH1 KICK" and its line feed.
    rnet_os_sendto(stranger, kAeLanKick.text, 11, &guest);
    // Waits until the datagram has arrived before pumping. Without this the guest could stay
    // joined merely because the kick had not come yet.
    ASSERT_EQ(rnet_os_poll_recv(g_lnch_lan_udp, 2000), 1);
    ae_np_lan_udp_pump();
    EXPECT_TRUE(g_lnch_joined_lan);
    rnet_os_sendto(host, kAeLanKick.text, 11, &guest);
    // Each turn waits up to 20 ms for the kick, about a second in all, and the loop ends as soon
    // as the guest has left.
    for (int i = 0; i < 50 && g_lnch_joined_lan; ++i) {
        rnet_os_poll_recv(g_lnch_lan_udp, 20);
        ae_np_lan_udp_pump();
    }
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_FALSE(g_lnch_remote_lan);
    EXPECT_EQ(g_lnch_lan_endpoint, "");
    // Leaving closes the socket too. The clock then moves 1000 ms, well past the interval, to show
    // that no further join is sent.
    EXPECT_FALSE(rnet_os_socket_valid(g_lnch_lan_udp));
    s_fake_now += 1000;
    ae_np_lan_udp_pump();
    EXPECT_EQ(joins(nullptr), 0);
    rnet_os_socket_destroy(&stranger);
    rnet_os_socket_destroy(&host);
    // The clock override belongs to the whole process; left in place, it would give later tests a
    // time that stands still.
    ae_np_lan_set_clock_for_test(nullptr);
}

}  // namespace
