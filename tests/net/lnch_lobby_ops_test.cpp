// The launcher table's lobby operations over real sockets: an online host and a guest in two processes on the
// test lobby server (the guest kept ready by the pump, the settled BIOS, both launch records), online create
// past taken ports (fixed ports, so in a network namespace of the test's own), LAN joins that are refused,
// a second instance in the host's folder that joins and launches, and a hosted LAN lobby's seat operations,
// start and launch.
#include "net/lnch_netplay_internal.h"

#include "common/service_process.h"
#include "common/test_util.h"
#include "common/udp_ports.h"
#include "frontend/frontend_settings.h"
#include "launcher/riraza_launcher.h"
#include "net/lan_lobby_proto.h"
#include "net/lan_lobby_pump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

RirazaLauncherCNetplayCallbacks* table() { return ae_np_launcher_callbacks(); }

// Pumps the table (a launcher frame every 5 ms) until done or the time is up.
bool pump_until(const std::function<bool()>& done, int seconds = 20) {
    // The condition is tested before the first pump, so one that already holds returns without
    // pumping. Otherwise it is tested again about every 5 ms, and a condition that sends something
    // has to limit its own rate.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < deadline) {
        table()->pump(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asks once more after the loop, so a condition that came true in the last pump before the
    // deadline still counts. The condition therefore runs again after it has held and must give
    // the same answer twice.
    return done();
}

// The address and game name are globals that have to be set before connect(). A zero from
// connect() is not the end of it: the pump must still bring both the connection and a non-empty
// player id.
bool connect_to(const std::string& url, const char* name) {
    g_lnch_lobby_url = url;
    g_lnch_netplay_game_name = "Scene";
    table()->set_player_name(nullptr, name);
    return table()->connect(nullptr) == 0 && pump_until([] { return psx_lobby_connected() && psx_lobby_player_id()[0]; });
}

// Flattens a launch record to one line, so that a forked guest can pass its record to the parent
// through a file and both sides can be compared as text.
std::string launch_text(const RirazaLauncherCNetplayLaunch& l) {
    char line[256];
    std::snprintf(line, sizeof line, "slot=%d bind=%s peer=%s session=%u count=%d mask=%u delay=%d rollback=%d",
                  l.local_slot, l.bind, l.peer, l.session_id, l.slot_count, l.player_mask, l.input_delay, l.rollback);
    return line;
}

// Runs body in a child process (its own lobby client and table), which writes body's result to `result` and
// then, still pumping its client, stays in the lobby until `released` exists: a child that left at once would
// reach the parent in the same pump as the parent's launch, with an update that no longer holds the child,
// and end the launch the parent is about to take.
pid_t fork_peer(const fs::path& result, const fs::path& released, const std::function<std::string()>& body) {
    // Text still in the stdio buffers would be copied into the child and could come out twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child inherits no time limit from the test. If it hangs, SIGALRM ends it after 60 s,
        // which also bounds the parent's waitpid.
        alarm(60);
        tessaly_test::write_text(result, body());
        pump_until([&] { return fs::exists(released); }, 40);
        // Ends the child here, so that it neither goes on into the rest of the parent's test nor
        // runs the exit handlers and static destructors it inherited by the fork.
        _exit(0);
    }
    return pid;
}

// Lets a forked peer leave, however the parent's test ends.
struct Release {
    // The file usually lies in the test's temporary folder, so a Release is declared after that
    // folder: destructors run in reverse order, and the folder must still exist when the file is
    // written.
    fs::path path;
    ~Release() { tessaly_test::write_text(path, "1"); }
};

