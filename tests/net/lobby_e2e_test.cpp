// Two lobby clients (one per process, as in the program) meet on the test lobby server: the host creates
// a lobby, the guest joins and gets ready, the host starts, and both hold the launch. TURN credentials
// arrive and appear in no output.
#include "net/psx_lobby.h"

#include "common/service_process.h"
#include "common/test_util.h"
#include "common/udp_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The client moves on only when it is pumped, here about every 5 ms on the calling thread. The
// condition is tested before the first pump, so one that already holds returns at once.
bool pump_until(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < deadline) {
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, so that a condition met by the very last pump before the deadline still
    // counts.
    return done();
}

// Both clients report in one format, so the parent can compare the two lines. It reads the join
// record and caps directly and is called only once a launch is pending. Of the TURN credentials it
// gives the ok flag alone, and the newline ends the message for read_line.
std::string launch_line() {
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
    char line[512];
    std::snprintf(line, sizeof line, "LAUNCH bind=%s peer=%s session=%d slot=%d caps=%d delay=%d rollback=%d turn=%d\n",
                  j->bind, j->peer, j->session_id, j->local_slot, c->valid, c->input_delay, c->rollback,
                  psx_lobby_turn_credentials()->ok);
    return line;
}

// A client that holds its launch stays in the lobby until the parent has both launches: one that left at
// once would reach the other client in the same pump as the launch (a lobby_closed or an update without
// it) and undo what that client is about to report.
void stay_until_told(FILE* in) {
    // Nothing is pumped while waiting, so no later server message can change the client's state.
    // What arrives is thrown away; only the end of the input matters.
    while (std::fgetc(in) != EOF) {
    }
    psx_lobby_disconnect();
}

// A forked process with one pipe in each direction. pending keeps bytes read past the first
// newline, so two lines that arrive together are still returned one by one.
struct Child {
    pid_t pid = -1;
    int to_child = -1, from_child = -1;
    std::string pending;

