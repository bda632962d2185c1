// Stand-in for the trap and system-call handlers until they are built: every trap is fatal.
#include "core/dispatch_services.h"
#include "core/psx_generated.h"
#include "debug/fatal.h"

// A weak definition gives way at link time to a strong one of the same name.
#define STANDIN __attribute__((weak))

STANDIN int psx_syscall(CPUState* ctx, u32) { psx_fatal_halt_fmt("SYSCALL @ PC=0x%08X", ctx->pc); }
STANDIN void psx_break(CPUState*, u32 code, u32 pc) { psx_fatal_halt_fmt("BREAK @ PC=0x%08X, code=0x%05X", pc, code); }
STANDIN void psx_arith_overflow(CPUState* ctx) { psx_fatal_halt_fmt("OVERFLOW @ PC=0x%08X", ctx->pc); }
// Reports the pc argument, the address of the access itself, and leaves the CPU state unread.
STANDIN void psx_unaligned_access(CPUState*, u32 addr, u32 pc) {
    psx_fatal_halt_fmt("unaligned access to 0x%08X @ PC=0x%08X", addr, pc);
}
// Target zero is the one case that is not fatal: it returns with pc zero.
STANDIN void psx_unknown_dispatch(CPUState* ctx, u32 vaddr, u32 key) {
    if (vaddr == 0) {
        ctx->pc = 0;
        return;
    }
    psx_fatal_halt_fmt("unknown dispatch 0x%08X (key 0x%08X)", vaddr, key);
}
