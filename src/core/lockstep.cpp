// Lockstep record and replay. One recorder keeps the memory accesses of a run; a replay answers its
// reads from the record and compares its writes, so that the second run sees exactly the inputs of the
// first and changes nothing. The shadow comparison of native overlay code drives it through the shadow
// calls; block and function lockstep replay translated code in the interpreter for the debug server.
#include "core/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/interp.h"
#include "core/json_out.h"
#include "core/interrupts.h"
#include "core/host_hooks.h"

// Changed directly by the recording code, while replay_from and the shadow calls pair it with
// set_replay_active. After a replay both must be back at 0, or ls_shadow_record_begin refuses to
// start.
int g_ls_mode = 0;
s32 g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
// replay_from stores the pc here before it runs an instruction, so that a mismatch found deep
// inside a memory hook can still name the instruction that caused it.
u32 s_ls_cur_pc = 0;

u32 g_ls_func_watch = 0;

namespace {

// The replay flag, and the cycle batch's barred word that follows it.
void set_replay_active(s32 on) {
    // The flag is set first, because the barred word is recomputed after it; every change made in
    // this file goes through here so that the two cannot drift apart.
    g_ls_replay_active = on;
    psx_cyc_batch_barred_update();
}

// A recording that needs more entries than this is marked as overflowed. Its trace then lacks the
// tail, so the shadow replay will not start on it and the function lockstep skips it.
constexpr u32 kTraceEntries = 65536;
constexpr u32 kDivergeTraceKept = 48;
constexpr u32 kBlockReplayMaxInsns = 512;
constexpr u32 kFuncReplayMaxInsns = 250000;
// Inclusive bounds on the low 29 bits of a pc. 0x80010000 and 0xA0010000 both reduce to 0x10000
// and qualify, while 0x8000FFFC reduces to 0xFFFC and does not.
constexpr u32 kLeaderLo = 0x10000;
constexpr u32 kLeaderHi = 0x1FFFFF;

enum AccessKind : u8 { kRead = 0, kWrite = 1 };
// Internal numbers, kept apart from the kinds that the JSON reports; map_mismatch_kind turns them
// into an index of the block or the function name table.
enum MismatchKind : u32 { kMismatchNone = 0, kReadAddr = 1, kWriteAddr = 2, kWriteVal = 3 };
// Covers the shadow calls alone. Block lockstep marks its recording with prev_valid and function
// lockstep with recording, so a new user of the trace has to test all three.
enum ShadowOwner : int { kOwnerNone = 0, kOwnerRecording = 1, kOwnerReplaying = 2 };

struct TraceEntry {
    u8 kind;
    u8 width;
    u32 addr;
    u32 value;
};

// The first divergence found. While found is set, later results do not overwrite it and no new
// comparison is started, until ls_reset clears it.
struct Divergence {
    int found;
    u32 kind, frame, block, pc, addr, expected, actual;
    int reg;
    u32 steps, trace_ops, replay_ops;
    int div_idx;
    u32 trace_n;
    TraceEntry trace[kDivergeTraceKept];
};

// prev_valid means that the trace is being filled for the block at block, whose starting context
// is r0. It is dropped as soon as the next leader arrives.
struct BlockLockstep {
    u32 frame_lo = 0, frame_hi = 0;
    int record_only = 0;
    u32 block = 0;
    bool prev_valid = false;
    CPUState r0{};
    u64 checked = 0;
    Divergence div{};
};

// armed spans the time from ls_func_enter to the matching ls_func_exit; recording starts later, at
// the first leader reached in between, where r0 is taken. An entry may therefore be armed and
// leave without a recording.
struct FuncLockstep {
    u32 frame_lo = 0, frame_hi = 0;
    int record_only = 0;
    bool armed = false, recording = false;
    u32 entry = 0, dispatch_entry = 0, frame = 0;
    bool saw_irq = false;
    CPUState r0{};
    u64 checked = 0, skip_irq = 0, skip_overflow = 0, skip_unhandled = 0, skip_conflict = 0, skip_window = 0;
    Divergence div{};
};

// One trace and one outcome serve the shadow, block and function comparisons, so no two of them
// may record or replay at once.
struct LockstepState {
    TraceEntry trace[kTraceEntries];
    // n counts the recorded entries and idx is the next one that a replay expects, with idx at
    // most n. A complete replay ends with the two equal.
    u32 n = 0;
    u32 idx = 0;
    bool overflow = false;
    bool mismatch = false;
    bool exhausted = false;
    u32 m_kind = 0, m_pc = 0, m_addr = 0, m_exp = 0, m_act = 0;
    int owner = kOwnerNone;
    bool saw_exception = false;
    BlockLockstep blk;
    FuncLockstep fn;
};
LockstepState s_ls;

// Has to run after every change to armed or frame_hi; otherwise the dispatcher would go on
// skipping the enter and exit calls, or making them for nothing.
void refresh_func_watch() { g_ls_func_watch = (s_ls.fn.frame_hi != 0 || s_ls.fn.armed) ? 1 : 0; }

void clear_trace() {
    s_ls.n = 0;
    s_ls.idx = 0;
    s_ls.overflow = false;
}

// Rewinds the replay and forgets its result but keeps n and the entries, so the same recording can
// be replayed again.
void clear_outcome() {
    s_ls.idx = 0;
    s_ls.mismatch = false;
    s_ls.exhausted = false;
    s_ls.m_kind = s_ls.m_pc = s_ls.m_addr = s_ls.m_exp = s_ls.m_act = 0;
}

// exp is what the replay did and act is what the recording holds. Only the first mismatch is kept,
// since a run that has left the recorded path produces further ones that say nothing new.
void note_mismatch(u32 kind, u32 exp, u32 act, u32 addr) {
    if (s_ls.mismatch) return;
    s_ls.mismatch = true;
    s_ls.m_kind = kind;
    s_ls.m_pc = s_ls_cur_pc;
    s_ls.m_addr = addr;
    s_ls.m_exp = exp;
    s_ls.m_act = act;
}

void record(u8 kind, u32 addr, u32 width, u32 value) {
    if (s_ls.n >= kTraceEntries) {
        s_ls.overflow = true;
        return;
    }
    s_ls.trace[s_ls.n++] = TraceEntry{kind, static_cast<u8>(width), addr, value};
}

// Both ends are included, and an upper end of 0 turns the window off: with lo 10 and hi 12 frames
// 10, 11 and 12 pass, with hi 0 no frame does.
bool frame_in(u32 lo, u32 hi) {
    u32 f = psx_frame_number();
    return hi != 0 && f >= lo && f <= hi;
}

// Keeps the start of the trace, not the surroundings of the failure, so div_idx can lie beyond the
// kept entries: at index 100 the 48 kept ones are 0 to 47.
void keep_trace(Divergence& d) {
    d.trace_n = s_ls.n < kDivergeTraceKept ? s_ls.n : kDivergeTraceKept;
    std::memcpy(d.trace, s_ls.trace, d.trace_n * sizeof(TraceEntry));
    d.div_idx = static_cast<int>(s_ls.idx);
}

// Replays from a copy of the saved context until stop_pc (low 29 bits) or the end of a straight line
// (when stop_at_line_end), at most max_insns. Answers the copy's final state in *out and the steps.
struct ReplayResult {
    CPUState cpu;
    u32 steps;
    bool unsupported;
    bool capped;
};

ReplayResult replay_from(const CPUState& start, u32 pc, u32 stop_pc, bool stop_at_line_end, u32 max_insns) {
    // The replay works on its own copy of the context, and its memory accesses are answered by the
    // hooks in mode 2, so the live registers stay untouched.
    ReplayResult r{start, 0, false, false};
    clear_outcome();
    s_ls.idx = 0;
    g_ls_mode = 2;
    set_replay_active(1);
    u32 cur = pc;
    g_unsupported_seen = 0;
    for (;;) {
        // Tested before the step, so that at most max_insns instructions run even in a loop that
        // never reaches stop_pc.
        if (r.steps >= max_insns) {
            r.capped = true;
            break;
        }
        u32 next = 0;
        s_ls_cur_pc = cur;
        // Cleared so that a step which ends the line leaves either the target it stored or 0, and
        // 0 ends the loop below.
        r.cpu.pc = 0;
        int ended = exec_one_fetched(&r.cpu, cur, fetch_word(cur & 0x1FFFFFFFu), &next);
        ++r.steps;
        if (g_unsupported_seen) {
            r.unsupported = true;
            break;
        }
        cur = ended ? r.cpu.pc : next;
        if (s_ls.mismatch || s_ls.exhausted) break;
        // The segment bits are ignored, so 0x80012340 and 0xA0012340 are the same stop. The test
        // follows the step, so a block that branches back to its own start still runs once instead
        // of stopping at zero steps.
        if ((cur & 0x1FFFFFFFu) == (stop_pc & 0x1FFFFFFFu)) break;
        if (ended && stop_at_line_end) break;
        if (cur == 0) break;
    }
    dirty_ram_ld_delay_commit(&r.cpu);
    r.cpu.pc = cur;
    g_ls_mode = 0;
    set_replay_active(0);
    return r;
}

// A mismatch kind of none falls to the default, which the callers use for a trace that ran out.
u32 map_mismatch_kind(u32 m, u32 read_addr, u32 write_addr, u32 write_val, u32 exhausted) {
    switch (m) {
        case kReadAddr: return read_addr;
        case kWriteAddr: return write_addr;
        case kWriteVal: return write_val;
        default: return exhausted;
    }
}

const char* block_kind_name(u32 k) {
    // Indexed by the numbers that block_replay assigns, so the order here and the literals there
    // must change together.
    static const char* const n[] = {"none", "reg", "hi", "lo", "write-val", "read-addr", "write-addr",
                                    "trace-exhausted", "compiled-extra-ops", "path-cap"};
    return k < sizeof n / sizeof n[0] ? n[k] : "none";
}

const char* func_kind_name(u32 k) {
    // Indexed by the numbers of ls_func_exit. They differ from the block ones: 4 is the pc here
    // but a written value there.
    static const char* const n[] = {"none", "gpr", "hi", "lo", "pc", "write-val", "read-addr", "write-addr",
                                    "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
    return k < sizeof n / sizeof n[0] ? n[k] : "none";
}

void trace_json(JsonOut& o, const Divergence& d) {
    o.put("\"trace\":[");
    for (u32 i = 0; i < d.trace_n; ++i) {
        // Stops early instead of cutting an entry in half. An entry such as a comma and
        // "W4:80012340=00000001" in quotes takes 23 characters, so the closing brackets still fit.
        if (o.room() < 48) break;
        const TraceEntry& e = d.trace[i];
        o.put("%s\"%c%u:%08X=%08X\"", i ? "," : "", e.kind == kWrite ? 'W' : 'R', e.width, e.addr, e.value);
    }
    // Also closes the object that the caller opened, so the trace must be the last member written.
    o.put("]}");
}

// Block lockstep: replay the block just recorded and compare with the live context.
void block_replay(const CPUState* live, u32 next_leader) {
    BlockLockstep& b = s_ls.blk;
    // The replay ends at the leader that was just reached, or earlier where the straight line
    // ends. A leader given as 0x00012340 is run from 0x80012340.
    ReplayResult r = replay_from(b.r0, b.block | 0x80000000u, next_leader, true, kBlockReplayMaxInsns);
    ++b.checked;
    u32 kind = 0;
    int reg = -1;
    u32 exp = 0, act = 0;
    // The accesses are judged before the registers: a replay that stopped early holds
    // half-finished registers, whose differences would hide the real cause.
    if (s_ls.mismatch || s_ls.exhausted) {
        kind = map_mismatch_kind(s_ls.m_kind, 5, 6, 4, 7);
        exp = s_ls.m_exp;
        act = s_ls.m_act;
    } else if (r.capped) {
        kind = 9;
    } else if (s_ls.idx < s_ls.n) {
        // The replay reached its end with recorded accesses left over, so the translated block
        // made accesses that the interpreter did not.
        kind = 8;
    } else {
        // Starts at 1 because register 0 of a MIPS CPU is always zero. The loop stops at the first
        // difference, so the lowest register number is reported.
        for (int i = 1; i < 32 && !kind; ++i) {
            if (r.cpu.gpr[i] != live->gpr[i]) {
                kind = 1;
                reg = i;
                exp = r.cpu.gpr[i];
                act = live->gpr[i];
            }
        }
        if (!kind && r.cpu.hi != live->hi) kind = 2, exp = r.cpu.hi, act = live->hi;
        if (!kind && r.cpu.lo != live->lo) kind = 3, exp = r.cpu.lo, act = live->lo;
    }
    if (kind && !b.div.found) {
        Divergence& d = b.div;
        d.found = 1;
        d.kind = kind;
        d.frame = psx_frame_number();
        d.block = b.block;
        // With a mismatch this is the instruction that made the access; otherwise it is the place
        // where the replay stopped.
        d.pc = s_ls.mismatch ? s_ls.m_pc : r.cpu.pc;
        d.addr = s_ls.m_addr;
        d.expected = exp;
        d.actual = act;
        d.reg = reg;
        keep_trace(d);
    }
}

}  // namespace

void ls_reset() {
    g_ls_mode = 0;
    set_replay_active(0);
    g_ls_suppress_record = 0;
    s_ls_cur_pc = 0;
    clear_trace();
    clear_outcome();
    s_ls.owner = kOwnerNone;
    s_ls.saw_exception = false;
    s_ls.blk = BlockLockstep{};
    s_ls.fn = FuncLockstep{};
    // Comes after the function state is replaced, since it derives the watch from the new armed
    // and frame_hi.
    refresh_func_watch();
}

// In a replay the value passed in is ignored and the recorded one is returned, provided that kind,
// width and address agree. On a mismatch it returns 0 and leaves idx in place: a read of
// 0x80010004 where the trace has 0x80010000 notes the first as expected and the second as actual.
u32 ls_read_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 2) {
        if (s_ls.idx >= s_ls.n) {
            s_ls.exhausted = true;
            return 0;
        }
        const TraceEntry& e = s_ls.trace[s_ls.idx];
        if (e.kind == kRead && e.width == size && e.addr == addr) {
            ++s_ls.idx;
            return e.value;
        }
        note_mismatch(kReadAddr, addr, e.addr, addr);
        return 0;
    }
    if (g_ls_mode == 1) record(kRead, addr, size, value);
    return value;
}

