/*
 * Handles what translated code cannot do by itself: system calls, breaks, overflows, misaligned
 * accesses and jumps to addresses without translated code. System calls are either answered
 * directly or sent to the guest's exception handler, while unknown jumps are emulated, recorded or
 * made fatal. Fatal paths end in trap_crash, which writes at most one report and then halts. A pc
 * of zero is how handlers here tell the caller that there is no further guest address to run. The
 * bail ledger and the return-address trip-wire only collect diagnostics and never change guest
 * state.
 */
#include "core/traps.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/diagnostics_dir.h"
#include "base/fatal.h"
#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "platform/user_file.h"

// Counts jumps to the exception sentinel made while no exception was being handled.
u64 g_sentinel_reach_traps = 0;
// Filled by the first psx_bail_record call only; later bails go to the ledger alone.
u32 g_bail_first_site_ra = 0;
u32 g_bail_first_wild_pc = 0;
u32 g_bail_first_site_sp = 0;
u32 g_bail_first_guest_sp = 0;
u32 g_bail_first_frame = 0;
u32 g_bail_first_in_exc = 0;
// Set together with the other g_ra_tw_ values, which mean something only once this is 1.
u32 g_ra_tw_latched = 0;
u32 g_ra_tw_site = 0;
u32 g_ra_tw_prev_ra = 0;
u32 g_ra_tw_pc = 0;
u32 g_ra_tw_frame = 0;
u32 g_ra_tw_in_exc = 0;
u32 g_ra_tw_sp = 0;

namespace {

constexpr u32 kSyscallEnterCritical = 1;
constexpr u32 kSyscallExitCritical = 2;
constexpr u32 kSyscallChangeThread = 3;
// The processor's general exception vector in RAM; the one below, in ROM, applies while the BEV
// bit of SR is set.
constexpr u32 kExceptionVector = 0x80000080;
constexpr u32 kBevHandler = 0xBFC00180;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kCauseSyscall = 0x20;  // exception code 8
constexpr u32 kUnknownDispatchSkipKey = 0xE10;
// Includes the closing zero, so a report holds at most 16383 characters.
constexpr std::size_t kMisalignedReportLimit = 16 * 1024;
// Must stay a power of two, because slot numbers are made by masking with kBailSlots - 1.
constexpr u32 kBailSlots = 1024;
constexpr u32 kBailProbe = 16;

// A slot stands for one pair of site_ra and wild_pc. The stack pointers and the frame are those of
// the pair's first bail and are not updated later.
struct BailSlot {
    u32 site_ra, wild_pc, site_sp, guest_sp;
    u64 count;
    u32 first_frame;
    u8 used;
};

struct TrapState {
    bool crash_written = false;
    int fail_fast_switch = -1;
    int unaligned_hits = 0;
    BailSlot s_bail_ledger[kBailSlots] = {};
    u32 s_bail_unique = 0;
    bool s_bail_first_latched = false;
    char message[kMisalignedReportLimit] = {};
};
TrapState s_traps;

// 0xFFFC becomes 0xFFFFFFFC, and 0x00A0 stays 0xA0.
u32 sign_extend16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v & 0xFFFFu))); }

// Exception entry: the three pairs of mode and interrupt-enable bits move up by one pair and the
// oldest is lost. The new current pair is zero, meaning kernel mode with interrupts off. Low bits
// 0x01 become 0x04; bits 6 and up are kept.
void push_sr_mode(CPUState* cpu) {
    u32 sr = cpu->cop0[kCop0Sr];
    cpu->cop0[kCop0Sr] = ((sr << 2) & 0x3Cu) | (sr & ~0x3Fu);
}

// Exception return: the previous and old pairs move down, so 0x04 becomes 0x01. Bits 4 and 5 come
// out clear.
u32 pop_sr_mode(u32 v) { return (v & ~0x3Fu) | ((v >> 2) & 0xFu); }

