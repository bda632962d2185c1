/*
 * Finds the installation's files from the folder of the running program and keeps one-line path
 * files beside it. The lookups build on exe_dir_from_argv, which a test override short-circuits,
 * and on find_upward, which climbs from a folder to the root. Filesystem queries take an
 * error_code, so a lookup that fails comes back as an empty path.
 */
#include "base/runtime_paths.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/diagnostics_dir.h"
#include "platform/process.h"
#include "platform/user_file.h"

namespace fs = std::filesystem;

namespace {

struct RuntimePathsState {
    fs::path exe_dir_override;
};
RuntimePathsState s_paths;

// A sidecar holds one path; more than this on its first line is not one of ours.
constexpr size_t kSidecarLineMax = 64 * 1024;

fs::path absolute_or_empty(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

fs::path exe_dir_from_sources(const fs::path& module_path, const char* appimage, const char* argv0) {
    if (!module_path.empty()) return module_path.parent_path();
    if (appimage && *appimage) {
        fs::path a = absolute_or_empty(appimage);
        if (!a.empty()) return a.parent_path();
    }
    if (argv0 && *argv0) {
        fs::path a = absolute_or_empty(argv0);
        if (!a.empty()) return a.parent_path();
    }
    return ".";
}

void runtime_paths_set_exe_dir_for_testing(const fs::path& dir) { s_paths.exe_dir_override = dir; }

fs::path exe_dir_from_argv(const char* argv0) {
    if (!s_paths.exe_dir_override.empty()) return s_paths.exe_dir_override;
    return exe_dir_from_sources(platform_module_path(), std::getenv("APPIMAGE"), argv0);
}

fs::path find_upward(fs::path start, const fs::path& name) {
    std::error_code ec;
    fs::path abs = fs::absolute(start, ec);
    start = ec ? fs::current_path(ec) : abs;
    if (!fs::is_directory(start, ec)) start = start.parent_path();
    for (;;) {
        if (exists_any(start / name)) return start;
        fs::path parent = start.parent_path();
        // The root is its own parent, which ends the climb.
        if (parent.empty() || parent == start) return {};
        start = parent;
    }
}

fs::path resolve_existing_runtime_path(const char* text, const char* argv0) {
    if (!text || !*text) return {};
    const fs::path p(text);
    if (exists_any(p)) return absolute_or_empty(p);
    // As given means relative to the current directory. An absolute path is not tried elsewhere,
    // since joining it to another folder would only yield the same path again.
    if (p.is_absolute()) return {};
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (exists_any(exe_dir / p)) return absolute_or_empty(exe_dir / p);
    const fs::path d = find_upward(exe_dir, p);
    return d.empty() ? fs::path() : absolute_or_empty(d / p);
}

bool settle_writable_dir(const fs::path& dir, std::string* why) {
    const size_t chars = dir.string().size();
    // Checked before anything is made, so a refused path leaves no folder behind.
    if (chars > kWritableDirMaxChars) {
        *why = "its path has " + std::to_string(chars) + " characters; at most " + std::to_string(kWritableDirMaxChars) +
               " leave room for the files kept in it";
        return false;
    }
    std::error_code ec;
    // A status that cannot be read counts as not existing here, so create_directories runs and
    // supplies the reason.
    const fs::file_status st = fs::status(dir, ec);
    if (!fs::exists(st)) {
        fs::create_directories(dir, ec);
        if (ec) {
            *why = "it cannot be made: " + ec.message();
            return false;
        }
    } else if (!fs::is_directory(st)) {
        *why = "it is " + platform_file_kind(dir) + ", not a folder";
        return false;
    }
    return true;
}

void settle_diagnostics_dir(const fs::path& writable_dir) {
    // Made absolute, so a later change of the working directory does not move the diagnostics.
    diagnostics_dir_set((absolute_or_empty(writable_dir) / kDiagnosticsFolderName).c_str());
}

void provisional_diagnostics_dir(const char* argv0) {
    diagnostics_dir_set((exe_dir_from_argv(argv0) / kDiagnosticsFolderName).c_str(), true);
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return exe_dir_from_argv(argv0) / name; }

fs::path read_cached_path(const char* argv0, const char* name) {
    std::FILE* f = platform_open_regular_file(sidecar_cfg_path(argv0, name), nullptr);
    if (!f) return {};
    std::string line;
    // Stops at the first newline, the end of the file or the limit, so a large file without a
    // newline is not read whole.
    for (int c; line.size() < kSidecarLineMax && (c = std::fgetc(f)) != EOF && c != '\n';)
        line += static_cast<char>(c);
    std::fclose(f);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A file that is empty or begins with a newline gives an empty path, as a missing one does.
    return line.empty() ? fs::path() : fs::path(line);
}

void write_cached_path(const char* argv0, const char* name, const fs::path& path) {
    platform_write_user_file(sidecar_cfg_path(argv0, name), path.string() + "\n", nullptr);
}
