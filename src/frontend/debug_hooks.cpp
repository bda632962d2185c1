#include "frontend/debug_hooks.h"

#include "base/hook_record.h"

namespace {

// No handlers, no report, no heartbeat, a debug server that never starts and traces that record nothing.
constexpr FrontendDebugHooks kDefaults = {
    [] {},
    [](bool (*)()) {},
    [](const CPUState*) {},
    [](const char*) {},
    [] { return false; },
    [](const char*) {},
    [](bool) {},

    [](int) {},
    [] {},
    [](CPUState*) {},

    [] {},
    [] {},
    [](u32, u32, u32, u32, const u32*, int) {},
    [](int) {},
    [](int) {},
};

}  // namespace

FrontendDebugHooks g_frontend_debug = kDefaults;

void frontend_debug_hooks_install(const FrontendDebugHooks& hooks) {
    g_frontend_debug = kDefaults;
    hook_record_merge(g_frontend_debug, hooks);
}
