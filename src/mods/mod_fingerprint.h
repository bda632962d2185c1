// Content fingerprints of images: the whole-image SHA-256 that package targets are matched against (a CHD
// counts by its decoded raw frames, so it matches the single-file raw image it was made from), the SHA-256
// of a stock byte range of a disc, and the raw image file behind a cue sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_package.h"

namespace TessalyV4 {

// The SHA-256 of the file's bytes as 64 lowercase digits, whatever its name. An empty path gives an empty
// fingerprint and success.
bool sha256_file(const std::filesystem::path& path, std::string& out, std::string* error);

// The fingerprint of the disc image the player chose: the SHA-256 of the file holding its data track (the data
// file of a cue sheet), or of a CHD's decoded raw frames, so that it matches the single-file raw image it was
// made from. An empty path gives an empty fingerprint and success.
bool sha256_disc_image(const std::filesystem::path& path, std::string& out, std::string* error);

// Which file the disc image's fingerprint is computed from, as the file system knows it (device, inode, size,
// modification time): equal for two names of one unchanged file. `known` is false when it cannot be read.
struct ModFileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0;
    bool known = false;
    bool operator==(const ModFileIdentity&) const = default;
};
ModFileIdentity disc_image_identity(const std::filesystem::path& path);

// The SHA-256 of `length` bytes at `offset` of the disc's disc_raw (2,352-byte frames) or disc_user
// (2,048-byte user data) stream.
bool sha256_disc_range(const std::filesystem::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& out, std::string* error);

// The file named by a cue sheet's first FILE line, in the sheet's folder; any other path as it is. Empty on
// failure.
std::filesystem::path raw_image_path(const std::filesystem::path& disc, std::string* error);

}  // namespace TessalyV4
