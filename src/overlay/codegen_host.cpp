/*
 * Finds the project root, reports whether its generated sources exist, and starts the rebuilt
 * program in place of this process. The sources check fills s_host.project_root from an
 * environment variable or a directory search, and later calls reuse it. The relaunch takes that
 * root as a further place for sidecars and as the child's working directory, so it has a root only
 * after a successful check. Joined and parent paths pass through 2048-byte buffers; one that does
 * not fit becomes an empty string, which the file test rejects and the sidecar writer ignores.
 */
#include "overlay/codegen_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/user_file.h"

namespace fs = std::filesystem;

// The initialisers are positional and must keep the field order of the header's struct.
// runtime_dir and target_name must stay non-null, or the sources check returns 0 without
// searching. The marker, script and dispatch paths are joined to a candidate root, so they are
// relative.
const CodegenConfig kCodegenConfig = {
    "Vorn Thundrel 2",
    "VornThundrel2_PROJECT_ROOT",
    "VornThundrel2_BUILD_DIR",
    "VornThundrel2_FORCE_SETUP",
    "tessaly/tessaly_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_905.17_dispatch.c",
    "build",
    "psx-runtime",
    "VornThundrel2Riraza",
    {"Compiling Vorn Thundrel 2...", "Compiling Vorn Thundrel 2...", "Compiling Vorn Thundrel 2..."},
    {nullptr, nullptr},
};

