/*
 * Keeps the live hook record, which starts as a copy of a constant table of lambdas that do
 * nothing or return 0 or null. Installing rebuilds it from that table and lays the caller's slots
 * on top, so calls need no null test. The shared variables lie outside the record, and installing
 * does not reset them.
 */
#include "core/host_hooks.h"

#include "base/hook_record.h"

u32 g_debug_last_store_pc = 0;
u32 g_debug_current_func_addr = 0;
CPUState* debug_cpu_ptr = nullptr;

// Unlike the slots of g_host this starts null, so a caller must test it before calling.
void (*g_overlay_flush_pending_cycles)() = nullptr;
uint64_t g_shadow_mmio_watch = 0;
int g_call_unit_depth = 0;
// No bit is set at start, matching the defaults; installing a hook does not arm it, its layer must
// call host_arm.
u32 g_host_armed = 0;

namespace {

// The defaults: no front end (frame 0, no polls), no netplay session, no mods, no overlay candidates, no
// text translation, no hardware renderer, a debug server that is not running and diagnostics that record
// nothing.
constexpr HostHooks kDefaults = {
    [] { return uint64_t{0}; },
    [](CPUState*, u32) {},
    [](CPUState*, u32) {},
    [](CPUState*) {},
    [](const char*, int) {},

    [] { return 0; },
    [] {},
    [](CPUState*, u32) {},
    [](CPUState*, u32*) { return 0; },
    [] { return u32{0}; },
    [] { return 0; },
    [](CPUState*, u32) {},
    [] { return 0; },
    [] { return u32{0}; },
    [] { return 0; },

    [](u32) {},
    [] {},
    [](u32, int, u8*, int) { return 0; },

    [](CPUState*, u32) { return 0; },
    [](CPUState*, u32) { return 0; },
    [](u32) { return 0; },
    [] {},
    [](u32, u32) {},
    [] {},
    [](uint64_t) {},
    [] {},
    [] { return 0; },
    [] { return 0; },
    [](OverlayRegsSnapshot*, const CPUState*) {},
    [](u32, const OverlayRegsSnapshot*, const CPUState*, int) {},
    [](u32, u32) {},
    [](u32, u32, const u8*) {},

    [](CPUState*, u32) {},
    [](int, int, int, int) {},

    []() -> const RenderBackendOps* { return nullptr; },
    []() -> const RenderBackendOps* { return nullptr; },

    [] {},
    [] {},
    [](u32, u32, u32) {},
    [](u32, u32, u32, u64) {},
    [](u32, u32, u32) {},
    [](u32, u32, u32, u32) {},
    [](u32, u32, u32) {},
    [](u32) {},
    [](u32, u32) {},
    [] { return u32{0}; },
    [] { return u32{0}; },

    [](u32, u32) {},
    [](u32, u32, u32) {},
    [](u32, u32) {},
    [](u32, u32, u32) {},
    [] { return 0; },
    [](u32, u32, u32, u32, u32, ParityWordReader, CPUState*) {},
    [] {},
    [] {},
    [](const char*, const char*) -> const char* { return nullptr; },
    [] { return u64{0}; },
    [](u64) { return u32{0}; },
    [](u32, u32, u32, u32, u32) {},
};

}  // namespace

// Constant-initialised, so the slots are callable even from other files' static constructors.
HostHooks g_host = kDefaults;

// Returns a copy: changing its slots leaves the live record alone until it is installed.
HostHooks host_hooks_defaults() { return kDefaults; }

void host_hooks_install(const HostHooks& hooks) {
    // Resetting first keeps installs from adding up: after one that sets only slot A and another
    // that sets only B, A is back at its default. The argument must not be g_host itself, which
    // this line overwrites before the merge reads it.
    g_host = kDefaults;
    hook_record_merge(g_host, hooks);
}
