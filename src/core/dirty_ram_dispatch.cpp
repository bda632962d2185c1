// The dirty-RAM dispatcher: runs guest code whose translation may not be used with the single-instruction
// interpreter until control reaches code that can run natively again, and keeps the hand-over between
// interpreted and translated code correct in both directions (call glue, call contract, interrupt polls
// at the hand-over points). It also slices translated blocks at interrupt deadlines.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "core/code_positions.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/dispatch_services.h"
#include "core/env_switch.h"
#include "core/fntrace.h"
#include "core/handoff.h"
#include "core/host_hooks.h"
#include "core/interp.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "core/psx_generated.h"
#include "core/traps.h"
#include "platform/fiber.h"



int g_precise_mode = 0;
u32 g_dirty_safe_resume_pc = 0;
int g_exec_phase = 0;
s32 g_psx_precise_slice = 0;
int g_dirty_interp_active = 0;
int g_mixed_depth = 0;
u32 g_cosim_dirty_pump_site = 0;
u32 g_dirty_interp_chain_target = 0;

u64 g_dirty_ram_insns_run = 0;
u64 g_dirty_ram_blocks_run = 0;
u64 g_dirty_window_dispatches = 0;
u64 g_dirty_ram_native_handoffs = 0;
u64 g_dirty_ram_guard_yields = 0;
u64 g_dirty_ram_unsupported_midblock = 0;
u64 g_async_rfe_fire_count = 0;
u64 g_dirty_pump_count = 0;
u64 g_dirty_pump_max_gap_insns = 0;
u64 g_pczero_count = 0;
u64 g_sentinel_reach_dirty = 0;
u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u64 g_dirty_ram_compiled_calls = 0;
u64 g_dirty_ram_line_checks = 0;

DirtyRunLatch g_pczero_latched{};
DirtyRunLatch g_dirty_last_stop{};
SliceExitRecord g_slice_exit{};
DirtyEntrySlot g_dirty_ram_pc_table[kDirtyEntryTableSlots];

namespace {

constexpr u32 kSentinelPc = 0x80000048u;
constexpr u32 kSiteFunction954 = 0x8001A954u;
constexpr u32 kSiteFunction264 = 0x80046264u;
constexpr u32 kGuardInsns = 1000000;
constexpr u32 kSliceMaxIters = 200000;
constexpr u64 kPumpGapInsns = 4095;
constexpr u32 kDebugHookEveryInsns = 4096;
constexpr u32 kEntryPollEvery = 64;
constexpr u32 kEntryProbeSlots = 128;
constexpr u32 kSrIec = 1u << 0;
constexpr u32 kSrIm2 = 1u << 10;
constexpr u32 kSoftIrqBits = 0x300;

enum PumpSite : u32 {
    kSiteBranch = 1,
    kSiteStop = 2,
    kSiteClean = 3,
    kSiteGuard = 4,
    kSiteCallReturn = 5,
    kSiteRunExit = 6,
    kSiteSlice = 7,
};

enum SliceExitReason : u32 { kSliceLeft = 1, kSliceUnsupported = 2, kSliceBail = 3, kSliceIterCap = 4 };

struct DispatchSwitches {
    long recursion_limit = -1;
    bool recursion_fired = false;
    int entry_poll = -1;
    int mixed_owner = -1;
    long mixed_stack_kb = -1;
    int precise_always = -1;
    long precise_margin = -1;
    int clean_line = -1;
    int handoff = -1;
};
DispatchSwitches s_sw;

struct PollState {
    u64 last_pump_insns = 0;
    u32 entry_poll_count = 0;
    // The interpreted run going on, and the branch target it went on at last with the instruction counts
    // then (the run's own, which counts a branch and its delay slot as one, and the interpreter's): a
    // loop's back edge.
    u64 run = 0;
    u64 edge_run = 0;
    u32 edge_pc = 0;
    u32 edge_step = 0;
    u64 edge_insns = 0;
};
PollState s_poll;

// The run goes on at c after a branch (step i of the run): when the instructions since the last edge were
// one iteration of a loop at c, the polling fast-forward may credit further iterations. Each credited one
// would have ended like this one (its quiet check, the same tests on c), so only the counts move; they
// stay short of the run's instruction guard and of the debug hook's next multiple, where a real
// iteration must arrive.
void forward_interpreted_loop(CPUState* ctx, u32 c, u32* i, u64* run_insns) {
    const bool edge_again = s_poll.edge_run == s_poll.run && c == s_poll.edge_pc && *i > s_poll.edge_step;
    const u64 steps = *i - s_poll.edge_step;
    const u64 insns = g_dirty_ram_insns_run - s_poll.edge_insns;
    s_poll.edge_run = s_poll.run;
    s_poll.edge_pc = c;
    s_poll.edge_step = *i;
    s_poll.edge_insns = g_dirty_ram_insns_run;
    if (!edge_again || insns == 0 || static_cast<u64>(*i) + 2 >= kGuardInsns) return;
    u64 limit = (kGuardInsns - 2 - static_cast<u64>(*i)) / steps;
    const u64 to_hook = kDebugHookEveryInsns - g_dirty_ram_insns_run % kDebugHookEveryInsns;
    if ((to_hook - 1) / insns < limit) limit = (to_hook - 1) / insns;
    if (limit == 0) return;
    const u64 n = psx_forward_interpreted_loop(ctx, c, static_cast<u32>(limit));
    if (n == 0) return;
    *i += static_cast<u32>(n * steps);
    *run_insns += n * steps;
    g_dirty_ram_insns_run += n * insns;
    s_poll.last_pump_insns = g_dirty_ram_insns_run;
    s_poll.edge_step = *i;
    s_poll.edge_insns = g_dirty_ram_insns_run;
}

// What the dispatcher does with a run that stopped at c, when all of it is to take c, note it and hand it
// straight back to the dirty-RAM dispatcher (*twice: once more should that not run it; *key for the unknown
// dispatch after): true then.
__attribute__((always_inline)) inline bool dispatcher_hands_back(u32 c, u32 stop, u32* key, bool* twice) {
    if (!(c != 0 && c != stop && !g_psx_call_bail && !g_rfe_escape_pending && fntrace_dispatch_is_quiet(c) &&
          psx_dispatch_routes_to_interpreter(c, key)))
        return false;
    *twice = psx_game_address_in_text(c) && dirty_ram_is_dirty(c & kPhysMask) != 0;
    return true;
}

// A loop in clean code that has no translation to run stops its run at every instruction (each following
// one is handed back by the dispatcher, with an interrupt check before and an entry after). The edge at
// the loop's head, right after its check, is where the polling fast-forward may credit further iterations
// of such a loop: each repeats the checks and entries of the one just seen, which only count (the quiet
// checks, the entries and their every-64th check, the instructions and runs). The credit ends short of a
// check that polls the host and of the debug hook's next multiple, where a real iteration must arrive.
struct ReentryEdge {
    bool valid = false;
    u32 pc = 0;
    u64 dispatches = 0;
    u64 insns = 0, entries = 0, runs = 0, blocks = 0;
    QuietCheckCounts checks{};
};
ReentryEdge s_reentry;

// The iterations credited (0: none; then nothing but the look's own records moved).
__attribute__((always_inline)) inline u64 forward_reentered_loop(CPUState* ctx, u32 c) {
    const QuietCheckCounts q = psx_quiet_check_counts();
    const ReentryEdge seen = s_reentry;
    const ReentryEdge now{true, c, g_psx_dispatch_steps, g_dirty_ram_insns_run, s_poll.entry_poll_count,
                          s_poll.run, g_dirty_ram_blocks_run, q};
    s_reentry = now;
    const u64 d_checks = q.checks - seen.checks.checks;
    const u64 d_entries = now.entries - seen.entries;
    const u64 d_insns = now.insns - seen.insns;
    // One iteration since the last edge: the same head, no dispatch, only quiet checks that counted.
    const bool again = seen.valid && seen.pc == c && seen.dispatches == now.dispatches && q.last_only_counted &&
                       d_checks != 0 && d_checks == q.quiet - seen.checks.quiet &&
                       d_checks == q.maintenance - seen.checks.maintenance && d_entries != 0 && d_insns != 0;
    // Entry checks fall where the entry count reaches a multiple of kEntryPollEvery.
    auto entry_checks = [](u64 from, u64 to) { return to / kEntryPollEvery - from / kEntryPollEvery; };
    u64 limit = 0;
    u64 base_checks = 0;
    if (again) {
        base_checks = d_checks - entry_checks(seen.entries, now.entries);
        const u64 per = base_checks + (d_entries + kEntryPollEvery - 1) / kEntryPollEvery;
        const u64 to_poll = psx_quiet_checks_to_poll();
        limit = to_poll > 2 ? (to_poll - 2) / per : 0;
        const u64 to_hook = kDebugHookEveryInsns - g_dirty_ram_insns_run % kDebugHookEveryInsns;
        if ((to_hook - 1) / d_insns < limit) limit = (to_hook - 1) / d_insns;
        if (limit > 0xFFFFFFFFu) limit = 0xFFFFFFFFu;
    }
    const u64 n = poll_forward_repeat_interpreted(ctx, c, static_cast<u32>(limit), !again);
    if (n == 0) return 0;
    const u64 entries_after = now.entries + n * d_entries;
    psx_count_quiet_checks(n * base_checks + entry_checks(now.entries, entries_after));
    s_poll.entry_poll_count = static_cast<u32>(entries_after);
    s_poll.run += n * (now.runs - seen.runs);
    g_dirty_ram_blocks_run += n * (now.blocks - seen.blocks);
    g_dirty_ram_insns_run += n * d_insns;
    s_poll.last_pump_insns = g_dirty_ram_insns_run;
    s_reentry = ReentryEdge{true, c, g_psx_dispatch_steps, g_dirty_ram_insns_run, s_poll.entry_poll_count,
                            s_poll.run, g_dirty_ram_blocks_run, psx_quiet_check_counts()};
    return n;
}

struct CallRetWatch {
    u32 lo = 0;
    u32 hi = 0;
};
CallRetWatch s_callret;

// A game table entry starts at the RAM word a: the hand-off test after every sequential interpreted
// instruction is one bit test instead of a table search.
bool game_entry_at(u32 a) { return is_ram_word_address(a) && psx_game_may_have_entry(a); }

inline u32 phys(u32 a) { return a & kPhysMask; }
inline u32 ram_off(u32 a) { return a & 0x1FFFFFFFu; }
inline bool dirty_at(u32 a) { return dirty_ram_is_dirty(ram_off(a)) != 0; }

long recursion_limit() {
    if (s_sw.recursion_limit < 0) {
        long v = psx_env_long("PSX_RECURSION_LIMIT", 256);
        s_sw.recursion_limit = v < 32 ? 32 : v;
    }
    return s_sw.recursion_limit;
}

// Host stack bytes in use below the base of the stack that runs now: the running fiber's own stack in
// fiber mode, else the thread's stack.
}  // namespace