void ls_write_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 2) {
        if (s_ls.idx >= s_ls.n) {
            s_ls.exhausted = true;
            return;
        }
        const TraceEntry& e = s_ls.trace[s_ls.idx];
        if (e.kind == kWrite && e.width == size && e.addr == addr) {
            // The access itself matched, so idx moves on even when the values differ; a wrong
            // address below leaves it where it is.
            if (e.value != value) note_mismatch(kWriteVal, value, e.value, addr);
            ++s_ls.idx;
            return;
        }
        note_mismatch(kWriteAddr, addr, e.addr, addr);
        return;
    }
    if (g_ls_mode == 1) record(kWrite, addr, size, value);
}

// An interrupt in the middle of a recording belongs to no replayable path. The function lockstep
// then throws its recording away, while the shadow's caller is told through saw_exception_out.
void ls_note_exception_entry() {
    if (s_ls.fn.armed) s_ls.fn.saw_irq = true;
    if (s_ls.owner == kOwnerRecording) s_ls.saw_exception = true;
}

// A counter, so that suppressed sections may nest. The end call stops at 0, because a negative
// count would make the nonzero test suppress recording for good.
void ls_suppress_begin() { ++g_ls_suppress_record; }
void ls_suppress_end() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

int ls_shadow_record_begin() {
    // Refuses while another user holds the trace, since clearing it here would destroy that
    // recording.
    if (s_ls.owner != kOwnerNone || s_ls.blk.prev_valid || s_ls.fn.recording || g_ls_mode || g_ls_replay_active)
        return 0;
    clear_trace();
    clear_outcome();
    s_ls.saw_exception = false;
    s_ls.owner = kOwnerRecording;
    g_ls_mode = 1;
    return 1;
}

