/*
 * Chooses the compiler backend for overlays and brings paths into one canonical form. Resolving
 * stores the effective backend and a message in s_backend, which the two getters read, so they
 * give 0 and an empty string until the first resolve. Both canonicalising functions get a resolved
 * path from the platform layer and pass it through the prefix stripper, and a 0 from either step
 * means failure.
 */
#include "overlay/overlay_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/overlay_posix.h"

namespace {

struct BackendState {
    int active = 0;
    char msg[256] = {};
};
BackendState s_backend;

// The mode a text names: 1, 3, 4, or 0 (auto) for anything else.
int mode_of(const char* text) {
    if (!text) return 0;
    if (!std::strcmp(text, "gcc")) return kOverlayBackendGcc;
    if (!std::strcmp(text, "tcc")) return kOverlayBackendTcc;
    if (!std::strcmp(text, "auto-no-gcc")) return kOverlayBackendAutoNoGcc;
    return 0;
}

}  // namespace

int overlay_backend_resolve(const char* requested, int gcc_toolchain_available) {
    int want = mode_of(requested);
    const char* env = std::getenv("PSX_OVERLAY_BACKEND");
    // mode_of gives 0 for auto and for unknown text alike, so auto is compared separately: it
    // overrides the request, while an unknown value is ignored. With gcc requested, auto in the
    // environment and no toolchain, the result is tcc; without the variable it would be gcc,
    // toolchain or not.
    if (env && *env && (mode_of(env) != 0 || !std::strcmp(env, "auto"))) want = mode_of(env);
    int effective;
    if (want == kOverlayBackendGcc)
        effective = kOverlayBackendGcc;
    else if (want == kOverlayBackendTcc || want == kOverlayBackendAutoNoGcc)
        effective = kOverlayBackendTcc;
    else
        effective = gcc_toolchain_available ? kOverlayBackendGcc : kOverlayBackendTcc;
    s_backend.active = effective;
    std::snprintf(s_backend.msg, sizeof s_backend.msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  overlay_backend_name(want), overlay_backend_name(effective), gcc_toolchain_available);
    return effective;
}

const char* overlay_backend_name(int code) {
    switch (code) {
    case kOverlayBackendTcc: return "tcc";
    case kOverlayBackendAutoNoGcc: return "auto-no-gcc";
    case kOverlayBackendGcc: return "gcc";
    default: return "auto";
    }
}

int overlay_backend_active() { return s_backend.active; }
const char* overlay_backend_last_msg() { return s_backend.msg; }

int overlay_path_canonicalize(const char* path, char* out, size_t size) {
    char buf[1024];
    if (!path || !*path || !psx_overlay_posix_realpath(path, buf, sizeof buf)) return 0;
    return overlay_path_strip_extended_prefix(buf, out, size);
}

int overlay_path_canonicalize_handle(int fd, char* out, size_t size) {
    char buf[1024];
    if (!psx_overlay_posix_fd_path(fd, buf, sizeof buf)) return 0;
    return overlay_path_strip_extended_prefix(buf, out, size);
}

int overlay_path_strip_extended_prefix(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return 0;
    const size_t len = std::strlen(path);
    if (len == 0 || len >= 1023) return 0;
    // The result is built in a local buffer, so path and out may be the same memory, and out stays
    // untouched when the result does not fit.
    char buf[1024];
    // The longer prefix must be tested first, since the shorter one matches it too:
    // \\?\UNC\srv\share has to become \\srv\share, not UNC\srv\share. A drive path such as
    // \\?\C:\g becomes C:\g.
    if (!std::strncmp(path, "\\\\?\\UNC\\", 8))
        std::snprintf(buf, sizeof buf, "\\\\%s", path + 8);
    else if (!std::strncmp(path, "\\\\?\\", 4))
        std::snprintf(buf, sizeof buf, "%s", path + 4);
    else
        std::snprintf(buf, sizeof buf, "%s", path);
    const size_t n = std::strlen(buf);
    if (n + 1 > size) return 0;
    std::memcpy(out, buf, n + 1);
    return 1;
}
