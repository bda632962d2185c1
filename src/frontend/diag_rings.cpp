/*
 * Records frame, loading, stack and latency history in fixed arrays inside one static state
 * object, and turns running counters into printed rates. A writer fills the slot at its running
 * total modulo the capacity and then advances the total, so the oldest record is overwritten and a
 * reader can tell from the sequence alone whether a record still exists. The JSON writers walk a
 * ring from oldest to newest into a caller's buffer through one bounded appender. The performance
 * tick gathers this state's tick totals and the counters of other modules into a snapshot and
 * prints differences between two snapshots. A frame must be begun before its marks or a restamp
 * have an entry to land in, and a body exit must come before the next enter for guest time to be
 * counted.
 */
#include "frontend/diag_rings.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/frame_counter.h"
#include "base/host_clock.h"
#include "core/dirty_ram.h"
#include "core/interp.h"
#include "devices/audio_trace.h"
#include "frontend/audio_out.h"
#include "gpu/widescreen.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "render/gl_renderer.h"

// Written together by stack_profile_record on every call, sampled frame or not; the maximum never
// falls during a run.
uint32_t g_stack_used_now_kb = 0, g_stack_used_max_kb = 0, g_stack_frame_now = 0;

namespace {

// A valid interval from the environment is clamped to this range; an invalid one leaves the
// default.
constexpr uint32_t kPerfIntervalDefaultMs = 5000, kPerfIntervalMinMs = 250, kPerfIntervalMaxMs = 600000;
// Stand in for a window or count of zero or less.
constexpr int kSummaryWindowDefault = 240, kDumpCountDefault = 120;
// Free bytes needed before another array element is written, so that the element and the closing
// brackets still fit. A stack sample takes at most 33 characters, which with "]}" and the
// terminator is 36 of the 48. A latency entry has 51 characters of fixed text, leaving 77 of the
// 128 for its five numbers and the ending.
constexpr size_t kDumpReserve = 128, kStackJsonReserve = 48;

// Saturates instead of wrapping: -5 becomes 0 and 70000 becomes 65535.
uint16_t sat16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }

// One reading of all the counters at a single moment. Most fields are running totals that mean
// something only as the difference of two snapshots; the longest and last load times, ov_first_div
// and cap_dispatch_delta are printed as they stand in the later one.
struct RuntimeSnapshot {
    uint64_t now = 0, frame = 0;
    uint64_t guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0;
    uint64_t dirty_insns = 0, dirty_dispatches = 0;
    uint64_t spu_frames = 0;
    uint64_t underruns = 0, overflows = 0;
    // Slots 0 to 2 are printed as upload calls, rectangles and pixels per second; slots 3 to 5 are
    // host ticks, printed as milliseconds per second.
    uint64_t gl[6] = {};
    // The overlay loader's figures.
    uint64_t ov_native = 0, ov_interp = 0, ov_stale = 0, ov_shadow = 0, ov_div = 0;
    uint32_t ov_loads = 0, ov_invalidations = 0, ov_unregistered = 0, ov_revalidations = 0;
    uint64_t ov_load_total_us = 0, ov_load_max_us = 0, ov_load_last_us = 0;
    uint32_t ov_first_div = 0;
    // Autocapture's and the capture store's.
    uint32_t cap_triggers = 0;
    int cap_overlays = 0;
    uint64_t cap_dispatch_delta = 0;
};

// The totals beside the rings are both the number of records ever written and the sequence the
// next record gets; they are never wrapped to the capacity, only the index is.
struct DiagState {
    PresentRingEntry present[kPresentRingSize] = {};
    uint64_t present_total = 0;
    LoadTransitionEntry loads[kLoadTransitionRingSize] = {};
    uint64_t load_total = 0;
    StackSample stack[kStackProfileSize] = {};
    uint64_t stack_seq = 0;
    LatencyEntry latency[kLatencyRingSize] = {};
    uint64_t latency_head = 0;
    char backend[16] = "?";
    int present_mode = 0;
    // runtime diagnostics
    bool perf_initialised = false, perf_enabled = false;
    uint32_t interval_ms = kPerfIntervalDefaultMs;
    // Zero until the first body exit, which keeps the first enter from counting the time since the
    // counter's origin.
    uint64_t last_body_exit = 0;
    // Host ticks summed since the start and never reset; readers subtract two snapshots.
    uint64_t guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0;
    uint64_t bench_start = 0, bench_end = 0;
    // The window moves from armed to started to done, and only runtime_perf_setup takes it back,
    // so at most one bench line is printed per setup.
    bool bench_armed = false, bench_started = false, bench_done = false;
    RuntimeSnapshot bench_snap, last_snap;
    // While false, the first enabled tick prints nothing and only stores the base for the next
    // one.
    bool have_last = false;
};
DiagState s_diag;