int ls_shadow_record_end(u32* count_out, int* saw_exception_out) {
    if (s_ls.owner != kOwnerRecording) return 0;
    g_ls_mode = 0;
    s_ls.owner = kOwnerNone;
    // Count and exception flag are reported even when the trace overflowed and the result is 0.
    if (count_out) *count_out = s_ls.n;
    if (saw_exception_out) *saw_exception_out = s_ls.saw_exception ? 1 : 0;
    return s_ls.overflow ? 0 : 1;
}

int ls_shadow_replay_begin() {
    // Replays whatever the last recording left in the trace, so nothing may record between the end
    // of that recording and this call.
    if (s_ls.owner != kOwnerNone || g_ls_mode || g_ls_replay_active || s_ls.overflow) return 0;
    clear_outcome();
    s_ls.owner = kOwnerReplaying;
    set_replay_active(1);
    g_ls_mode = 2;
    return 1;
}

int ls_shadow_replay_end(u32* index_out, u32* kind_out, u32* pc_out, u32* addr_out, u32* expected_out,
                         u32* actual_out) {
    if (s_ls.owner != kOwnerReplaying) return 0;
    // Having no mismatch is not enough: a replay that consumed 7 of 9 entries skipped two accesses
    // and fails as well. It is worked out before the state is released.
    bool ok = !s_ls.mismatch && !s_ls.exhausted && s_ls.idx == s_ls.n;
    g_ls_mode = 0;
    set_replay_active(0);
    s_ls.owner = kOwnerNone;
    if (index_out) *index_out = s_ls.idx;
    if (kind_out) *kind_out = s_ls.m_kind;
    if (pc_out) *pc_out = s_ls.m_pc;
    if (addr_out) *addr_out = s_ls.m_addr;
    if (expected_out) *expected_out = s_ls.m_exp;
    if (actual_out) *actual_out = s_ls.m_act;
    return ok ? 1 : 0;
}

