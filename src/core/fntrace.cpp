// Function-entry trace and game-start detection. Every dispatch passes fntrace_record before it is
// routed: it feeds the per-dispatch services of the mods, text translation and the parity trace, keeps
// short rings of recent dispatches for crash reports, notices the moment the game proper starts and
// records the armed entry trace. The interpreter's crossing probe and site counters live here too.
#include "core/fntrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "core/clock.h"
#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/json_out.h"
#include "core/memory.h"
#include "core/traps.h"

// Keeps the bookkeeping that runs beside guest dispatch, in fixed rings whose 64-bit counters only
// grow between resets: an entry goes to counter modulo capacity, so the last min(counter,
// capacity) entries are valid. fntrace_record is the main path and writes the dispatch rings,
// while the state behind it decides through refresh_gate whether callers may skip it. Code that
// changes the arm list, the record-all flags or the start state must refresh that gate. The
// crossing probe and the site counters work apart from it: each gathers counts for the running
// frame, closes them when a note arrives in another frame, and is read out as JSON.
FntraceRecord g_fntrace_ring[kFntraceRingEntries];
u64 g_fntrace_seq = 0;
FntraceDispatchGate g_fntrace_gate;
int g_insn_log_frozen = 0;
DispTailRecord g_disp_tail[kDispTailEntries];
u64 g_disp_tail_seq = 0;
SpDomainRecord g_spdom_ring[kSpDomainEntries];
u64 g_spdom_seq = 0;

namespace {

constexpr u32 kArmCapacity = 32;
constexpr u32 kWordHoldingPointer = 0x108;
constexpr u32 kSite954 = 0x8001A954u;
constexpr u32 kSiteHistory = 32;
constexpr u32 kXprobeWatchCapacity = 32;
constexpr u32 kXprobeSummaryEntries = 512;
constexpr u32 kXprobeDetailEntries = 16384;
constexpr u32 kXprobeDetailContext = 24;

// One call site's counts per frame. A frame enters the history only when a later note arrives in a
// different frame, so the running count is held in cur_count and is not yet part of max_per_frame.
struct SiteRecord {
    struct Entry {
        u32 frame, count;
        u64 cycle;
    } history[kSiteHistory];
    u64 seq;
    u32 cur_count;
    // All ones means that no note has arrived yet, which keeps the first note from closing a frame
    // that never existed.
    u32 cur_frame = 0xFFFFFFFFu;
    u32 max_per_frame;
};

struct XprobeSummary {
    u32 frame, crossings, a954;
    s32 max_depth;
    u32 max_stk_kb;
    // Cycles from the frame's first watched crossing to the moment the summary was pushed, not the
    // length of the frame.
    u64 cycles;
};

struct XprobeDetail {
    u32 frame;
    u64 cycle;
    u32 source, target, data, sp, ra, stk_kb, istat, imask;
    u16 depth;
    u8 op, site;
};

struct Xprobe {
    u32 watch[kXprobeWatchCapacity];
    u32 watch_count;
    bool watch_env_read;
    bool thresholds_read;
    int frame_trip, stk_kb_trip, warmup;
    // Wider than the 32-bit frame number, so that -1 can mean "no crossing yet" without matching a
    // real frame.
    s64 frame = -1;
    u32 crossings, a954;
    s32 max_depth;
    u32 max_stk_kb;
    u64 first_cycle;
    s64 first_depth_frame = -1;
    s64 first_depth_cycle = -1;
    XprobeSummary summary[kXprobeSummaryEntries];
    u64 summary_seq;
    XprobeDetail detail[kXprobeDetailEntries];
    u64 detail_seq;
    int tripped;
};

struct FntraceState {
    u32 game_entry_phys = 0;
    int game_started = 0;
    // The stack pointer that last changed the upper 16 bits; 0 until a dispatch has supplied one.
    u32 spdom_prev_sp = 0;
    u32 arm[kArmCapacity] = {};
    u32 arm_count = 0;
    int arm_record_all = 0;
    int env_record_all = -1;
    SiteRecord sites[3];
};
FntraceState s_ft;
Xprobe s_xp;

// The gate's loud flag from the state; called after every change of what it depends on.
void refresh_gate() {
    // An entry of 0 means no game range was set, so there is no start to wait for.
    const bool start_due = !(s_ft.game_started || s_ft.game_entry_phys == 0);
    // An unread switch (-1) also counts as loud. Otherwise the quiet path would be taken from the
    // start and the environment might never be asked.
    g_fntrace_gate.loud = (s_ft.arm_count != 0 || s_ft.env_record_all != 0 || s_ft.arm_record_all || start_due) ? 1 : 0;
    g_fntrace_gate.start_due = start_due ? s_ft.game_entry_phys : 0;
}

u32 parity_reader(CPUState* ctx, u32 addr) { return ctx->read_word(addr); }

// Compares the whole address, segment bits included: arming 0x80012340 does not match a dispatch
// to 0x00012340.
bool armed(u32 a) {
    for (u32 i = 0; i < s_ft.arm_count; ++i)
        if (s_ft.arm[i] == a) return true;
    return false;
}

__attribute__((noinline, cold)) void read_record_all_switch() {
    const char* v = std::getenv("PSX_FNTRACE_ALL");
    // Any value that does not begin with '0' turns recording on, an empty one included. The result
    // is 0 or 1, so this runs once until a reset.
    s_ft.env_record_all = (v && v[0] != '0') ? 1 : 0;
    refresh_gate();
}

// Asked at every dispatch: the switch is read once, out of line.
inline bool record_all() {
    if (__builtin_expect(s_ft.env_record_all < 0, 0)) read_record_all_switch();
    return s_ft.env_record_all == 1 || s_ft.arm_record_all;
}

void site_json(JsonOut& o, const char* name, const SiteRecord& r) {
    o.put("  \"%s\":{\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, r.max_per_frame,
          r.cur_frame, r.cur_count);
    // Starts at the oldest entry still held. With seq 40 and 32 slots, k runs from 8 to 39, which
    // reads slots 8 to 31 and then 0 to 7.
    u64 n = r.seq < kSiteHistory ? r.seq : kSiteHistory;
    bool first = true;
    for (u64 k = r.seq - n; k < r.seq; ++k) {
        // Leaves off whole entries when space runs short, so the array can still be closed. The
        // newest are the ones lost, since the oldest go first.
        if (o.room() < 96) break;
        const auto& e = r.history[k % kSiteHistory];
        o.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", first ? "" : ",", e.frame, e.count,
              static_cast<unsigned long long>(e.cycle));
        first = false;
    }
    o.put("]},\n");
}

