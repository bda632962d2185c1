// The dirty-RAM interpreter: executes one guest instruction from RAM exactly as translated code would
// run it (instruction cache, per-instruction step, timed loads, store accessors, multiply/divide and GTE
// interlocks, precision and widescreen hooks). Only the kernel area emulates the R3000A load delay; all
// other code sees a load's result at once, as the translation does.
#include "core/interp.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/dispatch_services.h"
#include "core/icache.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/muldiv_timing.h"
#include "core/psx_generated.h"

int g_unsupported_seen = 0;
u32 g_unsupported_pc = 0;
u32 g_unsupported_insn = 0;
const char* g_unsupported_reason = "";
u64 g_dirty_ram_aborts = 0;
DirtyRamLoadDelay g_dirty_ram_ld{};
u32 g_ws_backdrop_lo = 0;
u32 g_ws_backdrop_hi = 0;

namespace {

constexpr u32 kKernelLoadDelayEnd = 0x10000;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kSrIec = 1u << 0;
constexpr u32 kSoftIrqBits = 0x300;
constexpr int kWsCacheEntries = 8192;
constexpr u32 kWsScanBackBytes = 512;
constexpr u32 kWsScanMaxWords = 258;
constexpr u32 kRamLastWord = 0x1FFFFC;
constexpr int kWsBackdropMaxSites = 32;

struct WsCacheEntry {
    u32 addr = 0xFFFFFFFFu;
    u32 gen = 0;
    u32 word = 0;
    u32 result = 0;
};

struct InterpState {
    bool exception_raised = false;  // set when the instruction entered an exception vector
    LoadDelayByte step_sink = 0;     // where the step's clearing of a register that keeps its byte goes
    WsCacheEntry backdrop_cache[kWsCacheEntries];  // result: kind in the low 16 bits, magnitude above
    WsCacheEntry cull_cache[kWsCacheEntries];
    WsCacheEntry bltz_cache[kWsCacheEntries];
    u32 scan[kWsScanMaxWords];
};
InterpState s_interp;

// ADDI/ADDIU/ADDU/OR at a backdrop site while the backdrop is preloaded; the test of the preload is made
// before the call, as it is off nearly always. Every widescreen lookup is asked only while the widescreen
// layer holds a site (ws_sites).
inline bool ws_sites() { return g_ws_interp_sites != 0; }
// hooks false: the caller has found that no widescreen site and no precision tracking is on (see exec_common).
inline bool ws_on(bool hooks) { return hooks && ws_sites(); }
__attribute__((noinline)) bool ws_backdrop_site(CPUState* ctx, u32 pc, u32 w);
inline bool ws_backdrop(bool hooks, CPUState* ctx, u32 pc, u32 w) {
    return ws_on(hooks) && psx_ws_backdrop_preload() && ws_backdrop_site(ctx, pc, w);
}

inline u32 op_of(u32 w) { return w >> 26; }
inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 sa_of(u32 w) { return (w >> 6) & 31; }
inline u32 fn_of(u32 w) { return w & 63; }
inline u32 simm_of(u32 w) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xFFFF))); }
inline u32 uimm_of(u32 w) { return w & 0xFFFF; }
constexpr bool is_timed_load(u32 op) { return op >= 0x20 && op <= 0x26; }
inline bool is_ram_addr(u32 a) { return (a & 0x1F800000u) == 0 && a <= 0xBFFFFFFFu; }

// Step mask from the register roles of the instruction: the registers its register fields name, as
// translated code passes them. JAL and the linking REGIMM branches write r31 without naming it in a
// field, so a load still in flight into r31 keeps its free steps across them. The roles are a table per
// primary opcode and per SPECIAL funct (bits: 1 rs, 2 rt, 4 rd), built once.
constexpr u8 kRoleRs = 1, kRoleRt = 2, kRoleRd = 4;
struct StepRoles {
    u8 primary[64] = {};
    u8 special[64] = {};
    u8 regimm[32] = {};
    constexpr StepRoles() {
        for (u32 f : {0x00u, 0x02u, 0x03u}) special[f] = kRoleRt | kRoleRd;
        for (u32 f : {0x04u, 0x06u, 0x07u, 0x20u, 0x21u, 0x22u, 0x23u, 0x24u, 0x25u, 0x26u, 0x27u, 0x2Au, 0x2Bu})
            special[f] = kRoleRs | kRoleRt | kRoleRd;
        special[0x08] = special[0x09] = kRoleRs | kRoleRd;
        special[0x10] = special[0x12] = kRoleRd;
        special[0x11] = special[0x13] = kRoleRs;
        for (u32 f = 0x18; f <= 0x1B; ++f) special[f] = kRoleRs | kRoleRt;
        for (u32 k : {0x00u, 0x01u, 0x10u, 0x11u}) regimm[k] = kRoleRs;
        for (u32 o : {0x04u, 0x05u, 0x08u, 0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x0Eu, 0x28u, 0x29u, 0x2Au, 0x2Bu, 0x2Eu})
            primary[o] = kRoleRs | kRoleRt;
        primary[0x06] = primary[0x07] = kRoleRs;
        primary[0x0F] = kRoleRt;
    }
};
constexpr StepRoles kStepRoles;

inline u32 step_roles(u32 w) {
    const u32 op = op_of(w);
    return op == 0x00 ? kStepRoles.special[fn_of(w)] : op == 0x01 ? kStepRoles.regimm[rt_of(w)] : kStepRoles.primary[op];
}

inline u32 step_mask(u32 w) {
    const u32 roles = step_roles(w);
    return ((roles & kRoleRs) << rs_of(w)) | (((roles & kRoleRt) >> 1) << rt_of(w)) |
           (((roles & kRoleRd) >> 2) << rd_of(w));
}

