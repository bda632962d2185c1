/*
 * Takes a capture through stages, of which one tick handles the first that applies: join a
 * finished writer, wait for or retry a write, ask the provider, or take a new sample. Busy
 * counters lead to a snapshot, the writer thread commits it, and the non-zero signature this
 * leaves stays pending until the provider accepts it or it proves futile. The emulation thread
 * runs all this on s_ac; the writer works on its job and then sets write_state to hand the job
 * back. A writer must be joined before its job is freed or another thread is assigned.
 */
#include "overlay/overlay_autocapture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/frame_counter.h"
#include "cdrom/cdrom.h"
#include "core/dirty_ram.h"
#include "core/interp.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_clock.h"
#include "overlay/overlay_loader.h"
#include "platform/process_maps.h"

namespace {

// Samples and captures each wait for frames or milliseconds, whichever is reached first: at 60
// frames a second 120 frames take 2000 ms, while at 30 the clock ends the wait after 60 frames.
constexpr uint64_t kSampleFrames = 120;
constexpr uint64_t kSampleMs = 2000;
constexpr uint64_t kMinDispatchDelta = 128;
constexpr uint64_t kMinInsnsDelta = 100000;
constexpr uint64_t kCaptureSpacingFrames = 300;
constexpr uint64_t kCaptureSpacingMs = 5000;
constexpr uint32_t kMaxBackoffFactor = 64;
constexpr uint32_t kRamBytes = 0x200000;

// The emulation thread sets kWriting and kIdle, the writer kWritten. kIdle does not mean that no
// job is held: one may be waiting for its retry frame.
enum WriteState { kIdle = 0, kWriting = 1, kWritten = 2 };

struct Autocapture {
    bool enabled = false;
    std::atomic<int> write_state{kIdle};
    std::unique_ptr<CaptureSnapshot> job;
    std::thread writer;
    int gate = kAutocapGateNone;
    // The last sample.
    uint64_t sample_frame = 0, sample_ms = 0, reported_sample_ms = 0;
    uint64_t dispatches = 0, dispatch_delta = 0, insns = 0, insns_delta = 0;
    // The capture back-off: a capture waits for either mark.
    uint64_t next_frame = 0, next_ms = 0;
    // The committed capture waiting for the provider.
    uint64_t pending_signature = 0, pending_retry_frame = 0;
    uint32_t pending_attempts = 0;
    // Futility: what the last accepted request was made from.
    uint64_t accepted_signature = 0;
    // A request is futile only if both the signature and this count match the last accepted one. A
    // pending signature is non-zero, so the initial 0 above cannot match the first request.
    int64_t accepted_registered = -1;
    uint32_t factor = 1, futile = 0;
    uint32_t triggers = 0;
    // A process that ends without the shutdown leaves the writer to the system.
    ~Autocapture() {
        // Destroying a std::thread that is still joinable would terminate the program.
        if (writer.joinable()) writer.detach();
    }
};

Autocapture s_ac;

// Gives 6 frames after the first failure, 18 after the third and 60 from the tenth on.
uint64_t retry_delay_frames(uint32_t attempts) { return attempts == 0 ? 6 : std::min<uint64_t>(6ull * attempts, 60); }

void writer_main(CaptureSnapshot* job) {
    platform_set_thread_name("overlay-capture-write");
    platform_lower_thread_priority();
    job->result = capture_snapshot_commit(*job, "autocap");
    s_ac.write_state.store(kWritten);
}

bool start_writer() {
    s_ac.job->result = 0;
    // Must come before the thread starts: a quick writer could store kWritten first, and a later
    // kWriting would overwrite it and leave the tick waiting for an end it cannot see.
    s_ac.write_state.store(kWriting);
    try {
        s_ac.writer = std::thread(writer_main, s_ac.job.get());
    } catch (const std::system_error&) {
        s_ac.write_state.store(kIdle);
        return false;
    }
    return true;
}

void join_writer() {
    if (s_ac.writer.joinable()) s_ac.writer.join();
}

void provider_request_try(const CodeProvider* provider, uint64_t frame) {
    if (!s_ac.pending_signature || frame < s_ac.pending_retry_frame) return;
    // A busy provider leaves the request pending without counting an attempt. A provider without a
    // busy function counts as free, and one without a request function as refusing.
    if (provider->busy && provider->busy()) return;
    const int64_t registered = overlay_loader_registered_count();
    if (s_ac.pending_signature == s_ac.accepted_signature && registered == s_ac.accepted_registered) {
        // The same evidence again and nothing new compiled from it: wait longer before the next capture.
        ++s_ac.futile;
        // The first futile round makes the factor 2, so the wait is 600 frames or 10000 ms; at the
        // limit of 64 it is 19200 frames or 320000 ms.
        if (s_ac.factor < kMaxBackoffFactor) s_ac.factor *= 2;
        s_ac.next_frame = frame + s_ac.factor * kCaptureSpacingFrames;
        s_ac.next_ms = overlay_clock_ms() + s_ac.factor * kCaptureSpacingMs;
        s_ac.pending_signature = s_ac.pending_retry_frame = 0;
        s_ac.pending_attempts = 0;
        return;
    }
    if (provider->request && provider->request()) {
        ++s_ac.triggers;
        s_ac.factor = 1;
        s_ac.accepted_signature = s_ac.pending_signature;
        s_ac.accepted_registered = registered;
        s_ac.pending_signature = s_ac.pending_retry_frame = 0;
        s_ac.pending_attempts = 0;
        return;
    }
    ++s_ac.pending_attempts;
    s_ac.pending_retry_frame = frame + retry_delay_frames(s_ac.pending_attempts);
}

void clear_live_evidence() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

}  // namespace