void xprobe_read_env() {
    if (s_xp.watch_env_read) return;
    // A list set by command also raises this flag, so the environment cannot replace it later.
    s_xp.watch_env_read = true;
    if (const char* v = std::getenv("PSX_XPROBE_WATCH")) dirty_ram_xprobe_watch_set(v);
}

bool xprobe_watched(u32 t) {
    xprobe_read_env();
    for (u32 i = 0; i < s_xp.watch_count; ++i)
        if (s_xp.watch[i] == t) return true;
    return false;
}

void xprobe_push_summary() {
    if (s_xp.frame < 0) return;
    XprobeSummary& s = s_xp.summary[s_xp.summary_seq % kXprobeSummaryEntries];
    // The running counts are copied and not cleared, so a frame pushed by a JSON read can appear
    // again, with larger counts, when it ends.
    s = XprobeSummary{static_cast<u32>(s_xp.frame), s_xp.crossings, s_xp.a954, s_xp.max_depth, s_xp.max_stk_kb,
                      psx_get_cycle_count() - s_xp.first_cycle};
    ++s_xp.summary_seq;
}

int env_int(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

u32 host_stack_kb() { return static_cast<u32>(dirty_ram_host_stack_used_bytes() / 1024); }

// limit is the highest code the caller wants named and must stay at or below 6, the last index of
// the table; codes above it print as "?".
const char* op_name(u32 op, u32 limit) {
    static const char* const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op <= limit ? names[op] : "?";
}

void xprobe_detail_json(JsonOut& o, const XprobeDetail& d, bool with_irq, u32 limit) {
    o.put("{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
          "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
          d.frame, static_cast<unsigned long long>(d.cycle), op_name(d.op, limit), d.site, d.source, d.target, d.data,
          d.sp, d.ra, d.depth, d.stk_kb);
    if (with_irq) o.put(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
    o.put("}");
}

}  // namespace

void fntrace_reset() {
    // The rings keep their old contents; setting the counters to 0 is what makes those entries
    // invalid. The cached environment switches return to unread and are looked up again.
    s_ft = FntraceState{};
    g_fntrace_gate = FntraceDispatchGate{};
    s_xp = Xprobe{};
    g_fntrace_seq = 0;
    g_insn_log_frozen = 0;
    g_disp_tail_seq = 0;
    g_spdom_seq = 0;
}

void fntrace_set_game_range(u32 entry) {
    s_ft.game_entry_phys = entry & kPhysMask;
    s_ft.game_started = 0;
    refresh_gate();
}

int fntrace_is_game_started() { return s_ft.game_started; }
void fntrace_restore_game_started(int started) {
    s_ft.game_started = started ? 1 : 0;
    refresh_gate();
}

void fntrace_mark_game_started(CPUState* ctx) {
    // Set before the services below are called, so that one asking whether the game has started is
    // told yes.
    s_ft.game_started = 1;
    refresh_gate();
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    g_host.boot_state_trigger_capture(ctx);
}

void fntrace_record(CPUState* ctx, u32 a) {
    if (host_armed(kHostArmedModDispatch)) g_host.mod_runtime_on_dispatch(a);
    const u32 sp = ctx->gpr[kRegSp];
    const u32 ra = ctx->gpr[kRegRa];
    // Written at every call, whatever is armed or frozen, so the last 128 dispatches through this
    // hook are at hand.
    g_disp_tail[g_disp_tail_seq % kDispTailEntries] = DispTailRecord{psx_get_cycle_count(), a, ra, sp};
    ++g_disp_tail_seq;

    // True when the upper 16 bits differ. From 0x801FFF00 to 0x8001F000 the XOR is 0x001E0F00, a
    // change of domain; from 0x801FFF00 to 0x801FFE80 it is 0x180, ordinary stack use. A small
    // step over a 64 KB boundary counts as well.
    if ((sp ^ s_ft.spdom_prev_sp) > 0xFFFF) {
        // The first stack pointer seen has no predecessor, so it is only remembered.
        if (s_ft.spdom_prev_sp != 0) {
            u32 ptr = psx_read_word(kWordHoldingPointer);
            u32 word = ptr ? psx_read_word(ptr) : 0;
            g_spdom_ring[g_spdom_seq % kSpDomainEntries] = SpDomainRecord{
                g_spdom_seq, psx_get_cycle_count(), s_ft.spdom_prev_sp, sp, a, ra, word, psx_frame_number()};
            ++g_spdom_seq;
        }
        // Updated only on such a change, so a record's prev_sp is the value that entered the old
        // 64 KB block, not the last one used in it.
        s_ft.spdom_prev_sp = sp;
    }

    if (host_armed(kHostArmedTextDispatch)) g_host.text_xlate_on_dispatch(ctx, a);
    if (host_armed(kHostArmedParityTrace) && g_host.parity_trace_is_armed())
        g_host.parity_trace_record(0, a, ra, sp, a, parity_reader, ctx);

    // Compares counts, so several bails since the last dispatch give one record. Storing the new
    // count also lets the inline quiet test pass again.
    if (g_psx_bail_flattened != g_fntrace_gate.bail_flattened_seen) {
        g_fntrace_gate.bail_flattened_seen = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, a, ra);
    }

    if (!s_ft.game_started && s_ft.game_entry_phys != 0) {
        // Wider than the inline test in the header: besides the exact entry, any address in a
        // registered text image whose code passes the native check starts the game.
        bool start = (a & kPhysMask) == s_ft.game_entry_phys ||
                     (dirty_ram_text_image_registered() && psx_game_address_in_text(a) && psx_game_text_native_ok(a));
        if (start) fntrace_mark_game_started(ctx);
    }

    // Taken before the freeze, so the dispatch that causes it is still recorded: with the log
    // running, target 0x20 is written and the next one is dropped.
    const int was_frozen = g_insn_log_frozen;
    if ((a & kPhysMask) < kFntraceFreezeBelow) g_insn_log_frozen = 1;

    // record_all comes first so that the switch is read even while the log is frozen; until it is
    // read the gate stays loud.
    if ((record_all() || armed(a)) && !was_frozen) {
        g_fntrace_ring[g_fntrace_seq % kFntraceRingEntries] = FntraceRecord{
            psx_frame_number(), a, ra, ctx->gpr[kRegA0], ctx->gpr[kRegA1], ctx->gpr[kRegA2], ctx->gpr[kRegA3],
            ctx->gpr[19], sp};
        ++g_fntrace_seq;
    }
}

