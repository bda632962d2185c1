#include "debug/debug_server.h"

#include "core/host_hooks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/dispatch.h"
#include "core/lockstep.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/diag_trace.h"
#include "debug/freeze_heartbeat.h"
#include "debug/phase_sampler.h"
#include "frontend/frontend_settings.h"
#include "platform/process_maps.h"
#include "platform/tcp_socket.h"

namespace {

constexpr int kListenBacklog = 16;
constexpr size_t kRequestBytes = 8192;
constexpr size_t kCommandNameBytes = 64;
constexpr int kReplyWaitStepMs = 1000;
constexpr int kReplyWaitTotalMs = 30000;
constexpr int kRequestReadTimeoutMs = 30000;  // a connection that sends no whole line in this time is closed
constexpr int kSendStallMs = 15000;           // a client that takes nothing of its reply for this long has it cut
constexpr int kCutNoticeWaitMs = 60000;       // ... and gets the notice that says so once it reads again
constexpr int kMaxConnections = 16;           // served at the same time, each on a thread of its own
constexpr int kShutdownWaitMs = 2000;
constexpr size_t kReplyInitialBytes = 64u << 10;
constexpr size_t kReplyMaxBytes = 64u << 20;
constexpr size_t kReplyNoticeRoom = 256;  // kept free at the end of the largest reply for the notice of a cut
constexpr size_t kFormatLocalBytes = 65536;
constexpr char kPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kPingMarker[] = "\"ping\"";

enum class IoState { kIdle, kPosted, kReplyReady };

// Everything the connection threads and the emulation thread share is under io_mutex: the request, the
// state and the sequence numbers, and the reply buffer once it is ready. One request is posted at a time (a
// connection whose request comes meanwhile waits its turn); each gets a new sequence number, and a reply
// counts only for the request it was made for, so a reply finished after its client was told "busy" can
// never reach the next client. A connection copies its reply out and sends it without the mutex, so a
// client that reads slowly, or a connection that sends nothing, holds up no other.
struct ServerState {
    int port = kDebugServerDefaultPort;
    int listen_fd = kPlatformInvalidSocket;
    int listen_err = 0;
    int client_fd = kPlatformInvalidSocket;  // nothing keeps a client between requests
    int wake = -1;
    bool started = false;  // set on the emulation thread before the I/O thread exists

    std::mutex io_mutex;
    std::condition_variable req_cv, resp_cv;
    char request[kRequestBytes] = {};
    IoState io_state = IoState::kIdle;
    u64 posted_seq = 0;  // the request now posted (or last posted)
    u64 reply_seq = 0;   // the request the ready reply answers
    // Mirrors io_state == kPosted for a request no command has taken yet, so an idle poll reads one flag
    // instead of taking the mutex at every safe point.
    std::atomic<bool> request_waiting{false};
    std::atomic<bool> io_running{false};
    std::thread io_thread;
    std::atomic<int> busy_timeout_ms{kReplyWaitTotalMs};
    std::atomic<int> send_stall_ms{kSendStallMs};
    std::atomic<int> send_buffer_bytes{0};  // 0: the system's
    std::atomic<int> connections{0};
    std::atomic<u64> replies_cut{0};
    u64 sent_seq = 0;  // the last request whose reply went out or was given up (under io_mutex)

    // Emulation thread only while a command runs; the I/O thread reads it under the mutex once ready.
    char* reply = nullptr;
    size_t reply_cap = 0, reply_len = 0;
    bool in_command = false;
    u64 command_seq = 0;  // the request the running command answers
    int command_id = 0;
    size_t reply_dropped = 0;  // bytes of the running command's reply the buffer could not hold

