/*
 * Checks how resolve_disc_path turns a picked path into the one to mount: kept as given,
 * redirected from a track file to the cue sheet that names it, or moved from an unusable sheet to
 * a data file. The outcome depends on which siblings exist and what the sheets say, so the tests
 * build small folders in a TempDir. Image files hold a single byte, which leaves names, folder
 * contents and cue text to decide.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/disc_path.h"
#include "common/test_util.h"

using namespace TessalyV4;
using tessaly_test::TempDir;
using tessaly_test::write_text;
namespace fs = std::filesystem;

namespace {

const char kThreeTrackCue[] =
    "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
    "FILE \"track2.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
    "FILE \"track3.bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 01 00:00:00\n";

}  // namespace

TEST(DiscPath, UnchangedPaths) {
    TempDir dir;
    EXPECT_TRUE(resolve_disc_path("").requested_path.empty());
    EXPECT_TRUE(resolve_disc_path("").mount_path.empty());
    write_text(dir / "game.bin", "x");
    write_text(dir / "GAME.CHD", "x");
    // game.chd does not exist while GAME.CHD does, and the path still comes back as typed: a
    // missing image is not swapped for a sibling in another letter case. The list also has a
    // folder and a .bin that no sheet claims.
    for (const fs::path& p : {dir / "game.chd", dir / "GAME.CHD", dir / "game.exe", dir.path(), dir / "game.bin"}) {
        const DiscPathResolution r = resolve_disc_path(p);
        EXPECT_EQ(r.requested_path, p);
        EXPECT_EQ(r.mount_path, p);
        EXPECT_EQ(r.data_path, p);
        EXPECT_FALSE(r.is_cue || r.redirected_to_owning_cue || r.fell_back_to_data_file);
        EXPECT_TRUE(r.message.empty()) << r.message;
    }
    // Relative paths come back absolute.
    const DiscPathResolution rel = resolve_disc_path("some/game.iso");
    EXPECT_TRUE(rel.requested_path.is_absolute());
}

TEST(DiscPath, UsableCueMountsAsChosenWithItsDataTrack) {
    TempDir dir;
    for (const char* f : {"game.bin", "track2.bin", "track3.bin"}) write_text(dir / f, "x");
    // Audio comes first here, so data_path has to follow the MODE2 track to game.bin; taking the
    // first FILE would give track2.bin.
    write_text(dir / "game.cue",
               "FILE \"track2.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
               "FILE \"game.bin\" BINARY\n TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n");
    const DiscPathResolution r = resolve_disc_path(dir / "game.cue");
    EXPECT_TRUE(r.is_cue);
    EXPECT_EQ(r.mount_path, dir / "game.cue");
    EXPECT_EQ(r.data_path, dir / "game.bin");
    EXPECT_TRUE(r.message.empty());
}

TEST(DiscPath, TrackFileRedirectsToItsOwningCue) {
    TempDir dir;
    for (const char* f : {"game.bin", "track2.bin", "track3.bin"}) write_text(dir / f, "x");
    write_text(dir / "game.cue", kThreeTrackCue);
    DiscPathResolution r = resolve_disc_path(dir / "game.bin");
    EXPECT_EQ(r.mount_path, dir / "game.cue");
    EXPECT_TRUE(r.is_cue);
    EXPECT_TRUE(r.redirected_to_owning_cue);
    EXPECT_EQ(r.data_path, dir / "game.bin");
    EXPECT_EQ(r.message,
              "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are available.");

    // One track: redirected without a message.
    write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    r = resolve_disc_path(dir / "game.bin");
    EXPECT_TRUE(r.redirected_to_owning_cue);
    EXPECT_TRUE(r.message.empty());
}

TEST(DiscPath, OwningCueOfAnotherNameFoundByTheFolderWalk) {
    TempDir dir;
    write_text(dir / "TRACK1.BIN", "x");
    write_text(dir / "other.bin", "x");
    // TRACK1.cue shares the picked file's name but lists other.bin alone, so a matching name is
    // not enough to own a track. The search has to go on to album.CUE, whose text names
    // TRACK1.BIN.
    write_text(dir / "TRACK1.cue", "FILE \"other.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    write_text(dir / "album.CUE", "FILE \"TRACK1.BIN\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                  "FILE \"other.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    const DiscPathResolution r = resolve_disc_path(dir / "TRACK1.BIN");
    EXPECT_EQ(r.mount_path, dir / "album.CUE");
    EXPECT_TRUE(r.redirected_to_owning_cue);
    EXPECT_EQ(r.message,
              "Mounting \"album.CUE\" instead of \"TRACK1.BIN\" so the disc's 2 tracks (including CD audio) are available.");
    write_text(dir / "lonely.bin", "x");
    EXPECT_FALSE(resolve_disc_path(dir / "lonely.bin").redirected_to_owning_cue);
}

TEST(DiscPath, UnusableCueFallsBackToADataFile) {
    TempDir dir;
    write_text(dir / "data.bin", "x");
    // data.bin exists, yet the WAVE entry makes the whole sheet unusable. The data file is mounted
    // in its place, and is_cue is false because it describes the mounted path, not the requested
    // one.
    write_text(dir / "game.cue", "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                 "FILE \"music.wav\" WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    DiscPathResolution r = resolve_disc_path(dir / "game.cue");
    EXPECT_TRUE(r.fell_back_to_data_file);
    EXPECT_FALSE(r.is_cue);
    EXPECT_EQ(r.mount_path, dir / "data.bin");
    EXPECT_EQ(r.data_path, dir / "data.bin");
    EXPECT_EQ(r.message,
              "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"data.bin\". "
              "CD audio tracks described by the cue will not be available.");

    // All FILEs missing, a sibling in another letter case.
    TempDir dir2;
    write_text(dir2 / "game.BIN", "x");
    // With gone.bin missing, the sheet's own name leads to the image: same stem, whatever the
    // letter case of the extension.
    write_text(dir2 / "game.cue", "FILE \"gone.bin\" BINARY\n");
    r = resolve_disc_path(dir2 / "game.cue");
    EXPECT_TRUE(r.fell_back_to_data_file);
    EXPECT_EQ(r.mount_path, dir2 / "game.BIN");

    // A sheet that cannot be read at all (missing, too large, a folder, a FIFO) is never replaced by the image
    // beside it: what is wrong with it is told.
    TempDir dir3;
    write_text(dir3 / "game.iso", "x");
    fs::create_directory(dir3 / "folder.cue");
    write_text(dir3 / "folder.iso", "x");
    // 2 << 20 is 2,097,152 spaces, more than a sheet may have, so this one is refused for its
    // length.
    write_text(dir3 / "big.cue", std::string(2 << 20, ' '));
    write_text(dir3 / "big.iso", "x");
    for (const char* sheet : {"game.cue", "folder.cue", "big.cue"}) {
        r = resolve_disc_path(dir3 / sheet);
        EXPECT_EQ(r.mount_path, dir3 / sheet);
        EXPECT_FALSE(r.fell_back_to_data_file) << sheet;
        // rfind with position 0 can match at the start alone, which makes this a prefix test; the
        // reason after the colon differs per sheet.
        EXPECT_EQ(r.message.rfind(std::string("The cue sheet \"") + sheet + "\" could not be read: ", 0), 0u) << r.message;
    }
    EXPECT_NE(resolve_disc_path(dir3 / "folder.cue").message.find("is a directory, not a file"), std::string::npos);
}

TEST(DiscPath, UnusableCueMessagesWithoutFallback) {
    TempDir dir;
    struct Case {
        const char* sheet;  // nullptr: no sheet file
        const char* message;
    } cases[] = {
        {nullptr, "The cue sheet \"game.cue\" could not be read: "},
        {"FILE \"music.wav\" WAVE\n",
         "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"REM nothing\n", "The cue sheet \"game.cue\" names no FILE."},
        {"FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n",
         "The cue sheet \"game.cue\" references files that are not next to it: \"a.bin\", \"b.bin\"."},
    };
    for (const auto& c : cases) {
        // Removing first gives the nullptr case its missing sheet. fs::remove returns false
        // instead of throwing when nothing is there, as on the first pass.
        fs::remove(dir / "game.cue");
        if (c.sheet) write_text(dir / "game.cue", c.sheet);
        const DiscPathResolution r = resolve_disc_path(dir / "game.cue");
        // The first expected text stops before the reason, so prefixes are compared. If the
        // message is shorter, substr returns all of it and the comparison fails without throwing.
        EXPECT_EQ(r.message.substr(0, std::strlen(c.message)), c.message);
        EXPECT_EQ(r.mount_path, dir / "game.cue");
        // is_cue stays false although mount_path ends in .cue: it tells of a usable sheet, not of
        // the extension.
        EXPECT_FALSE(r.is_cue || r.fell_back_to_data_file);
    }
}
