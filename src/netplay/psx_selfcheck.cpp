/*
 * Tests whether the machine replays deterministically by snapshotting it, recording the pads and
 * state digests of a span of frames, then reloading the snapshot and replaying the same pads
 * several times. psx_selfcheck_finish_frame drives the phases once per frame boundary,
 * psx_selfcheck_poll takes the snapshot at a safe point, and psx_selfcheck_flush_load performs the
 * requested reloads. Optional priming passes run uncompared; then the first counted pass is
 * compared with the live recording, the second with the first, and the third with the second. Only
 * that last comparison decides pass or fail. All state lives in one static object, which
 * psx_selfcheck_init must set up before the other hooks do anything.
 */
#include "netplay/psx_selfcheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/frame_counter.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "devices/pad.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "netplay/netplay.h"
#include "netplay/netplay_host.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/resume_pc.h"
#include "state/boot_state.h"

namespace {

// ---- Settings ----

constexpr uint32_t kMinInterval = 120, kMaxInterval = 1000000;
constexpr uint32_t kMinSpan = 4;
constexpr uint32_t kMaxPrime = 4;
constexpr uint32_t kMaxMashRate = 100;
constexpr uint32_t kFirstWindowBoundary = 900;
// Frame boundaries a snapshot or a reload may wait for a safe point before the window gives up.
constexpr uint32_t kArmFrames = 10;

// An unsigned decimal number; false when the variable is unset, empty or not a number.
bool env_number(const char* name, uint32_t* out) {
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so a stale ERANGE would otherwise
    // pass for an overflow here.
    errno = 0;
    // Values too big for 32 bits saturate instead of wrapping: 5000000000 becomes 0xFFFFFFFF,
    // which a caller's clamp then brings down to its maximum.
    const unsigned long long n = std::strtoull(v, &end, 10);
    // strtoull would accept "-5" and return a huge wrapped value, so a leading minus is refused.
    // Text after the digits is ignored: "300x" reads as 300.
    if (end == v || *v == '-') return false;
    *out = (errno == ERANGE || n > 0xFFFFFFFFull) ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
    return true;
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- Frame records ----

enum Digest : int {
    // The SIO entries must stay consecutive and in part order, because current_record fills them
    // by adding the part index to kSio0.
    kCpu, kClk, kTim, kRam, kDirty, kCore, kAv, kAux, kCd, kSpad, kDma,
    kSio0, kSio1, kSio2, kSio3, kSio4,
    kDigests
};
static_assert(kDigests == 16 && kSio4 - kSio0 + 1 == kNetplaySioParts);

// The parts compared, in order; the core digest (a chain of the first five) and the last SIO part (rumble
// and protocol metadata) are left out.
struct ComparedPart {
    Digest digest;
    const char* name;
};
constexpr ComparedPart kCompared[] = {{kCpu, "cpu"},   {kClk, "clk"},   {kTim, "tim"},   {kRam, "ram"},
                                      {kDirty, "dirty"}, {kAv, "av"},   {kAux, "aux"},   {kCd, "cd"},
                                      {kSpad, "spad"}, {kDma, "dma"},   {kSio0, "sioR"}, {kSio1, "sioP"},
                                      {kSio2, "sioM"}, {kSio3, "sioT"}};

constexpr int kPorts = 8;
constexpr int kGprs = 32;
// All fourteen compared names joined by commas take 60 characters, so a full list fits. Longer
// names or more parts must be checked against this size.
constexpr size_t kPartListChars = 128;

struct FrameRecord {
    PsxNetPad pads[kPorts];
    uint32_t digest[kDigests];
};

// A frame of a replay pass as the next pass compares with it.
struct ReferenceFrame {
    // Only this record's digests go through compare. The raw registers, cycle counts and resume
    // address beside it serve the log lines and the extra checks made right after a load.
    FrameRecord record;
    uint32_t gpr[kGprs];
    u64 cycles;
    u32 cycles_since_vblank;
    u32 pc;
};

struct PartDiff {
    int count = 0;
    char names[kPartListChars] = "";
};

// Lists the names of the differing digests, comma separated, with their count. The pads held in
// the records are not compared.
PartDiff compare(const FrameRecord& a, const FrameRecord& b) {
    PartDiff d;
    size_t used = 0;
    for (const ComparedPart& p : kCompared) {
        if (a.digest[p.digest] == b.digest[p.digest]) continue;
        const int n = std::snprintf(d.names + used, sizeof d.names - used, "%s%s", d.count ? "," : "", p.name);
        // snprintf returns the length it wanted, not what it wrote, so the offset is capped at the
        // last byte; otherwise the remaining size could wrap below zero on the next round.
        if (n > 0) used = std::min(sizeof d.names - 1, used + static_cast<size_t>(n));
        ++d.count;
    }
    return d;
}

// ---- Module state ----

enum Phase : int { kOff, kWaiting, kSnapRequested, kRecording, kReloadRequested, kReplaying };

// Each entry is a single distinct bit and none equals kMashStart, which is drawn separately with
// its own, lower chance.
constexpr uint16_t kMashButtons[12] = {16, 64, 128, 32, 4096, 8192, 16384, 32768, 1024, 2048, 256, 512};
constexpr uint16_t kMashStart = 0x0008;
constexpr uint32_t kMashStartPercent = 8;

struct Selfcheck {
    PsxSelfcheckSettings settings;
    // The phases are compared by order as well as by equality, so a new phase has to be inserted
    // where the range tests in the query functions still hold.
    Phase phase = kOff;
    // Counts calls to psx_selfcheck_finish_frame since init. It is not part of the snapshot and
    // keeps rising across reloads, so deadlines and the next window's start can be measured on it.
    uint32_t boundary = 0;
    uint32_t next_window = kFirstWindowBoundary;
    uint32_t window = 0;
    uint32_t deadline = 0;
    CPUState* cpu = nullptr;
    u32 bios_checksum = 0;
    u32 entry_pc = 0;

    // Owned here and released with free. It is kept for the whole window because every pass
    // reloads the same snapshot.
    uint8_t* blob = nullptr;
    size_t blob_size = 0;
    uint32_t snap_boundary = 0;
    u32 snap_cycles_since_vblank = 0;
    uint64_t snap_host_frame = 0;

    uint32_t pass = 0;
    // While set, replay passes run with the recorded pads but are neither compared nor counted in
    // pass.
    bool warming = false;
    uint32_t warm_left = 0;
    uint32_t replay_index = 0;
    // Marks the pending reload as one for psx_selfcheck_flush_load; psx_selfcheck_poll leaves it
    // alone while this is set.
    bool present_reload = false;

    // Tallies of differing frames: drift is the first pass against the live recording, cold the
    // second against the first, and mismatched the third against the second. The matching first
    // index means something only when its count is not zero.
    uint32_t drift = 0, drift_first = 0;
    char drift_parts[kPartListChars] = "";
    uint32_t cold = 0, cold_first = 0;
    uint32_t mismatched = 0, mismatch_first = 0;
    uint32_t passed = 0, failed = 0;

    // Pads noted during the frame in progress; record_frame moves them into the recording at the
    // boundary.
    PsxNetPad staged[kPorts];
    FrameRecord recording[kSelfcheckMaxSpan];
    ReferenceFrame reference[kSelfcheckMaxSpan];
    ReferenceFrame post_load;
    uint64_t post_load_host_frame = 0;

    PsxSelfcheckMash mash;
    // The boundary at which the masher last stepped; -1 matches no boundary, so the first request
    // always steps it.
    int64_t mash_boundary = -1;
};
Selfcheck s_sc;
// When set, this replaces the host hook as the source of the netplay answer.
int (*s_netplay_probe)() = nullptr;

// The netplay front sits above this file's library: its answer comes through the machine's hook, which the
// front end installs at start-up.
bool netplay_running() { return s_netplay_probe ? s_netplay_probe() != 0 : g_host.psx_netplay_active() != 0; }

__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

// Zeroing also clears each port's valid flag, so a port that is not sampled in the coming frame is
// skipped on replay.
void clear_staged() { std::memset(s_sc.staged, 0, sizeof s_sc.staged); }

void free_blob() {
    std::free(s_sc.blob);
    s_sc.blob = nullptr;
    s_sc.blob_size = 0;
}

// The pads given, the digests of the machine now. The context's resume address is a property of how the
// guest was entered, not of the machine, so it is left out as the rollback digests leave it out.
FrameRecord current_record(const PsxNetPad* pads) {
    FrameRecord r{};
    if (pads) std::memcpy(r.pads, pads, sizeof r.pads);
    // Works on a copy so that blanking the resume address does not disturb the live context.
    CPUState copy = *s_sc.cpu;
    copy.pc = 0;
    NetplayCoreDigestParts core{};
    netplay_core_digest_parts(&copy, &core);
    r.digest[kCpu] = core.cpu;
    r.digest[kClk] = core.clk;
    r.digest[kTim] = core.tim;
    r.digest[kRam] = core.ram;
    r.digest[kDirty] = core.dirty;
    r.digest[kCore] = core.core;
    r.digest[kAv] = netplay_av_digest();
    r.digest[kAux] = netplay_aux_digest();
    r.digest[kCd] = netplay_cdrom_digest();
    r.digest[kSpad] = netplay_spad_digest();
    r.digest[kDma] = netplay_dma_digest();
    NetplaySioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    for (int i = 0; i < kNetplaySioParts; ++i) r.digest[kSio0 + i] = sio.part[i];
    return r;
}

// Needs s_sc.cpu to be set. Unlike the digests, the saved pc is the raw one, so logs can show a
// difference in how the guest was entered.
ReferenceFrame current_reference(const PsxNetPad* pads) {
    ReferenceFrame f{};
    f.record = current_record(pads);
    std::memcpy(f.gpr, s_sc.cpu->gpr, sizeof f.gpr);
    f.cycles = psx_cycle_count;
    f.cycles_since_vblank = interrupts_get_cycles_since_vblank();
    f.pc = s_sc.cpu->pc;
    return f;
}

bool same_gprs(const uint32_t* a, const uint32_t* b) { return std::memcmp(a, b, kGprs * sizeof(uint32_t)) == 0; }

// Prints at most twelve differing registers as reference/current, but n counts them all, and "..."
// marks a cut list.
void dump_gprs(const char* label, const uint32_t* reference, const uint32_t* current) {
    constexpr int kShown = 12;
    std::string entries;
    int n = 0;
    for (int r = 0; r < kGprs; ++r) {
        if (reference[r] == current[r]) continue;
        if (n < kShown) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%sr%d=%08x/%08x", n ? " " : "", r, reference[r], current[r]);
            entries += entry;
        }
        ++n;
    }
    say("tessaly: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? entries.c_str() : "(none)",
        n > kShown ? " ..." : "");
}

// The common end of finished and aborted windows. The interval runs from the end of this window,
// not from its start: ending at boundary 1000 with an interval of 120 makes 1120 the earliest next
// start.
void end_window_state() {
    netplay_host_overlay_set_load_freeze(0);
    free_blob();
    s_sc.present_reload = false;
    s_sc.phase = kWaiting;
    s_sc.next_window = s_sc.boundary + s_sc.settings.interval;
}

// An aborted window counts as neither passed nor failed.
void abort_window(const char* reason) {
    say("tessaly: selfcheck win#%u aborted (%s)\n", s_sc.window, reason);
    s_sc.warming = false;
    end_window_state();
}

// Only asks for the reload, which happens later outside the frame hook. If it has not come within
// kArmFrames boundaries, psx_selfcheck_finish_frame gives the window up.
void request_reload() {
    s_sc.phase = kReloadRequested;
    s_sc.present_reload = true;
    s_sc.deadline = s_sc.boundary + kArmFrames;
}

// ---- Snapshot ----

void take_snapshot(CPUState* cpu, u32 pc_now) {
    // In order of preference: the first address the guest can be resumed at wins, and the log adds
    // "(picked)" when that is not the one the caller passed.
    const u32 candidates[] = {pc_now, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
    u32 pc = 0;
    for (u32 c : candidates) {
        if (psx_resumable_pc(c)) {
            pc = c;
            break;
        }
    }
    if (!pc) return;  // the next safe point may offer one
    // The chosen address goes into a copy, so the snapshot resumes there while the running guest's
    // context stays as it is.
    CPUState at = *cpu;
    at.pc = pc;
    uint8_t* blob = nullptr;
    size_t size = 0;
    // Success needs a non-null, non-empty buffer as well as a good return. Anything already
    // allocated is freed before the abort, and the previous blob is replaced only after this
    // check.
    if (!boot_state_save_buffer_raw(&at, s_sc.bios_checksum, s_sc.entry_pc, &blob, &size) || !blob || !size) {
        std::free(blob);
        return abort_window("snap save failed");
    }
    free_blob();
    s_sc.blob = blob;
    s_sc.blob_size = size;
    // The base for frame numbering: the frame now in progress ends with this value as its old
    // boundary and so becomes recording index 0.
    s_sc.snap_boundary = s_sc.boundary;
    s_sc.snap_cycles_since_vblank = interrupts_get_cycles_since_vblank();
    s_sc.snap_host_frame = psx_frame_count();
    s_sc.phase = kRecording;
    say("tessaly: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n", s_sc.window,
        s_sc.boundary, pc, size, s_sc.settings.span, s_sc.snap_cycles_since_vblank,
        static_cast<unsigned long long>(s_sc.snap_host_frame), pc != pc_now ? " (picked)" : "");
}

// ---- Reload ----

void print_ambient(int pass_label, const char* via) {
    // Called before the load, so the values are those left behind by the preceding run. They are
    // printed to help explain a divergence and are not compared.
    u64 bless[6] = {};
    psx_kernel_bless_stats(bless);
    u64 irqctx = 0;
    psx_irqctx_ring(&irqctx);
    say("tessaly: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x irq_chk_pc=%08x "
        "irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d ls_mode=%d "
        "idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
        s_sc.window, pass_label, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
        static_cast<unsigned long long>(psx_last_irq_check_cycle()),
        static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(),
        g_dirty_ram_code_gen, static_cast<unsigned long long>(g_guest_store_count),
        static_cast<unsigned long long>(irqctx), g_ls_suppress_record, g_ls_mode, static_cast<int>(g_idle_skip_enabled),
        netplay_host_overlay_registered_count(), dirty_ram_text_diverged_pages(),
        static_cast<unsigned long long>(bless[1]), static_cast<unsigned long long>(bless[2]));
}

void begin_counted_pass() {
    // The first counted pass clears the tallies and the post-load baseline of the previous window.
    // Priming passes never reach this function.
    if (s_sc.pass == 0) {
        s_sc.drift = s_sc.drift_first = s_sc.cold = s_sc.cold_first = s_sc.mismatched = s_sc.mismatch_first = 0;
        s_sc.drift_parts[0] = '\0';
        s_sc.post_load = ReferenceFrame{};
        s_sc.post_load_host_frame = 0;
    }
    ++s_sc.pass;
    s_sc.phase = kReplaying;
    const ReferenceFrame now = current_reference(nullptr);
    const uint64_t host_f = psx_frame_count();
    const int ovl = netplay_host_overlay_registered_count(), freeze = netplay_host_overlay_load_frozen();
    const uint32_t* d = now.record.digest;
    // The first pass sets the baseline. Later passes compare their freshly loaded state with it,
    // which separates a load that restores differently from a replay that drifts afterwards.
    if (s_sc.pass == 1) {
        s_sc.post_load = now;
        s_sc.post_load_host_frame = host_f;
        say("tessaly: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x clk=%08x "
            "cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
            s_sc.window, s_sc.cpu->pc, s_sc.settings.span, d[kCore], d[kRam], d[kCpu], d[kClk],
            static_cast<unsigned long long>(now.cycles), static_cast<unsigned long long>(host_f), ovl, freeze);
        return;
    }
    const ReferenceFrame& ref = s_sc.post_load;
    const uint32_t* r = ref.record.digest;
    const PartDiff diff = compare(ref.record, now.record);
    // A mismatch here is only logged; it does not enter the tallies that decide the window.
    say("tessaly: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
        "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
        s_sc.window, static_cast<int>(s_sc.pass), s_sc.cpu->pc, s_sc.settings.span, diff.count ? "MISMATCH" : "MATCH",
        diff.count ? diff.names : "-", r[kCore], d[kCore], r[kRam], d[kRam], r[kCpu], d[kCpu], r[kClk], d[kClk],
        static_cast<unsigned long long>(ref.cycles), static_cast<unsigned long long>(now.cycles),
        static_cast<unsigned long long>(s_sc.post_load_host_frame), static_cast<unsigned long long>(host_f), ovl,
        freeze);
    char label[48];
    if (diff.count) {
        std::snprintf(label, sizeof label, "win#%u post_load", s_sc.window);
        dump_gprs(label, ref.gpr, now.gpr);
    } else if (!same_gprs(ref.gpr, now.gpr)) {
        // Reports register differences even when no compared digest differs.
        std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_sc.window);
        dump_gprs(label, ref.gpr, now.gpr);
    }
    // The resume address is blanked before digesting, so it needs this check of its own.
    if (ref.pc != now.pc) say("tessaly: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_sc.window, ref.pc, now.pc);
}

// Puts the machine back at the window's snapshot and resumes the guest there: does not return, except
// after an abort.
void reload(CPUState* cpu, const char* via) {
    s_sc.present_reload = false;
    if (!cpu) return abort_window("load with null cpu");
    if (!s_sc.blob) return abort_window("no snap blob");
    // Priming passes are labelled 0. Counted ones use pass + 1 because begin_counted_pass has not
    // yet incremented it.
    print_ambient(s_sc.warming ? 0 : static_cast<int>(s_sc.pass) + 1, via);
    if (!boot_state_load_buffer(s_sc.blob, s_sc.blob_size, s_sc.bios_checksum, s_sc.entry_pc, cpu))
        return abort_window("snap load failed");
    // The load re-based the cycle clock and the interrupt timing on the restored count; the vblank phase and
    // the host's frame number are what they were when the snapshot was taken.
    interrupts_set_cycles_since_vblank(s_sc.snap_cycles_since_vblank);
    psx_frame_count_set(s_sc.snap_host_frame);
    // These resets run after the load and before begin_counted_pass, so the post-load digests are
    // taken with them already applied.
    netplay_host_overlay_clear_lazy_miss();
    spu_cd_audio_reset();
    netplay_host_on_rb_snap_loaded();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_release_present_flush_guard();
    s_sc.replay_index = 0;
    // Must be set before begin_counted_pass, which reads registers and digests through this
    // pointer.
    s_sc.cpu = cpu;
    if (s_sc.warming) {
        s_sc.phase = kReplaying;
        say("tessaly: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_sc.window, cpu->pc,
            s_sc.settings.span, via);
    } else {
        begin_counted_pass();
    }
    // Control leaves through the scheduler here, so the phase, pass number and replay index must
    // all be final by now.
    psx_scheduler_resume_at(cpu->pc);
}

// ---- Replay passes ----

void apply_pads(const PsxNetPad* pads) {
    for (int port = 0; port < kPorts; ++port) {
        const PsxNetPad& p = pads[port];
        // A port without a recorded sample is left as it stands, not driven to a neutral state.
        if (!p.valid) continue;
        if (sio_pad_on_multitap(port)) sio_set_pad_config_capable(port, 0);
        sio_apply_pad_sample(port, p);
        sio_request_pad_type(port, p.analog ? 1 : 0);
    }
}

void irqctx_history(const char* label) { interrupts_log_last_vblank_irqctx(label); }

// Stores this pass as the reference for the second one, then counts the frames that differ from
// the live recording. That drift is reported in the summary but does not fail the window.
void note_first_pass(uint32_t j, const ReferenceFrame& now) {
    s_sc.reference[j] = now;
    const PartDiff diff = compare(s_sc.recording[j], now.record);
    if (!diff.count) return;
    if (s_sc.drift++ == 0) {
        s_sc.drift_first = j;
        std::snprintf(s_sc.drift_parts, sizeof s_sc.drift_parts, "%s", diff.names);
    }
}

void note_cold_pass(uint32_t j, const ReferenceFrame& now) {
    // A difference between the first two passes is tallied and detailed once, at its first frame,
    // without failing the window.
    ReferenceFrame& ref = s_sc.reference[j];
    const PartDiff diff = compare(ref.record, now.record);
    if (diff.count && s_sc.cold++ == 0) {
        s_sc.cold_first = j;
        say("tessaly: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_sc.window, j, diff.names, ref.pc,
            now.pc);
        char label[48];
        std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_sc.window, j);
        dump_gprs(label, ref.gpr, now.gpr);
        irqctx_history(label);
    }
    // The reference moves on to this pass whether or not it differed, so the third pass is judged
    // against the second.
    ref = now;
}

// Every differing frame gets a log line and counts towards failure. The register dump and
// interrupt history are printed for the first only, since later differences may just follow from
// it.
void note_warm_pass(uint32_t j, const ReferenceFrame& now) {
    const ReferenceFrame& ref = s_sc.reference[j];
    const PartDiff diff = compare(ref.record, now.record);
    if (!diff.count) return;
    const uint32_t* r = ref.record.digest;
    const uint32_t* d = now.record.digest;
    // Pairs read reference/current. The cycle difference is taken unsigned and shown signed, so a
    // pass at 990 cycles against a reference of 1000 prints -10.
    say("tessaly: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x "
        "av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
        s_sc.window, j, diff.names, r[kCore], d[kCore], r[kRam], d[kRam], r[kCpu], d[kCpu], r[kClk], d[kClk], r[kAv],
        d[kAv], r[kCd], d[kCd], r[kSio3], d[kSio3], static_cast<unsigned long long>(ref.cycles),
        static_cast<unsigned long long>(now.cycles), static_cast<long long>(now.cycles - ref.cycles),
        ref.cycles_since_vblank, now.cycles_since_vblank, static_cast<unsigned long long>(psx_frame_count()), ref.pc,
        now.pc);
    if (s_sc.mismatched++ == 0) {
        s_sc.mismatch_first = j;
        char label[48];
        std::snprintf(label, sizeof label, "win#%u idx=%u", s_sc.window, j);
        dump_gprs(label, ref.gpr, now.gpr);
        irqctx_history(label);
    }
}

void finish_window() {
    const uint32_t span = s_sc.settings.span;
    char drift[2 * kPartListChars];
    if (s_sc.drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_sc.drift, span,
                      s_sc.drift_first, s_sc.drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
    // Only third-pass mismatches decide. With a span of 8, cold=3, drift=2 and mismatched=0 is a
    // PASS, with the other counts shown beside it.
    if (s_sc.mismatched) {
        ++s_sc.failed;
        say("tessaly: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
            "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
            s_sc.window, s_sc.mismatched, span, s_sc.mismatch_first, s_sc.cold, span, s_sc.cold_first, drift,
            s_sc.passed, s_sc.failed);
    } else {
        ++s_sc.passed;
        say("tessaly: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s (pass=%u "
            "fail=%u)",
            s_sc.window, span, span, s_sc.cold, span, drift, s_sc.passed, s_sc.failed);
    }
    // The summary above ends without a newline so that this count can join the same line.
    if (s_sc.settings.mash) say(" mash_edges=%u", s_sc.mash.edges);
    say("\n");
    end_window_state();
}

// Runs once the last frame of a pass is done and chooses between another reload and the verdict.
// With prime=1 a window makes four reloads: one priming pass, then counted passes 1, 2 and 3.
void end_pass() {
    if (s_sc.warming) {
        // warming is set only when prime is not zero, so this countdown starts at 1 or more and
        // cannot wrap.
        if (--s_sc.warm_left > 0) {
            say("tessaly: selfcheck win#%u ambient-prime pass done (%u left)\n", s_sc.window, s_sc.warm_left);
        } else {
            say("tessaly: selfcheck win#%u ambient-prime done — starting counted resims\n", s_sc.window);
            s_sc.warming = false;
            // Zero tells begin_counted_pass to start with fresh tallies.
            s_sc.pass = 0;
        }
        return request_reload();
    }
    if (s_sc.pass == 1 && s_sc.settings.fault) {
        const uint32_t idx = s_sc.settings.span / 2;
        s_sc.reference[idx].record.digest[kRam] ^= 1u;
        say("tessaly: selfcheck win#%u fault injected idx=%u\n", s_sc.window, idx);
    }
    // Three counted passes are needed: the third is the first that can be compared with a replay
    // that itself followed a replay.
    if (s_sc.pass < 3) return request_reload();
    finish_window();
}

void replay_frame() {
    const uint32_t j = s_sc.replay_index;
    if (j < s_sc.settings.span) {
        const PsxNetPad* pads = s_sc.recording[j].pads;
        // The pads go in before the digests are taken, so their effect is part of what is
        // compared. Priming passes apply them too, to run the same frames.
        apply_pads(pads);
        if (!s_sc.warming) {
            const ReferenceFrame now = current_reference(pads);
            if (s_sc.pass == 1) note_first_pass(j, now);
            else if (s_sc.pass == 2) note_cold_pass(j, now);
            else note_warm_pass(j, now);
        }
        ++s_sc.replay_index;
    }
    // Checked after the increment, so the pass ends at the same boundary as its last frame: with a
    // span of 4 that is the call that handles index 3.
    if (s_sc.replay_index >= s_sc.settings.span) end_pass();
}

// Takes the boundary number from before the increment, which identifies the frame that just ended.
// With a snapshot at boundary 905 and a span of 4, old boundaries 905 to 908 fill indices 0 to 3,
// and the last of these calls sees 909 - 905 = 4 and requests the reload.
void record_frame(uint32_t before) {
    const uint32_t i = before - s_sc.snap_boundary;
    // The bound keeps the index inside the recording array.
    if (i < s_sc.settings.span) s_sc.recording[i] = current_record(s_sc.staged);
    clear_staged();
    if (s_sc.boundary - s_sc.snap_boundary < s_sc.settings.span) return;
    s_sc.pass = 0;
    s_sc.warm_left = s_sc.settings.prime;
    // Without priming the first reload starts counted pass 1 directly.
    s_sc.warming = s_sc.settings.prime != 0;
    request_reload();
}

}  // namespace

// ---- Settings and the masher ----

PsxSelfcheckSettings psx_selfcheck_settings_from_env() {
    // A variable that is unset or not a number leaves the structure's default in place. Numeric
    // values out of range are pulled to the nearest limit, so an interval of 50 becomes 120.
    PsxSelfcheckSettings st;
    const char* on = std::getenv("PSX_RB_SELFCHECK");
    // Any non-empty value that does not begin with '0' switches the check on.
    st.enabled = on && *on && *on != '0';
    uint32_t n = 0;
    if (env_number("PSX_RB_SELFCHECK_INTERVAL", &n)) st.interval = clamp(n, kMinInterval, kMaxInterval);
    if (env_number("PSX_RB_SELFCHECK_SPAN", &n)) st.span = clamp(n, kMinSpan, kSelfcheckMaxSpan);
    if (env_number("PSX_RB_SELFCHECK_FAULT", &n)) st.fault = n != 0;
    if (env_number("PSX_RB_SELFCHECK_PRIME", &n)) st.prime = clamp(n, 0, kMaxPrime);
    if (env_number("PSX_RB_SELFCHECK_MASH", &n)) st.mash = n != 0;
    if (env_number("PSX_RB_SELFCHECK_MASH_RATE", &n)) st.mash_rate = clamp(n, 1, kMaxMashRate);
    // Zero is replaced because a xorshift generator started at zero would stay there.
    if (env_number("PSX_RB_SELFCHECK_MASH_SEED", &n)) st.mash_seed = n ? n : 1;
    return st;
}

PsxSelfcheckMash psx_selfcheck_mash_start(uint32_t seed) {
    PsxSelfcheckMash m;
    m.state = seed ? seed : 1;
    return m;
}

// Advances the masher by one frame, using only the passed state, so the same seed and rate give
// the same button sequence. The word is active low: 0xFFFF is nothing pressed, and button 16 alone
// gives 0xFFEF.
void psx_selfcheck_mash_step(PsxSelfcheckMash& m, uint32_t rate) {
    // A held word is kept without drawing, so the random sequence does not move on during a hold.
    if (m.hold > 0) {
        --m.hold;
        return;
    }
    uint32_t x = m.state;
    auto draw = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (!x) x = 0xA5A5A5A5u;
        return x;
    };
    const uint16_t before = m.word;
    // The draw is 0 to 99, so rate is the percentage chance of a press and 100 presses every time.
    if (draw() % 100 >= rate) {
        m.word = 0xFFFF;
        // A release lasts 0 to 2 further steps, while a press below lasts 1 to 3.
        m.hold = draw() % 3;
    } else {
        const uint32_t more = draw() % 3;
        uint16_t buttons = kMashButtons[draw() % 12];
        // Up to two more buttons are added. Draws may repeat, so fewer distinct bits can result.
        for (uint32_t k = 0; k < more; ++k) buttons |= kMashButtons[draw() % 12];
        if (draw() % 100 < kMashStartPercent) buttons |= kMashStart;
        m.word = static_cast<uint16_t>(~buttons);
        m.hold = draw() % 3 + 1;
    }
    m.state = x;
    // Counts changes of the word, not presses: drawing the same word again adds nothing.
    if (m.word != before) ++m.edges;
}

