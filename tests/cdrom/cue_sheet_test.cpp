/*
 * Drives the cue sheet parser with small sheets written to a temporary folder and checks the
 * files, tracks and indexes it reports. Names in a sheet are looked up beside the sheet, so a test
 * creates the files it wants found before it parses. Other tests call the path resolver and the
 * extension check directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cdrom/cue_sheet.h"
#include "common/test_util.h"

using namespace TessalyV4;
using tessaly_test::TempDir;
using tessaly_test::write_text;

namespace {

// Each call writes the same game.cue, so one test can parse several sheets in a row in one folder.
CueSheet parse_text(const TempDir& dir, const std::string& text) {
    write_text(dir / "game.cue", text);
    return parse_cue_sheet(dir / "game.cue");
}

}  // namespace

TEST(CueSheet, FileLinesQuotedUnquotedAndLowerCase) {
    TempDir dir;
    write_text(dir / "Game (Track 1).bin", "x");
    write_text(dir / "game.bin", "x");
    const CueSheet s = parse_text(dir,
                                  "FILE \"Game (Track 1).bin\" BINARY\r\n"
                                  "file game.bin binary\n"
                                  "FILE \"\" BINARY\n"
                                  "FILE missing.wav WAVE\n"
                                  "FILE \"noclose BINARY\n");
    ASSERT_TRUE(s.read_ok);
    // Three of the five lines count: the empty name and the name without a closing quote add no
    // entry, while a file of another type than BINARY is still listed.
    ASSERT_EQ(s.files.size(), 3u);
    EXPECT_EQ(s.files[0].name, "Game (Track 1).bin");
    EXPECT_TRUE(s.files[0].binary);
    EXPECT_TRUE(s.files[0].found);
    EXPECT_EQ(s.files[1].name, "game.bin");
    EXPECT_TRUE(s.files[1].binary);
    EXPECT_EQ(s.files[2].name, "missing.wav");
    EXPECT_FALSE(s.files[2].binary);
    EXPECT_FALSE(s.files[2].found);
    EXPECT_TRUE(s.has_non_binary_file());
    EXPECT_FALSE(s.usable());
}

// The word FILE elsewhere in a line (a title, a comment) is no FILE command.
TEST(CueSheet, FileKeywordOnlyAsTheLinesCommand) {
    TempDir dir;
    write_text(dir / "game.bin", "x");
    const CueSheet s = parse_text(dir,
                                  "FILE \"game.bin\" BINARY\n"
                                  "  TRACK 01 MODE2/2352\n"
                                  "    TITLE \"PROFILE OF A FILE\"\n"
                                  "REM this FILENAME comment\n"
                                  "    INDEX 01 00:00:00\n");
    ASSERT_EQ(s.files.size(), 1u);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_TRUE(s.usable());
}

TEST(CueSheet, TracksAndIndexes) {
    TempDir dir;
    write_text(dir / "a.bin", "x");
    write_text(dir / "b.bin", "x");
    // A track comes into being at its INDEX 01 line and belongs to the file named last before it.
    // TRACK and INDEX 00 lines only prepare it, so tracks 04 and 05 below leave nothing behind.
    const CueSheet s = parse_text(dir,
                                  "TRACK 09 MODE2/2352\nINDEX 01 00:00:00\n"  // before any FILE: ignored
                                  "FILE \"a.bin\" BINARY\n"
                                  "  TRACK 01 MODE2/2352\n"
                                  "    INDEX 01 00:00:00\n"
                                  "    INDEX 01 00:09:00\n"  // second INDEX 01: ignored
                                  "  TRACK 02 audio\n"
                                  "    INDEX 00 00:00:00\n"
                                  "    INDEX 1 0:2:0\n"
                                  "  TRACK 00 AUDIO\n"
                                  "    INDEX 01 00:05:00\n"  // track 0: ignored
                                  "  TRACK 03\n"            // no type word: not a TRACK line
                                  "  TRACK 04 AUDIO\n"
                                  "    INDEX 00 00:01:00\n"  // INDEX 00 alone makes no track
                                  "FILE \"b.bin\" BINARY\n"
                                  "  TRACK 05 AUDIO\n"
                                  "FILE \"b.bin\" BINARY\n"  // a FILE between TRACK and INDEX 01 cancels it
                                  "    INDEX 01 00:00:00\n"
                                  "  TRACK 06 AUDIO\n"
                                  "    INDEX 01 01:00:10\n");
    ASSERT_EQ(s.tracks.size(), 3u);
    EXPECT_EQ(s.tracks[0].number, 1);
    EXPECT_FALSE(s.tracks[0].audio);
    // index0 is 0 both when INDEX 00 is absent, as here, and when it stands at 00:00:00, as in
    // track 02. Only has_index0 tells the two apart.
    EXPECT_FALSE(s.tracks[0].has_index0);
    EXPECT_EQ(s.tracks[0].index0, 0);
    EXPECT_EQ(s.tracks[1].number, 2);
    EXPECT_TRUE(s.tracks[1].audio);
    EXPECT_TRUE(s.tracks[1].has_index0);
    EXPECT_EQ(s.tracks[1].index0, 0);
    // Times are minutes, seconds and frames, with 75 frames to the second, and need no leading
    // zeros: 0:2:0 is 2 * 75 = 150.
    EXPECT_EQ(s.tracks[1].index1, 150);
    EXPECT_EQ(s.tracks[2].number, 6);
    // Each FILE line gets its own entry even when the name repeats: a.bin is 0, and the two b.bin
    // lines are 1 and 2.
    EXPECT_EQ(s.tracks[2].file_index, 2u);
    EXPECT_EQ(s.tracks[2].index1, 60 * 75 + 10);
}

TEST(CueSheet, DataFileIndex) {
    TempDir dir;
    // Neither file exists here, and the index is still found: the data track lies in the second
    // file, which gives 1.
    EXPECT_EQ(parse_text(dir, "FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 1 0:0:0\n"
                              "FILE b.bin BINARY\nTRACK 2 MODE2/2352\nINDEX 1 0:0:0\n")
                  .data_file_index(),
              1u);
    // With audio tracks only, the answer falls back to the first file.
    EXPECT_EQ(parse_text(dir, "FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 1 0:0:0\n").data_file_index(), 0u);
}

TEST(CueSheet, UnreadableSheetsAndUsableWithoutTracks) {
    TempDir dir;
    // An absent sheet and a folder given as the sheet are both reported through read_ok, not by an
    // exception.
    EXPECT_FALSE(parse_cue_sheet(dir / "none.cue").read_ok);
    EXPECT_FALSE(parse_cue_sheet(dir.path()).read_ok);
    write_text(dir / "game.bin", "x");
    // One binary file that exists is enough without any TRACK line; a sheet that names no file is
    // not usable.
    EXPECT_TRUE(parse_text(dir, "FILE game.bin BINARY\n").usable());
    EXPECT_FALSE(parse_text(dir, "REM nothing\n").usable());
}

TEST(CueSheet, ResolvesBackslashesAndOtherLetterCase) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Disc");
    write_text(dir / "Disc" / "track01.bin", "x");
    write_text(dir / "track02.bin", "x");
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), "Disc\\track01.bin"), dir / "Disc/track01.bin");
    // The path comes back in the letter case found on disk, not the one asked for.
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), "TRACK02.BIN"), dir / "track02.bin");
    // Without a match the joined path is returned as asked, so a caller has to test for the file
    // itself.
    EXPECT_EQ(resolve_cue_relative_file(dir.path(), "nothere.bin"), dir / "nothere.bin");
    const CueSheet s = parse_text(dir, "FILE \"TRACK02.BIN\" BINARY\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_TRUE(s.files[0].found);
    // The entry keeps the sheet's own spelling, although the lookup went to track02.bin.
    EXPECT_EQ(s.files[0].name, "TRACK02.BIN");
}

// Only regular files count as found: a FIFO would block the reader that opens it.
TEST(CueSheet, FifoAndDirectoryAreNotFound) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "dir.bin");
    const CueSheet s = parse_text(dir, "FILE pipe.bin BINARY\nFILE dir.bin BINARY\n");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_FALSE(s.files[0].found);
    EXPECT_FALSE(s.files[1].found);
    // The sheet itself falls under the same rule: an ordinary open of a FIFO for reading waits for
    // a writer and would hang the test here.
    EXPECT_FALSE(parse_cue_sheet(dir / "pipe.bin").read_ok);
}

TEST(CueSheet, ExtensionTest) {
    EXPECT_TRUE(path_has_extension_ci("a/GAME.BIN", ".bin"));
    EXPECT_TRUE(path_has_extension_ci("game.Bin", ".bin"));
    EXPECT_FALSE(path_has_extension_ci("game.bin.bak", ".bin"));
    // A name that consists only of a dot and letters has no extension, the same view
    // std::filesystem takes of dot files.
    EXPECT_FALSE(path_has_extension_ci(".bin", ".bin"));
    EXPECT_FALSE(path_has_extension_ci("bin", ".bin"));
    EXPECT_TRUE(path_has_extension_ci("x.chd", ".CHD"));
}
