// The compiler back end whose shards autocompile produces, and the canonical form of the paths that guard
// shard publication.
#pragma once

#include <cstddef>

inline constexpr int kOverlayBackendGcc = 1;
inline constexpr int kOverlayBackendTcc = 3;
inline constexpr int kOverlayBackendAutoNoGcc = 4;

// The effective back end (gcc or tcc) for the requested mode ("gcc", "tcc", "auto-no-gcc", anything else
// auto), which PSX_OVERLAY_BACKEND replaces when it names one of those or "auto".
int overlay_backend_resolve(const char* requested, int gcc_toolchain_available);
// "tcc" for 3, "auto-no-gcc" for 4, "gcc" for 1, "auto" otherwise.
const char* overlay_backend_name(int code);
// The last resolved code (0 before the first resolution).
int overlay_backend_active();
// The last resolution's message.
const char* overlay_backend_last_msg();

// 1 with the canonical absolute path of an existing file or directory in out, 0 otherwise.
int overlay_path_canonicalize(const char* path, char* out, size_t size);
// The same for a file already open as descriptor fd.
int overlay_path_canonicalize_handle(int fd, char* out, size_t size);
// Canonical path text as another system's path query returns it: an extended-length network prefix
// "\\?\UNC\server\share" becomes "\\server\share" and a plain extended-length prefix "\\?\" is dropped.
// 1 when the result fits in out with its terminator.
int overlay_path_strip_extended_prefix(const char* path, char* out, size_t size);
