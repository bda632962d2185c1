// Debug commands: liveness, execution control, scripted pad input, save states and the state of the guest
// machine (registers, memory, interrupts, timers, the sampling profile and a few core mechanisms).
#include "debug/cmd_control.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/load_accel.h"
#include "config/game_options.h"
#include "config/text_xlate.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/timers.h"
#include "debug/crash_trace.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/dispatch_miss.h"
#include "debug/phase_sampler.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "frontend/diag_rings.h"
#include "frontend/savestate.h"
#include "gpu/gpu.h"
#include "netplay/netplay.h"
#include "netplay/netplay_front.h"

namespace {

constexpr u32 kRouteCapacity = 4096;
constexpr u32 kAxisCentre = 128;
constexpr u32 kAxisMax = 255;
constexpr s32 kReadRamMax = 2097152;
constexpr int kMemWordsMax = 256;
constexpr int kPhaseWindowMax = 62;
constexpr int kPhaseHotMax = 64;
constexpr size_t kPhaseHotReplyBytes = 4096;
// Entries stop 96 bytes short of the reply size. One entry takes at most 68 characters, even with
// a 20-digit sample count, and the closing two still fit after it.
constexpr size_t kPhaseHotReplyStop = 4000;
constexpr size_t kLockstepBytes = 4096;
constexpr size_t kLockstepFuncBytes = 8192;
constexpr int kXlateBytes = 1 << 20;
constexpr int kGameOptionsBytes = 3072;
constexpr int kVsyncStatsBytes = 512;
constexpr size_t kLatencySummaryBytes = 2048;
constexpr size_t kLatencyFramesBytes = 16384;
constexpr size_t kSavestateStatusBytes = 256;
// Bits of the coprocessor 0 status register: the current interrupt enable, the mask bit of the
// hardware interrupt line, and the bootstrap exception vectors.
constexpr u32 kSrIec = 1u << 0;
constexpr u32 kSrIm2 = 1u << 10;
constexpr u32 kSrBev = 1u << 22;

// One pad word and the number of pad reads it lasts. cmd_input_route_append admits no step of zero
// frames.
struct RouteStep {
    u32 frames;
    u16 buttons;
};

// The scripted pad state that the commands write and the pad getters read. An active route takes
// precedence over override_word; the axes and turbo are independent of both. The route's index and
// remaining count are set by cmd_input_route_start and moved on by
// debug_server_get_input_override.
struct InputState {
    s32 override_word = -1;  // -1: none
    s32 override_reads = 0;  // reads left before it clears; 0 = held until cleared
    bool axis_active = false;
    u8 axes[4] = {kAxisCentre, kAxisCentre, kAxisCentre, kAxisCentre};  // lx, ly, rx, ry
    RouteStep route[kRouteCapacity] = {};
    u32 route_count = 0;
    u32 route_index = 0;
    u32 route_remaining = 0;
    bool route_active = false;
    bool turbo = false;
};
InputState s_input;

int real_netplay_active() { return psx_netplay_active(); }
// Filled by position, so the order must follow the members of DebugSavestateOps.
const DebugSavestateOps kRealSavestateOps = {real_netplay_active,   psx_netplay_is_host,   psx_netplay_request_save,
                                             psx_netplay_request_load, savestate_request_save, savestate_request_load};
const DebugSavestateOps* s_savestate_ops = &kRealSavestateOps;

// Axes as set_input and press give them: the stick override is on exactly when one axis is 0 or more.
void take_axes(const char* request) {
    // This order is also the byte order that debug_server_get_axis_override packs.
    static const char* const kKeys[4] = {"lx", "ly", "rx", "ry"};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const s32 v = json_get_int(request, kKeys[i], -1);
        if (v >= 0) any = true;
        // All four axes are rewritten on each call: -1 gives the centre, 128, 0 stays 0 as a full
        // deflection, and 300 is held to 255. An axis left out is therefore centred again and does
        // not keep its earlier value.
        s_input.axes[i] = static_cast<u8>(v < 0 ? kAxisCentre : v > static_cast<s32>(kAxisMax) ? kAxisMax : v);
    }
    s_input.axis_active = any;
}

