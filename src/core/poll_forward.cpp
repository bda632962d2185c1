#include "core/poll_forward.h"

#include <cstring>

#include "core/clock.h"
#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/psx_generated.h"

PollForwardPause g_poll_forward_pause;
PollForwardSeen g_poll_forward_seen;

namespace {

// Longest loop the decoder looks at, delay slot included.
constexpr u32 kMaxLoopWords = 16;
constexpr u32 kLoopCacheEntries = 16;
constexpr u32 kBiosRomPhysStart = 0x1FC00000;
constexpr int kExecPhaseInterpreter = 1;
constexpr int kExecPhaseOverlay = 2;

// MIPS opcodes (bits 26..31) and SPECIAL functions (bits 0..5) a pure poll may use.
enum : u32 {
    kOpSpecial = 0x00, kOpRegimm = 0x01, kOpBeq = 0x04, kOpBne = 0x05, kOpBlez = 0x06, kOpBgtz = 0x07,
    kOpAddiu = 0x09, kOpSlti = 0x0A, kOpSltiu = 0x0B, kOpAndi = 0x0C, kOpOri = 0x0D, kOpXori = 0x0E,
    kOpLui = 0x0F, kOpLb = 0x20, kOpLh = 0x21, kOpLw = 0x23, kOpLbu = 0x24, kOpLhu = 0x25, kOpSw = 0x2B,
};
enum : u32 {
    kFnSll = 0x00, kFnSrl = 0x02, kFnSra = 0x03, kFnSllv = 0x04, kFnSrlv = 0x06, kFnSrav = 0x07,
    kFnAddu = 0x21, kFnSubu = 0x23, kFnAnd = 0x24, kFnOr = 0x25, kFnXor = 0x26, kFnNor = 0x27,
    kFnSlt = 0x2A, kFnSltu = 0x2B,
};
constexpr u32 kRegimmBltz = 0x00;
constexpr u32 kRegimmBgez = 0x01;

// An instruction that changes nothing but general registers and the load-delay scoreboard: register
// arithmetic that cannot trap, and loads (which read; what they read decides nothing but registers).
bool is_pure_body_instruction(u32 w) {
    const u32 op = w >> 26;
    if (op == kOpSpecial) {
        switch (w & 0x3F) {
            case kFnSll: case kFnSrl: case kFnSra: case kFnSllv: case kFnSrlv: case kFnSrav:
            case kFnAddu: case kFnSubu: case kFnAnd: case kFnOr: case kFnXor: case kFnNor:
            case kFnSlt: case kFnSltu:
                return true;
            default:
                return false;
        }
    }
    switch (op) {
        case kOpAddiu: case kOpSlti: case kOpSltiu: case kOpAndi: case kOpOri: case kOpXori: case kOpLui:
        case kOpLb: case kOpLh: case kOpLw: case kOpLbu: case kOpLhu:
            return true;
        default:
            return false;
    }
}

// Conditional branches without a link; their target when the instruction at pc is one.
bool conditional_branch_target(u32 w, u32 pc, u32* target) {
    const u32 op = w >> 26;
    const bool branch = op == kOpBeq || op == kOpBne || op == kOpBlez || op == kOpBgtz ||
                        (op == kOpRegimm && (((w >> 16) & 0x1F) == kRegimmBltz || ((w >> 16) & 0x1F) == kRegimmBgez));
    if (!branch) return false;
    *target = pc + 4 + (static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xFFFF))) << 2);
    return true;
}

// The code word at a guest address, read without side effects: RAM (and its mirrors) or the BIOS ROM.
bool peek_code_word(u32 addr, u32* out) {
    if (addr & 3u) return false;
    const u8* p = nullptr;
    if (addr <= 0xBFFFFFFFu && (addr & 0x1F800000u) == 0) {
        p = g_psx_ram ? g_psx_ram + (addr & kRamOffsetMask) : nullptr;
    } else {
        const u32 phys = addr & kPhysMask;
        if (addr <= 0xBFFFFFFFu && phys >= kBiosRomPhysStart && phys - kBiosRomPhysStart <= kBiosRomBytes - 4)
            p = memory_get_bios_ptr() + (phys - kBiosRomPhysStart);
    }
    if (!p) return false;
    *out = static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
    return true;
}