// Appends printf output to a bounded buffer; returns false once it no longer fits.
struct JsonOut {
    char* buf;
    size_t size, len = 0;
    // The format attribute counts the implicit object as argument 1, hence 2 for the format and 3
    // for the values.
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // After a cut len equals size, so every later piece is refused and no shorter text can
        // slip in behind the missing one.
        if (len >= size) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so a result equal to the space left has already
        // lost its last character to the terminator. The partial piece is erased, and the text
        // ends after the last piece that fitted whole.
        if (n < 0 || static_cast<size_t>(n) >= size - len) {
            buf[len] = '\0';
            len = size;  // cut: nothing more fits
            return false;
        }
        len += static_cast<size_t>(n);
        return true;
    }
    int written() const { return static_cast<int>(std::min(len, size ? size - 1 : 0)); }
};

double ticks_to_us(uint64_t ticks) {
    // A zero frequency would divide by zero, so a tick is then taken as one second. At 10,000,000
    // Hz, 25,000 ticks give 2,500 us.
    const uint64_t f = psx_host_counter_frequency();
    return f ? static_cast<double>(ticks) * 1e6 / static_cast<double>(f) : static_cast<double>(ticks) * 1e6;
}

// Finds a record by sequence, or null once it has been overwritten. With a head of 5000 the
// sequences 904 to 4999 pass the range test; 903 fails because 4999 now occupies its slot. The
// stored sequence is compared as well, so a slot holding another frame is refused.
const LatencyEntry* latency_valid(uint64_t seq) {
    if (seq >= s_diag.latency_head || s_diag.latency_head - seq > kLatencyRingSize) return nullptr;
    const LatencyEntry& e = s_diag.latency[seq % kLatencyRingSize];
    return e.seq == seq ? &e : nullptr;
}

// Sorts the caller's vector in place and reads the percentiles by index, without interpolation.
// Ten values give index 5 for p50 and 9 for p95. An empty vector prints zeros with n at 0, so the
// object always has the same keys.
void stat_json(JsonOut& o, const char* name, std::vector<double>& v, bool first) {
    std::sort(v.begin(), v.end());
    const int n = static_cast<int>(v.size());
    double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
    if (n) {
        for (double x : v) mean += x;
        mean /= n;
        mn = v.front();
        mx = v.back();
        p50 = v[static_cast<size_t>(0.5 * n)];
        p95 = v[std::min<size_t>(static_cast<size_t>(0.95 * n), n - 1)];
    }
    o.add("%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
          first ? "" : ",", name, mean, mn, mx, p50, p95, n);
}

// Only a whole decimal number is accepted.
bool parse_decimal(const char* s, uint64_t* out) {
    if (!s || !*s) return false;
    uint64_t v = 0;
    for (const char* p = s; *p; ++p) {
        // Signs, spaces and units are refused too, and the output is left untouched on refusal.
        if (*p < '0' || *p > '9') return false;
        // Saturates at a twentieth of the 64-bit range, so the next multiplication by ten plus a
        // digit cannot overflow however long the text is.
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*p - '0'), UINT64_MAX / 20);
    }
    *out = v;
    return true;
}