namespace {

constexpr size_t kLinePathMax = 1099;
constexpr size_t kRelaunchExeMax = 511;
// Both step counts include the starting directory: ten steps test it and up to nine parents.
constexpr int kUpwardSteps = 10;
constexpr int kReleasesSteps = 8;

struct HostState {
    std::string bios;          // remembered BIOS path, set by the relaunch
    std::string exe_override;  // nothing in this program sets it
    std::string project_root;
    const CodegenConfig* config = nullptr;
};
HostState s_host;
// Kept apart from the host state, which the tests' reset forgets: the launcher records it.
char s_relaunch_exe[kRelaunchExeMax + 1] = {};

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool regular_file(const std::string& p) {
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join(const std::string& a, const std::string& b) {
    char buf[2048];
    return codegen_join_path(buf, sizeof buf, a.c_str(), b.c_str()) ? std::string(buf) : std::string();
}

std::string dirname_of(const std::string& p) {
    char buf[2048];
    return codegen_dirname_copy(buf, sizeof buf, p.c_str()) ? std::string(buf) : std::string();
}

// A drive prefix such as C: counts as absolute, like a leading separator of either kind; an empty
// path is not relative either.
bool is_relative(const std::string& p) { return !p.empty() && !is_sep(p[0]) && !(p.size() > 1 && p[1] == ':'); }

// The full path of an existing regular file named by p, tried as given, under the project root and beside
// the executable override.
std::string absolutize_existing_file(const std::string& p) {
    std::string candidates[3] = {p};
    if (is_relative(p) && !s_host.project_root.empty()) candidates[1] = join(s_host.project_root, p);
    if (is_relative(p) && !s_host.exe_override.empty()) candidates[2] = join(dirname_of(s_host.exe_override), p);
    for (const std::string& c : candidates) {
        if (!regular_file(c)) continue;
        std::error_code ec;
        // Normalising is textual: from /g, the existing file bios/../a.bin becomes /g/a.bin. If no
        // absolute path can be made, the candidate is returned as it was found.
        const fs::path full = fs::absolute(c, ec);
        return ec ? c : full.lexically_normal().string();
    }
    return {};
}

void write_sidecar_near_exe(const std::string& exe, const char* name, const std::string& text) {
    codegen_write_line_file(join(dirname_of(exe), name), text);
}

std::string cwd_file(const char* name) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string(name) : (cwd / name).string();
}

// ---- the project-root search ----

bool looks_like_project_root(const std::string& dir, const CodegenConfig* c) {
    const char* marker = c->project_marker ? c->project_marker : "game.toml";
    const char* cli = c->cli_script ? c->cli_script : "tessaly/tessaly_cli.py";
    if (!regular_file(join(dir, marker))) return false;
    // The default script path is accepted even when the descriptor names another one, so a root
    // needs the marker plus either script.
    return regular_file(join(dir, cli)) || regular_file(join(dir, "tessaly/tessaly_cli.py"));
}

bool walk_up_for_project_root(std::string dir, const CodegenConfig* c) {
    for (int i = 0; i < kUpwardSteps && !dir.empty(); ++i) {
        if (looks_like_project_root(dir, c)) {
            s_host.project_root = dir;
            return true;
        }
        // dirname_of goes from /a to / to . and then stays at . for good, so an unchanged result
        // marks the end of the climb.
        const std::string up = dirname_of(dir);
        if (up.empty() || up == dir) break;
        dir = up;
    }
    return false;
}

std::string last_component(const std::string& dir) {
    size_t end = dir.size();
    while (end > 0 && is_sep(dir[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !is_sep(dir[start - 1])) --start;
    return dir.substr(start, end - start);
}

// Only a is lowered, so b must be given in lower case.
bool equals_ci(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

bool try_releases_layout(std::string dir, const CodegenConfig* c) {
    for (int i = 0; i < kReleasesSteps && !dir.empty(); ++i) {
        const std::string parent = dirname_of(dir);
        // From /w/Releases itself this test gives the candidate /w/src/current; from
        // /w/Releases/v3 the test on the parent's name below gives the same one. A match whose
        // candidate is no project root does not end the climb.
        if (equals_ci(last_component(dir), "releases")) {
            const std::string candidate = join(parent, "src/current");
            if (looks_like_project_root(candidate, c)) return s_host.project_root = candidate, true;
        }
        if (equals_ci(last_component(parent), "releases")) {
            const std::string candidate = join(dirname_of(parent), "src/current");
            if (looks_like_project_root(candidate, c)) return s_host.project_root = candidate, true;
        }
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    return false;
}

}  // namespace

// ---- path helpers ----

bool codegen_join_path(char* out, size_t size, const char* first, const char* second) {
    const size_t n = std::strlen(first);
    const char* sep = (n == 0 || is_sep(first[n - 1])) ? "" : "/";
    // snprintf returns the length the full path needs, so w < size detects a cut. On failure out
    // may hold a shortened path, and callers must go by the result. An empty first adds no
    // separator, so second stays as it is.
    const int w = std::snprintf(out, size, "%s%s%s", first, sep, second);
    return w >= 0 && static_cast<size_t>(w) < size;
}

bool codegen_dirname_copy(char* out, size_t size, const char* path) {
    size_t end = std::strlen(path);
    while (end > 0 && is_sep(path[end - 1])) --end;
    while (end > 0 && !is_sep(path[end - 1])) --end;
    // For /a/b/ the end moves from 5 to 4 (trailing separator), to 3 (last name) and then to 2,
    // giving /a. last_sep keeps the middle value: /a also ends at 0, but its last_sep of 1 tells
    // it from a bare name, which gives a dot.
    const size_t last_sep = end;
    while (end > 0 && is_sep(path[end - 1])) --end;
    // A path right below the root keeps the root.
    if (end == 0 && last_sep > 0) end = 1;
    const std::string dir = end ? std::string(path, end) : std::string(".");
    if (dir.size() + 1 > size) return false;
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    return true;
}

std::string codegen_read_line_file(const std::string& path) {
    std::string text;
    if (!platform_read_regular_file(path, 1 << 20, &text, nullptr)) return {};
    std::string line = text.substr(0, text.find('\n'));
    // The cut comes before the trimming, so blanks it leaves at the end go too, as does the CR of
    // a CRLF line. Leading blanks stay.
    if (line.size() > kLinePathMax) line.resize(kLinePathMax);
    while (!line.empty() && (line.back() == '\t' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

void codegen_write_line_file(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    if (text.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        return;
    }
    (void)platform_write_user_file(path, text + "\n", nullptr);
}

// ---- the hooks ----

void codegen_host_set_relaunch_exe(const char* path) {
    std::snprintf(s_relaunch_exe, sizeof s_relaunch_exe, "%s", path ? path : "");
}

const char* codegen_host_relaunch_exe() { return s_relaunch_exe; }

void tessaly_codegen_host_forward_if_built(const CodegenConfig*, int, char**) {}

void tessaly_codegen_host_apply(const CodegenConfig*) {}

void tessaly_codegen_host_relaunch_or_exit(const char* disc_path) {
    if (!s_relaunch_exe[0]) {
        std::fputs("tessaly-codegen: relaunch requested but no path\n", stderr);
        std::fflush(nullptr);
        std::exit(1);
    }
    const std::string exe = s_relaunch_exe;
    // The override changes where the sidecars go, not which program is started.
    const std::string base = s_host.exe_override.empty() ? exe : s_host.exe_override;
    const std::string disc = disc_path ? disc_path : "";
    const std::string& root = s_host.project_root;
    if (!disc.empty()) {
        write_sidecar_near_exe(base, "disc.cfg", disc);
        codegen_write_line_file(cwd_file("disc.cfg"), disc);
        if (!root.empty()) codegen_write_line_file(join(root, "disc.cfg"), disc);
    }
    std::string bios;
    if (!s_host.bios.empty()) bios = absolutize_existing_file(s_host.bios);
    // The root's bios.cfg is read only when the one in the working directory yields an empty line,
    // not when that line names a file that does not exist. With no usable BIOS the sidecars keep
    // their content.
    if (bios.empty()) {
        std::string line = codegen_read_line_file(cwd_file("bios.cfg"));
        if (line.empty() && !root.empty()) line = codegen_read_line_file(join(root, "bios.cfg"));
        if (!line.empty()) bios = absolutize_existing_file(line);
    }
    if (!bios.empty()) {
        s_host.bios = bios;
        write_sidecar_near_exe(base, "bios.cfg", bios);
        codegen_write_line_file(cwd_file("bios.cfg"), bios);
        if (!root.empty()) codegen_write_line_file(join(root, "bios.cfg"), bios);
    }
    std::fprintf(stderr, "tessaly-codegen: relaunching %s\n", exe.c_str());
    ChildProcessSpec spec;
    spec.argv = {exe, "--launcher"};
    spec.cwd = root;
    ChildProcess child;
    std::string error;
    const bool started = platform_child_spawn(spec, &child, &error);
    if (!started) std::fprintf(stderr, "tessaly-codegen: CreateProcess failed\n");
    std::fflush(nullptr);
    std::exit(started ? 0 : 1);
}

int tessaly_codegen_host_sources_missing(const CodegenConfig* c) {
    if (!c || !c->runtime_dir || !c->target_name) return 0;
    s_host.config = c;
    if (s_host.project_root.empty()) {
        const char* var = c->project_root_env ? c->project_root_env : "TESSALY_PROJECT_ROOT";
        const char* env = std::getenv(var);
        std::error_code ec;
        // On failure cwd is empty, and both searches from it end at once through their
        // !dir.empty() test.
        const std::string cwd = fs::current_path(ec).string();
        const std::string exe_dir = platform_module_path().parent_path().string();
        // A root from the environment has to pass the same marker test; otherwise the search goes
        // on as if the variable were unset. The working directory comes before the executable's
        // directory, and for each the plain climb comes before the releases layout.
        if (env && *env && looks_like_project_root(env, c)) {
            s_host.project_root = env;
        } else if (!(walk_up_for_project_root(cwd, c) || try_releases_layout(cwd, c) ||
                     (!exe_dir.empty() && (walk_up_for_project_root(exe_dir, c) || try_releases_layout(exe_dir, c))))) {
            return 0;
        }
    }
    const char* dispatch = c->game_dispatch_file ? c->game_dispatch_file : "generated/SLUS_640.28_dispatch.c";
    const std::string game = join(s_host.project_root, dispatch);
    // The game's dispatch file alone is not enough: the result is 0 only if one of the two
    // dispatch files under tessaly/generated exists as well.
    if (game.empty() || !regular_file(game)) return 1;
    if (regular_file(join(s_host.project_root, "tessaly/generated/OpenBIOS_dispatch.c"))) return 0;
    return regular_file(join(s_host.project_root, "tessaly/generated/SCPH1001_dispatch.c")) ? 0 : 1;
}

// The pointer refers to the stored string's own buffer, so do not keep it across a search or a
// reset, which may replace the root.
const char* tessaly_codegen_host_project_root() { return s_host.project_root.c_str(); }

void codegen_host_reset_for_testing() { s_host = HostState{}; }