void overlay_autocapture_tick() {
    const CodeProvider* provider = code_provider_active();
    const uint64_t frame = psx_frame_count();
    if (s_ac.write_state.load() == kWritten) {
        s_ac.gate = kAutocapGateWriteJoin;
        join_writer();
        s_ac.write_state.store(kIdle);
        if (s_ac.job->result) {
            s_ac.pending_signature = s_ac.job->result;
            s_ac.pending_retry_frame = frame;
            s_ac.pending_attempts = 0;
            // Moving the job out frees the snapshot at the end of this block and lets later ticks
            // get past the held-job branch to the pending request.
            std::unique_ptr<CaptureSnapshot> done = std::move(s_ac.job);
            provider_request_try(provider, frame);
        } else {
            // The job is kept because the live bitmaps were cleared once its first write had
            // started, so the evidence up to then would be lost with it.
            ++s_ac.job->attempts;
            s_ac.job->retry_frame = frame + retry_delay_frames(s_ac.job->attempts);
        }
        return;
    }
    if (s_ac.job) {
        s_ac.gate = kAutocapGateWriteRetry;
        if (s_ac.write_state.load() != kIdle || frame < s_ac.job->retry_frame) return;
        join_writer();
        if (!start_writer()) {
            ++s_ac.job->attempts;
            s_ac.job->retry_frame = frame + retry_delay_frames(s_ac.job->attempts);
        }
        return;
    }
    if (s_ac.pending_signature) {
        s_ac.gate = kAutocapGateProviderPending;
        provider_request_try(provider, frame);
        return;
    }
    // This test stands below the write and provider stages, so switching autocapture off stops new
    // samples but still lets a held job or a pending request finish.
    if (!s_ac.enabled || !overlay_capture_active()) {
        s_ac.gate = kAutocapGateDisabled;
        return;
    }
    if (s_ac.write_state.load() != kIdle) {
        s_ac.gate = kAutocapGateWriteBusy;
        return;
    }
    const uint64_t now = overlay_clock_ms();
    if (frame - s_ac.sample_frame < kSampleFrames && now - s_ac.sample_ms < kSampleMs) {
        s_ac.gate = kAutocapGateInterval;
        return;
    }
    s_ac.sample_frame = frame;
    s_ac.sample_ms = now;
    s_ac.reported_sample_ms = now;
    s_ac.gate = kAutocapGateNone;

    // The baselines move with each sample, so quiet windows do not add up: 100 dispatches in each
    // of two windows do not reach 128. One busy counter is enough: 40 dispatches with 250000
    // instructions pass.
    s_ac.dispatch_delta = g_dirty_window_dispatches - s_ac.dispatches;
    s_ac.dispatches = g_dirty_window_dispatches;
    s_ac.insns_delta = g_dirty_ram_insns_run - s_ac.insns;
    s_ac.insns = g_dirty_ram_insns_run;
    if (s_ac.dispatch_delta < kMinDispatchDelta && s_ac.insns_delta < kMinInsnsDelta) return;
    if (cdrom_load_in_progress() || (provider->busy && provider->busy())) return;
    if (frame < s_ac.next_frame && now < s_ac.next_ms) return;
    // The marks are set before the snapshot is tried, so a snapshot or thread that cannot be
    // created also waits the full spacing before the next try.
    s_ac.next_frame = frame + kCaptureSpacingFrames;
    s_ac.next_ms = now + kCaptureSpacingMs;

    s_ac.job = capture_snapshot_create(0, kRamBytes);
    if (!s_ac.job) return;
    join_writer();
    if (!start_writer()) {
        // The job can be dropped here, unlike in the retry branch, because the live bitmaps are
        // not yet cleared and the next capture can still collect the same evidence.
        s_ac.job.reset();
        return;
    }
    // The copy holds the evidence so far; the next capture holds only code that runs from now on.
    clear_live_evidence();
}