// Drops the button word and the sticks but leaves the route and turbo alone; callers deal with the
// route themselves.
void clear_overrides() {
    s_input.override_word = -1;
    s_input.override_reads = 0;
    s_input.axis_active = false;
    for (u8& a : s_input.axes) a = kAxisCentre;
}


// A front-end or core exporter's JSON text, cut to its buffer, placed under key.
void reply_exported(int id, const char* key, const char* text) {
    // An empty export becomes {}, because a key with nothing after it would break the JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, text[0] ? text : "{}");
}

}  // namespace

// Reading uses up the script, so this must be called once for each pad read. For a route of word A
// for 2 frames and word B for 1, the calls return A, A, B; the third ends the route, and the
// fourth falls through to the override word, or -1 if there is none.
s32 debug_server_get_input_override() {
    if (s_input.route_active && s_input.route_index < s_input.route_count) {
        // Taken before the index moves, so the last read of a step still returns that step's word.
        const s32 buttons = s_input.route[s_input.route_index].buttons;
        if (s_input.route_remaining > 0) --s_input.route_remaining;
        if (s_input.route_remaining == 0) {
            if (++s_input.route_index < s_input.route_count) {
                // Loads the next step's count now, so the next call begins on it at once.
                s_input.route_remaining = s_input.route[s_input.route_index].frames;
            } else {
                s_input.route_active = false;
            }
        }
        return buttons;
    }
    const s32 word = s_input.override_word;
    // The word was copied first, so the read that uses up the count still returns it. A press of 2
    // frames gives the word twice and then -1. A count of 0 fails the middle test and the word
    // stays.
    if (word >= 0 && s_input.override_reads > 0 && --s_input.override_reads == 0) s_input.override_word = -1;
    return word;
}

// Returns 0 and leaves *axes alone when no stick override is on. Otherwise lx is the lowest byte
// and ry the highest: lx at 255 with the rest centred gives 0x808080FF. A null pointer just asks
// whether the override is on.
int debug_server_get_axis_override(u32* axes) {
    if (!s_input.axis_active) return 0;
    if (axes)
        *axes = static_cast<u32>(s_input.axes[0]) | static_cast<u32>(s_input.axes[1]) << 8 |
                static_cast<u32>(s_input.axes[2]) << 16 | static_cast<u32>(s_input.axes[3]) << 24;
    return 1;
}

int debug_server_turbo_enabled() { return s_input.turbo ? 1 : 0; }

// Looks at the override without using up a read, unlike debug_server_get_input_override. A running
// route is not reflected here. Any pointer may be null to leave that part out.
void debug_server_input_override_state(s32* buttons, s32* reads_left, u8 axes[4], int* axes_valid) {
    if (buttons) *buttons = s_input.override_word;
    if (reads_left) *reads_left = s_input.override_reads;
    if (axes) std::memcpy(axes, s_input.axes, sizeof s_input.axes);
    if (axes_valid) *axes_valid = s_input.axis_active ? 1 : 0;
}

// Keeps the pointer and not a copy, so the table must live until it is replaced. Null puts the
// real operations back.
void debug_savestate_set_ops_for_testing(const DebugSavestateOps* ops) {
    s_savestate_ops = ops ? ops : &kRealSavestateOps;
}

void cmd_ping(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"dispatch_miss_total\":%" PRIu64
                          ",\"dispatch_miss_unique\":%u}",
                          id, g_host.psx_frame_count(), crash_trace_unknown_seq_get(),
                          crash_trace_unknown_unique_count());
}

void cmd_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 "}", id, g_host.psx_frame_count());
}

void cmd_quit(int id, const char*) {
    debug_reply_ok(id);
    // The reply is pushed out now because std::exit does not return to the server, and the
    // connection is closed just below. The exit origin is also set before the exit, so that it is
    // known by the time the process ends.
    debug_server_send_reply_now();
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    std::exit(0);
}

