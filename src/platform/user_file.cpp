// The one writer of the player's files and the regular-file reader.
//
// Temporary files are named ".<name>.<pid>-<nonce>-<n>.tessaly-tmp" and held under an exclusive flock()
// while they are written. The lock dies with the process, so a temporary that can be locked by anyone else
// belongs to a killed run: the next write into the folder removes it. The nonce keeps names unique when a
// container hands the same process id to every run.
#include "platform/user_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;            // as the kernel's own limit for one path
constexpr size_t kTempNameStemChars = 160;  // keeps the temporary's name under NAME_MAX for long names

struct UserFileState {
    std::atomic<uint64_t> temp_serial{0};
    std::atomic<int> fault_errno{0};
    std::atomic<int> fault_count{0};
    std::atomic<int> read_fault_errno{0};
    std::atomic<int> read_fault_count{0};
};

UserFileState s_user_file;

uint64_t process_nonce() {
    static const uint64_t nonce = [] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }();
    return nonce;
}

std::string errno_text(int err) { return std::strerror(err); }

std::string kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string not_a_file(const fs::path& path, mode_t mode) {
    return fmt::format("{} is {}, not a file", path.string(), kind_of_mode(mode));
}

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Takes the next injected failure of one kind, if one is armed.
int take_armed(std::atomic<int>& armed_count, const std::atomic<int>& armed_errno) {
    int count = armed_count.load();
    while (count != 0) {
        if (count < 0) return armed_errno.load();
        if (armed_count.compare_exchange_weak(count, count - 1)) return armed_errno.load();
    }
    return 0;
}

int take_injected_failure() { return take_armed(s_user_file.fault_count, s_user_file.fault_errno); }

// Removes a regular file that no live writer holds. The name is checked again after the lock, so a file
// put in its place meanwhile is never the one removed.
void remove_if_unlocked(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(file.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
        ::unlink(file.c_str());
    ::close(fd);
}

bool is_legacy_temp_name(std::string_view name, std::string_view target_name) {
    // Earlier writers left "<name>.tmp" and "<name>.tmp<pid>" beside the file they replaced.
    if (name.size() < target_name.size() + 4 || name.substr(0, target_name.size()) != target_name) return false;
    std::string_view rest = name.substr(target_name.size());
    if (rest.substr(0, 4) != ".tmp") return false;
    for (char c : rest.substr(4))
        if (c < '0' || c > '9') return false;
    return true;
}

void remove_stale_temporaries(const fs::path& dir, std::string_view target_name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        const bool ours = name.size() > 1 && name[0] == '.' && ends_with(name, kUserFileTempSuffix);
        if (ours || is_legacy_temp_name(name, target_name)) remove_if_unlocked(dir / std::string(name));
    }
    ::closedir(d);
}

// Follows a chain of symbolic links to the file they name. False (with the message) for a loop.
bool resolve_links(const fs::path& path, fs::path* target, bool* through_link, std::string* error) {
    fs::path at = path;
    *through_link = false;
    for (int hops = 0;; hops++) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinkHops) {
            set_error(error, fmt::format("{}: too many levels of symbolic links", path.string()));
            return false;
        }
        std::string buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
            set_error(error, fmt::format("cannot read the symbolic link {}: {}", at.string(),
                                         errno_text(n < 0 ? errno : ENAMETOOLONG)));
            return false;
        }
        buf.resize(static_cast<size_t>(n));
        const fs::path link(buf);
        at = link.is_absolute() ? link : at.parent_path() / link;
        *through_link = true;
    }
    *target = at;
    return true;
}

fs::path temp_path_for(const fs::path& target) {
    std::string stem = target.filename().string();
    if (stem.size() > kTempNameStemChars) stem.resize(kTempNameStemChars);
    const uint64_t n = s_user_file.temp_serial.fetch_add(1);
    return target.parent_path() / fmt::format(".{}.{}-{:016x}-{}{}", stem, static_cast<long>(::getpid()),
                                              process_nonce(), n, kUserFileTempSuffix);
}

// Creates and locks a fresh temporary file beside target. A cleaner in another process may remove the
// name between the create and the lock; the name is then made again.
int create_locked_temp(const fs::path& target, fs::path* tmp_out, int* err_out) {
    for (int attempt = 0; attempt < 8; attempt++) {
        const fs::path tmp = temp_path_for(target);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *err_out = errno;
            return -1;
        }
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            *tmp_out = tmp;
            return fd;
        }
        ::close(fd);
    }
    *err_out = EEXIST;
    return -1;
}

