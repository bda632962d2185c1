#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cdrom/chd_file.h"
#include "cdrom/iso_reader.h"
#include "cdrom/iso_reader_c.h"
#include "chd_writer.h"
#include "disc_fixture.h"

using namespace disc_fixture;
using PS1::ISOReader;
using tessaly_test::read_file;
using tessaly_test::TempDir;
using tessaly_test::write_file;
using tessaly_test::write_text;

namespace {

// A three-track disc: Mode 2 data with an ISO9660 file system, an audio track with a stored pregap
// (INDEX 00 in its file) and an audio track without one.
void make_three_track_disc(const TempDir& dir) {
    Bytes iso = make_iso(dir.path(), {{"SYSTEM.CNF", "BOOT = cdrom:\\ABCD_123.45;1\r\n"}});
    iso.resize(iso.size() + 37 * kUser, 0);  // an odd frame count, so track padding matters
    write_file(dir / "track1.bin", wrap_mode2(iso));
    Bytes a2, a3;
    for (uint32_t i = 0; i < 150 + 101; ++i) append(a2, audio_frame(i));
    for (uint32_t i = 0; i < 77; ++i) append(a3, audio_frame(1000 + i));
    write_file(dir / "track2.bin", a2);
    write_file(dir / "track3.bin", a3);
    write_text(dir / "disc.cue",
               "FILE \"track1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
               "FILE \"track3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
}

}  // namespace

TEST(ChdImage, FramesEqualTheCueBinTheyWereMadeFrom) {
    TempDir dir;
    make_three_track_disc(dir);
    ASSERT_TRUE(make_chd(dir / "disc.cue", dir / "disc.chd"));
    ISOReader cue, chd;
    ASSERT_TRUE(cue.Open((dir / "disc.cue").string()));
    ASSERT_TRUE(chd.Open((dir / "disc.chd").string())) << chd.GetLastError();
    EXPECT_EQ(chd.GetBinPath(), (dir / "disc.chd").string());
    EXPECT_EQ(chd.GetVolumeID(), "TESTDISC");
    ASSERT_EQ(chd.TrackCount(), 3u);
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
    for (int t = 1; t <= 3; ++t) {
        EXPECT_EQ(chd.TrackStartLBA(t), cue.TrackStartLBA(t)) << t;
        EXPECT_EQ(chd.TrackPregapLBA(t), cue.TrackPregapLBA(t)) << t;
        EXPECT_EQ(chd.TrackIsAudio(t), cue.TrackIsAudio(t)) << t;
    }
    EXPECT_LT(chd.TrackPregapLBA(2), chd.TrackStartLBA(2));
    uint8_t a[kRaw], b[kRaw];
    for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
        ASSERT_TRUE(cue.ReadRawSector(lba, a));
        ASSERT_TRUE(chd.ReadRawSector(lba, b)) << lba;
        ASSERT_EQ(0, std::memcmp(a, b, kRaw)) << "raw frame " << lba;  // audio comes back little-endian
        ASSERT_TRUE(cue.ReadSector(lba, a));
        ASSERT_TRUE(chd.ReadSector(lba, b));
        ASSERT_EQ(0, std::memcmp(a, b, kUser)) << "user data " << lba;
        uint8_t qa[12], qb[12];
        bool va = false, vb = false;
        ASSERT_TRUE(cue.ReadSubChannelQ(lba, qa, &va));
        ASSERT_TRUE(chd.ReadSubChannelQ(lba, qb, &vb));
        ASSERT_EQ(0, std::memcmp(qa, qb, 12)) << "Q " << lba;
    }
    EXPECT_FALSE(chd.ReadRawSector(cue.GetSectorCount(), b));
    PS1::ISOFileEntry e;
    EXPECT_TRUE(chd.FindFile("SYSTEM.CNF", e));
}