// The decoder's verdict on the code at a loop head, with the words it was drawn from: the verdict holds
// while those words are in memory, which is checked before every use (changed code is decoded again).
// A counting loop is a pure poll but for one word store, proven to write the same RAM word every iteration
// (its base register is one the loop does not write) with the word's own value plus a constant (the step;
// 0 also for a store of a value the iteration computed without the word): nothing else the iteration does
// depends on the word. The look tells the word from every address the loop loads.
struct LoopEntry {
    u32 pc = 0;
    u32 count = 0;
    PollLoopForm form = PollLoopForm::Refused;
    u32 store_index = 0;
    u32 step = 0;
    u32 words[kMaxLoopWords] = {};
};

bool is_load(u32 w) {
    const u32 op = w >> 26;
    return op == kOpLb || op == kOpLh || op == kOpLw || op == kOpLbu || op == kOpLhu;
}
u32 base_of(u32 w) { return (w >> 21) & 0x1F; }
u32 rt_of(u32 w) { return (w >> 16) & 0x1F; }
s32 imm_of(u32 w) { return static_cast<s16>(w & 0xFFFF); }

// The registers an instruction the decoder takes reads and writes, as bit masks (register 0 left out).
struct Operands {
    u32 reads;
    u32 writes;
};
Operands operands_of(u32 w) {
    const u32 op = w >> 26, rs = 1u << base_of(w), rt = 1u << rt_of(w), rd = 1u << ((w >> 11) & 0x1F);
    Operands o{rs, rt};
    if (op == kOpSpecial) {
        const u32 fn = w & 0x3F;
        o = {fn == kFnSll || fn == kFnSrl || fn == kFnSra ? rt : rs | rt, rd};
    } else if (op == kOpLui) {
        o = {0, rt};
    } else if (op == kOpSw || op == kOpBeq || op == kOpBne) {
        o = {rs | rt, 0};
    } else if (op == kOpRegimm || op == kOpBlez || op == kOpBgtz) {
        o = {rs, 0};
    }
    return {o.reads & ~1u, o.writes & ~1u};
}

// The proof of a counting loop (see LoopEntry) over its words in the order they run, the delay slot last.
// Every register holds at the head what it held at the last head (the look compares them), so what the
// iteration computes without the word is the same every time; a value that is the word's own at the head
// plus a constant may only be copied, moved on by a constant or stored into the word. The instruction after
// a load must not name the loaded register (it would see the value before the load).
bool prove_counting_store(LoopEntry& e) {
    const u32 store = e.words[e.store_index];
    const u32 store_base = base_of(store);
    const s32 store_offset = imm_of(store);
    u32 written = 0;
    for (u32 i = 0; i < e.count; ++i) written |= operands_of(e.words[i]).writes;
    struct Value {
        bool counts;  // the word's value at the head plus add
        u32 add;
    };
    Value reg[32] = {};
    Value word{true, 0};
    u32 loaded = 0;  // the register the instruction before loaded, as a mask
    for (u32 i = 0; i < e.count; ++i) {
        const u32 w = e.words[i];
        const u32 op = w >> 26;
        const Operands o = operands_of(w);
        if ((o.reads | o.writes) & loaded) return false;
        loaded = 0;
        u32 counting = 0;
        for (u32 r = 1; r < 32; ++r) counting |= reg[r].counts ? 1u << r : 0;
        if ((is_load(w) || op == kOpSw) && (written & (1u << base_of(w)))) return false;
        if (op == kOpSw) {
            word = reg[rt_of(w)];
            continue;
        }
        Value v{false, 0};
        if (is_load(w)) {
            const s32 off = imm_of(w);
            if (base_of(w) == store_base && off == store_offset) {
                if (op != kOpLw) return false;
                v = word;
            } else if (base_of(w) == store_base && off > store_offset - 4 && off < store_offset + 4) {
                return false;
            }
            loaded = o.writes;
        } else if (o.reads & counting) {
            const u32 fn = w & 0x3F;
            const bool move = op == kOpSpecial && (fn == kFnAddu || fn == kFnOr) && (base_of(w) == 0 || rt_of(w) == 0);
            if (op == kOpAddiu) v = {true, reg[base_of(w)].add + static_cast<u32>(imm_of(w))};
            else if (move) v = reg[base_of(w) == 0 ? rt_of(w) : base_of(w)];
            else return false;
        }
        if (o.writes) reg[__builtin_ctz(o.writes)] = v;
    }
    if (operands_of(e.words[0]).reads & loaded) return false;
    for (u32 r = 1; r < 32; ++r)
        if (reg[r].counts) return false;
    e.step = word.counts ? word.add : 0;
    return true;
}