bool fntrace_dispatch_is_quiet_slow(u32 a) {
    // Works from the state rather than the loud flag, because record_all may read the switch here
    // and change that flag during the call. With nothing armed, no start due and the switch unset,
    // the first call already answers true.
    return fntrace_dispatch_is_quiet_but_gate(a) && s_ft.arm_count == 0 && !record_all() &&
           (s_ft.game_started || s_ft.game_entry_phys == 0);
}

// ---- Armed trace -----------------------------------------------------------------------------------

void fntrace_arm(u32 pc) {
    // Two values are commands, not addresses: 0 empties the list and ends record-all, and all ones
    // turns record-all on.
    if (pc == 0) {
        fntrace_arm_clear();
        return;
    }
    if (pc == 0xFFFFFFFFu) {
        s_ft.arm_record_all = 1;
        refresh_gate();
        return;
    }
    // A duplicate, or an address beyond the 32 slots, is dropped without notice; fntrace_arm_count
    // shows what was taken.
    if (armed(pc) || s_ft.arm_count >= kArmCapacity) return;
    s_ft.arm[s_ft.arm_count++] = pc;
    refresh_gate();
}

void fntrace_arm_clear() {
    s_ft.arm_count = 0;
    s_ft.arm_record_all = 0;
    refresh_gate();
}
u32 fntrace_arm_count() { return s_ft.arm_count; }
// 0 means out of range. It cannot be confused with an entry, since fntrace_arm never stores 0.
u32 fntrace_arm_get(u32 i) { return i < s_ft.arm_count ? s_ft.arm[i] : 0; }
// Forgets the recorded entries but leaves the armed addresses as they are.
void fntrace_clear() { g_fntrace_seq = 0; }

