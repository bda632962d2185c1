// Cue sheet parser: the FILE entries (resolved to paths on disk) and the tracks with their INDEX positions.
// Prints nothing and never throws for file content; a sheet that cannot be read comes back with read_ok false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessalyV4 {

struct CueFileRef {
    std::string name;             // as written in the sheet (without quotes)
    std::filesystem::path path;   // name resolved against the sheet's folder
    std::string type;             // the FILE type word as written (BINARY, WAVE, MP3 ...)
    bool binary = false;          // the FILE type word is BINARY (any case)
    bool found = false;           // path names an existing regular file
};

struct CueTrack {
    int32_t number = 0;
    bool audio = false;
    std::string type;         // the TRACK type word in upper case (MODE2/2352, AUDIO ...)
    uint64_t file_index = 0;  // FILE entry in force at the track's INDEX 01 line
    int32_t index1 = 0;       // frames from the start of that FILE
    int32_t index0 = 0;       // 0 when there is no INDEX 00
    bool has_index0 = false;
};

struct CueSheet {
    bool read_ok = false;
    std::string read_error;  // why the sheet could not be read, naming the file (empty when read_ok)
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;

    // Read, at least one FILE, and every FILE both BINARY and found. Tracks are not required.
    bool usable() const;
    bool has_non_binary_file() const;
    // Whether a track of the FILE declares whole 2,352-byte frames (an AUDIO or a .../2352 track).
    bool file_has_raw_tracks(uint64_t file_index) const;
    // FILE index of the first data track whose FILE index is in range; 0 when there is none.
    uint64_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Joins a sheet's file name to its folder (backslashes become slashes); when that does not exist, looks for
// an entry of the same name in another letter case in the same folder.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder, const std::string& name);

// The path's extension (".bin" of "game.bin") equals `ext` (with its dot) under ASCII case folding.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

}  // namespace TessalyV4