// This command and the three after it change nothing and answer with an error that says why, so a
// client using one of them gets an explanation.
void cmd_pause(int id, const char*) {
    debug_reply_error(id,
                      "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                      "instead of synthesizing a snapshot");
}

void cmd_continue(int id, const char*) {
    debug_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void cmd_step(int id, const char*) {
    debug_reply_error(id,
                      "step is removed; query a ring buffer over the window of interest instead of advancing N "
                      "frames synchronously");
}

void cmd_run_to_frame(int id, const char*) {
    debug_reply_error(id,
                      "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                      "buffer instead");
}

// Holds a pad word until it is cleared or replaced. While a route is running the word is stored
// but not seen, as the route is looked at first.
void cmd_set_input(int id, const char* request) {
    u32 buttons = 0;
    if (!json_get_hex(request, "buttons", &buttons)) return debug_reply_error(id, "missing buttons");
    s_input.override_word = static_cast<s32>(buttons);
    // Zero means no countdown; a count left from an earlier press would otherwise end this word
    // early.
    s_input.override_reads = 0;
    take_axes(request);
    debug_reply_ok(id);
}

// Sets a pad word for a number of reads, 2 unless frames says otherwise. Unlike cmd_set_input it
// reads buttons as an integer and not through json_get_hex. Frames of 0 hold the word until it is
// cleared.
void cmd_press(int id, const char* request) {
    if (!json_has_key(request, "buttons")) return debug_reply_error(id, "missing buttons");
    s_input.override_word = json_get_int(request, "buttons", 0);
    s_input.override_reads = json_get_int(request, "frames", 2);
    take_axes(request);
    debug_reply_ok(id);
}

// Stops a running route too, as otherwise its words would go on reaching the pad. The steps are
// kept, so cmd_input_route_start can play them again from the beginning.
void cmd_clear_input(int id, const char*) {
    s_input.route_active = false;
    clear_overrides();
    debug_reply_ok(id);
}

void cmd_input_route_clear(int id, const char*) {
    s_input.route_active = false;
    // Setting the count to 0 is enough: the old steps stay in the array but lie beyond the count,
    // and appending overwrites them.
    s_input.route_count = s_input.route_index = s_input.route_remaining = 0;
    debug_reply_ok(id);
}

void cmd_input_route_append(int id, const char* request) {
    // The -1 defaults make a missing frames or buttons fail the range checks below.
    const s32 frames = json_get_int(request, "frames", -1);
    const s32 buttons = json_get_int(request, "buttons", -1);
    // The route may not grow while it is being played, so the count that the reader compares
    // against stays fixed.
    if (s_input.route_active) return debug_reply_error(id, "input route is active");
    if (frames <= 0) return debug_reply_error(id, "frames must be positive");
    if (buttons < 0 || buttons > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
    // Checked before the write below, which uses the count as its index; the last step that can be
    // stored is number 4095.
    if (s_input.route_count >= kRouteCapacity) return debug_reply_error(id, "input route is full");
    s_input.route[s_input.route_count++] = {static_cast<u32>(frames), static_cast<u16>(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}", id, s_input.route_count);
}

void cmd_input_route_start(int id, const char*) {
    if (s_input.route_count == 0) return debug_reply_error(id, "input route is empty");
    // An override left in place would come back when the route ends. Clearing it means the pad is
    // free again after the last step.
    clear_overrides();
    s_input.route_index = 0;
    // The count for step 0 is loaded here, since the reader loads counts only when it moves from
    // one step to the next. Starting a route that is already running begins it again.
    s_input.route_remaining = s_input.route[0].frames;
    s_input.route_active = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%" PRIu64 "}", id,
                          s_input.route_count, g_host.psx_frame_count());
}

// Leaves the index and remaining count where they were, so the status shows how far the route got.
// There is no resuming: a start goes back to step 0.
void cmd_input_route_stop(int id, const char*) {
    s_input.route_active = false;
    debug_reply_ok(id);
}

// After a route of 2 steps has run to its end, this reports inactive, index 2 and remaining 0.
void cmd_input_route_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}", id,
                          s_input.route_active ? "true" : "false", s_input.route_count, s_input.route_index,
                          s_input.route_remaining);
}

