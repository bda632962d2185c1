// Installation of mod archives: a libzip archive becomes packages/<id>/<version> byte for byte; every refused
// archive says why, leaves the store as it was and leaves no staging folder.
#include "mods/mod_package_manager.h"
#include "cdrom/crc32.h"
#include "mods/mod_text.h"

#include "mods_fixture.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TessalyV4;
using namespace mods_test;
using zip_test::Bytes;
using zip_test::ZipItem;

namespace {

// Packed as the stored entry, 3003 bytes long. The two-sizes case below declares a packed size of
// 3002 against it, so a change of length here has to be carried there.
const std::string kPayload = std::string(3000, 'p') + "end";
const std::string kDisc(64, 'd');

// The overlay names the hash of kPayload, so the manifest is accepted only beside a
// data/payload.bin with exactly those bytes. The target carries an exact disc hash because feature
// overlays are refused without one.
std::string lights_manifest(const std::string& version = "1.2.0") {
    return package_manifest("lights", version,
                            feature("glow") + fmt::format("[[overlay]]\nfeature = \"glow\"\ntarget = \"disc_user\"\noffset = 4096\n"
                                                          "file = \"data/payload.bin\"\nsha256 = \"{}\"\n",
                                                          sha256_of(kPayload)),
                            5, "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n");
}

// The order is fixed: the cases below reach entries by index. The last name normalises to
// readme.txt and its text is 5005 bytes long, a length the inflate case relies on.
std::vector<ZipItem> lights_items(const std::string& manifest = lights_manifest()) {
    return {{"manifest.toml", manifest, true},
            {"data/", "", false, true},
            {"data/payload.bin", kPayload, false},
            {"docs/../readme.txt", std::string(5000, 'r') + "eadme", true}};
}

// ModsRoot is the base class, so root() is ready when manager is built from it. Nothing is scanned
// here; whatever packages() holds comes from installs.
struct Installer : ModsRoot {
    tessaly_test::TempDir archives;
    ModPackageManager manager{root()};