void wait_for(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again. The exit status is not looked
    // at, because a child reports through its result file.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A UDP socket on 127.0.0.1 that answers PING with PONG, as a LAN host does, and keeps every other datagram.
class PongingHost {
public:
    // Port 0 lets the system pick a free port, which getsockname then reads back for the endpoint
    // text. The thread starts last, once the socket and the endpoint are set; the members declared
    // after it are already constructed when the body runs.
    PongingHost() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        endpoint_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it (at most about one 20 ms
    // poll), and only then is the descriptor closed that the thread was polling.
    ~PongingHost() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // Needs no lock, since the text is written before the thread starts and does not change
    // afterwards.
    const std::string& endpoint() const { return endpoint_; }
    int pings() const { return pings_; }
    // Returns a copy made under the lock, because the serving thread may append while the test
    // reads.
    std::vector<std::string> others() {
        std::lock_guard<std::mutex> lock(mutex_);
        return others_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout is what lets the loop notice stop_ when no datagram comes.
            if (::poll(&p, 1, 20) != 1) continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            const std::string d(buf, static_cast<size_t>(n));
            // Only the start of the datagram is compared, so a PING counts whatever follows it.
            // PINGs go into the counter and not into others_, which lets a test expect exactly one
            // kept datagram after a join.
            if (d.rfind("ZEPH1 PING", 0) == 0) {
                ++pings_;
                ::sendto(fd_, kAeLanPong.text, std::strlen(kAeLanPong.text), 0, reinterpret_cast<sockaddr*>(&from), len);
            } else {
                std::lock_guard<std::mutex> lock(mutex_);
                others_.push_back(d);
            }
        }
    }
    int fd_ = -1;
    std::string endpoint_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> pings_{0};
    std::mutex mutex_;
    std::vector<std::string> others_;
};

TEST(LauncherLobbyOps, AnOnlineGuestIsKeptReadyAndBothHoldTheLaunchOnTheSettledBios) {
    tessaly_test::TempDir dir;
    tessaly_test::LobbyServer server;
    ASSERT_TRUE(server.start(dir.path()));
    // Two neighbouring ports: the host binds the first and the guest the second, so each side's
    // bind text is known beforehand and can be looked for as the other's peer.
    const unsigned ports = tessaly_test::free_udp_run(2);
    char host_bind[96];
    std::snprintf(host_bind, sizeof host_bind, "127.0.0.1:%u", ports);
    const std::string guest_bind = "127.0.0.1:" + std::to_string(ports + 1);
    const fs::path rearmed = dir / "rearmed", guest_result = dir / "guest", released = dir / "released";

    // Forked before the host's client connects, so that the guest's client starts from nothing.
    const pid_t guest = fork_peer(guest_result, released, [&]() -> std::string {
        if (!connect_to(server.url(), "Gil")) return "no connection";
        // The player refreshes the list until the host's lobby shows.
        const bool listed = pump_until([] {
            // Being static, the time survives between calls of the condition: the first call sends
            // a request at once and later ones at most every 500 ms, although the condition runs
            // about every 5 ms.
            static auto next = Clock::now();
            if (Clock::now() >= next) {
                table()->request_list(nullptr);
                next = Clock::now() + std::chrono::milliseconds(500);
            }
            return table()->list_count(nullptr) > 0;
        });
        if (!listed) return "no lobby listed";
        RirazaLauncherCNetplayLobby row{};
        table()->list_get(nullptr, 0, &row);
        char bind[64];
        std::snprintf(bind, sizeof bind, "%s", guest_bind.c_str());
        if (table()->join(nullptr, row.id, nullptr, bind) != 0) return "join refused";
        // The pump readies a member on its own; un-readied, the next pump readies it again.
        if (!pump_until([] { return table()->local_ready(nullptr) == 1; })) return "never ready";
        table()->set_ready(nullptr, 0);
        // The drop to 0 has to be seen first. Without this wait the next check could pass on the
        // old ready state and prove nothing.
        if (!pump_until([] { return table()->local_ready(nullptr) == 0; })) return "never un-ready";
        if (!pump_until([] { return table()->local_ready(nullptr) == 1; })) return "not readied again";
        // Tells the parent that the un-ready round is over. A host that started earlier could do
        // so just as the guest's ready state is being dropped.
        tessaly_test::write_text(rearmed, "1");
        if (!pump_until([] { return table()->launch_pending(nullptr) == 1; })) return "no launch";
        RirazaLauncherCNetplayLaunch l{};
        if (table()->fill_launch(nullptr, &l) != 1) return "no launch record";
        table()->clear_launch_pending(nullptr);
        // The session BIOS is a global of the child process, so it travels in the text along with
        // the record.
        return launch_text(l) + " bios=" + g_lnch_session_bios;
    });

    EXPECT_TRUE(connect_to(server.url(), "Hana"));
    RirazaLauncherCSettings settings{};
    settings.aspect_mode = 1;
    // The 0 asks for an online lobby, where the LAN tests pass 1. Four slots are requested and
    // lobby_max_slots() below reports 2.
    EXPECT_EQ(table()->create(nullptr, "Room", host_bind, nullptr, &settings, 0, 4), 0);
    EXPECT_STREQ(host_bind, ("127.0.0.1:" + std::to_string(ports)).c_str());
    EXPECT_TRUE(pump_until([] { return table()->in_lobby(nullptr) == 1; }));
    EXPECT_EQ(table()->is_host(nullptr), 1);
    EXPECT_EQ(table()->lobby_max_slots(nullptr), 2);


    // Looks at the guest as the host's own member list shows it. The guest's file proves only what
    // the guest sees; its ready state and BIOS offer must also have reached the host before the
    // start.
    auto guest_ready_with_offer = [] {
        RirazaLauncherCNetplayMember m{};
        for (int i = 0; i < table()->member_count(nullptr); ++i)
            if (table()->member_get(nullptr, i, &m) && !m.is_local && m.ready && m.has_bios_offer) return true;
        return false;
    };
    // Twice the usual time, because the guest passes through several waits of its own before it
    // writes the file.
    EXPECT_TRUE(pump_until([&] { return fs::exists(rearmed) && guest_ready_with_offer(); }, 40))
        << (fs::exists(guest_result) ? tessaly_test::read_text(guest_result) : "the guest is still waiting");
    tessaly_test::CapturedOutput out;
    out.capture();
    const int started = table()->request_start(nullptr, &settings);
    out.collect();
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(out.said("tessaly: lobby settled session BIOS = openbios")) << out.out;
    EXPECT_EQ(g_lnch_session_bios, "openbios");
    RirazaLauncherCNetplayLaunch l{};
    {
        // The inner scope releases the guest as soon as the host holds its record, before
        // wait_for() below; a failed ASSERT leaves through the same destructor.
        Release release{released};
        ASSERT_TRUE(pump_until([] { return table()->launch_pending(nullptr) == 1; }));
        ASSERT_EQ(table()->fill_launch(nullptr, &l), 1);
    }
    // The child writes its result before it waits for the release, so the file is complete once
    // the child has ended.
    wait_for(guest);
    const std::string host_launch = launch_text(l);
    const std::string guest_launch = tessaly_test::read_text(guest_result);

    EXPECT_NE(host_launch.find("slot=0 bind=" + std::string(host_bind) + " peer=" + guest_bind), std::string::npos)
        << host_launch;
    EXPECT_NE(guest_launch.find("slot=1 bind=" + guest_bind + " peer=" + std::string(host_bind)), std::string::npos)
        << guest_launch;
    // Takes everything from the session number to the end, so count, mask, delay and rollback must
    // agree too. The guest's line goes on with its BIOS, hence a search and not a comparison for
    // equality.
    const std::string session = host_launch.substr(host_launch.find(" session="));
    EXPECT_NE(guest_launch.find(session), std::string::npos) << guest_launch << " / " << host_launch;
    EXPECT_NE(host_launch.find("count=2 mask=3"), std::string::npos) << host_launch;
    EXPECT_NE(guest_launch.find("bios=openbios"), std::string::npos) << guest_launch;
}

TEST(LauncherLobbyOps, OnlineCreateMovesPastTakenPortsAndGivesUpAfterThirtyTwo) {
    tessaly_test::TempDir dir;
    // Failures come back as text and an empty text means success. An empty result object means
    // that no namespace could be made, and the test is skipped.
    const auto result = tessaly_test::run_with_private_network([&]() -> std::string {
        tessaly_test::LobbyServer server;
        if (!server.start(dir.path())) return "no lobby server";
        if (!connect_to(server.url(), "Hana")) return "no connection";
        std::vector<std::unique_ptr<tessaly_test::UdpHolder>> taken;
        taken.push_back(std::make_unique<tessaly_test::UdpHolder>(7777));
        taken.push_back(std::make_unique<tessaly_test::UdpHolder>(7778));
        char bind[96] = "0.0.0.0:7777";
        if (table()->create(nullptr, "Room", bind, nullptr, nullptr, 0, 2) != 0) return "create refused";
        // 7777 and 7778 are held, so the third try, 7779, succeeds and is written back into the
        // caller's buffer.
        if (std::string(bind) != "0.0.0.0:7779") return std::string("bind text ") + bind;
        if (!pump_until([] { return psx_lobby_in_lobby() == 1; })) return "not created";
        // The lobby hands out a reachable address in place of the wildcard from the bind text,
        // with the port that was moved to and not the one asked for.
        if (std::string(psx_lobby_join_info()->host_endpoint) != "127.0.0.1:7779")
            return std::string("lobby endpoint ") + psx_lobby_join_info()->host_endpoint;
        table()->leave(nullptr);

        char colon_only[96] = ":7777";
        if (table()->create(nullptr, "Room", colon_only, nullptr, nullptr, 0, 2) != 0) return "second create refused";
        if (std::string(colon_only) != "0.0.0.0:7779") return std::string("colon-only text ") + colon_only;
        table()->leave(nullptr);

        // Holds 7779 to 7808, which with the first two makes the 32 ports from 7777 on. The test
        // leaves 7809 alone, so the -4 below shows that the search stops after 32 tries.
        for (unsigned p = 7779; p < 7777 + 32; ++p) taken.push_back(std::make_unique<tessaly_test::UdpHolder>(p));
        char full[96] = "0.0.0.0:7777";
        const int r = table()->create(nullptr, "Room", full, nullptr, nullptr, 0, 2);
        if (r != -4) return "with 32 ports taken: " + std::to_string(r);
        return "";
    });
    if (!result) GTEST_SKIP() << "no network namespaces on this machine";
    EXPECT_EQ(*result, "");
}

TEST(LauncherLobbyOps, LanJoinsWithoutAnEndpointOrAnAnswerAreRefused) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EQ(table()->join(nullptr, "lan:", nullptr, nullptr), -1);
    EXPECT_EQ(table()->join(nullptr, "lan:10.0.0.1", nullptr, nullptr), -3) << "no port separator";
    EXPECT_EQ(table()->join(nullptr, "lan:lobby.example:7777", nullptr, nullptr), -3) << "not a dotted address";

    // Bound but never read: the PING is taken in and gets no reply. With no socket on the port,
    // the system could report it unreachable at once, which is a different case.
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string id = "lan:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    char bind[64] = "10.0.0.3";
    EXPECT_EQ(table()->join(nullptr, id.c_str(), nullptr, bind), -3) << "no PONG";
    // The bind text is replaced as a whole, address included, and this happens even though the
    // join fails.
    EXPECT_STREQ(bind, "0.0.0.0:7778") << "a bind text without a port";
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_FALSE(g_lnch_remote_lan);
    ::close(silent);
}