u64 dirty_ram_host_stack_used_bytes() {
    const char* frame = static_cast<const char*>(__builtin_frame_address(0));
    const void* lo = nullptr;
    const void* hi = nullptr;
    if (platform_fiber_current_stack(&lo, &hi)) return static_cast<u64>(static_cast<const char*>(hi) - frame);
    static thread_local const char* base = nullptr;
    if (!base) {
        pthread_attr_t attr;
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        base = addr ? static_cast<const char*>(addr) + size : frame;
    }
    return base > frame ? static_cast<u64>(base - frame) : 0;
}

namespace {

bool host_stack_over_limit() {
    if (!psx_env_on_unless_0("PSX_MIXED_OWNER", s_sw.mixed_owner)) return false;
    if (s_sw.mixed_stack_kb < 0) {
        long v = psx_env_long("PSX_MIXED_STACK_KB", 700);
        s_sw.mixed_stack_kb = v < 64 ? 64 : v;
    }
    return dirty_ram_host_stack_used_bytes() > static_cast<u64>(s_sw.mixed_stack_kb) * 1024;
}

// Slots follow the words of RAM, so that the entries of a straight line of code (one for each instruction
// when every one of them is a dispatch of its own) share cache lines.
DirtyEntrySlot* entry_slot(u32 offset) {
    u32 h = (offset >> 2) & (kDirtyEntryTableSlots - 1);
    for (u32 k = 0; k < kEntryProbeSlots; ++k) {
        DirtyEntrySlot& s = g_dirty_ram_pc_table[(h + k) & (kDirtyEntryTableSlots - 1)];
        if (s.entries == 0) {
            s.offset = offset;
            return &s;
        }
        if (s.offset == offset) return &s;
    }
    return nullptr;
}

// entry_slot with its most common answer inline: the first slot of the probe, holding offset already.
__attribute__((always_inline)) inline DirtyEntrySlot* known_entry_slot(u32 offset) {
    DirtyEntrySlot& s = g_dirty_ram_pc_table[(offset >> 2) & (kDirtyEntryTableSlots - 1)];
    if (s.offset == offset && s.entries != 0) return &s;
    return entry_slot(offset);
}

// A mark already set lies in its page's span (a store clears marks and span together), so only a new one is
// noted.
__attribute__((always_inline)) inline void mark_dispatch_bit(u32 a) {
    if (!is_ram_word_address(a)) return;
    const u32 word = (a & kRamOffsetMax) >> 2;
    u8& byte = g_dirty_ram_dispatch_pc_bitmap[word >> 3];
    const u8 bit = static_cast<u8>(1u << (word & 7));
    if (byte & bit) return;
    byte |= bit;
    dirty_ram_exec_mark_noted(word >> 3);
}

// An instruction that makes no interrupt check and changes nothing a check looks at, but through an I/O
// access (counted apart): no jump, branch or call (a delay slot and a callee run inside it), no move of a
// coprocessor 0 register nor return from an exception, no system call or break.
inline bool line_plain(u32 w) {
    // One bit test, SPECIAL by its function field and the others by their opcode (SPECIAL's own bit is set
    // in the opcodes' mask, which only the function field's test reads then).
    constexpr u64 kNotPlainFunct = (1ull << 0x08) | (1ull << 0x09) | (1ull << 0x0C) | (1ull << 0x0D);
    constexpr u64 kNotPlainOp = 0xFFull | (1ull << 0x10);
    const u32 op = w >> 26;
    const u64 not_plain = op == 0 ? kNotPlainFunct : kNotPlainOp;
    const u32 bit = op == 0 ? (w & 63) : op;
    return ((not_plain >> bit) & 1u) == 0;
}

// A branch that only picks the next address: a conditional one that does not link (BEQ, BNE, BLEZ, BGTZ,
// BLTZ, BGEZ) or J. Its delay slot runs inside it, and the next address is its target or, not taken, the word
// after the slot (else the slot raised an exception). The target, 0 for any other word.
inline u32 line_branch_target(u32 w, u32 c) {
    const u32 op = w >> 26;
    if ((op >= 0x04 && op <= 0x07) || (op == 0x01 && ((w >> 16) & 0x1Fu) <= 1))
        return c + 4 + (static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xFFFFu))) << 2);
    if (op == 0x02) return ((c + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
    return 0;
}

// The interrupt checks at the boundaries of a clean straight line, credited. After a check at one of its
// boundaries that was made (not skipped as one at the cycle and pc of the last full check), took the quiet
// path and only counted, the check at a later boundary takes that path again, when nothing it looks at can
// have changed since: only plain instructions ran, no I/O access was made, no device service ran (the clock
// may have moved by a unit's wait short of the deadline, but the deadline stands where the opening check
// left it, and every service pass sets a later one) and the flush at this one passes no deadline either,
// nothing is pending in I_STAT or raised in software, no netplay match or idle skip is armed, no bail is
// pending, it is not at the cycle and pc of the last full check, and it is not one that polls the host.
// Credited checks are counted before anything else checks or could read the counts. What plain
// instructions without an I/O access and without a service pass cannot change (what is pending, the modes
// and switches named) is asked once, at the check that opens the credit, and so is the global part of the
// dispatcher's hand-back (no bail, exception escape, per-dispatch service, trace or overlay loader armed,
// no text image).
struct LineCredit {
    bool live = false;
    bool hands_back = false;  // the hand-back's global part holds while the credit does
    u32 pending = 0;      // checks credited, not yet counted
    u32 budget = 0;       // checks from the last one made to the one that polls the host
    u64 mmio = 0;         // I/O accesses at the last boundary
    u64 deadline = 0;     // the devices' service deadline at the check that opened the credit
    u64 latched_cycle = 0;
    u32 latched_pc = 0;
    void count() {
        count_pending();
        live = false;
    }
    // The credited checks counted, the credit going on (the one that polls the host as far as it was).
    void count_pending() {
        if (pending) {
            psx_count_quiet_checks(pending);
            g_dirty_ram_line_checks += pending;
            budget -= pending;
        }
        pending = 0;
    }
    // The check at the boundary c after w would take the quiet path and only count: it is credited, with
    // the batch moved into the clock as its flush moves it.
    __attribute__((always_inline)) bool credit(u32 w, u32 c) {
        if (!(live && holds(line_plain(w), mmio, deadline, pending, budget, latched_cycle, latched_pc, c)))
            return false;
        take();
        ++pending;
        return true;
    }
    // The tests of a boundary (each is nearly always met), as one; plain: the instruction before it was.
    __attribute__((always_inline)) static bool holds(bool plain, u64 mmio, u64 deadline, u32 pending, u32 budget,
                                                     u64 latched_cycle, u32 latched_pc, u32 c) {
        const u64 now = psx_cycle_count;
        const u64 at = now + g_psx_cyc_batch;
        return plain & (g_mmio_access_count == mmio) & (psx_next_service_cycle == deadline) & (at < deadline) &
               (pending + 1 < budget) & !((at == latched_cycle) & (phys(c) == phys(latched_pc)));
    }
    // The credited check's flush: the batch into the clock.
    __attribute__((always_inline)) static void take() {
        if (const u32 b = g_psx_cyc_batch) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count += b;
        }
    }
    // After the check at the boundary c: it opens the credit when it was made and only counted, and
    // nothing pending or a mode makes the next one differ. in_place: the dispatch may make the next pass
    // in place (its run is the dispatcher's, no overlay fall-back is logged).
    void made(const CPUState* ctx, u32 c, bool in_place) {
        const QuietCheckCounts q = psx_quiet_check_counts();
        const u64 now = psx_get_cycle_count();
        live = q.last_only_counted && !(now == q.latched_cycle && phys(c) == phys(q.latched_pc)) &&
               ((i_stat & i_mask) == 0) && ((ctx->cop0[kCop0Cause] & ctx->cop0[kCop0Sr] & kSoftIrqBits) == 0) &&
               !host_armed(kHostArmedNetplay) &&
               ((g_idle_skip_enabled | g_psx_call_bail | g_ls_replay_active | g_event_step_conservative) == 0) &&
               g_psx_cyc_local_acc == nullptr;
        if (!live) return;
        // (The trace's quiet test for any game text address: its only address test is a lower bound.)
        hands_back = in_place && !g_rfe_escape_pending && !g_fntrace_gate.loud &&
                     fntrace_dispatch_is_quiet_but_gate(kGameTextStart) && !host_armed(kHostArmedOverlayLoader) &&
                     !dirty_ram_text_image_registered();
        budget = q.to_poll;
        mmio = g_mmio_access_count;
        deadline = psx_next_service_cycle;
        latched_cycle = q.latched_cycle;
        latched_pc = q.latched_pc;
    }
};