// Returns into the current thread after a ChangeThread that no scheduler path took.
int change_thread_fallback(CPUState* cpu) {
    const u32 tcb = psx_sched_current_tcb(cpu);
    // Without a current thread block there is nothing to load, so this acts as a plain return from
    // exception: pop SR and continue at EPC.
    if (tcb == 0) {
        u32 sr = cpu->cop0[kCop0Sr];
        cpu->cop0[kCop0Sr] = (sr & 0xFFFFFFF0u) | ((sr >> 2) & 0xFu);
        cpu->pc = cpu->cop0[kCop0Epc];
    } else {
        // Register 0 is skipped because it is always zero on this processor.
        for (int r = 1; r < 32; ++r) cpu->gpr[r] = cpu->read_word(tcb + GuestTcb::kRegBase + 4 * r);
        cpu->hi = cpu->read_word(tcb + GuestTcb::kHi);
        cpu->lo = cpu->read_word(tcb + GuestTcb::kLo);
        cpu->pc = cpu->read_word(tcb + GuestTcb::kEpc);
        cpu->cop0[kCop0Sr] = pop_sr_mode(cpu->read_word(tcb + GuestTcb::kSr));
        // Inside a handler the thread is resumed by jumping out of it, so registers, pc and SR
        // must all be loaded before this point, and the escape reason set before the jump.
        if (psx_get_in_exception()) {
            g_exc_escape_reason = kExcEscapeSyscall;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
    }
    return 1;
}

// Appends to the bounded report text; what does not fit is dropped.
void report_append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report_append(std::string& out, const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n <= 0) return;
    // vsnprintf returns the length the full text would have had, so a longer piece is cut to the
    // 511 characters that line really holds.
    std::size_t len = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    // Keeps the total at 16383 or less: with 16380 characters used, a piece of 10 is cut to 3. As
    // the size never passes that limit, the subtraction cannot wrap.
    if (out.size() + len >= kMisalignedReportLimit) len = kMisalignedReportLimit - 1 - out.size();
    out.append(line, len);
}

// Looks for places in RAM that hold exactly this value, to show where a bad pointer may have been
// loaded from. Only word-aligned offsets are checked, and the scan stops after 16 hits.
void ram_scan(std::string& out, u32 target) {
    report_append(out, "\n  RAM scan for 0x%08X:\n", target);
    const u8* ram = memory_get_ram_ptr();
    int found = 0;
    for (u32 off = 0; off + 4 <= kRamBytes && found < 16; off += 4) {
        // Built byte by byte, so the little-endian guest word is right on any host.
        u32 w = static_cast<u32>(ram[off]) | (static_cast<u32>(ram[off + 1]) << 8) |
                (static_cast<u32>(ram[off + 2]) << 16) | (static_cast<u32>(ram[off + 3]) << 24);
        if (w == target) {
            report_append(out, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, w);
            ++found;
        }
    }
    if (!found) report_append(out, "    (not found in 2MB PSX RAM)\n");
}

[[noreturn]] void misaligned_dispatch_fatal(CPUState* cpu, u32 vaddr, u32 key) {
    std::string out;
    out.reserve(kMisalignedReportLimit);
    report_append(out,
                  "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                  "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                  "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                  "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                  vaddr, vaddr & ~3u, key, cpu->pc, cpu->gpr[kRegRa], cpu->gpr[25], cpu->gpr[kRegV0],
                  cpu->gpr[kRegA0], cpu->gpr[kRegA1], cpu->gpr[kRegA2], cpu->gpr[kRegA3], cpu->cop0[kCop0Epc],
                  cpu->cop0[kCop0Sr], cpu->cop0[kCop0Cause]);
    const u64 seq = g_host.crash_trace_dispatch_seq_get();
    // seq is the running total of dispatches, and the loop prints the newest ones with the oldest
    // first: at 100 it shows entries 68 to 99, and below 32 it shows what there is.
    const int tail = seq < 32 ? static_cast<int>(seq) : 32;
    report_append(out, "\n  dispatch_tail (last %d of %llu):\n", tail, static_cast<unsigned long long>(seq));
    for (int i = 0; i < tail; ++i)
        report_append(out, "    [%3d] 0x%08X\n", i, g_host.crash_trace_dispatch_ring_get(seq - tail + static_cast<u64>(i)));
    // Both forms are searched, since memory may hold the pointer with or without its low bits.
    ram_scan(out, vaddr);
    ram_scan(out, vaddr & ~3u);
    std::fputs(out.c_str(), stderr);
    trap_crash(out.c_str());
}