LoopEntry decode_loop(u32 pc) {
    LoopEntry e;
    e.pc = pc;
    u32 stores = 0;
    auto take = [&](u32 i, u32 w) {
        e.words[i] = w;
        e.count = i + 1;
        if (is_pure_body_instruction(w)) return true;
        e.store_index = i;
        return (w >> 26) == kOpSw && ++stores == 1;
    };
    for (u32 i = 0; i < kMaxLoopWords; ++i) {
        u32 w;
        if (!peek_code_word(pc + 4 * i, &w)) return e;
        u32 target;
        if (conditional_branch_target(w, pc + 4 * i, &target)) {
            e.words[i] = w;
            e.count = i + 1;
            if (target != pc || i + 1 >= kMaxLoopWords) return e;
            u32 slot;
            if (!peek_code_word(pc + 4 * (i + 1), &slot) || !take(i + 1, slot)) return e;
            if (stores == 0) e.form = PollLoopForm::Poll;
            else if (prove_counting_store(e)) e.form = PollLoopForm::Counting;
            return e;
        }
        if (!take(i, w)) return e;
    }
    return e;
}

bool still_in_memory(const LoopEntry& e) {
    // RAM, the common case, holds the words one after another.
    const u32 off = e.pc & kRamOffsetMask;
    if (e.count != 0 && e.pc <= 0xBFFFFFFFu && (e.pc & 0x1F800000u) == 0 && (e.pc & 3u) == 0 && g_psx_ram &&
        off + 4 * e.count <= kRamOffsetMask + 1)
        return std::memcmp(g_psx_ram + off, e.words, 4 * e.count) == 0;
    for (u32 i = 0; i < e.count; ++i) {
        u32 w;
        if (!peek_code_word(e.pc + 4 * i, &w) || w != e.words[i]) return false;
    }
    return e.count != 0;
}

// Everything an iteration of a pure poll could change or depend on besides the clock, in two parts: the
// counters of everything that is not translated code running its block (cheap to read, compared first)
// and the CPU state the block works on. Two consecutive back-edge checks with equal parts saw an
// iteration that left the machine as it found it. An iteration that reads I/O registers moves three of
// the counters: the accesses, the service passes they made and the deadline each of them set again.
struct Activity {
    u64 stores;
    u64 mmio;
    u64 kseg2_reads;
    u64 services;
    u64 icache_misses;
    u64 dispatches;
    u64 next_service;
    s32 depth;
    u32 pc;
    bool operator==(const Activity&) const = default;
    bool same_but_io_and_stores(const Activity& o) const {
        return kseg2_reads == o.kseg2_reads && icache_misses == o.icache_misses && dispatches == o.dispatches &&
               depth == o.depth && pc == o.pc;
    }
};

struct CpuPart {
    u32 regs[35];  // gpr, pc, hi, lo
    u32 sr;
    u32 cause;
    u8 scoreboard[40];
    bool operator==(const CpuPart&) const = default;
};

constexpr size_t kScoreboardBytes = offsetof(CPUState, pending_load_latency) + sizeof(u32) - offsetof(CPUState, load_countdown);
static_assert(kScoreboardBytes == sizeof(CpuPart::scoreboard), "the scoreboard is the record's last 40 bytes");
static_assert(offsetof(CPUState, lo) + sizeof(u32) == sizeof(CpuPart::regs), "gpr, pc, hi and lo are contiguous");

Activity activity_now(u32 pc) {
    return Activity{g_guest_store_count,         g_mmio_access_count,    g_kseg2_ignored_reads,
                    psx_clock_service_passes(),  psx_icache_miss_count(), g_psx_dispatch_steps,
                    psx_next_service_cycle,      g_psx_cyc_bb_defer,     pc};
}

void take_cpu_part(const CPUState* cpu, CpuPart* c) {
    std::memcpy(c->regs, cpu->gpr, sizeof c->regs);
    c->sr = cpu->cop0[kCop0Sr];
    c->cause = cpu->cop0[kCop0Cause];
    std::memcpy(c->scoreboard, cpu->load_countdown, sizeof c->scoreboard);
}

struct PollForwardState {
    int env_switch = -1;  // cached PSX_POLL_FORWARD
    int forced = -1;      // the setter's value, -1 none
    Activity seen_activity{};
    CpuPart seen_cpu{};
    u32 seen_word = 0;  // a counting loop's word when seen_cpu was taken
    u64 seen_clock = 0;
    LoopEntry loops[kLoopCacheEntries];
    // The count of the last looks in a row that found the paused loop no pure poll (see note_miss).
    u32 misses = 0;
    PollForwardStats stats{};
};
PollForwardState s_pf;