// A pass's end as its counts and the machine keep it: one more pass, its instructions in its entry slot, and
// a load still in flight lands. (The quiet line's loop makes the same end with its counts in registers.)
__attribute__((always_inline)) inline void count_pass_end(CPUState* ctx, DirtyEntrySlot* slot, u64 run_insns) {
    ++g_dirty_ram_blocks_run;
    if (slot) slot->insns += run_insns;
    dirty_ram_ld_delay_commit(ctx);
}

// Passes in place along a clean line of game text while every boundary is quiet: its check is credited
// (LineCredit::hands_back holds) and the dispatcher hands its address straight back. Each pass is the one
// the dispatcher's loop would make: the last one's end (its instructions to its entry slot, a load in
// flight landed; the batch is empty, the credit moved it), the code position marked, the new one's entry
// (slot, dispatch mark, entry poll count, its every-64th check credited as the boundaries' are, run) and
// its instruction. Nothing but these plain instructions runs between two boundaries, and none of them
// reads the counts that only the dispatcher and the host read (instructions, blocks, runs, entry polls,
// credited checks): these are kept in registers and stored when the line stops. It stops where a pass
// differs: at a site the trace notes or an entry poll that would poll the host (kQuietStart: the last pass
// ended, the next one not started), at an instruction that is not plain
// (kQuietWord: the pass started, the instruction not run) or after an instruction whose boundary is not
// such a one (kQuietExec: the instruction ran, its result in q, nothing after it counted).
enum QuietStop : u32 { kQuietStart, kQuietWord, kQuietExec };
struct QuietLine {
    u32 c = 0;                       // the boundary, then where the line stopped (the pass's address)
    u32 key = 0;                     // the route's key at c
    DirtyEntrySlot* slot = nullptr;  // the pass's entry slot
    u64 run_insns = 0;               // the ending pass's instructions
    u32 w = 0;                       // kQuietExec: the instruction, its result and next address
    int ended = 0;
    u32 next = 0;
    u32 entry_checked = 0;  // the pass whose entry check was credited last, when no boundary's was after it
};

// The route's answer at next, the pass after a quiet boundary, whose page is clean: the dispatcher hands it
// straight back to the interpreter, with the key of its unknown dispatch. keys: the route's tests that depend
// on no address are met (see run_quiet_line); with them the key of game text outside the shell is its offset.
__attribute__((always_inline)) inline bool quiet_route(u32 next, const u8* keys, u32* key) {
    const u32 g = phys(next);
    if (keys && (g & 3) == 0 && g >= kGameTextStart && g < kGameTextEnd && !(g >= kShellRamStart && g < kShellRamEnd)) {
        *key = g;
        return !ram_word_bit(keys, g);
    }
    return psx_dispatch_routes_to_interpreter(next, key) && psx_game_address_in_text(next);
}
inline const u8* quiet_route_keys() { return !g_psx_bios_hle_hook && psx_bios_active ? g_bios_ram_keys : nullptr; }

__attribute__((always_inline)) inline u32 run_quiet_line(CPUState* ctx, QuietLine& q, LineCredit& credit,
                                                         u32 stop, bool entry_poll_on) {
    u32 c = q.c;
    u32 key = q.key;
    DirtyEntrySlot* slot = q.slot;
    u64 run_insns = q.run_insns;
    u32 pending = credit.pending;
    const u64 deadline = credit.deadline;
    const u32 budget = credit.budget;
    const u64 mmio = credit.mmio;
    const u64 latched_cycle = credit.latched_cycle;
    const u32 latched_pc = credit.latched_pc;
    u32 entry_polls = entry_poll_on ? s_poll.entry_poll_count : 0;
    // The passes that ended (one a turn of the loop); the runs and instructions follow from it and the stop.
    u64 blocks = 0;
    // c's page is clean: the next boundary's page is asked again only when it is another one or a page
    // was marked dirty since (every new mark moves the code generation).
    u32 clean_page = ram_off(c) >> kDirtyPageShift;
    u32 code_gen = g_dirty_ram_code_gen;
    // The route's tests that depend on no address (no BIOS hook, the key bitmap of RAM, the BIOS active):
    // with them met, the key of an address of game text outside the shell is its offset.
    const u8* const keys = quiet_route_keys();
    // The pass whose entry check was credited, until the check at its boundary is (0: none).
    u32 entry_checked = 0;
    u32 stopped;
    for (;;) {
        ++blocks;
        if (slot) slot->insns += run_insns;
        dirty_ram_ld_delay_commit(ctx);
        psx_code_position_note(c);
        ctx->pc = 0;
        // An entry poll due is a check like the boundaries' (nothing is pending, the batch is empty): it is
        // credited unless it is the one that polls the host.
        const bool entry_check = entry_poll_on && (entry_polls + 1) % kEntryPollEvery == 0;
        if (c == kSiteFunction954 || c == kSiteFunction264 || (entry_check && pending + 1 >= budget)) {
            stopped = kQuietStart;
            break;
        }
        run_insns = 0;
        slot = known_entry_slot(ram_off(c));
        if (slot) ++slot->entries;  // the chain target is c: no fresh entry
        mark_dispatch_bit(c);
        if (entry_poll_on) ++entry_polls;
        if (entry_check) {
            ++pending;
            entry_checked = c;
        }
        const u32 w = fetch_word(phys(c));
        if (!line_plain(w)) {
            stopped = kQuietWord;
            break;
        }
        u32 next = 0;
        const int ended = exec_one_fetched(ctx, c, w, &next);
        u32 next_key = 0;
        const u32 next_page = ram_off(next) >> kDirtyPageShift;
        const bool clean = (next_page == clean_page && g_dirty_ram_code_gen == code_gen) || !dirty_at(next);
        const bool routed = quiet_route(next, keys, &next_key);
        if ((ended | g_unsupported_seen) != 0 || (stop && next == stop) || !clean ||
            !LineCredit::holds(true, mmio, deadline, pending, budget, latched_cycle, latched_pc, next) || !routed) {
            q.w = w;
            q.ended = ended;
            q.next = next;
            stopped = kQuietExec;
            break;
        }
        run_insns = 1;
        entry_checked = 0;  // the boundary's check leaves what the opening check left
        clean_page = next_page;
        code_gen = g_dirty_ram_code_gen;
        c = next;
        key = next_key;
        LineCredit::take();
        ++pending;
    }
    if (entry_checked) psx_note_credited_entry_check(entry_checked);
    q.entry_checked = entry_checked;
    // Every turn but the last ran its instruction; the last one's run started unless it stopped at its start.
    g_dirty_ram_insns_run += blocks - 1;
    s_poll.last_pump_insns = g_dirty_ram_insns_run;
    g_dirty_ram_blocks_run += blocks;
    s_poll.run += stopped == kQuietStart ? blocks - 1 : blocks;
    if (entry_poll_on) s_poll.entry_poll_count = entry_polls;
    credit.pending = pending;
    q.c = c;
    q.key = key;
    q.slot = slot;
    return stopped;
}