    std::atomic<s64> tcp_stall_ms{0};
    int fmv_quiet = 0;
};
// Never destroyed: an exit while the server runs (a fatal halt, a signal, the quit command) must not tear
// down a running thread's handle, mutex or condition variables under it.
ServerState& s_srv = *new ServerState;
CPUState* s_cpu = nullptr;

// debug_server_send_fmt's buffer: commands run one at a time on the emulation thread, whose stack may be
// a guest fiber's.
char s_format_buffer[kFormatLocalBytes];

// Sends a reply as fast as the client takes it. A client that stops taking it has it cut, and once it reads
// again the cut is said on a line of its own: the rest of what it receives would otherwise pass for the
// whole reply.
void send_reply(int fd, const char* data, size_t size, int id) {
    if (size == 0) return;
    size_t sent = 0;
    s_srv.tcp_stall_ms += platform_tcp_send_until_stalled(fd, s_srv.wake, data, size, s_srv.send_stall_ms.load(), &sent,
                                                          starvation_watchdog_heartbeat);
    if (sent == size) return;
    ++s_srv.replies_cut;
    char notice[192];
    const int n = std::snprintf(notice, sizeof notice,
                                "\n{\"id\":%d,\"ok\":false,\"error\":\"reply cut: the client took %zu of its %zu bytes, then "
                                "stopped reading\"}\n",
                                id, sent, size);
    platform_tcp_send_until_stalled(fd, s_srv.wake, notice, static_cast<size_t>(n), kCutNoticeWaitMs, nullptr, nullptr);
}

void send_busy(int fd, int id) {
    char busy[96];
    const int n = std::snprintf(busy, sizeof busy, "{\"id\":%d,\"ok\":false,\"error\":\"emu busy or frozen\"}\n", id);
    send_reply(fd, busy, static_cast<size_t>(n), id);
}

// Posts the request once no other is posted or answered, and waits for its reply: false (busy) when the
// emulation took neither within the busy time. The reply is copied out, so the next request may go on.
bool post_and_wait(const char* line, std::string* reply, u64* seq_out) {
    std::unique_lock<std::mutex> lock(s_srv.io_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_srv.busy_timeout_ms.load());
    while (s_srv.io_state != IoState::kIdle && s_srv.io_running)
        if (s_srv.resp_cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
    if (s_srv.io_state != IoState::kIdle || !s_srv.io_running) return false;
    std::snprintf(s_srv.request, sizeof s_srv.request, "%s", line);
    const u64 seq = ++s_srv.posted_seq;
    *seq_out = seq;
    s_srv.io_state = IoState::kPosted;
    s_srv.request_waiting = true;
    s_srv.req_cv.notify_all();
    auto answered = [&] { return s_srv.io_state == IoState::kReplyReady && s_srv.reply_seq == seq; };
    while (!answered() && s_srv.io_running) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto step = std::chrono::milliseconds(kReplyWaitStepMs);
        s_srv.resp_cv.wait_for(lock, deadline - now < step ? deadline - now : step);
    }
    if (answered()) {
        bool copied = true;
        try {
            reply->assign(s_srv.reply, s_srv.reply_len);
        } catch (const std::bad_alloc&) {
            copied = false;
        }
        s_srv.io_state = IoState::kIdle;
        s_srv.resp_cv.notify_all();
        if (!copied) *reply = "{\"id\":0,\"ok\":false,\"error\":\"alloc failed\"}\n";
        return true;
    }
    // Withdrawn: a command still running for it finishes with no one to answer.
    if (s_srv.io_state == IoState::kPosted && s_srv.posted_seq == seq) {
        s_srv.io_state = IoState::kIdle;
        s_srv.request_waiting = false;
        s_srv.resp_cv.notify_all();
    }
    return false;
}

// One connection: read its line, answer a JSON ping here, post anything else and send what comes back.
void serve_connection(int fd) {
    char line[kRequestBytes];
    if (platform_tcp_read_line(fd, s_srv.wake, line, sizeof line, kRequestReadTimeoutMs) < 0) return;
    if (std::strstr(line, kPingMarker)) {
        send_reply(fd, kPingReply, sizeof kPingReply - 1, 0);
        return;
    }
    bool id_out_of_range = false;
    const int id = debug_request_id(line, &id_out_of_range);
    std::string reply;
    u64 seq = 0;
    if (!post_and_wait(line, &reply, &seq)) return send_busy(fd, id);
    send_reply(fd, reply.data(), reply.size(), id);
    std::lock_guard<std::mutex> lock(s_srv.io_mutex);
    if (seq > s_srv.sent_seq) s_srv.sent_seq = seq;
    s_srv.resp_cv.notify_all();
}

void io_thread_main() {
    platform_set_thread_name("psx-dbg-io");
    while (s_srv.io_running) {
        const int fd = platform_tcp_accept_loopback(s_srv.listen_fd, s_srv.wake);
        if (fd == kPlatformInvalidSocket) {
            if (!s_srv.io_running) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (const int bytes = s_srv.send_buffer_bytes.load()) platform_tcp_set_send_buffer(fd, bytes);
        if (s_srv.connections.fetch_add(1) >= kMaxConnections) {
            --s_srv.connections;
            // Said as it is: the emulation may well be answering the connections already served.
            static constexpr char kFull[] = "{\"id\":0,\"ok\":false,\"error\":\"too many connections: 16 are served at once\"}\n";
            static_assert(kMaxConnections == 16, "the refusal names the limit");
            send_reply(fd, kFull, sizeof kFull - 1, 0);
            platform_tcp_close_connection(fd);
            continue;
        }
        try {
            std::thread([fd] {
                platform_set_thread_name("psx-dbg-conn");
                serve_connection(fd);
                platform_tcp_close_connection(fd);
                --s_srv.connections;
            }).detach();
        } catch (const std::exception&) {
            --s_srv.connections;
            platform_tcp_close_connection(fd);
        }
    }
}

// The command name: "cmd"'s value, else the line itself with trailing blanks dropped.
void command_name(const char* request, char* name) {
    if (json_get_str(request, "cmd", name, kCommandNameBytes)) return;
    std::snprintf(name, kCommandNameBytes, "%s", request);
    for (size_t n = std::strlen(name); n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r');)
        name[--n] = 0;
}

void run_command(const char* request) {
    char name[kCommandNameBytes];
    command_name(request, name);
    bool id_out_of_range = false;
    const int id = debug_request_id(request, &id_out_of_range);
    s_srv.command_id = id;
    if (id_out_of_range) return debug_reply_error(id, "id out of range");
    for (const DebugCommand* c = kDebugCommands; c->name; ++c) {
        if (std::strcmp(c->name, name) != 0) continue;
        if (!c->handler && !c->not_recorded) break;
        ls_suppress_begin();
        debug_run_command(*c, id, request);
        ls_suppress_end();
        return;
    }
    debug_reply_error(id, "unknown command");
}

// The end of a reply the buffer could not hold whole: its last line says so.
void note_dropped_reply() {
    if (!s_srv.reply_dropped || !s_srv.reply) return;
    const size_t room = s_srv.reply_cap - s_srv.reply_len;
    const int n = std::snprintf(s_srv.reply + s_srv.reply_len, room,
                                "{\"id\":%d,\"ok\":false,\"error\":\"reply cut: %zu bytes of it did not fit the %zu MiB a "
                                "reply may hold\"}\n",
                                s_srv.command_id, s_srv.reply_dropped, kReplyMaxBytes >> 20);
    if (n > 0 && static_cast<size_t>(n) < room) s_srv.reply_len += static_cast<size_t>(n);
    s_srv.reply_dropped = 0;
}

// Marks the running command's reply ready when its request is still the one posted; else drops it.
bool hand_over_reply(std::unique_lock<std::mutex>&) {
    if (s_srv.io_state != IoState::kPosted || s_srv.posted_seq != s_srv.command_seq) return false;
    s_srv.io_state = IoState::kReplyReady;
    s_srv.reply_seq = s_srv.command_seq;
    s_srv.resp_cv.notify_all();
    return true;
}

}  // namespace

void debug_server_init(int port) {
    if (s_srv.started) return;
    if (port > 0) s_srv.port = port;
    const PlatformListen l = platform_tcp_listen_loopback(static_cast<uint16_t>(s_srv.port), kListenBacklog);
    if (l.stage == PlatformListenStage::kSocketFailed) {
        s_srv.listen_err = l.error;
        std::printf("tessaly: debug server socket() FAILED\n");
        std::fflush(stdout);
        return;
    }
    if (l.stage == PlatformListenStage::kBindFailed) {
        s_srv.listen_err = l.error;
        std::printf("tessaly: debug server bind(%d) FAILED\n", s_srv.port);
        std::fflush(stdout);
        return;
    }
    s_srv.listen_fd = l.fd;
    host_arm(kHostArmedDebugRings, true);
    std::printf("tessaly: debug server LISTENING on 127.0.0.1:%d\n", s_srv.port);
    std::fflush(stdout);
    phase_sampler_start();

    s_srv.wake = platform_wake_create();
    s_srv.reply = static_cast<char*>(std::malloc(kReplyInitialBytes));
    if (s_srv.reply) s_srv.reply_cap = kReplyInitialBytes;
    s_srv.started = true;
    if (s_srv.wake >= 0 && s_srv.reply) {
        s_srv.io_running = true;
        try {
            s_srv.io_thread = std::thread(io_thread_main);
        } catch (const std::exception&) {
            s_srv.io_running = false;
        }
    }
    for (const DebugRingSetup* setup = kDebugRingSetups; *setup; ++setup) (*setup)();
}

void debug_server_poll() {
    starvation_watchdog_heartbeat();
    freeze_heartbeat_publish();
    if (!s_srv.started || s_srv.in_command || !s_srv.request_waiting.load(std::memory_order_acquire)) return;
    char request[kRequestBytes];
    {
        std::lock_guard<std::mutex> lock(s_srv.io_mutex);
        s_srv.request_waiting = false;
        if (s_srv.io_state != IoState::kPosted || s_srv.command_seq == s_srv.posted_seq) return;
        std::memcpy(request, s_srv.request, sizeof request);
        s_srv.command_seq = s_srv.posted_seq;
    }
    s_srv.reply_len = 0;
    s_srv.reply_dropped = 0;
    if (s_srv.reply) s_srv.reply[0] = 0;
    s_srv.in_command = true;
    if (request[0]) run_command(request);
    note_dropped_reply();
    s_srv.in_command = false;
    std::unique_lock<std::mutex> lock(s_srv.io_mutex);
    hand_over_reply(lock);
}

void debug_server_send_reply_now() {
    if (!s_srv.in_command) return;
    note_dropped_reply();
    std::unique_lock<std::mutex> lock(s_srv.io_mutex);
    if (!hand_over_reply(lock)) return;
    // Until the reply's bytes are out (or given up): the command ends the process or the server next.
    const u64 seq = s_srv.command_seq;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_srv.send_stall_ms.load());
    while (s_srv.sent_seq < seq && s_srv.io_running &&
           s_srv.resp_cv.wait_until(lock, deadline) != std::cv_status::timeout) {
    }
    // Whatever the command sends from here on belongs to no request.
    s_srv.command_seq = 0;
}

void debug_server_shutdown() {
    if (!s_srv.started) return;
    s_srv.io_running = false;
    platform_wake_signal(s_srv.wake);
    {
        std::lock_guard<std::mutex> lock(s_srv.io_mutex);
        s_srv.resp_cv.notify_all();
    }
    if (s_srv.io_thread.joinable() && s_srv.io_thread.get_id() != std::this_thread::get_id()) s_srv.io_thread.join();
    // The connections' threads hold the wake handle: they end at once now that it is signalled.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownWaitMs);
    while (s_srv.connections.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform_socket_close(s_srv.listen_fd);
    s_srv.listen_fd = kPlatformInvalidSocket;
    host_arm(kHostArmedDebugRings, false);
    platform_socket_close(s_srv.client_fd);
    s_srv.client_fd = kPlatformInvalidSocket;
    platform_wake_close(s_srv.wake);
    s_srv.wake = -1;
    s_srv.started = false;
}

void debug_server_get_status(int* listening, int* port, int* error) {
    if (listening) *listening = s_srv.listen_fd != kPlatformInvalidSocket ? 1 : 0;
    if (port) *port = s_srv.port;
    if (error) *error = s_srv.listen_err;
}

int debug_server_is_connected() { return s_srv.client_fd != kPlatformInvalidSocket ? 1 : 0; }
s64 debug_server_get_tcp_stall_ms() { return s_srv.tcp_stall_ms.load(); }
u64 debug_server_get_tcp_drops() { return s_srv.replies_cut.load(); }

void debug_server_set_cpu(CPUState* cpu) {
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
}

u32 debug_guest_ra() { return s_cpu ? s_cpu->gpr[kRegRa] : 0; }
u32 debug_guest_sp() { return s_cpu ? s_cpu->gpr[kRegSp] : 0; }

void debug_server_send_line(const char* text) {
    if (!s_srv.in_command || !text) return;
    const size_t len = std::strlen(text);
    const size_t need = s_srv.reply_len + len + 2;  // the line feed and a terminating zero
    if (need + kReplyNoticeRoom > kReplyMaxBytes || s_srv.reply_dropped) {
        // Later lines would only leave a hole in the reply: the rest is dropped and the drop said at its end.
        s_srv.reply_dropped += len + 1;
        return;
    }
    if (need > s_srv.reply_cap) {
        size_t cap = s_srv.reply_cap ? s_srv.reply_cap : kReplyInitialBytes;
        while (cap < need) cap *= 2;
        char* grown = static_cast<char*>(std::realloc(s_srv.reply, cap));
        if (!grown) {
            s_srv.reply_dropped += len + 1;
            return;
        }
        s_srv.reply = grown;
        s_srv.reply_cap = cap;
    }
    std::memcpy(s_srv.reply + s_srv.reply_len, text, len);
    s_srv.reply_len += len;
    s_srv.reply[s_srv.reply_len++] = '\n';
    s_srv.reply[s_srv.reply_len] = 0;
}

void debug_server_discard_reply() {
    if (!s_srv.in_command) return;
    s_srv.reply_len = 0;
    if (s_srv.reply) s_srv.reply[0] = 0;
}

void debug_server_send_fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(s_format_buffer, sizeof s_format_buffer, format, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < sizeof s_format_buffer) {
        debug_server_send_line(s_format_buffer);
    } else if (n >= 0) {
        if (char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1))) {
            std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
            debug_server_send_line(big);
            std::free(big);
        }
    }
    va_end(again);
}