// Ends a shadow recording or replay without a verdict. The entries remain until the next recording
// clears them.
void ls_shadow_abort() {
    g_ls_mode = 0;
    set_replay_active(0);
    s_ls.owner = kOwnerNone;
    s_ls.saw_exception = false;
}

// ---- Block and function lockstep -------------------------------------------------------------------

void ls_set_window(u32 first, u32 last) {
    s_ls.blk.frame_lo = first;
    s_ls.blk.frame_hi = last;
}
void ls_set_record_only(int flag) { s_ls.blk.record_only = flag; }
void ls_func_set_window(u32 first, u32 last) {
    s_ls.fn.frame_lo = first;
    s_ls.fn.frame_hi = last;
    refresh_func_watch();
}
void ls_func_set_record_only(int flag) { s_ls.fn.record_only = flag; }

void ls_at_leader(u32 pc, CPUState* ctx) {
    FuncLockstep& f = s_ls.fn;
    if (f.armed && !f.recording && ctx && s_ls.owner == kOwnerNone && !g_ls_mode) {
        // The snapshot is taken at the leader, not in ls_func_enter, and stamped with the leader's
        // pc, so that context, start address and first recorded access belong together.
        f.r0 = *ctx;
        f.r0.pc = pc;
        f.recording = true;
        clear_trace();
        g_ls_mode = 1;
        return;
    }
    BlockLockstep& b = s_ls.blk;
    // While a function is armed the block lockstep stands aside, because both would write the same
    // trace.
    if (f.armed || !b.frame_hi || b.div.found || !ctx || g_ls_replay_active) return;
    if (!frame_in(b.frame_lo, b.frame_hi)) {
        // On leaving the window the block in progress is dropped unchecked.
        if (b.prev_valid) {
            g_ls_mode = 0;
            b.prev_valid = false;
        }
        return;
    }
    if (b.prev_valid) {
        // Recording is closed before the replay, which switches the mode itself, and before a new
        // block is opened further down.
        g_ls_mode = 0;
        b.prev_valid = false;
        if (b.record_only) {
            ++b.checked;
        } else {
            block_replay(ctx, pc);
            if (b.div.found) return;
        }
    }
    u32 off = pc & 0x1FFFFFFFu;
    if (off >= kLeaderLo && off <= kLeaderHi && s_ls.owner == kOwnerNone) {
        b.block = pc;
        // The context is copied before recording starts; it must be the state that the first
        // recorded access was made from.
        b.r0 = *ctx;
        b.prev_valid = true;
        clear_trace();
        g_ls_mode = 1;
    }
}