const LoopEntry& loop_at(u32 pc) {
    LoopEntry& e = s_pf.loops[(pc >> 2) % kLoopCacheEntries];
    if (e.pc != pc || !still_in_memory(e)) e = decode_loop(pc);
    return e;
}

// Nothing but translated code, on its common paths, may run the loop: no exact clock mode, no lockstep,
// recording, slicing, interpreter or native overlay code, a translated unit open and its batch flushed.
// (Translated game code called from the dirty-RAM dispatcher runs with the interpreter's activity flag
// still set; the execution phase tells the two apart.)
// The interpreter runs a loop of its own the same way once no delayed load of the kernel area is pending
// at the back edge (that load is interpreter state the comparison does not see).
inline bool machine_allows_forwarding(bool interpreted) {
    const bool phase_ok = interpreted ? g_exec_phase == kExecPhaseInterpreter && !dirty_ram_ld_delay_pending()
                                      : g_exec_phase != kExecPhaseInterpreter && g_exec_phase != kExecPhaseOverlay;
    return !psx_clock_exact_mode() && !psx_in_device_service && g_psx_cyc_local_acc == nullptr &&
           g_psx_cyc_batch == 0 && g_psx_cyc_bb_defer > 0 && g_ls_mode == 0 && g_ds_recording == 0 &&
           g_psx_precise_slice == 0 && g_precise_mode == 0 && phase_ok;
}

// What crediting an iteration like the one just seen takes: the deadline its iterations must end before
// (0: none may be credited), how many may be credited at most, and the I/O reads, service passes and
// deadline move each one makes.
struct IterationCredit {
    u64 deadline = 0;
    u64 max_iterations = ~0ull;
    u64 reads = 0;
    u64 services = 0;
    u64 deadline_step = 0;
    u32 read_phys[kIoRecentReads] = {};
    int read_bytes[kIoRecentReads] = {};
    u32 read_value[kIoRecentReads] = {};
};

IterationCredit iteration_credit(const Activity& now, const Activity& seen, u64 q) {
    IterationCredit c;
    c.reads = now.mmio - seen.mmio;
    c.services = now.services - seen.services;
    if (c.reads == 0) {
        // A pure RAM poll: a service pass in the iteration would have been a change.
        if (c.services == 0 && now.next_service == seen.next_service) c.deadline = psx_next_service_cycle;
        return c;
    }
    // Each read synced the devices and set the deadline again: it stays at the device event, or moves on with
    // the clock while the service cap bounds it. The reads must each return what they returned this time
    // until the last credited iteration has ended, and change nothing a count cannot make up.
    const u64 event = psx_clock_kept_next_event();
    c.deadline_step = now.next_service - seen.next_service;
    if (c.reads > kIoRecentReads || event == 0 || (c.deadline_step != 0 && c.deadline_step != q)) return c;
    u64 deadline = event;
    const u64 housekeeping = psx_clock_next_housekeeping();
    if (housekeeping < deadline) deadline = housekeeping;
    for (u64 i = 0; i < c.reads; ++i) {
        u32& phys = c.read_phys[i];
        int& bytes = c.read_bytes[i];
        if (!io_recent_read(seen.mmio + i, &phys, &bytes, &c.read_value[i])) return c;
        const IoReadHold h = io_read_hold(phys, bytes);
        if (h.until == 0) return c;
        if (h.until < deadline) deadline = h.until;
        if (h.reads / c.reads < c.max_iterations) c.max_iterations = h.reads / c.reads;
    }
    c.deadline = deadline;
    return c;
}

// Makes n further iterations' reads as if made: the devices' read counts, the service passes and the
// deadline the last read would have set.
void credit_io_reads(const IterationCredit& c, u64 n) {
    for (u64 i = 0; i < c.reads; ++i) io_count_repeated_reads(c.read_phys[i], c.read_bytes[i], c.read_value[i], n);
    psx_clock_count_service_passes(n * c.services);
    if (c.deadline_step != 0) {
        const u64 moved = psx_next_service_cycle + n * c.deadline_step;
        const u64 event = psx_clock_kept_next_event();
        psx_next_service_cycle = moved < event ? moved : event;
    }
}

