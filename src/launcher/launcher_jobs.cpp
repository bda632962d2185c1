// Background jobs: the job record, the start operations, the worker and the per-frame poll.
//
// Each start makes a new job record, which the worker shares with the module and writes until it sets
// `done`; the UI thread reads only the progress fields meanwhile, under the record's own lock. A worker
// left running when its launcher window went (the program ending during a build) keeps its record alive
// and finishes into it; a new start waits until it has returned.
#include "launcher/launcher_jobs.h"

#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_worker.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kThreadStartFailed = "Failed to start prepare thread.";
constexpr const char* kEarlierJobRunning = "A job started earlier is still running.";
constexpr const char* kPrepareRunning = "Preparing disc image…";
constexpr const char* kRebuildRunning = "Building game…";
constexpr const char* kPgoRunning = "Optimizing FMV (instrument → train → rebuild)…";
constexpr const char* kFmvTimingRunning = "Regenerating sources and rebuilding…";
constexpr const char* kPgoTitle = "Optimize FMV Playback";
constexpr const char* kFmvTimingTitle = "Apply FMV Timing Opt";
constexpr const char* kRebuildNeedsRom = "Select a ROM before rebuilding.";
constexpr const char* kPgoNeedsDisc = "Select a disc image before optimizing FMV.";
constexpr const char* kFmvTimingNeedsDisc = "Select a disc image before applying FMV timing.";
constexpr const char* kUsingExistingToolchain = "Using existing portable toolchain.";
constexpr const char* kToolchainUnavailable = "Toolchain install is not available in this build.";
constexpr const char* kToolchainNeedsZip = "Select a cmake-clang-v1 toolchain zip, or enable automatic download.";
constexpr const char* kToolchainUpdateTitle = "Updating build tools…";
constexpr const char* kToolchainInstallTitle = "Installing build tools…";
constexpr const char* kToolchainDownloadingUpdate = "Downloading toolchain update…";
constexpr const char* kToolchainDownloading = "Downloading portable cmake/clang…";
constexpr const char* kToolchainInstallingZip = "Installing toolchain from zip…";
constexpr const char* kToolchainReady = "Build tools ready — continue with BIOS and disc.";
constexpr const char* kToolchainFailed = "Toolchain install failed.";
constexpr const char* kDiscReady = "Disc ready.";
constexpr const char* kPrepareFailed = "Disc prepare failed.";

// The missing-callback messages of the worker, by kind.
constexpr const char* kNoCallback[] = {"No prepare callback.", "No rebuild callback.", "No toolchain ensure callback.",
                                       "No PGO optimize callback.", "No FMV timing optimize callback."};

// Texts of the three build kinds (rebuild, PGO, FMV timing) at their end.
struct BuildTexts {
    const char* done;
    const char* restarting;
    const char* failed;
};
constexpr BuildTexts kRebuildTexts = {"Build complete.", "Build complete — restarting…", "Rebuild failed."};
constexpr BuildTexts kPgoTexts = {"FMV optimize complete.", "FMV optimize complete — restarting…",
                                  "FMV optimize failed."};
constexpr BuildTexts kFmvTimingTexts = {"FMV timing applied.", "FMV timing applied — restarting…",
                                        "FMV timing apply failed."};

enum ToolchainMode : int32_t { kToolchainFromZip = 0, kToolchainDownload = 1, kToolchainDownloadUpdate = 2 };

struct PrepJob {
    std::mutex lock;
    LauncherModel* model;  // owner; null once the poll has taken the result
    char input_path[512];
    char output_path[512];
    char message[256];
    char progress_text[256];
    char toolchain_archive[512];
    float progress;
    int32_t kind;
    int32_t toolchain_mode;
    int32_t ok;
    int32_t done;
    int32_t progress_dirty;
    // The host's callback for this kind, taken from the model when the job starts, so the worker never
    // reads the model the UI thread keeps changing.
    RirazaLauncherCPrepareDiscFn prepare_disc;
    RirazaLauncherCJobFn job_fn;
    RirazaLauncherCToolchainEnsureFn toolchain_ensure;
};