// The translated code's step; while a replay runs the scoreboard moves but no cycle is charged. The
// registers the fields name are cleared one by one, each a store whether named or not (an unnamed one, or
// r0, keeps its byte), as the number of them varies from one instruction to the next.
__attribute__((always_inline)) inline void clear_named_fields(CPUState* ctx, u32 w, u32 roles) {
    // A plain store either way (to a sink for a register that keeps its byte): a read-modify-write of the
    // byte would chain the three clears and the next step's countdown test through memory whenever the
    // fields name the same register, as they do in most words (r0).
    auto clear = [ctx](u32 r, bool named) __attribute__((always_inline)) {
        if (__builtin_constant_p(named) && !named) return;  // a role the opcode never has
        LoadDelayByte* const dst = (named & (r != 0)) ? &ctx->load_countdown[r] : &s_interp.step_sink;
        *dst = 0;
    };
    clear(rs_of(w), (roles & kRoleRs) != 0);
    clear(rt_of(w), (roles & kRoleRt) != 0);
    clear(rd_of(w), (roles & kRoleRd) != 0);
}

__attribute__((always_inline)) inline void interp_step(CPUState* ctx, u32 w, bool replay) {
    if (!replay) {
        psx_cyc_step_clearing(ctx, [ctx, w]() __attribute__((always_inline)) {
            clear_named_fields(ctx, w, step_roles(w));
        });
        return;
    }
    u8 s = ctx->load_check_slot;
    if (ctx->load_countdown[s] > 0) --ctx->load_countdown[s];
    psx_cyc_step_commit(ctx, step_mask(w));
}

inline void set_reg(CPUState* ctx, u32 r, u32 v) {
    ctx->gpr[r] = v;
    ctx->gpr[0] = 0;
}

// Enters the exception vector with the given code (BadVaddr for address errors).
int raise_exception(CPUState* ctx, u32 pc, u32 code, u32 bad_vaddr) {
    ctx->cop0[kCop0BadVaddr] = bad_vaddr;
    ctx->cop0[kCop0Epc] = pc;
    ctx->cop0[kCop0Cause] = (ctx->cop0[kCop0Cause] & 0x7FFFFF83u) | (code << 2);
    u32 sr = ctx->cop0[kCop0Sr];
    ctx->cop0[kCop0Sr] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->pc = (sr & kSrBev) ? kExceptionVectorRom : kExceptionVectorRam;
    s_interp.exception_raised = true;
    return 1;
}

int unsupported(u32 pc, u32 word, const char* reason) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

bool is_control_transfer(u32 w) {
    u32 op = op_of(w);
    if (op >= 1 && op <= 7) return true;
    return op == 0 && (fn_of(w) == 8 || fn_of(w) == 9);
}

// Copies RAM words [lo, hi] (offsets, word-aligned, inclusive) into the scan buffer.
int copy_scan_window(u32 lo, u32 hi) {
    int n = 0;
    for (u32 a = lo; a <= hi && n < static_cast<int>(kWsScanMaxWords); a += 4) s_interp.scan[n++] = fetch_word(a);
    return n;
}

WsCacheEntry* ws_cache_lookup(WsCacheEntry* cache, u32 pc, u32 word, bool* hit) {
    WsCacheEntry* e = &cache[(pc >> 2) & (kWsCacheEntries - 1)];
    *hit = e->addr == pc && e->gen == g_dirty_ram_code_gen && e->word == word;
    return e;
}

// BLTZ of a screen-edge cull: the words around it are recognised by the cull scan.
bool ws_bltz_is_cull(u32 pc, u32 word) {
    bool hit;
    WsCacheEntry* e = ws_cache_lookup(s_interp.bltz_cache, pc, word, &hit);
    if (hit) return e->result != 0;
    u32 off = pc & kRamOffsetMax & ~3u;
    u32 lo = off >= kWsScanBackBytes ? off - kWsScanBackBytes : 0;
    u32 hi = off + 508 <= kRamLastWord ? off + 508 : kRamLastWord;
    int n = copy_scan_window(lo, hi);
    int idx = static_cast<int>((off - lo) / 4);
    bool yes = psx_ws_func_has_screen_cull(s_interp.scan, n) && psx_ws_cull_bltz_at(s_interp.scan, n, idx);
    *e = WsCacheEntry{pc, g_dirty_ram_code_gen, word, yes ? 1u : 0u};
    return yes;
}

// The precision hooks do nothing while precision tracking is off: that is tested here, not in a call each.
inline void pgxp_alu(bool hooks, CPUState* ctx, u32 w, u32 result, u32 a, u32 b) {
    if (hooks && g_pgxp_active) psx_pgxp_alu(ctx, w, result, a, b);
}
inline void pgxp_muldiv(bool hooks, CPUState* ctx, u32 w, u32 hi, u32 lo) {
    if (hooks && g_pgxp_active) psx_pgxp_muldiv(ctx, w, hi, lo);
}
inline void pgxp_load(bool hooks, CPUState* ctx, u32 w, u32 addr, u32 v) {
    if (hooks && g_pgxp_active) psx_pgxp_load(ctx, w, addr, v);
}
inline void pgxp_store(bool hooks, CPUState* ctx, u32 w, u32 addr, u32 v) {
    if (hooks && g_pgxp_active) psx_pgxp_store(ctx, w, addr, v);
}
inline void pgxp_cop2(bool hooks, CPUState* ctx, u32 w, u32 v, u32 addr) {
    if (hooks && g_pgxp_active) psx_pgxp_cop2(ctx, w, v, addr);
}

// SLTI and SLTIU at a widescreen site; answers the compare result (plain when the site is none).
__attribute__((noinline)) u32 exec_slti_sites(CPUState* ctx, u32 pc, u32 w, bool is_unsigned, u32 plain) {
    u32 rsv = ctx->gpr[rs_of(w)];
    s32 imm = static_cast<s32>(simm_of(w));
    int out = 0;
    if (!is_unsigned && psx_ws_aspect_cone_site(ctx, pc, w, static_cast<int>(plain), &out)) return out ? 1u : 0u;
    if (psx_ws_cull_keep_site(pc, w, static_cast<int>(plain), &out)) return out ? 1u : 0u;
    if (psx_ws_is_cull_depth_site(pc)) {
        s32 bound = psx_ws_depth_bound(imm);
        return is_unsigned ? (rsv < static_cast<u32>(bound) ? 1u : 0u) : (static_cast<s32>(rsv) < bound ? 1u : 0u);
    }
    if (!is_unsigned) {
        if (psx_ws_is_cull_slti_lower_site(pc)) return psx_ws_cull_slti_lower(static_cast<s32>(rsv), w) ? 1u : 0u;
        if (psx_ws_is_cull_slti_site(pc))
            return psx_ws_cull_slti(static_cast<s32>(rsv), static_cast<s32>(uimm_of(w))) ? 1u : 0u;
    } else {
        if (psx_ws_is_cull_vxrange_site(pc)) return psx_ws_cull_vxrange(static_cast<s32>(rsv), w) ? 1u : 0u;
        if (psx_ws_is_cull_range_site(pc))
            return rsv < static_cast<u32>(imm + 2 * psx_ws_activation_margin()) ? 1u : 0u;
    }
    if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(static_cast<s32>(uimm_of(w))) && ws_cull_site(pc)) {
        s32 v = static_cast<s32>(rsv), u = static_cast<s32>(uimm_of(w));
        return (is_unsigned ? psx_ws_cull_sltiu(v, u) : psx_ws_cull_slti(v, u)) ? 1u : 0u;
    }
    return plain;
}

