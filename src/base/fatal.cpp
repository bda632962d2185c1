/*
 * Stops the process on a fatal error: the first halt publishes the reason, prints it, runs the
 * installed report writer and exits with status 1; a later one goes straight to the exit.
 */
#include "base/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::atomic<const char*> g_psx_fatal_reason{nullptr};

namespace {
struct FatalState {
    bool halted = false;
    PsxFatalReportFn report_writer = nullptr;
    char reason_buffer[1024] = {};
};
FatalState s_fatal;
}  // namespace

void psx_fatal_set_report_writer(PsxFatalReportFn fn) { s_fatal.report_writer = fn; }

void psx_fatal_halt(const char* reason) {
    if (!s_fatal.halted) {
        // Set before the writer runs, so a fatal error inside it exits instead of recursing.
        s_fatal.halted = true;
        if (!reason) reason = "(fatal)";
        g_psx_fatal_reason = reason;
        std::fflush(stdout);
        std::fprintf(stderr, "tessaly runtime: FATAL: %s\n", reason);
        std::fflush(stderr);
        if (s_fatal.report_writer) s_fatal.report_writer(reason);
    }
    std::exit(1);
}

void psx_fatal_halt_fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_fatal.reason_buffer, sizeof s_fatal.reason_buffer, format, ap);
    va_end(ap);
    psx_fatal_halt(s_fatal.reason_buffer);
}