void fntrace_arm_from_env(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return;
    auto is_sep = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; };
    const char* p = v;
    while (*p) {
        while (*p && is_sep(*p)) ++p;
        if (!*p) break;
        const char* tok = p;
        while (*p && !is_sep(*p)) ++p;
        std::size_t n = static_cast<std::size_t>(p - tok);
        // Setting bit 0x20 lowers ASCII capitals, so "ALL" and "All" match too.
        if (n == 3 && (tok[0] | 0x20) == 'a' && (tok[1] | 0x20) == 'l' && (tok[2] | 0x20) == 'l') {
            s_ft.arm_record_all = 1;
            refresh_gate();
            continue;
        }
        char buf[32];
        // A token of 32 or more characters is skipped, since the copy needs a terminator. Copying
        // it lets the end check below prove that the whole token was a number.
        if (n >= sizeof buf) continue;
        std::memcpy(buf, tok, n);
        buf[n] = '\0';
        char* end = nullptr;
        unsigned long long x = std::strtoull(buf, &end, 0);
        // Values over 32 bits are refused rather than cut down to some other address. "-1" wraps
        // to the largest 64-bit value and is refused too.
        if (end == buf || *end != '\0' || x > 0xFFFFFFFFull) continue;
        // Tokens act in order and the special values still apply: "0x80010000 0 0x80020000" leaves
        // only the last address armed.
        fntrace_arm(static_cast<u32>(x));
    }
}

// ---- Site records ----------------------------------------------------------------------------------

void fntrace_site_note(int site) {
    if (site < 0 || site > 2) return;
    SiteRecord& r = s_ft.sites[site];
    u32 frame = psx_frame_number();
    if (r.cur_frame == frame) {
        ++r.cur_count;
        return;
    }
    // Closes the previous frame. Three notes in frame 10 and then one in frame 12 store {10, 3}
    // and start {12, 1}; frame 11 gets no entry. The stored cycle is that of the closing note.
    if (r.cur_frame != 0xFFFFFFFFu) {
        r.history[r.seq % kSiteHistory] = SiteRecord::Entry{r.cur_frame, r.cur_count, psx_get_cycle_count()};
        ++r.seq;
        if (r.cur_count > r.max_per_frame) r.max_per_frame = r.cur_count;
    }
    r.cur_frame = frame;
    r.cur_count = 1;
}

int dirty_ram_re954_json(char* buffer, std::size_t size) {
    JsonOut o{buffer, size};
    if (buffer && size) buffer[0] = '\0';
    // The result is a run of members, each ending in a comma, to be placed inside an enclosing
    // object; it is not a complete JSON document.
    site_json(o, "reentry_interp_8001A954", s_ft.sites[kFntraceSiteInterp954]);
    site_json(o, "dispatch_8001A954", s_ft.sites[kFntraceSiteDispatch954]);
    site_json(o, "dispatch_80046264", s_ft.sites[kFntraceSiteDispatch264]);
    return static_cast<int>(o.len);
}