// The caller passes the time in, so the snapshot carries the same reading that the tick used for
// its interval test.
RuntimeSnapshot take_snapshot(uint64_t now) {
    RuntimeSnapshot s;
    s.now = now;
    s.frame = psx_frame_count();
    s.guest_work = s_diag.guest_work;
    s.pacer = s_diag.pacer;
    s.autocapture = s_diag.autocapture;
    s.provider_poll = s_diag.provider_poll;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    AudioTraceStats ts{};
    audio_trace_get_stats(&ts);
    s.spu_frames = ts.taps[0].frames;
    psx_audio_out_stats(nullptr, nullptr, &s.underruns, &s.overflows, nullptr, nullptr, nullptr);
    gl_renderer_runtime_diag(s.gl);
    int owners = 0;
    overlay_loader_get_counters(&owners, &s.ov_invalidations, &s.ov_unregistered, &s.ov_native, &s.ov_interp,
                                &s.ov_stale, nullptr, nullptr, nullptr, nullptr, &s.ov_revalidations);
    s.ov_loads = static_cast<uint32_t>(owners);
    overlay_loader_get_shadow_summary(&s.ov_shadow, &s.ov_div, &s.ov_first_div);
    overlay_loader_get_load_timing(&s.ov_load_total_us, &s.ov_load_max_us, &s.ov_load_last_us);
    overlay_autocapture_get_status(nullptr, &s.cap_triggers, &s.cap_dispatch_delta);
    s.cap_overlays = overlay_capture_count();
    return s;
}

double ms_of(uint64_t ticks) { return ticks_to_us(ticks) / 1000.0; }

}  // namespace

// ---- Present ring ----

PresentRingEntry* present_ring_commit(uint8_t kind, int width, int height, int present_width) {
    WsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    PresentRingEntry& e = s_diag.present[s_diag.present_total % kPresentRingSize];
    // The slot may hold a record from 4096 presents ago. Clearing it keeps old values out of
    // fields not set below, such as fallback, which the caller can set through the returned
    // pointer.
    e = PresentRingEntry{};
    e.frame = static_cast<uint32_t>(ws.frame);
    e.display_width = sat16(width);
    e.display_height = sat16(height);
    e.present_width = sat16(present_width);
    e.nw_extra = sat16(ws.nw_extra);
    e.kind = kind;
    e.ws_2d_screen = ws.gate_match ? 1 : 0;
    e.ws_native_43 = ws.present_native_43 ? 1 : 0;
    // Subtracted as signed 64-bit values, so a stamp later than the frame gives a negative count
    // instead of a huge one.
    const int64_t since = static_cast<int64_t>(ws.frame) - ws.last_tag_stamp;
    e.frames_since_tag = (since > INT32_MAX || since < INT32_MIN) ? 0x7FFFFFFF : static_cast<int32_t>(since);
    e.gte_prev_verts = sat16(ws.gte_prev_verts);
    e.ovh_prev = sat16(ws.ovh_prev);
    // Advanced only after the fields above are filled, since the getter accepts a sequence as soon
    // as the total passes it.
    ++s_diag.present_total;
    // Points into the ring itself, so it describes this present only until 4096 more have been
    // committed.
    return &e;
}

uint64_t present_ring_total() { return s_diag.present_total; }

int present_ring_get(uint64_t seq, PresentRingEntry* out) {
    // Read once, so both tests use the same total. At a total of 4097, sequence 0 is refused
    // because its slot was reused, while sequence 1 is still returned.
    const uint64_t total = s_diag.present_total;
    if (!out || seq >= total || total - seq > kPresentRingSize) return 0;
    *out = s_diag.present[seq % kPresentRingSize];
    return 1;
}

// ---- Load transitions ----

void load_transition_record(uint32_t frame, uint32_t host_ms, uint32_t loading_vblanks, bool data_read, bool load,
                            bool turbo) {
    LoadTransitionEntry& e = s_diag.loads[s_diag.load_total % kLoadTransitionRingSize];
    // The values follow the field order of LoadTransitionEntry; reordering that struct would
    // silently swap them here.
    e = {frame, host_ms, sat16(loading_vblanks), data_read, load, turbo};
    ++s_diag.load_total;
}

uint64_t load_transition_total() { return s_diag.load_total; }

int load_transition_get(uint64_t seq, LoadTransitionEntry* out) {
    const uint64_t total = s_diag.load_total;
    // After 600 transitions the 512 slots hold sequences 88 to 599.
    if (!out || seq >= total || total - seq > kLoadTransitionRingSize) return 0;
    *out = s_diag.loads[seq % kLoadTransitionRingSize];
    return 1;
}

// ---- Stack profile ----