void cmd_turbo(int id, const char* request) {
    // Two spellings are accepted, and enabled wins when both are present.
    const char* key = json_has_key(request, "enabled") ? "enabled" : json_has_key(request, "on") ? "on" : nullptr;
    if (!key) return debug_reply_error(id, "missing enabled");
    s_input.turbo = json_get_int(request, key, 0) != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

void cmd_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

void cmd_savestate(int id, const char* request) {
    // A missing slot reads as -1, so it gets the same answer as a negative one; the upper bound is
    // checked further down, after op.
    const s32 slot = json_get_int(request, "slot", -1);
    if (slot < 0) return debug_reply_error(id, "missing slot");
    char op[16];
    if (!json_get_str(request, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) return debug_reply_error(id, "op must be save|load");
    if (slot >= kSaveStateSlotCount) {
        char text[64];
        std::snprintf(text, sizeof text, "slot must be 0 to %d", kSaveStateSlotCount - 1);
        return debug_reply_error(id, text);
    }
    // Goes through the table, so a test can watch the calls without a machine or a netplay
    // session.
    const DebugSavestateOps& ops = *s_savestate_ops;
    int accepted = 0;
    // During netplay a guest is refused, and the host's request goes through the netplay calls.
    // The direct save state calls are used only outside netplay, so a session is not bypassed.
    if (ops.netplay_active()) {
        if (!ops.netplay_is_host()) return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
        accepted = save ? ops.netplay_request_save(slot) : ops.netplay_request_load(slot);
    } else {
        accepted = save ? ops.request_save(slot) : ops.request_load(slot);
    }
    // With the slot in range and netplay answered above, what is left to refuse a request is the run itself.
    if (!accepted)
        return debug_reply_error(id, save ? "save refused: no machine is set up for save states"
                                          : "load refused: no machine is set up for save states, or its thread "
                                            "scheduler cannot resume one");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int id, const char*) {
    // Zeroed, so that if nothing is written the comma is left out and the reply is still valid.
    char members[kSavestateStatusBytes] = {};
    savestate_status_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void cmd_get_registers(int id, const char*) {
    // Checked first because the registers below are read straight through this pointer.
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    DebugText t(1024);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"gpr\":", id, g_host.psx_frame_count());
    t.add_words(cpu->gpr, 32);
    t.add(",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":"
          "\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
          cpu->hi, cpu->lo, cpu->cop0[kCop0Sr], cpu->cop0[kCop0Cause], cpu->cop0[kCop0Epc], i_stat, i_mask, cpu->pc);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_read_ram(int id, const char* request) {
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    const s32 len = std::clamp(json_get_int(request, "len", 1), 1, kReadRamMax);
    // Two digits for each byte and 128 for the members around them, so 16 bytes ask for 160. The
    // largest read makes 4 MiB of digits, held both here and in the string below.
    DebugText t(static_cast<size_t>(len) * 2 + 128);
    t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(static_cast<size_t>(len) * 2, '0');
    for (s32 i = 0; i < len; ++i) {
        // Reads one byte at a time through the guest's memory access. The address is unsigned, so
        // a range running past 0xFFFFFFFF goes on from 0.
        const u32 b = psx_read_byte(addr + static_cast<u32>(i)) & 0xFF;
        hex[2 * static_cast<size_t>(i)] = kDigits[b >> 4];
        hex[2 * static_cast<size_t>(i) + 1] = kDigits[b & 15];
    }
    t.add_raw(hex.c_str());
    t.add_raw("\"}");
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_write_ram(int id, const char* request) {
    u32 addr = 0, val = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    if (!json_get_hex(request, "val", &val)) return debug_reply_error(id, "missing val");
    // One byte is written for each request: a val of 0x1234 stores 0x34.
    psx_write_byte(addr, val & 0xFF);
    debug_reply_ok(id);
}

void cmd_mem_words(int id, const char* request) {
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    const s32 count = std::clamp(json_get_int(request, "count", 16), 1, kMemWordsMax);
    u32 words[kMemWordsMax];
    // The step is 4 bytes, so a count of 3 from 0x80010000 reads that address, 0x80010004 and
    // 0x80010008.
    for (s32 i = 0; i < count; ++i) words[i] = psx_read_word(addr + 4u * static_cast<u32>(i));
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr);
    t.add_words(words, count);
    t.add_raw("}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_irq_state(int id, const char*) {
    // Without a CPU the status register is shown as 0 and its three bits with it, while the
    // interrupt and DMA registers are still reported.
    const u32 sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[kCop0Sr] : 0;
    // Pending holds the raised sources that the mask lets through: I_STAT 0x05 with I_MASK 0x0C
    // gives 0x04.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":"
                          "\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, (sr & kSrIec) ? 1 : 0, (sr & kSrIm2) ? 1 : 0,
                          (sr & kSrBev) ? 1 : 0, dma_get_dpcr(), dma_get_dicr());
}

void cmd_timers_state(int id, const char*) {
    u32 counts[3], modes[3], targets[3], lines[3], fractions[3];
    timers_get_snapshot(counts, modes, targets, lines, fractions);
    DebugText t(1024);
    t.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int n = 0; n < 3; ++n)
        t.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
              n ? "," : "", n, counts[n], modes[n], targets[n], lines[n], fractions[n]);
    t.add_raw("]}");
    t.send();
}

// Gives the combined figure beside one for each device, asked with the same I_MASK, so that they
// can be compared.
void cmd_cycles_to_next_event(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":"
                          "%u,\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void cmd_vblank_rate(int id, const char*) {
    u64 delivered = 0, vblank_delivered = 0;
    psx_interrupt_delivery_counts(&delivered, &vblank_delivered, nullptr);
    // The delivered member carries vblank_delivered and not the first count that the call returns.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%" PRIu64 ",\"delivered\":%" PRIu64
                          ",\"pollhack_raise\":%" PRIu64 ",\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d}",
                          id, g_vblank_raise_count, vblank_delivered, g_pollhack_vblank_count, g_doff_min_last,
                          g_doff_max_last, g_doff_cnt_last);
}