    // Runs body in a child whose output goes to log; body talks to the parent through in and out.
    void start(const std::filesystem::path& log, const std::function<int(FILE* in, FILE* out)>& body) {
        int down[2], up[2];
        // O_CLOEXEC acts at exec, not at fork: a child started later still inherits the pipe ends
        // the parent holds for an earlier one.
        ASSERT_EQ(pipe2(down, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(up, O_CLOEXEC), 0);
        // Text still buffered at the fork would exist in both processes and could be written
        // twice.
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Standard output and errors both go to the log, so the search for the secret covers
            // whatever the client prints.
            dup2(fd, 1);
            dup2(fd, 2);
            // A child that hangs is ended by SIGALRM after 90 seconds, and wait() then returns -1.
            alarm(90);
            FILE* in = fdopen(down[0], "r");
            FILE* out = fdopen(up[1], "w");
            // Unbuffered, because the parent needs each line while the child is still running, and
            // _exit would not flush what is left.
            setvbuf(out, nullptr, _IONBF, 0);
            // _exit skips the exit handlers and destructors copied from the test process; the
            // body's return value becomes the exit code.
            _exit(body(in, out));
        }
        ::close(down[0]);
        ::close(up[1]);
        to_child = down[1];
        from_child = up[0];
    }
    std::string read_line(int seconds = 60) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (pending.find('\n') == std::string::npos && Clock::now() < deadline) {
            // Polling in steps of 100 ms lets the loop look at the deadline while the child is
            // silent.
            pollfd p{from_child, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            char buf[512];
            const ssize_t n = ::read(from_child, buf, sizeof buf);
            // The end of the pipe means the child is gone, so waiting longer is useless. Without a
            // whole line the caller gets an empty string.
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
        }
        const size_t nl = pending.find('\n');
        if (nl == std::string::npos) return "";
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
    }
    // Adds no newline itself: the caller must supply it, or the child's fgets keeps waiting.
    void write_line(const std::string& s) const { ASSERT_EQ(::write(to_child, s.data(), s.size()), ssize_t(s.size())); }
    // Closing the child's input is its cue to leave the lobby server.
    int wait() {
        ::close(to_child);
        // A signal can interrupt waitpid, which is no reason to give up, so it is called again.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(from_child);
        // The bodies return a different number for each failed step, so the exit code tells how
        // far a client got; -1 means it did not exit by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(LobbyEndToEnd, TwoClientsCreateJoinReadyStartAndBothHoldTheLaunch) {
    tessaly_test::TempDir dir;
    // Declared after dir, so it is destroyed first, while the directory holding its log still
    // exists.
    tessaly_test::LobbyServer server;
    const std::string secret = "turn-secret-7f3a";
    ASSERT_TRUE(server.start(dir.path(), {"--turn-host", "127.0.0.1", "--turn-port", "3478", "--turn-user", "tu",
                                          "--turn-password", secret, "--stun-host", "127.0.0.1"}));
    const std::string url = server.url();
    // Two neighbouring ports, one for each client, so the bind addresses differ and each launch
    // can be checked for the other's.
    const unsigned ports = tessaly_test::free_udp_run(2);
    const std::string host_bind = "127.0.0.1:" + std::to_string(ports);
    const std::string guest_bind = "127.0.0.1:" + std::to_string(ports + 1);

    Child host, guest;
    host.start(dir.path() / "host.log", [&](FILE* in, FILE* out) {
        psx_lobby_set_display_name("Hana");
        psx_lobby_set_game_identity("Game", "1.0");
        if (psx_lobby_connect(url.c_str()) != 0) return 2;
        // The host waits for its credentials before creating the lobby, so its launch line can say
        // turn=1.
        if (!pump_until([] { return psx_lobby_player_id()[0] && psx_lobby_turn_credentials()->ok; })) return 3;
        PsxLobbyMatchCaps caps;
        psx_lobby_match_caps_reset(&caps);
        caps.valid = 1;
        caps.input_delay = 3;
        caps.rollback = 1;
        if (psx_lobby_create("Room", nullptr, nullptr, "pw", host_bind.c_str(), &caps) != 0) return 4;
        if (!pump_until([] { return psx_lobby_in_lobby() && psx_lobby_join_info()->lobby_id[0]; })) return 5;
        // The server picks the lobby id, so it travels through the parent to the guest, which
        // can't join without it.
        std::fprintf(out, "LOBBY %s\n", psx_lobby_join_info()->lobby_id);
        // The host is skipped, so its own ready flag can't set off the start; only another
        // member's does.
        auto guest_ready = [] {
            PsxLobbySlot s{};
            for (int i = 0; i < psx_lobby_member_count(); ++i)
                if (psx_lobby_member_get(i, &s) && s.ready && !psx_lobby_member_is_host(&s)) return true;
            return false;
        };
        if (!pump_until(guest_ready)) return 6;
        if (psx_lobby_request_start(&caps) != 0) return 7;
        if (!pump_until([] { return psx_lobby_launch_pending() != 0; })) return 8;
        std::fputs(launch_line().c_str(), out);
        stay_until_told(in);
        return 0;
    });
    guest.start(dir.path() / "guest.log", [&](FILE* in, FILE* out) {
        psx_lobby_set_display_name("Gil");
        psx_lobby_set_game_identity("Game", "1.0");
        // Blocks until the parent passes the id on, so the guest can't try to join before the
        // lobby exists.
        char line[128];
        if (!std::fgets(line, sizeof line, in)) return 2;
        // 39 characters and the terminating zero fill the 40 bytes exactly.
        char lobby_id[40] = "";
        if (std::sscanf(line, "LOBBY %39s", lobby_id) != 1) return 3;
        if (psx_lobby_connect(url.c_str()) != 0) return 4;
        if (!pump_until([] { return psx_lobby_player_id()[0] != 0; })) return 5;
        if (psx_lobby_join(lobby_id, "pw", guest_bind.c_str()) != 0) return 6;
        if (!pump_until([] { return psx_lobby_in_lobby() != 0; })) return 7;
        psx_lobby_set_ready(1);
        if (!pump_until([] { return psx_lobby_launch_pending() != 0; })) return 8;
        // A separate wait, because the launch may be there before the credentials, and the line
        // would then say turn=0.
        if (!pump_until([] { return psx_lobby_turn_credentials()->ok != 0; })) return 9;
        std::fputs(launch_line().c_str(), out);
        stay_until_told(in);
        return 0;
    });
    const std::string lobby = host.read_line();
    // A host that failed early gives an empty line, which stops the test here instead of sending
    // the guest a useless id.
    ASSERT_EQ(lobby.rfind("LOBBY ", 0), 0u) << lobby;
    guest.write_line(lobby + "\n");
    const std::string host_launch = host.read_line();
    const std::string guest_launch = guest.read_line();
    // The guest first: it was forked holding a copy of the host's input, so the host sees its end only
    // once the guest has gone.
    EXPECT_EQ(guest.wait(), 0);
    EXPECT_EQ(host.wait(), 0);
    // Read only after both children have ended, so the logs are complete.
    const std::string host_log = tessaly_test::read_text(dir.path() / "host.log");
    const std::string guest_log = tessaly_test::read_text(dir.path() / "guest.log");

    EXPECT_NE(host_launch.find("bind=" + host_bind + " peer=" + guest_bind), std::string::npos) << host_launch;
    EXPECT_NE(guest_launch.find("bind=" + guest_bind + " peer=" + host_bind), std::string::npos) << guest_launch;
    const size_t at = host_launch.find(" session=");
    ASSERT_NE(at, std::string::npos);
    // Cut from the space before the word to the next space, for example " session=42"; the search
    // starts at at + 1 to get past that first space.
    const std::string session = host_launch.substr(at, host_launch.find(' ', at + 1) - at);
    EXPECT_NE(guest_launch.find(session), std::string::npos) << guest_launch;
    EXPECT_NE(host_launch.find("slot=0 caps=1 delay=3 rollback=1 turn=1"), std::string::npos) << host_launch;
    // The guest never set a delay or rollback: its 3 and 1 can only be the host's caps, passed on
    // by the lobby.
    EXPECT_NE(guest_launch.find("slot=1 caps=1 delay=3 rollback=1 turn=1"), std::string::npos) << guest_launch;
    // Shows that the client does log the arrival of the credentials, so the missing secret below
    // is not due to a silent log.
    EXPECT_NE(host_log.find("turn_credentials ok"), std::string::npos) << host_log;
    for (const std::string& log : {host_log, guest_log, tessaly_test::read_text(dir.path() / "lobby_server.log")})
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    // The logs vanish with the temporary directory, so a failure prints them first.
    if (HasFailure())
        std::fprintf(stderr, "--- host\n%s--- guest\n%s--- server\n%s", host_log.c_str(), guest_log.c_str(),
                     tessaly_test::read_text(dir.path() / "lobby_server.log").c_str());
}

}  // namespace
