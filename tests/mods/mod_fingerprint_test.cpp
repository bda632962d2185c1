// Image fingerprints: whole files and CHD frames, stock disc ranges in both sector streams, and the raw
// image behind a cue sheet.
#include "mods/mod_fingerprint.h"

#include "cdrom/disc_fixture.h"
#include "cdrom/iso_reader.h"
#include "mods/mod_text.h"

#include <gtest/gtest.h>

using namespace TessalyV4;
using disc_fixture::Bytes;
using tessaly_test::TempDir;
namespace fs = std::filesystem;

namespace {

// The hash expected for a range of length 0.
const std::string kNothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Gives the expected value from bytes held in memory, so the tests compare the file and disc
// readers with a hash that involved no file access.
std::string sha_of(const Bytes& b) { return fingerprint_text(ModBytes(b.begin(), b.end())); }

// A small ISO9660 volume as raw Mode 2 Form 1 frames with a cue sheet, and its CHD.
struct RawDisc {
    TempDir dir;
    Bytes iso, raw;
    // chd is only a path at first: the constructor writes the bin and the cue, and a test that
    // needs the CHD calls make_chd itself.
    fs::path bin, cue, chd;
    RawDisc() {
        // DATA.BIN has 5004 bytes and so spans three 2,048-byte sectors, the last one partly
        // filled.
        iso = disc_fixture::make_iso(dir.path(), {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"},
                                                  {"DATA.BIN", std::string(5000, 'x') + "tail"}});
        raw = disc_fixture::wrap_mode2(iso);
        bin = dir / "my disc.bin";
        cue = dir / "my disc.cue";
        chd = dir / "my disc.chd";
        tessaly_test::write_file(bin, raw);
        // The sheet names the image without a folder, so it is found next to the sheet; the space
        // in the name needs the quotes.
        tessaly_test::write_text(cue, "FILE \"my disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
};

// One disc under three names, bin, cue and CHD, has to give one hash, or a match would depend on
// the format the player happens to own.
TEST(ModFingerprint, DiscImagesByTheirDataTrackAndChdFrames) {
    RawDisc disc;
    std::string sha, error;
    ASSERT_TRUE(sha256_disc_image(disc.bin, sha, &error)) << error;
    EXPECT_EQ(sha, sha_of(disc.raw));
    std::string via_cue;
    ASSERT_TRUE(sha256_disc_image(disc.cue, via_cue, &error)) << error;
    EXPECT_EQ(via_cue, sha);
    ASSERT_TRUE(disc_fixture::make_chd(disc.cue, disc.chd));
    std::string via_chd;
    ASSERT_TRUE(sha256_disc_image(disc.chd, via_chd, &error)) << error;
    EXPECT_EQ(via_chd, sha);  // the decoded frames, not the compressed file

    // An empty path succeeds with an empty hash, unlike a path to a missing file, which fails.
    ASSERT_TRUE(sha256_disc_image("", sha, &error));
    EXPECT_TRUE(sha.empty());
    EXPECT_FALSE(sha256_disc_image(disc.dir / "none.bin", sha, &error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (disc.dir / "none.bin").string());
    // The .chd ending alone selects the decoder, so plain text under that name fails instead of
    // being hashed as it stands.
    tessaly_test::write_text(disc.dir / "bad.chd", "not a chd");
    EXPECT_FALSE(sha256_disc_image(disc.dir / "bad.chd", sha, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (disc.dir / "bad.chd").string());

    // Two names of one file are one disc; a rewritten file is another.
    const ModFileIdentity by_cue = disc_image_identity(disc.cue);
    ASSERT_TRUE(by_cue.known);
    EXPECT_EQ(disc_image_identity(disc.bin), by_cue);
    EXPECT_EQ(disc_image_identity(disc.dir / "." / "my disc.cue"), by_cue);
    // One raw frame longer, so the rewritten image differs in size and not just in its write time.
    Bytes longer = disc.raw;
    longer.resize(longer.size() + 2352);
    tessaly_test::write_file(disc.bin, longer);
    EXPECT_NE(disc_image_identity(disc.cue), by_cue);
    EXPECT_FALSE(disc_image_identity(disc.dir / "none.bin").known);
}

// A file given to a checksum is that file: a patch or cache file named like a cue sheet or a CHD is hashed by
// its own bytes, never by the file a sheet in it names nor by frames decoded from it.
TEST(ModFingerprint, AFileIsHashedByItsOwnBytesWhateverItsName) {
    RawDisc disc;
    std::string sha, error;
    // Must match the sheet written by RawDisc byte for byte, since its hash is the expected value.
    const std::string sheet = "FILE \"my disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    ASSERT_TRUE(sha256_file(disc.cue, sha, &error)) << error;
    EXPECT_EQ(sha, sha_of(Bytes(sheet.begin(), sheet.end())));
    ASSERT_TRUE(disc_fixture::make_chd(disc.cue, disc.chd));
    ASSERT_TRUE(sha256_file(disc.chd, sha, &error)) << error;
    std::string frames;
    ASSERT_TRUE(sha256_disc_image(disc.chd, frames, &error)) << error;
    EXPECT_NE(sha, frames);
    // The same text that sha256_disc_image refuses as a broken CHD is hashed here without
    // complaint.
    tessaly_test::write_text(disc.dir / "patch.chd", "not a chd");
    ASSERT_TRUE(sha256_file(disc.dir / "patch.chd", sha, &error)) << error;
    EXPECT_EQ(sha, sha_of(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'h', 'd'}));
    ASSERT_TRUE(sha256_file("", sha, &error));
    EXPECT_TRUE(sha.empty());
    EXPECT_FALSE(sha256_file(disc.dir / "none.bin", sha, &error));
}

#if defined(E2E_SCENE_CUE) && defined(E2E_SCENE_CHD)
// Built only when both disc paths are defined at compile time.
TEST(ModFingerprint, TheSceneDiscsChdMatchesItsRawImage) {
    std::string from_cue, from_chd, error;
    ASSERT_TRUE(sha256_disc_image(E2E_SCENE_CUE, from_cue, &error)) << error;
    ASSERT_TRUE(sha256_disc_image(E2E_SCENE_CHD, from_chd, &error)) << error;
    EXPECT_EQ(from_chd, from_cue);
    // 32 hash bytes as hex digits. The check also rules out that the two strings above matched
    // because both were empty.
    EXPECT_EQ(from_cue.size(), 64u);
}
#endif

// FILE is matched in any case and after leading blanks. An unquoted name ends at the first blank,
// so "a b.bin" without quotes gives "a". The first usable line wins, and a line with an unclosed
// quote is passed over for the next.
TEST(ModFingerprint, TheFirstFileLineOfACueSheetNamesTheImage) {
    TempDir dir;
    const struct {
        std::string sheet;
        std::string name;  // "" for a sheet without a usable FILE line
    } cases[] = {
        {"FILE \"a b.bin\" BINARY\n", "a b.bin"},
        {"  \tfile a b.bin BINARY\r\n", "a"},
        {"REM x\nFILE \"sub/../disc.bin\" BINARY\nFILE \"second.bin\" BINARY\n", "disc.bin"},
        {"FILE \"open.bin BINARY\nFILE next.bin\n", "next.bin"},  // no closing quote: the line does not count
        {"TRACK 01 MODE2/2352\nFIL x\n", ""},
    };
    for (const auto& c : cases) {
        // The upper-case ending must be recognised as a cue sheet too.
        const fs::path cue = dir / "disc.CUE";
        tessaly_test::write_text(cue, c.sheet);
        std::string error;
        const fs::path image = raw_image_path(cue, &error);
        if (c.name.empty()) {
            EXPECT_TRUE(image.empty()) << c.sheet;
            EXPECT_EQ(error, "disc CUE has no source file: " + cue.string());
        } else {
            // None of the named images is ever created, so the path is worked out without asking
            // whether the file exists.
            EXPECT_EQ(image, dir / c.name) << c.sheet;
        }
    }
    std::string error;
    // A path that is not a cue sheet comes back unchanged, even though no such file exists here.
    EXPECT_EQ(raw_image_path(dir / "disc.iso", &error), dir / "disc.iso");
    EXPECT_TRUE(raw_image_path(dir / "gone.cue", &error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir / "gone.cue").string());
}

TEST(ModFingerprint, StockRangesFollowTheirSectorStream) {
    RawDisc disc;
    ASSERT_TRUE(disc_fixture::make_chd(disc.cue, disc.chd));
    // What the drive's cooked reads give for LBAs 16 to 18.
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(disc.cue.string()));
    Bytes cooked;
    for (uint32_t lba = 16; lba < 19; ++lba) {
        Bytes sector(2048);
        ASSERT_TRUE(reader.ReadSector(lba, sector.data()));
        disc_fixture::append(cooked, sector);
    }
    // The range starts 100 bytes into sector 16 and is 4103 bytes long. It ends at byte 4203 of
    // the three cooked sectors, past the 4096 where sector 18 begins, so it has a partial sector
    // at both ends and a whole one between.
    const uint64_t user_at = 16 * 2048 + 100, user_len = 2 * 2048 + 7;
    const std::string user_sha = sha_of(Bytes(cooked.begin() + 100, cooked.begin() + 100 + user_len));
    // Starts 2000 bytes into frame 5; 900 bytes reach 2900, beyond the frame's 2352, so the range
    // runs 548 bytes into frame 6 and takes in the frame's non-user bytes.
    const uint64_t raw_at = 5 * 2352 + 2000, raw_len = 900;
    const std::string raw_sha = sha_of(Bytes(disc.raw.begin() + raw_at, disc.raw.begin() + raw_at + raw_len));
    for (const fs::path& image : {disc.cue, disc.bin, disc.chd}) {
        std::string sha, error;
        ASSERT_TRUE(sha256_disc_range(image, ModPatchTarget::disc_user, user_at, user_len, sha, &error)) << error;
        EXPECT_EQ(sha, user_sha) << image;
        ASSERT_TRUE(sha256_disc_range(image, ModPatchTarget::disc_raw, raw_at, raw_len, sha, &error)) << error;
        EXPECT_EQ(sha, raw_sha) << image;
        // A range of length 0 is accepted even at an offset far past the end of this small volume,
        // and hashes as no data.
        ASSERT_TRUE(sha256_disc_range(image, ModPatchTarget::disc_user, 1 << 30, 0, sha, &error)) << error;
        EXPECT_EQ(sha, kNothing);
    }
    // A 2,048-byte image is its own user stream.
    const fs::path iso = disc.dir / "plain.iso";
    // With no raw frames around the sectors, the user offset is the file offset, and the same
    // range must give the same hash.
    tessaly_test::write_file(iso, disc.iso);
    std::string sha, error;
    ASSERT_TRUE(sha256_disc_range(iso, ModPatchTarget::disc_user, user_at, user_len, sha, &error)) << error;
    EXPECT_EQ(sha, user_sha);
}

TEST(ModFingerprint, StockRangeFailures) {
    RawDisc disc;
    ASSERT_TRUE(disc_fixture::make_chd(disc.cue, disc.chd));
    const uint64_t sectors = disc.raw.size() / 2352;
    // The ranges miss by little: the first begins at the last sector and asks for 2049 of its 2048
    // bytes. The huge offsets guard the bounds check against wrapping: UINT64_MAX + 2 comes out as
    // 1 and UINT64_MAX - 1 + 5 as 3, which a plain sum would take for ranges inside the image.
    const struct {
        fs::path image;
        ModPatchTarget target;
        uint64_t offset, length;
        std::string message;
    } cases[] = {
        {disc.bin, ModPatchTarget::disc_user, (sectors - 1) * 2048, 2049, "overlay expected range exceeds stock image"},
        {disc.bin, ModPatchTarget::disc_raw, disc.raw.size() - 1, 2, "overlay expected range exceeds stock image"},
        {disc.bin, ModPatchTarget::disc_raw, UINT64_MAX, 2, "overlay expected range exceeds stock image"},
        {disc.chd, ModPatchTarget::disc_raw, sectors * 2352, 1, "overlay expected range exceeds stock CHD"},
        {disc.chd, ModPatchTarget::disc_user, UINT64_MAX - 1, 5, "overlay expected range exceeds stock CHD"},
        {disc.dir / "none.bin", ModPatchTarget::disc_raw, 0, 1, "cannot open stock image range: " + (disc.dir / "none.bin").string()},
        {disc.dir / "none.chd", ModPatchTarget::disc_raw, 0, 1, "cannot open stock CHD range: " + (disc.dir / "none.chd").string()},
        {disc.dir / "none.cue", ModPatchTarget::disc_raw, 0, 1, "cannot open disc CUE: " + (disc.dir / "none.cue").string()},
    };
    for (const auto& c : cases) {
        // Starts as "stale" to prove that a failure clears the output, so a caller cannot mistake
        // an earlier hash for this range's.
        std::string sha = "stale", error;
        EXPECT_FALSE(sha256_disc_range(c.image, c.target, c.offset, c.length, sha, &error)) << c.image << " " << c.offset;
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(sha.empty());
    }
}

}  // namespace
