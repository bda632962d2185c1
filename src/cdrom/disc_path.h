// Disc path resolution: which file the disc image reader mounts for the path the player chose, which
// file holds the data track, and one user-facing sentence whenever something else than the chosen file is
// mounted or a cue sheet cannot be used. Reads the file system only; never throws for file problems.
#pragma once

#include <filesystem>
#include <string>

namespace TessalyV4 {

struct DiscPathResolution {
    std::filesystem::path requested_path;  // the chosen path made absolute
    std::filesystem::path mount_path;      // what the disc image reader opens
    std::filesystem::path data_path;       // the file holding the data track
    bool is_cue = false;                   // mount_path is a usable cue sheet
    bool redirected_to_owning_cue = false; // a track file was chosen; its cue sheet is mounted
    bool fell_back_to_data_file = false;   // an unusable cue sheet was replaced by a data file
    std::string message;                   // empty, or one sentence for the player
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

}  // namespace TessalyV4