// Jumps into short trampolines the translation never saw: emulate the few forms that only compute a
// target. Returns true when pc was set.
bool emulate_trampoline(CPUState* cpu, u32 vaddr) {
    // Reading whole words relies on vaddr being aligned; psx_unknown_dispatch sends misaligned
    // targets elsewhere first.
    const u32 w0 = cpu->read_word(vaddr);
    const u32 w1 = cpu->read_word(vaddr + 4);
    const u32 w2 = cpu->read_word(vaddr + 8);
    auto op = [](u32 w) { return w >> 26; };
    auto rs = [](u32 w) { return (w >> 21) & 31; };
    auto rt = [](u32 w) { return (w >> 16) & 31; };
    auto rd = [](u32 w) { return (w >> 11) & 31; };
    auto funct = [](u32 w) { return w & 0x3F; };
    auto is_jr = [&](u32 w, u32 reg) { return op(w) == 0 && funct(w) == 8 && rs(w) == reg; };
    if (op(w0) == 2) {  // J
        // J keeps the top four address bits of where it stands: the word 0x08004000 at 0x80020000
        // jumps to 0x80010000.
        cpu->pc = (vaddr & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
        return true;
    }
    if (op(w0) == 0 && funct(w0) == 8) {  // JR rs
        cpu->pc = cpu->gpr[rs(w0)];
        return true;
    }
    if (op(w0) == 9 && rs(w0) == 0 && is_jr(w1, rt(w0))) {  // ADDIU rt, zero, imm / JR rt
        // The third word sits in the delay slot of the JR and runs before the jump lands, so its
        // register load has to be done here. Register 0 is left out because it must stay zero.
        if (op(w2) == 9 && rs(w2) == 0 && rt(w2) != 0) cpu->gpr[rt(w2)] = sign_extend16(w2);
        cpu->pc = sign_extend16(w0);
        return true;
    }
    if (op(w0) == 15) {  // LUI r, hi
        const u32 r = rt(w0);
        u32 target;
        // ADDIU sign-extends its immediate and ORI does not: with an upper half of 0x8001 and a
        // lower half of 0xFFF0, ADDIU gives 0x8000FFF0 and ORI gives 0x8001FFF0.
        if (op(w1) == 9 && rs(w1) == r && rt(w1) == r) target = ((w0 & 0xFFFFu) << 16) + sign_extend16(w1);
        else if (op(w1) == 13 && rs(w1) == r && rt(w1) == r) target = ((w0 & 0xFFFFu) << 16) | (w1 & 0xFFFFu);
        else return false;
        if (is_jr(w2, r)) {
            cpu->pc = target;
            return true;
        }
        // A jump table: sll rd, rt, 2 / add(u) r, r, rd / lw r, off(r) / [nop] / jr r.
        const u32 w3 = cpu->read_word(vaddr + 12);
        const u32 w4 = cpu->read_word(vaddr + 16);
        const u32 w5 = cpu->read_word(vaddr + 20);
        const bool sll = op(w2) == 0 && funct(w2) == 0 && ((w2 >> 6) & 31) == 2;
        // The addition may name the table base and the scaled index in either order.
        const bool add = op(w3) == 0 && (funct(w3) == 0x20 || funct(w3) == 0x21) && rd(w3) == r &&
                         ((rs(w3) == r && rt(w3) == rd(w2)) || (rt(w3) == r && rs(w3) == rd(w2)));
        const bool lw = op(w4) == 0x23 && rs(w4) == r && rt(w4) == r;
        bool jr = is_jr(w5, r);
        // A nop may fill the load delay slot, in which case the JR is one word further on.
        if (!jr && w5 == 0) jr = is_jr(cpu->read_word(vaddr + 24), r);
        if (sll && add && lw && jr) {
            // The load offset is not added: the tables this matches use a zero offset.
            cpu->pc = cpu->read_word(target + 4 * cpu->gpr[rt(w2)]);
            return true;
        }
    }
    // No form matched; pc and the registers are as they were on entry.
    return false;
}

}  // namespace

bool psx_is_dispatchable(u32 pc) { return pc != 0 && pc != kExceptionSentinel; }

u32 traps_parity_rw(CPUState* cpu, u32 addr) { return cpu->read_word(addr); }

void trap_crash(const char* msg) {
    // A trap inside a nested handler can reach here while an outer report is being written: one report.
    if (!s_traps.crash_written) {
        // Set before the write starts, so that a trap raised during the write goes straight to the
        // halt.
        s_traps.crash_written = true;
        // Replaces the old report whole, so that a reader never sees half a line.
        std::string error;
        char path[kDiagnosticsPathMax];
        // A missing path or a failed write costs only the file; the halt below happens either way.
        if (diagnostics_path(kCrashFileName, path, sizeof path) &&
            !platform_write_user_file(path, std::string(msg) + "\n", &error))
            std::fprintf(stderr, "tessaly runtime: %s\n", error.c_str());
    }
    psx_fatal_halt(msg);
}