// Mode 1 frames: user data at offset 16, and the sync and parity that chdman drops are rebuilt exactly.
TEST(ChdImage, Mode1DataWithRegeneratedEcc) {
    TempDir dir;
    Bytes bin;
    // (chdman 0.251 also writes unreadable CHDs for images of only a few hunks: fixtures stay above that.)
    for (uint32_t i = 0; i < 100; ++i) append(bin, mode1_frame(i, text_pattern(kUser, 50 + i).data()));
    write_file(dir / "m1.bin", bin);
    write_text(dir / "m1.cue", "FILE \"m1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "m1.cue", dir / "m1.chd"));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "m1.chd").string())) << r.GetLastError();
    ASSERT_EQ(r.GetSectorCount(), 100u);
    uint8_t buf[kRaw];
    for (uint32_t lba = 0; lba < 100; ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, buf));
        ASSERT_EQ(Bytes(buf, buf + kRaw), frame_of(bin, lba)) << lba;
        ASSERT_TRUE(r.ReadSector(lba, buf));
        ASSERT_EQ(Bytes(buf, buf + kUser), text_pattern(kUser, 50 + lba)) << lba;
    }
    chd_file* chd = nullptr;
    ASSERT_EQ(chd_open((dir / "m1.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
    std::vector<uint8_t> hunk(chd_get_header(chd)->hunkbytes);
    ASSERT_EQ(chd_read(chd, 0, hunk.data()), CHDERR_NONE);
    EXPECT_GT(chd_ecc_regenerated_frames(chd), 0u) << "the fixture's ECC was not accepted by chdman";
    EXPECT_EQ(chd_read(chd, 1u << 20, hunk.data()), CHDERR_HUNK_OUT_OF_RANGE);
    chd_close(chd);
}

// Cooked tracks (an .iso turned into a CHD, MODE2/2336 sectors): chdman stores the track's own bytes
// from the start of each frame. The user data is read from there, and there is no whole frame to give.
TEST(ChdImage, CookedTracksReadTheirUserDataAndHaveNoRawFrames) {
    TempDir dir;
    Bytes iso = make_iso(dir.path(), {{"SYSTEM.CNF", "BOOT = cdrom:\\ABCD_123.45;1\r\n"}});
    const Bytes filler = text_pattern(100 * kUser, 3);
    iso.insert(iso.end(), filler.begin(), filler.end());
    write_file(dir / "game.iso", iso);
    write_text(dir / "iso.cue", "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    Bytes m2;
    const uint8_t subheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    for (uint32_t i = 0; i < 100; ++i) {
        m2.insert(m2.end(), subheader, subheader + 8);
        append(m2, text_pattern(kUser, 700 + i));
        m2.resize(m2.size() + (2336 - 8 - kUser), 0);
    }
    write_file(dir / "m2.bin", m2);
    write_text(dir / "m2.cue", "FILE \"m2.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "iso.cue", dir / "iso.chd"));
    ASSERT_TRUE(make_chd(dir / "m2.cue", dir / "m2.chd"));

    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "iso.chd").string())) << r.GetLastError();
    EXPECT_EQ(r.GetVolumeID(), "TESTDISC");
    ASSERT_EQ(r.GetSectorCount(), iso.size() / kUser);
    uint8_t buf[kRaw];
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
        ASSERT_TRUE(r.ReadSector(lba, buf));
        ASSERT_EQ(0, std::memcmp(buf, &iso[lba * kUser], kUser)) << lba;
    }
    EXPECT_FALSE(r.ReadRawSector(16, buf));
    PS1::ISOFileEntry e;
    EXPECT_TRUE(r.FindFile("SYSTEM.CNF", e));

    ASSERT_TRUE(r.Open((dir / "m2.chd").string())) << r.GetLastError();
    for (uint32_t lba = 0; lba < 100; ++lba) {
        ASSERT_TRUE(r.ReadSector(lba, buf));
        ASSERT_EQ(Bytes(buf, buf + kUser), text_pattern(kUser, 700 + lba)) << lba;
    }
    EXPECT_FALSE(r.ReadRawSector(0, buf));
}

