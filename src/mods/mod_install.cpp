// Installation of a mod archive into the package store.
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "cdrom/crc32.h"
#include "mods/mod_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_zip.h"
#include "platform/user_file.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestName = "manifest.toml";
constexpr std::string_view kStagingPrefix = "install-";

// Gives back false so that a caller can set the message and leave in one statement; a null `error`
// drops the text.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// A version is the last folder of its path: it must be one plain name, with no "..", which could only help
// a path out of the store.
bool safe_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    // Plain char may be signed, so without the cast a UTF-8 byte such as 0xC3 would be negative
    // and pass for a control character below 0x20.
    for (const char c : name)
        if (c == '/' || c == '\\' || uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) return false;
    return true;
}

// The record's asset paths were made under the staging folder.
void move_asset_paths(ModPackage& package, const fs::path& from, const fs::path& to) {
    // Works on the text of the paths alone: with `from` at s/install-7, the path
    // s/install-7/art/a.bin becomes art/a.bin under `to`. It can therefore run after the files
    // were published.
    const auto moved = [&](const fs::path& p) { return to / p.lexically_relative(from); };
    for (ModOverlay& o : package.overlays) o.path = moved(o.path);
    for (ModDerivedDisc& d : package.derived_discs) d.patch_path = moved(d.patch_path);
    package.root = to;
}

// Removes the staging folder of a failed install whatever happens, once it was made.
struct StagingFolder {
    fs::path path;
    // Set once the package is published; until then each early return removes the folder through
    // the destructor.
    bool keep = false;
    ~StagingFolder() {
        if (path.empty() || keep) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Writes the entries in directory order and stops at the first failure, leaving what it wrote to
// the caller's StagingFolder. `data` is reused, so one payload is held at a time.
bool extract(const ModBytes& archive, const std::vector<ZipEntry>& entries, const fs::path& staging, std::string* error) {
    ModBytes data;
    for (const ZipEntry& e : entries) {
        const fs::path target = staging / fs::path(e.name).lexically_normal();
        std::error_code ec;
        if (e.directory) {
            fs::create_directories(target, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        if (!zip_entry_data(archive, e, data, error)) return false;
        // An archive need not list its folders, so a file's parents are made here; folders that
        // exist already are no error.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
        if (!platform_write_user_file(target, bytes, nullptr)) return fail(error, "cannot extract archive entry: " + e.name);
    }
    return true;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* installed_id,
                                        std::string* installed_version, std::string* error) {
    ModBytes archive;
    if (!read_file(archive_path, archive, error)) return false;
    std::vector<ZipEntry> entries;
    if (!zip_read_directory(archive, entries, error)) return false;
    bool has_manifest = false;
    for (const ZipEntry& e : entries) has_manifest = has_manifest || (!e.directory && e.name == kManifestName);
    if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");

    std::error_code ec;
    const fs::path staging_root = root_ / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return fail(error, "cannot create install staging root: " + ec.message());
    // The name comes from the archive's checksum, so the same archive maps to the same folder, and
    // a leftover from an interrupted install stops the next attempt at the check below.
    const fs::path staging_path = staging_root / (std::string(kStagingPrefix) + std::to_string(crc32_compute(archive.data(), archive.size())));
    if (fs::exists(fs::symlink_status(staging_path, ec)))
        return fail(error, "install staging path already exists; remove " + staging_path.string());
    // create_directory returns false without an error code when the folder is already there, hence
    // the second wording.
    if (!fs::create_directory(staging_path, ec) || ec)
        return fail(error, "cannot create staging directory: " + (ec ? ec.message() : std::string("it appeared meanwhile")));
    // The guard is armed only after this call made the folder, so a folder found in place above is
    // not removed.
    StagingFolder staging{staging_path};

    if (!extract(archive, entries, staging.path, error)) return false;
    archive = ModBytes{};  // the payloads are on disk now
    auto package = std::make_shared<ModPackage>();
    // Must follow the extraction, because reading the manifest opens the overlay payloads beside
    // it. The asset paths it records lie under staging until move_asset_paths rebases them.
    if (!read_manifest(staging.path / kManifestName, *package, error)) return false;
    if (!safe_folder_name(package->version)) return fail(error, "package version is not a safe folder name");

    const fs::path destination = root_ / "packages" / package->id / package->version;
    if (fs::exists(fs::symlink_status(destination, ec))) return fail(error, "package version is already installed");
    // Only the parent is made here; the version folder itself arrives with the publish call.
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail(error, "cannot create package directory: " + ec.message());
    std::string publish_error;
    if (!platform_publish_user_path(staging.path, destination, &publish_error))
        return fail(error, "cannot publish installed package: " + publish_error);
    staging.keep = true;

    move_asset_paths(*package, staging.path, destination);
    if (installed_id) *installed_id = package->id;
    if (installed_version) *installed_version = package->version;
    // std::move is only a cast at this point: the pointer is emptied inside the assignment, after
    // both keys were read through it.
    packages_[package->id][package->version] = std::move(package);
    return true;
}

// Collects the names first and deletes afterwards, so that the folder does not change under the
// iterator. A missing staging folder ends the loop at once, and failed removals are ignored.
void ModPackageManager::remove_stale_staging() const {
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::directory_iterator it(root_ / ".staging", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(kStagingPrefix, 0) == 0) stale.push_back(it->path());
    for (const fs::path& p : stale) fs::remove_all(p, ec);  // a link goes, not what it points to
}

}  // namespace TessalyV4
