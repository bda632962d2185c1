#include "base/diagnostics_dir.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Two buffers: a new name goes into the one no reader is pointed at, then the pointer moves to it.
struct DiagnosticsDir {
    char names[2][kDiagnosticsPathMax] = {};
    std::atomic<const char*> current{names[0]};
    std::atomic<bool> settled{false};
    int next = 1;
};
DiagnosticsDir s_diag;

// Makes dir and the folders above it that are missing, as mkdir -p does.
bool make_folders(const char* dir) {
    char path[kDiagnosticsPathMax];
    const std::size_t n = std::strlen(dir);
    if (n == 0 || n >= sizeof path) return false;
    std::memcpy(path, dir, n + 1);
    for (std::size_t k = 1; k <= n; ++k) {
        if (path[k] != '/' && path[k] != 0) continue;
        const char kept = path[k];
        path[k] = 0;
        if (::mkdir(path, 0755) != 0 && errno != EEXIST) return false;
        path[k] = kept;
    }
    struct stat st {};
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void diagnostics_dir_set(const char* dir, bool provisional) {
    char* into = s_diag.names[s_diag.next];
    std::size_t n = 0;
    if (dir)
        for (; dir[n] && n + 1 < kDiagnosticsPathMax; ++n) into[n] = dir[n];
    into[n] = 0;
    if (dir && dir[n]) into[0] = 0;  // too long to be used whole: none rather than another folder
    s_diag.next ^= 1;
    s_diag.current.store(into, std::memory_order_release);
    s_diag.settled.store(into[0] != 0 && !provisional, std::memory_order_release);
}

const char* diagnostics_dir() { return s_diag.current.load(std::memory_order_acquire); }

bool diagnostics_settled() { return s_diag.settled.load(std::memory_order_acquire); }

bool diagnostics_path(const char* name, char* out, std::size_t capacity) {
    if (capacity) out[0] = 0;
    const char* dir = diagnostics_dir();
    const std::size_t d = std::strlen(dir), n = name ? std::strlen(name) : 0;
    if (d == 0 || n == 0 || d + 1 + n + 1 > capacity) return false;
    struct stat st {};
    if ((::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) && !make_folders(dir)) return false;
    std::memcpy(out, dir, d);
    out[d] = '/';
    std::memcpy(out + d + 1, name, n + 1);
    return true;
}