// The quiet line stopped at a word that is not plain (kQuietWord, its pass started): where that is a branch
// that only picks the next address (line_branch_target) and its delay slot is plain, it runs, and where its
// end is a boundary like the line's (into clean text the dispatcher hands straight back, its check credited),
// the end is made as the passes make it: the check counted with those before it, then the look at the branch
// end (forward_reentered_loop), which reads the counts and the pc the check leaves. The branch's pass then ends
// (q.run_insns to q.slot) and the next one starts at q.c: kOn, in the quiet line; kShort, as after a quiet
// boundary where the next two words are not both plain (for so short a line the loop's stop costs more than it
// saves). kStart: the look credited iterations; the branch's pass ended, the next one starts as the passes'
// own start (as kQuietStart). kRan: the branch ran, its boundary is not such a one (its instruction, result and
// next address in q, nothing after it counted). kNone: not run.
enum class QuietBranch { kNone, kRan, kOn, kShort, kStart };
__attribute__((noinline)) QuietBranch quiet_branch(CPUState* ctx, QuietLine& q, LineCredit& credit, u32 stop) {
    const u32 c = q.c;
    const u32 w = fetch_word(phys(c));
    const u32 taken = line_branch_target(w, c);
    // After a credited entry check the boundary's check leaves another record than the one the line left.
    if (taken == 0 || q.entry_checked == c || !line_plain(fetch_word(phys(c + 4)))) return QuietBranch::kNone;
    u32 next = 0;
    q.w = w;
    q.ended = exec_one_fetched(ctx, c, w, &next);
    q.next = next;
    const u32 to = ctx->pc;
    u32 key = 0;
    if (g_unsupported_seen || (to != taken && to != c + 8) || (stop && to == stop) || dirty_at(to) ||
        !LineCredit::holds(true, credit.mmio, credit.deadline, credit.pending, credit.budget, credit.latched_cycle,
                           credit.latched_pc, to) ||
        !quiet_route(to, quiet_route_keys(), &key))
        return QuietBranch::kRan;
    ++g_dirty_ram_insns_run;
    LineCredit::take();
    ++credit.pending;
    credit.count_pending();
    s_poll.last_pump_insns = g_dirty_ram_insns_run;
    ctx->pc = 0;
    const bool forwarded = forward_reentered_loop(ctx, to) != 0;
    q.c = to;
    q.key = key;
    q.run_insns = 1;
    if (forwarded) {
        count_pass_end(ctx, q.slot, q.run_insns);
        psx_code_position_note(to);
        return QuietBranch::kStart;
    }
    return line_plain(fetch_word(phys(to))) && line_plain(fetch_word(phys(to + 4))) ? QuietBranch::kOn
                                                                                    : QuietBranch::kShort;
}

// The interrupt poll at a hand-over point: true = leave (the check redirected execution or a bail is
// pending), false = go on at addr (the context's pc is then 0). The batch reaches the clock first, as the
// check itself would move it (nothing is in it when the check is skipped: the last one was at this cycle).
__attribute__((always_inline)) inline bool poll_leaves(CPUState* ctx, u32 addr, u32 site) {
    s_poll.last_pump_insns = g_dirty_ram_insns_run;
    ctx->pc = addr;
    psx_cyc_batch_flush();
    {
        // Set for the check (nothing reads them when it is skipped).
        const u32 saved_resume = g_dirty_safe_resume_pc;
        const u32 saved_site = g_cosim_dirty_pump_site;
        g_dirty_safe_resume_pc = addr;
        g_cosim_dirty_pump_site = site;
        psx_check_interrupts_unless_checked_at(ctx, addr);
        g_dirty_safe_resume_pc = saved_resume;
        g_cosim_dirty_pump_site = saved_site;
    }
    if (g_psx_call_bail) return true;
    if (ctx->pc == 0 && addr != 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = addr;
    }
    if (phys(ctx->pc) != phys(addr)) return true;
    ctx->pc = 0;
    return false;
}

void latch_stop(u32 entry, CPUState* ctx, u64 insns, u32 pc, u32 word, const char* reason) {
    g_dirty_last_stop = DirtyRunLatch{1, entry, ctx->gpr[kRegRa], ctx->gpr[kRegSp], insns, pc, word,
                                      psx_get_in_exception(), g_dirty_safe_resume_pc, reason};
}

struct SavedActivity {
    int active;
    int phase;
};
SavedActivity enter_interp() {
    SavedActivity s{g_dirty_interp_active, g_exec_phase};
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    return s;
}
void leave_interp(SavedActivity s) {
    g_dirty_interp_active = s.active;
    g_exec_phase = s.phase;
}

// A translated game call of the dispatcher or of interpreted code; kept, the entry of the guard's yes kept
// for t when the caller holds it (the run psx_dispatch_game_compiled would make of it).
__attribute__((always_inline)) inline int run_translated_with(CPUState* ctx, u32 t, const GameDispatchEntry* kept) {
    ++g_mixed_depth;
    if (g_ls_func_watch) ls_func_enter(t, ctx);
    int saved = g_exec_phase;
    g_exec_phase = 3;
    int res = 1;
    if (kept) {
        psx_run_game_entry(ctx, t, kept);
    } else {
        res = psx_dispatch_game_compiled(ctx, t);
    }
    g_exec_phase = saved;
    if (g_ls_func_watch) ls_func_exit(t, ctx, res);
    --g_mixed_depth;
    return res;
}

int run_translated(CPUState* ctx, u32 t) { return run_translated_with(ctx, t, nullptr); }

// The call contract after a call that ran natively: sp kept and ra at the return address.
int contract_after_native(CPUState* ctx, u32 ret, u32 sp0, bool check, u32* next) {
    if (g_psx_call_bail || ctx->pc) return 1;
    if (check && psx_call_contract(ctx, ret, sp0)) return 1;
    ctx->pc = ret;
    if (dirty_ram_pump_boundary(ctx, ret, kSiteCallReturn)) return 1;
    *next = ret;
    ctx->pc = 0;
    return 0;
}

// A watched call: what it saw at the call, completed and stored when it ends. Only a watched one fills the
// record: the glue opens one at every call, and clearing the whole record each time costs more than the call.
struct CallRetOpen {
    bool watched = false;
    CallRetRecord r;
    u64 static_hits, blocks, exc_entries;
};

u64 exception_entries_now() {
    u64 entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    return entries;
}

CallRetOpen callret_begin(const CPUState* ctx, u32 pc, u32 target) {
    CallRetOpen o;
    // Outside the watched range (none while the watch is off: lo is not below hi then).
    if (pc < s_callret.lo || pc >= s_callret.hi) return o;
    o.watched = true;
    o.r = CallRetRecord{};
    o.r.cycle = psx_get_cycle_count();
    o.r.frame = psx_frame_number();
    o.r.pc = pc;
    o.r.target = target;
    o.r.sp_b = ctx->gpr[kRegSp];
    o.r.ra_b = ctx->gpr[kRegRa];
    o.r.s0_b = ctx->gpr[16];
    o.r.s3_b = ctx->gpr[19];
    o.static_hits = g_dispatch_static_hits;
    o.blocks = g_dirty_ram_blocks_run;
    o.exc_entries = exception_entries_now();
    return o;
}

void callret_end(CallRetOpen& o, const CPUState* ctx, u32 path, u32 resume_pc) {
    if (!o.watched) return;
    CallRetRecord& r = o.r;
    r.path = path;
    r.pc_a = resume_pc;
    r.ra_a = ctx->gpr[kRegRa];
    r.sp_a = ctx->gpr[kRegSp];
    r.s0_a = ctx->gpr[16];
    r.s3_a = ctx->gpr[19];
    r.v0_a = ctx->gpr[2];
    r.bail = static_cast<u32>(g_psx_call_bail);
    r.rfe = g_rfe_escape_pending;
    r.esc = g_exc_escape_reason;
    r.in_exc = psx_get_in_exception() ? 1 : 0;
    r.d_static = static_cast<u32>(g_dispatch_static_hits - o.static_hits);
    r.d_blocks = static_cast<u32>(g_dirty_ram_blocks_run - o.blocks);
    r.d_exc = static_cast<u32>(exception_entries_now() - o.exc_entries);
    r.last_func = g_debug_current_func_addr;
    g_callret_ring[g_callret_seq % kCallRetRingEntries] = r;
    ++g_callret_seq;
}

// The full interrupt check at a hand-over site, which reads the resume address and the site while it runs.
void check_interrupts_at_site(CPUState* ctx, u32 resume, u32 site) {
    const u32 saved_resume = g_dirty_safe_resume_pc;
    const u32 saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
}

bool slice_deliverable(const CPUState* ctx) {
    u32 sr = ctx->cop0[kCop0Sr];
    u32 soft = sr & ctx->cop0[kCop0Cause] & kSoftIrqBits;
    u32 pending = (i_stat & i_mask) | soft;
    return pending && !psx_get_in_exception() && (sr & kSrIec) && ((sr & kSrIm2) || soft);
}

// Delivers the interrupt due at addr inside a slice; answers the address to go on at.
u32 slice_deliver(CPUState* ctx, u32 addr, bool count_async) {
    ctx->pc = addr;
    g_slice_exit.irq_sr = ctx->cop0[kCop0Sr];
    g_slice_exit.irq_istat = i_stat;
    g_slice_exit.irq_imask = i_mask;
    g_slice_exit.irq_pc = addr;
    check_interrupts_at_site(ctx, addr, kSiteSlice);
    u32 cur = addr;
    if (ctx->pc) {
        cur = ctx->pc;
    } else if (count_async) {
        ++g_async_rfe_fire_count;
    }
    ++g_slice_irq_taken;
    return cur;
}

bool slice_exit_test(u32 a) {
    return !psx_game_address_in_text(a) || dirty_at(a) || psx_game_is_function_entry(a);
}

}  // namespace

CallRetRecord g_callret_ring[kCallRetRingEntries];
u64 g_callret_seq = 0;