// A PREGAP line: chdman records a pregap it does not store; those frames read as zeros.
TEST(ChdImage, UnstoredPregapReadsAsZeros) {
    TempDir dir;
    Bytes data = wrap_mode2(text_pattern(100 * kUser, 9)), audio;
    for (uint32_t i = 0; i < 60; ++i) append(audio, audio_frame(i));
    write_file(dir / "d.bin", data);
    write_file(dir / "a.bin", audio);
    write_text(dir / "p.cue",
               "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir / "p.cue", dir / "p.chd"));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "p.chd").string())) << r.GetLastError();
    EXPECT_EQ(r.TrackPregapLBA(2), 100u);
    EXPECT_EQ(r.TrackStartLBA(2), 250u);
    EXPECT_EQ(r.GetSectorCount(), 310u);
    uint8_t buf[kRaw];
    const Bytes zeros(kRaw, 0);
    for (uint32_t lba : {100u, 180u, 249u}) {
        ASSERT_TRUE(r.ReadRawSector(lba, buf));
        EXPECT_EQ(Bytes(buf, buf + kRaw), zeros) << lba;
    }
    ASSERT_TRUE(r.ReadRawSector(250, buf));
    EXPECT_EQ(Bytes(buf, buf + kRaw), audio_frame(0));
    ASSERT_TRUE(r.ReadRawSector(309, buf));
    EXPECT_EQ(Bytes(buf, buf + kRaw), audio_frame(59));
    ASSERT_TRUE(r.ReadRawSector(99, buf));
    EXPECT_EQ(Bytes(buf, buf + kRaw), frame_of(data, 99));
}

// Truncated files, bad headers, bad maps and damaged hunks: errors, never crashes or over-reads.
TEST(ChdImage, DamagedImagesAreRefusedOrFailTheirReads) {
    TempDir dir;
    make_three_track_disc(dir);
    ASSERT_TRUE(make_chd(dir / "disc.cue", dir / "disc.chd"));
    const Bytes good = read_file(dir / "disc.chd");
    const uint64_t map_offset = [&] {
        uint64_t v = 0;
        for (int i = 40; i < 48; ++i) v = (v << 8) | good[i];
        return v;
    }();
    auto open_and_read_all = [&](const Bytes& image, const char* what) {
        write_file(dir / "bad.chd", image);
        ISOReader r;
        const bool opened = r.Open((dir / "bad.chd").string());
        if (!opened) {
            EXPECT_FALSE(r.GetLastError().empty()) << what;
            return false;
        }
        uint8_t buf[kRaw];
        for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) r.ReadRawSector(lba, buf);
        return true;
    };
    struct Edit {
        const char* what;
        size_t offset;
        uint8_t value;
    } refused[] = {
        {"magic", 0, 'X'},
        {"version", 15, 4},
        {"header length", 11, 0x7D},
        {"hunk size not a multiple of 2448", 59, 0x81},
        {"unknown compressor", 16, 'Q'},
        {"parent required", 110, 0x5A},
        {"map length", size_t(map_offset), 0x7F},
        {"map crc", size_t(map_offset + 10), uint8_t(good[map_offset + 10] ^ 0xFF)},
        {"map bits", size_t(map_offset + 12), 60},
    };
    for (const auto& e : refused) {
        Bytes b = good;
        b[e.offset] = e.value;
        EXPECT_FALSE(open_and_read_all(b, e.what)) << e.what;
    }
    // Hunks of 16 bytes over a disc-sized image: refused before a map of that many hunks is allocated.
    {
        Bytes b = good;
        auto put_be = [&](size_t at, int bytes, uint64_t v) {
            for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[at + size_t(i)] = uint8_t(v);
        };
        put_be(32, 8, uint64_t(2448) * 499999);  // logical bytes
        put_be(56, 4, 16);                       // hunk bytes
        put_be(60, 4, 16);                       // unit bytes
        chd_file* chd = nullptr;
        write_file(dir / "bad.chd", b);
        EXPECT_EQ(chd_open((dir / "bad.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_INVALID_DATA);
        EXPECT_EQ(chd, nullptr);
    }
    for (size_t cut : {size_t(0), size_t(10), size_t(100), size_t(map_offset + 8), good.size() / 2, good.size() - 1}) {
        Bytes b(good.begin(), good.begin() + long(cut));
        open_and_read_all(b, "truncated");
    }
    // Damage inside the hunk data: the reads of the damaged hunks fail, the image stays usable.
    {
        Bytes b = good;
        uint64_t first_hunk = 0;
        for (int i = 4; i < 10; ++i) first_hunk = (first_hunk << 8) | good[map_offset + i];
        for (size_t i = first_hunk + 20; i < map_offset && i < first_hunk + 4000; i += 7) b[i] ^= 0x55;
        write_file(dir / "bad.chd", b);
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "bad.chd").string()));
        uint8_t buf[kRaw];
        int failed = 0;
        for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) failed += r.ReadRawSector(lba, buf) ? 0 : 1;
        EXPECT_GT(failed, 0);
        EXPECT_TRUE(r.ReadRawSector(r.GetSectorCount() - 1, buf));
    }
    // Scattered single-byte damage anywhere in the file.
    uint32_t x = 12345;
    for (int round = 0; round < 80; ++round) {
        Bytes b = good;
        for (int k = 0; k < 3; ++k) {
            x = x * 1103515245u + 12345u;
            b[(x >> 8) % b.size()] ^= uint8_t(1u << (x % 8));
        }
        open_and_read_all(b, "mutated");
    }
}