// SLTI and SLTIU with their widescreen sites; answers the compare result.
inline u32 exec_slti(bool hooks, CPUState* ctx, u32 pc, u32 w, bool is_unsigned) {
    const u32 rsv = ctx->gpr[rs_of(w)];
    const s32 imm = static_cast<s32>(simm_of(w));
    const u32 plain = is_unsigned ? (rsv < static_cast<u32>(imm) ? 1u : 0u) : (static_cast<s32>(rsv) < imm ? 1u : 0u);
    return ws_on(hooks) ? exec_slti_sites(ctx, pc, w, is_unsigned, plain) : plain;
}

// Conditional branch: the delay slot runs, then pc is the taken target or the fall-through.
int finish_branch(CPUState* ctx, u32 pc, bool taken, u32 target) {
    s_interp.exception_raised = false;
    exec_delay_slot(ctx, pc + 4);
    if (s_interp.exception_raised) return 1;
    ctx->pc = taken ? target : pc + 8;
    return 1;
}

// JAL and JALR once the link is written: the delay slot, then the call glue.
int finish_call(CPUState* ctx, u32 pc, u32 target, bool is_jalr, u32 link_reg, u32* next) {
    s_interp.exception_raised = false;
    exec_delay_slot(ctx, pc + 4);
    if (s_interp.exception_raised) return 1;
    u32 n = 0;
    if (dirty_ram_call_glue(ctx, target, pc + 8, is_jalr ? 1 : 0, link_reg, &n)) return 1;
    *next = n;
    return 0;
}

__attribute__((always_inline)) inline int exec_special(CPUState* ctx, u32 pc, u32 w, u32* next, u32 fn, bool hooks) {
    u32* r = ctx->gpr;
    const u32 rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    const u32 a = r[rs], b = r[rt];
    u32 v;
    switch (fn) {
        case 0x00: v = b << sa_of(w); break;
        case 0x02: v = b >> sa_of(w); break;
        case 0x03: v = static_cast<u32>(static_cast<s32>(b) >> sa_of(w)); break;
        case 0x04: v = b << (a & 31); break;
        case 0x06: v = b >> (a & 31); break;
        case 0x07: v = static_cast<u32>(static_cast<s32>(b) >> (a & 31)); break;
        case 0x08: {  // JR
            if (a & 3) return raise_exception(ctx, pc, kExcCodeAdel, a);
            s_interp.exception_raised = false;
            exec_delay_slot(ctx, pc + 4);
            if (s_interp.exception_raised) return 1;
            ctx->pc = a;
            return 1;
        }
        case 0x09: {  // JALR
            if (a & 3) return raise_exception(ctx, pc, kExcCodeAdel, a);
            u32 link = rd ? rd : kRegRa;
            set_reg(ctx, link, pc + 8);
            return finish_call(ctx, pc, a, true, link, next);
        }
        case 0x0C: {  // SYSCALL
            ctx->pc = pc;
            psx_syscall(ctx, w >> 6);
            return ctx->pc ? 1 : 0;
        }
        case 0x0D:
            psx_break(ctx, (w >> 6) & 0xFFFFF, pc);
            return 1;
        case 0x0F: return 0;
        case 0x10:
            psx_muldiv_stall(ctx);
            set_reg(ctx, rd, ctx->hi);
            pgxp_alu(hooks, ctx, w, ctx->hi, ctx->hi, 0);
            return 0;
        case 0x12:
            psx_muldiv_stall(ctx);
            set_reg(ctx, rd, ctx->lo);
            pgxp_alu(hooks, ctx, w, ctx->lo, ctx->lo, 0);
            return 0;
        case 0x11: ctx->hi = a; pgxp_alu(hooks, ctx, w, a, a, 0); return 0;
        case 0x13: ctx->lo = a; pgxp_alu(hooks, ctx, w, a, a, 0); return 0;
        case 0x18: {
            s64 p = static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b);
            ctx->lo = static_cast<u32>(p);
            ctx->hi = static_cast<u32>(static_cast<u64>(p) >> 32);
            pgxp_muldiv(hooks, ctx, w, ctx->hi, ctx->lo);
            psx_muldiv_set(ctx, psx_mult_latency_s(static_cast<s32>(a)));
            return 0;
        }
        case 0x19: {
            u64 p = static_cast<u64>(a) * b;
            ctx->lo = static_cast<u32>(p);
            ctx->hi = static_cast<u32>(p >> 32);
            pgxp_muldiv(hooks, ctx, w, ctx->hi, ctx->lo);
            psx_muldiv_set(ctx, psx_mult_latency_u(a));
            return 0;
        }
        case 0x1A:
            psx_div_s(ctx, a, b);
            pgxp_muldiv(hooks, ctx, w, ctx->hi, ctx->lo);
            psx_muldiv_set(ctx, kDivLatencyCycles);
            return 0;
        case 0x1B:
            psx_div_u(ctx, a, b);
            pgxp_muldiv(hooks, ctx, w, ctx->hi, ctx->lo);
            psx_muldiv_set(ctx, kDivLatencyCycles);
            return 0;
        case 0x20: v = a + b; break;
        case 0x21:
            if (ws_backdrop(hooks, ctx, pc, w)) return 0;
            v = a + b;
            break;
        case 0x22: case 0x23:
            v = (rs == 0 && ws_on(hooks) && psx_ws_is_cull_negsub_site(pc)) ? static_cast<u32>(-psx_ws_x_margin()) - b
                                                                           : a - b;
            break;
        case 0x24: set_reg(ctx, rd, a & b); return 0;
        case 0x25:
            if (ws_backdrop(hooks, ctx, pc, w)) return 0;
            v = a | b;
            break;
        case 0x26: set_reg(ctx, rd, a ^ b); return 0;
        case 0x27: set_reg(ctx, rd, ~(a | b)); return 0;
        case 0x2A: {
            u32 plain = static_cast<s32>(a) < static_cast<s32>(b) ? 1u : 0u;
            int out = 0;
            if (ws_on(hooks) && (psx_ws_aspect_cone_site(ctx, pc, w, static_cast<int>(plain), &out) ||
                               psx_ws_cull_keep_site(pc, w, static_cast<int>(plain), &out)))
                plain = out ? 1u : 0u;
            set_reg(ctx, rd, plain);
            return 0;
        }
        case 0x2B: {
            u32 plain = a < b ? 1u : 0u;
            int out = 0;
            if (ws_on(hooks) && psx_ws_cull_keep_site(pc, w, static_cast<int>(plain), &out)) plain = out ? 1u : 0u;
            set_reg(ctx, rd, plain);
            return 0;
        }
        default: return unsupported(pc, w, "SPECIAL funct");
    }
    set_reg(ctx, rd, v);
    pgxp_alu(hooks, ctx, w, v, a, b);
    return 0;
}