void overlay_autocapture_set_enabled(int flag) { s_ac.enabled = flag != 0; }

void overlay_autocapture_shutdown() {
    if (s_ac.write_state.load() == kIdle) return;
    join_writer();
    s_ac.job.reset();
    s_ac.write_state.store(kIdle);
}

std::unique_ptr<CaptureSnapshot> overlay_autocapture_take_held_job() {
    // The writer uses the job through a raw pointer, so it has to end before the caller receives
    // ownership.
    join_writer();
    s_ac.write_state.store(kIdle);
    return std::move(s_ac.job);
}

void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta) {
    if (enabled) *enabled = s_ac.enabled ? 1 : 0;
    if (triggers) *triggers = s_ac.triggers;
    if (last_dispatch_delta) *last_dispatch_delta = s_ac.dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s_ac.insns_delta; }

void overlay_autocapture_get_futility(uint32_t* factor, uint32_t* futile) {
    if (factor) *factor = s_ac.factor;
    if (futile) *futile = s_ac.futile;
}

int overlay_autocapture_gate() { return s_ac.gate; }

const char* overlay_autocapture_gate_name() {
    switch (s_ac.gate) {
        case kAutocapGateWriteJoin: return "write-join";
        case kAutocapGateWriteRetry: return "write-retry";
        case kAutocapGateProviderPending: return "provider-pending";
        case kAutocapGateDisabled: return "disabled";
        case kAutocapGateWriteBusy: return "write-busy";
        case kAutocapGateInterval: return "interval";
        default: return "none";
    }
}

uint64_t overlay_autocapture_ms_since_sample() {
    // Zero also stands for no sample yet; the comparison below keeps the unsigned difference from
    // wrapping if the clock reads earlier than the sample.
    if (s_ac.reported_sample_ms == 0) return 0;
    const uint64_t now = overlay_clock_ms();
    return now > s_ac.reported_sample_ms ? now - s_ac.reported_sample_ms : 0;
}

void overlay_autocapture_get_gates(int* store_active, int* write_state, int* job_held, uint32_t* job_attempts,
                                   int* pending, uint32_t* pending_attempts) {
    if (store_active) *store_active = overlay_capture_active();
    if (write_state) *write_state = s_ac.write_state.load();
    if (job_held) *job_held = s_ac.job ? 1 : 0;
    if (job_attempts) *job_attempts = s_ac.job ? s_ac.job->attempts : 0;
    if (pending) *pending = s_ac.pending_signature ? 1 : 0;
    if (pending_attempts) *pending_attempts = s_ac.pending_attempts;
}

void overlay_autocapture_reset_for_testing() {
    join_writer();
    s_ac.job.reset();
    s_ac.write_state.store(kIdle);
    s_ac.enabled = false;
    s_ac.gate = kAutocapGateNone;
    s_ac.sample_frame = s_ac.sample_ms = s_ac.reported_sample_ms = 0;
    // The global counters keep running, so the baselines take their present values; zero would
    // make the first delta cover everything counted before the reset.
    s_ac.dispatches = g_dirty_window_dispatches;
    s_ac.insns = g_dirty_ram_insns_run;
    s_ac.dispatch_delta = s_ac.insns_delta = 0;
    s_ac.next_frame = s_ac.next_ms = 0;
    s_ac.pending_signature = s_ac.pending_retry_frame = 0;
    s_ac.pending_attempts = 0;
    s_ac.accepted_signature = 0;
    s_ac.accepted_registered = -1;
    s_ac.factor = 1;
    s_ac.futile = 0;
    s_ac.triggers = 0;
}
