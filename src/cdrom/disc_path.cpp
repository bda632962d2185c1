/*
 * Decides which file to mount for the path a player chose and which file holds the data track.
 * resolve_disc_path takes one of three ways: a CHD is used as it is, a cue sheet is checked and if
 * need be replaced by a data file, and a bare track image is exchanged for a cue sheet that lists
 * it. The helpers search the folder around the chosen file and word the messages. File system
 * errors are taken through error codes and read as "not there".
 */
#include "cdrom/disc_path.h"

#include <system_error>
#include <vector>

#include "cdrom/cue_sheet.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

// The order matters: find_sibling_image tries these from left to right, so a .bin wins over an
// .iso of the same name.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

std::string utf8_name(const fs::path& p) {
    const std::u8string u = p.filename().u8string();
    return std::string(u.begin(), u.end());
}

bool has_image_extension(const fs::path& p) {
    for (const char* ext : kImageExtensions)
        if (path_has_extension_ci(p, ext)) return true;
    return false;
}

// Follows links, so a link whose target is gone counts as absent.
bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

bool exists_not_directory(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// When no absolute path can be formed, the path is handed back as given.
fs::path absolute_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Asks the file system first, so two spellings or links that lead to one file compare as equal.
bool same_file_path(const fs::path& a, const fs::path& b) {
    if (exists_quiet(a) && exists_quiet(b)) {
        std::error_code ec;
        const bool same = fs::equivalent(a, b, ec);
        if (!ec && same) return true;
    }
    // Reached for files that do not exist or were not found equal; this compares the spelling
    // alone, after "." and ".." are folded.
    return a.lexically_normal() == b.lexically_normal();
}

bool sheet_lists(const CueSheet& sheet, const fs::path& track_file) {
    // A sheet that cannot be mounted must not take over from a track file that can.
    if (!sheet.usable()) return false;
    for (const auto& f : sheet.files)
        if (same_file_path(f.path, track_file)) return true;
    return false;
}

// Tries the sheet of the same name first, then the other .cue files in the folder. If several list
// the track, the first in directory order is taken, and that order is not fixed. Returns an empty
// path when none lists it.
fs::path find_owning_cue(const fs::path& track_file) {
    fs::path candidate = track_file;
    candidate.replace_extension(".cue");
    if (exists_quiet(candidate) && sheet_lists(parse_cue_sheet(candidate), track_file)) return candidate;
    std::error_code ec;
    const fs::path folder = track_file.parent_path();
    if (!fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = folder / it->path().filename();
        // The sheet of the same name has already been tried above, so it is not parsed again.
        if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate)) continue;
        if (sheet_lists(parse_cue_sheet(entry), track_file)) return entry;
    }
    return {};
}

// Looks for a data file named like the sheet. The direct tries use lower-case extensions; the
// folder walk then also finds "GAME.BIN" beside "GAME.cue" on a file system that tells case apart.
fs::path find_sibling_image(const fs::path& cue) {
    for (const char* ext : kImageExtensions) {
        fs::path p = cue;
        p.replace_extension(ext);
        if (exists_not_directory(p)) return p;
    }
    std::error_code ec;
    const fs::path folder = cue.parent_path();
    if (!fs::is_directory(folder, ec)) return {};
    const fs::path stem = cue.stem();
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = folder / it->path().filename();
        if (entry.stem() == stem && has_image_extension(entry) && exists_not_directory(entry)) return entry;
    }
    return {};
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string redirect_message(const std::string& mounted, const std::string& chosen, size_t tracks) {
    return "Mounting " + quoted(mounted) + " instead of " + quoted(chosen) + " so the disc's " +
           std::to_string(tracks) + " tracks (including CD audio) are available.";
}

std::string fallback_message(const std::string& cue, const std::string& mounted) {
    return "The cue sheet " + quoted(cue) + " does not resolve to a usable BINARY payload; falling back to " +
           quoted(mounted) + ". CD audio tracks described by the cue will not be available.";
}