bool write_all(int fd, std::string_view bytes, int* err_out) {
    if (const int injected = take_injected_failure()) {
        *err_out = injected;
        return false;
    }
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err_out = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file's last bytes, on disk, and the file closed, which it is whatever went wrong before (ok false): false
// with the first error in *err_out.
bool write_sync_close(int fd, bool ok, std::string_view bytes, int* err_out) {
    ok = ok && write_all(fd, bytes, err_out);
    if (ok && ::fsync(fd) != 0) {
        *err_out = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        *err_out = errno;
        ok = false;
    }
    return ok;
}

void sync_directory(const fs::path& dir) {
    // The rename is only durable once the folder's entry is on disk. Some file systems refuse to sync a
    // directory; the file itself is already safe then, so that is no failure of the write.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool platform_write_user_file(const fs::path& path, std::string_view bytes, std::string* error) {
    if (path.empty() || !path.has_filename()) {
        set_error(error, fmt::format("\"{}\" is no file name", path.string()));
        return false;
    }
    fs::path target;
    bool through_link = false;
    if (!resolve_links(path, &target, &through_link, error)) return false;
    // Where the failure was the link target's, the message names the target and the link.
    const std::string shown = through_link
                                  ? fmt::format("{} (the target of the link {})", target.string(), path.string())
                                  : path.string();

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno == ENOENT && through_link) {
        // Replacing the link by a regular file would cut the player's card off from where they keep it.
        set_error(error, fmt::format("{} is a symbolic link to {}, which does not exist; the link is left as it is",
                                     path.string(), target.string()));
        return false;
    }
    if (!exists && errno != ENOENT) {
        set_error(error, fmt::format("cannot write {}: {}", shown, errno_text(errno)));
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        set_error(error, not_a_file(through_link ? target : path, old.st_mode));
        return false;
    }
    // The rename would replace a file that the player made read-only (or may not write): that is their word
    // that it stays as it is, whoever runs the program.
    if (exists && ((old.st_mode & 0222) == 0 || (::access(target.c_str(), W_OK) != 0 && errno == EACCES))) {
        set_error(error, fmt::format("{} is read-only (mode {:04o}); it is left as it is", shown, old.st_mode & 07777));
        return false;
    }

    const fs::path dir = target.parent_path();
    remove_stale_temporaries(dir, target.filename().string());

    fs::path tmp;
    int err = 0;
    const int fd = create_locked_temp(target, &tmp, &err);
    if (fd < 0) {
        set_error(error, fmt::format("cannot write {}: {} (creating a file in {})", shown, errno_text(err),
                                     dir.empty() ? "." : dir.string()));
        return false;
    }
    bool ok = true;
    if (exists) {
        // Owner and group first: a change of owner clears the set-id bits that the mode then restores.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            err = errno;
            ok = false;
        }
    }
    // On disk before the rename, so a crash leaves the old file or the new one, never an empty one.
    ok = write_sync_close(fd, ok, bytes, &err);
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        set_error(error, fmt::format("cannot write {}: {}", shown, errno_text(err)));
        return false;
    }
    sync_directory(dir);
    return true;
}

namespace {

// An open folder, closed with its holder.
struct FolderHandle {
    int fd = -1;
    ~FolderHandle() {
        if (fd >= 0) ::close(fd);
    }
};

bool fail_beneath(std::string* error, int* error_number, int err, std::string text) {
    set_error(error, std::move(text));
    if (error_number) *error_number = err;
    return false;
}

// Opens the folder `dir` beneath base, each step from the one before without following a link; `shown`
// names the whole path in messages.
bool open_folder_beneath(const fs::path& base, const fs::path& dir, const std::string& shown, FolderHandle* out,
                         std::string* error, int* error_number) {
    out->fd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out->fd < 0) return fail_beneath(error, error_number, errno, fmt::format("cannot write {}: {}", shown, errno_text(errno)));
    for (const fs::path& part : dir) {
        if (part.empty() || part == ".") continue;
        const int next = ::openat(out->fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            struct stat st {};
            const bool link = ::fstatat(out->fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (link || err == ELOOP)
                return fail_beneath(error, error_number, ELOOP, fmt::format("{} goes through the symbolic link {}", shown, part.string()));
            return fail_beneath(error, error_number, err, fmt::format("cannot write {}: {}", shown, errno_text(err)));
        }
        ::close(out->fd);
        out->fd = next;
    }
    return true;
}

// The folder that holds `relative` beneath base, opened so, and the name `relative` has in it.
bool open_parent_beneath(const fs::path& base, const fs::path& relative, FolderHandle* dir, std::string* name,
                         std::string* error, int* error_number) {
    const std::string shown = relative.string();
    if (relative.empty() || relative.is_absolute() || !relative.has_filename())
        return fail_beneath(error, error_number, EINVAL, fmt::format("\"{}\" is no relative file name", shown));
    for (const fs::path& part : relative)
        if (part == "..") return fail_beneath(error, error_number, EINVAL, fmt::format("{} leaves its folder", shown));
    if (!open_folder_beneath(base, relative.parent_path(), shown, dir, error, error_number)) return false;
    *name = relative.filename().string();
    return true;
}

}  // namespace