int exec_cop0(CPUState* ctx, u32 pc, u32 w) {
    const u32 rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    switch (rs) {
        case 0x00: case 0x02:
            set_reg(ctx, rt, ctx->cop0[rd]);
            // A coprocessor move is entered in the scoreboard like a load with no latency.
            ctx->pending_load_dest = static_cast<u8>(rt);
            ctx->pending_load_latency = 0;
            return 0;
        case 0x04: case 0x06: {
            u32 v = ctx->gpr[rt];
            if (rd == kCop0Cause) {
                ctx->cop0[kCop0Cause] = (ctx->cop0[kCop0Cause] & ~kSoftIrqBits) | (v & kSoftIrqBits);
            } else {
                ctx->cop0[rd] = v;
            }
            if (rd == kCop0Sr || rd == kCop0Cause) {
                u32 sr = ctx->cop0[kCop0Sr];
                if ((sr & ctx->cop0[kCop0Cause] & kSoftIrqBits) && (sr & kSrIec)) {
                    dirty_ram_ld_delay_commit(ctx);
                    ctx->pc = pc + 4;
                    psx_check_interrupts(ctx);
                    if (ctx->pc != pc + 4) return 1;
                    ctx->pc = 0;
                }
            }
            return 0;
        }
        default:
            if (rs == 0x10 && fn_of(w) == 0x10) {
                psx_rfe_sr(ctx);
                psx_rfe_mark_escape();
                return 0;
            }
            return unsupported(pc, w, "COP0 op");
    }
}

int exec_cop2(CPUState* ctx, u32 pc, u32 w) {
    const u32 rt = rt_of(w), rd = rd_of(w);
    if (w & (1u << 25)) {
        gte_execute(ctx, w & 0x1FFFFFFu);
        return 0;
    }
    switch (rs_of(w)) {
        case 0x00: {
            psx_gte_read(ctx, static_cast<u8>(rt));
            u32 v = gte_read_data(ctx, rd);
            set_reg(ctx, rt, v);
            pgxp_cop2(true, ctx, w, v, 0);
            return 0;
        }
        case 0x02:
            psx_gte_read(ctx, static_cast<u8>(rt));
            set_reg(ctx, rt, gte_read_ctrl(ctx, rd));
            return 0;
        case 0x04:
            psx_gte_stall(ctx);
            gte_write_data(ctx, rd, ctx->gpr[rt]);
            pgxp_cop2(true, ctx, w, ctx->gpr[rt], 0);
            return 0;
        case 0x06:
            psx_gte_stall(ctx);
            gte_write_ctrl(ctx, rd, ctx->gpr[rt]);
            return 0;
        default: return unsupported(pc, w, "COP2 op");
    }
}

bool is_addu_or(u32 w) { return op_of(w) == 0 && (fn_of(w) & 0x3B) == 0x21; }
bool is_addi(u32 w) { return op_of(w) == 0x08 || op_of(w) == 0x09; }

// ADDI/ADDIU/ADDU/OR at a backdrop site: the destination receives the backdrop value and the backdrop
// ring a record. Answers true when it handled the instruction.
bool ws_backdrop_site(CPUState* ctx, u32 pc, u32 w) {
    bool hit;
    WsCacheEntry* e = ws_cache_lookup(s_interp.backdrop_cache, pc, w, &hit);
    if (!hit) {
        u32 off = pc & kRamOffsetMax & ~3u;
        u32 lo = off >= kWsScanBackBytes ? off - kWsScanBackBytes : 0;
        u32 hi = off + kWsScanBackBytes <= kRamLastWord ? off + kWsScanBackBytes : kRamLastWord;
        int n = copy_scan_window(lo, hi);
        int magnitude = 0;
        int kind = psx_ws_backdrop_kind_at(s_interp.scan, n, (pc & 0xE0000000u) | lo, pc, &magnitude);
        *e = WsCacheEntry{pc, g_dirty_ram_code_gen, w,
                          static_cast<u32>(kind & 0xFFFF) | (static_cast<u32>(magnitude & 0xFFFF) << 16)};
    }
    const int kind = static_cast<int>(e->result & 0xFFFF);
    const int magnitude = static_cast<s16>(e->result >> 16);
    if (kind == 0) return false;
    u32* r = ctx->gpr;
    u32 v;
    u32 dest;
    if (is_addi(w)) {
        v = r[rs_of(w)] + simm_of(w);
        dest = rt_of(w);
    } else {
        v = rt_of(w) ? r[rt_of(w)] : r[rs_of(w)];
        dest = rd_of(w);
    }
    g_ws_bd_from_interp = 1;
    const u32 result = static_cast<u32>(psx_ws_backdrop_value(static_cast<int>(v), kind == 2 ? 1 : 0, magnitude));
    set_reg(ctx, dest, result);
    const s32 count_word = static_cast<s16>(r[23] & 0xFFFF);
    const int camera = static_cast<s16>(ctx->read_word(0x1F800174u) >> 16);
    const u32 count_addr = r[16] + 3;
    const int count_byte = static_cast<int>((ctx->read_word(count_addr & ~3u) >> (8 * (count_addr & 3))) & 0xFF);
    psx_ws_backdrop_ring_note(pc, kind, magnitude, static_cast<int>(v), static_cast<int>(result),
                              static_cast<u32>(count_word), camera, count_byte, r[20], r[16]);
    if (count_word >= 1 && count_word <= 256) {
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + ctx->read_word(r[20] + 4 * static_cast<u32>(count_word)) + 1024;
    }
    return true;
}

}  // namespace