// The causes are tested in order, from a sheet that could not be read to files that are missing,
// so the sentence names the most basic problem.
std::string unusable_sheet_message(const CueSheet& sheet, const std::string& cue) {
    if (!sheet.read_ok) return "The cue sheet " + quoted(cue) + " could not be read: " + sheet.read_error + ".";
    if (sheet.has_non_binary_file())
        return "The cue sheet " + quoted(cue) +
               " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot "
               "be mounted.";
    if (sheet.files.empty()) return "The cue sheet " + quoted(cue) + " names no FILE.";
    std::string missing;
    for (const auto& f : sheet.files) {
        if (f.found) continue;
        if (!missing.empty()) missing += ", ";
        missing += quoted(f.name);
    }
    return "The cue sheet " + quoted(cue) + " references files that are not next to it: " + missing + ".";
}

}  // namespace

// An empty choice gives an empty result. Otherwise mount_path and data_path start out as the
// chosen file and change only where a rule below applies, so an early return means "mount what was
// chosen".
DiscPathResolution resolve_disc_path(const fs::path& chosen) {
    DiscPathResolution r;
    if (chosen.empty()) return r;
    r.requested_path = absolute_or_self(chosen);
    r.mount_path = r.data_path = r.requested_path;
    if (r.requested_path.empty() || path_has_extension_ci(r.requested_path, ".chd")) return r;

    if (path_has_extension_ci(r.requested_path, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(r.requested_path);
        const uint64_t data_index = sheet.data_file_index();
        if (sheet.usable()) {
            r.is_cue = true;
            // The index may lie past the list, so it is checked before use; data_path then stays
            // the sheet itself.
            if (data_index < sheet.files.size()) r.data_path = sheet.files[data_index].path;
            return r;
        }
        // A sheet that cannot be read at all (too large, no file, a FIFO) is no sheet to stand in for: what is
        // wrong with it is told, and no file beside it is mounted silently in its place.
        if (!sheet.read_ok) {
            r.message = unusable_sheet_message(sheet, utf8_name(r.requested_path));
            return r;
        }
        fs::path fallback;
        // The replacement is sought in order of likelihood: the sheet's data file, then its first
        // BINARY file that exists, then an image named like the sheet.
        if (data_index < sheet.files.size() && sheet.files[data_index].binary && sheet.files[data_index].found)
            fallback = sheet.files[data_index].path;
        for (size_t i = 0; fallback.empty() && i < sheet.files.size(); ++i)
            if (sheet.files[i].binary && sheet.files[i].found) fallback = sheet.files[i].path;
        if (fallback.empty()) fallback = find_sibling_image(r.requested_path);
        if (!fallback.empty()) {
            r.mount_path = r.data_path = absolute_or_self(fallback);
            // is_cue stays false here, because the mounted file is no longer a sheet.
            r.fell_back_to_data_file = true;
            r.message = fallback_message(utf8_name(r.requested_path), utf8_name(r.mount_path));
            return r;
        }
        r.message = unusable_sheet_message(sheet, utf8_name(r.requested_path));
        return r;
    }

    if (has_image_extension(r.requested_path)) {
        const fs::path cue = find_owning_cue(r.requested_path);
        // No sheet lists this file, so the image is mounted alone and without a message.
        if (cue.empty()) return r;
        const CueSheet sheet = parse_cue_sheet(cue);
        r.mount_path = absolute_or_self(cue);
        const uint64_t data_index = sheet.data_file_index();
        if (data_index < sheet.files.size()) r.data_path = sheet.files[data_index].path;
        r.is_cue = true;
        r.redirected_to_owning_cue = true;
        // With a single track the redirect changes nothing the player would miss, so no message is
        // given.
        if (sheet.tracks.size() >= 2)
            r.message = redirect_message(utf8_name(r.mount_path), utf8_name(r.requested_path), sheet.tracks.size());
    }
    return r;
}

}  // namespace TessalyV4