void ls_func_enter(u32 pc, CPUState*) {
    FuncLockstep& f = s_ls.fn;
    if (!f.frame_hi || f.div.found) return;
    // Calls made inside an armed function land here too, so the skip count also grows with nested
    // calls and the outer function stays the one compared.
    if (f.armed || g_ls_mode || s_ls.owner != kOwnerNone) {
        ++f.skip_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++f.skip_irq;
        return;
    }
    if (!frame_in(f.frame_lo, f.frame_hi)) {
        ++f.skip_window;
        return;
    }
    u32 off = pc & 0x1FFFFFFFu;
    if (off < kLeaderLo || off > kLeaderHi) return;
    f.armed = true;
    refresh_func_watch();
    f.recording = false;
    f.saw_irq = false;
    f.entry = pc;
    f.dispatch_entry = pc;
    f.frame = psx_frame_number();
}

void ls_func_exit(u32 pc, CPUState* ctx, int ran) {
    FuncLockstep& f = s_ls.fn;
    // Exits of nested functions with another entry pc are ignored, and the armed one stays open.
    if (!f.armed || f.entry != pc) return;
    const bool was_recording = f.recording;
    // The mode is reset only if this recording set it; when no leader was reached it may belong to
    // another user.
    if (was_recording) g_ls_mode = 0;
    f.armed = false;
    refresh_func_watch();
    f.recording = false;
    // Without a recording there is no starting context to replay from, and without a run there is
    // no result to compare.
    if (!was_recording || !ran || !ctx) {
        ++f.skip_unhandled;
        return;
    }
    if (f.saw_irq) {
        ++f.skip_irq;
        return;
    }
    if (s_ls.overflow) {
        ++f.skip_overflow;
        return;
    }
    if (f.record_only) {
        ++f.checked;
        return;
    }
    const u32 recorded = s_ls.n;
    // Runs to the pc that the translated function left in the context. Unlike a block, it goes on
    // past the ends of straight lines, since a function contains branches and calls.
    ReplayResult r = replay_from(f.r0, f.r0.pc ? f.r0.pc : pc, ctx->pc, false, kFuncReplayMaxInsns);
    ++f.checked;
    u32 kind = 0;
    int reg = -1;
    u32 exp = 0, act = 0;
    if (s_ls.mismatch) {
        kind = map_mismatch_kind(s_ls.m_kind, 6, 7, 5, 8);
        exp = s_ls.m_exp;
        act = s_ls.m_act;
    } else if (s_ls.exhausted) {
        kind = 8;
    } else if (r.unsupported) {
        kind = 11;
    } else if (r.capped) {
        kind = 10;
    } else if (s_ls.idx < s_ls.n) {
        // Leftover entries are tested before the pc and the registers, so a missing access is
        // reported as such and not as its consequence.
        kind = 9;
    } else if ((r.cpu.pc & 0x1FFFFFFFu) != (ctx->pc & 0x1FFFFFFFu)) {
        // Reached when the replay ended on pc 0 instead of the stop address.
        kind = 4, exp = r.cpu.pc, act = ctx->pc;
    } else {
        for (int i = 0; i < 32 && !kind; ++i)
            if (r.cpu.gpr[i] != ctx->gpr[i]) kind = 1, reg = i, exp = r.cpu.gpr[i], act = ctx->gpr[i];
        if (!kind && r.cpu.hi != ctx->hi) kind = 2, exp = r.cpu.hi, act = ctx->hi;
        if (!kind && r.cpu.lo != ctx->lo) kind = 3, exp = r.cpu.lo, act = ctx->lo;
    }
    if (kind && !f.div.found) {
        Divergence& d = f.div;
        d.found = 1;
        d.kind = kind;
        d.frame = f.frame;
        d.block = f.entry;
        d.pc = s_ls.mismatch ? s_ls.m_pc : r.cpu.pc;
        d.addr = s_ls.m_addr;
        d.expected = exp;
        d.actual = act;
        d.reg = reg;
        d.steps = r.steps;
        // Recorded and replayed counts are both kept, so that the JSON shows how far the replay
        // came, for example 40 of 52 accesses.
        d.trace_ops = recorded;
        d.replay_ops = s_ls.idx;
        keep_trace(d);
    }
}