bool platform_make_folder_beneath(const fs::path& base, const fs::path& relative, std::string* error, int* error_number) {
    const std::string shown = relative.string();
    FolderHandle dir;
    std::string name;
    if (!open_parent_beneath(base, relative, &dir, &name, error, error_number)) return false;
    if (::mkdirat(dir.fd, name.c_str(), 0777) == 0) return true;
    const int err = errno;
    struct stat st {};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        if (S_ISLNK(st.st_mode))
            return fail_beneath(error, error_number, ELOOP, fmt::format("{} is a symbolic link; it is left as it is", shown));
    }
    return fail_beneath(error, error_number, err, fmt::format("cannot make the folder {}: {}", shown, errno_text(err)));
}

bool platform_write_file_beneath(const fs::path& base, const fs::path& relative, std::string_view bytes,
                                 std::string* error, int* error_number) {
    const std::string shown = relative.string();
    FolderHandle dir;
    std::string name;
    if (!open_parent_beneath(base, relative, &dir, &name, error, error_number)) return false;
    struct stat old {};
    if (::fstatat(dir.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(old.st_mode))
            return fail_beneath(error, error_number, ELOOP, fmt::format("{} is a symbolic link; it is left as it is", shown));
        if (!S_ISREG(old.st_mode)) return fail_beneath(error, error_number, EINVAL, not_a_file(relative, old.st_mode));
        if ((old.st_mode & 0222) == 0)
            return fail_beneath(error, error_number, EACCES,
                                fmt::format("{} is read-only (mode {:04o}); it is left as it is", shown, old.st_mode & 07777));
    } else if (errno != ENOENT) {
        return fail_beneath(error, error_number, errno, fmt::format("cannot write {}: {}", shown, errno_text(errno)));
    }
    const std::string tmp = temp_path_for(fs::path(name)).string();
    const int fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return fail_beneath(error, error_number, errno, fmt::format("cannot write {}: {}", shown, errno_text(errno)));
    ::flock(fd, LOCK_EX);  // a live writer's temporary, which no cleaner removes
    int err = 0;
    // The rename replaces whatever entry holds the name by then, never writing through it.
    bool ok = write_sync_close(fd, true, bytes, &err);
    if (ok && ::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlinkat(dir.fd, tmp.c_str(), 0);
        return fail_beneath(error, error_number, err, fmt::format("cannot write {}: {}", shown, errno_text(err)));
    }
    ::fsync(dir.fd);
    return true;
}

bool platform_append_user_file(const fs::path& path, std::string_view bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        set_error(error, fmt::format("cannot append to {}: {}", path.string(), errno_text(errno)));
        return false;
    }
    int err = 0;
    bool ok = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = errno ? errno : EINVAL;
        ok = false;
    }
    // A line cut short by a crash is closed first, so the next record starts a line of its own.
    if (ok && st.st_size > 0) {
        char last = '\n';
        const int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (rfd >= 0) {
            if (::pread(rfd, &last, 1, st.st_size - 1) != 1) last = '\n';
            ::close(rfd);
        }
        if (last != '\n') ok = write_all(fd, "\n", &err);
    }
    ok = write_sync_close(fd, ok, bytes, &err);
    if (!ok) set_error(error, fmt::format("cannot append to {}: {}", path.string(), errno_text(err)));
    return ok;
}

bool platform_raw_file_open(PlatformRawFile* file, const char* path) {
    file->fd = -1;
    std::size_t n = 0;
    for (; path[n] && n + 1 < kRawFilePathMax; ++n) file->path[n] = path[n];
    file->path[n] = 0;
    std::memcpy(file->tmp, file->path, n);
    std::memcpy(file->tmp + n, ".tmp", 5);
    file->fd = ::open(file->tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return file->fd >= 0;
}

bool platform_raw_file_replace_tail(const char* path, char mark, const char* text, std::size_t size) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char tail[64];
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const off_t from = end > static_cast<off_t>(sizeof tail) ? end - static_cast<off_t>(sizeof tail) : 0;
    const ssize_t got = end > 0 ? ::pread(fd, tail, static_cast<std::size_t>(end - from), from) : -1;
    ssize_t at = got - 1;
    while (at >= 0 && tail[at] != mark) --at;
    bool ok = false;
    if (at >= 0) {
        const off_t offset = from + at;
        ok = ::pwrite(fd, text, size, offset) == static_cast<ssize_t>(size) &&
             ::ftruncate(fd, offset + static_cast<off_t>(size)) == 0;
    }
    ::close(fd);
    return ok;
}

