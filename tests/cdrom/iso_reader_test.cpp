/*
 * Exercises the disc reader, first through ISOReader and then through the iso_* functions that
 * wrap it in an opaque handle. The tests write images whose contents follow from the sector
 * number, open them directly or through a cue sheet, and compare sectors, track layout, Q records
 * and ISO 9660 lookups with values worked out by hand. Refusals get as much attention as
 * successes: a failed open has to leave the reader closed with a reason, and bad arguments have to
 * return zero or false. Handles from iso_open stay valid until iso_close, so the facade tests
 * close the ones they get.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/iso_reader.h"
#include "cdrom/iso_reader_c.h"
#include "disc_fixture.h"

using namespace disc_fixture;
using PS1::ISOReader;
using tessaly_test::TempDir;
using tessaly_test::write_file;
using tessaly_test::write_text;

namespace {

// The payload of a frame is seeded with its LBA, so a sector read from the wrong place does not
// compare equal to pattern(kUser, lba).
Bytes raw_frames(uint32_t count, uint32_t first_lba = 0) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        const Bytes data = pattern(kUser, first_lba + i);
        append(out, mode2_form1_frame(first_lba + i, data.data()));
    }
    return out;
}

struct IsoDisc {
    Bytes iso;       // 2,048-byte sectors
    Bytes raw;       // the same wrapped in Mode 2 frames
    std::string file_text;
};

IsoDisc make_disc(const TempDir& dir) {
    IsoDisc d;
    // The string copies its 10,000 bytes while the temporary from pattern() is still alive; it
    // dies at the end of this statement, so the pointer must not be kept.
    d.file_text = std::string(reinterpret_cast<const char*>(pattern(10000, 7).data()), 10000);
    d.iso = make_iso(dir.path(), {{"SYSTEM.CNF", "BOOT = cdrom:\\ABCD_123.45;1\r\n"},
                                  {"DATA/FILE.BIN", d.file_text},
                                  {"DATA/SUB/DEEP.TXT", "deep"}});
    d.raw = wrap_mode2(d.iso);
    return d;
}

}  // namespace

TEST(IsoReader, RawAndCookedGeometryFromTheFileSize) {
    TempDir dir;
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t sectors;
        bool raw;
    } cases[] = {
        {"common.bin", 301056, 128, true},            // multiple of both 2048 and 2352: raw
        {"odd.img", 2352 * 10 + 100, 11, false},      // not a multiple of 2352: 2048-byte sectors
        {"plain.iso", 2048 * 20, 20, false},
        {"game.car", 2352 * 3, 3, true},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, pattern(c.bytes, 1));
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / c.name).string())) << c.name;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
        EXPECT_EQ(r.TrackCount(), 1u);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        uint8_t raw[kRaw], user[kUser];
        EXPECT_EQ(r.ReadRawSector(0, raw), c.raw) << c.name;
        EXPECT_TRUE(r.ReadSector(c.sectors - 1, user)) << c.name;
        EXPECT_FALSE(r.ReadSector(c.sectors, user)) << c.name;
        EXPECT_EQ(r.GetVolumeID(), "");  // no volume descriptor: still opens
    }
}

// Every refusal says what is wrong: the user sees these sentences.
TEST(IsoReader, OpenFailuresSayWhyAndLeaveTheReaderClosed) {
    TempDir dir;
    const std::string d = dir.path().string();
    write_file(dir / "empty.bin", {});
    // 47,040 - 700 = 46,340 bytes, or 19.7 frames. The zeros carry no sync pattern, so it is the
    // MODE2/2352 line in cut.cue that sets the sector size this length is measured against.
    write_file(dir / "cut.bin", Bytes(kRaw * 20 - 700, 0));  // an interrupted copy
    Bytes cut_raw = raw_frames(20);  // without a cue sheet: the frames' sync pattern tells
    cut_raw.resize(kRaw * 20 - 700);
    write_file(dir / "cutraw.bin", cut_raw);
    write_text(dir / "missing.cue", "FILE \"nothere.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "wave.cue", "FILE \"empty.bin\" WAVE\n");
    write_text(dir / "nofile.cue", "REM nothing\n");
    write_text(dir / "cut.cue", "FILE \"cut.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::filesystem::create_directory(dir / "folder.cue");
    // Opening a FIFO for reading normally blocks until a writer appears. The reader has to look at
    // the file type before it opens the path, or this test would hang instead of failing.
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.chd").c_str(), 0600), 0);
    write_text(dir / "fifo.cue", "FILE \"pipe.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "bad.chd", "no magic here, only text");
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"none.bin", "The disc image \"" + d + "/none.bin\" does not exist."},
        {"empty.bin", "The image file \"" + d + "/empty.bin\" is empty or its size is unknown."},
        {"missing.cue", "The cue sheet \"" + d + "/missing.cue\" names \"nothere.bin\", which does not exist"},
        {"wave.cue", "The cue sheet \"" + d + "/wave.cue\" names \"empty.bin\" as a WAVE file; only BINARY files"},
        {"nofile.cue", "The cue sheet \"" + d + "/nofile.cue\" names no FILE."},
        {"cut.cue", "The image file \"" + d + "/cut.bin\" is 46340 bytes, which is no whole number of its "
                    "2,352-byte sectors: the file is truncated or damaged."},
        {"cutraw.bin", "The image file \"" + d + "/cutraw.bin\" is 46340 bytes, which is no whole number of its "
                       "2,352-byte sectors: the file is truncated or damaged."},
        {"folder.cue", "The cue sheet could not be read: " + d + "/folder.cue is a directory, not a file."},
        {"pipe.bin", "The image file \"" + d + "/pipe.bin\" is a FIFO (named pipe), not a file."},
        {"pipe.chd", "The image file \"" + d + "/pipe.chd\" is a FIFO (named pipe), not a file."},
        {"fifo.cue", "The image file \"" + d + "/pipe.bin\" is a FIFO (named pipe), not a file."},
        {"bad.chd", "The CHD image \"" + d + "/bad.chd\" could not be opened: not a CHD file."},
        {"", "does not exist"},
    };
    for (const auto& c : cases) {
        ISOReader r;
        // The empty name is passed as an empty path; joined to dir it would name the folder and
        // test something else.
        EXPECT_FALSE(r.Open(c.name[0] ? (dir / c.name).string() : std::string())) << c.name;
        EXPECT_FALSE(r.IsOpen());
        EXPECT_NE(r.GetLastError().find(c.reason), std::string::npos) << c.name << ": " << r.GetLastError();
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_EQ(r.TrackCount(), 0u);
        uint8_t q[12];
        bool valid = false;
        EXPECT_FALSE(r.ReadSubChannelQ(0, q, &valid));
    }
    // The drive's facade keeps the reason for the start-up message.
    EXPECT_EQ(iso_open((dir / "cut.cue").c_str()), nullptr);
    EXPECT_NE(std::string(iso_last_open_error()).find("truncated"), std::string::npos);
}

TEST(IsoReader, MultiFileCueWithPregapAndTrackStarts) {
    TempDir dir;
    // Times in a sheet count from the start of their own FILE. With 1,000 data frames ahead of it,
    // audio.bin puts INDEX 00 at LBA 1000 and INDEX 01, two seconds or 150 frames later, at 1150;
    // the total is 1000 + 500.
    write_file(dir / "data.bin", raw_frames(1000));
    Bytes audio;
    for (uint32_t i = 0; i < 500; ++i) append(audio, audio_frame(i));
    write_file(dir / "audio.bin", audio);
    write_text(dir / "game.cue",
               "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "game.cue").string()));
    EXPECT_EQ(r.GetBinPath(), (dir / "data.bin").string());
    EXPECT_EQ(r.GetSectorCount(), 1500u);
    EXPECT_EQ(r.TrackCount(), 2u);
    EXPECT_EQ(r.TrackPregapLBA(2), 1000u);
    EXPECT_EQ(r.TrackStartLBA(2), 1150u);
    EXPECT_TRUE(r.TrackIsAudio(2));
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_EQ(r.TrackStartLBA(3), 0u);
    uint8_t raw[kRaw];
    // LBA 1200 is frame 200 of audio.bin, since the pregap is stored in that file.
    ASSERT_TRUE(r.ReadRawSector(1200, raw));
    EXPECT_EQ(Bytes(raw, raw + kRaw), audio_frame(200));
    uint8_t user[kUser];
    ASSERT_TRUE(r.ReadSector(999, user));
    EXPECT_EQ(Bytes(user, user + kUser), pattern(kUser, 999));

    // Q: LBA 1100 lies in track 2's pregap, so it reports track 1 and the time since track 1 began.
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(1100, q, &valid));
    EXPECT_TRUE(valid);
    // The high half of byte 0 is the control field, where 4 marks a data track. Bytes 3 to 5 are
    // the time within the track and 6 to 8 the time on the disc, in BCD; the disc time runs 150
    // frames ahead of the LBA.
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(q[2], 0x01);
    EXPECT_EQ(q[3], 0x00);
    EXPECT_EQ(q[4], 0x14);  // 1100 frames = 00:14:50
    EXPECT_EQ(q[5], 0x50);
    EXPECT_EQ(q[6], 0x00);  // 1250 frames = 00:16:50
    EXPECT_EQ(q[7], 0x16);
    EXPECT_EQ(q[8], 0x50);
    // 75 frames make a second, so this is 00:01:00 into track 2, counted from INDEX 01 and not
    // from the pregap.
    ASSERT_TRUE(r.ReadSubChannelQ(1150 + 75, q, &valid));
    EXPECT_EQ(q[0], 0x01);  // audio
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[4], 0x01);
}

TEST(IsoReader, QRecordOfLbaZeroWithItsCrc) {
    TempDir dir;
    write_file(dir / "one.bin", raw_frames(20));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "one.bin").string()));
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(0, q, &valid));
    // LBA 0 already reads 00:02:00 as disc time because of the 150-frame lead. All 12 bytes are
    // compared, the two closing CRC bytes included.
    const uint8_t want[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20};
    EXPECT_EQ(0, std::memcmp(q, want, 12));
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &valid));
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
}

TEST(IsoReader, Iso9660LookupsOnRawAndCookedImages) {
    TempDir dir;
    const IsoDisc d = make_disc(dir);
    write_file(dir / "game.iso", d.iso);
    write_file(dir / "game.bin", d.raw);
    for (const char* name : {"game.iso", "game.bin"}) {
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / name).string())) << name;
        EXPECT_EQ(r.GetVolumeID(), "TESTDISC");
        EXPECT_NE(r.GetRootDirectory().first, 0u);
        PS1::ISOFileEntry e;
        ASSERT_TRUE(r.FindFile("SYSTEM.CNF", e));
        EXPECT_EQ(e.name, "SYSTEM.CNF");
        EXPECT_FALSE(e.is_directory);
        EXPECT_TRUE(r.FindFile("system.cnf", e));
        EXPECT_TRUE(r.FindFile("\\SYSTEM.CNF", e));
        // Names are listed without their version suffix, so a lookup that spells out ;1 finds
        // nothing, while letter case and a leading backslash do not matter.
        EXPECT_FALSE(r.FindFile("SYSTEM.CNF;1", e));
        EXPECT_TRUE(r.FindFile("DATA/FILE.BIN", e));
        EXPECT_EQ(e.size, 10000u);
        EXPECT_TRUE(r.FindFile("data\\file.bin", e));
        EXPECT_FALSE(r.FindFile("DATA/SUB/DEEP.TXT", e));  // two levels are never walked
        EXPECT_FALSE(r.FindFile("DATA\\x/FILE.BIN", e));   // split at the first slash
        ASSERT_TRUE(r.FindFile("DATA", e));
        EXPECT_TRUE(e.is_directory);
        EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty());
        EXPECT_EQ(r.ListFiles("data").size(), 2u);  // FILE.BIN and SUB
        EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());
        EXPECT_TRUE(r.ListFilesByLBA(r.GetRootDirectory().first, 0).empty());

        std::vector<uint8_t> buf(20000, 0xEE);
        EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", buf.data(), 0), 0u);
        // 3,000 bytes are one full sector and 952 bytes of the next. The 0xEE just past them shows
        // that the reader cuts the last sector to the request instead of writing it whole.
        EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", buf.data(), 3000), 3000u);
        EXPECT_EQ(0, std::memcmp(buf.data(), d.file_text.data(), 3000));
        EXPECT_EQ(buf[3000], 0xEE);
        // The request exceeds the file, so its size sets the limit: four full sectors and 1,808
        // bytes.
        EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", buf.data(), buf.size()), 10000u);
        EXPECT_EQ(0, std::memcmp(buf.data(), d.file_text.data(), 10000));
        EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", nullptr, 10), 0u);
        EXPECT_EQ(r.GetFileSize("SYSTEM.CNF"), 29u);
        EXPECT_EQ(r.GetFileSize("NOPE"), 0u);
    }
}

// Hand-made directory sectors for the record walk's rules.
TEST(IsoReader, DirectoryRecordWalk) {
    Bytes img(40 * kUser, 0);
    auto sector = [&](uint32_t lba) { return &img[lba * kUser]; };
    uint8_t* pvd = sector(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memcpy(pvd + 40, " MY  VOL ", 9);
    // Writes one directory record and returns its length so that the caller can place the next.
    // The fixed part is 33 bytes and the total is padded to even: "A.TXT;1" gives 33 + 7 = 40,
    // "EMPTYDIR" 33 + 8 + 1 = 42. A nonzero len overrides this to make malformed records.
    auto record = [](uint8_t* at, const std::string& id, uint32_t lba, uint32_t size, bool dir, uint8_t len = 0) {
        const uint8_t rec_len = len ? len : uint8_t(33 + id.size() + (id.size() % 2 == 0 ? 1 : 0));
        at[0] = rec_len;
        put_le32(at + 2, lba);
        put_le32(at + 10, size);
        at[25] = dir ? 2 : 0;
        at[32] = uint8_t(id.size());
        std::memcpy(at + 33, id.data(), id.size());
        return rec_len;
    };
    // The root directory's record sits at byte 156 of the descriptor, so its LBA field is at 156 +
    // 2 and its size at 156 + 10.
    put_le32(pvd + 158, 20);
    put_le32(pvd + 166, 3 * kUser);
    uint8_t* root = sector(20);
    size_t pos = 0;
    // Identifiers 0 and 1 stand for the directory itself and its parent; the listing leaves both
    // out.
    pos += record(root + pos, std::string(1, '\0'), 20, 3 * kUser, true);
    pos += record(root + pos, std::string(1, '\1'), 20, 3 * kUser, true);
    pos += record(root + pos, "A.TXT;1", 30, 5, false);
    pos += record(root + pos, "", 31, 5, false, 34);        // identifier length 0: skipped
    // Length 32 cannot hold the 33 fixed bytes. The walk must still advance by it, so the next
    // record starts inside this one's tail and has to be written afterwards for its fields to
    // survive.
    pos += record(root + pos, "SHORT", 31, 5, false, 32);   // record too short: skipped
    pos += record(root + pos, "EMPTYDIR", 0, 0, true);      // size 0 lists as one sector
    root[pos] = 0;                                          // rest of sector 20 skipped
    // B.TXT is found because a zero length in the middle of a sector moves the walk to the next
    // sector instead of ending it.
    record(sector(21), "B.TXT;1", 30, 5, false);
    // Sector 22 starts with a zero length byte: the listing ends there.
    record(sector(22) + 100, "C.TXT;1", 30, 5, false);
    TempDir dir;
    write_file(dir / "hand.iso", img);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "hand.iso").string()));
    EXPECT_EQ(r.GetVolumeID(), "MYVOL");
    const auto list = r.ListFiles("");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "A.TXT");
    EXPECT_EQ(list[1].name, "EMPTYDIR");
    EXPECT_EQ(list[2].name, "B.TXT");
    EXPECT_TRUE(r.ListFiles("EMPTYDIR").empty());  // LBA 0: nothing to list
    // A directory claiming an extent beyond the image lists as empty instead of being read.
    EXPECT_TRUE(r.ListFilesByLBA(20, 0xFFFFF800u).empty());
    // Sector 39 is the last of the 40, so this extent starts inside the image and runs three
    // sectors past its end.
    EXPECT_TRUE(r.ListFilesByLBA(39, 4 * kUser).empty());
}

TEST(IsoFacade, HandlesAndBounds) {
    // A null handle counts as a disc with one track and no sectors.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    iso_close(nullptr);
    uint8_t buf[4096];
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf), 0);

    TempDir dir;
    write_file(dir / "game.bin", raw_frames(30));
    write_file(dir / "game.iso", pattern(30 * kUser, 3));
    write_text(dir / "broken.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_EQ(iso_open((dir / "broken.cue").c_str()), nullptr);
    EXPECT_EQ(iso_open((dir / "nothing.bin").c_str()), nullptr);

    void* h = iso_open((dir / "game.bin").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_sector_count(h), 30);
    EXPECT_EQ(iso_track_count(h), 1);
    // The caller passes its buffer size, and 2,351 is one byte short of a raw frame, so nothing is
    // read.
    EXPECT_EQ(iso_read_raw_sector(h, 5, buf, 2351), 0);
    EXPECT_EQ(iso_read_raw_sector(h, 5, buf, 4096), 1);
    EXPECT_EQ(Bytes(buf, buf + kRaw), mode2_form1_frame(5, pattern(kUser, 5).data()));
    EXPECT_EQ(iso_read_sector(h, -1, buf), 0);
    EXPECT_EQ(iso_read_sector(h, 5, buf), 1);
    EXPECT_EQ(Bytes(buf, buf + kUser), pattern(kUser, 5));
    // 7 is neither true nor false, so finding it unchanged shows that the refused call did not
    // write the flag.
    int valid = 7;
    uint8_t q[12];
    EXPECT_EQ(iso_read_subq(h, 0, q, 11, &valid), 0);
    EXPECT_EQ(valid, 7);
    EXPECT_EQ(iso_read_subq(h, 0, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    iso_close(h);

    h = iso_open((dir / "game.iso").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_read_raw_sector(h, 0, buf, 4096), 0);
    EXPECT_EQ(iso_read_sector(h, 0, buf), 1);
    iso_close(h);
}

// A path whose status cannot be read (here: a loop of symbolic links) is a disc that does not open,
// not an exception out of the facade.
TEST(IsoFacade, UnreadableStatusIsNoDisc) {
    TempDir dir;
    // The links point at each other, so resolving either one fails with an error instead of
    // reporting a missing file. The sheet below reaches the same loop through its FILE entry.
    std::filesystem::create_symlink(dir / "b.bin", dir / "a.bin");
    std::filesystem::create_symlink(dir / "a.bin", dir / "b.bin");
    EXPECT_EQ(iso_open((dir / "a.bin").c_str()), nullptr);
    write_text(dir / "loop.cue", "FILE \"a.bin\" BINARY\n");
    EXPECT_EQ(iso_open((dir / "loop.cue").c_str()), nullptr);
}