void trap_crash_fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // Text beyond the static buffer is cut, not overrun.
    std::vsnprintf(s_traps.message, sizeof s_traps.message, format, ap);
    va_end(ap);
    trap_crash(s_traps.message);
}

int psx_syscall(CPUState* cpu, u32) {
    const u32 code = cpu->gpr[kRegA0];
    switch (code) {
    case kSyscallEnterCritical:
        // Returns whether interrupts were enabled: 1 if the current enable bit was set, otherwise
        // 0. The bit must be read before the next line clears it.
        cpu->gpr[kRegV0] = cpu->cop0[kCop0Sr] & 1u;
        cpu->cop0[kCop0Sr] &= ~1u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case kSyscallExitCritical:
        cpu->gpr[kRegV0] = 0;
        // Sets the global interrupt enable, bit 0, and bit 10, the mask bit of the line that
        // carries the console's hardware interrupts.
        cpu->cop0[kCop0Sr] |= 0x401u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case kSyscallChangeThread: {
        // The schedulers are asked only outside an exception. A negative result means that they
        // did not take the switch, and the fallback then resumes the current thread.
        if (!psx_get_in_exception()) {
            const u32 target = cpu->gpr[kRegA1];
            int r = psx_hle_scheduler_enabled() ? psx_sched_change_thread_hle(cpu, target)
                                                : psx_sched_change_thread_fiber(cpu, target);
            if (r >= 0) return r;
        }
        return change_thread_fallback(cpu);
    }
    default:
        break;
    }
    // Other codes belong to the guest's own handler. A zero first word at the vector means that
    // none is installed.
    if (cpu->read_word(kExceptionVector) == 0)
        trap_crash_fmt("SYSCALL %u with no handler @ PC=0x%08X", code, cpu->pc);
    // EPC, Cause and SR must be set before the dispatch, because the handler reads them to find
    // the call and to return from it.
    cpu->cop0[kCop0Epc] = cpu->pc;
    // The mask clears bits 2 to 6, the exception code field; code 8 shifted left by two is 0x20.
    // Pending interrupt bits are kept.
    cpu->cop0[kCop0Cause] = (cpu->cop0[kCop0Cause] & 0xFFFFFF83u) | kCauseSyscall;
    push_sr_mode(cpu);
    psx_dispatch(cpu, (cpu->cop0[kCop0Sr] & kSrBev) ? kBevHandler : kExceptionVector);
    return 1;
}