// ---- Crossing probe --------------------------------------------------------------------------------

void dirty_ram_xprobe_watch_set(const char* text) {
    s_xp.watch_env_read = true;
    s_xp.watch_count = 0;
    if (!text) return;
    const char* p = text;
    while (*p && s_xp.watch_count < kXprobeWatchCapacity) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(p, &end, 0);
        // Any character that starts no number is stepped over, so any such text can separate
        // addresses. Hex needs its 0x: "8001A954" is read as decimal 8001 and then 954.
        if (end == p) {
            ++p;
            continue;
        }
        // Stored as a physical address, so the target is matched through any segment, unlike the
        // armed trace.
        s_xp.watch[s_xp.watch_count++] = static_cast<u32>(v) & kPhysMask;
        p = end;
    }
}

u32 dirty_ram_xprobe_watch_count() {
    xprobe_read_env();
    return s_xp.watch_count;
}

int dirty_ram_xprobe_watch_get(u32 i, u32* out) {
    xprobe_read_env();
    if (i >= s_xp.watch_count) return 0;
    if (out) *out = s_xp.watch[i];
    return 1;
}

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
    // Keeps the environment from overwriting these values at the next crossing. Clearing tripped
    // below lets the probe trip again; a threshold of 0 or less is off.
    s_xp.thresholds_read = true;
    s_xp.frame_trip = frame_trip;
    s_xp.stk_kb_trip = stk_kb;
    s_xp.warmup = warmup;
    s_xp.tripped = 0;
}

void dirty_ram_xprobe_call_note(CPUState* ctx, u32 target, u32 source, u32 flag) {
    const u32 t = target & kPhysMask;
    // Targets not on the list leave no mark at all, so the crossing counts cover watched targets
    // only.
    if (!xprobe_watched(t)) return;
    const u32 frame = psx_frame_number();
    const bool is954 = target == kSite954 || t == (kSite954 & kPhysMask);
    u16 depth = 0;
    if (s_xp.frame == static_cast<s64>(frame)) {
        ++s_xp.crossings;
        if (is954) ++s_xp.a954;
        if (g_mixed_depth > s_xp.max_depth) s_xp.max_depth = g_mixed_depth;
        // Clamped to the 16-bit field: 70000 is stored as 65535 and -3 as 0.
        depth = static_cast<u16>(g_mixed_depth > 0xFFFF ? 0xFFFF : (g_mixed_depth < 0 ? 0 : g_mixed_depth));
        if (g_mixed_depth > 0 && s_xp.first_depth_frame < 0) {
            s_xp.first_depth_frame = frame;
            s_xp.first_depth_cycle = static_cast<s64>(psx_get_cycle_count());
        }
    } else {
        // Must come before the fields below are overwritten, as it saves the finished frame from
        // them.
        xprobe_push_summary();
        s_xp.frame = frame;
        s_xp.crossings = 1;
        s_xp.a954 = is954 ? 1 : 0;
        s_xp.max_depth = 0;
        s_xp.max_stk_kb = 0;
        s_xp.first_cycle = psx_get_cycle_count();
        // Depth is counted afresh from each frame's first watched crossing, so that crossing is
        // recorded with depth 0.
        g_mixed_depth = 0;
    }
    const u32 stk = host_stack_kb();
    if (stk > s_xp.max_stk_kb) s_xp.max_stk_kb = stk;
    XprobeDetail& d = s_xp.detail[s_xp.detail_seq % kXprobeDetailEntries];
    // flag picks the data word, v0 when set and a0 when clear, and is kept in site as 20 plus its
    // value. op is the fixed code 6.
    d = XprobeDetail{frame, psx_get_cycle_count(), source, target, flag ? ctx->gpr[kRegV0] : ctx->gpr[kRegA0],
                     ctx->gpr[kRegSp], ctx->gpr[kRegRa], stk, i_stat, i_mask, depth, 6,
                     static_cast<u8>(flag + 20)};
    ++s_xp.detail_seq;
    if (!s_xp.thresholds_read) {
        s_xp.thresholds_read = true;
        s_xp.frame_trip = env_int("PSX_XPROBE_FRAME_TRIP");
        s_xp.stk_kb_trip = env_int("PSX_XPROBE_STK_KB");
        s_xp.warmup = env_int("PSX_XPROBE_WARMUP");
    }
    // warmup is compared with the frame number itself, not with frames since arming. Once tripped,
    // the probe keeps recording but does not halt again until it is re-armed.
    if (!s_xp.tripped && static_cast<s64>(frame) >= s_xp.warmup) {
        // The limit itself is allowed: a frame_trip of 100 trips at the 101st crossing of a frame.
        bool trip = (s_xp.frame_trip > 0 && s_xp.crossings > static_cast<u32>(s_xp.frame_trip)) ||
                    (s_xp.stk_kb_trip > 0 && stk > static_cast<u32>(s_xp.stk_kb_trip));
        if (trip) {
            s_xp.tripped = 1;
            psx_fatal_halt(
                "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
                "\xE2\x80\x94 see xprobe rings)");
        }
    }
}