void debug_reply_error(int id, const char* message) {
    char text[kJsonEscapeCapacity];
    json_escape_string(text, message);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

void debug_server_set_busy_timeout_for_testing(int ms) { s_srv.busy_timeout_ms = ms; }

void debug_server_set_send_limits_for_testing(int stall_ms, int send_buffer_bytes) {
    s_srv.send_stall_ms = stall_ms > 0 ? stall_ms : kSendStallMs;
    s_srv.send_buffer_bytes = send_buffer_bytes;
}

// ---- hooks ----

void debug_server_wait_if_paused() {}
void debug_server_log_thread_event(u32, u32, u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}
void debug_server_log_sio_write(u32, u32, u32) {}
void debug_server_trace_dispatch(u32) {}
void debug_server_log_probe() {}
void debug_server_cyc_observe() {}
void debug_server_log_call_entry_cpu() {}
void debug_server_log_call_entry_fn(u32 function) { g_psx_last_fn_entry = function; }

int debug_server_set_fmv_quiet(int flag) {
    static const bool s_switch = [] {
        const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
        return !(v && v[0] == '0');
    }();
    s_srv.fmv_quiet = flag && s_switch ? 1 : 0;
    return s_srv.fmv_quiet;
}

int debug_server_fmv_quiet() { return s_srv.fmv_quiet; }

void debug_get_fmv_config(int* auto_skip_fmv, int* skip_total_table, int* skip_movie_id, int* no_xa_hold,
                          const char** config_path) {
    if (auto_skip_fmv) *auto_skip_fmv = g_auto_skip_fmv;
    if (skip_total_table) *skip_total_table = g_fmv_skip_total_table;
    if (skip_movie_id) *skip_movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) *config_path = g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str();
}
