// The last-run report and the process handlers that trigger it. The report is built in one static 8 MiB
// buffer from pieces that are each taken whole or left out, with the text helpers of safe_text.h, and
// written through .tmp and a rename: the same code runs from the exit hook, the fatal halt and signal
// handlers, so nothing here allocates, locks or uses stdio on the way to the file.
#include "debug/crash_trace.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/diagnostics_dir.h"
#include "base/fatal.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"
#include "debug/debug_server.h"
#include "debug/freeze_exporters.h"
#include "debug/freeze_heartbeat.h"
#include "debug/guest_peeks.h"
#include "debug/safe_text.h"
#include "frontend/diag_rings.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_loader.h"
#include "platform/crash_signals.h"
#include "platform/process_maps.h"
#include "platform/user_file.h"

namespace {

constexpr size_t kReportBytes = 8u << 20;
constexpr size_t kCloseReserve = 64;  // kept for the closing pieces
constexpr size_t kReasonBytes = 384;
constexpr size_t kAutocompileReasonBytes = 640;
constexpr size_t kModulePathBytes = 520;
constexpr size_t kSiteJsonBytes = 8192;
constexpr size_t kStackProfileBytes = 24576;
constexpr size_t kXprobeBytes = 1u << 20;
constexpr size_t kCeProfileBytes = 49152;
constexpr int kStackScanSlots = 512;
constexpr int kStackScanEntries = 24;
constexpr int kNativeRunsListed = 256;
constexpr int kNativeHistogram = 24;
constexpr u64 kNativeFramesMax = 300000;
constexpr u64 kUnknownTailMax = 50;
constexpr uintptr_t kSmallestCodeAddress = 0xFFFF;
constexpr int kSoftExitGraceMs = 2000;
constexpr u32 kAccessViolation = 0xC0000005u;
constexpr u32 kIllegalInstruction = 0xC000001Du;
constexpr u32 kIntegerDivideByZero = 0xC0000094u;
constexpr u64 kPageFaultWrite = 1u << 1;
constexpr u64 kPageFaultFetch = 1u << 4;

struct CrashState {
    const char* exit_origin = "unknown";
    bool installed = false;
    bool text_known = false;
    uintptr_t image_base = 0, text_lo = 0, text_hi = 0;
    char signal_reason[64] = {};
    std::atomic<bool> soft_exit_requested{false};
    std::atomic<bool> soft_exit_taken{false};
    bool stop_after_first_write = false;
    bool (*halt_close_probe)() = nullptr;
    int fault_stage_for_testing = 0;
    char report_path[kRawFilePathMax] = {};  // where the last report went
    // The report being built: its thread, its text and how far that text is made of whole lines, so that a
    // fault inside the writer finishes that report with a line of its own instead of starting another.
    std::atomic<int> writer_thread{0};
    SafeText* writing = nullptr;
    size_t whole_lines = 0;
    bool writing_fatal = false;
    std::atomic<bool> fatal_written{false};  // the fatal halt's report reached its file
    char fault_note[192] = {};
};
CrashState s_crash;

char s_report[kReportBytes];
char s_site_json[kSiteJsonBytes];
char s_stack_profile[kStackProfileBytes];
char s_xprobe[kXprobeBytes];
char s_ce_profile[kCeProfileBytes];

// One word of a thread's stack. The scans read every slot between the stack pointer and the stack's end,
// the other frames' padding included, which the address sanitizer would take for overruns: this read is
// left out of its instrumentation.
__attribute__((noinline, no_sanitize("address"))) uintptr_t stack_word(uintptr_t at) {
    return *reinterpret_cast<const uintptr_t*>(at);
}

// One report line: two blanks, the key, the value and ",\n"; taken only with room left for the end.
class Report {
public:
    explicit Report(SafeText& text) : text_(text) {}
    bool entry(const SafePiece& p) {
        if (p.overflowed() || p.size() + kCloseReserve > text_.room()) return false;
        return text_.put(p);
    }
    bool raw(const char* s, size_t n) {
        if (n + kCloseReserve > text_.room()) return false;
        return text_.put(s, n);
    }
    bool raw(const char* s) { return raw(s, std::strlen(s)); }
    SafeText& text() { return text_; }

private:
    SafeText& text_;
};

SafePiece& key(SafePiece& p, const char* name) { return p.s("  \"").s(name).s("\": "); }

void put_hex_key(Report& r, const char* name, u32 v) {
    SafePiece p;
    key(p, name).c('"').x8(v).s("\",\n");
    r.entry(p);
}

void opening_block(Report& r, const char* reason) {
    r.raw("{\n");
    SafePiece p;
    key(p, "reason").c('"');
    const size_t before = p.size();
    p.esc(reason, SafeEscape::kDropControls, kReasonBytes);
    if (p.size() == before) p.s("(unknown)");
    p.s("\",\n");
    r.entry(p);
    SafePiece o;
    key(o, "exit_origin").q(s_crash.exit_origin).s(",\n");
    r.entry(o);
    const char* degraded = autocompile_degraded_reason();
    SafePiece a;
    key(a, "autocompile_degraded").u(degraded ? 1 : 0).s(",\n");
    key(a, "autocompile_degraded_reason").c('"').esc(degraded, SafeEscape::kBlankControls, kAutocompileReasonBytes).s("\",\n");
    r.entry(a);
    char stamp[24];
    safe_utc_timestamp(static_cast<int64_t>(::time(nullptr)), stamp);
    SafePiece b;
    key(b, "build").q(psx_build_text()).s(",\n");
    key(b, "timestamp").q(stamp).s(",\n");
    key(b, "frame").u(g_host.psx_frame_count()).s(",\n");
    key(b, "dispatch_depth").i(g_psx_dispatch_depth).s(",\n");
    r.entry(b);
    put_hex_key(r, "last_func_addr", g_debug_current_func_addr);
    put_hex_key(r, "last_store_pc", g_debug_last_store_pc);
    const DirtyRunLatch& stop = g_dirty_last_stop;
    SafePiece u;
    key(u, "interp_unsupported").s("{\"midblock_count\":").u(g_dirty_ram_unsupported_midblock);
    u.s(",\"pc\":\"").x8(stop.pc).s("\",\"insn\":\"").x8(stop.word).s("\",\"reason\":\"");
    u.esc(stop.reason ? stop.reason : "(none)", SafeEscape::kDropControls, kReasonBytes);
    u.s("\",\"block_entry\":\"").x8(stop.entry).s("\",\"entry_ra\":\"").x8(stop.ra).s("\",\"entry_sp\":\"").x8(stop.sp);
    u.s("\",\"insns_into_block\":").u(stop.insns).s("},\n");
    r.entry(u);
}

// The file part of a mapping's path ("?" without one).
void module_path(SafePiece& p, const PlatformMapping& m, bool file_part_only) {
    if (!m.path) {
        p.c('?');
        return;
    }
    size_t from = 0;
    if (file_part_only)
        for (size_t k = 0; k < m.path_len; ++k)
            if (m.path[k] == '/') from = k + 1;
    char path[kModulePathBytes];
    size_t n = 0;
    for (size_t k = from; k < m.path_len && n + 1 < sizeof path; ++k) path[n++] = m.path[k];
    path[n] = 0;
    p.esc(path, SafeEscape::kDropControls, kModulePathBytes);
}

void seh_block(Report& r, const PlatformFault& f) {
    const u32 code = f.signal == SIGILL ? kIllegalInstruction : f.signal == SIGFPE ? kIntegerDivideByZero : kAccessViolation;
    PlatformMapping stack;
    const bool have_stack = platform_maps_find(f.rsp, &stack);
    PlatformMapping mod;
    const bool have_mod = platform_maps_find(f.rip, &mod);
    const uintptr_t base = have_mod ? platform_maps_module_base(mod) : 0;
    SafePiece p;
    key(p, "seh").s("{\n    \"code\": \"").x8(code).s("\",\n    \"signal\": ").i(f.signal);
    p.s(",\n    \"address\": \"").x16(f.rip).s("\",\n    \"access\": \"");
    if (code == kAccessViolation)
        p.s(f.page_fault_bits & kPageFaultFetch ? "execute" : f.page_fault_bits & kPageFaultWrite ? "write" : "read");
    else
        p.c('?');
    p.s("\",\n    \"fault_addr\": ");
    if (code == kAccessViolation) p.s("\"0x").x16(f.fault_addr).c('"');
    else p.s("null");
    p.s(",\n    \"rip\": \"0x").x16(f.rip).s("\",\n    \"rsp\": \"0x").x16(f.rsp);
    p.s("\",\n    \"stack_base\": \"0x").x16(have_stack ? stack.end : 0).s("\",\n    \"stack_limit\": \"0x").x16(have_stack ? stack.start : 0);
    p.s("\",\n    \"thread_id\": ").i(f.thread_id);
    p.s(",\n    \"registers\": {\"rax\":\"").xn(f.rax).s("\",\"rcx\":\"").xn(f.rcx).s("\",\"rdx\":\"").xn(f.rdx);
    p.s("\",\"r8\":\"").xn(f.r8).s("\",\"r9\":\"").xn(f.r9).s("\"},\n    \"module\": \"");
    if (have_mod) module_path(p, mod, false);
    else p.c('?');
    p.s("\",\n    \"module_base\": ");
    if (have_mod) p.c('"').x16(base).c('"');
    else p.s("null");
    p.s(",\n    \"module_offset\": \"").xn(have_mod ? f.rip - base : 0).s("\",\n    \"stack_scan\": [");
    if (!r.entry(p)) return;
    int found = 0;
    const uintptr_t start = f.rsp & ~uintptr_t{7};
    for (int slot = 0; slot < kStackScanSlots && found < kStackScanEntries; ++slot) {
        const uintptr_t at = start + static_cast<uintptr_t>(slot) * 8;
        if (!have_stack || at + 8 > stack.end || !stack.readable) break;
        const uintptr_t v = stack_word(at);
        PlatformMapping m;
        if (v <= kSmallestCodeAddress || !platform_maps_find(v, &m) || !m.executable || !m.path) continue;
        SafePiece e;
        e.s(found ? ",\n      " : "\n      ").s("{\"module\": \"");
        module_path(e, m, true);
        e.s("\", \"offset\": \"").xn(v - platform_maps_module_base(m)).s("\"}");
        if (r.entry(e)) ++found;
    }
    r.raw("]\n  },\n");
}

void cpu_entry(Report& r) {
    SafePiece p;
    key(p, "cpu");
    if (debug_cpu_ptr) guest_cpu_object(p, debug_cpu_ptr);
    else p.s("null");
    p.s(",\n");
    r.entry(p);
    SafePiece head;
    key(head, "ram_peeks").c('{');
    if (!r.entry(head)) return;
    guest_ram_peeks(r.text(), debug_cpu_ptr, true);
    r.text().put("},\n");
}

void overlay_entry(Report& r) {
    const u32 inprogress = overlay_loader_get_inprogress();
    const int frozen = overlay_loader_load_frozen();
    const int resim = g_host.psx_netplay_is_resimulating() ? 1 : 0;
    int active = 0, valid = 0, checked = 0, copied = 0, last_found = 0, owners = 0, owners_again = 0;
    u32 last_crc = 0, invalidations = 0, no_manifest = 0, bl_pc = 0, bl_addr = 0, bl_size = 0, revalidations = 0;
    u64 native = 0, interp = 0, stale = 0;
    overlay_loader_get_status(&active, &valid, &checked, nullptr, 0, nullptr, 0, nullptr, 0, &copied, &last_crc,
                              &last_found);
    overlay_loader_get_counters(&owners, &invalidations, &no_manifest, &native, &interp, &stale, &bl_pc, &bl_addr,
                                &bl_size, &owners_again, &revalidations);
    SafePiece p;
    key(p, "overlay_loader").s("{\"inprogress\":\"").x8(inprogress).s("\",\"load_freeze\":").i(frozen);
    p.s(",\"resimulating\":").i(resim).s(",\"loads_allowed\":").i(!frozen && !resim ? 1 : 0);
    p.s(",\"active\":").i(active).s(",\"valid_count\":").i(valid).s(",\"registered\":").i(overlay_loader_registered_count());
    p.s(",\"regions_checked\":").i(checked).s(",\"last_crc\":\"").x8(last_crc).s("\",\"last_file_found\":").i(last_found);
    p.s(",\"loads\":").i(owners).s(",\"invalidations\":").u(invalidations).s(",\"revalidations\":").u(revalidations);
    p.s(",\"stale_blocked\":").u(stale).s(",\"disp_native\":").u(native).s(",\"disp_interp\":").u(interp).s("},\n");
    r.entry(p);
    SafePiece f;
    key(f, "recursion_func").s("\"0x00000000\",\n");
    key(f, "recent_fn").s("{\"total\":0,\"count\":0,\"addrs\":[]},\n");
    r.entry(f);
}

// The exporters write with the C library's formatting: left out of a report written in a signal handler.
void exporter_entries(Report& r) {
    if (dirty_ram_re954_json(s_site_json, sizeof s_site_json) > 0) {
        // Keyed objects, each followed by ",\n", indented as the report's own lines.
        for (const char* line = s_site_json; *line;) {
            const char* nl = line;
            while (*nl && *nl != '\n') ++nl;
            SafePiece p;
            p.s("  ").s(line, static_cast<size_t>(nl - line)).c('\n');
            r.entry(p);
            line = *nl ? nl + 1 : nl;
        }
    }
    struct Exporter {
        const char* name;
        int (*fn)(char*, size_t);
        char* buffer;
        size_t size;
    };
    const Exporter exporters[] = {{"stack_profile", stack_profile_json, s_stack_profile, sizeof s_stack_profile},
                                  {"xprobe", dirty_ram_xprobe_json, s_xprobe, sizeof s_xprobe},
                                  {"ce_profile", ce_profile_json, s_ce_profile, sizeof s_ce_profile}};
    for (const Exporter& e : exporters) {
        const int n = e.fn(e.buffer, e.size);
        if (n <= 0) continue;
        SafePiece head;
        key(head, e.name);
        const size_t len = static_cast<size_t>(n) < e.size ? static_cast<size_t>(n) : e.size - 1;
        if (head.size() + len + 2 + kCloseReserve > r.text().room()) continue;
        r.text().put(head);
        r.text().put(e.buffer, len);
        r.text().put(",\n", 2);
    }
}

bool write_file(const SafeText& text) {
    char path[kRawFilePathMax];
    if (!diagnostics_path(kLastRunReportFile, path, sizeof path)) return false;
    PlatformRawFile f;
    if (!platform_raw_file_open(&f, path)) return false;
    platform_raw_file_write(&f, text.data(), text.size());
    if (!platform_raw_file_commit(&f)) return false;
    std::memcpy(s_crash.report_path, path, sizeof path);
    return true;
}

// What a slot of the host stack holds when it is a return address into this program: just after a call.
bool looks_like_return(uintptr_t v) {
    if (v < s_crash.text_lo + 7 || v >= s_crash.text_hi) return false;
    const auto* b = reinterpret_cast<const u8*>(v);
    if (b[-5] == 0xE8) return true;                                                      // call rel32
    if (b[-2] == 0xFF && b[-1] >= 0xD0 && b[-1] <= 0xD7) return true;                    // call reg
    if (b[-3] == 0xFF && ((b[-2] >= 0xD0 && b[-2] <= 0xD7) || (b[-2] >= 0x10 && b[-2] <= 0x17))) return true;
    if (b[-6] == 0xFF && b[-5] == 0x15) return true;                                     // call [rip+rel32]
    return b[-4] == 0xFF && b[-3] >= 0x50 && b[-3] <= 0x57;                              // call [reg+disp8]
}

void native_stack_entry(Report& r, uintptr_t from_sp) {
    struct Counted {
        u32 rva;
        u32 n;
    };
    static Counted runs[kNativeRunsListed];
    static Counted histogram[kNativeHistogram];
    int run_count = 0, hist_count = 0;
    u64 total = 0;
    PlatformMapping stack;
    if (s_crash.text_known && platform_maps_find(from_sp, &stack) && stack.readable) {
        for (uintptr_t at = from_sp & ~uintptr_t{7}; at + 8 <= stack.end && total < kNativeFramesMax; at += 8) {
            const uintptr_t v = stack_word(at);
            if (!looks_like_return(v)) continue;
            ++total;
            const u32 rva = static_cast<u32>(v - s_crash.image_base);
            if (run_count > 0 && runs[run_count - 1].rva == rva) ++runs[run_count - 1].n;
            else if (run_count < kNativeRunsListed) runs[run_count++] = {rva, 1};
            int h = 0;
            while (h < hist_count && histogram[h].rva != rva) ++h;
            if (h < hist_count) ++histogram[h].n;
            else if (hist_count < kNativeHistogram) histogram[hist_count++] = {rva, 1};
        }
    }
    SafePiece p;
    key(p, "native_stack").s("{\"module_base\":\"").x16(s_crash.image_base).s("\",\"text_lo_rva\":\"");
    p.xn(s_crash.text_known ? s_crash.text_lo - s_crash.image_base : 0).s("\",\"text_hi_rva\":\"");
    p.xn(s_crash.text_known ? s_crash.text_hi - s_crash.image_base : 0).s("\",\"frames\":[");
    if (!r.entry(p)) return;
    int emitted = 0;
    for (int k = 0; k < run_count; ++k) {
        SafePiece e;
        e.s(k ? "," : "").s("{\"rva\":\"").xn(runs[k].rva).s("\",\"n\":").u(runs[k].n).c('}');
        if (r.entry(e)) ++emitted;
    }
    SafePiece t;
    t.s("],\"total_frames\":").u(total).s(",\"runs_emitted\":").i(emitted).s(",\"histogram\":[");
    r.entry(t);
    for (int k = 0; k < hist_count; ++k) {
        SafePiece e;
        e.s(k ? "," : "").s("{\"rva\":\"").xn(histogram[k].rva).s("\",\"n\":").u(histogram[k].n).c('}');
        r.entry(e);
    }
    r.raw("]},\n");
}

void tail_entries(Report& r) {
    const u64 dispatch_total = crash_trace_dispatch_seq_get();
    const u64 dispatch_count = dispatch_total < 256 ? dispatch_total : 256;
    SafePiece d;
    key(d, "dispatch_tail").s("{\"total\":").u(dispatch_total).s(",\"count\":").u(dispatch_count).s(",\"addrs\":[");
    for (u64 i = dispatch_total - dispatch_count; i < dispatch_total; ++i)
        d.s(i == dispatch_total - dispatch_count ? "\"" : ",\"").x8(crash_trace_dispatch_ring_get(i)).c('"');
    d.s("]},\n");
    r.entry(d);

    const u64 total = crash_trace_unknown_seq_get();
    const u64 count = total < kUnknownTailMax ? total : kUnknownTailMax;
    SafePiece u;
    key(u, "unknown_dispatch_tail").s("{\"total\":").u(total).s(",\"count\":").u(count).s(",\"entries\":[");
    r.entry(u);
    for (u64 i = total - count; i < total; ++i) {
        DispatchMissRecord rec;
        crash_trace_unknown_get(&rec, i);
        SafePiece e;
        e.s(i == total - count ? "\n    " : ",\n    ").s("{\"seq\":").u(rec.seq).s(",\"addr\":\"").x8(rec.addr);
        e.s("\",\"phys\":\"").x8(rec.phys).s("\",\"ra\":\"").x8(rec.ra).s("\",\"a0\":\"").x8(rec.a0);
        e.s("\",\"a1\":\"").x8(rec.a1).s("\",\"frame\":").u(rec.frame).c('}');
        r.entry(e);
    }
    r.raw("]},\n");
    r.raw("  \"dirty_block_tail\": {\"total\":0,\"count\":0,\"entries\":[]}\n");
}

// A store to an address nothing is mapped at, where the test asks for a fault inside the writer.
void fault_here_for_testing(int stage) {
    if (s_crash.fault_stage_for_testing != stage) return;
    volatile int* volatile nowhere = reinterpret_cast<volatile int*>(uintptr_t{8});
    *nowhere = stage;
}

// Marks the report under way for the fault handlers for as long as it lives.
class WritingMark {
public:
    explicit WritingMark(SafeText& text) {
        s_crash.writing = &text;
        s_crash.whole_lines = 0;
        s_crash.writer_thread = platform_thread_id();
    }
    ~WritingMark() {
        s_crash.writer_thread = 0;
        s_crash.writing = nullptr;
    }
    WritingMark(const WritingMark&) = delete;
    WritingMark& operator=(const WritingMark&) = delete;
    void whole() { s_crash.whole_lines = s_crash.writing->size(); }
};

// The report, written twice: once before the host stack scan (a scan that cannot finish leaves that
// file), then whole.
bool write_report(const char* reason, const PlatformFault* fault, bool in_signal_handler, uintptr_t scan_sp) {
    SafeText text(s_report, sizeof s_report);
    Report r(text);
    WritingMark mark(text);
    platform_maps_snapshot();
    opening_block(r, reason);
    mark.whole();
    fault_here_for_testing(1);
    if (fault) seh_block(r, *fault);
    cpu_entry(r);
    mark.whole();
    overlay_entry(r);
    if (!in_signal_handler) exporter_entries(r);
    mark.whole();
    const size_t before_stack = text.size();
    text.put("  \"native_stack\": null\n}\n");
    const bool written = write_file(text);
    if (written && s_crash.writing_fatal) s_crash.fatal_written = true;
    if (s_crash.stop_after_first_write) return written;
    // From here on the file holds the report as far as before_stack: a fault stays with that.
    text.truncate(before_stack);
    uintptr_t here = 0;
    native_stack_entry(r, scan_sp ? scan_sp : reinterpret_cast<uintptr_t>(&here));
    fault_here_for_testing(2);
    tail_entries(r);
    text.put("}\n", 2);
    return write_file(text) || written;
}

// A fault inside the report writer on this thread: the report it interrupted is finished as far as its
// whole lines go, with the fault's line and no host stack scan.
void finish_interrupted_report(const char* note) {
    SafeText& text = *s_crash.writing;
    text.truncate(s_crash.whole_lines);
    SafePiece p;
    p.s("  \"fault_while_reporting\": \"").s(note).s("\",\n  \"native_stack\": null\n}\n");
    text.put(p);
    write_file(text);
}

// A fault once another report stands (the fatal halt's, or one another thread is writing): a line is
// added to the file before its closing brace, and the report stays.
void add_line_to_report(const char* note) {
    const char* path = s_crash.report_path[0] ? s_crash.report_path : nullptr;
    char fallback[kRawFilePathMax];
    if (!path && diagnostics_path(kLastRunReportFile, fallback, sizeof fallback)) path = fallback;
    if (!path) return;
    // Over the closing brace: the last value gets its comma on a line of its own, then the new key and the
    // brace again.
    SafePiece p;
    p.s(",\n  \"fault_after_report\": \"").s(note).s("\"\n}\n");
    platform_raw_file_replace_tail(path, '}', p.data(), p.size());
}

// Formats "signal_%d" without the C library.
const char* signal_reason(int sig) {
    SafePiece p;
    p.s("signal_").i(sig);
    size_t n = p.size() < sizeof s_crash.signal_reason - 1 ? p.size() : sizeof s_crash.signal_reason - 1;
    for (size_t k = 0; k < n; ++k) s_crash.signal_reason[k] = p.data()[k];
    s_crash.signal_reason[n] = 0;
    return s_crash.signal_reason;
}

// "signal 11 sent by process 1234", or "signal 11 at 0x... (write of 0x...)" for a fault an instruction
// raised.
const char* fault_note(const PlatformFault& f) {
    SafePiece p;
    p.s("signal ").i(f.signal);
    if (f.sent) {
        p.s(" sent by process ").i(f.sender_pid);
    } else {
        p.s(" at 0x").x16(f.rip);
        if (f.signal == SIGSEGV || f.signal == SIGBUS)
            p.s(f.page_fault_bits & kPageFaultFetch ? " (execute at 0x" : f.page_fault_bits & kPageFaultWrite ? " (write of 0x" : " (read of 0x")
                .x16(f.fault_addr).c(')');
    }
    size_t n = p.size() < sizeof s_crash.fault_note - 1 ? p.size() : sizeof s_crash.fault_note - 1;
    for (size_t k = 0; k < n; ++k) s_crash.fault_note[k] = p.data()[k];
    s_crash.fault_note[n] = 0;
    return s_crash.fault_note;
}

// The first report a fatal condition wrote is kept: a signal that comes while it is being written, or after
// it, adds its line to it. Otherwise the signal writes its own report.
bool kept_report_takes(const char* note) {
    if (s_crash.writer_thread == platform_thread_id() && s_crash.writing) {
        finish_interrupted_report(note);
        return true;
    }
    if (s_crash.fatal_written || s_crash.writer_thread != 0) {
        add_line_to_report(note);
        return true;
    }
    return false;
}

void on_abort(int sig, uintptr_t sp) {
    const char* reason = signal_reason(sig);
    if (!kept_report_takes(reason)) write_report(reason, nullptr, true, sp);
    if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
    freeze_heartbeat_fatal_dump(reason);
}

// A fault signal another process (or thread) sent is no memory access: its report says who sent it and has
// no exception block.
void on_fault(const PlatformFault& fault) {
    const char* note = fault_note(fault);
    const char* reason = fault.sent ? note : "seh";
    if (!kept_report_takes(note)) write_report(reason, fault.sent ? nullptr : &fault, true, fault.rsp);
    if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
    freeze_heartbeat_fatal_dump(reason);
}

// On the signal watcher's thread: the present path ends the run; only a run that presents nothing for 2 s
// (the launcher, a wedged machine) is ended from here.
void on_soft_exit(int sig) {
    std::printf("tessaly: signal %d: ending the run\n", sig);
    std::fflush(stdout);
    s_crash.soft_exit_requested = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSoftExitGraceMs);
    while (!s_crash.soft_exit_taken && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (s_crash.soft_exit_taken) return;
    std::printf("tessaly: signal %d: no frame took the request within 2 s; exiting\n", sig);
    std::fflush(stdout);
    std::exit(0);
}

// A run that ended before its writable-state folder was settled (--version, --help, a refused start) has
// nothing to report that it did not print.
void atexit_report() {
    if (!g_psx_fatal_reason && diagnostics_settled()) write_report("atexit", nullptr, false, 0);
}

void fatal_report(const char* reason) {
    s_crash.writing_fatal = true;
    write_report(reason, nullptr, false, 0);
    freeze_heartbeat_fatal_dump(reason);
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) return;  // the fatal halt exits with status 1
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 reason, port);
    std::fflush(stderr);
    for (;;) {
        debug_server_poll();
        if (s_crash.halt_close_probe && s_crash.halt_close_probe()) return;  // the fatal halt exits with status 1
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

const char* psx_crash_trace_dump(const char* label, const char*) {
    return write_report(label, nullptr, false, 0) ? s_crash.report_path : nullptr;
}

void psx_crash_trace_install_handlers() {
    if (s_crash.installed) return;
    s_crash.installed = true;
    s_crash.text_known = platform_self_text_range(&s_crash.image_base, &s_crash.text_lo, &s_crash.text_hi);
    platform_install_soft_exit_signals(on_soft_exit);
    platform_install_abort_handler(on_abort);
    platform_install_fault_handlers(on_fault);
    psx_fatal_set_report_writer(fatal_report);
    // Registered before every other exit hook, so it runs after them (cards flushed, options saved).
    std::atexit(atexit_report);
}

void psx_crash_trace_set_halt_close_probe(bool (*close_requested)()) { s_crash.halt_close_probe = close_requested; }

void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_crash.exit_origin = origin;
}

const char* psx_crash_trace_exit_origin() { return s_crash.exit_origin; }

void psx_crash_trace_stop_after_first_write_for_testing(bool stop) { s_crash.stop_after_first_write = stop; }

void psx_crash_trace_fault_in_writer_for_testing(int stage) { s_crash.fault_stage_for_testing = stage; }

bool psx_crash_trace_take_soft_exit() {
    if (!s_crash.soft_exit_requested || s_crash.soft_exit_taken) return false;
    s_crash.soft_exit_taken = true;
    return true;
}