// A loop is looked at at every back edge, which costs more than a short iteration: a loop the decoder does
// not take (a store, a call in it) or a pure one whose registers change at every iteration (a computation,
// not a wait) is looked at again only after a pause that doubles with every further such look, up to
// 2^kMaxPauseShift back edges. Leaving a loop unforwarded is exact (its iterations run), and a look after a
// pause starts afresh, so that the pause changes nothing but the host time; a wait that became pure is
// forwarded at most that many iterations late.
constexpr u32 kMissesBeforePause = 4;
constexpr u32 kMaxPauseShift = 6;

void note_miss(u32 pc) {
    PollForwardPause& p = g_poll_forward_pause;
    if (pc != p.pc) {
        p.pc = pc;
        s_pf.misses = 0;
    }
    if (s_pf.misses < kMissesBeforePause + kMaxPauseShift) ++s_pf.misses;
    if (s_pf.misses >= kMissesBeforePause) p.left = 1u << (s_pf.misses - kMissesBeforePause);
}

}  // namespace

bool poll_forward_enabled() {
    if (s_pf.forced >= 0) return s_pf.forced != 0;
    return psx_env_on_unless_0("PSX_POLL_FORWARD", s_pf.env_switch);
}

void poll_forward_set_enabled(bool on) {
    s_pf.forced = on ? 1 : 0;
    poll_forward_forget();
}

PollForwardStats poll_forward_stats() { return s_pf.stats; }

PollLoopForm poll_forward_loop_form(u32 pc) { return loop_at(pc).form; }

