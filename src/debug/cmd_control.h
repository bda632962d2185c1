// What the execution-control and input commands keep for others: the scripted pad input an input mapping
// may take instead of the player's (nothing in this program reads it yet), and the save-state requests the
// savestate command makes, replaceable by tests.
#pragma once

#include "core/cpu_state.h"

// The pad word a script asks for, or -1. A running input route gives its current step's buttons and
// counts the step down; otherwise the single override, which clears itself after its last counted read.
s32 debug_server_get_input_override();
// 1 and the four stick axes (lx in the lowest byte) while the stick override is active, else 0.
int debug_server_get_axis_override(u32* axes);
int debug_server_turbo_enabled();
// The single override as it stands (without counting a read): buttons (-1 = none), reads left, the four
// axes (lx first) and whether the stick override is on.
void debug_server_input_override_state(s32* buttons, s32* reads_left, u8 axes[4], int* axes_valid);

// Where the savestate command sends its requests: netplay's synced requests while a session runs, else
// the front end's. Each request answers non-zero when it was accepted.
struct DebugSavestateOps {
    int (*netplay_active)();
    int (*netplay_is_host)();
    int (*netplay_request_save)(int slot);
    int (*netplay_request_load)(int slot);
    int (*request_save)(int slot);
    int (*request_load)(int slot);
};
// Replaces the requests (tests); null restores the real ones.
void debug_savestate_set_ops_for_testing(const DebugSavestateOps* ops);