void cmd_kernel_bless(int id, const char*) {
    u64 r[6] = {};
    psx_kernel_bless_stats(r);
    // The six slots are matched to their names by position alone, so this list must follow the
    // order in which psx_kernel_bless_stats fills them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%" PRIu64 ",\"clean\":%" PRIu64 ",\"mismatch\":%" PRIu64
                          ",\"native_hits\":%" PRIu64 ",\"verifies\":%" PRIu64 ",\"invalidations\":%" PRIu64 "}",
                          id, r[0], r[1], r[2], r[3], r[4], r[5]);
}

void cmd_idle_skip(int id, const char* request) {
    const s32 enable = json_get_int(request, "enable", -1);
    // Only 0 and 1 change the switch; a missing key or another value just reports the counters.
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%" PRIu64 ",\"cycles_skipped\":%" PRIu64
                          ",\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, g_idle_skip_count, g_idle_skip_cycles, g_idle_skip_last_pc,
                          g_idle_skip_last_quantum);
}

namespace {
// Serves both lockstep commands; per_function picks the matching setter, exporter, buffer size and
// reply key at each step. Settings are applied before the report is read. With none of the keys
// present it only reports.
void lockstep_reply(int id, const char* request, bool per_function) {
    const s32 lo = json_get_int(request, "lo", -1), hi = json_get_int(request, "hi", -1);
    const s32 record_only = json_get_int(request, "record_only", -1);
    if (record_only >= 0) (per_function ? ls_func_set_record_only : ls_set_record_only)(record_only);
    // Needs both ends: a lone lo or hi leaves the window as it was.
    if (lo >= 0 && hi >= 0)
        (per_function ? ls_func_set_window : ls_set_window)(static_cast<u32>(lo), static_cast<u32>(hi));
    std::vector<char> text(per_function ? kLockstepFuncBytes : kLockstepBytes, 0);
    (per_function ? ls_get_func_json : ls_get_diverge_json)(text.data(), text.size());
    reply_exported(id, per_function ? "lockstep_func" : "lockstep", text.data());
}
}  // namespace

