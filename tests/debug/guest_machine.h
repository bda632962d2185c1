// A small machine for the command tests: memory, clock, counters and interrupts from their boot state,
// a CPU record registered with the debug server, and MIPS words placed in RAM and run by the interpreter
// (RAM above the region floor is always code the interpreter runs).
#pragma once

#include <initializer_list>

#include "base/frame_counter.h"
#include "common/core_reset.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/traps.h"
#include "debug/debug_server.h"

namespace debug_test {

struct GuestMachine {
    static constexpr u32 kStop = 0x80000F00u;  // where the code's last jr ra lands
    static constexpr u32 kStack = 0x801FFF00u;
    CPUState cpu{};

    GuestMachine() {
        tessaly_test::reset_core(&cpu);
        dirty_ram_ld_delay_discard();
        g_overlay_region_floor = kDefaultOverlayRegionFloor;
        debug_server_set_cpu(&cpu);
    }
    void put(u32 addr, std::initializer_list<u32> words) {
        for (u32 w : words) {
            psx_write_word(addr, w);
            addr += 4;
        }
    }
    // An interrupt handler at kHandlerPc (a host function in the back end's table) that acknowledges
    // every line and returns from the exception; interrupts enabled with vblank unmasked. Records carry
    // the front end's frame count.
    static constexpr u32 kHandlerPc = 0x8000FFF0u;
    static constexpr u32 kLoopPc = 0x80010000u;
    void install_interrupt_handler() {
        static BiosDispatchEntry table[] = {{kHandlerPc & 0x1FFFFFu, handler}, {0, nullptr}};
        static BiosImageInfo image{};
        static BiosBackend backend{};
        image.id = "debug-test";
        backend.image = &image;
        backend.dispatch = [](CPUState* c, u32 pc) { psx_dispatch_impl(c, pc, 0); };
        backend.dispatch_call = [](CPUState* c, u32 pc, u32 stop) { psx_dispatch_impl(c, pc, stop); };
        backend.dispatch_table = table;
        backend.dispatch_count = 1;
        psx_bios_activate(&backend);
        psx_write_word(0x80000080u, 0x3C1A0000u | (((kHandlerPc >> 16) + ((kHandlerPc >> 15) & 1)) & 0xFFFFu));  // lui k0, hi
        psx_write_word(0x80000084u, 0x275A0000u | (kHandlerPc & 0xFFFFu));              // addiu k0, k0, lo
        HostHooks hooks = g_host;
        hooks.psx_frame_count = psx_frame_count;
        host_hooks_install(hooks);
        cpu.cop0[kCop0Sr] = 0x401;
        psx_write_word(0x1F801074u, 1u);
    }
    static void handler(CPUState* c) {
        c->write_word(0x1F801070u, 0);
        const u32 sr = c->cop0[kCop0Sr];
        c->cop0[kCop0Sr] = (sr & 0xFFFFFFC0u) | ((sr >> 2) & 0xFu);
        psx_rfe_mark_escape();
        c->pc = c->cop0[kCop0Epc];
    }
    // One vblank delivered at kLoopPc, a while after the last (past the cool-down after a handler).
    void deliver_vblank() {
        psx_clock_advance(20000);
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&cpu, kLoopPc);
    }

    // Runs the code at entry until it returns to kStop.
    void call(u32 entry) {
        cpu.gpr[kRegRa] = kStop;
        cpu.gpr[kRegSp] = kStack;
        cpu.pc = 0;
        dirty_ram_dispatch(&cpu, entry, kStop);
    }
};

// MIPS encodings.
inline u32 mips_r(u32 fn, u32 rs, u32 rt, u32 rd) { return (rs << 21) | (rt << 16) | (rd << 11) | fn; }
inline u32 mips_i(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
inline u32 mips_j(u32 op, u32 target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }
inline constexpr u32 kNop = 0;
inline u32 mips_jr_ra() { return mips_r(0x08, 31, 0, 0); }

}  // namespace debug_test