// A lobby that this folder's state file describes is hosted by another instance of this machine: it is
// joined by a JOIN datagram like any other, since only the host's START can give its guest the session BIOS.
TEST(LauncherLobbyOps, ALobbyInThisFoldersStateFileIsJoinedByDatagram) {
    tessaly_test::TempWorkDir dir;
    PongingHost host;
    // Describes a lobby at the endpoint of the live socket, with the host in seat 0 and seat 1
    // free, so a join that wrote itself into the file would show up in seat 1.
    AeLanLobbyState st;
    st.name = "Den";
    st.host_endpoint = host.endpoint();
    st.password = "pw";
    st.seat_names[0] = "Ann";
    st.seat_ids[0] = "id-ann";
    ASSERT_TRUE(ae_np_write_lan_state(st));
    table()->set_player_name(nullptr, "Bo");
    const std::string id = "lan:" + host.endpoint();

    EXPECT_EQ(table()->join(nullptr, id.c_str(), "pw", nullptr), -3) << "this host never answers the JOIN";
    // The PING was answered, so the join got as far as its JOIN, and sent it once. The ASSERT also
    // guards the index on the next line.
    ASSERT_EQ(host.others().size(), 1u);
    // Compares only the beginning: player id, name and password, each on its own line. What
    // follows the password is left open.
    EXPECT_EQ(host.others()[0].rfind("ZEPH3 JOIN\n" + ae_np_lan_local_player_id() + "\nBo\npw\n", 0), 0u);
    EXPECT_FALSE(g_lnch_joined_lan);
    AeLanLobbyState now;
    ASSERT_TRUE(ae_np_read_lan_state(&now));
    EXPECT_TRUE(now.seat_names[1].empty()) << "the file is the host's to change";
}