int dirty_ram_word_looks_decodable(u32 w) {
    u32 op = op_of(w);
    if (op == 0) {
        switch (fn_of(w)) {
            case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 12: case 13:
            case 16: case 17: case 18: case 19: case 24: case 25: case 26: case 27:
            case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43: return 1;
            default: return 0;
        }
    }
    if (op == 1) {
        u32 rt = rt_of(w);
        return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 0;
    }
    if (op >= 2 && op <= 16) return 1;
    switch (op) {
        case 18: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 40: case 41: case 42: case 43:
        case 46: case 48: case 50: case 56: case 58: return 1;
        default: return 0;
    }
}

int psx_ws_backdrop_kind_at(const u32* words, int count, u32 base, u32 pc, int* magnitude) {
    struct Site {
        u32 addr;
        int kind;
        int magnitude;
    } sites[kWsBackdropMaxSites];
    int n_sites = 0;
    auto add = [&](u32 addr, int kind, int mag) {
        for (int i = 0; i < n_sites; ++i)
            if (sites[i].addr == addr) return;
        if (n_sites < kWsBackdropMaxSites) sites[n_sites++] = Site{addr, kind, mag};
    };
    auto transfer = [](u32 w) { return is_control_transfer(w) || (op_of(w) == 0 && (fn_of(w) == 0x0C || fn_of(w) == 0x0D)); };
    for (int m = 0; m < count; ++m) {
        const u32 mw = words[m];
        if (op_of(mw) != 0 || fn_of(mw) != 0x18 || rs_of(mw) == rt_of(mw)) continue;
        // The operands: a halfword loaded from offset 0x176 and the reciprocal 0x66666667 of 2.5 * 2^32.
        bool idiom = false;
        for (int order = 0; order < 2 && !idiom; ++order) {
            const u32 x = order ? rt_of(mw) : rs_of(mw);
            const u32 y = order ? rs_of(mw) : rt_of(mw);
            bool lui = false, ori = false, lh = false;
            for (int k = m > 32 ? m - 32 : 0; k < m; ++k) {
                const u32 w = words[k];
                lui |= op_of(w) == 0x0F && rt_of(w) == y && uimm_of(w) == 0x6666;
                ori |= op_of(w) == 0x0D && rs_of(w) == y && rt_of(w) == y && uimm_of(w) == 0x6667;
                lh |= (op_of(w) == 0x21 || op_of(w) == 0x25) && rt_of(w) == x && uimm_of(w) == 0x176;
            }
            idiom = lui && ori && lh;
        }
        if (!idiom) continue;
        // MFHI h, then SRA q, h, 5: the division by 80.
        int h = -1, q = -1, sra_at = -1;
        for (int k = m + 1; k < count && k <= m + 16; ++k) {
            const u32 w = words[k];
            if (transfer(w)) break;
            if (h < 0 && op_of(w) == 0 && fn_of(w) == 0x10) {
                h = static_cast<int>(rd_of(w));
            } else if (h >= 0 && op_of(w) == 0 && fn_of(w) == 0x03 && rt_of(w) == static_cast<u32>(h) &&
                       sa_of(w) == 5) {
                q = static_cast<int>(rd_of(w));
                sra_at = k;
                break;
            }
        }
        if (q <= 0) continue;
        // The quotient (followed through SUBU) combined by ADDU/OR, then an ADDI/ADDIU with K != 0.
        u32 quotient_regs = 1u << q;
        int combine_at = -1;
        u32 combined = 0;
        for (int k = sra_at + 1; k < count && k <= sra_at + 8; ++k) {
            const u32 w = words[k];
            if (transfer(w)) break;
            const bool uses_q = ((quotient_regs >> rs_of(w)) & 1u) || ((quotient_regs >> rt_of(w)) & 1u);
            if (op_of(w) == 0 && fn_of(w) == 0x23 && uses_q && rd_of(w) != 0) {
                quotient_regs |= 1u << rd_of(w);
            } else if (combine_at < 0 && is_addu_or(w) && uses_q && rd_of(w) != 0) {
                combine_at = k;
                combined = rd_of(w);
            } else if (combine_at >= 0 && is_addi(w) && (w & 0xFFFF) != 0 &&
                       (rs_of(w) == combined || ((quotient_regs >> rs_of(w)) & 1u))) {
                const s32 kk = static_cast<s32>(simm_of(w));
                const int mag = kk < 0 ? -kk : kk;
                add(base + 4u * static_cast<u32>(combine_at), kk > 0 ? 1 : 2, mag);
                add(base + 4u * static_cast<u32>(k), kk > 0 ? 2 : 1, mag);
                break;
            }
        }
    }
    for (int i = 0; i < n_sites; ++i) {
        if ((sites[i].addr & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu)) {
            if (magnitude) *magnitude = sites[i].magnitude;
            return sites[i].kind;
        }
    }
    if (magnitude) *magnitude = 0;
    return 0;
}

int ws_cull_site(u32 pc) {
    u32 off = pc & kRamOffsetMax & ~3u;
    u32 word = fetch_word(off);
    bool hit;
    WsCacheEntry* e = ws_cache_lookup(s_interp.cull_cache, pc, word, &hit);
    if (hit) return static_cast<int>(e->result);
    u32 lo = off >= kWsScanBackBytes ? off - kWsScanBackBytes : 0;
    u32 hi = off + 508 <= kRamLastWord ? off + 508 : kRamLastWord;
    int n = copy_scan_window(lo, hi);
    u32 yes = psx_ws_func_has_screen_cull(s_interp.scan, n) ? 1u : 0u;
    *e = WsCacheEntry{pc, g_dirty_ram_code_gen, word, yes};
    return static_cast<int>(yes);
}