int dirty_ram_xprobe_json(char* buffer, std::size_t size) {
    // Adds the running frame, which would otherwise be absent from the summary until a later frame
    // had a crossing.
    xprobe_push_summary();
    JsonOut o{buffer, size};
    if (buffer && size) buffer[0] = '\0';
    o.put("{\n");
    // trip_frame is the frame of the latest watched crossing, whether or not the probe tripped,
    // and all ones when there was none.
    o.put("    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n", s_xp.tripped,
          s_xp.frame < 0 ? 0xFFFFFFFFu : static_cast<u32>(s_xp.frame), g_mixed_depth);
    // Until a positive depth is seen, both print as the largest value of their unsigned type, from
    // the stored -1.
    o.put("    \"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n", static_cast<u32>(s_xp.first_depth_frame),
          static_cast<unsigned long long>(s_xp.first_depth_cycle));
    o.put("    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n", s_xp.frame_trip, s_xp.stk_kb_trip,
          s_xp.warmup);
    o.put("    \"watched\": [\n");
    u64 n = s_xp.detail_seq < kXprobeDetailEntries ? s_xp.detail_seq : kXprobeDetailEntries;
    bool first = true;
    for (u64 k = s_xp.detail_seq - n; k < s_xp.detail_seq; ++k) {
        // The three arrays share one buffer and are written in turn, so a long list here leaves
        // less room for the summary and the detail.
        if (o.room() < 240) break;
        o.put("%s    ", first ? "" : ",\n");
        xprobe_detail_json(o, s_xp.detail[k % kXprobeDetailEntries], false, 6);
        first = false;
    }
    o.put("\n    ],\n    \"summary\": [\n");
    u64 m = s_xp.summary_seq < kXprobeSummaryEntries ? s_xp.summary_seq : kXprobeSummaryEntries;
    first = true;
    for (u64 k = s_xp.summary_seq - m; k < s_xp.summary_seq; ++k) {
        if (o.room() < 160) break;
        const XprobeSummary& s = s_xp.summary[k % kXprobeSummaryEntries];
        o.put("%s    {\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", first ? "" : ",\n", s.frame,
              s.crossings, s.a954, s.max_depth, s.max_stk_kb, static_cast<unsigned long long>(s.cycles));
        first = false;
    }
    o.put("\n    ],\n    \"detail\": [\n");
    u64 start = s_xp.detail_seq - n;
    // The end position stands for "not found" until a record of the current frame turns up.
    u64 first_of_frame = s_xp.detail_seq;
    for (u64 k = start; k < s_xp.detail_seq; ++k) {
        if (s_xp.frame >= 0 && s_xp.detail[k % kXprobeDetailEntries].frame == static_cast<u32>(s_xp.frame)) {
            first_of_frame = k;
            break;
        }
    }
    // Begins 24 records before the current frame's first one, to show what led up to it, but not
    // before the oldest held. With start 0 and that record at 90, output begins at 66; with it at
    // 10, at 0.
    u64 from = first_of_frame >= start + kXprobeDetailContext ? first_of_frame - kXprobeDetailContext : start;
    // With no record of the current frame in the ring, the last 24 are shown instead.
    if (first_of_frame == s_xp.detail_seq)
        from = s_xp.detail_seq >= start + kXprobeDetailContext ? s_xp.detail_seq - kXprobeDetailContext : start;
    first = true;
    for (u64 k = from; k < s_xp.detail_seq; ++k) {
        if (o.room() < 240) break;
        o.put("%s    ", first ? "" : ",\n");
        xprobe_detail_json(o, s_xp.detail[k % kXprobeDetailEntries], true, 5);
        first = false;
    }
    o.put("\n    ]\n  }");
    return static_cast<int>(o.len);
}