struct JobsState {
    std::shared_ptr<PrepJob> job;  // the latest job, shared with its worker
    LauncherWorker worker;
    bool refuse_threads = false;
};
JobsState s_jobs;

bool has_text(const char* s) { return s && *s; }

// The host's own text when it gave one, else the built-in one.
const char* host_text_or(const char* host, const char* fallback) { return has_text(host) ? host : fallback; }

// The progress callback handed to the host: runs on the worker thread.
void prep_progress_cb(void* job_ptr, float fraction, const char* text) {
    auto* job = static_cast<PrepJob*>(job_ptr);
    if (!job) return;
    std::lock_guard<std::mutex> guard(job->lock);
    job->progress = fraction;
    if (has_text(text)) safe_copy(job->progress_text, text);
    job->progress_dirty = 1;
}

int prep_thread_main(PrepJob* job) {
    const int32_t kind = job->kind;
    job->output_path[0] = '\0';
    job->message[0] = '\0';
    job->ok = 0;
    bool ran = false;
    if (job->model) {
        if (kind == kJobToolchain && job->toolchain_ensure) {
            const char* archive = job->toolchain_archive[0] ? job->toolchain_archive : nullptr;
            job->ok = job->toolchain_ensure(job->toolchain_mode, archive, job->message, sizeof job->message,
                                            prep_progress_cb, job) != 0;
            if (job->ok) safe_copy(job->output_path, "ok");
            ran = true;
        } else if (job->job_fn) {
            job->ok = job->job_fn(job->input_path, job->output_path, sizeof job->output_path, job->message,
                                  sizeof job->message, prep_progress_cb, job) != 0;
            ran = true;
        } else if (kind == kJobPrepareDisc && job->prepare_disc) {
            job->ok = job->prepare_disc(job->input_path, job->output_path, sizeof job->output_path, job->message,
                                        sizeof job->message) != 0;
            ran = true;
        }
    }
    // The host may have filled its buffers to the brim.
    job->output_path[sizeof job->output_path - 1] = '\0';
    job->message[sizeof job->message - 1] = '\0';
    if (!ran && kind >= 0 && kind < static_cast<int32_t>(std::size(kNoCallback))) {
        safe_copy(job->message, kNoCallback[kind]);
    }
    // Everything above is complete before the UI thread can see `done`.
    std::lock_guard<std::mutex> guard(job->lock);
    job->done = 1;
    return 0;
}

// Steps 1 to 4 of every start. The job-specific fields (callbacks, tool-chain mode and archive) are set by
// `prepare` on the zeroed record before the worker starts.
template <typename Prepare>
void start_job(LauncherModel* m, int32_t kind, const char* input, const char* title, const char* status,
               Prepare&& prepare) {
    // Zeroed as a whole; the lock is constructed in place.
    auto job = std::make_shared<PrepJob>();
    job->model = m;
    job->progress = -1.0f;
    job->kind = kind;
    safe_copy(job->input_path, input);
    prepare(*job);

    m->job_running = 1;
    m->job_pulse = 0.0f;
    m->job_progress = -1.0f;
    m->job_error[0] = '\0';
    safe_copy(m->job_title, title);
    safe_copy(m->job_status, status);

    const bool earlier = s_jobs.worker.busy();
    const bool started = !earlier && !s_jobs.refuse_threads && s_jobs.worker.start([job] { prep_thread_main(job.get()); });
    if (started) {
        s_jobs.job = std::move(job);
    } else {
        m->job_running = 0;
        safe_copy(m->job_error, earlier ? kEarlierJobRunning : kThreadStartFailed);
        m->job_status[0] = '\0';
    }
}

void start_rebuild_job(LauncherModel* m) {
    start_job(m, kJobRebuild, m->rom_path, "", host_text_or(m->rebuild_running_text, kRebuildRunning),
              [m](PrepJob& job) { job.job_fn = m->rebuild; });
}

// After a failed prepare or build the wizard comes back on its BIOS-and-disc page when it had given way
// to the job or the set-up cannot end without a build.
void reopen_wizard(LauncherModel* m) {
    if (m->wizard_reopen || m->setup_requires_build) {
        m->wizard_open = 1;
        m->wizard_step = 1;
    }
    m->wizard_reopen = 0;
}

