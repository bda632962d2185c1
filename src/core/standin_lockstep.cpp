// Stand-in for the lockstep check until it is built: always off.
#include "core/lockstep.h"

#define STANDIN __attribute__((weak))

STANDIN int g_ls_mode = 0;
STANDIN int g_ls_replay_active = 0;
STANDIN int g_ls_suppress_record = 0;
STANDIN u32 ls_read_hook(u32, u32, u32 value) { return value; }
STANDIN void ls_write_hook(u32, u32, u32) {}
STANDIN void ls_note_exception_entry() {}