int psx_exec_phase() { return g_exec_phase; }
int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
void dirty_ram_interp_set_active(int on) { g_dirty_interp_active = on; }
int dirty_ram_pump_site_pending() { return g_cosim_dirty_pump_site != 0 ? 1 : 0; }
void dirty_ram_forget_pump_site() { g_cosim_dirty_pump_site = 0; }
int callret_armed() { return s_callret.lo < s_callret.hi ? 1 : 0; }
void callret_set_range(u32 lo, u32 hi) { s_callret = CallRetWatch{lo, hi}; }
void callret_get_range(u32* lo, u32* hi) {
    if (lo) *lo = s_callret.lo;
    if (hi) *hi = s_callret.hi;
}

DirtyBlockLogRecord g_dirty_ram_block_log{};
u64 g_dirty_ram_block_log_seq = 0;
DirtyFlowLogRecord g_dirty_ram_flow_log{};
u64 g_dirty_ram_flow_log_seq = 0;
DirtyInsnLogRecord g_dirty_ram_insn_log{};
u64 g_dirty_ram_insn_log_seq = 0;

void dirty_ram_log_marker(u32 pc, u32 target, int transferred) {
    const CPUState* c = debug_cpu_ptr;
    if (g_insn_log_frozen || !c) return;
    DirtyInsnLogRecord& r = g_dirty_ram_insn_log;
    r = DirtyInsnLogRecord{};
    r.seq = g_dirty_ram_insn_log_seq++;
    r.pc = pc;
    r.insn = c->read_word ? c->read_word(pc) : 0;
    r.next_pc = transferred ? target : pc + 4;
    r.target = target;
    r.before_s0 = r.after_s0 = c->gpr[16];
    r.sp = c->gpr[kRegSp];
    r.ra = c->gpr[kRegRa];
    r.v0 = c->gpr[2];
    r.v1 = c->gpr[3];
    r.a0 = c->gpr[4];
    r.a1 = c->gpr[5];
    r.a2 = c->gpr[6];
    r.a3 = c->gpr[7];
    r.t0 = c->gpr[8];
    r.t1 = c->gpr[9];
    r.t2 = c->gpr[10];
    r.at = c->gpr[1];
    r.k0 = c->gpr[26];
    r.k1 = c->gpr[27];
    r.frame = psx_frame_number();
    r.transferred = transferred ? 1 : 0;
}

u32 g_insn_freeze_addr = 0;
u32 g_insn_freeze_nth = 0;
u32 g_insn_freeze_count = 0;

void dirty_ram_irq_ambient_resync_after_restore() {
    s_poll.entry_poll_count = 0;
    s_poll.last_pump_insns = g_dirty_ram_insns_run;
    s_poll.edge_pc = 0;
}

void psx_precise_slice_init_from_env() {
    const char* v = std::getenv("PSX_PRECISE_SLICE");
    g_psx_precise_slice = (v && v[0] == '1') ? 1 : 0;
}

void dirty_ram_dispatch_reset_switches() { s_sw = DispatchSwitches{}; }

int psx_call_contract(CPUState* ctx, u32 ret, u32 sp0) {
    u32 sp = ctx->gpr[kRegSp];
    u32 ra = ctx->gpr[kRegRa];
    if (sp == sp0 && phys(ra) == phys(ret)) return 0;
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(ret, sp0, ra, sp);
    ctx->pc = ra;
    return 1;
}

int dirty_ram_pump_boundary(CPUState* ctx, u32 pc, u32 site) { return poll_leaves(ctx, pc, site) ? 1 : 0; }

int interp_enter_compiled(CPUState* ctx, u32 t) {
    if (t == kSiteFunction954) fntrace_site_note(kFntraceSiteInterp954);
    // Without the text image nothing runs natively, and most branch targets start no translated function
    // (the entry bitmap says so for RAM): neither needs the table's search.
    if (!dirty_ram_text_image_registered()) return 0;
    if (is_ram_word_address(t) && !game_entry_at(t)) return 0;
    if (!psx_game_text_native_ok(t)) return 0;
    if (host_stack_over_limit()) {
        ctx->pc = t;
        g_psx_call_bail = 1;
        return 1;
    }
    return run_translated(ctx, t);
}

int dispatch_nonlocal_call(CPUState* ctx, u32 target, u32 ret, u32* out, u32* exit_code) {
    int saved = g_exec_phase;
    g_exec_phase = 3;
    ctx->pc = 0;
    if (psx_bios_active) {
        psx_dispatch_call(ctx, target, ret);
    } else {
        psx_dispatch_impl(ctx, target, ret);
    }
    g_exec_phase = saved;
    if (g_psx_call_bail) {
        if (exit_code) *exit_code = 11;
        return 1;
    }
    if (ctx->pc) {
        if (exit_code) *exit_code = 12;
        return 1;
    }
    ctx->pc = ret;
    if (poll_leaves(ctx, ret, kSiteCallReturn)) {
        if (exit_code) *exit_code = 13 + 256;
        return 1;
    }
    if (exit_code) *exit_code = 13;
    *out = ret;
    ctx->pc = 0;
    return 0;
}

namespace {

// Whether the glue goes on interpreting at a call's target itself: code in a marked page of RAM above the
// kernel area (through a register always; else unless the word there is one no code starts with). In line:
// it stands on the path of every call from interpreted code.
__attribute__((always_inline)) inline bool glue_interprets_in_place(u32 target, bool is_jalr) {
    if (ram_off(target) <= 0xFFFF || !dirty_at(target)) return false;
    if (is_jalr) return true;
    const u32 w = fetch_word(ram_off(target));
    return w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w);
}

}  // namespace

int dirty_ram_call_glue(CPUState* ctx, u32 target, u32 ret, int is_jalr, u32 link_reg, u32* next) {
    const u32 call_pc = ret - 8;
    CallRetOpen watch = callret_begin(ctx, call_pc, target);
    // Where the interpreter goes on: the returned-to address, or the pc the call left.
    auto resume = [&](int res) { return res ? ctx->pc : *next; };
    // A call ends the caller's straight line: its cycles reach the clock before the callee runs.
    if (!g_precise_mode) psx_cyc_batch_flush();
    if (g_precise_mode || g_ls_replay_active) {
        ctx->pc = target;
        callret_end(watch, ctx, 1, target);
        return 1;
    }
    const bool check = !is_jalr || link_reg == kRegRa;
    ctx->pc = 0;
    const u32 sp0 = ctx->gpr[kRegSp];
    if (interp_enter_compiled(ctx, target)) {
        ++g_dirty_ram_compiled_calls;
        int res = contract_after_native(ctx, ret, sp0, check, next);
        callret_end(watch, ctx, res ? 3 : 5, resume(res));
        return res;
    }
    if (host_armed(kHostArmedOverlayLoader) && g_host.overlay_loader_call_native(ctx, target)) {
        int res = contract_after_native(ctx, ret, sp0, check, next);
        callret_end(watch, ctx, res ? 9 : 10, resume(res));
        return res;
    }
    if (glue_interprets_in_place(target, is_jalr)) {
        ctx->pc = target;
        callret_end(watch, ctx, 14, target);
        return 1;
    }
    u32 code = 0;
    int res = dispatch_nonlocal_call(ctx, target, ret, next, &code);
    callret_end(watch, ctx, code, resume(res));
    return res;
}