void stack_profile_record(uint32_t frame, uint32_t kib) {
    g_stack_frame_now = frame;
    g_stack_used_now_kb = kib;
    g_stack_used_max_kb = std::max(g_stack_used_max_kb, kib);
    // Frames 0, 128, 256 and so on are kept, so the 512 slots reach back 65,536 frames when every
    // frame is reported. The other calls only refresh the current and maximum figures.
    if (frame % kStackProfileStride == 0) s_diag.stack[s_diag.stack_seq++ % kStackProfileSize] = {frame, kib};
}

void stack_profile_sample(uint32_t frame) {
    // The distance from the top of this thread's stack (its base: stacks grow down) to this frame.
    static thread_local uintptr_t top = 0;
    // Looked up once per thread, as each thread has its own stack. If a lookup fails, top stays 0,
    // the depth reads 0 and the next call tries again.
    if (!top) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            // pthread_attr_getstack gives the lowest address of the stack, so adding the size
            // yields the high end where a downward-growing stack begins.
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) top = reinterpret_cast<uintptr_t>(addr) + size;
            // pthread_getattr_np may allocate inside the attribute object, so it is destroyed
            // whether or not the stack query succeeded.
            pthread_attr_destroy(&attr);
        }
    }
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The comparison keeps the unsigned subtraction from wrapping. The result is rounded down, so
    // 10,000 bytes count as 9 KiB.
    const uint32_t kib = (top && here < top) ? static_cast<uint32_t>((top - here) / 1024) : 0;
    stack_profile_record(frame, kib);
}

int stack_profile_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    JsonOut o{buffer, size};
    const uint64_t taken = s_diag.stack_seq;
    // The number of samples held, not the number printed: a small buffer can end the list earlier.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(taken, kStackProfileSize));
    o.add("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", g_stack_frame_now,
          g_stack_used_now_kb, g_stack_used_max_kb, kStackProfileStride, count);
    for (uint64_t i = taken - count; i < taken; ++i) {
        // Stops while the closing brackets still fit, so a short buffer loses the newest samples
        // but keeps valid JSON.
        if (o.size - std::min(o.len, o.size) <= kStackJsonReserve) break;
        const StackSample& s = s_diag.stack[i % kStackProfileSize];
        o.add("%s{\"f\":%u,\"kb\":%u}", i == taken - count ? "" : ",", s.frame, s.kib);
    }
    o.add("]}");
    return o.written();
}

// ---- Latency ring ----

uint64_t latency_ring_frame_begin() {
    const uint64_t seq = s_diag.latency_head;
    LatencyEntry& e = s_diag.latency[seq % kLatencyRingSize];
    // Zero stamps mean "not reached", so marks left from the frame that used this slot before must
    // be wiped.
    e = LatencyEntry{};
    e.seq = seq;
    e.input = psx_host_counter();
    ++s_diag.latency_head;
    // The returned value is the very stamp stored, not a second reading of the counter.
    return e.input;
}

void latency_ring_mark(int k) {
    // Before the first frame there is no entry, and head - 1 would wrap to a huge sequence.
    if (s_diag.latency_head == 0) return;
    LatencyEntry& e = s_diag.latency[(s_diag.latency_head - 1) % kLatencyRingSize];
    const uint64_t now = psx_host_counter();
    // Marks go to the newest frame; any other value of k changes nothing, and repeating a mark
    // overwrites the earlier time.
    if (k == 1) e.paced = now;
    else if (k == 2) e.swap_begin = now;
    else if (k == 3) e.swap_end = now;
}

// Moves the newest frame's input stamp to now. Every figure measured from it follows, including
// the frame period to the frames on either side.
void latency_ring_restamp_input() {
    if (s_diag.latency_head == 0) return;
    s_diag.latency[(s_diag.latency_head - 1) % kLatencyRingSize].input = psx_host_counter();
}

void latency_ring_set_backend(const char* name) {
    // The copy is cut to 15 characters and always terminated; null is stored as "?".
    std::snprintf(s_diag.backend, sizeof s_diag.backend, "%s", name ? name : "?");
}

void latency_ring_set_present_mode(int mode) { s_diag.present_mode = mode; }