int ls_get_diverge_json(char* buffer, std::size_t size) {
    const BlockLockstep& b = s_ls.blk;
    const Divergence& d = b.div;
    JsonOut o{buffer, size};
    // Leaves a valid empty string if nothing more fits. The object is closed by trace_json, and
    // the returned length is the one the writer counted.
    if (buffer && size) buffer[0] = '\0';
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u],\"div_idx\":%d,",
          d.found, block_kind_name(d.kind), d.frame, d.block, d.pc, d.addr, d.expected, d.actual, d.reg,
          static_cast<unsigned long long>(b.checked), b.frame_lo, b.frame_hi, d.div_idx);
    trace_json(o, d);
    return static_cast<int>(o.len);
}

// Here the block field carries the function's entry, and skip_window appears under the name
// skipped_disabled.
int ls_get_func_json(char* buffer, std::size_t size) {
    const FuncLockstep& f = s_ls.fn;
    const Divergence& d = f.div;
    JsonOut o{buffer, size};
    if (buffer && size) buffer[0] = '\0';
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
          "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
          "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
          "\"div_idx\":%d,",
          d.found, func_kind_name(d.kind), d.frame, d.block, d.pc, d.addr, d.expected, d.actual, d.reg,
          static_cast<unsigned long long>(f.checked), static_cast<unsigned long long>(f.skip_irq),
          static_cast<unsigned long long>(f.skip_overflow), static_cast<unsigned long long>(f.skip_unhandled),
          static_cast<unsigned long long>(f.skip_conflict), static_cast<unsigned long long>(f.skip_window), f.frame_lo,
          f.frame_hi, d.trace_ops, d.replay_ops, d.steps, d.div_idx);
    trace_json(o, d);
    return static_cast<int>(o.len);
}