namespace {

// A translated run standing in for interpreted code: the glue's run of a translated unit without the entry
// check (the check just made stands for it).
void run_unit_checked_already(CPUState* ctx, u32 t, const GameDispatchEntry* e) {
    ++g_mixed_depth;
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    ctx->pc = 0;
    psx_run_game_unit(ctx, t, e);
    g_exec_phase = saved;
    --g_mixed_depth;
}

// How the call glue takes a call to t that the stretch below ends in: a translated unit (its entry, with the
// entry check the glue makes), interpreted in place (the interpreter goes on at t after the check at the
// branch end), or neither (null, *in_place false), which the stretch is not taken for.
inline const GameDispatchEntry* call_taken_as(u32 t, bool is_jalr, bool* in_place) {
    *in_place = false;
    if ((t & 3) || t == kSiteFunction954 || t == kSiteFunction264) return nullptr;
    if (const GameDispatchEntry* kept = game_native_answer(t)) return kept;
    if ((!is_ram_word_address(t) || game_entry_at(t)) && psx_game_text_native_ok(t)) return game_native_answer(t);
    *in_place = glue_interprets_in_place(t, is_jalr);
    return nullptr;
}

enum class Handoff { None, InterpretAt, CallReturned, Left };

// The interpreted run that came from RAM code into game text at c, whose page is marked (so the run would go
// on interpreting there), hands the stretch from c to its first call to the function's translation when that
// makes the checks and counts the interpreter would make: the translation checks at the same branch ends, and
// the check at the call's end stands for the one the glue makes when it takes the call (the entry check of a
// translated callee, or the branch end's check of code it goes on interpreting). The run's instruction counts
// move on by the path the translation took, told by the call it ended in; nothing is handed over where a
// count the run keeps could reach a multiple it acts on (the instruction guard, the debug hook) on the way.
// None: go on interpreting at c; InterpretAt: go on interpreting at the call's target (*c); CallReturned:
// the translated callee came back (the context's pc), as after the glue's call; Left: the pass ends there.
__attribute__((noinline)) Handoff hand_off(CPUState* ctx, u32* c, u32 stop, u32* i, u64* run_insns) {
    const u32 at = *c;
    if (stop != 0 || g_precise_mode || g_ls_replay_active || g_ls_func_watch || g_psx_call_bail ||
        host_armed(kHostArmedOverlayLoader) || s_callret.lo < s_callret.hi || !psx_game_address_in_text(at) ||
        at == kSiteFunction954 || at == kSiteFunction264 || at == g_vsync_query_func || !dirty_ram_text_image_registered() ||
        !psx_env_on_unless_0("PSX_INTERP_HANDOFF", s_sw.handoff))
        return Handoff::None;
    const GameDispatchEntry* e = game_native_answer(at);
    if (!e && game_entry_at(at) && psx_game_text_native_ok(at)) e = game_native_answer(at);
    HandoffRegion* r = e ? psx_handoff_region(at, e) : nullptr;
    if (!r || static_cast<u64>(*i) + r->max_steps + 2 >= kGuardInsns ||
        g_dirty_ram_insns_run % kDebugHookEveryInsns + r->max_insns >= kDebugHookEveryInsns)
        return Handoff::None;
    // Where each call goes; the fixed targets differ from one another (the region tells them apart so).
    const u64 native_stamp = g_game_native_answers_forgotten + 1;
    const bool fixed_known = r->fixed_targets_native == native_stamp;
    bool fixed_all_native = true;
    u32 targets[kHandoffMaxExits];
    for (u32 k = 0; k < r->exit_count; ++k) {
        const HandoffExit& x = r->exits[k];
        const u32 t = x.reg ? ctx->gpr[x.reg] : x.target;
        targets[k] = t;
        if (!x.reg && fixed_known) continue;
        bool in_place = false;
        const bool native = call_taken_as(t, x.reg != 0, &in_place) != nullptr;
        if (!native && !in_place) return Handoff::None;
        if (!x.reg) fixed_all_native &= native;
        if (!x.reg) continue;
        for (u32 j = 0; j < r->exit_count; ++j)
            if (j != k && !r->exits[j].reg && r->exits[j].target == t) return Handoff::None;
    }
    if (!fixed_known && fixed_all_native) r->fixed_targets_native = native_stamp;
    if (host_stack_over_limit()) return Handoff::None;
    const u64 start = g_dirty_ram_insns_run;
    run_unit_checked_already(ctx, at, e);
    if (g_psx_call_bail) return Handoff::Left;
    const u32 to = ctx->pc;
    const HandoffExit* x = nullptr;
    for (u32 k = 0; k < r->exit_count; ++k)
        if (targets[k] == to && phys(ctx->gpr[kRegRa]) == phys(r->exits[k].pc + 8)) x = &r->exits[k];
    if (!x) return Handoff::Left;
    ++g_interp_handoffs;
    *i += x->steps;
    *run_insns += x->steps;
    g_dirty_ram_insns_run = start + x->insns;
    if (x->insns_to_last_edge) s_poll.last_pump_insns = start + x->insns_to_last_edge;
    bool in_place = false;
    const GameDispatchEntry* callee = call_taken_as(to, x->reg != 0, &in_place);
    if (in_place) {
        s_poll.last_pump_insns = g_dirty_ram_insns_run;
        ctx->pc = 0;
        *c = to;
        return Handoff::InterpretAt;
    }
    if (!callee) return Handoff::Left;
    // The call's own step is counted once the callee has come back, as the run counts it after the glue.
    --g_dirty_ram_insns_run;
    ++g_dirty_ram_compiled_calls;
    const u32 ret = x->pc + 8;
    const u32 sp0 = ctx->gpr[kRegSp];
    run_unit_checked_already(ctx, to, callee);
    u32 next = 0;
    const int res = contract_after_native(ctx, ret, sp0, true, &next);
    ++g_dirty_ram_insns_run;
    if (res) return Handoff::CallReturned;
    ctx->pc = next;
    return Handoff::Left;
}

}  // namespace

// The poll at the end of a dispatch that interpreted long since the last one.
__attribute__((noinline)) static void poll_after_long_run(CPUState* ctx) {
    const u64 gap = g_dirty_ram_insns_run - s_poll.last_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    ++g_dirty_pump_count;
    s_poll.last_pump_insns = g_dirty_ram_insns_run;
    const u32 resume = ctx->pc;
    check_interrupts_at_site(ctx, resume, kSiteRunExit);
    if (resume && ctx->pc == 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = resume;
    }
}

// The end of every dirty-RAM dispatch: a run that left no address is latched, and one that interpreted long
// since the last interrupt poll polls now.
__attribute__((always_inline)) static inline int end_dispatch(CPUState* ctx, u32 a, u64 run_insns,
                                                              SavedActivity saved) {
    if (ctx->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched.valid)
            g_pczero_latched = DirtyRunLatch{1, a, ctx->gpr[kRegRa], ctx->gpr[kRegSp], run_insns, 0, 0,
                                             psx_get_in_exception(), g_dirty_safe_resume_pc, ""};
    }
    if (g_dirty_ram_insns_run - s_poll.last_pump_insns > kPumpGapInsns) poll_after_long_run(ctx);
    leave_interp(saved);
    return 1;
}

static int dispatch_passes(CPUState* ctx, u32 a, u32 stop, bool chained);

