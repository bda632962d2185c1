/*
 * Reads a cue sheet line by line into a list of files and a list of tracks that refer to those
 * files by index. parse_cue_sheet drives it: each line is offered to the FILE, TRACK and INDEX
 * parsers in turn, and local state carries the open track from its TRACK line to its INDEX 01
 * line, where the track is stored. File names are resolved against the sheet's folder as they are
 * met, so the CueSheet queries work on the stored flags without going back to the disk.
 */
#include "cdrom/cue_sheet.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "platform/user_file.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

constexpr int kFramesPerSecond = 75;
constexpr int kSecondsPerMinute = 60;
// Real sheets are a few KiB; anything this large is some other file and is not read line by line.
constexpr uintmax_t kMaxCueSheetBytes = 1u << 20;
// Keeps the frame arithmetic within int: the largest position accepted, 9999:99:99, is (9999 * 60
// + 99) * 75 + 99 = 45,003,024 frames.
constexpr int kMaxCueMinutes = 9999;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string ascii_upper(const std::string& s) {
    std::string u = s;
    for (auto& c : u) c = ascii_upper(c);
    return u;
}

bool equals_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The whitespace-separated word starting at or after `pos`; `end` receives the position after it.
std::string word_at(const std::string& s, size_t pos, size_t* end = nullptr) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    size_t e = pos;
    while (e < s.size() && !is_blank(s[e])) ++e;
    if (end) *end = e;
    return s.substr(pos, e - pos);
}

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as not being a regular file.
bool is_regular_file_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// A FILE line: the FILE keyword as the line's first word. Returns false when the line is no FILE line.
// `have_entry` tells whether the line named a file; the name and type come from the line as read.
bool parse_file_line(const std::string& line, bool* have_entry, std::string* name, std::string* type) {
    *have_entry = false;
    size_t kw_end = 0;
    const std::string keyword = word_at(line, 0, &kw_end);
    if (!equals_ci(keyword, "FILE")) return false;
    const size_t q1 = line.find('"', kw_end);
    size_t type_pos = 0;
    if (q1 != std::string::npos) {
        const size_t q2 = line.find('"', q1 + 1);
        // An unclosed quote or an empty name still makes this a FILE line, so the result is true
        // with have_entry false: the caller adds no file but does close the open track.
        if (q2 == std::string::npos || q2 == q1 + 1) return true;
        *name = line.substr(q1 + 1, q2 - q1 - 1);
        type_pos = q2 + 1;
    } else {
        *name = word_at(line, kw_end, &type_pos);
        if (name->empty()) return true;
    }
    *type = word_at(line, type_pos);
    *have_entry = true;
    return true;
}

bool parse_track_line(const std::string& upper, int* number, std::string* type) {
    char word[32] = {};
    int n = 0;
    // The literal is upper case, so the line must be upper-cased before it comes here. The leading
    // blank in the format skips any indentation, and %31s leaves room for the terminator in word.
    if (std::sscanf(upper.c_str(), " TRACK %d %31s", &n, word) != 2) return false;
    *number = n;
    *type = word;
    return true;
}

bool parse_index_line(const std::string& upper, int* index, int* frames) {
    int n = 0, mm = 0, ss = 0, ff = 0;
    if (std::sscanf(upper.c_str(), " INDEX %d %d:%d:%d", &n, &mm, &ss, &ff) != 4) return false;
    // Seconds and frames up to 99 are accepted although a minute has 60 seconds and a second 75
    // frames; the excess simply carries over. 00:02:00 gives (0 * 60 + 2) * 75 = 150 frames.
    if (mm < 0 || mm > kMaxCueMinutes || ss < 0 || ss > 99 || ff < 0 || ff > 99) return false;
    *index = n;
    *frames = (mm * kSecondsPerMinute + ss) * kFramesPerSecond + ff;
    return true;
}

}  // namespace

bool CueSheet::usable() const {
    if (!read_ok || files.empty()) return false;
    for (const auto& f : files)
        if (!f.binary || !f.found) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const auto& f : files)
        if (!f.binary) return true;
    return false;
}