int latency_ring_get(uint64_t seq, LatencyEntry* out) {
    const LatencyEntry* e = latency_valid(seq);
    if (!e || !out) return 0;
    *out = *e;
    return 1;
}

int latency_ring_summary_json(char* buffer, size_t size, int window) {
    if (!buffer || size == 0) return 0;
    if (window <= 0) window = kSummaryWindowDefault;
    const uint64_t head = s_diag.latency_head;
    // With a head of 1000 and a window of 240, sequences 760 to 999 are read. The comparison keeps
    // a window larger than the history from wrapping below zero.
    const uint64_t first = head > static_cast<uint64_t>(window) ? head - window : 0;
    std::vector<double> period, to_swap, block, to_paced;
    auto span = [](uint64_t a, uint64_t b, std::vector<double>& v) {
        // Pairs with an unreached stamp are left out, and so are reversed ones, whose unsigned
        // difference would be enormous. Each statistic therefore has its own n, which can be
        // smaller than the window.
        if (a && b && b >= a && v.size() < kLatencyRingSize) v.push_back(ticks_to_us(b - a));
    };
    for (uint64_t s = first; s < head; ++s) {
        const LatencyEntry* e = latency_valid(s);
        if (!e) continue;
        // The period needs the preceding frame, which for the first entry lies just before the
        // window and is still used if the ring holds it. Sequence 0 has no predecessor.
        if (s > 0)
            if (const LatencyEntry* p = latency_valid(s - 1)) span(p->input, e->input, period);
        span(e->input, e->swap_begin, to_swap);
        span(e->swap_begin, e->swap_end, block);
        span(e->input, e->paced, to_paced);
    }
    JsonOut o{buffer, size};
    o.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_diag.backend, s_diag.present_mode,
          static_cast<unsigned long long>(head));
    stat_json(o, "frame_period", period, true);
    stat_json(o, "input_to_swap", to_swap, false);
    stat_json(o, "swap_block", block, false);
    stat_json(o, "input_to_paced", to_paced, false);
    o.add("}");
    return o.written();
}

int latency_ring_dump_json(char* buffer, size_t size, int count) {
    if (!buffer || size == 0) return 0;
    if (count <= 0) count = kDumpCountDefault;
    const uint64_t head = s_diag.latency_head;
    const uint64_t first = head > static_cast<uint64_t>(count) ? head - count : 0;
    JsonOut o{buffer, size};
    o.add("[");
    uint64_t base = 0;
    bool any = false;
    for (uint64_t s = first; s < head; ++s) {
        const LatencyEntry* e = latency_valid(s);
        if (!e) continue;
        // Entries are written oldest first, so running out of room drops the newest ones and still
        // leaves space for the bracket.
        if (o.size - std::min(o.len, o.size) < kDumpReserve) break;
        // The first printed frame's input is the origin, so its own input prints as 0.0 and all
        // other times are microseconds after it.
        if (!any) base = e->input;
        // An unreached stamp prints as -1.0. A stamp earlier than the origin is held at 0.0
        // instead of wrapping.
        auto rel = [&](uint64_t t) { return t ? (ticks_to_us(t - std::min(t, base))) : -1.0; };
        o.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", any ? "," : "",
              static_cast<unsigned long long>(e->seq), rel(e->input), rel(e->paced), rel(e->swap_begin),
              rel(e->swap_end));
        any = true;
    }
    o.add("]");
    return o.written();
}

// ---- Runtime diagnostics ----

