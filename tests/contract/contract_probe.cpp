/*
 * Stands in for the runtime calls at link time and notes the arguments of each in one shared
 * Probe. Interrupt checks, line fetches and restore escapes are noted and then forwarded; traps
 * and slice requests are forwarded or answered here, depending on the Probe's flags. A trap that
 * is forwarded leaves no entry in the list. Tests therefore set the flags before running
 * translated code and read the vectors afterwards.
 */
#include "contract_probe.h"

#include "core/psx_generated.h"

// The wrapped symbols are the C++ names of the runtime functions.
extern "C" {
// With --wrap, the linker binds __real_ names to the runtime's own definitions. The mangled suffix
// encodes the parameter types, so changing a signature means renaming both halves here and the
// link option.
void __real__Z23psx_check_interrupts_atP8CPUStatej(CPUState* ctx, u32 next_pc);
void __real__Z21psx_icache_fetch_lineP8CPUStatej(CPUState* ctx, u32 pc);
int __real__Z20psx_slice_block_implP8CPUStatejjj(CPUState* ctx, u32 block_pc, u32 count, u32 force);
int __real__Z11psx_syscallP8CPUStatej(CPUState* ctx, u32 v0);
void __real__Z9psx_breakP8CPUStatejj(CPUState* ctx, u32 code, u32 pc);
void __real__Z18psx_arith_overflowP8CPUState(CPUState* ctx);
void __real__Z20psx_unaligned_accessP8CPUStatejj(CPUState* ctx, u32 addr, u32 pc);

void __real__Z24psx_restore_state_escapev();

void __wrap__Z24psx_restore_state_escapev() {
    // The call has no context argument, so pc comes from the registered cpu; 0 is noted when none
    // is set.
    contract_test::probe().restore_escapes.push_back(contract_test::probe().cpu ? contract_test::probe().cpu->pc : 0);
    __real__Z24psx_restore_state_escapev();
}

int __wrap__Z11psx_syscallP8CPUStatej(CPUState* ctx, u32 v0) {
    contract_test::Probe& p = contract_test::probe();
    if (!p.record_traps) return __real__Z11psx_syscallP8CPUStatej(ctx, v0);
    p.traps.push_back({contract_test::Trap::Syscall, ctx->pc, 0});
    // The entry above must take pc before this overwrites it. Answer 0 forces pc to 0, even if a
    // resume address is set.
    ctx->pc = p.syscall_answer ? p.syscall_resume_pc : 0;
    return p.syscall_answer;
}

void __wrap__Z9psx_breakP8CPUStatejj(CPUState* ctx, u32 code, u32 pc) {
    contract_test::Probe& p = contract_test::probe();
    if (!p.record_traps) return __real__Z9psx_breakP8CPUStatejj(ctx, code, pc);
    p.traps.push_back({contract_test::Trap::Break, code, pc});
}

void __wrap__Z18psx_arith_overflowP8CPUState(CPUState* ctx) {
    contract_test::Probe& p = contract_test::probe();
    if (!p.record_traps) return __real__Z18psx_arith_overflowP8CPUState(ctx);
    p.traps.push_back({contract_test::Trap::Overflow, 0, 0});
}

void __wrap__Z20psx_unaligned_accessP8CPUStatejj(CPUState* ctx, u32 addr, u32 pc) {
    contract_test::Probe& p = contract_test::probe();
    if (!p.record_traps) return __real__Z20psx_unaligned_accessP8CPUStatejj(ctx, addr, pc);
    p.traps.push_back({contract_test::Trap::Unaligned, addr, pc});
}

void __wrap__Z23psx_check_interrupts_atP8CPUStatej(CPUState* ctx, u32 next_pc) {
    // Both counters were copied before this call, so later changes to them don't alter the entry.
    contract_test::probe().checks.push_back({next_pc, g_psx_cyc_batch, g_psx_cyc_bb_defer});
    __real__Z23psx_check_interrupts_atP8CPUStatej(ctx, next_pc);
}

// Unknown dispatches are recorded, not run: the runtime's handler would stop the program.
void __wrap__Z20psx_unknown_dispatchP8CPUStatejj(CPUState*, u32 vaddr, u32 key) {
    contract_test::probe().unknown.push_back({vaddr, key});
}

void __wrap__Z21psx_icache_fetch_lineP8CPUStatej(CPUState* ctx, u32 pc) {
    contract_test::probe().fetches.push_back(pc);
    __real__Z21psx_icache_fetch_lineP8CPUStatej(ctx, pc);
}

int __wrap__Z20psx_slice_block_implP8CPUStatejjj(CPUState* ctx, u32 block_pc, u32 count, u32 force) {
    contract_test::Probe& p = contract_test::probe();
    p.slices.push_back({block_pc, count});
    // Takeover wins over passthrough. Zero means off, so address 0 can't be a target.
    if (p.slice_takes_over_to) {
        ctx->pc = p.slice_takes_over_to;
        return 1;
    }
    if (!p.slice_passthrough) return 0;
    return __real__Z20psx_slice_block_implP8CPUStatejjj(ctx, block_pc, count, force);
}
}

namespace contract_test {

Probe& probe() {
    // Built on first use; clear() assigns in place, so held references stay valid but flags and
    // cpu need setting again.
    static Probe p;
    return p;
}

}  // namespace contract_test
