// The installation's own files, found relative to the running executable's folder rather than the current
// directory: that folder, an upward search through its ancestors, the one-line sidecars bios.cfg and
// disc.cfg that remember the player's last BIOS and disc, the writable-state folder's checks and the
// diagnostics folder in it. The prompts the BIOS and disc search share are the front end's
// (frontend/runtime_prompts.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

inline constexpr const char* kBiosSidecar = "bios.cfg";
inline constexpr const char* kDiscSidecar = "disc.cfg";

// The folder of the running executable: the system's module path, else the folder of $APPIMAGE, else that
// of argv0 (may be null), else ".".
std::filesystem::path exe_dir_from_argv(const char* argv0);
// The same choice from what each source says (module_path empty: the system could not say).
std::filesystem::path exe_dir_from_sources(const std::filesystem::path& module_path, const char* appimage,
                                           const char* argv0);

// Tests run the program as if it were installed in dir (empty: where it really is).
void runtime_paths_set_exe_dir_for_testing(const std::filesystem::path& dir);

// The first folder from start (a file or missing path counts as its folder) upwards that holds name;
// empty when none up to the root does.
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path& name);

// An existing file or folder named by text: as given, else beside the executable, else in the nearest
// ancestor of the executable's folder that holds it. Absolute; empty when nothing exists.
std::filesystem::path resolve_existing_runtime_path(const char* text, const char* argv0);

// The writable-state folder holds the cards ("card1.mcd") and the BIOS folders of the states: its path may
// be at most this long, so that every file the program keeps in it has a path that fits.
inline constexpr size_t kWritableDirMaxChars = 501;
// Makes the folder when it is missing and checks that it is one and that its path leaves room for the files
// in it; false with the reason ("it is a regular file", "its path has 600 characters, ...").
bool settle_writable_dir(const std::filesystem::path& dir, std::string* why);
// The run's diagnostic files go to "diagnostics" in the settled writable-state folder (made when the first
// one is written); before that, a crash's report goes to the default one beside the executable.
void settle_diagnostics_dir(const std::filesystem::path& writable_dir);
void provisional_diagnostics_dir(const char* argv0);

std::filesystem::path sidecar_cfg_path(const char* argv0, const char* name);
// The path on the sidecar's first line (either line ending), empty when there is none.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// Remembers path in the sidecar; a sidecar that cannot be written is left as it was.
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path);
