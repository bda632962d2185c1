#include "overlay/overlay_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/runtime_paths.h"
#include "core/dispatch.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/user_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCaptureName = "overlay_captures.json";
constexpr uint64_t kEnvFileMaxBytes = 1 << 20;

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool read_env_file(const fs::path& file, std::string* captures, std::string* root) {
    std::string text;
    if (!platform_read_regular_file(file, kEnvFileMaxBytes, &text, nullptr)) return false;
    overlay_env_file_values(text, captures, root);
    return true;
}

std::vector<fs::path> env_file_candidates(const std::string& env_file_dir, const fs::path& exe_dir) {
    std::vector<fs::path> c;
    if (!env_file_dir.empty()) {
        c.push_back(fs::path(env_file_dir) / ".tessaly.env");
        c.push_back(fs::path(env_file_dir) / ".env");
    }
    c.push_back(exe_dir / ".tessaly.env");
    return c;
}

// The capture folder is made, and files in it renamed and handed to the compile command: it has to be a
// folder of this user's, not one another user set up (or points to) for the program to write into.
bool owned_folder(const fs::path& dir, std::string* why) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = "the folder belongs to another user";
        return false;
    }
    return true;
}

// The tcc tier's command from the tool chain shipped beside the program, as an argument vector: every
// path stays one argument whatever characters it holds.
std::vector<std::string> bundled_tcc_command(const fs::path& toolchain, const fs::path& exe_dir,
                                             const std::string& capture_path, const std::string& game_config) {
    std::vector<std::string> argv = {(toolchain / "python" / "bin" / "python3").string(),
                                     (toolchain / "compile_overlays.py").string(),
                                     "--captures",
                                     capture_path,
                                     "--game-toml",
                                     game_config.empty() ? std::string("game.toml") : game_config,
                                     "--recompiler",
                                     (toolchain / "psx_translate").string(),
                                     "--runtime-include",
                                     (toolchain / "include").string(),
                                     "--out-dir",
                                     (exe_dir / "cache").string()};
    if (g_psx_cps_mode) argv.emplace_back("--cps");
    argv.insert(argv.end(), {"--compiler", "tcc", "--tcc", (toolchain / "tcc" / "tcc").string()});
    return argv;
}

}  // namespace

void overlay_env_file_values(const std::string& text, std::string* captures, std::string* root) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        const std::string line = trim(text.substr(at, lf - at));
        at = lf + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") *captures = value;
        if (key == "PSX_OVERLAY_CAPTURE_ROOT") *root = value;
    }
}

std::string resolve_overlay_capture_path(const std::string& project_root, const std::string& exe_dir,
                                         const std::string& game_id, const std::string& env_file_dir) {
    const fs::path E = exe_dir;
    std::string captures = env_text("PSX_OVERLAY_CAPTURES"), root = env_text("PSX_OVERLAY_CAPTURE_ROOT");
    fs::path base = project_root;
    if (captures.empty() && root.empty()) {
        for (const fs::path& file : env_file_candidates(env_file_dir, E)) {
            std::string c, r;
            if (!read_env_file(file, &c, &r)) continue;
            if (!c.empty()) captures = c;
            if (!r.empty()) root = r;
            if (!c.empty() || !r.empty()) base = file.parent_path();
            if (!captures.empty() || !root.empty()) break;
        }
    }
    fs::path path;
    if (!captures.empty())
        path = fs::path(captures).is_absolute() ? fs::path(captures) : base / captures;
    else if (!root.empty())
        path = (fs::path(root).is_absolute() ? fs::path(root) : base / root) / game_id / kCaptureName;
    else
        path = E / kCaptureName;
    std::error_code ec;
    const fs::path dir = path.parent_path();
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "tessaly: cannot create overlay capture store %s: %s\n", dir.string().c_str(),
                     ec.message().c_str());
        return (E / kCaptureName).string();
    }
    std::string why;
    if (path != E / kCaptureName && !owned_folder(dir.empty() ? fs::path(".") : dir, &why)) {
        std::fprintf(stderr, "tessaly: overlay capture store %s not used (%s); captures go beside the program\n",
                     dir.string().c_str(), why.c_str());
        return (E / kCaptureName).string();
    }
    return path.lexically_normal().string();
}

void overlay_startup_setup(int argc, char** argv, const OverlayStartupInputs& in) {
    const fs::path E = exe_dir_from_argv(argc > 0 ? argv[0] : nullptr);
    const std::string cache = (E / "cache").string();
    std::string capture = resolve_overlay_capture_path(in.project_root, E.string(), in.game_id, in.env_file_dir);
    if (!overlay_capture_set_path(capture.c_str())) {
        capture = (E / kCaptureName).string();
        if (!overlay_capture_set_path(capture.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("tessaly: additive overlay capture store = %s (+ .d history)\n", capture.c_str());

    std::string persist;
    if (in.capture_history && !in.capture_persist_dir.empty()) {
        const fs::path dir = fs::path(in.project_root) / in.capture_persist_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            std::fprintf(stderr, "tessaly: cannot create overlay capture history %s: %s\n", dir.string().c_str(),
                         ec.message().c_str());
        else
            persist = dir.string();
    }
    overlay_capture_configure_history(in.capture_history, persist.empty() ? nullptr : persist.c_str(),
                                      in.game_id.c_str());
    overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("tessaly: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
    overlay_autocapture_set_enabled(0);

    const int gcc = in.has_autocompile_cmd ? autocompile_toolchain_available() : 0;
    const char* backend_request = in.backend.empty() ? nullptr : in.backend.c_str();
    const int backend = overlay_backend_resolve(backend_request, gcc);

    std::string command;
    std::vector<std::string> command_argv;
    if (backend != kOverlayBackendTcc) {
        if (in.has_autocompile_cmd) command = in.autocompile_cmd;
    } else if (in.has_autocompile_cmd_tcc) {
        command = in.autocompile_cmd_tcc;
    } else {
        const fs::path T = E / "overlay_toolchain";
        std::error_code ec;
        if (fs::exists(T / "python" / "bin" / "python3", ec)) {
            command_argv = bundled_tcc_command(T, E, capture, in.game_config_path);
            std::printf("tessaly: tcc tier using bundled toolchain (%s)\n", T.string().c_str());
        } else {
            std::printf("tessaly: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        T.string().c_str());
        }
    }
    const std::string override_cmd = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (!override_cmd.empty()) {
        command = override_cmd;
        command_argv.clear();
        std::printf("tessaly: overlay autocompile command overridden by environment\n");
    }
    const char* off = std::getenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
    if (off && *off && *off != '0') {
        std::printf("tessaly: overlay autocompile disabled by environment\n");
    } else if (!command.empty() || !command_argv.empty()) {
        autocompile_set_cache_paths(cache.c_str(), capture.c_str());
        std::string cwd = in.project_root;
        const std::string cwd_override = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD");
        if (!cwd_override.empty()) cwd = cwd_override;
        if (!command_argv.empty())
            autocompile_configure_argv(command_argv, cwd.c_str());
        else
            autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("tessaly: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(backend), cache.c_str(), capture.c_str());
    }
    code_provider_init(backend_request, gcc);
    std::fflush(stdout);
}