void cmd_lockstep(int id, const char* request) { lockstep_reply(id, request, false); }
void cmd_lockstep_func(int id, const char* request) { lockstep_reply(id, request, true); }

void cmd_xlate(int id, const char* request) {
    // The preset stands when the request has no sub, which relies on json_get_str leaving the
    // buffer alone in that case.
    char sub[32] = "stats";
    json_get_str(request, "sub", sub, sizeof sub);
    // This is 1 MiB, so it is taken from the heap and not the stack.
    std::vector<char> text(kXlateBytes, 0);
    // A result of 0 or less discards whatever was written, and reply_exported then sends {}.
    if (text_xlate_debug_json(sub, text.data(), kXlateBytes) <= 0) text[0] = 0;
    reply_exported(id, "xlate", text.data());
}

void cmd_game_options(int id, const char*) {
    char text[kGameOptionsBytes] = {};
    game_options_debug_json(text, sizeof text);
    reply_exported(id, "go", text);
}

// Three independent switches, each changed only by 0 or 1, so a request can set one and leave the
// others. The statistics are read afterwards and show the new settings.
void cmd_vsync_query_hle(int id, const char* request) {
    const s32 enable = json_get_int(request, "enable", -1);
    const s32 horizon = json_get_int(request, "horizon", -1);
    const s32 extra = json_get_int(request, "extra", -1);
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char members[kVsyncStatsBytes] = {};
    psx_vsync_query_hle_stats_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void cmd_latency(int id, const char* request) {
    const int window = json_get_int(request, "window", 240);
    const int raw = json_get_int(request, "raw", 0);
    const int count = json_get_int(request, "count", 120);
    char summary[kLatencySummaryBytes] = {};
    latency_ring_summary_json(summary, sizeof summary, window);
    // Sized as the sum of both exports' buffers, since the frames are optional and the size is
    // chosen before raw is looked at.
    DebugText t(kLatencySummaryBytes + kLatencyFramesBytes);
    t.add("{\"id\":%d,\"ok\":true,\"summary\":%s", id, summary[0] ? summary : "{}");
    if (raw) {
        std::vector<char> frames(kLatencyFramesBytes, 0);
        latency_ring_dump_json(frames.data(), frames.size(), count);
        t.add(",\"frames\":%s", frames[0] ? frames.data() : "[]");
    }
    t.add_raw("}");
    t.send();
}

void cmd_phase_profile(int id, const char* request) {
    const int window = std::clamp(json_get_int(request, "window", 10), 1, kPhaseWindowMax);
    const PhaseSamplerTables& p = phase_sampler_tables();
    const u64 now_second = phase_sampler_now_ms() / 1000;
    u64 total = 0, interp = 0, native = 0, statics = 0, gpu = 0, exc = 0;
    // Starts at 1 because the current second is still filling and would lower the figures. At
    // 12500 ms a window of 3 covers seconds 11, 10 and 9. The second condition stops at second 0,
    // so the subtraction below cannot wrap soon after the start.
    for (int k = 1; k <= window && static_cast<u64>(k) <= now_second; ++k) {
        const u64 second = now_second - static_cast<u64>(k);
        const PhaseBucket& b = p.bucket[second % kPhaseBuckets];
        // Buckets are reused round the ring, so one whose second differs holds another time, or
        // nothing, and adds nothing.
        if (b.second != second) continue;
        total += b.total;
        interp += b.interp;
        native += b.native;
        statics += b.statics;
        gpu += b.gpu;
        exc += b.exc;
    }
    const u64 accounted = interp + native + statics + gpu;
    // With 1000 samples, of which 200 interp, 500 native, 150 static and 50 gpu, 100 are left over
    // and other's share is 0.1. The comparison keeps the result at 0 if the parts exceed the
    // total. Exc is not among the parts, so it is a separate figure and not one more slice.
    const u64 other = total > accounted ? total - accounted : 0;
    // An empty window gives shares of 0 and avoids a division by zero.
    auto share = [total](u64 n) { return total ? static_cast<double>(n) / static_cast<double>(total) : 0.0; };
    // The last two members come from the sampler's running totals and not from the window, so they
    // should not be compared with the shares.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%" PRIu64 ",\"interp_samples\":%" PRIu64
        ",\"interp_share\":%.4f,\"native_samples\":%" PRIu64 ",\"native_share\":%.4f,\"static_samples\":%" PRIu64
        ",\"static_share\":%.4f,\"gpu_samples\":%" PRIu64 ",\"gpu_share\":%.4f,\"other_samples\":%" PRIu64
        ",\"other_share\":%.4f,\"exc_samples\":%" PRIu64 ",\"exc_share\":%.4f,\"samples_total\":%" PRIu64
        ",\"interp_total\":%" PRIu64 "}",
        id, window, total, interp, share(interp), native, share(native), statics, share(statics), gpu, share(gpu),
        other, share(other), exc, share(exc), p.samples_all, p.interp_all);
}

