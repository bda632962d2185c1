/*
 * Tests how a disc image is identified: boot serial, region, volume name, CRC, table-of-contents
 * fingerprint, and whether it meets what netplay demands. Most images are built on the spot with
 * the fixture helpers, which run genisoimage and chdman as outside programs, and reach
 * identify_disc as plain sectors, raw frames, a cue sheet or a CHD. Expected CRCs and fingerprints
 * are worked out in the tests from the same bytes or from the spelled-out text, so a change to the
 * fingerprint's text form shows up here.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cdrom/crc32.h"
#include "cdrom/disc_identity.h"
#include "cdrom/psx_sha256.h"
#include "disc_fixture.h"

using namespace TessalyV4;
using namespace disc_fixture;
using tessaly_test::TempDir;
using tessaly_test::write_file;
using tessaly_test::write_text;

namespace {

// A fingerprint is the SHA-256 of a short text in lower-case hex, so a test can spell out the text
// and hash it to get the expected value.
std::string sha_hex(const std::string& text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    return psx_sha256_hex(d);
}

// The smallest disc that has a serial: the boot line names the program SLUS_123.45, which the scan
// turns into SLUS-12345. The result is in 2,048-byte sectors; raw frames need wrap_mode2 on top.
Bytes disc_iso(const TempDir& dir) {
    return make_iso(dir.path(), {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n"}}, "MYGAME");
}

}  // namespace

TEST(DiscIdentity, BootSerialScan) {
    // A serial is four letters, an underscore, three digits, a dot and two digits, and comes out
    // with a hyphen and no dot. AB1D fails for its digit. Folder names before the serial are
    // passed over as long as the whole stays within the limit: 20 X's, a slash and 11 characters
    // make 32 bytes after the leading backslash, while 30 X's push the serial past it.
    struct Case {
        std::string text;
        const char* serial;
    } cases[] = {
        {"BOOT = cdrom:\\ABCD_123.45;1", "ABCD-12345"},
        {"BOOT=CDROM:/SLES_001.23", "SLES-00123"},
        {"cdrom:PSX.EXE;1 then cdrom:\\\\DIR\\SCUS_944.55;1", "SCUS-94455"},  // first reference has no serial
        {"cdrom:\\" + std::string(30, 'X') + "ABCD_123.45", ""},                // cut at 33 bytes
        {"cdrom:\\" + std::string(20, 'X') + "/ABCD_123.45", "ABCD-12345"},
        {"cdrom:AB1D_123.45", ""},
        {"cdrom:", ""},
        {"no reference", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_boot_serial(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.serial) << c.text;
}

TEST(DiscIdentity, RegionLabels) {
    // The leading letters alone decide, in either letter case. LSP9, SCED and ESPM are recognized
    // without a full number, while SLU is one letter short of a known prefix and gets no region.
    struct Case {
        const char* serial;
        const char* region;
    } cases[] = {{"SCUS-94455", "NTSC-U"}, {"slus-00001", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SLES-1", "PAL"},
                 {"SCED", "PAL"},      {"SLPM-86000", "NTSC-J"}, {"ESPM", "NTSC-J"}, {"ABCD-12345", ""},
                 {"SLU", ""},          {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(region_from_serial(c.serial), c.region) << c.serial;
}

TEST(DiscIdentity, MissingImage) {
    TempDir dir;
    NetplayDiscExpect expect;
    // The expectation is left at its defaults, and netplay is refused all the same: without a
    // table of contents there is nothing to compare.
    const DiscIdentity id = identify_disc(dir / "none.bin", "", 0, false, false, &expect);
    EXPECT_FALSE(id.toc_ok);
    EXPECT_FALSE(id.opened);
    EXPECT_EQ(id.error, "Could not open the disc image or its CUE-referenced BIN file.");
    EXPECT_EQ(id.region, "");
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");
    EXPECT_TRUE(id.toc_fingerprint.empty());
    EXPECT_EQ(id.tracks, 0);
}

TEST(DiscIdentity, CookedAndRawImagesWithSerialCrcAndFingerprint) {
    TempDir dir;
    const Bytes iso = disc_iso(dir);
    // The same contents in two layouts. Serial, volume name and sector count must agree between
    // them, while the CRC covers each file's own bytes and so has to be taken per file.
    const Bytes raw = wrap_mode2(iso);
    write_file(dir / "game.iso", iso);
    write_file(dir / "game.bin", raw);
    for (const char* name : {"game.iso", "game.bin"}) {
        const Bytes& bytes = std::string(name) == "game.iso" ? iso : raw;
        const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
        // The expected serial is given in lower case and must still match SLUS-12345 from the
        // disc.
        const DiscIdentity id = identify_disc(dir / name, "slus-12345", crc, true, true);
        EXPECT_TRUE(id.opened);
        EXPECT_TRUE(id.iso_header) << name;
        EXPECT_EQ(id.volume_id, "MYGAME");
        EXPECT_EQ(id.serial, "SLUS-12345");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_TRUE(id.serial_matches);
        EXPECT_TRUE(id.crc_computed);
        EXPECT_EQ(id.crc32, crc);
        EXPECT_TRUE(id.crc_matches);
        EXPECT_TRUE(id.error.empty()) << id.error;
        EXPECT_TRUE(id.toc_ok);
        EXPECT_EQ(id.tracks, 1);
        // A size that divides by 2,352 is taken as raw frames. A plain image would do so only if
        // its sector count were a multiple of 147.
        const uint32_t sectors = uint32_t(bytes.size() / (bytes.size() % 2352 == 0 ? 2352 : 2048));
        EXPECT_EQ(id.leadout_lba, sectors);
        // One data track from sector 0 without a pregap. Each line of the text, the last one too,
        // ends in a newline, and a single changed byte would give another digest.
        EXPECT_EQ(id.toc_fingerprint, sha_hex("tessaly-toc-v1\ntracks=1\nleadout=" + std::to_string(sectors) +
                                              "\nt=1,a=0,start=0,pregap=0\n"));
    }
    // Wrong expectations, and a requested CRC that was not computed.
    const DiscIdentity id = identify_disc(dir / "game.iso", "SCES-00001", 1234, true, false);
    EXPECT_FALSE(id.serial_matches);
    EXPECT_EQ(id.region, "NTSC-U");  // from the disc's own serial
    // The fourth argument says that a CRC is expected, the fifth asks for it to be computed.
    // Without the fifth no match may be reported.
    EXPECT_FALSE(id.crc_computed);
    EXPECT_FALSE(id.crc_matches);
}

TEST(DiscIdentity, FingerprintOfAThousandSectorDisc) {
    const std::string text = "tessaly-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n";
    // Guards the spelled-out text itself: its lines take 15 + 9 + 13 + 25 = 62 bytes.
    ASSERT_EQ(text.size(), 62u);
    TempDir dir;
    // A blank image still has a table of contents: 1000 sectors of 2,048 bytes make one track with
    // its lead-out at 1000. Only the search for the ISO header fails.
    Bytes img(1000 * 2048, 0);
    write_file(dir / "blank.iso", img);
    const DiscIdentity id = identify_disc(dir / "blank.iso", "", 0, false, false);
    EXPECT_EQ(id.toc_fingerprint, sha_hex(text));
    EXPECT_EQ(id.toc_fingerprint.size(), 64u);
    EXPECT_FALSE(id.iso_header);
    EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    // Too short to hold sector 16 of either layout: not probed at all.
    write_file(dir / "short.iso", Bytes(34815, 0));
    // Sector 16 of the 2,048-byte layout ends at 17 * 2048 = 34816, one byte past this file. With
    // no serial from the disc, the region is taken from the expected one, SCPS-10001.
    EXPECT_EQ(identify_disc(dir / "short.iso", "SCPS-10001", 0, false, false).region, "NTSC-J");
}

TEST(DiscIdentity, NetplayExpectations) {
    TempDir dir;
    const Bytes raw = wrap_mode2(disc_iso(dir));
    write_file(dir / "game.bin", raw);
    Bytes audio;
    for (int i = 0; i < 10; ++i) append(audio, audio_frame(uint32_t(i)));
    write_file(dir / "track2.bin", audio);
    // The same frames as game.bin, but no cue sheet names this file, so it stays a bare image with
    // one track.
    write_file(dir / "alone.bin", raw);
    write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                 "FILE \"track2.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:00:05\n");
    // Identified without demands first, to learn the lead-out and the fingerprint that the next
    // expectation then requires.
    const DiscIdentity full = identify_disc(dir / "game.cue", "", 0, false, false);
    ASSERT_TRUE(full.toc_ok);
    EXPECT_EQ(full.tracks, 2);

    // In order: full cue sheet needed, track count, whether a lead-out is demanded, that lead-out,
    // and the fingerprint. False, 0 and an empty string each leave their check out.
    NetplayDiscExpect ok{true, 2, true, full.leadout_lba, full.toc_fingerprint};
    EXPECT_TRUE(identify_disc(dir / "game.cue", "", 0, false, false, &ok).netplay_ok);
    // A track file with its owning cue counts as the cue sheet.
    const DiscIdentity via_bin = identify_disc(dir / "game.bin", "", 0, false, false, &ok);
    // game.cue lies beside game.bin and names it, so the whole sheet is identified in its place
    // and both tracks count.
    EXPECT_TRUE(via_bin.redirected_to_cue);
    EXPECT_TRUE(via_bin.netplay_ok) << via_bin.netplay_message;

    // Each row makes a single demand that its image does not meet, so the message can come from
    // that check alone. The fingerprint row has the right length of 64 digits but the wrong value.
    struct Case {
        NetplayDiscExpect expect;
        const char* path;
        std::string message;
    } cases[] = {
        {{true, 0, false, 0, ""}, "alone.bin",
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {{false, 3, false, 0, ""}, "alone.bin",
         "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {{false, 0, true, 5, ""}, "game.cue",
         "Disc lead-out LBA " + std::to_string(full.leadout_lba) + " != required 5."},
        {{false, 0, false, 0, std::string(64, 'a')}, "game.cue",
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const auto& c : cases) {
        const DiscIdentity id = identify_disc(dir / c.path, "", 0, false, false, &c.expect);
        EXPECT_FALSE(id.netplay_ok) << c.message;
        EXPECT_EQ(id.netplay_message, c.message);
    }
}

// A CHD is scanned through the reader, its CRC covers the raw frames, and it must meet the netplay
// expectations like any other image.
TEST(DiscIdentity, ChdImage) {
    TempDir dir;
    Bytes iso = disc_iso(dir);
    // The empty sectors are added before the wrapping, so they become proper frames and count in
    // the CRC below.
    iso.resize(iso.size() + 64 * 2048, 0);
    const Bytes raw = wrap_mode2(iso);
    write_file(dir / "game.bin", raw);
    write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "game.cue", dir / "game.chd"));
    const uint32_t crc = crc32_compute(raw.data(), raw.size());
    // Asks for a full cue sheet. The CHD does not count as one, even though its fingerprint equals
    // that of the sheet it was made from.
    NetplayDiscExpect expect{true, 0, false, 0, ""};
    const DiscIdentity id = identify_disc(dir / "game.chd", "SLUS-12345", crc, true, true, &expect);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_header);
    EXPECT_EQ(id.serial, "SLUS-12345");
    EXPECT_TRUE(id.serial_matches);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_TRUE(id.crc_matches);
    EXPECT_EQ(id.toc_fingerprint, identify_disc(dir / "game.cue", "", 0, false, false).toc_fingerprint);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    // The dump's own table of contents meets an expectation written for it; another track count does not.
    NetplayDiscExpect same{false, 1, true, id.leadout_lba, id.toc_fingerprint};
    // The demands are now the disc's own values and no cue sheet is asked for, so the same CHD
    // passes and the message stays empty.
    const DiscIdentity met = identify_disc(dir / "game.chd", "", 0, false, false, &same);
    EXPECT_TRUE(met.netplay_ok) << met.netplay_message;
    EXPECT_TRUE(met.netplay_message.empty());
    NetplayDiscExpect three{false, 3, false, 0, ""};
    EXPECT_EQ(identify_disc(dir / "game.chd", "", 0, false, false, &three).netplay_message,
              "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump).");

    // Zero bytes carry no CHD signature, so the image cannot be opened whatever its extension
    // says.
    write_file(dir / "bad.chd", Bytes(4096, 0));
    const DiscIdentity bad = identify_disc(dir / "bad.chd", "", 0, false, false);
    EXPECT_FALSE(bad.opened);
    // rfind with position 0 gives 0 only if the message begins with this text. The reason after
    // the colon is left open.
    EXPECT_EQ(bad.error.rfind("Could not open or decode the CHD disc image. The CHD image \"" + (dir / "bad.chd").string() +
                                  "\" could not be opened: ",
                              0),
              0u)
        << bad.error;
}

// A disc image that is no file (a FIFO, a device, a folder) is refused without blocking, named for what it is.
TEST(DiscIdentity, WhatIsNoFileIsNamed) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.chd").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder.iso");
    // The extension still picks the first sentence: fifo.chd gets the CHD wording, the other three
    // the one for plain images. The kind of the path follows in the same form for both.
    const struct {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {dir / "fifo.bin", "Could not open the disc image or its CUE-referenced BIN file. The image file \"" +
                               (dir / "fifo.bin").string() + "\" is a FIFO (named pipe), not a file."},
        {"/dev/zero", "Could not open the disc image or its CUE-referenced BIN file. The image file \"/dev/zero\" is "
                      "a character device, not a file."},
        {dir / "folder.iso", "Could not open the disc image or its CUE-referenced BIN file. The image file \"" +
                                 (dir / "folder.iso").string() + "\" is a directory, not a file."},
        {dir / "fifo.chd", "Could not open or decode the CHD disc image. The image file \"" +
                               (dir / "fifo.chd").string() + "\" is a FIFO (named pipe), not a file."},
    };
    for (const auto& c : cases) {
        // The CRC is asked for as well: /dev/zero never ends and a FIFO waits for a writer, so the
        // refusal has to come before any reading.
        const DiscIdentity id = identify_disc(c.path, "", 0, false, true);
        EXPECT_FALSE(id.opened) << c.path;
        EXPECT_EQ(id.error, c.error);
    }
}
