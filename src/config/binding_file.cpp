/*
 * Reads and writes binding files while a process-wide set remembers the paths that must not be
 * written. A clean read, a missing file or a successful move takes a path out of the set; a file
 * that can be neither taken nor moved puts it in. Writes look the path up first, so the protection
 * works only when the file was read before it is written. The mutex covers one lookup or change at
 * a time, not a read together with the write that follows it.
 */
#include "config/binding_file.h"

#include "platform/user_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace {

struct BindingFiles {
    std::mutex lock;
    std::set<std::string> kept;  // paths this run leaves alone
};
BindingFiles s_binding_files;

// Whether the refusal is new.
bool keep(const std::string& path, bool kept) {
    std::lock_guard<std::mutex> guard(s_binding_files.lock);
    // insert().second is true only for a path not yet in the set, which is how leave_alone prints
    // its line once however often the file is read again.
    if (kept) return s_binding_files.kept.insert(path).second;
    s_binding_files.kept.erase(path);
    return false;
}

bool is_kept(const std::string& path) {
    std::lock_guard<std::mutex> guard(s_binding_files.lock);
    return s_binding_files.kept.count(path) != 0;
}

bool by_game(BindingFileOwner owner) { return owner == BindingFileOwner::kGame; }

// problem: what is wrong with the file, as words that follow its name.
void say(BindingFileOwner owner, const std::string& path, const std::string& problem, const std::string& outcome) {
    std::fprintf(stderr, "%s %s %s; %s\n", by_game(owner) ? "tessaly: key bindings:" : "[launcher]", path.c_str(),
                 problem.c_str(), outcome.c_str());
}

// Said once per run and file: the shared files are read again before every write.
BindingFileState leave_alone(BindingFileOwner owner, const std::string& path, const std::string& problem,
                             const std::string& why) {
    if (keep(path, true)) {
        say(owner, path, problem,
            why + "it is left as it is and the " + (by_game(owner) ? "game" : "launcher") +
                "'s changes to it are not saved this run");
    }
    return BindingFileState::kKept;
}

BindingFileState move_aside(BindingFileOwner owner, const std::string& path, const std::string& problem) {
    std::string why;
    // An empty result means the move failed, with the reason in why; the file is then still in
    // place, so it has to be protected from writes instead.
    const std::string bad = platform_move_user_file_aside(path, &why).string();
    if (bad.empty()) {
        return leave_alone(owner, path, problem, "it could not be moved to " + path + ".bad (" + why + "), so ");
    }
    // The name is free again, so an earlier refusal must go or the write of the fresh file would
    // be turned down.
    keep(path, false);
    say(owner, path, problem, "it was moved to " + bad + " and the default bindings are used");
    return BindingFileState::kSetAside;
}

std::string read_failure(const std::string& path, int error_number, std::uint64_t max_bytes) {
    // EFBIG is taken to mean the max_bytes limit, EISDIR and EINVAL that the path names something
    // other than a regular file.
    if (error_number == EFBIG) return "could not be read (it is larger than " + std::to_string(max_bytes) + " bytes)";
    if (error_number == EISDIR || error_number == EINVAL) return "is " + platform_file_kind(path) + ", not a file";
    return std::string("could not be read (") + std::strerror(error_number) + ")";
}

}  // namespace

bool binding_file_is_text(std::string_view bytes) {
    for (const char c : bytes) {
        // Compared unsigned, since a plain char may be signed: the UTF-8 byte 0xC3 would be -61,
        // below 0x20, and accented text would be refused.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || u == 0x7F) return false;
    }
    return true;
}

BindingFileRead binding_file_read(const std::string& path, std::uint64_t max_bytes, BindingFileOwner owner) {
    BindingFileRead r;
    if (path.empty()) return r;
    int error_number = 0;
    if (platform_read_regular_file(path, max_bytes, &r.text, nullptr, &error_number)) {
        if (binding_file_is_text(r.text)) {
            keep(path, false);
            r.state = BindingFileState::kRead;
            return r;
        }
        // Rejected bytes must not reach the caller, and error number 0 selects the "is not a text
        // file" wording below.
        r.text.clear();
        error_number = 0;
    } else if (error_number == ENOENT) {
        // With no file there is nothing left to protect, so the path becomes writable again.
        keep(path, false);
        return r;
    }
    const std::string problem = error_number ? read_failure(path, error_number, max_bytes) : "is not a text file";
    // Something that is no file at all (a folder, a pipe) is not the player's bindings to carry away.
    const bool movable = owner != BindingFileOwner::kShared && error_number != EISDIR && error_number != EINVAL;
    r.state = movable ? move_aside(owner, path, problem) : leave_alone(owner, path, problem, "");
    return r;
}

BindingFileState binding_file_set_aside(const std::string& path, const char* problem, BindingFileOwner owner) {
    return move_aside(owner, path, problem ? problem : "is not a binding file");
}

bool binding_file_write(const std::string& path, std::string_view text, std::string* error) {
    if (path.empty() || is_kept(path)) return false;
    return platform_write_user_file(path, text, error);
}
