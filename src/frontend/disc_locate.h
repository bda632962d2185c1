// Which disc image a run mounts: the command line, the run's configured or chosen disc, disc.cfg or a
// prompt; each checked by disc identification before the machine is built. And the region label of a serial.
#pragma once

#include <filesystem>
#include <string>

// The absolute path to mount for a chosen image. A cue sheet that describes exactly one data track covering
// the whole of the .bin beside it (same stem, .bin or .BIN) is mounted as that file; any other sheet
// (several tracks, a pregap, a track that starts inside its file or another file) is mounted as the sheet,
// so its track table is kept.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);

// "(USA)", "(Europe)", "(Japan)" from a serial's prefix (any case), else empty.
std::string region_label_from_serial(const std::string& serial);