// Two instances in one folder: the second lists the first one's lobby from the state file, joins it and
// launches with the host's START, session BIOS and all.
TEST(LauncherLobbyOps, ASecondInstanceInTheHostsFolderJoinsAndBothLaunch) {
    tessaly_test::TempWorkDir dir;
    const unsigned port = tessaly_test::free_udp_run(1);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    const fs::path guest_result = dir / "guest", released = dir / "released";
    const pid_t guest = fork_peer(guest_result, released, [&]() -> std::string {
        // Both processes work in the same folder, so each is given its own player id by hand; the
        // two seats must not carry the same one.
        g_lnch_lan_player_id = "id-bo";
        table()->set_player_name(nullptr, "Bo");
        const std::string row = "lan:" + endpoint;
        const bool listed = pump_until([&] {
            RirazaLauncherCNetplayLobby r{};
            return table()->list_count(nullptr) == 1 && table()->list_get(nullptr, 0, &r) && row == r.id;
        });
        if (!listed) return "the host's lobby is not listed";
        if (table()->join(nullptr, row.c_str(), "pw", nullptr) != 0) return "join refused";
        if (!pump_until([] { return table()->launch_pending(nullptr) == 1; })) return "no launch";
        RirazaLauncherCNetplayLaunch l{};
        if (table()->fill_launch(nullptr, &l) != 1) return "no launch record";
        return launch_text(l) + " bios=" + g_lnch_session_bios;
    });
    Release release{released};
    g_lnch_lan_player_id = "id-ann";
    table()->set_player_name(nullptr, "Ann");
    char bind[96];
    std::snprintf(bind, sizeof bind, "%s", endpoint.c_str());
    ASSERT_EQ(table()->create(nullptr, "Den", bind, "pw", nullptr, 1, 2), 0);
    ASSERT_TRUE(pump_until([] { return table()->member_count(nullptr) == 2; }))
        << (fs::exists(guest_result) ? tessaly_test::read_text(guest_result) : "the guest has not joined");
    tessaly_test::CapturedOutput out;
    out.capture();
    const int started = table()->request_start(nullptr, nullptr);
    out.collect();
    ASSERT_EQ(started, 0);
    // On a LAN the host's launch is pending as soon as request_start() returns, with no pump in
    // between, unlike the online host above.
    ASSERT_EQ(table()->launch_pending(nullptr), 1);
    // The host has taken its launch and pumps its lobby no more, as its launcher would.
    for (int i = 0; i < 2000 && !fs::exists(guest_result); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tessaly_test::read_text(guest_result),
              "slot=1 bind=0.0.0.0:0 peer=" + endpoint + " session=2 count=2 mask=3 delay=2 rollback=1 bios=" +
                  g_lnch_session_bios);
    // The destructor of `release` would come too late: wait_for() runs first and would sit out the
    // guest's 40 s of pumping.
    tessaly_test::write_text(released, "1");
    wait_for(guest);
    table()->leave(nullptr);
}