TEST(ChdImage, TrackMetadataErrors) {
    // A CHD whose metadata lies: rewrite the first track's text in place (same length).
    TempDir dir;
    make_three_track_disc(dir);
    ASSERT_TRUE(make_chd(dir / "disc.cue", dir / "disc.chd"));
    const Bytes good = read_file(dir / "disc.chd");
    const std::string text(good.begin(), good.end());
    const size_t at = text.find("TRACK:1 TYPE:MODE2_RAW");
    ASSERT_NE(at, std::string::npos);
    struct Edit {
        const char* from;
        const char* to;
    } edits[] = {{"TRACK:1 ", "TRACK:5 "}, {"TYPE:MODE2_RAW", "TYPE:MODE9_RAW"}, {"TRACK:1 TYPE", "TRACK:1 TYPO"}};
    for (const auto& e : edits) {
        Bytes b = good;
        const size_t pos = text.find(e.from, at);
        ASSERT_NE(pos, std::string::npos);
        std::memcpy(&b[pos], e.to, std::strlen(e.to));
        write_file(dir / "bad.chd", b);
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "bad.chd").string())) << e.to;
        EXPECT_FALSE(r.GetLastError().empty());
    }
}

namespace {

// A bin of raw Mode 2 frames that gives every kind of hunk: file-system sectors, runs of empty frames
// (a repeated value) and a hunk that is a copy of an earlier one.
Bytes varied_bin(const TempDir& dir) {
    Bytes iso = make_iso(dir.path(), {{"SYSTEM.CNF", "BOOT = cdrom:\\ABCD_123.45;1\r\n"},
                                      {"DATA.TXT", std::string(reinterpret_cast<const char*>(
                                                                   text_pattern(30000, 3).data()), 30000)}});
    Bytes bin = wrap_mode2(iso);
    bin.resize((bin.size() / kRaw + 7) / 8 * 8 * kRaw, 0);
    bin.resize(bin.size() + 16 * kRaw, 0);
    const Bytes first_hunk(bin.begin(), bin.begin() + 8 * kRaw);
    append(bin, first_hunk);
    append(bin, frame_of(bin, 20));  // an odd frame count: the track is padded in the CHD
    return bin;
}

void expect_reads_back(const std::string& path, const Bytes& bin, const char* what) {
    ISOReader r;
    ASSERT_TRUE(r.Open(path)) << what << ": " << r.GetLastError();
    ASSERT_EQ(r.GetSectorCount(), bin.size() / kRaw) << what;
    uint8_t frame[kRaw];
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, frame)) << what << " LBA " << lba;
        ASSERT_EQ(0, std::memcmp(frame, &bin[size_t(lba) * kRaw], kRaw)) << what << " LBA " << lba;
    }
    EXPECT_FALSE(r.ReadRawSector(r.GetSectorCount(), frame));
}

}  // namespace