namespace {

// The word a counting loop stores into, from its registers at the head (which its base register keeps).
u32 counted_word_addr(const LoopEntry& e, const CPUState* cpu) {
    const u32 store = e.words[e.store_index];
    return cpu->gpr[base_of(store)] + static_cast<u32>(imm_of(store));
}

bool is_ram_word(u32 addr) { return (addr & 3u) == 0 && psx_addr_is_ram(addr); }

bool same_ram_word(u32 a, u32 word) { return psx_addr_is_ram(a) && ((a ^ word) & kRamOffsetMask & ~3u) == 0; }

u32 ram_word_at(u32 addr) {
    u32 v;
    std::memcpy(&v, g_psx_ram + (addr & kRamOffsetMask), 4);
    return v;
}

// The counting loop's word as the look sees it: 0 unless it is a RAM word apart from the loop's own code and
// from every other address the loop loads, stored through the bus's own word store with no precise-vertex
// tracking (whose shadow of the word a count cannot make up).
bool counted_word_is_apart(const LoopEntry& e, const CPUState* cpu, u32 addr) {
    if (g_pgxp_active || cpu->write_word != psx_write_word || !is_ram_word(addr) || !g_psx_ram) return false;
    const u32 store = e.words[e.store_index];
    for (u32 i = 0; i < e.count; ++i) {
        const u32 w = e.words[i];
        if (same_ram_word(e.pc + 4 * i, addr)) return false;
        const bool own_load = base_of(w) == base_of(store) && imm_of(w) == imm_of(store);
        if (is_load(w) && !own_load && same_ram_word(cpu->gpr[base_of(w)] + static_cast<u32>(imm_of(w)), addr))
            return false;
    }
    return true;
}

void remember_cpu(const CPUState* cpu, const LoopEntry& loop) {
    take_cpu_part(cpu, &s_pf.seen_cpu);
    g_poll_forward_seen.cpu = true;
    s_pf.seen_word = 0;
    if (loop.form == PollLoopForm::Counting) {
        const u32 addr = counted_word_addr(loop, cpu);
        if (is_ram_word(addr) && g_psx_ram) s_pf.seen_word = ram_word_at(addr);
    }
}

// The look at a loop's back edge (see repeat), apart from the quick refusals, which need none of its locals.
__attribute__((noinline)) u32 look_at_loop(CPUState* cpu, u32 pc, u32 max_iterations, const LoopEntry& loop) {
    const u64 clock = psx_cycle_count;
    const Activity activity = activity_now(pc);
    const u64 stores = loop.form == PollLoopForm::Counting ? 1 : 0;  // an iteration's
    if (!g_poll_forward_seen.activity || !activity.same_but_io_and_stores(s_pf.seen_activity) ||
        activity.stores - s_pf.seen_activity.stores != stores || clock <= s_pf.seen_clock) {
        // A loop that stores otherwise than its form does is no wait: its CPU state is not worth keeping.
        // After a service pass or at first sight it is.
        const bool stored = g_poll_forward_seen.activity && activity.stores - s_pf.seen_activity.stores != stores;
        s_pf.seen_activity = activity;
        s_pf.seen_clock = clock;
        g_poll_forward_seen.activity = true;
        g_poll_forward_seen.cpu = false;
        if (!stored) remember_cpu(cpu, loop);
        return 0;
    }
    const Activity seen = s_pf.seen_activity;
    // An iteration whose I/O reads make no promise to hold (a FIFO, a port whose reads move it on) is never
    // credited: telling so from the reads it made is cheaper than comparing the CPU state first.
    for (u64 i = seen.mmio; i != activity.mmio; ++i) {
        u32 phys = 0, value = 0;
        int bytes = 0;
        if (activity.mmio - seen.mmio > kIoRecentReads || !io_recent_read(i, &phys, &bytes, &value) ||
            io_read_hold(phys, bytes).until == 0) {
            poll_forward_forget();
            return 0;
        }
    }
    s_pf.seen_activity = activity;
    CpuPart cpu_now;
    take_cpu_part(cpu, &cpu_now);
    const u32 seen_word = s_pf.seen_word;
    if (!g_poll_forward_seen.cpu || !(cpu_now == s_pf.seen_cpu)) {
        if (g_poll_forward_seen.cpu) note_miss(pc);
        remember_cpu(cpu, loop);
        s_pf.seen_clock = clock;
        return 0;
    }
    // A counting loop's word moved on by its step, and nothing but the loop's store touches it.
    u32 word_addr = 0, word = 0;
    if (loop.form == PollLoopForm::Counting) {
        word_addr = counted_word_addr(loop, cpu);
        if (!counted_word_is_apart(loop, cpu, word_addr)) {
            note_miss(pc);
            poll_forward_forget();
            return 0;
        }
        word = ram_word_at(word_addr);
        s_pf.seen_word = word;
        if (word != seen_word + loop.step) {
            s_pf.seen_clock = clock;
            return 0;
        }
    }
    const u64 q = clock - s_pf.seen_clock;
    s_pf.seen_clock = clock;
    // Every further iteration takes the same q cycles. The first whose block-end flush reaches the
    // deadline runs for real (its service pass may raise an interrupt); the ones before it only count.
    const IterationCredit c = iteration_credit(activity, seen, q);
    if (c.deadline == 0) return 0;
    u64 n = c.deadline > clock ? (c.deadline - clock - 1) / q : 0;
    if (n > max_iterations) n = max_iterations;
    if (n > c.max_iterations) n = c.max_iterations;
    if (n == 0) return 0;
    psx_cycle_count += n * q;
    s_pf.seen_clock = clock + n * q;
    if (c.reads) credit_io_reads(c, n);
    if (stores) {
        psx_write_word_repeated(word_addr, word + loop.step, loop.step, n);
        s_pf.seen_word = word + static_cast<u32>(n) * loop.step;
    }
    s_pf.seen_activity.stores = g_guest_store_count;
    s_pf.seen_activity.mmio = g_mmio_access_count;
    s_pf.seen_activity.services = psx_clock_service_passes();
    s_pf.seen_activity.next_service = psx_next_service_cycle;
    if (pc == g_poll_forward_pause.pc) s_pf.misses = 0;
    ++s_pf.stats.credits;
    s_pf.stats.iterations += n;
    s_pf.stats.cycles += n * q;
    return static_cast<u32>(n);
}

u32 repeat(CPUState* cpu, u32 pc, u32 max_iterations, bool first_repeat, bool interpreted) {
    if (first_repeat) poll_forward_forget();
    // A loop the decoder does not take (a call, a store it cannot prove, a register moved on each turn) is
    // never credited: nothing of its iteration is worth keeping, and telling it from one that is takes one
    // cached look.
    if (poll_forward_paused(pc) || !poll_forward_enabled() || !machine_allows_forwarding(interpreted)) {
        poll_forward_forget();
        return 0;
    }
    const LoopEntry& loop = loop_at(pc);
    if (loop.form == PollLoopForm::Refused) {
        note_miss(pc);
        poll_forward_forget();
        return 0;
    }
    return look_at_loop(cpu, pc, max_iterations, loop);
}

}  // namespace

u32 poll_forward_repeat(CPUState* cpu, u32 pc, u32 max_iterations, bool first_repeat) {
    return repeat(cpu, pc, max_iterations, first_repeat, false);
}

u32 poll_forward_repeat_interpreted(CPUState* cpu, u32 pc, u32 max_iterations, bool first_repeat) {
    return repeat(cpu, pc, max_iterations, first_repeat, true);
}
