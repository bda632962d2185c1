// The debug server: a local script inspects and steers a running emulation over TCP on 127.0.0.1, one
// request line in and one reply out per connection. An I/O thread accepts the connections and serves each
// on a thread of its own that only moves text, so no idle or slow client holds up another; every command
// runs on the emulation thread where the core calls debug_server_poll, one at a time, so a command sees
// the machine between two guest blocks. It listens only when the player starts it (--debug-port); until
// then every hook here returns at once. Also here: the hooks the core calls into the debug machinery.
#pragma once

#include "core/host_hooks.h"  // g_debug_last_store_pc, g_debug_current_func_addr, debug_cpu_ptr

inline constexpr int kDebugServerDefaultPort = 4370;

// Listens on 127.0.0.1:port (a port above 0 replaces the default), starts the I/O thread "psx-dbg-io" and
// the phase sampler and sets up the command families' rings. Once per process; a failure is printed and
// leaves the server stopped.
void debug_server_init(int port);
// Stops the I/O thread and closes the sockets; nothing to do when the server never started.
void debug_server_shutdown();
// Whether it listens, on which port, and the socket error of a failed start; any pointer may be null.
void debug_server_get_status(int* listening, int* port, int* error);
int debug_server_is_connected();
// Milliseconds spent sending replies, and the replies cut because their client stopped reading.
s64 debug_server_get_tcp_stall_ms();
u64 debug_server_get_tcp_drops();

void debug_server_set_cpu(CPUState* cpu);
u32 debug_guest_ra();
u32 debug_guest_sp();
// The emulation thread's side: runs a posted request's command. Called at the core's safe points.
void debug_server_poll();

// ---- replies (only while a command runs) ----

// Appends text and a line feed to the reply.
void debug_server_send_line(const char* text);
// Drops what the running command has sent so far.
void debug_server_discard_reply();
// Formats like printf and sends the result as one line.
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// {"id":id,"ok":false,"error":"message"} with the message escaped.
void debug_reply_error(int id, const char* message);
// Hands the reply so far to the client now, for a command that ends the process or the server next; what
// the command sends afterwards is dropped.
void debug_server_send_reply_now();

// ---- hooks the core calls at fixed places; they keep their arguments and change nothing ----

// Holds the guest while a debugger has paused it (nothing pauses it in this program).
void debug_server_wait_if_paused();
// The recorders the core calls while host_arm arms them (the rings' set-up does): every I/O-port
// access into the I/O trace and the reads inside its ranges into the read trace, reads the poll fast-forward
// credits as that many reads; every RAM store into the store traces and watchpoints (width in bytes).
void debug_server_trace_mmio_read(u32 addr, u32 value, u32 width);
void debug_server_trace_mmio_reads_credited(u32 addr, u32 value, u32 width, u64 count);
void debug_server_trace_mmio_write(u32 addr, u32 value, u32 width);
void debug_server_trace_write_check(u32 ram_offset, u32 old_value, u32 new_value, u32 width);
void debug_server_log_thread_event(u32 kind, u32 from_tcb, u32 to_tcb);
void debug_server_log_restore_event(u32 code, u32 addr, u32 kind);
void debug_server_log_sio_write(u32 addr, u32 value, u32 width);
void debug_server_trace_dispatch(u32 key);
void debug_server_log_probe();
void debug_server_cyc_observe();
void debug_server_log_call_entry_cpu();
// Stores the translated function the phase sampler counts (g_psx_last_fn_entry).
void debug_server_log_call_entry_fn(u32 function);
// Quiet frame recording while movies play: flag and PSX_DEBUG_FMV_QUIET (on unless it starts with "0").
int debug_server_set_fmv_quiet(int flag);
int debug_server_fmv_quiet();
// The front end's movie-skip settings for the movie command; null pointers are skipped, an unset config
// path reads "(null)".
void debug_get_fmv_config(int* auto_skip_fmv, int* skip_total_table, int* skip_movie_id, int* no_xa_hold,
                          const char** config_path);

// ---- test seams ----

// How long the I/O thread waits for the emulation thread's reply before answering busy (30,000 ms).
void debug_server_set_busy_timeout_for_testing(int ms);
// How long a client may take nothing of its reply before it is cut (15,000 ms; 0 restores it), and the
// send buffer of the connections accepted from now on (0: the system's).
void debug_server_set_send_limits_for_testing(int stall_ms, int send_buffer_bytes);