bool platform_raw_file_write(PlatformRawFile* file, const char* data, std::size_t size) {
    if (file->fd < 0) return false;
    while (size > 0) {
        const ssize_t w = ::write(file->fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ::close(file->fd);
            ::unlink(file->tmp);
            file->fd = -1;
            return false;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

bool platform_raw_file_commit(PlatformRawFile* file) {
    if (file->fd < 0) return false;
    const bool closed = ::close(file->fd) == 0;
    file->fd = -1;
    if (closed && ::rename(file->tmp, file->path) == 0) return true;
    ::unlink(file->tmp);
    return false;
}

void platform_user_file_inject_write_failure(int error_number, int count) {
    s_user_file.fault_count.store(0);
    s_user_file.fault_errno.store(error_number);
    s_user_file.fault_count.store(error_number ? count : 0);
}

void platform_user_file_inject_read_failure(int error_number, int count) {
    s_user_file.read_fault_count.store(0);
    s_user_file.read_fault_errno.store(error_number);
    s_user_file.read_fault_count.store(error_number ? count : 0);
}

bool platform_publish_user_path(const fs::path& finished, const fs::path& path, std::string* error) {
    struct stat st{};
    if (::lstat(finished.c_str(), &st) != 0) {
        set_error(error, errno_text(errno));
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // Whoever wrote it may not have forced it to disk; the rename must not publish an empty file.
        const int fd = ::open(finished.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            set_error(error, errno_text(err));
            return false;
        }
        ::close(fd);
    }
    if (::rename(finished.c_str(), path.c_str()) != 0) {
        set_error(error, errno_text(errno));
        return false;
    }
    sync_directory(path.parent_path());
    return true;
}

fs::path platform_move_user_file_aside(const fs::path& path, std::string* error) {
    fs::path bad = path;
    bad += ".bad";
    std::error_code ec;
    fs::remove(bad, ec);
    fs::rename(path, bad, ec);
    if (!ec) return bad;
    set_error(error, ec.message());
    return {};
}

std::string platform_file_kind(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    return kind_of_mode(st.st_mode);
}

std::FILE* platform_open_regular_file(const fs::path& path, std::string* error, int* error_number) {
    auto fail = [&](int code, std::string text) -> std::FILE* {
        if (error_number) *error_number = code;
        set_error(error, std::move(text));
        return nullptr;
    };
    // stat first: a socket cannot be opened at all, and its message should still say what it is.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        return fail(e, fmt::format("cannot read {}: {}", path.string(), errno_text(e)));
    }
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, not_a_file(path, st.st_mode));
    // O_NONBLOCK: if a FIFO took the file's place since the stat, the open returns instead of waiting for a
    // writer; the fstat below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        return fail(e, fmt::format("cannot read {}: {}", path.string(), errno_text(e)));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, not_a_file(path, st.st_mode));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        return fail(e, fmt::format("cannot read {}: {}", path.string(), errno_text(e)));
    }
    return f;
}

bool platform_read_regular_file(const fs::path& path, std::uint64_t max_bytes, std::string* out, std::string* error,
                                int* error_number) {
    std::FILE* f = platform_open_regular_file(path, error, error_number);
    if (!f) return false;
    if (const int injected = take_armed(s_user_file.read_fault_count, s_user_file.read_fault_errno)) {
        std::fclose(f);
        if (error_number) *error_number = injected;
        set_error(error, fmt::format("cannot read {}: {}", path.string(), errno_text(injected)));
        return false;
    }
    std::string data;
    char buf[65536];
    bool larger = false;
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n == 0) break;
        const uint64_t room = max_bytes - data.size();
        if (n > room) {
            larger = true;
            break;
        }
        data.append(buf, n);
    }
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (larger) {
        if (error_number) *error_number = EFBIG;
        set_error(error, fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
        return false;
    }
    if (read_error) {
        if (error_number) *error_number = EIO;
        set_error(error, fmt::format("cannot read {}: {}", path.string(), errno_text(EIO)));
        return false;
    }
    if (out) *out = std::move(data);
    return true;
}

int platform_lock_user_file(const fs::path& path, int wait_ms) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    constexpr long kRetryNanos = 1'000'000;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= wait_ms) break;
        const timespec pause{0, kRetryNanos};
        ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
    return -1;
}

void platform_unlock_user_file(int handle) {
    if (handle < 0) return;
    ::flock(handle, LOCK_UN);
    ::close(handle);
}
