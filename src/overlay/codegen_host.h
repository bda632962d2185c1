// The game's code-generation host: the relaunch after the launcher regenerated and rebuilt the program (the
// disc and BIOS choices go into one-line sidecars beside the new executable, which starts with --launcher
// while this process ends), and the project-root search with its generated-sources check.
#pragma once

#include <cstddef>
#include <string>

// The game's code-generation descriptor (a field may be null).
struct CodegenConfig {
    const char* game_title;
    const char* project_root_env;
    const char* build_dir_env;
    const char* force_setup_env;
    const char* cli_script;
    const char* project_marker;
    const char* config_file;
    const char* game_dispatch_file;
    const char* build_dir;
    const char* runtime_dir;
    const char* target_name;
    const char* progress[3];
    const char* extra[2];
};
extern const CodegenConfig kCodegenConfig;

// Starts the rebuilt program with the disc (empty: the sidecar is left as it is) and ends this process:
// status 0 once it started, 1 when no rebuilt program is recorded or it cannot be started. (The front end's
// tests put a stand-in in its place that returns.)
void psx_game_codegen_relaunch_or_exit(const char* disc_path);
[[noreturn]] void tessaly_codegen_host_relaunch_or_exit(const char* disc_path);
// The rebuilt program a relaunch starts, which the launcher records when its build finished (null or empty:
// none; a path longer than 511 bytes is cut there), and the one recorded ("" when none).
void codegen_host_set_relaunch_exe(const char* path);
const char* codegen_host_relaunch_exe();
// Forward-if-built and apply hooks: nothing on this platform.
void tessaly_codegen_host_forward_if_built(const CodegenConfig* config, int argc, char** argv);
void tessaly_codegen_host_apply(const CodegenConfig* config);
inline void psx_game_codegen_forward_if_built(int argc, char** argv) {
    tessaly_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}
void psx_game_codegen_setup_apply();
// 1 when the generated sources are missing from the project root (found by the search on first use), 0 when
// present or when no root can be found.
int tessaly_codegen_host_sources_missing(const CodegenConfig* config);
// The project root the search found (empty before or when none).
const char* tessaly_codegen_host_project_root();

// Path helpers ('/' and '\\' both separate).
bool codegen_join_path(char* out, size_t size, const char* first, const char* second);
bool codegen_dirname_copy(char* out, size_t size, const char* path);
// The sidecar's first line without trailing blanks; empty when missing or blank.
std::string codegen_read_line_file(const std::string& path);
// Writes text and LF over the file; an empty text removes it; an empty path does nothing.
void codegen_write_line_file(const std::string& path, const std::string& text);

// Tests: forgets the project root and the remembered BIOS.
void codegen_host_reset_for_testing();
