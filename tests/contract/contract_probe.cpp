#include "contract_probe.h"

#include "core/psx_generated.h"

// The wrapped symbols are the C++ names of the runtime functions.
extern "C" {
void __real__Z23psx_check_interrupts_atP8CPUStatej(CPUState* ctx, u32 next_pc);
void __real__Z16psx_icache_fetchP8CPUStatej(CPUState* ctx, u32 pc);
int __real__Z20psx_slice_block_implP8CPUStatejjj(CPUState* ctx, u32 block_pc, u32 count, u32 force);

void __wrap__Z23psx_check_interrupts_atP8CPUStatej(CPUState* ctx, u32 next_pc) {
    contract_test::probe().checks.push_back({next_pc, g_psx_cyc_batch, g_psx_cyc_bb_defer});
    __real__Z23psx_check_interrupts_atP8CPUStatej(ctx, next_pc);
}

// Unknown dispatches are recorded, not run: the runtime's handler would stop the program.
void __wrap__Z20psx_unknown_dispatchP8CPUStatejj(CPUState*, u32 vaddr, u32 key) {
    contract_test::probe().unknown.push_back({vaddr, key});
}

void __wrap__Z16psx_icache_fetchP8CPUStatej(CPUState* ctx, u32 pc) {
    contract_test::probe().fetches.push_back(pc);
    __real__Z16psx_icache_fetchP8CPUStatej(ctx, pc);
}

int __wrap__Z20psx_slice_block_implP8CPUStatejjj(CPUState* ctx, u32 block_pc, u32 count, u32 force) {
    contract_test::Probe& p = contract_test::probe();
    p.slices.push_back({block_pc, count});
    if (p.slice_takes_over_to) {
        ctx->pc = p.slice_takes_over_to;
        return 1;
    }
    return __real__Z20psx_slice_block_implP8CPUStatejjj(ctx, block_pc, count, force);
}
}

namespace contract_test {

Probe& probe() {
    static Probe p;
    return p;
}

}  // namespace contract_test