    // Each call writes the same package.zip, so a path kept from an earlier call names the newest
    // archive.
    fs::path zip(const std::vector<ZipItem>& items, const std::string& comment = "") {
        const fs::path path = archives / "package.zip";
        zip_test::write_zip(path, items, comment);
        return path;
    }
    // A separate file name keeps package.zip intact, so a test can try a damaged copy and then the
    // archive it came from.
    fs::path write_bytes(const Bytes& bytes) {
        const fs::path path = archives / "altered.zip";
        tessaly_test::write_file(path, bytes);
        return path;
    }
    // Success is the empty string, which lets one comparison check both the result and the
    // message. The null pointers show that id and version are optional outputs.
    std::string install(const fs::path& archive) {
        std::string error;
        return manager.install_archive(archive, nullptr, nullptr, &error) ? "" : error;
    }
    // An empty .staging folder counts as nothing left; what matters is its contents. The folder is
    // tested for existence first, and the error code keeps a missing path from throwing.
    bool staging_left() const {
        std::error_code ec;
        return fs::exists(root() / ".staging", ec) && !fs::is_empty(root() / ".staging", ec);
    }
};

TEST(ModInstall, AnArchiveBecomesAnInstalledVersionByteForByte) {
    Installer in;
    const std::vector<ZipItem> items = lights_items();
    // The archive comment puts text behind the ZIP end record, so the reader can't assume that the
    // record is the last thing in the file.
    const fs::path archive = in.zip(items, "a comment");
    std::string id, version, error;
    ASSERT_TRUE(in.manager.install_archive(archive, &id, &version, &error)) << error;
    EXPECT_EQ(id, "lights");
    EXPECT_EQ(version, "1.2.0");
    const fs::path dest = in.version_dir("lights", "1.2.0");
    EXPECT_EQ(tessaly_test::read_text(dest / "manifest.toml"), items[0].bytes);
    EXPECT_EQ(tessaly_test::read_text(dest / "data/payload.bin"), kPayload);
    EXPECT_EQ(tessaly_test::read_text(dest / "readme.txt"), items[3].bytes) << "extracted under its normalised name";
    // The name docs/../readme.txt is resolved as text before anything is written, so its docs part
    // creates no folder.
    EXPECT_FALSE(fs::exists(dest / "docs"));
    EXPECT_FALSE(in.staging_left());

    const ModPackageRef record = in.manager.packages().at("lights").at("1.2.0");
    // The manifest is first checked inside the staging folder, yet the record must hold the final
    // paths: staged ones would point at a folder that is gone.
    EXPECT_EQ(record->root, dest);
    ASSERT_EQ(record->overlays.size(), 1u);
    EXPECT_EQ(record->overlays[0].path, dest / "data/payload.bin");
    EXPECT_EQ(record->overlays[0].sha256, sha256_of(kPayload));
    // What a later scan reads is what the install recorded.
    ModPackageManager fresh = in.scanned();
    EXPECT_EQ(fresh.packages().at("lights").at("1.2.0")->overlays[0].sha256, record->overlays[0].sha256);

    // Identical bytes make no difference: an installed version is refused, not replaced, and the
    // refusal also clears its staging folder.
    EXPECT_EQ(in.install(archive), "package version is already installed");
    EXPECT_FALSE(in.staging_left());
}

// Each refused archive: its message, an empty store, no staging folder.
TEST(ModInstall, EveryRefusedArchiveSaysWhyAndLeavesNothing) {
    Installer base;
    const Bytes good = tessaly_test::read_file(base.zip(lights_items()));
    // Entries: 0 manifest.toml (deflated), 1 data/, 2 data/payload.bin (stored), 3 readme (deflated).
    const auto central = [&](size_t entry, size_t field) { return zip_test::central_header(good, entry) + field; };
    // Works on a copy, so no case inherits another's damage. The changes overwrite bytes in place
    // without resizing, which keeps the offsets that central finds in the good archive valid in
    // the copy.
    const auto altered = [&](const std::function<void(Bytes&)>& change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // An archive of the items whose central-directory name of one entry has one byte replaced: names that
    // libzip would not write (a NUL inside, the same name twice).
    const auto renamed = [](Installer& in, const std::vector<ZipItem>& items, size_t entry, size_t at, char byte) {
        Bytes b = tessaly_test::read_file(in.zip(items));
        // The name follows the 46 fixed bytes of a central-directory header. The name in the local
        // header stays as it was, so the expected messages show that the central one is judged.
        b[zip_test::central_header(b, entry) + 46 + at] = uint8_t(byte);
        return in.write_bytes(b);
    };
    // Numeric cases sit next to a limit or contradict the data: 5004 is one less than the readme's
    // 5005 bytes, 3002 one less than the payload's 3003, and 21 bytes one less than the smallest
    // end record. The archive is a function because it must be written into the folder of the
    // case's own Installer.
    const struct {
        const char* what;
        std::function<fs::path(Installer&)> archive;
        std::string message;
    } cases[] = {
        {"the manifest in a folder",
         [](Installer& in) { return in.zip({{"pkg/manifest.toml", lights_manifest()}}); },
         "archive root does not contain manifest.toml"},
        {"a backslashed parent", [](Installer& in) { return in.zip({{"manifest.toml", lights_manifest()}, {"..\\evil.txt", "x"}}); },
         "unsafe ZIP path: ../evil.txt"},
        {"a NUL that would end the name at the real manifest's",
         [&](Installer& in) {
             // Index 13 is the dash after the 13 letters of manifest.toml. Read as a C string, the
             // changed name would end there and pass for the real manifest.
             return renamed(in, {{"manifest.toml", lights_manifest()}, {"manifest.toml-junk", "format_version = 1"}}, 1, 13, '\0');
         },
         "unsafe ZIP path: manifest.toml\\x00junk"},
        {"a folder ..\\0x/",
         [&](Installer& in) { return renamed(in, {{"manifest.toml", lights_manifest()}, {"..-x/", "", false, true}}, 1, 2, '\0'); },
         "unsafe ZIP path: ..\\x00x/"},
        {"a control byte", [](Installer& in) { return in.zip({{"manifest.toml", lights_manifest()}, {"a\tb", "x"}}); },
         "unsafe ZIP path: a\\x09b"},
        {"the manifest twice",
         [&](Installer& in) {
             // Index 12 is the final x, so the name becomes manifest.toml. The second copy carries
             // version 9.0.0, which would show if it were taken instead of the first.
             return renamed(in, {{"manifest.toml", lights_manifest()}, {"manifest.tomx", lights_manifest("9.0.0")}}, 1, 12, 'l');
         },
         "duplicate ZIP path: manifest.toml"},
        {"two names of one file",
         [](Installer& in) {
             // The raw names differ, so they can be written as they are; they collide only once
             // x/.. is resolved. The message quotes the raw name.
             return in.zip({{"manifest.toml", lights_manifest()}, {"data.bin", "a"}, {"x/../data.bin", "b"}});
         },
         "duplicate ZIP path: x/../data.bin"},
        {"a folder and a file of one name",
         [](Installer& in) { return in.zip({{"manifest.toml", lights_manifest()}, {"data/", "", false, true}, {"data", "x"}}); },
         "duplicate ZIP path: data"},
        {"a drive", [](Installer& in) { return in.zip({{"manifest.toml", lights_manifest()}, {"C:/x", "x"}}); },
         "unsafe ZIP path: C:/x"},
        {"an absolute name", [](Installer& in) { return in.zip({{"manifest.toml", lights_manifest()}, {"/x", "x"}}); },
         "unsafe ZIP path: /x"},
        {"inflating past its size",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put32(b, central(3, 24), 5004); })); },
         "cannot inflate ZIP entry: docs/../readme.txt"},
        {"a stored entry of two sizes",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put32(b, central(2, 20), 3002); })); },
         "stored ZIP entry has inconsistent size"},
        {"a wrong checksum",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { b[central(2, 16)] ^= 1; })); },
         "ZIP entry checksum failed: data/payload.bin"},
        {"4097 entries announced",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put16(b, zip_test::end_record(b) + 10, 4097); })); },
         "ZIP central directory is invalid"},
        {"no entries", [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put16(b, zip_test::end_record(b) + 10, 0); })); },
         "archive root does not contain manifest.toml"},
        {"too short", [](Installer& in) { return in.write_bytes(Bytes(21, 'P')); }, "not a ZIP archive"},
        {"encrypted", [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { b[central(3, 8)] |= 1; })); },
         "encrypted ZIP entries are not supported"},
        {"another method", [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put16(b, central(3, 10), 12); })); },
         "ZIP compression method is not supported"},
        {"a broken record", [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { b[central(1, 0)] = 'X'; })); },
         "ZIP entry record is invalid"},
        {"a name past the end",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put16(b, central(3, 28), 0xFFFF); })); },
         "ZIP entry name is truncated"},
        {"too much expanded",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put32(b, central(3, 24), 0xFFFFFFFF); })); },
         "expanded archive exceeds the size limit"},
        {"a local header elsewhere",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put32(b, central(2, 42), 7); })); },
         "ZIP local entry is invalid"},
        {"a payload past the end",
         [&](Installer& in) { return in.write_bytes(altered([&](Bytes& b) { zip_test::put32(b, central(3, 20), 0x7FFFFFFF); })); },
         "ZIP entry payload is invalid"},
        {"a version that is a path",
         [](Installer& in) { return in.zip(lights_items(lights_manifest("1.0.0-x/../../../escape"))); },
         "package version is not a safe folder name"},
        {"a version holding ..", [](Installer& in) { return in.zip(lights_items(lights_manifest("1.0.0-.."))); },
         "package version is not a safe folder name"},
    };
    for (const auto& c : cases) {
        // A fresh root per case, so leftovers of one refusal can't be blamed on, or hidden by, the
        // next.
        Installer in;
        EXPECT_EQ(in.install(c.archive(in)), c.message) << c.what;
        EXPECT_FALSE(fs::exists(in.root() / "packages")) << c.what;
        EXPECT_TRUE(in.manager.packages().empty()) << c.what;
        EXPECT_FALSE(in.staging_left()) << c.what;
        // The version 1.0.0-x/../../../escape, joined to packages/lights, climbs back over the
        // version, lights and packages and would land here, directly in the root.
        EXPECT_FALSE(fs::exists(in.root() / "escape")) << c.what;
    }
}