void runtime_perf_setup() {
    s_diag.perf_initialised = true;
    const char* on = std::getenv("PSX_RUNTIME_PERF_DIAG");
    // Only the first character counts: unset, empty or anything beginning with '0' leaves the
    // periodic line off.
    s_diag.perf_enabled = on && on[0] && on[0] != '0';
    s_diag.interval_ms = kPerfIntervalDefaultMs;
    if (const char* ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        uint64_t v = 0;
        // A value of 100 becomes 250 and 1000000 becomes 600000; text that is not a number keeps
        // 5000.
        if (parse_decimal(ms, &v))
            s_diag.interval_ms = static_cast<uint32_t>(std::clamp<uint64_t>(v, kPerfIntervalMinMs, kPerfIntervalMaxMs));
        else
            std::fprintf(stderr, "tessaly: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
    }
    // Cleared first, so a repeated setup starts over and an absent or refused window leaves the
    // bench unarmed.
    s_diag.bench_armed = s_diag.bench_started = s_diag.bench_done = false;
    if (const char* w = std::getenv("PSX_BENCH_WINDOW")) {
        const char* colon = std::strchr(w, ':');
        uint64_t a = 0, b = 0;
        bool ok = false;
        if (colon) {
            const std::string first(w, colon);
            // "600:1200" is accepted; "1200:600", "0:600" and "600:" are refused. The part before
            // the colon is copied because the parser needs a terminated string.
            ok = parse_decimal(first.c_str(), &a) && parse_decimal(colon + 1, &b) && a >= 1 && b > a;
        }
        if (ok) {
            s_diag.bench_armed = true;
            s_diag.bench_start = a;
            s_diag.bench_end = b;
        } else {
            std::fprintf(stderr,
                         "tessaly: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         w);
        }
    }
    if (s_diag.perf_enabled) {
        std::printf("tessaly: runtime perf diagnostics enabled: interval=%u ms", s_diag.interval_ms);
        if (s_diag.bench_armed)
            std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(s_diag.bench_start),
                        static_cast<unsigned long long>(s_diag.bench_end));
        std::printf("\n");
    }
}

bool runtime_perf_enabled() { return s_diag.perf_enabled; }
uint32_t runtime_perf_interval_ms() { return s_diag.interval_ms; }
bool runtime_perf_bench_armed(uint64_t* start, uint64_t* end) {
    // Either pointer may be null. The bounds are written even when no window is armed, so the
    // return value decides whether they count.
    if (start) *start = s_diag.bench_start;
    if (end) *end = s_diag.bench_end;
    return s_diag.bench_armed;
}

void runtime_perf_body_enter() {
    const uint64_t now = psx_host_counter();
    // Time between leaving the present body and entering it again is charged to the guest: an exit
    // at 1000 and an enter at 1400 add 400 ticks. Without an earlier exit nothing is added.
    if (s_diag.last_body_exit && now > s_diag.last_body_exit) s_diag.guest_work += now - s_diag.last_body_exit;
}
void runtime_perf_body_exit() { s_diag.last_body_exit = psx_host_counter(); }
void runtime_perf_add_pacer_ticks(uint64_t t) { s_diag.pacer += t; }
void runtime_perf_add_autocapture_ticks(uint64_t t) { s_diag.autocapture += t; }
void runtime_perf_add_provider_poll_ticks(uint64_t t) { s_diag.provider_poll += t; }

void runtime_perf_diag_tick() {
    if (!s_diag.perf_initialised) runtime_perf_setup();
    const uint64_t now = psx_host_counter();
    const uint64_t frame = psx_frame_count();
    // Handled before the perf_enabled test below, so a bench window works even when the periodic
    // line is off.
    if (s_diag.bench_armed && !s_diag.bench_done) {
        // The window opens on a tick whose frame count equals the start and closes on one that
        // equals the end, so the differences cover end minus start frames.
        if (!s_diag.bench_started && frame == s_diag.bench_start) {
            s_diag.bench_snap = take_snapshot(now);
            s_diag.bench_started = true;
        } else if (s_diag.bench_started && frame == s_diag.bench_end) {
            const RuntimeSnapshot a = s_diag.bench_snap, b = take_snapshot(now);
            s_diag.bench_done = true;
            std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                        "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                        "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                        "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u "
                        "capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                        static_cast<unsigned long long>(a.frame), static_cast<unsigned long long>(b.frame),
                        static_cast<unsigned long long>(b.frame - a.frame), ms_of(b.now - a.now),
                        ms_of(b.guest_work - a.guest_work), ms_of(b.pacer - a.pacer),
                        ms_of(b.autocapture - a.autocapture), ms_of(b.provider_poll - a.provider_poll),
                        static_cast<unsigned long long>(b.dirty_insns - a.dirty_insns),
                        static_cast<unsigned long long>(b.dirty_dispatches - a.dirty_dispatches),
                        static_cast<unsigned long long>(b.ov_native - a.ov_native),
                        static_cast<unsigned long long>(b.ov_interp - a.ov_interp), b.ov_loads - a.ov_loads,
                        b.ov_invalidations - a.ov_invalidations, b.ov_unregistered - a.ov_unregistered,
                        static_cast<unsigned long long>(b.ov_stale - a.ov_stale),
                        b.ov_revalidations - a.ov_revalidations, b.cap_triggers - a.cap_triggers,
                        b.cap_overlays - a.cap_overlays, static_cast<unsigned long long>(b.cap_dispatch_delta));
        }
    }
    if (!s_diag.perf_enabled) return;
    const uint64_t f = psx_host_counter_frequency();
    // Both sides are multiplied out to avoid rounding: at 1,000,000 Hz an interval of 5000 ms is
    // over after 5,000,000 ticks. With no frequency the test is skipped and every tick goes on.
    if (s_diag.have_last && f && (now - s_diag.last_snap.now) * 1000 < static_cast<uint64_t>(s_diag.interval_ms) * f)
        return;
    const RuntimeSnapshot cur = take_snapshot(now);
    if (s_diag.have_last) {
        const RuntimeSnapshot& p = s_diag.last_snap;
        const double dt = f ? static_cast<double>(cur.now - p.now) / static_cast<double>(f) : 0.0;
        // An elapsed time of zero yields rates of 0 instead of a division by zero.
        auto per_s = [&](uint64_t d) { return dt > 0 ? static_cast<double>(d) / dt : 0.0; };
        // Time spent per second of wall time: 2,500 ms of pacing over 5 s prints as 500.0.
        auto ms_per_s = [&](uint64_t ticks) { return dt > 0 ? ms_of(ticks) / dt : 0.0; };
        double fill = 0, corr = 0;
        uint32_t hot_entry = 0;
        uint64_t hot_calls = 0;
        overlay_loader_take_hot_native(&hot_entry, &hot_calls);
        // Fill and correction are levels at this moment, not totals, so they are read here and not
        // kept in the snapshot.
        psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, &corr, nullptr, nullptr);
        std::printf(
            "tessaly: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
            "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu "
            "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; "
            "capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
            per_s(cur.frame - p.frame), per_s(cur.spu_frames - p.spu_frames), fill,
            static_cast<unsigned long long>(cur.underruns - p.underruns),
            static_cast<unsigned long long>(cur.overflows - p.overflows), corr, per_s(cur.gl[0] - p.gl[0]),
            per_s(cur.gl[1] - p.gl[1]), per_s(cur.gl[2] - p.gl[2]) / 1e6, ms_per_s(cur.gl[3] - p.gl[3]),
            ms_per_s(cur.gl[4] - p.gl[4]), ms_per_s(cur.gl[5] - p.gl[5]), ms_per_s(cur.guest_work - p.guest_work),
            ms_per_s(cur.pacer - p.pacer), ms_per_s(cur.autocapture - p.autocapture),
            ms_per_s(cur.provider_poll - p.provider_poll), per_s(cur.dirty_insns - p.dirty_insns),
            per_s(cur.dirty_dispatches - p.dirty_dispatches), static_cast<unsigned long long>(cur.ov_native - p.ov_native),
            static_cast<unsigned long long>(cur.ov_interp - p.ov_interp), hot_entry,
            static_cast<unsigned long long>(hot_calls), static_cast<unsigned long long>(cur.ov_shadow - p.ov_shadow),
            static_cast<unsigned long long>(cur.ov_div - p.ov_div), cur.ov_first_div, cur.ov_loads - p.ov_loads,
            cur.ov_revalidations - p.ov_revalidations, (cur.ov_load_total_us - p.ov_load_total_us) / 1000.0,
            cur.ov_load_max_us / 1000.0, cur.ov_load_last_us / 1000.0, cur.cap_triggers - p.cap_triggers,
            cur.cap_overlays - p.cap_overlays, static_cast<unsigned long long>(cur.cap_dispatch_delta));
        // Redirected output is block buffered, so without the flush a line could appear many
        // intervals late.
        std::fflush(stdout);
    }
    // Replaced only after printing, because p refers to this same object. The next line starts
    // exactly where this one ended, leaving no gap between intervals.
    s_diag.last_snap = cur;
    s_diag.have_last = true;
}
