// Stand-in for the overlay loader until the real module lands: no overlays loaded.
#include "overlay/overlay_loader.h"

#define STANDIN __attribute__((weak))

STANDIN void overlay_loader_shadow_escape_fixup(uint64_t) {}
STANDIN void overlay_loader_shadow_scheduler_escape_fixup() {}
STANDIN int overlay_loader_shadow_native_thread_switch_bail() { return 0; }

// Entry points the code guard and the dirty-RAM dispatcher reach: no candidate ever exists.
STANDIN int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
STANDIN int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
STANDIN int overlay_loader_is_candidate(uint32_t) { return 0; }
STANDIN void overlay_loader_note_code_write() {}
STANDIN void overlay_loader_active_write_check(uint32_t, uint32_t) {}
STANDIN void overlay_loader_resync_validation_after_restore() {}
STANDIN uint32_t overlay_loader_get_inprogress() { return 0; }
STANDIN int overlay_fp_enabled() { return 0; }
STANDIN void overlay_regs_snap(OverlayRegsSnapshot*, const CPUState*) {}
STANDIN void overlay_fp_log(uint32_t, const OverlayRegsSnapshot*, const CPUState*, int) {}

// The dispatcher's side of the loader: interrupt checks from native code go straight to the controller and
// there is nothing remembered to forget.
#include "core/interrupts.h"
#include "overlay/overlay_internal.h"

namespace overlay_detail {
STANDIN void lazy_miss_clear() {}
STANDIN void dispatch_caches_reset() {}
STANDIN void overlay_ci_wrapper(CPUState* ctx) { psx_check_interrupts(ctx); }
STANDIN void overlay_ci_at_wrapper(CPUState* ctx, u32 resume_pc) { psx_check_interrupts_at(ctx, resume_pc); }
}  // namespace overlay_detail

// After a state restore the dispatcher forgets its remembered misses.
STANDIN void overlay_loader_clear_lazy_miss() { overlay_detail::lazy_miss_clear(); }