void cmd_phase_hot(int id, const char* request) {
    const int top = std::clamp(json_get_int(request, "top", 20), 1, kPhaseHotMax);
    char set[16] = "native";
    json_get_str(request, "set", set, sizeof set);
    // Only the first letter counts: a name starting with s picks the static table, and anything
    // else picks the native one.
    const bool statics = set[0] == 's';
    const PhaseSamplerTables& p = phase_sampler_tables();
    const PhaseHotTable& table = statics ? p.static_hot : p.native_hot;
    const u64 table_total = statics ? p.static_total : p.native_total;
    struct Hot {
        u32 addr;
        u64 count;
    } best[kPhaseHotMax];
    int n = 0;
    for (int i = 0; i < kPhaseHotSlots; ++i) {
        const Hot h{table.addr[i], table.count[i]};
        // Address 0 marks an unused slot.
        if (h.addr == 0) continue;
        // Once the list is full, a count equal to the smallest is turned away, so the earlier slot
        // keeps its place.
        if (n == top && h.count <= best[n - 1].count) continue;
        // After the entries with a count at least as large: ties keep slot order.
        int at = n < top ? n++ : top - 1;
        // Smaller entries move down one place until the right spot opens. With top 3 and counts
        // 90, 50, 20, a new 60 starts at the last place, pushes 50 down over 20 and settles
        // second: 90, 60, 50.
        for (; at > 0 && best[at - 1].count < h.count; --at) best[at] = best[at - 1];
        best[at] = h;
    }
    DebugText t(kPhaseHotReplyBytes);
    t.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%" PRIu64 ",\"hash_drops\":%" PRIu64
          ",\"top\":[",
          id, statics ? "static" : "native", p.samples_all, table.drops);
    // The list may end early when the reply is nearly full. As it is sorted, the entries lost are
    // those with the fewest samples. Each share is of the table's whole total, so the shares shown
    // need not add up to 1.
    for (int i = 0; i < n && t.size() < kPhaseHotReplyStop; ++i)
        t.add("%s{\"addr\":\"0x%08X\",\"samples\":%" PRIu64 ",\"share\":%.4f}", i ? "," : "", best[i].addr,
              best[i].count,
              table_total ? static_cast<double>(best[i].count) / static_cast<double>(table_total) : 0.0);
    t.add_raw("]}");
    t.send();
}
