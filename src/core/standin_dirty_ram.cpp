// Stand-in for the dirty-RAM interpreter until it is built: nothing is ever interpreted.
#include "core/dirty_ram.h"

#define STANDIN __attribute__((weak))

STANDIN int g_precise_mode = 0;
STANDIN u32 g_dirty_safe_resume_pc = 0;
STANDIN void dirty_ram_ld_delay_discard() {}
STANDIN void dirty_ram_irq_ambient_resync_after_restore() {}
STANDIN int dirty_ram_interp_is_active() { return 0; }
STANDIN void dirty_ram_interp_set_active(int) {}
STANDIN int dirty_ram_pump_site_pending() { return 0; }
