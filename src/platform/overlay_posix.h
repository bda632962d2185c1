// Native overlay libraries on this platform: ELF shared objects opened with the dynamic loader, their
// exported symbols walked in the order of the dynamic symbol table, their directories listed, and file
// paths resolved to their canonical form.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens a shared object with every symbol bound now and none made global; null on failure with the
// loader's reason in err (when not null).
void* psx_overlay_posix_library_open(const char* path, char* err, size_t err_size);
void* psx_overlay_posix_library_symbol(void* library, const char* name);
void psx_overlay_posix_library_close(void* library);

// Number of entries of the library's dynamic symbol table, or -1 when it has none.
int psx_overlay_posix_library_export_count(void* library);
// Entry `index` of that table: 1 with its name and address when it is a symbol the library defines and
// exports, 0 for any other entry (undefined, local, absolute), -1 past the end.
int psx_overlay_posix_library_entry(void* library, int index, const char** name, void** address);

// One directory entry that a listing reports: its name and its last modification (nanoseconds since the
// epoch).
using OverlayPosixDirFn = void (*)(void* user, const char* name, uint64_t mtime_ns);

// Lists the regular files of dir whose names hold a '_' and end with suffix (compared exactly, letter
// case included), as "*_*.dll" matches. The callback returns nothing; the listing stops early when it
// sets *stop. Returns the number of names reported, -1 when dir cannot be opened.
int psx_overlay_posix_scan_cache_dir(const char* dir, const char* suffix, OverlayPosixDirFn fn, void* user,
                                     const int* stop);
// Lists the subdirectories of dir whose names begin with prefix. -1 when dir cannot be opened.
int psx_overlay_posix_find_other_cache_tag(const char* dir, const char* prefix, OverlayPosixDirFn fn, void* user);

// The absolute path with every symbolic link, "." and ".." resolved, of an existing file or directory:
// 1 with it in out, 0 when it does not exist or does not fit.
int psx_overlay_posix_realpath(const char* path, char* out, size_t size);
// The same for a file already open as descriptor fd (the path the descriptor refers to now).
int psx_overlay_posix_fd_path(int fd, char* out, size_t size);
