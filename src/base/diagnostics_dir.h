// The one folder of the run's diagnostic files (the last-run report, the freeze heartbeat and dumps, the
// fatal trap's line, the exit trace, the debug commands' files of default name): "diagnostics" in the
// writable-state folder, named once that folder is settled and made when the first file is written, so a
// run that never gets that far (--version, --help) writes nothing and the player's working folder stays
// as it was.
//
// Every function is async-signal-safe (the reports are written from signal handlers); the folder may be
// named again at any time (a test), and a reader on another thread sees the old name or the new one.
#pragma once

#include <cstddef>

inline constexpr char kDiagnosticsFolderName[] = "diagnostics";
inline constexpr std::size_t kDiagnosticsPathMax = 512;

// Names the folder (null or empty: none). A provisional folder is the default one before the settled
// folder is known: only the reports of a crash are written there (diagnostics_settled says so).
void diagnostics_dir_set(const char* dir, bool provisional = false);
// The folder's name ("" when none is named).
const char* diagnostics_dir();
bool diagnostics_settled();
// dir/name in out, the folder made first when it is missing; false (out empty) when no folder is named, the
// path does not fit or the folder cannot be made.
bool diagnostics_path(const char* name, char* out, std::size_t capacity);
