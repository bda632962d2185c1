// Background jobs: the host's long operations (preparing the disc image, rebuilding the game, installing
// the build tool chain, the two movie optimisation runs) run one at a time on a worker thread while the
// screens keep drawing a progress window. The launcher only orchestrates: the work is the host's
// callbacks. Every operation here runs on the UI thread, takes the model first and does nothing on null.
#pragma once

#include "launcher/launcher_model.h"

// What the worker runs, the kind of the job record.
enum LauncherJobKind : int32_t {
    kJobPrepareDisc = 0,
    kJobRebuild = 1,
    kJobToolchain = 2,
    kJobPgoOptimize = 3,
    kJobFmvTimingOptimize = 4,
};

// Prepares the disc at path (kind 0); the path becomes the chosen media first when it is not already.
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
// Rebuilds the game for the chosen media (kind 1).
void launcher_model_start_rebuild(LauncherModel* model);
// The tool-chain page's next or update button: keeps an installed tool chain, or installs one (kind 2).
void launcher_model_start_ensure_toolchain(LauncherModel* model);

// "Optimize FMV Playback?" (kind 3) and "Apply FMV Timing Opt?" (kind 4): a request opens the prompt when
// no job runs and the host offers the job; accept closes it and starts the job.
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);

// Once per frame while a job runs: moves the worker's progress into the model and, when the job has
// finished, turns its result into status texts, BIOS bookkeeping, a follow-up job or the relaunch result.
void launcher_model_poll_prepare_disc(LauncherModel* model);

// Tests: while set, starting a worker thread fails as if the system had refused it.
void launcher_jobs_refuse_threads_for_testing(bool refuse);
