// Autocompile: the code provider that turns captures into native code while the game runs. A request starts
// the configured compile command in the background; its output is read line by line, each library it
// announces as published is loaded on a thread of its own and registered on the emulation thread, one per
// frame; when the command ends the overlay cache is rescanned and the run judged, a failed run delaying the
// next start with a doubling back-off.
//
// The command's contract: it runs without a shell from the configured argument vector, in the configured
// working directory, with PSX_OVERLAY_CACHE_DIR, PSX_OVERLAY_CAPTURES, PSX_OVERLAY_LIVE_AUTOCOMPILE=1,
// PSX_OVERLAY_FLAVOR=0 and PSX_OVERLAY_SHARD_DIR (the shard directory this build loads from) in its
// environment; it prints "PSX_SHARD_PUBLISHED <library path>" for each library it moved into place and one
// "PSX_SHARD_RESULT ok=N failed=N skipped=N" line, and exits with 0 when all went well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The table through which the program asks for native code without knowing how it is produced.
struct CodeProvider {
    const char* name;
    int (*configured)();
    int (*request)();  // starts one background compile; nonzero when started
    int (*busy)();
    void (*poll)();  // emulation thread, once per presented frame
};

// The active provider (the autocompile provider "gcc" from the start; never null).
const CodeProvider* code_provider_active();
// Resolves the back end (the result is not kept here) and makes the autocompile provider active.
void code_provider_init(const char* backend, int gcc_toolchain_available);
// Tests: another provider in its place (null: the autocompile provider again).
void code_provider_set_for_testing(const CodeProvider* provider);

// The command (cut into arguments by platform_split_command) and its working directory (empty: the
// program's own); checks that its interpreter and its --recompiler and --runtime-include paths exist.
void autocompile_configure(const char* command, const char* working_dir);
// The same with the arguments given as they are (a command the program builds itself).
void autocompile_configure_argv(const std::vector<std::string>& argv, const char* working_dir);
void autocompile_set_cache_paths(const char* cache_dir, const char* capture_path);
int autocompile_configured();
int autocompile_busy();
int autocompile_request();
void autocompile_poll_main();
// Ends a running command with everything it started and the two threads; the run state found (0 idle,
// 1 running, 2 done; 0 when never configured).
int autocompile_shutdown();
// The whole state as one JSON object without white space, cut to the buffer and terminated; the length of
// the complete object.
int autocompile_status_json(char* buf, size_t size);
// Why every compile will fail, or null.
const char* autocompile_degraded_reason();
// 1 when gcc, cc or clang lies on PATH (the first answer is kept).
int autocompile_toolchain_available();

// The result line "PSX_SHARD_RESULT ok=N failed=N skipped=N", then only blanks and NAME=DIGITS tokens.
bool autocompile_parse_result_line(const std::string& line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
// The last result text anywhere in the output (to the end of its line), for a run whose result line did not
// start a line.
bool autocompile_parse_late_result(const std::string& output, uint32_t* ok, uint32_t* failed, uint32_t* skipped);

// Tests: everything back to the state at start (a running command is ended).
void autocompile_reset_for_testing();
