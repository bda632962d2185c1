// Autocapture: once per presented frame it decides whether the game spends enough time in interpreted RAM
// code to take a new capture, writes it on a writer thread and asks the active code provider to compile
// it. It backs off when captures stop producing new native code. Emulation thread only, but for the body
// of the writer thread.
#pragma once

#include <cstdint>
#include <memory>

#include "overlay/overlay_capture.h"

// The gate the last tick stopped at.
enum OverlayAutocaptureGate {
    kAutocapGateNone = 0,             // a sample was taken
    kAutocapGateWriteJoin = 1,        // the periodic writer had finished and was joined
    kAutocapGateWriteRetry = 2,       // a snapshot job is being written or waits for its retry frame
    kAutocapGateProviderPending = 3,  // a committed capture waits for the provider
    kAutocapGateDisabled = 4,         // autocapture off, or the capture store not yet active
    kAutocapGateWriteBusy = 5,        // the writer is not idle though no job is held
    kAutocapGateInterval = 6,         // fewer than 120 frames and 2000 ms since the last sample
};

void overlay_autocapture_tick();
void overlay_autocapture_set_enabled(int flag);
// Waits for a running writer and drops its job; a held job that is not being written is left to the
// capture store's shutdown drain.
void overlay_autocapture_shutdown();

// Status for the diagnostics; every pointer may be null.
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* factor, uint32_t* futile);
const char* overlay_autocapture_gate_name();
int overlay_autocapture_gate();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int* store_active, int* write_state, int* job_held, uint32_t* job_attempts,
                                   int* pending, uint32_t* pending_attempts);

// The capture store's shutdown drain: waits for a writer and hands over the held job, if any.
std::unique_ptr<CaptureSnapshot> overlay_autocapture_take_held_job();
// Tests: back to the state at start (a running writer is waited for).
void overlay_autocapture_reset_for_testing();
