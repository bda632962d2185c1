/*
 * Drives the debug server over real loopback sockets, from start and status to shutdown. A JSON
 * ping is answered by the server's I/O thread alone, while the other commands tested wait until
 * some thread calls debug_server_poll, which ask does on the test's own thread and one test does
 * on a thread it starts. Other tests hold raw connections open to check silent, surplus and slow
 * clients. The server, its limits, the host hooks and the trace tables are global to the process,
 * so what one test sets there can outlive it.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/test_util.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"
#include "debug/debug_commands.h"
#include "debug/dispatch_miss.h"
#include "debug/event_ring.h"
#include "debug_client.h"
#include "devices/sio_card.h"

using debug_test::ask;
using debug_test::ask_json;
using debug_test::send_raw;
using nlohmann::json;

namespace {

// What a client gets when its command is not finished within the busy timeout. The id is 0
// whatever the request carried.
constexpr char kBusyReply[] = "{\"id\":0,\"ok\":false,\"error\":\"emu busy or frozen\"}\n";

// A connection to the server as a script holds it: connected, then sending and reading when it chooses.
struct Connection {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit Connection(int port, int receive_buffer = 0) {
        // Set before connect, because TCP settles its receive window from the buffer size when the
        // connection is made. 0 keeps the system's default.
        if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    // The destructor is how a test makes a client leave. Each object owns its descriptor, so it
    // must not be copied: the copy would close the same number again.
    ~Connection() { ::close(fd); }
    // The caller supplies the newline; without it the server goes on waiting for the rest of the
    // line.
    void send(const std::string& line) const { EXPECT_EQ(::send(fd, line.data(), line.size(), 0), ssize_t(line.size())); }
    // Everything until the server closes the connection.
    std::string read_all() const {
        std::string text;
        char buf[65536];
        // recv returns 0 when the server closes and a negative value on an error, and both end the
        // loop. It blocks in between, so it must not be called while the server waits for this
        // thread to poll.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<size_t>(n));
        return text;
    }
};

}  // namespace

TEST(DebugServer, JsonPingIsAnsweredByTheIoThreadAndTheBareWordByItsCommand) {
    const int port = debug_test::start_server();
    // Nothing polls here: only the I/O thread can answer.
    EXPECT_EQ(send_raw(port, "{\"cmd\":\"ping\",\"id\":5}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");

    // One recorded miss gives both counters a known value. Both pings below expect the same 1, so
    // asking must not clear or raise them.
    psx_unknown_dispatch_record(0x80123450, 0x00123450, 0, 0, 0);
    // The second form checks that blanks, tabs and a carriage return after the bare word are
    // dropped before the name is looked up.
    for (const char* line : {"ping", "ping \t\r"}) {
        const nlohmann::json j = ask_json(port, line);
        EXPECT_EQ(j["id"], 0);
        EXPECT_EQ(j["ok"], true);
        EXPECT_TRUE(j.contains("frame"));
        EXPECT_EQ(j["dispatch_miss_total"], 1);
        EXPECT_EQ(j["dispatch_miss_unique"], 1);
        // The io_thread field marks the I/O thread's own answer; without it, the reply came from
        // the command run by the poll in ask.
        EXPECT_FALSE(j.contains("io_thread"));
    }
}

TEST(DebugServer, UnknownNamesEmptyLinesAndCutConnections) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask(port, "{\"id\":7,\"cmd\":\"no_such_command\"}"),
              "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n");
    // A line without "cmd" is itself the name, at most 63 characters of it; a long line is taken whole.
    EXPECT_EQ(ask_json(port, std::string(9000, 'x'))["error"], "unknown command");
    // A line that is empty, or holds just a carriage return, closes the connection without a
    // reply, not even an "unknown command" error.
    EXPECT_EQ(ask(port, ""), "");
    EXPECT_EQ(ask(port, "\r"), "");
    // A peer that leaves before its line ends gets nothing, and nothing is run for it.
    EXPECT_EQ(send_raw(port, "{\"cmd\":\"event_ring_clear\"", true), "");
}

TEST(DebugServer, TableHoldsEveryNameOnceInItsOrder) {
    int count = 0;
    // The table ends at an entry whose name is null, and count comes to the entries before it.
    for (const DebugCommand* c = kDebugCommands; c->name; ++c, ++count) {
        EXPECT_TRUE(c->handler || c->not_recorded) << c->name << " would answer unknown command";
        // Comparing with the earlier entries alone is enough, since each pair is met once. A name
        // listed twice would matter to a lookup by name.
        for (const DebugCommand* d = kDebugCommands; d != c; ++d) EXPECT_STRNE(c->name, d->name);
    }
    EXPECT_EQ(count, kDebugCommandCount);
    // Pins the first, tenth and last places, so a command inserted or moved across them has to be
    // matched here.
    EXPECT_STREQ(kDebugCommands[0].name, "phase_profile");
    EXPECT_STREQ(kDebugCommands[9].name, "ping");
    EXPECT_STREQ(kDebugCommands[kDebugCommandCount - 1].name, "overlay_rescan");
}

namespace {
// Atomic because the handler runs on the emulation thread while the test's thread watches and
// releases it.
std::atomic<bool> s_handler_entered{false}, s_handler_release{false};
// Holds the thread that calls it until the test releases it. The release flag is not set back, so
// later calls return 42 at once.
uint64_t blocking_frame_count() {
    s_handler_entered = true;
    while (!s_handler_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 42;
}
}  // namespace

// Two clients and one slow command: the first client is told the server is busy, the second posts
// its request while the command still runs, and the command's late reply must be dropped instead
// of being handed to the second client.
TEST(DebugServer, AReplyFinishedAfterTheBusyAnswerDoesNotReachTheNextClient) {
    const int port = debug_test::start_server();
    // The ping command reads the frame count, which holds it until released: a command that outlives
    // its client's wait.
    HostHooks hooks = g_host;
    // The other hooks keep their current values, as the struct is a copy of g_host with one member
    // replaced.
    hooks.psx_frame_count = blocking_frame_count;
    host_hooks_install(hooks);
    std::atomic<bool> stop{false};
    // A separate thread has to poll here, because the test's own thread is blocked inside send_raw
    // while the ping is held up.
    std::thread emulation([&] {
        while (!stop) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Short enough for the ping to time out while its handler is held.
    debug_server_set_busy_timeout_for_testing(200);
    EXPECT_EQ(send_raw(port, "ping\n"), kBusyReply);
    // Shows that the busy answer was given for a command already running, not for one that no poll
    // had picked up.
    EXPECT_TRUE(s_handler_entered);
    // Raised before the second request, which must outlast the 300 ms sleep and the end of the
    // first command instead of timing out as well.
    debug_server_set_busy_timeout_for_testing(30000);
    auto next = std::async(std::launch::async,
                           [port] { return send_raw(port, "{\"cmd\":\"event_ring_clear\",\"id\":9}\n"); });
    // Let the next request be posted while the first command still runs, then let that command finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s_handler_release = true;
    // The id 9 and "cleared" belong to the second request; a leaked ping reply would show id 0 and
    // a frame count instead.
    EXPECT_EQ(next.get(), "{\"id\":9,\"ok\":true,\"cleared\":true}\n");
    stop = true;
    // Joined before the shutdown, so that no poll is running while the server is taken down. The
    // thread also uses the local stop flag by reference and must end before it does.
    emulation.join();
    debug_server_shutdown();
}

TEST(DebugServer, StatusBeforeStartAndAfterAFailedBind) {
    // Starts from -1 so that a value the status call leaves unwritten cannot pass for the expected
    // 0 or default port.
    int listening = -1, port = -1, error = -1;
    debug_server_get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, kDebugServerDefaultPort);
    EXPECT_EQ(error, 0);
    debug_server_poll();  // never started: returns at once

    const int taken = debug_test::free_tcp_port();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(taken));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A listening socket keeps the port taken, so the bind in debug_server_init must fail.
    ASSERT_EQ(::listen(holder, 1), 0);
    tessaly_test::CapturedOutput out;
    out.capture();
    debug_server_init(taken);
    out.collect();
    EXPECT_TRUE(out.said("tessaly: debug server bind(" + std::to_string(taken) + ") FAILED"));
    debug_server_get_status(&listening, &port, &error);
    EXPECT_EQ(listening, 0);
    // The status names the port that was asked for even though the bind failed, together with the
    // error of that attempt.
    EXPECT_EQ(port, taken);
    EXPECT_NE(error, 0);
    ::close(holder);
}

TEST(DebugServer, ShutdownStopsListening) {
    const int port = debug_test::start_server();
    debug_server_shutdown();
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    // The listening socket itself must be gone: a client can no longer connect, which is more than
    // its command going unanswered.
    EXPECT_EQ(send_raw(port, "ping\n"), "<connect failed>");
}

// A command whose record this build does not keep answers so, whatever it is asked; none answers an empty
// list as if it had recorded nothing.
TEST(DebugServer, CommandsWhoseRecordThisBuildDoesNotKeepSaySo) {
    const int port = debug_test::start_server();
    // Each family pairs the words that end the error message with the commands that share it, so
    // "pc_probe_dump" must answer "this build does not record PC probe samples". A command that
    // starts keeping its record has to leave this table.
    const struct {
        const char* what;
        std::vector<const char*> commands;
    } families[] = {
        {"the boot write trace", {"wtrace_boot_dump", "wtrace_boot_summary", "wtrace_boot_stats", "wtrace_boot_reset"}},
        {"the transition write trace", {"wtrace_trans_dump", "wtrace_trans_stats", "wtrace_trans_reset"}},
        {"the call-focus ring", {"call_focus_dump", "call_focus_stats", "call_focus_reset"}},
        {"PC probe samples", {"pc_probe_arm", "pc_probe_dump", "pc_probe_clear"}},
        {"the probe trace", {"probe_trace", "probe_clear"}},
        {"the saved-register trace", {"sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats", "sreg_trace_clear"}},
        {"thread events", {"thread_trace", "thread_trace_clear"}},
        {"exception-return escapes", {"restore_trace", "restore_trace_window", "restore_trace_clear"}},
        {"the starvation ring", {"starv_ring"}},
        {"replaced CD-ROM interrupts", {"cd_overwrite"}},
        {"GTE operations", {"gte_ring_dump", "gte_intpl_dump", "gte_latch_dump", "gte_frame_stats"}},
        {"MDEC events", {"mdec_trace", "mdec_trace_clear"}},
        {"the card-manager trace", {"card_mgr_trace", "card_mgr_clear"}},
        {"SIO control-register writes", {"sio_ctrl_reg_trace", "sio_ctrl_reg_window", "sio_ctrl_reg_clear"}},
        {"event-control-block walks", {"evcb_walk_dump", "evcb_walk_stats"}},
        {"function entries and exits", {"fn_filter", "fn_disable", "fn_clear", "fn_stats", "fn_entry_tail",
                                        "fn_entry_dump", "fn_exit_dump"}},
        {"dispatched addresses", {"dispatch_check", "dispatch_tail"}},
        {"BIOS calls", {"bioscall_dump"}},
        {"the instruction-freeze snapshot", {"insn_freeze_snapshot"}},
        {"return-address loads", {"ra_load_watch"}},
        {"call-entry stack profiles", {"ce_profile"}},
        {"GP1 writes", {"gp1_dump"}},
        {"the machine per frame", {"history", "get_frame", "frame_range", "frame_timeseries", "first_failure",
                                   "set_snapshot", "get_snapshots", "read_frame_ram", "frame_fingerprint"}},
        {"the frames the display showed",
         {"display_ring_stats", "display_ring_get", "display_ring_aux", "capture_freeze"}},
        {"I/O-port reads in the frame record", {"record_reads_dump"}},
        {"SIO bursts", {"sio_burst_stats"}},
        {"the code positions of SIO bytes", {"sio_pc_trace", "sio_pc_window"}},
        {"the chain trace", {"chain_trace"}},
        {"the card trace", {"card_trace_dump"}},
    };
    for (const auto& family : families) {
        for (const char* name : family.commands) {
            // The extra count checks that the refusal does not depend on the arguments.
            const json j = debug_test::ask_json(port, std::string(R"({"id":5,"cmd":")") + name + R"(","count":3})");
            EXPECT_EQ(j["id"], 5) << name;
            EXPECT_EQ(j["ok"], false) << name;
            // rfind with position 0 tests for a prefix, so the message may go on after the
            // family's words.
            EXPECT_EQ(j["error"].get<std::string>().rfind(std::string("this build does not record ") + family.what, 0), 0u)
                << name << ": " << j.dump();
        }
    }
}

// A list that fills its reply's room before its record ends says so, and one that fits says it is whole.
TEST(DebugServer, AListCutAtItsReplysRoomSaysSo) {
    const int port = debug_test::start_server();
    // Each row has a request, the flag its reply must carry and a function that puts that many
    // records in place. The lambdas capture nothing, which lets them be stored as plain function
    // pointers.
    const struct {
        const char* request;
        const char* flag;
        void (*fill)(u32 records);
    } lists[] = {
        {R"({"cmd":"fntrace_dump","count":40000})", "truncated",
         [](u32 n) {
             // Writes the ring's slots directly and then sets the sequence number to match. Each
             // fill starts again at slot 0, so the second replaces the first.
             for (u32 i = 0; i < n; ++i) g_fntrace_ring[i] = FntraceRecord{i, 0x80020000u, 0, 0, 0, 0, 0, 0, 0};
             g_fntrace_seq = n;
         }},
        {R"({"cmd":"unknown_dispatch_log","tail":40000})", "truncated",
         [](u32 n) {
             for (u32 i = 0; i < n; ++i) psx_unknown_dispatch_record(0x80123450u, 0x00123450u, 0, 0, 0);
         }},
        {R"({"cmd":"dirty_ram_stats"})", "per_pc_truncated",
         [](u32 n) {
             // Each slot gets an address of its own, 4 bytes after the one before.
             for (u32 i = 0; i < n; ++i) g_dirty_ram_pc_table[i] = DirtyEntrySlot{0x000A0000u + 4 * i, 3, 12, 2};
         }},
        {R"({"cmd":"card_data_writes","count":4096})", "truncated",
         [](u32 n) {
             for (u32 i = 0; i < n; ++i) {
                 card_data_writes_arm('M', 0, 0, 0);
                 card_data_writes_check(0x1000u + i, 'M', 1);
             }
         }},
    };
    for (const auto& list : lists) {
        list.fill(3);
        // The short list comes first: the flag must be present and false, as a missing one would
        // read as null and fail. ask_value is used because such a reply may span several lines.
        EXPECT_EQ(debug_test::ask_value(port, list.request)[list.flag], false) << list.request;
        list.fill(40000);
        const json cut = debug_test::ask_value(port, list.request);
        EXPECT_EQ(cut[list.flag], true) << list.request;
    }
    // These tables belong to the process, not to the server, so the made-up records are taken out
    // before another test reads them.
    g_fntrace_seq = 0;
    std::fill(g_dirty_ram_pc_table, g_dirty_ram_pc_table + kDirtyEntryTableSlots, DirtyEntrySlot{});
    card_data_writes_reset();
}

// A client that connects and sends nothing holds up neither the ping nor another client's command.
TEST(DebugServer, ASilentConnectionHoldsUpNoOther) {
    const int port = debug_test::start_server();
    const Connection silent(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted, and waiting for its line
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(send_raw(port, "{\"cmd\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // The ping has to come back without waiting for the silent client to send a line or be given
    // up.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
    // The second half of the promise: a command that needs the emulation thread gets past the
    // silent client too, with ask doing the polling.
    EXPECT_EQ(ask(port, R"({"cmd":"event_ring_clear","id":2})"), "{\"id\":2,\"ok\":true,\"cleared\":true}\n");
    // The silent connection is still open here, so the shutdown must also end while a client has
    // sent nothing.
    debug_server_shutdown();
}

// Sixteen silent clients are served side by side; the next connection is told why it is not, and once one of
// them has gone the server answers again.
TEST(DebugServer, TheConnectionPastTheSixteenthIsToldWhyItIsNotServed) {
    const int port = debug_test::start_server();
    // Held through pointers, so that a growing vector moves no Connection and pop_back closes
    // exactly one socket.
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 16; ++i) silent.push_back(std::make_unique<Connection>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all accepted, and waiting for their lines
    // This is the seventeenth connection. It is accepted and answered with the reason, where even
    // a ping would otherwise get its pong.
    EXPECT_EQ(send_raw(port, "{\"cmd\":\"ping\"}\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"too many connections: 16 are served at once\"}\n");
    silent.pop_back();
    std::string reply;
    // The server notices the closed connection in its own time, so the ping is repeated, 5 ms
    // apart and at most 200 times, until a pong replaces the refusal.
    for (int i = 0; i < 200 && reply.find("pong") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        reply = send_raw(port, "{\"cmd\":\"ping\"}\n");
    }
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    silent.clear();
    debug_server_shutdown();
}

// A client that stops reading has its reply cut; once it reads again, a line of its own says so.
TEST(DebugServer, AReplyCutForAClientThatStoppedReadingSaysSo) {
    // Recorded before the request, so that the reply is far larger than the small buffers set
    // below can take in.
    for (u32 i = 0; i < 4000; ++i) event_ring_record(kEventEnq, 9);
    const int port = debug_test::start_server();
    debug_server_set_send_limits_for_testing(300, 4096);
    // The small receive buffer fills soon, and since nothing reads from it, the server's sending
    // comes to a stop.
    const Connection reader(port, 4096);
    reader.send(R"({"cmd":"event_ring_tail","id":7,"n":4000})" "\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reading must not begin before the drop is counted: it would empty the buffers and could let
    // the whole reply through. The deadline keeps a server that never gives up from hanging the
    // test.
    while (debug_server_get_tcp_drops() == 0 && std::chrono::steady_clock::now() < until) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(debug_server_get_tcp_drops(), 1u) << "the reply was never given up";
    const std::string text = reader.read_all();
    // The cut can fall in the middle of a record, so the notice is found as the last line that
    // opens an object, not by parsing the text before it.
    const size_t last = text.rfind("\n{");
    ASSERT_NE(last, std::string::npos) << text.size();
    const nlohmann::json notice = nlohmann::json::parse(text.substr(last + 1));
    // The notice carries the id of the request whose reply was cut, so a script can tell which one
    // to repeat.
    EXPECT_EQ(notice["id"], 7);
    EXPECT_EQ(notice["ok"], false);
    EXPECT_EQ(notice["error"].get<std::string>().rfind("reply cut: the client took ", 0), 0u) << notice.dump();
    // The bound is 400,000 bytes, 100 for each of the 4,000 events asked for.
    EXPECT_LT(text.size(), 4000u * 100) << "only part of the reply came";
    debug_server_set_send_limits_for_testing(0, 0);
    debug_server_shutdown();
}