void fail_job(LauncherModel* m, const char* message, const char* fallback) {
    launcher_model_revert_bios_trial(m);
    m->job_status[0] = '\0';
    safe_copy(m->job_error, host_text_or(message, fallback));
    reopen_wizard(m);
}

void finish_prepare(LauncherModel* m, bool success, const char* output, const char* message) {
    if (!success) {
        fail_job(m, message, kPrepareFailed);
        return;
    }
    launcher_model_set_rom(m, output);
    m->job_error[0] = '\0';
    if (m->rebuild_after_prepare && m->rebuild) {
        start_rebuild_job(m);
        // Without the rebuild the trial BIOS can never be compiled in: it goes back as after a failed build.
        if (!m->job_running) launcher_model_revert_bios_trial(m);
        return;
    }
    if (m->bios_restore_pending) {
        launcher_model_keep_bios_trial(m);
        lm_persist_setup_sidecars(m);
    }
    m->wizard_reopen = 0;
    m->build_ready = 1;
    safe_copy(m->job_status, host_text_or(m->prepare_done_text, kDiscReady));
}

void finish_build(LauncherModel* m, bool success, const char* output, const char* message, const BuildTexts& texts,
                  const char* host_done_text) {
    if (!success) {
        fail_job(m, message, texts.failed);
        return;
    }
    safe_copy(m->built_exe_path, output);
    launcher_model_keep_bios_trial(m);
    m->wizard_reopen = 0;
    // Also beside the new executable, so it starts with the same disc and BIOS.
    lm_persist_setup_sidecars(m);
    m->build_ready = 1;
    safe_copy(m->job_status, host_text_or(host_done_text, texts.done));
    m->job_error[0] = '\0';
    if (m->relaunch_after_build) {
        safe_copy(m->job_status, texts.restarting);
        m->result = kLauncherRelaunch;
    }
}

void finish_toolchain(LauncherModel* m, bool success, const char* message) {
    m->job_title[0] = '\0';
    if (!success) {
        m->job_status[0] = '\0';
        safe_copy(m->job_error, host_text_or(message, kToolchainFailed));
        return;
    }
    safe_copy(m->job_status, kToolchainReady);
    m->toolchain_ready = 1;
    m->toolchain_update_available = 0;
    m->toolchain_update_skipped = 0;
    m->wizard_step = 1;
    m->job_error[0] = '\0';
}

// The tool chain already installed is used: the wizard moves on without a job.
void use_existing_toolchain(LauncherModel* m) {
    m->toolchain_ready = 1;
    m->wizard_step = 1;
    m->job_error[0] = '\0';
    safe_copy(m->job_status, kUsingExistingToolchain);
}