void exec_delay_slot(CPUState* ctx, u32 slot) {
    u32 w = fetch_word(slot & 0x1FFFFFFFu);
    if (is_control_transfer(w)) {
        g_unsupported_pc = slot;
        g_unsupported_insn = w;
        g_unsupported_reason = "control-transfer in delay slot";
        return;
    }
    u32 next = 0;
    (void)exec_one_fetched(ctx, slot, w, &next);
    ++g_dirty_ram_insns_run;
}

namespace {

// The instruction after its fetch and step, by primary opcode op and SPECIAL funct fn (constants where the
// opcode's own function inlines it). hooks false: no widescreen site and no precision tracking is on.
__attribute__((always_inline)) inline int exec_body(CPUState* ctx, u32 pc, u32 w, u32* next, u32 op, u32 fn,
                                                    bool hooks) {
    u32* r = ctx->gpr;
    const u32 rs = rs_of(w), rt = rt_of(w);
    const u32 addr = r[rs] + simm_of(w);
    switch (op) {
        case 0x00: return exec_special(ctx, pc, w, next, fn, hooks);
        case 0x01: {
            const u32 kind = rt_of(w);
            if (kind != 0x00 && kind != 0x01 && kind != 0x10 && kind != 0x11) return unsupported(pc, w, "REGIMM rt");
            s32 v = static_cast<s32>(r[rs]);
            bool taken = (kind & 1) ? v >= 0 : v < 0;
            if (kind == 0x00 && ws_on(hooks) && psx_ws_auto_cull_on() && ws_bltz_is_cull(pc, w))
                taken = psx_ws_cull_bltz(v) != 0;
            if (kind & 0x10) set_reg(ctx, kRegRa, pc + 8);
            return finish_branch(ctx, pc, taken, pc + 4 + (simm_of(w) << 2));
        }
        case 0x02: {
            s_interp.exception_raised = false;
            exec_delay_slot(ctx, pc + 4);
            if (s_interp.exception_raised) return 1;
            ctx->pc = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            return 1;
        }
        case 0x03: {
            set_reg(ctx, kRegRa, pc + 8);
            return finish_call(ctx, pc, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), false, kRegRa, next);
        }
        case 0x04: return finish_branch(ctx, pc, r[rs] == r[rt], pc + 4 + (simm_of(w) << 2));
        case 0x05: return finish_branch(ctx, pc, r[rs] != r[rt], pc + 4 + (simm_of(w) << 2));
        case 0x06: return finish_branch(ctx, pc, static_cast<s32>(r[rs]) <= 0, pc + 4 + (simm_of(w) << 2));
        case 0x07: return finish_branch(ctx, pc, static_cast<s32>(r[rs]) > 0, pc + 4 + (simm_of(w) << 2));
        case 0x08: case 0x09: {
            if (ws_backdrop(hooks, ctx, pc, w)) return 0;
            u32 a = r[rs];
            s32 angle = 0;
            u32 v;
            if (ws_on(hooks) && psx_ws_angle_site(pc, w, &angle)) {
                v = static_cast<u32>(angle);
            } else {
                v = a + simm_of(w);
                if (ws_on(hooks) && psx_ws_is_cull_bias_site(pc)) v += static_cast<u32>(psx_ws_activation_margin());
            }
            set_reg(ctx, rt, v);
            pgxp_alu(hooks, ctx, w, v, a, 0);
            return 0;
        }
        case 0x0A: set_reg(ctx, rt, exec_slti(hooks, ctx, pc, w, false)); return 0;
        case 0x0B: set_reg(ctx, rt, exec_slti(hooks, ctx, pc, w, true)); return 0;
        case 0x0C: set_reg(ctx, rt, r[rs] & uimm_of(w)); return 0;
        case 0x0D: {
            u32 a = r[rs], v = a | uimm_of(w);
            set_reg(ctx, rt, v);
            pgxp_alu(hooks, ctx, w, v, a, 0);
            return 0;
        }
        case 0x0E: set_reg(ctx, rt, r[rs] ^ uimm_of(w)); return 0;
        case 0x0F: {
            u32 v = uimm_of(w) << 16;
            if (ws_on(hooks) && psx_ws_is_signed_x_bound_site(pc, w))
                v = static_cast<u32>(psx_ws_player_x_bound(static_cast<s32>(v)));
            set_reg(ctx, rt, v);
            pgxp_alu(hooks, ctx, w, v, 0, 0);
            return 0;
        }
        case 0x10: return exec_cop0(ctx, pc, w);
        case 0x12: return exec_cop2(ctx, pc, w);
        case 0x20: case 0x24: {
            u32 v = psx_cyc_load_byte(ctx, addr, static_cast<u8>(rt), 1u << rs);
            if (op == 0x20) v = static_cast<u32>(static_cast<s32>(static_cast<s8>(v)));
            set_reg(ctx, rt, v);
            pgxp_load(hooks, ctx, w, addr, v);
            return 0;
        }
        case 0x21: case 0x25: {
            if (addr & 1) return raise_exception(ctx, pc, kExcCodeAdel, addr);
            u32 v = psx_cyc_load_half(ctx, addr, static_cast<u8>(rt), 1u << rs);
            if (op == 0x21) v = static_cast<u32>(static_cast<s32>(static_cast<s16>(v)));
            set_reg(ctx, rt, v);
            pgxp_load(hooks, ctx, w, addr, v);
            return 0;
        }
        case 0x23: {
            if (addr & 3) return raise_exception(ctx, pc, kExcCodeAdel, addr);
            u32 v = psx_cyc_load_word(ctx, addr, static_cast<u8>(rt), 1u << rs);
            if (ws_on(hooks)) {
                if (psx_ws_is_cull_plane_nx_site(pc))
                    v = static_cast<u32>(psx_ws_plane_nx(static_cast<s32>(v)));
                else if (psx_ws_is_cull_xclip_load_site(pc))
                    v = static_cast<u32>(psx_ws_xclip_bound(static_cast<s32>(v)));
            }
            set_reg(ctx, rt, v);
            pgxp_load(hooks, ctx, w, addr, v);
            return 0;
        }
        case 0x22: case 0x26: {
            u32 v = op == 0x22 ? psx_lwl(ctx, addr, r[rt], static_cast<u8>(rt), 1u << rs)
                               : psx_lwr(ctx, addr, r[rt], static_cast<u8>(rt), 1u << rs);
            set_reg(ctx, rt, v);
            pgxp_load(hooks, ctx, w, addr, v);
            return 0;
        }
        case 0x28:
            g_debug_last_store_pc = pc;
            ctx->write_byte(addr, r[rt]);
            pgxp_store(hooks, ctx, w, addr, r[rt]);
            return 0;
        case 0x29: {
            if (addr & 1) return raise_exception(ctx, pc, kExcCodeAdes, addr);
            u32 v = r[rt];
            if (ws_on(hooks) && psx_ws_is_backdrop_site(pc))
                v = static_cast<u32>(psx_ws_backdrop_x(static_cast<s16>(v & 0xFFFF)));
            g_debug_last_store_pc = pc;
            ctx->write_half(addr, v);
            pgxp_store(hooks, ctx, w, addr, v);
            return 0;
        }
        case 0x2B:
            if (addr & 3) return raise_exception(ctx, pc, kExcCodeAdes, addr);
            g_debug_last_store_pc = pc;
            ctx->write_word(addr, r[rt]);
            pgxp_store(hooks, ctx, w, addr, r[rt]);
            return 0;
        case 0x2A: case 0x2E:
            g_debug_last_store_pc = pc;
            if (op == 0x2A) psx_swl(ctx, addr, r[rt]);
            else psx_swr(ctx, addr, r[rt]);
            pgxp_store(hooks, ctx, w, addr, r[rt]);
            return 0;
        case 0x32: {
            psx_gte_stall(ctx);
            u32 v = psx_cyc_lwc2_read(ctx, addr);
            gte_write_data(ctx, rt, v);
            pgxp_cop2(hooks, ctx, w, v, addr);
            return 0;
        }
        case 0x3A: {
            psx_gte_stall(ctx);
            u32 v = gte_read_data(ctx, rt);
            g_debug_last_store_pc = pc;
            ctx->write_word(addr, v);
            gte_precision_store_word(addr, rt);
            pgxp_cop2(hooks, ctx, w, v, addr);
            return 0;
        }
        default: return unsupported(pc, w, "primary opcode");
    }
}

