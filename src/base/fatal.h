// The one fatal-stop path of the runtime. Every subsystem ends a fatal condition here.
#pragma once

#include <atomic>

// Reason text of the first fatal event of the process; null until one happens. The watchdog's thread and
// the signal handlers read it.
extern std::atomic<const char*> g_psx_fatal_reason;

// Writes the report for the first fatal event (later calls skip it), prints
// "tessaly runtime: FATAL: <reason>" on standard error and exits with status 1. Never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Formats the reason like printf, then stops through psx_fatal_halt.
[[noreturn]] void psx_fatal_halt_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called once by the first fatal halt, before the process exits, with the reason; the crash report
// writer installs itself here. Null: only the standard-error line is written.
using PsxFatalReportFn = void (*)(const char* reason);
void psx_fatal_set_report_writer(PsxFatalReportFn fn);