// Kinds 3 and 4: ignored while a job runs or without the host's callback, refused without media.
void start_optimize_job(LauncherModel* m, int32_t kind, RirazaLauncherCJobFn fn, const char* refusal,
                        const char* title, const char* host_running, const char* running) {
    if (m->job_running || !fn) return;
    if (!m->rom_path[0]) {
        safe_copy(m->job_error, refusal);
        return;
    }
    start_job(m, kind, m->rom_path, title, host_text_or(host_running, running),
              [fn](PrepJob& job) { job.job_fn = fn; });
}

}  // namespace

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    if (!m || m->job_running || !(m->prepare_disc || m->prepare_disc_progress) || !has_text(path)) return;
    if (launcher_path_refused(path, sizeof m->rom_path)) return;
    // The path may be the model's own rom_path, which choosing the media rewrites.
    char input[sizeof m->rom_path];
    safe_copy(input, path);
    if (!m->rom_path[0] || std::strcmp(m->rom_path, input) != 0) launcher_model_set_rom(m, input);
    lm_persist_setup_sidecars(m);
    start_job(m, kJobPrepareDisc, input, "", host_text_or(m->prepare_running_text, kPrepareRunning),
              [m](PrepJob& job) {
                  job.prepare_disc = m->prepare_disc;
                  job.job_fn = m->prepare_disc_progress;
              });
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !m->rebuild) return;
    if (!m->rom_path[0]) {
        safe_copy(m->job_error, kRebuildNeedsRom);
        return;
    }
    start_rebuild_job(m);
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->toolchain_step) {
        m->toolchain_ready = 1;
        m->wizard_step = 1;
        return;
    }
    const bool update_pending = m->toolchain_update_available && !m->toolchain_update_skipped;
    if (!update_pending && m->toolchain_ready) {
        use_existing_toolchain(m);
        return;
    }
    if (!m->toolchain_ready && m->toolchain_probe && m->toolchain_probe() && !update_pending) {
        use_existing_toolchain(m);
        return;
    }
    if (!m->toolchain_ensure) {
        safe_copy(m->job_error, kToolchainUnavailable);
        return;
    }
    int32_t mode = kToolchainFromZip;
    if (m->toolchain_auto_download) {
        mode = update_pending ? kToolchainDownloadUpdate : kToolchainDownload;
    } else if (!m->toolchain_zip_path[0]) {
        safe_copy(m->job_error, kToolchainNeedsZip);
        return;
    }
    const char* status = mode == kToolchainFromZip ? kToolchainInstallingZip
                         : update_pending          ? kToolchainDownloadingUpdate
                                                   : kToolchainDownloading;
    start_job(m, kJobToolchain, "", update_pending ? kToolchainUpdateTitle : kToolchainInstallTitle, status,
              [m, mode](PrepJob& job) {
                  job.toolchain_mode = mode;
                  job.toolchain_ensure = m->toolchain_ensure;
                  if (mode == kToolchainFromZip) safe_copy(job.toolchain_archive, m->toolchain_zip_path);
              });
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->pgo_optimize) m->confirm_pgo = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->confirm_pgo = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    if (!m) return;
    m->confirm_pgo = 0;
    start_optimize_job(m, kJobPgoOptimize, m->pgo_optimize, kPgoNeedsDisc, kPgoTitle, m->pgo_running_text,
                       kPgoRunning);
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->fmv_timing_optimize) m->confirm_fmv_timing = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->confirm_fmv_timing = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m) return;
    m->confirm_fmv_timing = 0;
    start_optimize_job(m, kJobFmvTimingOptimize, m->fmv_timing_optimize, kFmvTimingNeedsDisc, kFmvTimingTitle,
                       m->fmv_timing_running_text, kFmvTimingRunning);
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running) return;
    m->job_pulse += 0.02f;
    if (m->job_pulse > 1.0f) m->job_pulse = 0.0f;

    char output[512];
    char message[256];
    int32_t kind = 0;
    bool ok = false;
    PrepJob* const job = s_jobs.job.get();
    if (!job) return;
    {
        std::lock_guard<std::mutex> guard(job->lock);
        if (job->model != m) return;
        if (job->progress_dirty) {
            if (job->progress >= 0.0f) m->job_progress = job->progress;
            if (job->progress_text[0]) safe_copy(m->job_status, job->progress_text);
            job->progress_dirty = 0;
        }
        if (!job->done) return;
        safe_copy(output, job->output_path);
        safe_copy(message, job->message);
        kind = job->kind;
        ok = job->ok != 0;
        job->model = nullptr;
    }
    s_jobs.job.reset();
    m->job_running = 0;
    m->job_progress = -1.0f;

    // A build or prepare that reports success without naming its result has produced nothing usable.
    const bool success = ok && (kind == kJobToolchain || output[0]);
    switch (kind) {
    case kJobPrepareDisc: finish_prepare(m, success, output, message); break;
    case kJobRebuild: finish_build(m, success, output, message, kRebuildTexts, m->rebuild_done_text); break;
    case kJobPgoOptimize: finish_build(m, success, output, message, kPgoTexts, m->pgo_done_text); break;
    case kJobFmvTimingOptimize:
        finish_build(m, success, output, message, kFmvTimingTexts, m->fmv_timing_done_text);
        break;
    case kJobToolchain: finish_toolchain(m, success, message); break;
    default: break;
    }
}

void launcher_jobs_refuse_threads_for_testing(bool refuse) { s_jobs.refuse_threads = refuse; }