// The executed mark of the RAM word pc aliases, whatever pc is, in one bit test: the bitmap read as
// little-endian words holds the mark of RAM word k at bit k % 32 of word k / 32.
__attribute__((always_inline)) inline bool exec_marked(u32 pc) {
    const u32 word_index = (pc & kRamOffsetMax) >> 2;
    u32 marks;
    std::memcpy(&marks, &g_dirty_ram_exec_pc_bitmap[(word_index >> 5) * 4], sizeof marks);
    return ((marks >> (word_index & 31)) & 1u) != 0;
}

// Marks the RAM word at pc as executed, when pc is one and its mark is clear; answers whether it marked it.
__attribute__((always_inline)) inline bool mark_executed(u32 pc) {
    // Only a clear bit asks whether pc is a RAM word at all.
    if (__builtin_expect(exec_marked(pc), 1) || (pc & 3) != 0 || !is_ram_addr(pc)) return false;
    const u32 word_index = (pc & kRamOffsetMax) >> 2;
    g_dirty_ram_exec_pc_bitmap[word_index >> 3] |= static_cast<u8>(1u << (word_index & 7));
    dirty_ram_exec_mark_noted(word_index >> 3);
    const u32 page = (pc & kRamOffsetMax) >> kDirtyPageShift;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    return true;
}

// The instruction without delayed-load emulation, in every mode.
__attribute__((always_inline)) inline int exec_inner(CPUState* ctx, u32 pc, u32 w, u32* next) {
    mark_executed(pc);
    // A replay runs the instruction without the fetch's and the step's charges; nothing the instruction does
    // before its step starts or ends one. A replay bars the batch, so that one word answers both nearly always.
    const bool replay = __builtin_expect(g_psx_cyc_batch_barred != 0, 0) && g_ls_replay_active != 0;
    if (replay) {
        s_ls_cur_pc = pc;  // stamped into replay mismatch records
    } else if (g_psx_icache_active < 0) {
        psx_icache_fetch(ctx, pc);
    } else if (g_psx_icache_active && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc) {
        psx_icache_fetch_miss(ctx, pc);
    }
    const u32 op = op_of(w);
    if (!is_timed_load(op)) interp_step(ctx, w, replay);
    *next = pc + 4;
    return exec_body(ctx, pc, w, next, op, fn_of(w), true);
}

}  // namespace

int exec_one_fetched_inner(CPUState* ctx, u32 pc, u32 w, u32* next) { return exec_inner(ctx, pc, w, next); }

namespace {

// A load of the kernel area into a register: its result is held back for one instruction.
__attribute__((noinline)) int exec_delayed_load(CPUState* ctx, u32 pc, u32 w, u32* next) {
    DirtyRamLoadDelay& ld = g_dirty_ram_ld;
    const u32 rt = rt_of(w);
    if (ld.armed && ld.rt == rt) ld.armed = 0;  // the newer load of the same register wins
    const u32 old = ctx->gpr[rt];
    int res = exec_one_fetched_inner(ctx, pc, w, next);
    const u32 loaded = ctx->gpr[rt];
    if (loaded != old) {
        ctx->gpr[rt] = old;
        if (ld.armed) dirty_ram_ld_delay_commit(ctx);
        ld = DirtyRamLoadDelay{1, 0, rt, loaded};
    }
    return res;
}

}  // namespace

