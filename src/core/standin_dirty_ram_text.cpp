// Stand-in for the RAM code guard's text bless until it lands: with no text image registered the bless
// has nothing to update.
#include "core/cpu_state.h"

__attribute__((weak)) void dirty_ram_text_bless(u32, const u8*, u32) {}