// ---- The run's hooks ----

void psx_selfcheck_init(CPUState* cpu, u32 bios_checksum, u32 entry_pc) {
    // The old blob must go before the structure is reset, as the reset would lose its pointer.
    free_blob();
    s_sc = Selfcheck{};
    s_sc.settings = psx_selfcheck_settings_from_env();
    if (!s_sc.settings.enabled) return;
    // Reloading relies on the scheduler to resume the guest at the snapshot. Returning here leaves
    // the phase at kOff, which keeps the other hooks inactive.
    if (!psx_hle_scheduler_enabled()) {
        say("tessaly: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_sc.cpu = cpu;
    s_sc.bios_checksum = bios_checksum;
    s_sc.entry_pc = entry_pc;
    s_sc.mash = psx_selfcheck_mash_start(s_sc.settings.mash_seed);
    s_sc.mash_boundary = -1;
    s_sc.phase = kWaiting;
    s_sc.next_window = kFirstWindowBoundary;
    if (g_idle_skip_enabled) {
        // Switched off for the run and not switched back on when the check ends.
        g_idle_skip_enabled = 0;
        say("tessaly: selfcheck — idle_skip forced off\n");
    }
    const PsxSelfcheckSettings& st = s_sc.settings;
    say("tessaly: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n", st.interval,
        st.span, st.fault ? 1 : 0, st.prime, st.mash ? 1 : 0, st.mash_rate, st.mash_seed);
}

void psx_selfcheck_finish_frame(int skip) {
    if (s_sc.phase == kOff) return;
    // Tested on every frame, so a netplay session that starts in mid-window stops the check. It
    // stays off until psx_selfcheck_init runs again.
    if (netplay_running()) {
        say("tessaly: selfcheck off (netplay active)\n");
        free_blob();
        netplay_host_overlay_set_load_freeze(0);
        s_sc.phase = kOff;
        return;
    }
    if (s_sc.phase == kReplaying) psx_scheduler_top_level_resume_clear();
    const uint32_t before = s_sc.boundary;
    const uint32_t b = ++s_sc.boundary;
    switch (s_sc.phase) {
        case kWaiting:
            // A blocked start is only postponed: next_window stays as it is, so the conditions are
            // tried again at every following boundary.
            if (b < s_sc.next_window || skip || !fntrace_is_game_started() || gpu_display_is_depth24() ||
                netplay_host_savestate_pending())
                return;
            ++s_sc.window;
            clear_staged();
            // Overlay loading stays frozen from here through recording and all replays. Each way
            // out of the window lifts it again.
            netplay_host_overlay_set_load_freeze(1);
            s_sc.phase = kSnapRequested;
            s_sc.deadline = b + kArmFrames;
            return;
        case kSnapRequested:
            // Drops the pads of a frame that ended without a snapshot, so recording index 0 holds
            // only samples from the frame in which the snapshot is taken.
            clear_staged();
            // The test is strict: a request made at boundary 900 has its deadline at 910 and is
            // abandoned at 911.
            if (b > s_sc.deadline) abort_window("no BB-edge save opportunity");
            return;
        case kRecording:
            // A user's savestate takes precedence over the window, during replay as well.
            if (netplay_host_savestate_pending()) return abort_window("user savestate during record");
            return record_frame(before);
        case kReloadRequested:
            if (b > s_sc.deadline) abort_window("no BB-edge load opportunity");
            return;
        case kReplaying:
            if (netplay_host_savestate_pending()) return abort_window("user savestate during replay");
            return replay_frame();
        case kOff: return;
    }
}

void psx_selfcheck_flush_load() {
    // On success control does not come back here, because the reload resumes the guest at the
    // snapshot.
    if (s_sc.phase == kReloadRequested && s_sc.present_reload && !netplay_running()) reload(s_sc.cpu, "present");
}

void psx_selfcheck_poll(CPUState* cpu, u32 resume_pc) {
    if (s_sc.phase == kSnapRequested) {
        if (cpu) take_snapshot(cpu, resume_pc);
    } else if (s_sc.phase == kReloadRequested && !s_sc.present_reload) {
        reload(cpu, "poll");
    }
}

void psx_selfcheck_note_pad(int port, int buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog) {
    // Samples are accepted already while the snapshot is pending, since pads may be read earlier
    // in the frame than the safe point that takes it.
    if (s_sc.phase != kSnapRequested && s_sc.phase != kRecording) return;
    if (port < 0 || port >= kPorts) return;
    // A later sample for the same port within a frame replaces the earlier one. The final 1 marks
    // the entry valid.
    s_sc.staged[port] = PsxNetPad{static_cast<uint16_t>(buttons), lx, ly, rx, ry, static_cast<uint8_t>(analog ? 1 : 0), 1};
}

int psx_selfcheck_mash_override(u16* buttons) {
    // The masher runs from waiting through recording only. During reloads and replays it stands
    // still, as the recorded pads supply the input then.
    if (!s_sc.settings.mash || !buttons || s_sc.phase < kWaiting || s_sc.phase > kRecording) return 0;
    // Steps at most once per boundary, so repeated calls within a frame return the same word.
    if (s_sc.mash_boundary != static_cast<int64_t>(s_sc.boundary)) {
        s_sc.mash_boundary = s_sc.boundary;
        psx_selfcheck_mash_step(s_sc.mash, s_sc.settings.mash_rate);
    }
    *buttons = s_sc.mash.word;
    return 1;
}

// Follows the phase and not the setting, so it turns to 0 once the check has shut itself off.
int psx_selfcheck_enabled() { return s_sc.phase != kOff ? 1 : 0; }
int psx_selfcheck_defer_present() { return s_sc.phase >= kSnapRequested ? 1 : 0; }
// True from the start of recording, not just during replays, as is the input lock below.
int psx_selfcheck_resim_active() { return s_sc.phase >= kRecording ? 1 : 0; }
int psx_selfcheck_input_locked() { return s_sc.phase >= kRecording ? 1 : 0; }
// Begins with the reload request, so live input is already replaced while the reload is pending.
int psx_selfcheck_replay_input() { return s_sc.phase >= kReloadRequested ? 1 : 0; }

// Passing null returns to the host hook.
void psx_selfcheck_set_netplay_probe_for_testing(int (*netplay_active)()) { s_netplay_probe = netplay_active; }