// Every instruction the common case below does not take: the delayed loads of the kernel area, then the
// instruction in every mode.
int exec_one_fetched_general(CPUState* ctx, u32 pc, u32 w, u32* next) {
    DirtyRamLoadDelay& ld = g_dirty_ram_ld;
    if (ld.armed) {
        if (ld.age >= 1) {
            dirty_ram_ld_delay_commit(ctx);
        } else if ((w & 0xEC000000u) == 0x88000000u && rt_of(w) == ld.rt) {
            // LWL/LWR merge into the register of the load before it: the merge sees the loaded value.
            dirty_ram_ld_delay_commit(ctx);
        } else {
            ld.age = 1;
        }
    }
    const u32 op = op_of(w);
    const u32 rt = rt_of(w);
    const bool delayed = is_timed_load(op) && rt != 0 && (pc & kRamOffsetMax) < kKernelLoadDelayEnd &&
                         is_ram_addr(pc);
    if (__builtin_expect(delayed, 0)) return exec_delayed_load(ctx, pc, w, next);
    return exec_one_fetched_inner(ctx, pc, w, next);
}

namespace {

// Where the common case's test sends a word. One that lacks only its mark (a store into a page clears the
// marks of its words, so a loop that stores into its own page loses them every time round) is marked and
// asked about again: it then runs the common way unless something else keeps it from it. Marking first
// changes nothing the instruction does, and the second time its mark is set, so this is asked once.
__attribute__((noinline)) int exec_general(CPUState* ctx, u32 pc, u32 w, u32* next) {
    if (mark_executed(pc)) return exec_one_fetched(ctx, pc, w, next);
    return exec_one_fetched_general(ctx, pc, w, next);
}

// The common case, told before anything runs: no delayed load pending or to be made, the word marked as
// executed already, its fetch a hit of the instruction cache (or the cache off) and the step's cycle taken
// freely by the batch. The instruction then runs in the function of its opcode (of its funct for SPECIAL),
// whose step clears the registers its fields name as constants and which saves registers only where its
// body needs them; the table's jump is the call's tail. An instruction that calls nothing before its hooks
// (the ALU group) has a second form for when no widescreen site and no precision tracking is on, which
// then calls nothing at all.
constexpr u32 kKeySpecial = 64;  // keys: the primary opcode, 64 + funct for SPECIAL
constexpr u32 kKeys = 128;

// no_icf: keys whose functions compile alike (ADDI and ADDIU, SUB and SUBU, the two forms of a key whose
// body has no hook) would otherwise be folded into one behind a jump from the other's table entry.
template <u32 K, bool kHooks>
__attribute__((no_icf)) int exec_common(CPUState* ctx, u32 pc, u32 w, u32* next) {
    constexpr u32 op = K < kKeySpecial ? K : 0;
    constexpr u32 fn = K < kKeySpecial ? 0 : K - kKeySpecial;
    // A load from the kernel area's code may be one whose result is held back: asked here, where only the
    // loads pay for it.
    if constexpr (is_timed_load(op)) {
        if (__builtin_expect((pc & kRamOffsetMax) < kKernelLoadDelayEnd, 0)) return exec_general(ctx, pc, w, next);
    } else {
        psx_cyc_step_clearing<true>(ctx, [ctx, w]() __attribute__((always_inline)) {
            constexpr u32 roles = op == 0 ? kStepRoles.special[fn] : kStepRoles.primary[op];
            clear_named_fields(ctx, w, op == 0x01 ? kStepRoles.regimm[rt_of(w)] : roles);
        });
    }
    *next = pc + 4;
    return exec_body(ctx, pc, w, next, op, fn, kHooks);
}

// The keys whose body calls out only through a hook: shifts, ALU, HI/LO moves, immediates.
constexpr bool calls_only_hooks(u32 k) {
    if (k >= kKeySpecial) {
        const u32 fn = k - kKeySpecial;
        return fn <= 0x07 || fn == 0x11 || fn == 0x13 || (fn >= 0x20 && fn <= 0x2B);
    }
    return k >= 0x08 && k <= 0x0F;
}

using ExecFn = int (*)(CPUState*, u32, u32, u32*);
template <bool kHooksOff, u32... K>
constexpr std::array<ExecFn, sizeof...(K)> common_table(std::integer_sequence<u32, K...>) {
    return {{&exec_common<K, !(kHooksOff && calls_only_hooks(K))>...}};
}
constexpr std::array<ExecFn, kKeys> kExecCommon = common_table<false>(std::make_integer_sequence<u32, kKeys>{});
constexpr std::array<ExecFn, kKeys> kExecCommonNoHooks = common_table<true>(std::make_integer_sequence<u32, kKeys>{});
// The table the common case takes: without the hooks while no widescreen site and no precision tracking is on.
const ExecFn* s_exec_common = kExecCommonNoHooks.data();

}  // namespace

int exec_one_fetched(CPUState* ctx, u32 pc, u32 w, u32* next) {
    const u32 op = op_of(w);
    // The two words that are clear nearly always (a delayed load pending, a mode barring the batch) are asked
    // as one; the batch then takes the step's cycle freely when inside a unit and short of wrapping.
    const bool common = (static_cast<u32>(g_dirty_ram_ld.armed) | g_psx_cyc_batch_barred) == 0 && exec_marked(pc) &&
                        g_psx_cyc_bb_defer > 0 && g_psx_cyc_batch != ~0u;
    if (__builtin_expect(!common, 0)) return exec_general(ctx, pc, w, next);
    const s32 icache = g_psx_icache_active;
    if (__builtin_expect(icache != 0 && (icache < 0 || g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc), 0))
        return exec_general(ctx, pc, w, next);
    const u32 key = op != 0 ? op : kKeySpecial + fn_of(w);
    return s_exec_common[key](ctx, pc, w, next);
}

void psx_interp_hooks_changed() {
    s_exec_common = (g_ws_interp_sites | g_pgxp_active) == 0 ? kExecCommonNoHooks.data() : kExecCommon.data();
}

u32 dirty_ram_ld_delay_flush(u32* regs) {
    DirtyRamLoadDelay& ld = g_dirty_ram_ld;
    if (!ld.armed) return 0;
    ld.armed = 0;
    regs[ld.rt] = ld.val;
    regs[0] = 0;
    return ld.rt;
}

int dirty_ram_ld_delay_pending() { return g_dirty_ram_ld.armed; }

void dirty_ram_ld_delay_discard() { g_dirty_ram_ld = DirtyRamLoadDelay{}; }