bool CueSheet::file_has_raw_tracks(uint64_t file_index) const {
    for (const auto& t : tracks) {
        // The suffix test needs at least one character before the slash: MODE2/2352 has 10
        // characters and matches from position 5, while MODE1/2048 does not match.
        const bool raw = t.type == "AUDIO" || (t.type.size() > 5 && t.type.compare(t.type.size() - 5, 5, "/2352") == 0);
        if (t.file_index == file_index && raw) return true;
    }
    return false;
}

uint64_t CueSheet::data_file_index() const {
    // The range check lets a caller index files with the result when it comes from a track. The
    // fallback 0 is no valid index if files is empty.
    for (const auto& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name) {
    std::string fixed = name;
    for (auto& c : fixed)
        if (c == '\\') c = '/';
    const fs::path named(fixed);
    const fs::path candidate = named.is_absolute() ? named : folder / named;
    // An exact match wins, so the folder is scanned for another letter case only when the name as
    // written does not exist.
    if (exists_quiet(candidate)) return candidate;
    std::error_code ec;
    const fs::path parent = candidate.parent_path();
    if (fs::is_directory(parent, ec)) {
        const std::string want = ascii_upper(candidate.filename().string());
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string have = it->path().filename().string();
            if (have.size() == want.size() && ascii_upper(have) == want) return it->path();
        }
    }
    // With no match the joined path is returned unchanged; it names no existing entry, and
    // parse_cue_sheet then records the file as not found.
    return candidate;
}

bool path_has_extension_ci(const fs::path& path, const char* ext) {
    return equals_ci(path.extension().string(), ext);
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    // A FIFO or device named as a cue sheet would block or never end: only regular files are read.
    std::string text;
    int err = 0;
    if (!platform_read_regular_file(cue_path, kMaxCueSheetBytes, &text, &sheet.read_error, &err)) {
        if (err == EFBIG) sheet.read_error = cue_path.string() + " is larger than a cue sheet can be (1 MiB)";
        return sheet;
    }
    std::istringstream in(text);
    sheet.read_ok = true;
    const fs::path base = cue_path.parent_path();

    // A track number above 0 means that a TRACK line is open and waits for its INDEX 01; -1 means
    // that INDEX lines are ignored.
    int track = -1;
    bool audio = false;
    std::string track_word;
    int index0 = 0;
    bool has_index0 = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The upper-case copy serves the TRACK and INDEX parsers. The FILE parser gets the
        // original line, because changing the case of a name could make it miss its file.
        const std::string upper = ascii_upper(line);
        bool have_entry = false;
        std::string name, type;
        int number = 0, index = 0, frames = 0;
        std::string track_type;
        if (parse_file_line(line, &have_entry, &name, &type)) {
            if (have_entry) {
                CueFileRef ref;
                ref.name = name;
                ref.path = resolve_cue_relative_file(base, name);
                ref.type = type;
                ref.binary = equals_ci(type, "BINARY");
                ref.found = is_regular_file_quiet(ref.path);
                // Files that are missing or not BINARY are kept too, so that file_index still
                // counts the sheet's FILE entries in order; usable() rejects such a sheet later.
                sheet.files.push_back(std::move(ref));
            }
            // A new FILE ends the open track, since positions count from the start of a file. An
            // INDEX line has effect again only after another TRACK line.
            track = -1;
            index0 = 0;
            has_index0 = false;
        } else if (parse_track_line(upper, &number, &track_type)) {
            track = number;
            audio = track_type.find("AUDIO") != std::string::npos;
            track_word = track_type;
            index0 = 0;
            has_index0 = false;
        } else if (parse_index_line(upper, &index, &frames) && track > 0 && !sheet.files.empty()) {
            if (index == 0) {
                index0 = frames;
                has_index0 = true;
            } else if (index == 1) {
                // INDEX 01 completes the track. A track without one is never stored, and an INDEX
                // 00 counts only if it came before this line.
                CueTrack t;
                t.number = track;
                t.audio = audio;
                t.type = track_word;
                t.file_index = sheet.files.size() - 1;
                t.index1 = frames;
                t.index0 = index0;
                t.has_index0 = has_index0;
                sheet.tracks.push_back(t);
                // Closing the track here makes a second INDEX 01, or a late INDEX 00, under the
                // same TRACK line have no effect.
                track = -1;
            }
        }
    }
    return sheet;
}

}  // namespace TessalyV4