TEST(ModInstall, TheStagedManifestIsCheckedAndAStaleStagingFolderStops) {
    Installer in;
    std::string manifest = lights_manifest();
    // The replaced text is 18 characters long. Were it absent, find would return npos and replace
    // would throw, so the test can't pass on an unchanged manifest.
    manifest.replace(manifest.find("format_version = 5"), 18, "format_version = 99");
    const std::string error = in.install(in.zip(lights_items(manifest)));
    // The message starts with the staging root, which shows that the manifest is read before the
    // folder is moved into packages.
    EXPECT_EQ(error.rfind((in.root() / ".staging").string(), 0), 0u) << error;
    EXPECT_NE(error.find("/manifest.toml: needs a newer version of the program (format 99)"), std::string::npos)
        << error;
    EXPECT_FALSE(in.staging_left());

    const fs::path archive = in.zip(lights_items());
    const Bytes bytes = tessaly_test::read_file(archive);
    // Rebuilds the folder name the installer uses: install- and the decimal CRC-32 of the whole
    // archive file. The same archive therefore meets its own leftover folder again.
    const fs::path stale = in.root() / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    fs::create_directories(stale / "left");
    EXPECT_EQ(in.install(archive), "install staging path already exists; remove " + stale.string());
    EXPECT_TRUE(fs::exists(stale / "left")) << "the folder is left alone";

    // What a killed install leaves goes at the next start, links without what they point to; nothing else
    // in the staging root is touched.
    tessaly_test::TempDir outside;
    tessaly_test::write_text(outside / "kept.txt", "kept");
    fs::create_directory_symlink(outside.path(), in.root() / ".staging" / "install-7");
    // Has no install- prefix, so the cleanup must pass over it.
    fs::create_directories(in.root() / ".staging" / "other");
    in.manager.remove_stale_staging();
    EXPECT_FALSE(fs::exists(stale));
    // symlink_status looks at the link itself. A plain exists follows it and would also report
    // false for a dangling link that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(in.root() / ".staging" / "install-7")));
    EXPECT_EQ(tessaly_test::read_text(outside / "kept.txt"), "kept");
    EXPECT_TRUE(fs::exists(in.root() / ".staging" / "other"));
    EXPECT_EQ(in.install(archive), "");
}

TEST(ModInstall, TheEndRecordIsFoundBehindTheLongestComment) {
    Installer in;
    // A ZIP comment length is a 16-bit field, so 65535 is the maximum. The 22-byte end record then
    // starts 65557 bytes before the end of the file.
    const fs::path archive = in.zip(lights_items(), std::string(65535, 'c'));
    Bytes hidden = tessaly_test::read_file(archive);
    // One byte more puts the record 65558 bytes from the end, farther than the longest comment
    // allows.
    hidden.push_back('!');
    EXPECT_EQ(in.install(in.write_bytes(hidden)), "ZIP end record is missing");
    EXPECT_EQ(in.install(archive), "");
}

}  // namespace
