// The debug server's command table and the handlers in it. A handler runs on the emulation thread between
// two guest blocks, with the request id and the whole request line, and answers through the reply
// functions of debug_server.h. The table keeps its fixed order; a name whose handler is not built yet
// answers "unknown command". Each command family lives in a file of its own and adds its handlers here.
#pragma once

using DebugCommandHandler = void (*)(int id, const char* request);

struct DebugCommand {
    const char* name;
    DebugCommandHandler handler;  // null: not built, answered as an unknown command
};

// Every command in table order, ended by a null name.
extern const DebugCommand kDebugCommands[];
inline constexpr int kDebugCommandCount = 294;

// Set-up of the command families' rings, run by debug_server_init in order; ended by a null entry.
using DebugRingSetup = void (*)();
extern const DebugRingSetup kDebugRingSetups[];

// Execution control, input and machine state.
void cmd_ping(int id, const char* request);

// Hardware event ring.
void cmd_event_ring_tail(int id, const char* request);
void cmd_event_ring_dump(int id, const char* request);
void cmd_event_ring_clear(int id, const char* request);

// Parity and device traces.
void cmd_parity_ctl(int id, const char* request);
void cmd_parity_dump(int id, const char* request);
void cmd_devtrace_ctl(int id, const char* request);
void cmd_devtrace_dump(int id, const char* request);