void psx_break(CPUState* cpu, u32 code, u32 pc) {
    // Translated code keeps no running pc: the report's CPU block shows where the break was.
    if (cpu) cpu->pc = pc;
    trap_crash_fmt("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

void psx_arith_overflow(CPUState* cpu) { trap_crash_fmt("OVERFLOW @ PC=0x%08X", cpu->pc); }

// Every misaligned access is fatal, like the other traps: a report in the crash file always means that
// the program ended there, and the guest never runs on after an access it did not get. The hit number
// in the report therefore reads 1 in every report; it counts the calls of this process.
void psx_unaligned_access(CPUState* cpu, u32 addr, u32 pc) {
    ++s_traps.unaligned_hits;
    std::string out;
    report_append(out,
                  "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                  "  Callback table at 0x800DFEE0:",
                  addr, pc, cpu->gpr[kRegRa], cpu->gpr[kRegV0], cpu->gpr[kRegA0], cpu->gpr[25], s_traps.unaligned_hits);
    // Eleven words, the last at 0x800DFF08; the mask printed next is the word right after them.
    for (int i = 0; i < 11; ++i) report_append(out, " [%d]=0x%08X", i, cpu->read_word(0x800DFEE0u + 4u * i));
    report_append(out, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", cpu->read_word(0x800DFF0Cu), cpu->gpr[16],
                  cpu->gpr[17], cpu->gpr[18]);
    trap_crash(out.c_str());
}

// The order of the tests matters: the zero and sentinel targets come first because they are not
// guest code, the alignment test must precede the emulation that reads words at vaddr, and only a
// target that nothing handled is recorded and perhaps fatal.
void psx_unknown_dispatch(CPUState* cpu, u32 vaddr, u32 key) {
    if (vaddr == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    // Inside an exception the sentinel means that the handler has returned, so control leaves
    // through the exception jump. Outside one it is counted and then treated like any other
    // unknown target.
    if (vaddr == kExceptionSentinel) {
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
    }
    if (key == kUnknownDispatchSkipKey) {
        cpu->pc = 0;
        return;
    }
    if (vaddr & 3) misaligned_dispatch_fatal(cpu, vaddr, key);
    if (emulate_trampoline(cpu, vaddr)) return;
    // Recorded before the switch is looked at, so the event is noted whether or not the run ends
    // here.
    g_host.psx_unknown_dispatch_record(vaddr, key, cpu->gpr[kRegRa], cpu->gpr[kRegA0], cpu->gpr[kRegA1]);
    if (psx_env_on_unless_0("PSX_FAIL_FAST_UNKNOWN_DISPATCH", s_traps.fail_fast_switch)) {
        // The message points at the crash report only when one was really written.
        const char* report = g_host.psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        const std::string see = report ? std::string(" \xE2\x80\x94 see ") + report : std::string();
        trap_crash_fmt(
            "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X%s\n(recompiler "
            "discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; "
            "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
            vaddr, key, cpu->gpr[kRegRa], cpu->gpr[kRegA0], cpu->gpr[kRegA1], see.c_str());
    }
    // Reached only with the fail-fast switch off: the jump is dropped and the program goes on.
    g_pc0_reason = 4;
    cpu->pc = 0;
}

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp) {
    if (!s_traps.s_bail_first_latched) {
        s_traps.s_bail_first_latched = true;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = psx_frame_number();
        g_bail_first_in_exc = psx_get_in_exception();
    }
    // Mixes both parts of the key and keeps the low ten bits, a slot number from 0 to 1023.
    const u32 home = ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & (kBailSlots - 1);
    for (u32 i = 0; i < kBailProbe; ++i) {
        // The probe wraps round the end of the table: home 1020 with i 5 is slot 1.
        BailSlot& s = s_traps.s_bail_ledger[(home + i) & (kBailSlots - 1)];
        // Slots are not freed one at a time, so the first unused one proves that the pair is not
        // in the table yet.
        if (!s.used) {
            s = BailSlot{site_ra, wild_pc, site_sp, guest_sp, 1, psx_frame_number(), 1};
            ++s_traps.s_bail_unique;
            return;
        }
        if (s.site_ra == site_ra && s.wild_pc == wild_pc) {
            ++s.count;
            return;
        }
    }
    // All 16 probed slots belong to other pairs. The bail is added to the home slot, so the total
    // stays right, but that slot's count then covers more than its own pair and the unique number
    // does not grow.
    ++s_traps.s_bail_ledger[home].count;
}

// Reports the slot with the highest count; on a tie the lower slot wins. An empty ledger gives
// zeros, and null outputs are skipped.
void psx_bail_ledger_top(u32* site_ra, u32* wild_pc, u32* site_sp, u32* guest_sp, u64* count, u32* unique) {
    const BailSlot* best = nullptr;
    for (const BailSlot& s : s_traps.s_bail_ledger)
        if (s.used && (!best || s.count > best->count)) best = &s;
    if (site_ra) *site_ra = best ? best->site_ra : 0;
    if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = s_traps.s_bail_unique;
}

void psx_ra_tripwire(CPUState* cpu, u32 prev_ra, u32 pc, u32 site) {
    // Trips only on the change of the return address to 1 from another value, so the latched pc
    // and site show where it first went bad.
    if (g_ra_tw_latched || cpu->gpr[kRegRa] != 1 || prev_ra == 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_pc = pc;
    g_ra_tw_frame = psx_frame_number();
    g_ra_tw_in_exc = psx_get_in_exception();
    g_ra_tw_sp = cpu->gpr[kRegSp];
}

void traps_reset() {
    s_traps.crash_written = false;
    s_traps.fail_fast_switch = -1;
    s_traps.unaligned_hits = 0;
    for (BailSlot& s : s_traps.s_bail_ledger) s = BailSlot{};
    s_traps.s_bail_unique = 0;
    // The next bail overwrites the g_bail_first_ values, which keep their old contents until then.
    s_traps.s_bail_first_latched = false;
    g_sentinel_reach_traps = 0;
}