// Images a player may own from older tools (versions 3 and 4, deflated) and newer ones (version 5 with the
// zstd codecs) read back byte for byte as the bin they were made from, data and audio alike.
TEST(ChdImage, OlderVersionsAndTheZstdCodecsReadBackTheirBin) {
    TempDir dir;
    const Bytes bin = varied_bin(dir);
    Bytes music;
    for (uint32_t i = 0; i < 45; ++i) append(music, audio_frame(i));
    const struct {
        const char* what;
        chd_writer::Image image;
        const Bytes& source;
    } cases[] = {
        {"v3 zlib", chd_writer::make_v34(3, bin), bin},
        {"v4 zlib", chd_writer::make_v34(4, bin), bin},
        {"v4 zlib audio", chd_writer::make_v34(4, music, true), music},
        {"v5 cdzs and zstd", chd_writer::make_v5(bin), bin},
        {"v5 cdzs and zstd audio", chd_writer::make_v5(music, true), music},
    };
    for (const auto& c : cases) {
        write_file(dir / "image.chd", c.image.file);
        expect_reads_back((dir / "image.chd").string(), c.source, c.what);
    }
    // The version 4 fixture holds every kind of map entry: deflated, stored, a repeated value, a copy.
    const Bytes& v4 = cases[1].image.file;
    std::set<int> kinds;
    for (size_t e = 108; e + 16 <= v4.size() && std::memcmp(&v4[e], "EndOfListCookie", 16) != 0; e += 16)
        kinds.insert(v4[e + 15] & 0x0F);
    EXPECT_EQ(kinds, (std::set<int>{1, 2, 3, 4}));
}

TEST(ChdImage, VersionsAndCompressorsItCannotReadAreNamed) {
    TempDir dir;
    const Bytes bin = varied_bin(dir);
    auto refusal = [&](Bytes file) {
        write_file(dir / "image.chd", file);
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "image.chd").string()));
        return r.GetLastError();
    };
    Bytes v2 = chd_writer::make_v34(4, bin).file;
    v2[15] = 2;
    EXPECT_NE(refusal(v2).find("the CHD is version 2; this program reads versions 3, 4 and 5"), std::string::npos);
    Bytes av = chd_writer::make_v34(4, bin).file;
    av[23] = 3;
    EXPECT_NE(refusal(av).find("compressed with the A/V codec"), std::string::npos) << refusal(av);
    EXPECT_NE(refusal(chd_writer::make_v5(bin, false, "avhu").file).find("the compressor \"avhu\""),
              std::string::npos);
    EXPECT_NE(refusal(chd_writer::make_v5(bin, false, "\x01\x02\x03\x04").file).find("compressor 0x01020304"),
              std::string::npos);
    Bytes no_cookie = chd_writer::make_v34(3, bin).file;
    no_cookie[120 + (bin.size() / kRaw + 7) / 8 * 16] ^= 1;
    EXPECT_NE(refusal(no_cookie).find("not a CHD file"), std::string::npos);
}

// A hunk that fails its checksum while the game runs is told once, with the LBA the drive asked for,
// instead of handing the drive zeros without a word; the rest of the image reads on.
TEST(ChdImage, ADamagedHunkIsToldOnceWithItsLba) {
    TempDir dir;
    const Bytes bin = varied_bin(dir);
    struct Case {
        const char* what;
        chd_writer::Image image;
        uint32_t hunk;
    } cases[] = {
        {"v5", chd_writer::make_v5(bin), 2},
        {"v4 stored hunk", chd_writer::make_v34(4, bin), 4},  // every fifth hunk is stored: only the CRC tells
    };
    for (auto& c : cases) {
        ASSERT_NE(c.image.hunk_offsets[c.hunk], 0u) << c.what;
        c.image.file[c.image.image_hunk_byte(c.hunk)] ^= 0x20;
        write_file(dir / "damaged.chd", c.image.file);
        void* h = iso_open((dir / "damaged.chd").c_str());
        ASSERT_NE(h, nullptr) << c.what;
        const int first = int(c.hunk * 8);
        uint8_t frame[kRaw];
        testing::internal::CaptureStderr();
        for (int pass = 0; pass < 2; ++pass)
            for (int lba = first; lba < first + 8; ++lba) {
                EXPECT_EQ(iso_read_raw_sector(h, lba, frame, kRaw), 0);
                EXPECT_EQ(iso_read_sector(h, lba, frame), 0);
            }
        EXPECT_EQ(iso_read_raw_sector(h, first + 8, frame, kRaw), 1);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, "tessaly: the disc image \"" + (dir / "damaged.chd").string() + "\" is damaged at LBA " +
                            std::to_string(first) + " (CHD hunk " + std::to_string(c.hunk) +
                            ": a hunk is damaged (it does not decompress or fails its checksum)); the drive reads "
                            "the sector as zeros\n")
            << c.what;
        iso_close(h);
    }
}