// One dirty-RAM dispatch at a; chained when the dispatcher's run loop made it (it may then credit loop
// iterations that the loop would hand back to it). An address whose guard's yes is kept (a call into or a
// return to intact translated code) takes only the pass's translated run and its end, which are all the
// passes would make of it, without their set-up for interpreted code.
__attribute__((always_inline)) static inline int dispatch_once(CPUState* ctx, u32 a, u32 stop, bool chained) {
    if (g_psx_dispatch_depth > recursion_limit() && !s_sw.recursion_fired) {
        s_sw.recursion_fired = true;
        psx_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block "
            "cycle for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(ctx, a);
    const GameDispatchEntry* kept = nullptr;
    if (a != kSiteFunction954 && a != kSiteFunction264 && dirty_ram_text_image_registered() &&
        (kept = game_native_answer(a))) {
        const SavedActivity saved = enter_interp();
        ctx->pc = 0;
        run_translated_with(ctx, a, kept);
        return end_dispatch(ctx, a, 0, saved);
    }
    return dispatch_passes(ctx, a, stop, chained);
}

// The passes of a dispatch at a (see dispatch_once).
__attribute__((noinline)) static int dispatch_passes(CPUState* ctx, u32 a, u32 stop, bool chained) {
    const SavedActivity saved = enter_interp();
    u64 run_insns = 0;
    u32 t = 0;
    bool in_text = false;
    bool native_possible = false;
    DirtyEntrySlot* slot = nullptr;
    bool fp_fallback = false;
    OverlayRegsSnapshot fp_snap;  // filled only where fp_fallback is set
    // Set from the second pass on: a dispatch the dispatcher would have made next, made here in place. Its
    // route's unknown dispatch (key) and whether it offers the address a second time then (twice).
    bool handed_back = false;
    u32 handed_back_key = 0;
    bool handed_back_twice = false;
    // The switches, read once (they hold for the whole run).
    const bool entry_poll_on = psx_env_on_unless_0("PSX_DIRTY_ENTRY_POLL", s_sw.entry_poll);
    const bool clean_line_on = psx_env_on_unless_0("PSX_INTERP_LINE", s_sw.clean_line);
    // The dispatch the dispatcher would make next at n and hand straight back, made by the next pass: the
    // code position it marks, and its route's key and second offer.
    auto next_pass_at = [&](u32 n, u32 key, bool twice) __attribute__((always_inline)) {
        psx_code_position_note(n);
        ctx->pc = 0;
        a = n;
        handed_back = true;
        handed_back_key = key;
        handed_back_twice = twice;
    };
    // The end of an interpreted pass: its cycles reach the clock, its counts and the chain target (the
    // context's pc) are kept, and a load still in flight lands.
    auto end_pass = [&]() __attribute__((always_inline)) {
        psx_cyc_bb_defer_end();
        g_dirty_interp_chain_target = ctx->pc;
        count_pass_end(ctx, slot, run_insns);
    };

    // One pass for the dispatch at a, and one for each the dispatcher would make next and hand straight back
    // (the game start is then no longer due and the recursion guard stands as it stood).
    for (;;) {
    next_pass:
        if (a == kSiteFunction954) fntrace_site_note(kFntraceSiteDispatch954);
        if (a == kSiteFunction264) fntrace_site_note(kFntraceSiteDispatch264);
        run_insns = 0;
        t = ram_off(a);
        in_text = psx_game_address_in_text(a);
        // The text image is registered when the machine is set up; without it no code runs natively.
        native_possible = in_text && dirty_ram_text_image_registered();
        slot = nullptr;

        if (a == kSentinelPc) {
            ++g_sentinel_reach_dirty;
            if (!psx_get_in_exception()) ++g_sentinel_reach_traps;
            ctx->pc = 0;
            if (psx_get_in_exception()) {
                leave_interp(saved);
                psx_exception_longjmp();
            }
            goto exit;
        }

        // Native first: intact translated game code.
        if (dirty_ram_text_image_registered() && psx_game_text_native_ok(a)) {
            ctx->pc = 0;
            if (run_translated(ctx, a)) goto exit;
        }

        // Native overlays (none while the loader holds nothing: each of its calls below would answer 0).
        if (host_armed(kHostArmedOverlayLoader)) {
            if (g_insn_freeze_addr && phys(a) == g_insn_freeze_addr && g_host.overlay_loader_is_candidate(t) &&
                ++g_insn_freeze_count == g_insn_freeze_nth)
                g_insn_log_frozen = 1;
            const bool t_dirty = dirty_ram_is_dirty(t) != 0;
            if (g_host.overlay_fp_enabled() && t > 0xFFFF && t < g_overlay_region_floor && !t_dirty) {
                if (g_host.overlay_loader_dispatch(ctx, a)) goto exit;
            } else if (g_host.overlay_fp_enabled() && g_host.overlay_loader_is_candidate(t)) {
                g_host.overlay_regs_snap(&fp_snap, ctx);
                if (g_host.overlay_loader_dispatch(ctx, a)) {
                    g_host.overlay_fp_log(a, &fp_snap, ctx, 1);
                    goto exit;
                }
                fp_fallback = true;
            } else if (g_host.overlay_loader_dispatch(ctx, a)) {
                goto exit;
            }
        }
        const bool t_dirty = dirty_ram_is_dirty(t) != 0;
        if (!in_text && !t_dirty) {
            leave_interp(saved);
            return 0;
        }

        // Interpreted entry.
        {
            if (t_dirty || t < kKernelAreaEnd || t >= g_overlay_region_floor) ++g_dirty_window_dispatches;
            g_unsupported_seen = 0;
            slot = entry_slot(t);
            if (slot) {
                ++slot->entries;
                if (a != g_dirty_interp_chain_target) ++slot->fresh_entries;
            }
            mark_dispatch_bit(a);
            g_dirty_interp_chain_target = 0;
            u32 page = t >> kDirtyPageShift;
            bool page_dirty = t_dirty;

            if (entry_poll_on) {
                u32 sr = ctx->cop0[kCop0Sr];
                bool due = (i_stat & i_mask) && !psx_get_in_exception() && (sr & kSrIec) && (sr & kSrIm2);
                if (due || ++s_poll.entry_poll_count % kEntryPollEvery == 0) {
                    ctx->pc = a;
                    psx_check_interrupts_at(ctx, a);
                    if (ctx->pc == 0) ctx->pc = a;
                    if (ctx->pc != a) {
                        ++g_dirty_ram_blocks_run;
                        g_dirty_interp_chain_target = ctx->pc;
                        dirty_ram_ld_delay_commit(ctx);
                        goto exit;
                    }
                }
            }

            // Cycles collect in the batch and reach the clock at the end of each straight line, as they do
            // in translated code, so that waits and deadlines see the same clock in both.
            // back: the run stopped at an address the dispatcher would hand straight back.
            bool back = false;
            u32 back_key = 0;
            bool back_twice = false;
            ++s_poll.run;
            ++g_psx_cyc_bb_defer;
            u32 c = a;
            LineCredit credit;
            // The pass at a started in place in clean game text (nothing there runs natively), its entry slot s.
            auto clean_text_pass = [&](DirtyEntrySlot* s) __attribute__((always_inline)) {
                run_insns = 0;
                t = ram_off(a);
                in_text = true;
                native_possible = false;
                slot = s;
                page = t >> kDirtyPageShift;
                page_dirty = false;
                back = false;
                back_key = 0;
                back_twice = false;
            };
            for (u32 i = 0;; ++i) {
                u32 next = 0;
                u32 w = fetch_word(phys(c));
                ctx->pc = 0;
                if (credit.pending && !line_plain(w)) credit.count();
                int ended = exec_one_fetched(ctx, c, w, &next);
            ran:
                if (credit.pending && (ended || g_unsupported_seen)) credit.count();
                if (g_unsupported_seen) {
                    if (i == 0) {
                        psx_cyc_bb_defer_end();
                        leave_interp(saved);
                        if (!handed_back) return 0;
                        // As the dispatcher goes on when its hand-back runs nothing.
                        if (!(handed_back_twice && dispatch_once(ctx, a, stop, true)))
                            psx_unknown_dispatch(ctx, a, handed_back_key);
                        return 1;
                    }
                    ++g_dirty_ram_unsupported_midblock;
                    latch_stop(a, ctx, run_insns, c, w, g_unsupported_reason);
                    // Inside a run the word is a reserved instruction of running code: it enters the
                    // exception vector exactly as the translation of a reserved instruction does.
                    psx_reserved_instruction(ctx, c);
                    break;
                }
                ++g_dirty_ram_insns_run;
                ++run_insns;
                if (ended) {
                ended_at:
                    psx_cyc_batch_flush();
                    if (g_psx_call_bail) break;
                    if (g_rfe_escape_pending) psx_rfe_escape_check(ctx);
                    c = ctx->pc;
                    if (c == 0) break;
                    if (poll_leaves(ctx, c, kSiteBranch)) break;
                    if (c == stop || t < kKernelAreaEnd || ram_off(c) < kKernelAreaEnd || !dirty_at(c)) {
                        back = chained && dispatcher_hands_back(c, stop, &back_key, &back_twice);
                        if (back) forward_reentered_loop(ctx, c);
                        ctx->pc = c;
                        break;
                    }
                    if (host_armed(kHostArmedOverlayLoader) && g_host.overlay_loader_is_candidate(ram_off(c)) &&
                        g_host.overlay_loader_dispatch(ctx, c)) {
                        ++g_dirty_ram_native_handoffs;
                        break;
                    }
                    if (in_text && interp_enter_compiled(ctx, c)) {
                        ++g_dirty_ram_native_handoffs;
                        break;
                    }
                    if (!in_text) {
                        const Handoff h = hand_off(ctx, &c, stop, &i, &run_insns);
                        if (h == Handoff::CallReturned) goto ended_at;
                        if (h == Handoff::Left) break;
                    }
                    ctx->pc = 0;
                    if ((g_dirty_ram_insns_run % kDebugHookEveryInsns) == 0) {
                        psx_clock_forget_next_event();
                        g_host.debug_server_poll();
                        g_host.debug_server_wait_if_paused();
                    }
                    forward_interpreted_loop(ctx, c, &i, &run_insns);
                } else {
                    c = next;
                    if (native_possible && game_entry_at(c) && psx_game_text_native_ok_full(c) &&
                        interp_enter_compiled(ctx, c)) {
                        ++g_dirty_ram_native_handoffs;
                        break;
                    }
                    if (stop && c == stop) {
                        credit.count();
                        if (!poll_leaves(ctx, c, kSiteStop)) ctx->pc = c;
                        break;
                    }
                    const u32 cp = ram_off(c) >> kDirtyPageShift;
                    if (cp != page || !page_dirty) {
                        bool c_dirty = dirty_at(c);
                        if (!c_dirty) {
                            const bool credited = credit.credit(w, c);
                            const bool quiet = credited && credit.hands_back;
                            ctx->pc = c;
                            if (quiet) {
                                // What the hand-back and the next pass's start ask of the machine is what
                                // they asked at the check that opened the credit, but for c itself (c is
                                // not stop, clean, so not offered twice).
                                s_poll.last_pump_insns = g_dirty_ram_insns_run;
                                back = psx_dispatch_routes_to_interpreter(c, &back_key);
                                back_twice = false;
                                if (!back || !psx_game_address_in_text(c)) {
                                    credit.count();
                                    break;
                                }
                                // The passes along the line, when the next two run plain instructions
                                // (for a shorter line, its stop costs more than the loop saves); each
                                // leaves the unit, the chain target and the batch as its start found them
                                // (the batch empty).
                                if (line_plain(fetch_word(phys(c))) && line_plain(fetch_word(phys(c + 4)))) {
                                    QuietLine q;
                                    q.c = c;
                                    q.key = back_key;
                                    q.slot = slot;
                                    q.run_insns = run_insns;
                                    // Through the branches that keep it going.
                                    u32 stopped;
                                    QuietBranch b = QuietBranch::kOn;
                                    for (;;) {
                                        stopped = run_quiet_line(ctx, q, credit, stop, entry_poll_on);
                                        if (stopped != kQuietWord) break;
                                        b = quiet_branch(ctx, q, credit, stop);
                                        if (b != QuietBranch::kOn) break;
                                    }
                                    if (b == QuietBranch::kShort) {
                                        c = q.c;
                                        back_key = q.key;
                                        slot = q.slot;
                                        run_insns = q.run_insns;
                                        goto quiet_short;
                                    }
                                    if (b == QuietBranch::kRan) stopped = kQuietExec;
                                    if (b == QuietBranch::kStart) stopped = kQuietStart;
                                    a = c = q.c;
                                    handed_back = true;
                                    handed_back_key = q.key;
                                    handed_back_twice = false;
                                    if (stopped == kQuietStart) {
                                        // The passes' own start, after the rest of the last one's end.
                                        credit.count();
                                        psx_cyc_bb_defer_end();
                                        g_dirty_interp_chain_target = a;
                                        goto next_pass;
                                    }
                                    clean_text_pass(q.slot);
                                    if (stopped == kQuietWord) {
                                        i = ~0u;  // the loop's step makes it the pass's first
                                        continue;
                                    }
                                    i = 0;
                                    w = q.w;
                                    ended = q.ended;
                                    next = q.next;
                                    goto ran;
                                }
                                // Else the end of this pass without what the next one's start undoes (the
                                // unit left and entered, the chain target set and cleared).
                            quiet_short:
                                count_pass_end(ctx, slot, run_insns);
                            } else {
                                if (credited) {
                                    s_poll.last_pump_insns = g_dirty_ram_insns_run;
                                } else {
                                    credit.count();
                                    if (poll_leaves(ctx, c, kSiteClean)) break;
                                    if (clean_line_on) credit.made(ctx, c, chained && !fp_fallback);
                                    ctx->pc = c;
                                }
                                back = chained && dispatcher_hands_back(c, stop, &back_key, &back_twice);
                                // The next pass, in place, where it follows in clean text of the game
                                // while no text image is registered (nothing runs natively): the end of
                                // this pass and the start of the next one as the passes below make them,
                                // without the tests whose answers are known here.
                                if (!back || back_twice || fp_fallback || dirty_ram_text_image_registered() ||
                                    !psx_game_address_in_text(c) || !clean_line_on) {
                                    credit.count();
                                    break;
                                }
                                end_pass();  // the context's pc is c
                                // c is game text: the next pass follows unless the overlay loader is to be
                                // asked or the poll is due at the exit.
                                if (host_armed(kHostArmedOverlayLoader) ||
                                    g_dirty_ram_insns_run - s_poll.last_pump_insns > kPumpGapInsns) {
                                    credit.count();
                                    goto exit;
                                }
                            }
                            next_pass_at(c, back_key, false);
                            // Its start: in clean text, not a site the trace notes, nothing due for the
                            // entry poll; else the passes' own start.
                            const u32 tn = ram_off(a);
                            // After a credited check nothing but the pass's own counts changed since the
                            // tests of c above: it is still clean and nothing is pending.
                            if (a == kSiteFunction954 || a == kSiteFunction264 ||
                                (!credited && (dirty_ram_text_image_registered() || dirty_ram_is_dirty(tn) != 0)) ||
                                (entry_poll_on && ((!credited && (i_stat & i_mask) != 0) ||
                                             (s_poll.entry_poll_count + 1) % kEntryPollEvery == 0))) {
                                credit.count();
                                if (quiet) {  // the rest of this pass's end
                                    psx_cyc_bb_defer_end();
                                    g_dirty_interp_chain_target = a;
                                }
                                goto next_pass;
                            }
                            g_unsupported_seen = 0;
                            clean_text_pass(known_entry_slot(tn));
                            if (slot) ++slot->entries;  // the chain target is a: no fresh entry
                            mark_dispatch_bit(a);
                            if (!quiet) {
                                g_dirty_interp_chain_target = 0;
                                ++g_psx_cyc_bb_defer;
                            }
                            if (entry_poll_on) ++s_poll.entry_poll_count;
                            ++s_poll.run;
                            i = ~0u;  // the loop's step makes it the new pass's first
                            continue;
                        }
                        credit.count();
                        page = cp;
                        page_dirty = c_dirty;
                    }
                }
                if (i + 1 == kGuardInsns) {
                    ++g_dirty_ram_guard_yields;
                    latch_stop(a, ctx, run_insns, c, fetch_word(phys(c)), "instruction guard");
                    if (g_dirty_ram_insns_run - s_poll.last_pump_insns > kPumpGapInsns) {
                        if (!poll_leaves(ctx, c, kSiteGuard)) ctx->pc = c;
                    } else {
                        ctx->pc = c;
                    }
                    break;
                }
            }
            end_pass();
            if (fp_fallback) g_host.overlay_fp_log(a, &fp_snap, ctx, 0);
            // The next pass is the dispatch the dispatcher would make, when nothing of this one's exit or the
            // next one's start would differ: no interrupt check due at the exit, no overlay loader to ask, and
            // RAM the next dispatch interprets.
            const u32 next = ctx->pc;
            if (!back || fp_fallback || host_armed(kHostArmedOverlayLoader) ||
                g_dirty_ram_insns_run - s_poll.last_pump_insns > kPumpGapInsns ||
                !(psx_game_address_in_text(next) || dirty_ram_is_dirty(ram_off(next))))
                break;
            next_pass_at(next, back_key, back_twice);
            continue;
        }
    }

exit:
    return end_dispatch(ctx, a, run_insns, saved);
}

int dirty_ram_dispatch(CPUState* ctx, u32 a, u32 stop) { return dispatch_once(ctx, a, stop, false); }

int dirty_ram_dispatch_run(CPUState* ctx, u32 a, u32 stop) {
    if (!dispatch_once(ctx, a, stop, true)) return 0;
    // Where the dispatch left for an address that the dispatcher would only take, note and hand straight
    // back (RAM that no BIOS function owns, while its hook has nothing armed), the next dispatch starts here
    // instead: nothing comes between the two but what the dispatcher's loop and its hook would have done,
    // none of which changes the machine then.
    for (;;) {
        const u32 c = ctx->pc;
        u32 key = 0;
        bool twice = false;
        if (!dispatcher_hands_back(c, stop, &key, &twice)) return 1;
        // The code position the dispatcher marks for the freeze watchdog.
        psx_code_position_note(c);
        ctx->pc = 0;
        if (!dispatch_once(ctx, c, stop, true) && !(twice && dispatch_once(ctx, c, stop, true))) {
            psx_unknown_dispatch(ctx, c, key);
            return 1;
        }
    }
}

int psx_slice_block_impl(CPUState* ctx, u32 block, u32 n, u32 force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    if (s_sw.precise_always < 0) {
        const char* v = std::getenv("PSX_PRECISE_ALWAYS");
        s_sw.precise_always = (v && v[0] == '1') ? 1 : 0;
        long m = psx_env_long("PSX_PRECISE_MARGIN", 0);
        s_sw.precise_margin = m < 0 ? 0 : m;
    }
    const bool deliverable = slice_deliverable(ctx);
    bool sliced = deliverable;
    if (!sliced) {
        u64 need = static_cast<u64>(n) + static_cast<u64>(s_sw.precise_margin);
        if (need > 0xFFFFFFFFull) need = 0xFFFFFFFFull;
        sliced = s_sw.precise_always == 1 || force || need >= cycles_to_next_event();
    }
    if (!sliced) return 0;
    g_slice_exit.entry_deliverable = deliverable ? 1 : 0;

    ++g_slice_fired;
    // Inside the slice every charge must reach the clock (and its device deadline) at once, so that an
    // interrupt raised by the deadline is seen before the next instruction: the block's batch is moved
    // to the clock and charges are made as outside translated code.
    psx_cyc_batch_flush();
    const s32 saved_defer = g_psx_cyc_bb_defer;
    g_psx_cyc_bb_defer = 0;
    const int saved_precise = g_precise_mode;
    const SavedActivity saved = enter_interp();
    g_precise_mode = 1;
    ctx->pc = block;
    g_slice_exit.block = block;
    g_slice_exit.first_insn = fetch_word(phys(block));
    g_slice_exit.sr = ctx->cop0[kCop0Sr];
    g_slice_exit.istat = i_stat;
    g_slice_exit.imask = i_mask;

    u32 cur = block;
    bool delivered = false;
    u32 iter = 0;
    u32 reason = 0;
    for (;;) {
        if (!delivered && slice_deliverable(ctx)) {
            cur = slice_deliver(ctx, cur, true);
            delivered = true;
            if (slice_exit_test(cur)) {
                reason = kSliceLeft;
                break;
            }
        }
        u32 next = 0;
        g_unsupported_seen = 0;
        ctx->pc = 0;
        const int ended = exec_one_fetched(ctx, cur, fetch_word(phys(cur)), &next);
        ++g_dirty_ram_insns_run;
        if (g_unsupported_seen) {
            reason = kSliceUnsupported;
            break;
        }
        cur = ended ? ctx->pc : next;
        if (!delivered && !ended && slice_deliverable(ctx)) {
            cur = slice_deliver(ctx, cur, false);
            delivered = true;
        }
        if (g_psx_call_bail) {
            reason = kSliceBail;
            break;
        }
        if ((delivered || ended) && slice_exit_test(cur)) {
            reason = kSliceLeft;
            break;
        }
        if (++iter >= kSliceMaxIters) {
            reason = kSliceIterCap;
            break;
        }
    }
    dirty_ram_ld_delay_commit(ctx);
    ctx->pc = cur;
    const bool cur_in_text = psx_game_address_in_text(cur);
    const bool cur_dirty = dirty_at(cur);
    g_slice_exit.pc = cur;
    g_slice_exit.reason = reason;
    g_slice_exit.iter = iter;
    g_slice_exit.want = reason == kSliceLeft ? 1 : 0;
    g_slice_exit.dispatchable = (cur_in_text && !cur_dirty) ? (psx_game_is_function_entry(cur) ? 1 : 0) : 1;
    g_slice_exit.dirty = cur_dirty ? 1 : 0;
    g_slice_exit.in_text = cur_in_text ? 1 : 0;
    psx_cyc_batch_flush();
    g_psx_cyc_bb_defer = saved_defer;
    g_precise_mode = saved_precise;
    leave_interp(saved);
    return 1;
}
