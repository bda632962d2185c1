/*
 * Two rings of fixed-size records, one for guest dispatches and thread switches and one for device
 * events, are filled by parity_trace_record and device_trace_note, then copied out by the get
 * functions or sent as JSON by the dump commands. A record's sequence number modulo the ring size
 * picks its slot, so the running totals alone tell which slots hold valid data.
 * parity_trace_note_write keeps the last writer of each watched word, and parity_trace_record
 * copies that state into the record it makes. All of it lives in plain globals without locks.
 */
#include "debug/parity_trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/clock.h"
#include "core/host_hooks.h"
#include "devices/dma.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"

namespace {

// The BIOS keeps a pointer at 0x108 to the word holding the current thread control block.
constexpr u32 kCurrentTcbPointerAddr = 0x00000108;
// Drops the segment bits, so 0x80012340 and 0xA0012340 both compare as 0x00012340.
constexpr u32 kPhysicalMask = 0x1FFFFFFF;
constexpr u32 kWatchedWordBytes = 4;
// Holds only until the first parity_trace_config, which stores the caller's offset as given, 0
// included.
constexpr u32 kDefaultEpcOffset = 136;

constexpr size_t kDumpBufferBytes = 12u << 20;
// Room for one whole entry plus the closing text: full() is tested before an entry is added, so
// that entry and the "emitted" count after it still fit.
constexpr size_t kParityDumpReserve = 2048;
constexpr size_t kDeviceDumpReserve = 256;
constexpr size_t kEntryTextMax = 2048;
constexpr u32 kDeviceDumpDefault = 65536;
// Fits the longest 64-bit value as text: 20 decimal digits, or 0x and 16 hex digits.
constexpr size_t kNumberText = 40;

// Configuration and the per-watched-word last write: small, kept apart from the rings.
struct ParityConfig {
    bool armed = false, frozen = false;
    u32 watched_tcb = 0, trigger = 0, epc_off = kDefaultEpcOffset, state_off = 0;
    u32 watch[kParityWatchSlots] = {};
    int watch_count = 0;
    // The last write to each watched word, under the same index as watch; all zero until a write
    // is noted.
    u32 wpc[kParityWatchSlots] = {};
    u64 wcycle[kParityWatchSlots] = {};
    u32 wframe[kParityWatchSlots] = {};
    u32 wtcb[kParityWatchSlots] = {};
    // The thread seen by the latest parity_trace_record call. parity_trace_note_write has no
    // reader to look it up with, so it stamps writes with this.
    u32 last_current_tcb = 0;
    // Both the count of records since the last reset and the sequence number of the next one.
    u64 seq = 0;
    u64 read_seq = 0;  // the watched-read ring's total: nothing reads watched words in this program
};
ParityConfig s_parity;
ParityRecord s_parity_ring[kParityRingSize];  // 25 MiB of bss, touched only while armed

struct DeviceTrace {
    bool armed = false;
    u64 seq = 0;
};
DeviceTrace s_device;
DeviceTraceRecord s_device_ring[kDeviceTraceRingSize];  // 32 MiB of bss, touched only while armed

void clear_last_writes() {
    std::memset(s_parity.wpc, 0, sizeof s_parity.wpc);
    std::memset(s_parity.wcycle, 0, sizeof s_parity.wcycle);
    std::memset(s_parity.wframe, 0, sizeof s_parity.wframe);
    std::memset(s_parity.wtcb, 0, sizeof s_parity.wtcb);
}

u32 read_word(ParityWordReader reader, CPUState* cpu, u32 addr) { return reader(cpu, addr & ~3u); }

// The newest n of total records in a ring of size slots, oldest first: the first sequence number.
u64 first_of_newest(u64 total, u64 size, u64* n) {
    // With 200000 records in a ring of 131072 and 200000 asked for, n becomes 131072 and the first
    // is 68928; with 5 records and 100 asked for, n is 5 and the first is 0.
    if (*n > total) *n = total;
    if (*n > size) *n = size;
    return total - *n;
}

// A 64-bit unsigned request field: a bare number or hex text (json_get_str turns one into the other).
u64 request_u64(const char* request, const char* key, u64 fallback) {
    // Taken as text because cycle counts outgrow the 32-bit integers json_get_int supplies to the
    // other fields. A missing or empty field gives the fallback.
    char text[kNumberText];
    if (!json_get_str(request, key, text, sizeof text) || !text[0]) return fallback;
    return debug_parse_unsigned(text, 0, UINT64_MAX, key);
}

// The reply of a dump: a 12 MiB text built in order, entries dropped once past the reserve.
class DumpText {
public:
    // A failed allocation leaves a null buffer instead of throwing; callers must test ok() before
    // the first put, which writes through it unchecked.
    explicit DumpText(size_t reserve) : buffer_(new (std::nothrow) char[kDumpBufferBytes]), reserve_(reserve) {}
    bool ok() const { return buffer_ != nullptr; }
    bool full() const { return pos_ > kDumpBufferBytes - reserve_; }
    void put(const char* s, size_t n) {
        // A piece that does not fit together with its terminator is dropped whole, never cut.
        if (pos_ + n + 1 > kDumpBufferBytes) return;
        std::memcpy(buffer_.get() + pos_, s, n);
        pos_ += n;
        buffer_[pos_] = 0;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    template <typename... Args>
    void fmt(const char* format, Args... args) {
        char piece[kEntryTextMax];
        const int n = std::snprintf(piece, sizeof piece, format, args...);
        // snprintf returns the length it wanted, not what it wrote, so a cut piece counts as the
        // 2047 characters really there.
        if (n > 0) put(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
    }
    // Terminated only once something has been put, as the buffer starts uninitialised; the dumps
    // put their header first.
    const char* text() const { return buffer_.get(); }

private:
    std::unique_ptr<char[]> buffer_;
    size_t reserve_;
    size_t pos_ = 0;
};

void put_decimal_array(char* out, size_t size, size_t* pos, const u64* values) {
    int n = std::snprintf(out + *pos, size - *pos, "[");
    *pos += static_cast<size_t>(n);
    for (int i = 0; i < kParityWatchSlots; ++i) {
        n = std::snprintf(out + *pos, size - *pos, "%s%" PRIu64, i ? "," : "", values[i]);
        *pos += static_cast<size_t>(n);
    }
    *pos += static_cast<size_t>(std::snprintf(out + *pos, size - *pos, "]"));
}

// Returns the length written. Each step adds snprintf's wanted length to pos, so out must hold the
// longest possible entry: past the end, size - pos would wrap round.
size_t format_parity_entry(char* out, size_t size, const ParityRecord& r, u32 reps) {
    size_t pos = static_cast<size_t>(std::snprintf(
        out, size,
        "{\"seq\":%" PRIu64 ",\"frame\":%u,\"cycle\":%" PRIu64 ",\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
        "\"target\":\"0x%08X\",\"w\":",
        r.seq, r.frame, r.cycle, reps, parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state,
        r.target));
    append_word_array(out, size, &pos, r.w, kParityWatchSlots);
    pos += static_cast<size_t>(std::snprintf(out + pos, size - pos, ",\"wwpc\":"));
    append_word_array(out, size, &pos, r.wwpc, kParityWatchSlots);
    pos += static_cast<size_t>(std::snprintf(out + pos, size - pos, ",\"wwcy\":"));
    put_decimal_array(out, size, &pos, r.wwcy);
    // The decimal writer takes 64-bit values, so the 32-bit frame numbers are widened in a copy.
    u64 vorn[kParityWatchSlots];
    for (int i = 0; i < kParityWatchSlots; ++i) vorn[i] = r.vorn[i];
    pos += static_cast<size_t>(std::snprintf(out + pos, size - pos, ",\"vorn\":"));
    put_decimal_array(out, size, &pos, vorn);
    pos += static_cast<size_t>(std::snprintf(out + pos, size - pos, ",\"wwt\":"));
    append_word_array(out, size, &pos, r.wwt, kParityWatchSlots);
    pos += static_cast<size_t>(std::snprintf(out + pos, size - pos, "}"));
    return pos;
}

// Two dispatch records that a transitions dump folds into one run.
bool same_run(const ParityRecord& a, const ParityRecord& b) {
    // The code position, target and last writers are not compared, so dispatches of different
    // functions still fold. Without a thread filter epc and state are 0 in both, and only the
    // watched words can split a run of dispatches.
    return a.kind == kParityDispatch && b.kind == kParityDispatch && a.epc == b.epc && a.state == b.state &&
           std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

}  // namespace

// ---- parity trace ----

void parity_trace_config(u32 thread_filter, u32 trigger, u32 field_offset_a, u32 field_offset_b, const u32* watch,
                         int watch_count) {
    // Clamped to the slots there are: -1 becomes 0 and 9 becomes 6.
    const int count = watch_count < 0 ? 0 : watch_count > kParityWatchSlots ? kParityWatchSlots : watch_count;
    s_parity.watched_tcb = thread_filter;
    s_parity.trigger = trigger;
    s_parity.epc_off = field_offset_a;
    s_parity.state_off = field_offset_b;
    s_parity.watch_count = watch ? count : 0;
    // Address 0 marks an unused slot, which recording and write matching both skip.
    for (int i = 0; i < kParityWatchSlots; ++i) s_parity.watch[i] = watch && i < count ? watch[i] : 0;
    // The old last writers belong to the addresses just replaced.
    clear_last_writes();
    s_parity.read_seq = 0;
}

void parity_trace_arm(int on) {
    s_parity.armed = on != 0;
    // Arming has to go through here, so that the local flag and the state given to host_arm stay
    // equal.
    host_arm(kHostArmedParityTrace, s_parity.armed);
}

void parity_trace_reset() {
    // Records past the total are never read, so emptying the ring is resetting its count.
    s_parity.seq = 0;
    s_parity.frozen = false;
    s_parity.read_seq = 0;
    clear_last_writes();
    s_parity.last_current_tcb = 0;
}

int parity_trace_is_armed() { return s_parity.armed ? 1 : 0; }
int parity_trace_is_frozen() { return s_parity.frozen ? 1 : 0; }
u64 parity_trace_total() { return s_parity.seq; }

const char* parity_kind_str(u32 kind) {
    // Indexed by ParityTraceKind, so the order must follow the enum.
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 target, ParityWordReader reader, CPUState* cpu) {
    if (!s_parity.armed || s_parity.frozen || !reader) return;
    const u32 tcb_pointer = read_word(reader, cpu, kCurrentTcbPointerAddr);
    // Two steps lead to the thread: the word at 0x108 gives an address, and the word there is the
    // control block. A zero pointer counts as no thread instead of being followed.
    const u32 cur_tcb = tcb_pointer ? read_word(reader, cpu, tcb_pointer) : 0;
    // Stored before the filter is applied, so that writes made by threads the filter leaves out
    // still carry their own control block.
    s_parity.last_current_tcb = cur_tcb;
    const u32 filter = s_parity.watched_tcb;
    // An exact comparison, so the filter must have the same segment bits as the guest's pointer.
    // Leaving here also skips the trigger test: under a filter, only the watched thread can freeze
    // the trace.
    if (filter && cur_tcb != filter) return;

    ParityRecord& r = s_parity_ring[s_parity.seq % kParityRingSize];
    // The slot may hold a record from an earlier lap; clearing it keeps that record's epc and
    // state from showing when no filter is set.
    r = {};
    r.seq = s_parity.seq;
    r.frame = parity_host_frame();
    r.kind = kind;
    r.cycle = parity_host_cycle();
    r.cur_tcb = cur_tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    // The current thread is the filtered one by now, so these words come from its own control
    // block.
    if (filter) {
        r.epc = read_word(reader, cpu, filter + s_parity.epc_off);
        r.state = read_word(reader, cpu, filter + s_parity.state_off);
    }
    r.target = target;
    for (int i = 0; i < kParityWatchSlots; ++i) {
        const u32 at = s_parity.watch[i];
        r.w[i] = i < s_parity.watch_count && at ? read_word(reader, cpu, at) : 0;
        r.wwpc[i] = s_parity.wpc[i];
        r.wwcy[i] = s_parity.wcycle[i];
        r.vorn[i] = s_parity.wframe[i];
        r.wwt[i] = s_parity.wtcb[i];
    }
    ++s_parity.seq;
    // Tested after the record is counted, so the triggering dispatch is itself the last one in the
    // ring. Its kind is replaced by the trigger kind, and recording and write notes then stop
    // until a reset.
    if (s_parity.trigger && s_parity.trigger == target) {
        s_parity.frozen = true;
        r.kind = kParityTrigger;
    }
}

void parity_trace_note_write(u32 ram_offset, u32 width, u32 pc) {
    if (!s_parity.armed || s_parity.frozen) return;
    // A word a DMA transfer moves was written by the store that started the channel; the store path passes
    // the last store's PC and leaves this choice to the armed trace, off its hot path.
    if (g_dma_exec_depth && g_dma_initiator_pc) pc = g_dma_initiator_pc;
    // The store covers [lo, hi) and hits a watched word on any overlap. With 0x1000 watched, a
    // 2-byte store at 0x1002 ends at 0x1004 and counts, while one starting at 0x1004 does not. A
    // width of 0 is taken as one byte.
    const u32 lo = ram_offset & kPhysicalMask;
    const u32 hi = lo + (width ? width : 1);
    for (int i = 0; i < s_parity.watch_count; ++i) {
        if (!s_parity.watch[i]) continue;
        const u32 wlo = s_parity.watch[i] & kPhysicalMask;
        if (lo >= wlo + kWatchedWordBytes || hi <= wlo) continue;
        s_parity.wpc[i] = pc;
        s_parity.wcycle[i] = parity_host_cycle();
        s_parity.wframe[i] = parity_host_frame();
        s_parity.wtcb[i] = s_parity.last_current_tcb;
    }
}

// The caller's array needs room for count records, or for the whole ring if count is larger.
u32 parity_trace_get(ParityRecord* out, u32 count) {
    u64 n = count;
    const u64 first = first_of_newest(s_parity.seq, kParityRingSize, &n);
    for (u64 i = 0; i < n; ++i) out[i] = s_parity_ring[(first + i) % kParityRingSize];
    return static_cast<u32>(n);
}

u32 parity_host_frame() { return psx_frame_number(); }
u64 parity_host_cycle() { return psx_get_cycle_count(); }

// ---- device trace ----

void device_trace_arm(int on) { s_device.armed = on != 0; }
void device_trace_reset() { s_device.seq = 0; }
int device_trace_is_armed() { return s_device.armed ? 1 : 0; }
u64 device_trace_total() { return s_device.seq; }

void device_trace_note(u32 line, u32 detail) {
    if (!s_device.armed) return;
    const u64 n = s_device.seq++;
    // Filled by position, so the values must keep the field order of DeviceTraceRecord.
    s_device_ring[n % kDeviceTraceRingSize] = {n, psx_get_cycle_count(), psx_frame_number(), line, detail, 0};
}

u32 device_trace_get(DeviceTraceRecord* out, u32 count) {
    u64 n = count;
    const u64 first = first_of_newest(s_device.seq, kDeviceTraceRingSize, &n);
    for (u64 i = 0; i < n; ++i) out[i] = s_device_ring[(first + i) % kDeviceTraceRingSize];
    return static_cast<u32>(n);
}

const char* device_source_str(u32 source) {
    // Indexed by interrupt line, in the bit order of the console's interrupt status register.
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu", "pio"};
    return source < sizeof kNames / sizeof kNames[0] ? kNames[source] : "?";
}

// ---- commands ----

void cmd_parity_ctl(int id, const char* request) {
    // The reset comes before arming, so one request with both starts on an empty ring. An arm
    // value other than 0 or 1, or none, leaves the flag alone, and the reply shows the state after
    // both steps.
    if (json_get_int(request, "reset", 0) != 0) parity_trace_reset();
    const int arm = json_get_int(request, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%" PRIu64 "}", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), parity_trace_total());
}

void cmd_parity_dump(int id, const char* request) {
    s32 asked = json_get_int(request, "count", static_cast<s32>(kParityRingSize));
    asked = asked < 1 ? 1 : asked > static_cast<s32>(kParityRingSize) ? static_cast<s32>(kParityRingSize) : asked;
    const bool transitions = json_get_int(request, "transitions", 0) != 0;
    DumpText out(kParityDumpReserve);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    u64 n = static_cast<u64>(asked);
    const u64 first = first_of_newest(s_parity.seq, kParityRingSize, &n);
    // "count" is the number of records looked at; "emitted" at the end is lower when runs were
    // folded or the text filled up. Entries go out oldest first, so a full text lacks the newest
    // ones.
    out.fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
            parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), static_cast<unsigned>(n));
    u32 emitted = 0, reps = 0;
    char entry[kEntryTextMax];
    for (u64 i = 0; i < n && !out.full(); ++i) {
        const ParityRecord& r = s_parity_ring[(first + i) % kParityRingSize];
        ++reps;
        // Only the last record of a run is written, with the run's length in reps: five alike
        // dispatches and then a different one give an entry with reps 5 and one with reps 1. The
        // final record has no successor to fold into, so it ends its run.
        if (transitions && i + 1 < n && same_run(r, s_parity_ring[(first + i + 1) % kParityRingSize])) continue;
        if (emitted) out.put(",", 1);
        out.put(entry, format_parity_entry(entry, sizeof entry, r, reps));
        ++emitted;
        reps = 0;
    }
    out.fmt("],\"emitted\":%u}", emitted);
    debug_server_send_line(out.text());
}

void cmd_devtrace_ctl(int id, const char* request) {
    if (json_get_int(request, "reset", 0) != 0) device_trace_reset();
    const int arm = json_get_int(request, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%" PRIu64 "}", id, device_trace_is_armed(),
                          device_trace_total());
}