TEST(LauncherLobbyOps, AHostedLanLobbyRefusesBadSeatChangesAndStartsWithAGuest) {
    tessaly_test::TempWorkDir dir;
    const unsigned port = tessaly_test::free_udp_run(1);
    char bind[96];
    std::snprintf(bind, sizeof bind, "0.0.0.0:%u", port);
    table()->set_player_name(nullptr, "Ann");
    ASSERT_EQ(table()->create(nullptr, "Den", bind, "pw", nullptr, 1, 2), 0);
    EXPECT_TRUE(g_lnch_hosting_lan);
    EXPECT_EQ(table()->in_lobby(nullptr), 1);
    EXPECT_EQ(table()->is_host(nullptr), 1);

    // The calls run in order while the array is being filled, all on a lobby with only the host in
    // it. It has two seats, 0 and 1, so seat 2 is the first one out of range.
    struct Refused {
        const char* what;
        int result;
    } refused[] = {
        {"move seat 0", table()->move_member(nullptr, 0, 1)},
        {"move to the same seat", table()->move_member(nullptr, 1, 1)},
        {"move past the seat count", table()->move_member(nullptr, 1, 2)},
        {"kick the host", table()->kick_member(nullptr, 0)},
        {"kick an empty seat", table()->kick_member(nullptr, 1)},
        {"start alone", table()->request_start(nullptr, nullptr)},
    };
    for (const Refused& r : refused) EXPECT_EQ(r.result, -1) << r.what;
    AeLanLobbyState st;
    ASSERT_TRUE(ae_np_read_lan_state(&st));
    EXPECT_EQ(st.started, 0);
    // The refused start must leave no trace: a new lobby has start_seq 1, and the first start that
    // succeeds gives session=2 in the launch below.
    EXPECT_EQ(st.start_seq, 1u);

    // Seats a guest by editing the state file, with no second process; request_start() then finds
    // two players where it refused a lone host before.
    st.seat_names[1] = "Bo";
    st.seat_ids[1] = "id-bo";
    ASSERT_TRUE(ae_np_write_lan_state(st));
    tessaly_test::CapturedOutput out;
    out.capture();
    const int started = table()->request_start(nullptr, nullptr);
    out.collect();
    ASSERT_EQ(started, 0);
    EXPECT_TRUE(out.said("tessaly: LAN settled session BIOS = openbios")) << "the guest's seat has no offer";
    ASSERT_EQ(table()->launch_pending(nullptr), 1);
    RirazaLauncherCNetplayLaunch first{}, second{};
    ASSERT_EQ(table()->fill_launch(nullptr, &first), 1);
    ASSERT_EQ(table()->fill_launch(nullptr, &second), 1);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << "the pending launch is handed out unchanged";
    EXPECT_EQ(launch_text(first),
              "slot=0 bind=0.0.0.0:" + std::to_string(port) + " peer= session=2 count=2 mask=3 delay=2 rollback=1");
    table()->clear_launch_pending(nullptr);
    // Filling a record does not use the launch up, as the two equal copies show; clearing it does,
    // and from then on there is nothing to fill.
    EXPECT_EQ(table()->fill_launch(nullptr, &first), 0);

    EXPECT_EQ(table()->kick_member(nullptr, 1), 0);
    ASSERT_TRUE(ae_np_read_lan_state(&st));
    EXPECT_TRUE(st.seat_names[1].empty());
    EXPECT_EQ(st.started, 0) << "a seat change clears the start";
    table()->leave(nullptr);
    // The state file is how other instances in this folder find the lobby, so it has to go when
    // the host leaves.
    EXPECT_FALSE(fs::exists(ae_np_lan_file()));
    EXPECT_FALSE(g_lnch_hosting_lan);
}

}  // namespace
