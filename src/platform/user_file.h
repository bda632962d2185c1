// The player's files: the one writer of every user-visible file (cards, settings, bindings, sidecars,
// screenshots, traces, save states, thumbnails) and the reader that only reads regular files.
//
// A write goes to a temporary file in the same folder, is checked byte for byte, forced to disk and renamed
// over the old file, so a crash or a full disk leaves the old file or the new one, never a mix or nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// Replaces the file at path with bytes. The old file's permission bits (and, when allowed, its owner and
// group) carry over; a symbolic link is followed and its target replaced, so the link stays; a link whose
// target does not exist, and a path that names a directory or another non-regular file, are refused. Stale
// temporary files of killed runs in the folder are removed first. On failure the old file is as it was,
// and *error (when not null) holds a whole message naming the file and the reason, e.g. "cannot write
// memcards/card1.mcd: Read-only file system" (the link's target too where the failure was the target's).
bool platform_write_user_file(const std::filesystem::path& path, std::string_view bytes, std::string* error);

// Replaces the file at `relative` beneath the folder `base` with bytes, as platform_write_user_file does
// (a temporary beside it, forced to disk, renamed over it), for files whose path comes from outside: every
// folder on the way is opened from the one before without following a symbolic link, and a link (or any
// other non-regular file) in the file's place is refused rather than followed, so nothing is written
// outside base. `relative` is a relative path without "..". On failure *error (when not null) holds a whole
// message and *error_number (when not null) the reason: ELOOP for a symbolic link on the way or in the
// file's place, EACCES for a file made read-only, else the errno of the step that failed.
bool platform_write_file_beneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                                 std::string_view bytes, std::string* error, int* error_number = nullptr);
// Makes the folder `relative` beneath base the same way (an existing folder is no failure).
bool platform_make_folder_beneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                                  std::string* error, int* error_number = nullptr);

// Appends bytes to the log at path (created when missing), after an LF when the log does not end with one,
// and forces them to disk. A link or a non-regular file is refused. The one way the program appends to a
// file; the log's older lines are never rewritten.
bool platform_append_user_file(const std::filesystem::path& path, std::string_view bytes, std::string* error);

// Reports written where nothing may allocate or lock (a signal handler, a thread watching a wedged run):
// the bytes go to "<path>.tmp" through open and write only, and commit renames it over path, so a reader
// sees the old file or the new one. Every call is async-signal-safe; path is cut to kRawFilePathMax - 1.
inline constexpr std::size_t kRawFilePathMax = 512;
struct PlatformRawFile {
    int fd = -1;
    char path[kRawFilePathMax] = {};
    char tmp[kRawFilePathMax + 4] = {};
};
bool platform_raw_file_open(PlatformRawFile* file, const char* path);
bool platform_raw_file_write(PlatformRawFile* file, const char* data, std::size_t size);
// Closes and renames the temporary over the file; false (and the temporary removed) when anything failed.
bool platform_raw_file_commit(PlatformRawFile* file);
// Writes text over the file in place from the last `mark` byte among its last 64 bytes on (a JSON report's
// closing brace, to add a key before it): false when the file cannot be opened or holds no such byte there.
bool platform_raw_file_replace_tail(const char* path, char mark, const char* text, std::size_t size);

// Test hook: the next `count` writes (every write when count < 0, none when 0) fail while their bytes are
// written, as a full disk would, with the given errno value. Old files stay as they were.
void platform_user_file_inject_write_failure(int error_number, int count);
// Test hook: the next `count` reads of a regular file by platform_read_regular_file (every read when
// count < 0, none when 0) fail after the file opened, as a bad disk would, with the given errno value.
void platform_user_file_inject_read_failure(int error_number, int count);

// Publishes what was made under a temporary name in the destination's folder (a file another program wrote,
// a folder of files written here) with one rename: a regular file is forced to disk first and replaces an
// old file at path, so a reader finds the old one or the new one; a folder needs path to be free or an
// empty folder. On failure nothing moved and *error (when not null) holds the system's reason.
bool platform_publish_user_path(const std::filesystem::path& finished, const std::filesystem::path& path,
                                std::string* error);

// Moves a file the program cannot use (a settings file that does not parse, bindings that cannot be read)
// aside to "<path>.bad", an older one replaced, so that the player's bytes outlive the fresh file written
// in its place. Returns the new path; an empty path when the move failed, with *error (when not null)
// holding the system's reason.
std::filesystem::path platform_move_user_file_aside(const std::filesystem::path& path, std::string* error);

// An advisory lock between processes that share a file: each changes it only while holding the lock on a
// lock file beside it. Opens (creating it empty, mode 0644) the lock file at path and takes its exclusive
// lock, trying for up to wait_ms milliseconds: a handle for platform_unlock_user_file, or -1 when the file
// cannot be opened or the lock stayed taken. The lock goes with the process that held it.
int platform_lock_user_file(const std::filesystem::path& path, int wait_ms);
// Releases and closes a handle from platform_lock_user_file; -1 does nothing.
void platform_unlock_user_file(int handle);

// The suffix of the writer's temporary files, which no reader takes for data.
inline constexpr std::string_view kUserFileTempSuffix = ".tessaly-tmp";

// Opens a regular file for reading ("rb"). A directory, FIFO, device or socket is refused without blocking,
// with *error saying what it is ("... is a directory, not a file"); a missing or unreadable file gives the
// system's reason. *error_number (when not null) receives ENOENT for a missing file, EISDIR for a directory,
// EINVAL for any other non-regular file, or the errno of the failed call. Null on failure.
std::FILE* platform_open_regular_file(const std::filesystem::path& path, std::string* error,
                                      int* error_number = nullptr);

// Reads a whole regular file of at most max_bytes into *out. A larger file is refused (error_number
// EFBIG) without reading much past max_bytes; everything else as platform_open_regular_file. *out is left
// as it was on failure.
bool platform_read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::string* out,
                                std::string* error, int* error_number = nullptr);

// What a path names, in words for a message: "a directory", "a FIFO (named pipe)", "a character device",
// "a block device", "a socket", "a regular file", "a symbolic link", or "missing".
std::string platform_file_kind(const std::filesystem::path& path);