void cmd_devtrace_dump(int id, const char* request) {
    s32 asked = json_get_int(request, "count", static_cast<s32>(kDeviceDumpDefault));
    asked = asked < 1 ? 1 : asked > static_cast<s32>(kDeviceTraceRingSize) ? static_cast<s32>(kDeviceTraceRingSize)
                                                                             : asked;
    const u64 cyc_lo = request_u64(request, "cyc_lo", 0);
    // The upper bound is exclusive: 1000 and 2000 keep cycles 1000 to 1999.
    const u64 cyc_hi = request_u64(request, "cyc_hi", ~u64{0});
    const s32 src = json_get_int(request, "src", -1);
    DumpText out(kDeviceDumpReserve);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    // The newest records are chosen first and filtered afterwards, so matching events older than
    // the asked count are not searched for; "count" is the number scanned and "emitted" the number
    // that matched and were written.
    u64 n = static_cast<u64>(asked);
    const u64 first = first_of_newest(s_device.seq, kDeviceTraceRingSize, &n);
    out.fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"count\":%u,\"events\":[", id,
            device_trace_total(), device_trace_is_armed(), static_cast<unsigned>(n));
    u32 emitted = 0;
    for (u64 i = 0; i < n && !out.full(); ++i) {
        const DeviceTraceRecord& r = s_device_ring[(first + i) % kDeviceTraceRingSize];
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi) continue;
        if (src >= 0 && r.source != static_cast<u32>(src)) continue;
        out.fmt("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                emitted ? "," : "", r.seq, r.cycle, r.frame, r.source, device_source_str(r.source), r.value);
        ++emitted;
    }
    out.fmt("],\"emitted\":%u}", emitted);
    debug_server_send_line(out.text());
}
